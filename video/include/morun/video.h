// Capture: frames from a GStreamer source, handed out in one of two ways the
// caller chooses when it opens the source (VideoDelivery): the newest frame
// only, never queued (the viewer), or every frame in order (batch tools).
//
// The source comes from a capture config file (videoOpen) or directly from a
// pipeline description (videoOpenDescription), e.g. "v4l2src device=/dev/video0",
// "videotestsrc pattern=ball", or
// "multifilesrc location=frames/%04d.png loop=true caps=image/png,framerate=30/1 ! pngdec".
// The layer appends "! videoconvert ! video/x-raw,format=BGRA ! appsink".
//
// Capture config file: text; '#' starts a comment that runs to the line end;
// the remaining text, lines joined by spaces, is the source description. Paths
// inside it are relative to the working directory.
//
// Opening hands out a capture, as videoWriterOpen hands out a writer; the
// caller closes it. Captures share nothing: a program may hold several. Every
// function on a capture returns 0 or more on success and -1 on failure unless
// it says otherwise. When opening fails the reason comes back with it; when
// the source fails later, videoLastError says what GStreamer reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "morun/image.h"

// How long opening may take to deliver the first frame (preroll).
constexpr int kVideoOpenTimeoutMs = 5000;
// Larger capture config files are refused.
constexpr size_t kVideoMaxConfigBytes = 64 * 1024;

// The source description in capture config text (see above), without opening
// anything. -1, with `description` untouched, when the text is larger than
// kVideoMaxConfigBytes, holds a NUL byte (not a text file; the description
// would be cut at it), or leaves nothing but blanks.
int videoConfigToDescription(std::string_view text, std::string* description);

// How frames are handed out.
enum class VideoDelivery {
    // The newest frame only: a frame that is not taken before the next one
    // arrives is dropped, so the caller never sees a backlog. Files and image
    // sequences play at their own frame rate.
    Newest,
    // Every decoded frame, in order, as fast as the caller takes them: none is
    // dropped, and the source waits while the caller is busy. A live source
    // (a camera, is-live=true) is paced by its own clock and cannot wait, so
    // it is delivered as with Newest: holding its frames back would only make
    // them stale.
    Batch,
};

// What went wrong, as GStreamer said it.
struct VideoError {
    std::string element;         // the element that reported it; empty when none did
    std::string message;         // GStreamer's error text, or ours when it said nothing
    std::string debug;           // GStreamer's debug string; often empty
    std::string missingElement;  // an element the description names that is not installed
    std::string missingPackage;  // the Debian package that has it, when we know it
    bool fromGStreamer = true;   // false: GStreamer said nothing and `message` is ours
};

// One open source.
struct VideoCapture;

// Reads the config file and opens its source. Null, with the reason in *error
// when `error` is given, for a missing or empty file, a bad description, a
// source that fails (no device) or no frame within kVideoOpenTimeoutMs.
VideoCapture* videoOpen(const char* configPath, VideoDelivery delivery = VideoDelivery::Newest,
                        VideoError* error = nullptr);
VideoCapture* videoOpenDescription(const char* sourceDescription,
                                   VideoDelivery delivery = VideoDelivery::Newest,
                                   VideoError* error = nullptr);

// Releases the source; every frame handed out becomes invalid. Null is accepted.
void videoClose(VideoCapture* capture);

// 1 when the source is live (paced by its own clock), 0 when not.
int videoSourceIsLive(const VideoCapture* capture);

// The error that ended the source after it opened; null when there is none.
// Valid while the capture is open.
const VideoError* videoLastError(const VideoCapture* capture);

// The error as lines for a person, without line ends: GStreamer's text and
// the element it came from, its debug string, and for a missing element the
// Debian package that has it.
std::vector<std::string> videoErrorLines(const VideoError& error);

// The Debian package with the GStreamer element `name`, for the elements our
// documentation uses; null for others.
const char* videoPackageForElement(const char* name);

// The negotiated frame size; every frame handed out has it.
int videoInqSize(const VideoCapture* capture, int* width, int* height);

// The length of the source in milliseconds, when it knows it (a file); -1
// when it does not (a camera, an image sequence).
int videoInqDurationMs(VideoCapture* capture, double* durationMs);

// Starts delivering frames. 0 or -1.
int videoCapStart(VideoCapture* capture);

// The newest frame that arrived since the last call: a Bgra view of the
// negotiated size whose rows may be padded (a source's own buffers are used in
// place, through their stride). Owned by the capture layer; valid until the
// next videoCapNext. A view without data (null `data`) when none is new, when
// capture is not started, or after the source ended or failed. Frames of
// another size than videoInqSize reported are dropped.
ImageView videoGetImage(VideoCapture* capture);

// Where the frame videoGetImage handed out last sits in its stream.
struct VideoFrameInfo {
    long long index = -1;  // 0 for the first frame the source produced; counts dropped frames
    bool hasPts = false;   // whether the stream gave the frame a presentation time
    double ptsMs = 0.0;    // presentation time in stream time, milliseconds
};
int videoLastFrameInfo(const VideoCapture* capture, VideoFrameInfo* info);

// 1 once the source has reached its end (a file) or failed after opening and
// videoGetImage has handed out every frame it will get, 0 while it may still
// deliver frames. videoLastError tells a failure from an end.
int videoSourceEnded(VideoCapture* capture);

// The caller is done with every frame handed out so far.
int videoCapNext(VideoCapture* capture);

// Stops delivering frames; videoCapStart starts again.
int videoCapStop(VideoCapture* capture);

// ---- Writing a video ------------------------------------------------------
// Frames of one size to a file: "appsrc ! videoconvert ! <encoder> ! filesink",
// e.g. encoder "vp8enc ! matroskamux" for VP8 in Matroska. Independent of the
// capture: a program may capture and write at once.
struct VideoWriter;

// Starts writing `path` (replaced when it exists) at `framesPerSecond`. Null,
// with the reason in *error, when an element is missing or the file cannot be
// opened.
VideoWriter* videoWriterOpen(const char* encoderDescription, const char* path, int width,
                             int height, int framesPerSecond, VideoError* error);

// Encodes one frame (BGRA, the size given at open; rows may be padded). Waits
// while the encoder is behind. -1 for a frame of another size or after the
// encoder failed (videoWriterClose says why).
int videoWriterAdd(VideoWriter* writer, const ImageView& frame);

// Finishes the file and releases the writer. -1, with the reason in *error,
// when encoding or writing failed.
int videoWriterClose(VideoWriter* writer, VideoError* error);
