// A caller's frame of any layout made the Bgra view detection reads.
#include "frames.h"

#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

constexpr int kMaxFrameSide = 16384;  // as labeling and calibrations take

bool knownLayout(morun::PixelLayout layout) {
    return morun::bytesPerPixel(layout) > 0;
}

// Row `row` of `width` pixels in layout kLayout as packed Bgra, the fourth
// byte 255. Each pixel is built as one 32-bit word (blue in the low byte), a
// form the compiler vectorises.
template <morun::PixelLayout kLayout>
void rowToBgra(const uint8_t* __restrict row, int width, uint8_t* __restrict out) {
    static_assert(std::endian::native == std::endian::little, "blue is the word's low byte");
    constexpr int n = morun::bytesPerPixel(kLayout);
    constexpr bool rgb = kLayout == morun::PixelLayout::Rgb || kLayout == morun::PixelLayout::Rgba;
    for (int x = 0; x < width; ++x) {
        const uint8_t* p = row + n * x;
        uint32_t b, g, r;
        if constexpr (n == 1) {
            b = g = r = p[0];
        } else {
            b = p[rgb ? 2 : 0];
            g = p[1];
            r = p[rgb ? 0 : 2];
        }
        const uint32_t word = b | g << 8 | r << 16 | 0xFF000000u;
        std::memcpy(out + 4 * x, &word, 4);  // little-endian: bytes b, g, r, 255
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
// Three-byte rows four pixels a step with SSSE3's byte shuffle (each 16-byte
// load uses 12), the rest as above; bit for bit rowToBgra's.
template <morun::PixelLayout kLayout>
__attribute__((target("ssse3"))) void rowToBgraSsse3(const uint8_t* row, int width, uint8_t* out) {
    static_assert(morun::bytesPerPixel(kLayout) == 3);
    const __m128i shuffle = kLayout == morun::PixelLayout::Rgb
                                ? _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1)
                                : _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int x = 0;
    // A load reads 16 bytes from pixel x: only while they are all the row's.
    for (; 3 * x + 16 <= 3 * width; x += 4) {
        const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x),
                         _mm_or_si128(_mm_shuffle_epi8(in, shuffle), opaque));
    }
    rowToBgra<kLayout>(row + 3 * x, width - x, out + 4 * x);
}
#endif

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

namespace {

using RowConverter = void (*)(const uint8_t*, int, uint8_t*);

// The row converter for `layout`: SSSE3's for three-byte rows where the
// processor has it.
RowConverter rowConverter(morun::PixelLayout layout) {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3 && layout == morun::PixelLayout::Bgr) return rowToBgraSsse3<morun::PixelLayout::Bgr>;
    if (ssse3 && layout == morun::PixelLayout::Rgb) return rowToBgraSsse3<morun::PixelLayout::Rgb>;
#endif
    switch (layout) {
        case morun::PixelLayout::Grey:
            return rowToBgra<morun::PixelLayout::Grey>;
        case morun::PixelLayout::Bgr:
            return rowToBgra<morun::PixelLayout::Bgr>;
        case morun::PixelLayout::Rgb:
            return rowToBgra<morun::PixelLayout::Rgb>;
        case morun::PixelLayout::Bgra:
            return rowToBgra<morun::PixelLayout::Bgra>;
        case morun::PixelLayout::Rgba:
            return rowToBgra<morun::PixelLayout::Rgba>;
    }
    return nullptr;
}

}  // namespace

bool frameToBgra(const morun::FrameView& frame, std::vector<uint8_t>* out) {
    const RowConverter convertRow = rowConverter(frame.layout);
    if (!convertRow) return false;
    // Frames of one size reuse the buffer: no allocation per frame.
    try {
        out->resize(size_t(frame.width) * size_t(frame.height) * 4);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < frame.height; ++y) {
        convertRow(frame.data + static_cast<ptrdiff_t>(y) * frame.strideBytes, frame.width,
                   out->data() + size_t(y) * frame.width * 4);
    }
    return true;
}

bool frameBgraView(const morun::FrameView& frame, std::vector<uint8_t>* buffer, ImageView* view) {
    if (frame.layout == morun::PixelLayout::Bgra && frame.strideBytes % 4 == 0 &&
        frame.strideBytes <= INT_MAX) {
        *view = ImageView{frame.data, frame.width, frame.height,
                          static_cast<int>(frame.strideBytes), PixelFormat::Bgra};
        return true;
    }
    if (!frameToBgra(frame, buffer)) return false;
    *view = imageViewPacked(buffer->data(), frame.width, frame.height);
    return true;
}
