// Frames handed to a tracker: views of pixels the caller owns, with the shape
// needed to read them. Nothing is copied when a view is made.
//
// Image coordinates: pixels, x right, y down, pixel (x, y) centred on integer
// (x, y); row y starts at data + y x strideBytes, top row first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morun {

// How one pixel is stored, byte by byte. Grey is one byte; Bgr the order
// OpenCV's frames have; the fourth byte of Bgra and Rgba is not read.
enum class PixelLayout { Grey, Bgr, Rgb, Bgra, Rgba };

constexpr int bytesPerPixel(PixelLayout layout) {
    switch (layout) {
        case PixelLayout::Grey:
            return 1;
        case PixelLayout::Bgr:
        case PixelLayout::Rgb:
            return 3;
        case PixelLayout::Bgra:
        case PixelLayout::Rgba:
            return 4;
    }
    return 0;
}

struct FrameView {
    const uint8_t* data = nullptr;  // the top-left pixel
    int width = 0;                  // pixels
    int height = 0;
    // Bytes from the start of one row to the start of the next: at least
    // width x bytesPerPixel(layout), more for a padded buffer (a cv::Mat's step).
    ptrdiff_t strideBytes = 0;
    PixelLayout layout = PixelLayout::Bgra;
};

// A view of packed rows: stride = width x bytes per pixel.
constexpr FrameView packedFrame(const uint8_t* data, int width, int height, PixelLayout layout) {
    return FrameView{data, width, height, static_cast<ptrdiff_t>(width) * bytesPerPixel(layout),
                     layout};
}

}  // namespace morun
