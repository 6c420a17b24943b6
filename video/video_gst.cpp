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

}  // namespace

struct VideoCapture {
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
    // The first error: the reason an open failed, or what ended the source.
    VideoError error;
    bool hasError = false;
};

namespace {

// A failure GStreamer gave no reason for.
void setError(VideoCapture* v, std::string message) {
    v->error = VideoError{{}, std::move(message), {}, {}, {}, false};
    v->hasError = true;
}

// The bus's first error, if there is one, as the capture's error.
bool takeBusError(VideoCapture* v, GstMessage* message) {
    if (GST_MESSAGE_TYPE(message) != GST_MESSAGE_ERROR) return false;
    v->error = videoErrorFromBusMessage(message);
    v->hasError = true;
    return true;
}

// Gives each buffer reaching the sink its index in the stream (in the buffer's
// offset field). Making the buffer writable copies its metadata only; the
// pixels stay shared.
GstPadProbeReturn numberBuffer(GstPad*, GstPadProbeInfo* info, gpointer user) {
    VideoCapture* v = static_cast<VideoCapture*>(user);
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(v->nextIndex++);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

void releaseHeldFrames(VideoCapture* v) {
    for (int i = 0; i < v->heldCount; ++i) {
        HeldFrame& frame = v->held[i];
        gst_video_frame_unmap(&frame.mapped);
        gst_sample_unref(frame.sample);
        frame.sample = nullptr;
    }
    v->heldCount = 0;
}

void destroy(VideoCapture* v) {
    releaseHeldFrames(v);
    if (v->pipeline) {
        gst_element_set_state(v->pipeline, GST_STATE_NULL);
        gst_object_unref(v->pipeline);
    }
    if (v->sink) gst_object_unref(v->sink);
    delete v;
}

// Error and end-of-stream messages would otherwise pile up on the bus for the
// whole run; a source that ends or fails simply stops producing samples. The
// first error is kept for videoLastError.
void drainBus(VideoCapture* v) {
    GstBus* bus = gst_element_get_bus(v->pipeline);
    while (GstMessage* message = gst_bus_pop(bus)) {
        const GstMessageType type = GST_MESSAGE_TYPE(message);
        if (type == GST_MESSAGE_ERROR && !v->hasError) takeBusError(v, message);
        if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR) v->ended = true;
        gst_message_unref(message);
    }
    gst_object_unref(bus);
}

// After a failed open: the bus's error, or ours when GStreamer posted none. A
// bin fails its state change as soon as it sees an error, before it passes the
// message on to the pipeline's bus: the message may be a moment behind.
void recordOpenFailure(VideoCapture* v, const char* ourReason) {
    constexpr GstClockTime kErrorLagLimit = 500 * GST_MSECOND;
    GstBus* bus = gst_element_get_bus(v->pipeline);
    while (GstMessage* message =
               gst_bus_timed_pop_filtered(bus, kErrorLagLimit, GST_MESSAGE_ERROR)) {
        const bool taken = takeBusError(v, message);
        gst_message_unref(message);
        if (taken) break;
    }
    gst_object_unref(bus);
    if (!v->hasError) setError(v, ourReason);
}

// Waits for the first frame and takes the negotiated size from it. Null when
// done, otherwise our reason, for when GStreamer gives none.
const char* negotiateSize(VideoCapture* v) {
    constexpr const char* kNoFrame = "the source delivered no frame";
    constexpr const char* kTimedOut = "no frame arrived within 5 s";
    static_assert(kVideoOpenTimeoutMs == 5000, "the message says 5 s");
    const GstClockTime timeout = static_cast<GstClockTime>(kVideoOpenTimeoutMs) * GST_MSECOND;
    GstStateChangeReturn change = gst_element_set_state(v->pipeline, GST_STATE_PAUSED);
    if (change == GST_STATE_CHANGE_FAILURE) return "the source did not start";
    GstSample* first = nullptr;
    if (change == GST_STATE_CHANGE_NO_PREROLL) {
        // A live source produces nothing while paused: run it until a frame
        // arrives, and hand frames over the moment they arrive from then on.
        v->live = true;
        // Newest-frame delivery whatever was asked: see VideoDelivery::Batch.
        g_object_set(v->sink, "sync", FALSE, "max-buffers", 1, "drop", TRUE, nullptr);
        if (gst_element_set_state(v->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
            return "the source did not start";
        first = gst_app_sink_try_pull_sample(v->sink, timeout);
        if (!first) return kTimedOut;
        gst_element_set_state(v->pipeline, GST_STATE_PAUSED);
    } else {
        const GstStateChangeReturn reached =
            gst_element_get_state(v->pipeline, nullptr, nullptr, timeout);
        if (reached == GST_STATE_CHANGE_ASYNC) return kTimedOut;
        if (reached != GST_STATE_CHANGE_SUCCESS) return kNoFrame;
        // Prerolled on a gap rather than a frame: nothing to show.
        first = gst_app_sink_try_pull_preroll(v->sink, 0);
        if (!first) return kNoFrame;
    }
    const bool ok = gst_video_info_from_caps(&v->info, gst_sample_get_caps(first)) &&
                    GST_VIDEO_INFO_FORMAT(&v->info) == GST_VIDEO_FORMAT_BGRA &&
                    GST_VIDEO_INFO_WIDTH(&v->info) > 0 && GST_VIDEO_INFO_HEIGHT(&v->info) > 0;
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

namespace {

// The capture's open failure: its reason handed over, the capture released.
VideoCapture* failOpen(VideoCapture* v, VideoError* error) {
    if (error) *error = v->error;
    destroy(v);
    return nullptr;
}

}  // namespace

VideoCapture* videoOpen(const char* configPath, VideoDelivery delivery, VideoError* error) {
    std::string description;
    if (!configPath || !readConfig(configPath, &description)) {
        if (error)
            *error = VideoError{
                {}, "the capture config is missing, empty or not a text file", {}, {}, {}, false};
        return nullptr;
    }
    return videoOpenDescription(description.c_str(), delivery, error);
}

VideoCapture* videoOpenDescription(const char* sourceDescription, VideoDelivery delivery,
                                   VideoError* error) {
    VideoCapture* v = new VideoCapture;
    if (!sourceDescription ||
        std::string(sourceDescription).find_first_not_of(" \t\r\n") == std::string::npos) {
        setError(v, "the source description is empty");
        return failOpen(v, error);
    }
    GError* gerror = nullptr;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, &gerror)) {
        setError(v, gerror ? gerror->message : "GStreamer did not start");
        if (gerror) g_error_free(gerror);
        return failOpen(v, error);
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
        gst_parse_launch_full(pipeline.c_str(), context, GST_PARSE_FLAG_FATAL_ERRORS, &gerror);
    if (!element || gerror) {
        v->error = videoErrorFromParse(gerror, context, "the source description is not valid");
        v->hasError = true;
        if (gerror) g_error_free(gerror);
        if (element) gst_object_unref(element);
        if (context) gst_parse_context_free(context);
        return failOpen(v, error);
    }
    if (context) gst_parse_context_free(context);
    v->pipeline = element;
    v->delivery = delivery;
    GstElement* sink =
        GST_IS_BIN(element) ? gst_bin_get_by_name(GST_BIN(element), kSinkName) : nullptr;
    v->sink = sink ? GST_APP_SINK(sink) : nullptr;
    if (!v->sink) {
        setError(v, "the source description does not make one source");
        return failOpen(v, error);
    }
    GstPad* pad = gst_element_get_static_pad(GST_ELEMENT(v->sink), "sink");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, numberBuffer, v, nullptr);
    gst_object_unref(pad);
    if (const char* reason = negotiateSize(v)) {
        recordOpenFailure(v, reason);
        return failOpen(v, error);
    }
    drainBus(v);
    return v;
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

int videoSourceIsLive(const VideoCapture* v) {
    if (!v) return -1;
    return v->live ? 1 : 0;
}

const VideoError* videoLastError(const VideoCapture* v) {
    return v && v->hasError ? &v->error : nullptr;
}

int videoLastFrameInfo(const VideoCapture* v, VideoFrameInfo* info) {
    if (!v || v->lastFrame.index < 0) return -1;
    *info = v->lastFrame;
    return 0;
}

int videoInqSize(const VideoCapture* v, int* width, int* height) {
    if (!v) return -1;
    *width = GST_VIDEO_INFO_WIDTH(&v->info);
    *height = GST_VIDEO_INFO_HEIGHT(&v->info);
    return 0;
}

int videoInqDurationMs(VideoCapture* v, double* durationMs) {
    if (!v) return -1;
    gint64 duration = -1;
    if (!gst_element_query_duration(v->pipeline, GST_FORMAT_TIME, &duration) || duration <= 0)
        return -1;
    *durationMs = static_cast<double>(duration) / GST_MSECOND;
    return 0;
}

int videoCapStart(VideoCapture* v) {
    if (!v) return -1;
    if (gst_element_set_state(v->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        return -1;
    v->started = true;
    return 0;
}

ImageView videoGetImage(VideoCapture* v) {
    if (!v || !v->started) return ImageView{};
    drainBus(v);
    if (v->heldCount == kMaxHeldFrames) return ImageView{};
    // Whether the source had ended before this pull: then an empty queue
    // means every frame has been handed out.
    const bool endedBefore = v->ended;
    GstSample* sample = gst_app_sink_try_pull_sample(v->sink, 0);
    if (!sample) {
        if (endedBefore) v->drained = true;
        return ImageView{};
    }

    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    HeldFrame& frame = v->held[v->heldCount];
    if (!buffer || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) ||
        GST_VIDEO_INFO_WIDTH(&info) != GST_VIDEO_INFO_WIDTH(&v->info) ||
        GST_VIDEO_INFO_HEIGHT(&info) != GST_VIDEO_INFO_HEIGHT(&v->info) ||
        GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRA ||
        !gst_video_frame_map(&frame.mapped, &info, buffer, GST_MAP_READ)) {
        gst_sample_unref(sample);
        return ImageView{};
    }
    frame.sample = sample;
    ++v->heldCount;
    v->lastFrame = VideoFrameInfo{};
    v->lastFrame.index = static_cast<long long>(GST_BUFFER_OFFSET(buffer));
    const GstSegment* segment = gst_sample_get_segment(sample);
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(pts)) {
        const guint64 streamTime = segment && segment->format == GST_FORMAT_TIME
                                       ? gst_segment_to_stream_time(segment, GST_FORMAT_TIME, pts)
                                       : pts;
        if (GST_CLOCK_TIME_IS_VALID(streamTime)) {
            v->lastFrame.hasPts = true;
            v->lastFrame.ptsMs = static_cast<double>(streamTime) / GST_MSECOND;
        }
    }

    // Padded rows (a source's own buffers passed straight through) are used
    // in place: the view carries the stride.
    return ImageView{static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame.mapped, 0)),
                     GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info),
                     GST_VIDEO_FRAME_PLANE_STRIDE(&frame.mapped, 0), PixelFormat::Bgra};
}

int videoCapNext(VideoCapture* v) {
    if (!v) return -1;
    releaseHeldFrames(v);
    return 0;
}

int videoCapStop(VideoCapture* v) {
    if (!v) return -1;
    v->started = false;
    return gst_element_set_state(v->pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ? -1
                                                                                               : 0;
}

void videoClose(VideoCapture* v) {
    if (v) destroy(v);
}

int videoSourceEnded(VideoCapture* v) {
    if (!v) return -1;
    drainBus(v);
    return v->drained ? 1 : 0;
}
