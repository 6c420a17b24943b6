// An image view: pixels someone else owns, with the shape needed to read them.
// Every frame travels as one, from capture through detection and drawing to
// the tools, so no part of the system needs a frame size from elsewhere.
//
// Image coordinates: pixels, x right, y down, pixel (x, y) centred on integer
// (x, y); row y starts at data + y * strideBytes, top row first.
#pragma once

#include <cstddef>
#include <cstdint>

// Every image reader of ours (tools, textures) refuses pictures larger than
// this, checked from the header before anything is decoded: 64 megapixels,
// 256 MiB as four bytes a pixel.
constexpr int64_t kImageMaxPixels = int64_t{1} << 26;

// How one pixel is stored. Capture hands out Bgra: four bytes, blue, green,
// red and a fourth (alpha or padding) that nothing reads.
enum class PixelFormat { Bgra };

constexpr int pixelFormatBytes(PixelFormat format) {
    switch (format) {
        case PixelFormat::Bgra:
            return 4;
    }
    return 0;
}

struct ImageView {
    const uint8_t* data = nullptr;  // the top-left pixel; null for no image
    int width = 0;                  // pixels
    int height = 0;
    // Bytes from the start of one row to the start of the next: at least
    // width x bytes per pixel, more for a padded buffer.
    int strideBytes = 0;
    PixelFormat format = PixelFormat::Bgra;
};

// A view of packed rows (stride = width x bytes per pixel).
constexpr ImageView imageViewPacked(const uint8_t* data, int width, int height,
                                    PixelFormat format = PixelFormat::Bgra) {
    return ImageView{data, width, height, width * pixelFormatBytes(format), format};
}

// Whether `view` can be read: pixels, both sides at least 1, and rows that hold
// a whole row of pixels and start on a whole pixel (the stride a multiple of
// the pixel size).
constexpr bool imageViewIsUsable(const ImageView& view) {
    return view.data != nullptr && view.width >= 1 && view.height >= 1 &&
           pixelFormatBytes(view.format) > 0 &&
           view.strideBytes % pixelFormatBytes(view.format) == 0 &&
           static_cast<int64_t>(view.strideBytes) >=
               static_cast<int64_t>(view.width) * pixelFormatBytes(view.format);
}

// The first byte of row y.
inline const uint8_t* imageRow(const ImageView& view, int y) {
    return view.data + static_cast<ptrdiff_t>(y) * view.strideBytes;
}
