// Capture on GStreamer:
//   <source> ! videoconvert ! video/x-raw,format=BGRA ! appsink max-buffers=1 drop=true
// appsink's default queue is unbounded; one buffer that is replaced as frames
// arrive makes videoGetImage hand out the newest frame and never a backlog.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "morun/files.h"
#include "morun/video.h"

namespace {

// Frames handed out since the last videoCapNext stay mapped until then. A
// caller that never calls videoCapNext gets no new frames past this many.
constexpr int kMaxHeldFrames = 8;
constexpr const char* kSinkName = "morun_capture_sink";

struct HeldFrame {
    GstSample* sample = nullptr;
    GstVideoFrame mapped{};
};

struct VideoState {
    GstElement* pipeline = nullptr;
    GstAppSink* sink = nullptr;
    GstVideoInfo info{};
    bool live = false;
    bool started = false;
    bool ended = false;  // the source reached its end or failed after opening
    std::array<HeldFrame, kMaxHeldFrames> held;
    int heldCount = 0;
};
VideoState video;

void releaseHeldFrames() {
    for (int i = 0; i < video.heldCount; ++i) {
        HeldFrame& frame = video.held[i];
        gst_video_frame_unmap(&frame.mapped);
        gst_sample_unref(frame.sample);
        frame.sample = nullptr;
    }
    video.heldCount = 0;
}

void destroyPipeline() {
    releaseHeldFrames();
    if (video.pipeline) {
        gst_element_set_state(video.pipeline, GST_STATE_NULL);
        gst_object_unref(video.pipeline);
    }
    if (video.sink) gst_object_unref(video.sink);
    video.pipeline = nullptr;
    video.sink = nullptr;
    video.live = false;
    video.started = false;
    video.ended = false;
}

// Error and end-of-stream messages would otherwise pile up on the bus for the
// whole run; a source that ends or fails simply stops producing samples.
void drainBus() {
    GstBus* bus = gst_element_get_bus(video.pipeline);
    while (GstMessage* message = gst_bus_pop(bus)) {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) video.ended = true;
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

// Waits for the first frame and takes the negotiated size from it.
bool negotiateSize() {
    const GstClockTime timeout = static_cast<GstClockTime>(kVideoOpenTimeoutMs) * GST_MSECOND;
    GstStateChangeReturn change = gst_element_set_state(video.pipeline, GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE) return false;
    GstSample* first = nullptr;
    if (change == GST_STATE_CHANGE_NO_PREROLL) {
        // A live source produces nothing while paused: run it until a frame
        // arrives, and hand frames over the moment they arrive from then on.
        video.live = true;
        g_object_set(video.sink, "sync", FALSE, nullptr);
        if (gst_element_set_state(video.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return false;
        first = gst_app_sink_try_pull_sample(video.sink, timeout);
        if (first) gst_element_set_state(video.pipeline, GST_STATE_PAUSED);
    } else {
        if (gst_element_get_state(video.pipeline, nullptr, nullptr, timeout) !=
            GST_STATE_CHANGE_SUCCESS) {
            return false;
        }
        first = gst_app_sink_try_pull_preroll(video.sink, 0);
    }
    if (!first) return false;
    const bool ok = gst_video_info_from_caps(&video.info, gst_sample_get_caps(first)) &&
                    GST_VIDEO_INFO_FORMAT(&video.info) == GST_VIDEO_FORMAT_BGRA &&
                    GST_VIDEO_INFO_WIDTH(&video.info) > 0 && GST_VIDEO_INFO_HEIGHT(&video.info) > 0;
    gst_sample_unref(first);
    return ok;
}

bool readConfig(const char* path, std::string* description) {
    FILE* file = fileOpenRegular(path, "rb", nullptr);
    if (!file) return false;
    std::vector<char> text(kVideoMaxConfigBytes + 1);
    const size_t size = std::fread(text.data(), 1, text.size(), file);
    std::fclose(file);
    return videoConfigToDescription(std::string_view(text.data(), size), description) == 0;
}

}  // namespace

int videoConfigToDescription(std::string_view text, std::string* description) {
    if (text.size() > kVideoMaxConfigBytes || text.find('\0') != std::string_view::npos) return -1;
    std::string result;
    bool inComment = false;
    for (const char c : text) {
        if (c == '\n' || c == '\r') {
            inComment = false;
            result += ' ';
        } else if (c == '#') {
            inComment = true;
        } else if (!inComment) {
            result += c;
        }
    }
    if (result.find_first_not_of(" \t") == std::string::npos) return -1;
    *description = std::move(result);
    return 0;
}

int videoOpen(const char* configPath) {
    std::string description;
    if (!configPath || !readConfig(configPath, &description)) return -1;
    return videoOpenDescription(description.c_str());
}

int videoOpenDescription(const char* sourceDescription) {
    if (video.pipeline || !sourceDescription) return -1;
    if (std::string(sourceDescription).find_first_not_of(" \t\r\n") == std::string::npos) return -1;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, nullptr)) return -1;

    const std::string pipeline =
        std::string(sourceDescription) +
        " ! videoconvert ! video/x-raw,format=BGRA ! appsink name=" + kSinkName +
        " max-buffers=1 drop=true enable-last-sample=false";
    GError* error = nullptr;
    GstElement* element =
        gst_parse_launch_full(pipeline.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (error) g_error_free(error);
    if (!element) return -1;
    video.pipeline = element;
    GstElement* sink =
        GST_IS_BIN(element) ? gst_bin_get_by_name(GST_BIN(element), kSinkName) : nullptr;
    video.sink = sink ? GST_APP_SINK(sink) : nullptr;
    if (!video.sink || !negotiateSize()) {
        destroyPipeline();
        return -1;
    }
    drainBus();
    return 0;
}

int videoInqSize(int* width, int* height) {
    if (!video.pipeline) return -1;
    *width = GST_VIDEO_INFO_WIDTH(&video.info);
    *height = GST_VIDEO_INFO_HEIGHT(&video.info);
    return 0;
}

int videoCapStart() {
    if (!video.pipeline) return -1;
    if (gst_element_set_state(video.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return -1;
    video.started = true;
    return 0;
}

ImageView videoGetImage() {
    if (!video.pipeline || !video.started) return ImageView{};
    drainBus();
    if (video.heldCount == kMaxHeldFrames) return ImageView{};
    GstSample* sample = gst_app_sink_try_pull_sample(video.sink, 0);
    if (!sample) return ImageView{};

    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    HeldFrame& frame = video.held[video.heldCount];
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        GST_VIDEO_INFO_WIDTH(&info) != GST_VIDEO_INFO_WIDTH(&video.info) ||
        GST_VIDEO_INFO_HEIGHT(&info) != GST_VIDEO_INFO_HEIGHT(&video.info) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA ||
        !gst_video_frame_map(&frame.mapped, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return ImageView{};
    }
    frame.sample = sample;
    ++video.heldCount;

    // Padded rows (a source's own buffers passed straight through) are used
    // in place: the view carries the stride.
    return ImageView{static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame.mapped, 0)),
                     GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&frame.mapped, 0), PixelFormat::Bgra};
}

int videoCapNext() {
    if (!video.pipeline) return -1;
    releaseHeldFrames();
    return 0;
}

int videoCapStop() {
    if (!video.pipeline) return -1;
    video.started = false;
    return gst_element_set_state(video.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ? -1
                                                                                               : 0;
}

int videoClose() {
    if (!video.pipeline) return -1;
    destroyPipeline();
    return 0;
}

int videoSourceEnded() {
    if (!video.pipeline) return -1;
    drainBus();
    return video.ended ? 1 : 0;
}
