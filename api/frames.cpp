// A caller's frame of any layout made the Bgra view detection reads.
#include "frames.h"

#include <climits>
#include <cstdint>
#include <new>

namespace {

constexpr int kMaxFrameSide = 16384;  // as labeling and calibrations take

bool knownLayout(morun::PixelLayout layout) {
    return morun::bytesPerPixel(layout) > 0;
}

// Row `row` of `width` pixels in layout kLayout as packed Bgra, the fourth
// byte 255.
template <morun::PixelLayout kLayout>
void rowToBgra(const uint8_t* row, int width, uint8_t* out) {
    constexpr int n = morun::bytesPerPixel(kLayout);
    constexpr bool rgb = kLayout == morun::PixelLayout::Rgb || kLayout == morun::PixelLayout::Rgba;
    for (int x = 0; x < width; ++x, row += n, out += 4) {
        if constexpr (n == 1) {
            out[0] = out[1] = out[2] = row[0];
        } else {
            out[0] = row[rgb ? 2 : 0];
            out[1] = row[1];
            out[2] = row[rgb ? 0 : 2];
        }
        out[3] = 255;
    }
}

}  // namespace

std::string frameProblem(const morun::FrameView& frame) {
    if (!frame.data) return "the frame has no pixels (its data is null)";
    if (frame.width < 1 || frame.height < 1 || frame.width > kMaxFrameSide ||
        frame.height > kMaxFrameSide) {
        return "the frame is " + std::to_string(frame.width) + " x " +
               std::to_string(frame.height) + " pixels; each side must be 1 to " +
               std::to_string(kMaxFrameSide);
    }
    if (!knownLayout(frame.layout))
        return "the frame's pixel layout is none of Grey, Bgr, Rgb, Bgra and Rgba";
    const int64_t rowBytes = int64_t{frame.width} * morun::bytesPerPixel(frame.layout);
    if (frame.strideBytes < rowBytes) {
        return "rows " + std::to_string(frame.strideBytes) + " bytes apart cannot hold " +
               std::to_string(frame.width) + " pixels of " +
               std::to_string(morun::bytesPerPixel(frame.layout)) + " bytes";
    }
    // Row y starts y x stride bytes in: that must be a number.
    if (frame.strideBytes > PTRDIFF_MAX / frame.height)
        return "rows " + std::to_string(frame.strideBytes) + " bytes apart cannot be addressed";
    return {};
}

bool frameBgraView(const morun::FrameView& frame, std::vector<uint8_t>* buffer, ImageView* view) {
    if (frame.layout == morun::PixelLayout::Bgra && frame.strideBytes % 4 == 0 &&
        frame.strideBytes <= INT_MAX) {
        *view = ImageView{frame.data, frame.width, frame.height,
                          static_cast<int>(frame.strideBytes), PixelFormat::Bgra};
        return true;
    }
    const size_t bytes = size_t(frame.width) * size_t(frame.height) * 4;
    // Frames of one size reuse the buffer: no allocation per frame.
    try {
        buffer->resize(bytes);
    } catch (const std::bad_alloc&) {
        return false;
    }
    void (*convertRow)(const uint8_t*, int, uint8_t*) = nullptr;
    switch (frame.layout) {
        case morun::PixelLayout::Grey:
            convertRow = rowToBgra<morun::PixelLayout::Grey>;
            break;
        case morun::PixelLayout::Bgr:
            convertRow = rowToBgra<morun::PixelLayout::Bgr>;
            break;
        case morun::PixelLayout::Rgb:
            convertRow = rowToBgra<morun::PixelLayout::Rgb>;
            break;
        case morun::PixelLayout::Bgra:
            convertRow = rowToBgra<morun::PixelLayout::Bgra>;
            break;
        case morun::PixelLayout::Rgba:
            convertRow = rowToBgra<morun::PixelLayout::Rgba>;
            break;
    }
    if (!convertRow) return false;
    for (int y = 0; y < frame.height; ++y) {
        convertRow(frame.data + static_cast<ptrdiff_t>(y) * frame.strideBytes, frame.width,
                   buffer->data() + size_t(y) * frame.width * 4);
    }
    *view = imageViewPacked(buffer->data(), frame.width, frame.height);
    return true;
}
