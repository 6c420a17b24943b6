// Writing frames to a video file through GStreamer:
//   appsrc ! videoconvert ! <encoder and muxer> ! filesink
// Adding a frame waits while the encoder is behind, so no frame is dropped and
// memory stays bounded; the wait watches the bus, so a sink that failed (a full
// disk) ends it with the sink's error instead of blocking for ever.
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <cstring>
#include <string>

#include "morun/video.h"
#include "video_gst_errors.h"

struct VideoWriter {
    GstElement* pipeline = nullptr;
    GstAppSrc* source = nullptr;
    int width = 0, height = 0;
    GstClockTime frameDuration = 0;
    long long framesAdded = 0;
    guint64 queueBytes = 0;  // frames queued ahead of the encoder, at most this many bytes
    bool failed = false;
    VideoError error;
};

namespace {

constexpr const char* kSourceName = "morun_writer_source";
constexpr const char* kFileSinkName = "morun_writer_file";
// Frames queued ahead of the encoder (BGRA, so a few MiB at most).
constexpr guint64 kQueuedBytesPerFrame = 4;
// How long closing may wait for the encoder to write out what it holds, and
// how long adding a frame may wait for the encoder to take one.
constexpr GstClockTime kCloseLimit = 60 * GST_SECOND;
constexpr GstClockTime kStallLimit = 60 * GST_SECOND;
// How often a waiting add looks at the queue again.
constexpr GstClockTime kQueuePoll = 5 * GST_MSECOND;

// The first error on the bus, if any, into writer->error; true when one was there.
bool checkBus(VideoWriter* writer, GstClockTime wait, GstMessageType until) {
    GstBus* bus = gst_element_get_bus(writer->pipeline);
    bool done = false;
    while (GstMessage* message = gst_bus_timed_pop_filtered(
               bus, wait, static_cast<GstMessageType>(GST_MESSAGE_ERROR | until))) {
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !writer->failed) {
            writer->error = videoErrorFromBusMessage(message);
            writer->failed = true;
        }
        done = true;
        gst_message_unref(message);
        break;
    }
    gst_object_unref(bus);
    return done;
}

void destroy(VideoWriter* writer) {
    if (writer->pipeline) {
        gst_element_set_state(writer->pipeline, GST_STATE_NULL);
        gst_object_unref(writer->pipeline);
    }
    if (writer->source) gst_object_unref(writer->source);
    delete writer;
}

}  // namespace

VideoWriter* videoWriterOpen(const char* encoderDescription, const char* path, int width,
                             int height, int framesPerSecond, VideoError* error) {
    if (!encoderDescription || !path || width <= 0 || height <= 0 || framesPerSecond <= 0) {
        if (error)
            *error = VideoError{{}, "no frame size, rate or file for the video", {}, {}, {}, false};
        return nullptr;
    }
    GError* gerror = nullptr;
    if (!gst_is_initialized() && !gst_init_check(nullptr, nullptr, &gerror)) {
        if (error)
            *error = VideoError{
                {}, gerror ? gerror->message : "GStreamer did not start", {}, {}, {}, false};
        if (gerror) g_error_free(gerror);
        return nullptr;
    }
    const std::string description = std::string("appsrc name=") + kSourceName +
                                    " ! videoconvert ! " + encoderDescription +
                                    " ! filesink name=" + kFileSinkName;
    GstParseContext* context = gst_parse_context_new();
    GstElement* pipeline =
        gst_parse_launch_full(description.c_str(), context, GST_PARSE_FLAG_FATAL_ERRORS, &gerror);
    if (!pipeline || gerror) {
        if (error)
            *error = videoErrorFromParse(gerror, context, "the encoder description is not valid");
        if (gerror) g_error_free(gerror);
        if (pipeline) gst_object_unref(pipeline);
        if (context) gst_parse_context_free(context);
        return nullptr;
    }
    if (context) gst_parse_context_free(context);

    VideoWriter* writer = new VideoWriter;
    writer->pipeline = pipeline;
    writer->width = width;
    writer->height = height;
    writer->queueBytes = kQueuedBytesPerFrame * width * height * 4;
    writer->frameDuration = gst_util_uint64_scale_int(GST_SECOND, 1, framesPerSecond);
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), kSourceName);
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), kFileSinkName);
    writer->source = source ? GST_APP_SRC(source) : nullptr;
    if (!writer->source || !sink) {
        if (sink) gst_object_unref(sink);
        if (error)
            *error = VideoError{{}, "the encoder description does not fit", {}, {}, {}, false};
        destroy(writer);
        return nullptr;
    }
    g_object_set(sink, "location", path, nullptr);
    gst_object_unref(sink);
    GstCaps* caps = gst_caps_new_simple(
        "video/x-raw", "format", G_TYPE_STRING, "BGRA", "width", G_TYPE_INT, width, "height",
        G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, framesPerSecond, 1, nullptr);
    g_object_set(writer->source, "caps", caps, "format", GST_FORMAT_TIME, "block", FALSE,
                 "max-bytes", writer->queueBytes, nullptr);
    gst_caps_unref(caps);
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        checkBus(writer, 500 * GST_MSECOND, GST_MESSAGE_UNKNOWN);
        if (error) {
            *error = writer->failed
                         ? writer->error
                         : VideoError{{}, "the video file cannot be written", {}, {}, {}, false};
        }
        destroy(writer);
        return nullptr;
    }
    return writer;
}

int videoWriterAdd(VideoWriter* writer, const ImageView& frame) {
    if (!writer || writer->failed) return -1;
    if (!imageViewIsUsable(frame) || frame.format != PixelFormat::Bgra ||
        frame.width != writer->width || frame.height != writer->height) {
        return -1;
    }
    // Room in the queue first. The source's own blocking push would wait for
    // ever once the pipeline stopped on an error, as nothing then drains it.
    GstClockTime waited = 0;
    while (gst_app_src_get_current_level_bytes(writer->source) >= writer->queueBytes) {
        if (checkBus(writer, kQueuePoll, GST_MESSAGE_EOS) || writer->failed) {
            writer->failed = true;
            return -1;
        }
        waited += kQueuePoll;
        if (waited >= kStallLimit) {
            writer->error =
                VideoError{{}, "the encoder took no frame for 60 s", {}, {}, {}, false};
            writer->failed = true;
            return -1;
        }
    }
    const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, rowBytes * frame.height, nullptr);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
        if (buffer) gst_buffer_unref(buffer);
        return -1;
    }
    for (int y = 0; y < frame.height; ++y)
        std::memcpy(map.data + rowBytes * y,
                    frame.data + static_cast<size_t>(frame.strideBytes) * y, rowBytes);
    gst_buffer_unmap(buffer, &map);
    GST_BUFFER_PTS(buffer) = writer->framesAdded * writer->frameDuration;
    GST_BUFFER_DURATION(buffer) = writer->frameDuration;
    ++writer->framesAdded;
    // The source takes the buffer.
    if (gst_app_src_push_buffer(writer->source, buffer) != GST_FLOW_OK) {
        checkBus(writer, 500 * GST_MSECOND, GST_MESSAGE_UNKNOWN);
        writer->failed = true;
        return -1;
    }
    checkBus(writer, 0, GST_MESSAGE_UNKNOWN);
    return writer->failed ? -1 : 0;
}

int videoWriterClose(VideoWriter* writer, VideoError* error) {
    if (!writer) return -1;
    int status = 0;
    if (!writer->failed) {
        gst_app_src_end_of_stream(writer->source);
        // The muxer finishes the file when the end reaches the file sink.
        if (!checkBus(writer, kCloseLimit, GST_MESSAGE_EOS) && !writer->failed) {
            writer->error =
                VideoError{{}, "the encoder did not finish within 60 s", {}, {}, {}, false};
            writer->failed = true;
        }
    }
    if (writer->failed) {
        if (writer->error.message.empty()) writer->error.message = "the video could not be written";
        if (error) *error = writer->error;
        status = -1;
    }
    destroy(writer);
    return status;
}
