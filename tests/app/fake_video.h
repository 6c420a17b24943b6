// A capture layer for unit tests of the viewer's logic: frames come from a
// queue the test fills; it counts how often a frame was asked for.
#pragma once

#include <cstdint>
#include <vector>

#include "morun/video.h"

namespace fakevideo {

void reset();
// The capture the fake hands out (what videoOpen returns).
VideoCapture* capture();
constexpr int kWidth = 640, kHeight = 480;  // of every frame, pixels
void push(std::vector<uint8_t> frame);      // BGRA, kWidth x kHeight
int getImageCalls();
int framesHeld();  // handed out and not yet released by videoCapNext
// The source ends once the queued frames are taken; with `error`, it failed.
void end(const VideoError* error = nullptr);

}  // namespace fakevideo
