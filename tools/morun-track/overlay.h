// morun-track's overlay: the frames with what tracking found drawn on them,
// written to a folder of PNGs or to a video.
//
// Image coordinates: observed pixels, pixel (x, y) centred on integer (x, y),
// x right, y down. Marker coordinates: mm, origin at the marker centre, x to
// the picture's right, y to its top, z out of the face; a transform maps them
// to camera coordinates (x right, y down, z forward, mm).
#pragma once

#include <array>
#include <string>

#include "morun/camera.h"
#include "morun/video.h"
#include "tool_common.h"

struct OverlayMarker {
    int id = -1;  // -1: no pattern identified it
    double confidence = 0.0;
    std::array<std::array<double, 2>, 4> corners{};  // observed pixels, the outline's order
    bool hasPose = false;
    Transform3x4 transform{};
    double widthMm = 0.0;  // the length of each drawn axis
};

// Draws each marker on `image`: its outline (yellow when identified, grey
// otherwise), its id and confidence above it, and with a pose its
// axes from the centre, one marker width long: x red, y green, z blue,
// projected through `camera` and its lens distortion. Parts outside the image
// or behind the camera are left out.
void overlayDraw(const CameraParam& camera, const OverlayMarker* markers, int count,
                 BgraImage* image);

// Where overlay frames go: OUT ending in .mkv is a VP8 video in Matroska;
// anything else a folder (made when missing) of frame_NNNNNN.png, NNNNNN the
// frame's index.
struct OverlayOutput {
    std::string path;
    bool video = false;
    std::string partialPath;  // the video being written, renamed to `path` when done
    VideoWriter* writer = nullptr;
    int width = 0, height = 0;
    int framesPerSecond = 30;
};

// Checks OUT and makes the folder; nothing is written yet. false with a
// message for an OUT that is neither a folder nor a new or regular .mkv file.
bool overlayOutputOpen(const std::string& path, int framesPerSecond, OverlayOutput* output,
                       std::string* error);

// Adds one frame. A video takes frames of its first frame's size only.
bool overlayOutputAdd(OverlayOutput* output, const BgraImage& frame, long long index,
                      std::string* error);

// Finishes the video (a folder needs nothing). On failure the partial video
// is removed and `path` is left as it was.
bool overlayOutputClose(OverlayOutput* output, std::string* error);

// After a failed run: stops a video and removes it, leaving `path` as it was.
void overlayOutputDiscard(OverlayOutput* output);
