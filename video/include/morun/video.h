// Capture: frames from a GStreamer source, always the newest one, never queued.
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
// One capture at a time (module state). Every function returns 0 or more on
// success and -1 on failure unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Reads the config file and opens its source. -1 for a missing or empty file,
// a bad description, a source that fails (no device), no frame within
// kVideoOpenTimeoutMs, or a capture already open.
int videoOpen(const char* configPath);
int videoOpenDescription(const char* sourceDescription);

// The negotiated frame size; every frame handed out has it.
int videoInqSize(int* width, int* height);

// Starts delivering frames. 0 or -1.
int videoCapStart();

// The newest frame that arrived since the last call: a Bgra view of the
// negotiated size whose rows may be padded (a source's own buffers are used in
// place, through their stride). Owned by the capture layer; valid until the
// next videoCapNext. A view without data (null `data`) when none is new, when
// capture is not started, or after the source ended or failed. Frames of
// another size than videoInqSize reported are dropped.
ImageView videoGetImage();

// 1 once the source has reached its end (a file) or failed after opening,
// 0 while it may still deliver frames; -1 when no capture is open. The frame
// that arrived last may still be waiting for videoGetImage.
int videoSourceEnded();

// The caller is done with every frame handed out so far.
int videoCapNext();

// Stops delivering frames; videoCapStart starts again.
int videoCapStop();

// Releases the source; every frame handed out becomes invalid.
int videoClose();
