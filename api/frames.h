// Inside the facade: a caller's frame of any layout made the Bgra view
// detection reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "morun/frame.h"
#include "morun/image.h"

// Why `frame` cannot be read (no pixels, a side outside 1 .. 16384, an unknown
// layout, rows too short for their pixels), in a line for the caller; empty
// when it can.
std::string frameProblem(const morun::FrameView& frame);

// A readable `frame` as packed Bgra rows in *out (resized to them; the fourth
// byte 255). False when *out cannot grow to hold them.
bool frameToBgra(const morun::FrameView& frame, std::vector<uint8_t>* out);

// The Bgra view of a readable `frame`: the caller's own pixels when it is Bgra
// with rows that start on whole pixels, otherwise frameToBgra's copy in
// *buffer (sized once per frame size). False when *buffer cannot grow to hold
// it.
bool frameBgraView(const morun::FrameView& frame, std::vector<uint8_t>* buffer, ImageView* view);
