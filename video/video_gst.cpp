// Capture on GStreamer:
//   <source> ! videoconvert ! video/x-raw,format=BGRA ! appsink
// Newest: max-buffers=1 drop=true. appsink's default queue is unbounded; one
// buffer that is replaced as frames arrive makes videoGetImage hand out the
// newest frame and never a backlog.
// Batch: a short queue that blocks the streaming thread when full
// (drop=false) and no clock (sync=false): every frame, unpaced, none dropped.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "morun/files.h"
#include "morun/video.h"
#include "video_gst_errors.h"

namespace {

// Frames handed out since the last videoCapNext stay mapped until then. A
// caller that never calls videoCapNext gets no new frames past this many.
constexpr int kMaxHeldFrames = 8;
constexpr const char* kSinkName = "morun_capture_sink";
// Frames decoded ahead of a batch caller: enough to keep the decoder busy
// while the caller works, little memory (a few frames).
constexpr int kBatchQueueFrames = 4;

struct HeldFrame {
    GstSample* sample = nullptr;
    GstVideoFrame mapped{};
};

struct VideoState {
    GstElement* pipeline = nullptr;
    GstAppSink* sink = nullptr;
    GstVideoInfo info{};
    VideoDelivery delivery = VideoDelivery::Newest;
    bool live = false;
    bool started = false;
    bool ended = false;    // the source reached its end or failed after opening
    bool drained = false;  // ended, and a later pull found nothing left
    // Frames reaching the sink, numbered on the streaming thread by the pad
    // probe; read there only.
    long long nextIndex = 0;
    VideoFrameInfo lastFrame;
    std::array<HeldFrame, kMaxHeldFrames> held;
    int heldCount = 0;
};
VideoState video;
// Outlives the pipeline: a failed open has none left.
VideoError lastError;
bool hasError = false;

// A failure GStreamer gave no reason for.
void setError(std::string message) {
    lastError = VideoError{{}, std::move(message), {}, {}, {}, false};
    hasError = true;
}

// The bus's first error, if there is one, as the last error.
bool takeBusError(GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return false;
    lastError = videoErrorFromBusMessage(message);
    hasError = true;
    return true;
}

// Gives each buffer reaching the sink its index in the stream (in the buffer's
// offset field). Making the buffer writable copies its metadata only; the
// pixels stay shared.
GstPadProbeReturn numberBuffer(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(video.nextIndex++);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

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
    video.drained = false;
    video.nextIndex = 0;
    video.lastFrame = VideoFrameInfo{};
}

// Error and end-of-stream messages would otherwise pile up on the bus for the
// whole run; a source that ends or fails simply stops producing samples. The
// first error is kept for videoLastError.
void drainBus() {
    GstBus* bus = gst_element_get_bus(video.pipeline);
    while (GstMessage* message = gst_bus_pop(bus)) {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ERROR && !hasError) takeBusError(message);
        if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) video.ended = true;
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

// After a failed open: the bus's error, or ours when GStreamer posted none. A
// bin fails its state change as soon as it sees an error, before it passes the
// message on to the pipeline's bus: the message may be a moment behind.
void recordOpenFailure(const char* ourReason) {
    constexpr GstClockTime kErrorLagLimit = 500 * GST_MSECOND;
    GstBus* bus = gst_element_get_bus(video.pipeline);
    while (GstMessage* message =
               gst_bus_timed_pop_filtered(bus, kErrorLagLimit, GST_MESSAGE_ERROR)) {
        const bool taken = takeBusError(message);
        gst_message_unref(message);
        if (taken) break;
    }
    gst_object_unref(bus);
    if (!hasError) setError(ourReason);
}

// Waits for the first frame and takes the negotiated size from it. Null when
// done, otherwise our reason, for when GStreamer gives none.
const char* negotiateSize() {
    constexpr const char* kNoFrame = "the source delivered no frame";
    constexpr const char* kTimedOut = "no frame arrived within 5 s";
    static_assert(kVideoOpenTimeoutMs == 5000, "the message says 5 s");
    const GstClockTime timeout = static_cast<GstClockTime>(kVideoOpenTimeoutMs) * GST_MSECOND;
    GstStateChangeReturn change = gst_element_set_state(video.pipeline, GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE) return "the source did not start";
    GstSample* first = nullptr;
    if (change == GST_STATE_CHANGE_NO_PREROLL) {
        // A live source produces nothing while paused: run it until a frame
        // arrives, and hand frames over the moment they arrive from then on.
        video.live = true;
        // Newest-frame delivery whatever was asked: see VideoDelivery::Batch.
        g_object_set(video.sink, "sync", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
        if (gst_element_set_state(video.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return "the source did not start";
        first = gst_app_sink_try_pull_sample(video.sink, timeout);
        if (!first) return kTimedOut;
        gst_element_set_state(video.pipeline, GST_STATE_PAUSED);
    } else {
        const GstStateChangeReturn reached =
            gst_element_get_state(video.pipeline, nullptr, nullptr, timeout);
        if (reached == GST_STATE_CHANGE_ASYNC) return kTimedOut;
        if (reached != GST_STATE_CHANGE_SUCCESS) return kNoFrame;
        // Prerolled on a gap rather than a frame: nothing to show.
        first = gst_app_sink_try_pull_preroll(video.sink, 0);
        if (!first) return kNoFrame;
    }
    const bool ok = gst_video_info_from_caps(&video.info, gst_sample_get_caps(first)) &&
                    GST_VIDEO_INFO_FORMAT(&video.info) == GST_VIDEO_FORMAT_BGRA &&
                    GST_VIDEO_INFO_WIDTH(&video.info) > 0 && GST_VIDEO_INFO_HEIGHT(&video.info) > 0;
    gst_sample_unref(first);
    return ok ? nullptr : "the source's frames cannot be converted to BGRA";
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

int videoOpen(const char* configPath, VideoDelivery delivery) {
    if (video.pipeline) return -1;
    hasError = false;
    std::string description;
    if (!configPath || !readConfig(configPath, &description)) {
        setError("the capture config is missing, empty or not a text file");
        return -1;
    }
    return videoOpenDescription(description.c_str(), delivery);
}

int videoOpenDescription(const char* sourceDescription, VideoDelivery delivery) {
    if (video.pipeline) return -1;
    hasError = false;
    if (!sourceDescription ||
        std::string(sourceDescription).find_first_not_of(" \t\r\n") == std::string::npos) {
        setError("the source description is empty");
        return -1;
    }
    GError* error = nullptr;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, &error)) {
        setError(error ? error->message : "GStreamer did not start");
        if (error) g_error_free(error);
        return -1;
    }

    const bool batch = delivery == VideoDelivery::Batch;
    const std::string pipeline =
        std::string(sourceDescription) +
        " ! videoconvert ! video/x-raw,format=BGRA ! appsink name=" + kSinkName +
        (batch ? " max-buffers=" + std::to_string(kBatchQueueFrames) + " drop=false sync=false"
               : std::string(" max-buffers=1 drop=true")) +
        " enable-last-sample=false";
    GstParseContext* context = gst_parse_context_new();
    GstElement* element =
        gst_parse_launch_full(pipeline.c_str(), context, GST_PARSE_FLAG_FATAL_ERRORS, &error);
    if (!element || error) {
        lastError = videoErrorFromParse(error, context, "the source description is not valid");
        hasError = true;
        if (error) g_error_free(error);
        if (element) gst_object_unref(element);
        if (context) gst_parse_context_free(context);
        return -1;
    }
    if (context) gst_parse_context_free(context);
    video.pipeline = element;
    video.delivery = delivery;
    GstElement* sink =
        GST_IS_BIN(element) ? gst_bin_get_by_name(GST_BIN(element), kSinkName) : nullptr;
    video.sink = sink ? GST_APP_SINK(sink) : nullptr;
    if (!video.sink) {
        setError("the source description does not make one source");
        destroyPipeline();
        return -1;
    }
    GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(video.sink), "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, numberBuffer, nullptr, nullptr);
    gst_object_unref(pad);
    if (const char* reason = negotiateSize()) {
        recordOpenFailure(reason);
        destroyPipeline();
        return -1;
    }
    drainBus();
    return 0;
}

VideoError videoErrorFromBusMessage(GstMessage* message) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    gchar* element = message->src ? gst_object_get_name(message->src) : nullptr;
    VideoError result{element ? element : "",
                      error ? error->message : "unknown error",
                      debug ? debug : "",
                      {},
                      {}};
    g_free(element);
    g_free(debug);
    if (error) g_error_free(error);
    return result;
}

VideoError videoErrorFromParse(const GError* error, GstParseContext* context,
                               const char* fallback) {
    VideoError result{"", error ? error->message : fallback, "", {}, {}};
    gchar** missing = context ? gst_parse_context_get_missing_elements(context) : nullptr;
    if (missing && missing[0]) {
        result.missingElement = missing[0];
        const char* package = videoPackageForElement(missing[0]);
        if (package) result.missingPackage = package;
    }
    g_strfreev(missing);
    return result;
}

int videoSourceIsLive() {
    if (!video.pipeline) return -1;
    return video.live ? 1 : 0;
}

const VideoError* videoLastError() {
    return hasError ? &lastError : nullptr;
}

int videoLastFrameInfo(VideoFrameInfo* info) {
    if (!video.pipeline || video.lastFrame.index < 0) return -1;
    *info = video.lastFrame;
    return 0;
}

int videoInqSize(int* width, int* height) {
    if (!video.pipeline) return -1;
    *width = GST_VIDEO_INFO_WIDTH(&video.info);
    *height = GST_VIDEO_INFO_HEIGHT(&video.info);
    return 0;
}

int videoInqDurationMs(double* durationMs) {
    if (!video.pipeline) return -1;
    gint64 duration = -1;
    if (!gst_element_query_duration(video.pipeline, GST_FORMAT_TIME, &duration) || duration <= 0)
        return -1;
    *durationMs = static_cast<double>(duration) / GST_MSECOND;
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
    // Whether the source had ended before this pull: then an empty queue
    // means every frame has been handed out.
    const bool endedBefore = video.ended;
    GstSample* sample = gst_app_sink_try_pull_sample(video.sink, 0);
    if (!sample) {
        if (endedBefore) video.drained = true;
        return ImageView{};
    }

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
    video.lastFrame = VideoFrameInfo{};
    video.lastFrame.index = static_cast<long long>(GST_BUFFER_OFFSET(buffer));
    const GstSegment* segment = gst_sample_get_segment(sample);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        const guint64 streamTime = segment && segment->format == GST_FORMAT_TIME
                                       ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts)
                                       : pts;
        if (GST_CLOCK_TIME_IS_VALID(streamTime)) {
            video.lastFrame.hasPts = true;
            video.lastFrame.ptsMs = static_cast<double>(streamTime) / GST_MSECOND;
        }
    }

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
    hasError = false;
    return 0;
}

int videoSourceEnded() {
    if (!video.pipeline) return -1;
    drainBus();
    return video.drained ? 1 : 0;
}
