// The enhanced method's binarisation threshold, which follows the light: a
// dark limit for every 8 x 8 pixel tile from the darkest and the lightest
// places around it.
//
// Brightness is the colour sum blue + green + red (0 .. 765), as for the
// fixed threshold. Noise is tamed by looking at 2 x 2 pixel blocks: a block's
// value is the sum of its four colour sums (0 .. 3060), so one noisy pixel
// moves it a quarter as far. For each tile:
//   1. the smallest and largest block value inside it (the tile's range);
//   2. the smallest and largest over the 3 x 3 tiles around it (24 x 24 px);
//   3. where that range reaches kMinBlockContrast, the tile's limit is its
//      middle: a pixel is dark when its colour sum is at most
//      (low + high) / 8. Where it does not, the tile is flat (paper, a wall,
//      the inside of a thick border, or only noise) and undecided;
//   4. undecided tiles take the limit of the nearest decided tile, so each
//      gets the limit of the nearest edge: the
//      inside of a thick border gets the limit of its edges, the paper next
//      to a marker that of the marker's;
//   5. a flat tile is then wholly dark or wholly light, by its own level
//      against that limit, so noise on flat areas makes no components (a
//      grey desk round a white sheet is one dark area reaching the frame's
//      edge, not a dark ring round the sheet).
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "kernels.h"
#include "tracker_state.h"

namespace {

// Block values (four colour sums) below this range around a tile leave it
// undecided: 4 x 48, about 16 grey levels on each channel. Sensor noise of
// sigma 6 spreads the block values of flat paper over about 110 within a
// tile's neighbourhood; the dimmest print the method is meant for (a quarter
// of the full contrast in the shade of a lighting gradient) still spans ~280.
constexpr int32_t kMinBlockContrast = 4 * 48;

// A flat tile whose level (colour sum) lies within this of its limit is still
// binarised pixel by pixel.
constexpr int32_t kFlatMargin = kMinBlockContrast / 8;

// Colour sum of pixel i of a BGRA row.
inline int32_t colourSum(const uint8_t* row, int i) {
    const uint8_t* p = row + 4 * i;
    return p[0] + p[1] + p[2];
}

// The block value ranges of one row of tiles: `rows` frame rows from
// `first` (row pairs 0-1, 2-3, ...; an odd last row is left out), tile t
// covering pixels 8 t .. 8 t + 7. Each tile's range is written (an empty one,
// INT32_MAX and -1, when it has no whole block).
void tileRowRangesScalar(const uint8_t* first, ptrdiff_t stride, int rows, int width, int32_t* low,
                         int32_t* high) {
    const int tiles = (width + kThresholdTile - 1) / kThresholdTile;
    std::fill(low, low + tiles, INT32_MAX);
    std::fill(high, high + tiles, -1);
    for (int y = 0; y + 1 < rows; y += 2) {
        const uint8_t* rowA = first + y * stride;
        const uint8_t* rowB = rowA + stride;
        for (int x = 0; x + 1 < width; x += 2) {
            const int32_t v = colourSum(rowA, x) + colourSum(rowA, x + 1) + colourSum(rowB, x) +
                              colourSum(rowB, x + 1);
            const int t = x / kThresholdTile;
            low[t] = std::min(low[t], v);
            high[t] = std::max(high[t], v);
        }
    }
}

#if defined(MORUN_HAVE_AVX2_KERNELS)
// The colour sums of eight pixels in 32-bit lanes, in pixel order.
__attribute__((target("avx2"))) inline __m256i colourSums8(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_madd_epi16(_mm256_maddubs_epi16(v, _mm256_set1_epi32(0x00010101)),
                             _mm256_set1_epi16(1));
}

// Of lanes [t t u u | t t u u], the four t lanes combined in lane 0 and the
// four u lanes in lane 2, by `op` (min or max).
template <__m256i (*op)(__m256i, __m256i)>
__attribute__((target("avx2"))) inline __m256i foldTilePair(__m256i v) {
    v = op(v, _mm256_permute2x128_si256(v, v, 1));
    return op(v, _mm256_shuffle_epi32(v, 0xb1));
}

__attribute__((target("avx2"))) inline __m256i min32(__m256i a, __m256i b) {
    return _mm256_min_epi32(a, b);
}
__attribute__((target("avx2"))) inline __m256i max32(__m256i a, __m256i b) {
    return _mm256_max_epi32(a, b);
}

// Thirty-two pixels (four tiles) a step down the whole row of tiles, ranges
// kept in registers. The two rows' sums are added column by column, then
// neighbouring columns by a horizontal add, which works within 128-bit
// halves: of tiles t and t + 1 the lanes hold t's blocks 0, 1, (t + 1)'s
// blocks 0, 1 | t's blocks 2, 3, (t + 1)'s 2, 3.
__attribute__((target("avx2"))) void tileRowRangesAvx2(const uint8_t* first, ptrdiff_t stride,
                                                       int rows, int width, int32_t* low,
                                                       int32_t* high) {
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        __m256i low01 = _mm256_set1_epi32(INT32_MAX), low23 = low01;
        __m256i high01 = _mm256_set1_epi32(-1), high23 = high01;
        for (int y = 0; y + 1 < rows; y += 2) {
            const uint8_t* a = first + y * stride + 4 * x;
            const uint8_t* b = a + stride;
            const __m256i c0 = _mm256_add_epi32(colourSums8(a), colourSums8(b));
            const __m256i c1 = _mm256_add_epi32(colourSums8(a + 32), colourSums8(b + 32));
            const __m256i c2 = _mm256_add_epi32(colourSums8(a + 64), colourSums8(b + 64));
            const __m256i c3 = _mm256_add_epi32(colourSums8(a + 96), colourSums8(b + 96));
            const __m256i b01 = _mm256_hadd_epi32(c0, c1);
            const __m256i b23 = _mm256_hadd_epi32(c2, c3);
            low01 = _mm256_min_epi32(low01, b01);
            high01 = _mm256_max_epi32(high01, b01);
            low23 = _mm256_min_epi32(low23, b23);
            high23 = _mm256_max_epi32(high23, b23);
        }
        const __m256i l01 = foldTilePair<min32>(low01), l23 = foldTilePair<min32>(low23);
        const __m256i h01 = foldTilePair<max32>(high01), h23 = foldTilePair<max32>(high23);
        const int t = x / kThresholdTile;
        low[t] = _mm256_extract_epi32(l01, 0);
        low[t + 1] = _mm256_extract_epi32(l01, 2);
        low[t + 2] = _mm256_extract_epi32(l23, 0);
        low[t + 3] = _mm256_extract_epi32(l23, 2);
        high[t] = _mm256_extract_epi32(h01, 0);
        high[t + 1] = _mm256_extract_epi32(h01, 2);
        high[t + 2] = _mm256_extract_epi32(h23, 0);
        high[t + 3] = _mm256_extract_epi32(h23, 2);
    }
    if (x < width) {
        tileRowRangesScalar(first + 4 * x, stride, rows, width - x, low + x / kThresholdTile,
                            high + x / kThresholdTile);
    }
}
#endif

// Tiles across and down for a frame.
int tilesFor(int pixels) {
    return (pixels + kThresholdTile - 1) / kThresholdTile;
}

template <typename T>
bool growTo(std::vector<T>& v, size_t size) {
    if (v.size() >= size) return true;
    try {
        v.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace

int arAdaptiveTileLimits(ArTracker* tracker, const ImageView& frame) {
    AdaptiveThreshold& a = tracker->labeling.adaptive;
    const int width = frame.width;
    const int height = frame.height;
    const int across = tilesFor(width);
    const int down = tilesFor(height);
    const size_t tiles = static_cast<size_t>(across) * down;
    if (!growTo(a.low, tiles) || !growTo(a.high, tiles) || !growTo(a.limit, tiles) ||
        !growTo(a.scratch, tiles) || !growTo(a.queue, tiles) ||
        !growTo(a.pixelLimit, static_cast<size_t>(width))) {
        return arTrackerFail(tracker, ArTrackerError::OutOfMemory,
                             "no memory for the threshold of a %d x %d frame", width, height);
    }
    a.tilesAcross = across;
    a.tilesDown = down;

    // 1. Each tile's range of block values; a tile without a whole block keeps
    // an empty range and ends up undecided.
    const auto tileRowRanges = tracker->kernels->tileRowRanges;
    for (int ty = 0; ty < down; ++ty) {
        const int y = ty * kThresholdTile;
        tileRowRanges(imageRow(frame, y), frame.strideBytes, std::min(kThresholdTile, height - y),
                      width, a.low.data() + static_cast<size_t>(ty) * across,
                      a.high.data() + static_cast<size_t>(ty) * across);
    }

    // 2. Ranges over the 3 x 3 tiles around each: across into `limit` and
    // `scratch` (used as low and high), then down back into low and high.
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        for (int tx = 0; tx < across; ++tx) {
            int32_t lo = a.low[row + tx], hi = a.high[row + tx];
            if (tx > 0)
                lo = std::min(lo, a.low[row + tx - 1]), hi = std::max(hi, a.high[row + tx - 1]);
            if (tx + 1 < across)
                lo = std::min(lo, a.low[row + tx + 1]), hi = std::max(hi, a.high[row + tx + 1]);
            a.limit[row + tx] = lo;
            a.scratch[row + tx] = hi;
        }
    }
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        for (int tx = 0; tx < across; ++tx) {
            int32_t lo = a.limit[row + tx], hi = a.scratch[row + tx];
            if (ty > 0) {
                lo = std::min(lo, a.limit[row - across + tx]);
                hi = std::max(hi, a.scratch[row - across + tx]);
            }
            if (ty + 1 < down) {
                lo = std::min(lo, a.limit[row + across + tx]);
                hi = std::max(hi, a.scratch[row + across + tx]);
            }
            a.low[row + tx] = lo;
            a.high[row + tx] = hi;
        }
    }

    // 3. Decided tiles get their limit; `scratch` holds how many tile steps a
    // tile is from the nearest decided one: 0 for these.
    constexpr int32_t kUndecided = INT32_MAX;
    for (size_t t = 0; t < tiles; ++t) {
        if (a.high[t] - a.low[t] >= kMinBlockContrast) {
            a.limit[t] = (a.low[t] + a.high[t]) / 8;
            a.scratch[t] = 0;
        } else {
            a.limit[t] = -1;  // nothing is dark
            a.scratch[t] = kUndecided;
        }
    }

    // 4. Each undecided tile takes the limit of the nearest decided tile (in
    // steps across and down), found by one sweep from the top left and one
    // from the bottom right, each passing on the nearer of two neighbours.
    auto take = [&](size_t t, size_t from) {
        if (a.scratch[from] != kUndecided && a.scratch[from] + 1 < a.scratch[t]) {
            a.scratch[t] = a.scratch[from] + 1;
            a.limit[t] = a.limit[from];
        }
    };
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        for (int tx = 0; tx < across; ++tx) {
            if (tx > 0) take(row + tx, row + tx - 1);
            if (ty > 0) take(row + tx, row + tx - across);
        }
    }
    for (int ty = down - 1; ty >= 0; --ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        for (int tx = across - 1; tx >= 0; --tx) {
            if (tx + 1 < across) take(row + tx, row + tx + 1);
            if (ty + 1 < down) take(row + tx, row + tx + across);
        }
    }

    // 5. A flat tile is one thing: wholly light or wholly dark by where its
    // level lies against the limit it was given, so noise on a flat area
    // makes no specks. Only a level close to the limit (a faint edge just
    // below the contrast asked for) is still decided pixel by pixel.
    for (size_t t = 0; t < tiles; ++t) {
        if (a.scratch[t] == 0 || a.scratch[t] == kUndecided) continue;
        const int32_t level = (a.low[t] + a.high[t]) / 8;
        if (level > a.limit[t] + kFlatMargin)
            a.limit[t] = -1;
        else if (level < a.limit[t] - kFlatMargin)
            a.limit[t] = 3 * 255;
    }
    return 0;
}

void arExpandTileLimits(const AdaptiveThreshold& a, int tileRow, int width, int32_t* pixelLimit) {
    const int32_t* limit = a.limit.data() + static_cast<size_t>(tileRow) * a.tilesAcross;
    const int whole = width / kThresholdTile;
    for (int t = 0; t < whole; ++t)
        std::fill_n(pixelLimit + t * kThresholdTile, kThresholdTile, limit[t]);
    if (whole * kThresholdTile < width)
        std::fill(pixelLimit + whole * kThresholdTile, pixelLimit + width, limit[whole]);
}

ThresholdKernels thresholdKernels() {
    ThresholdKernels k{};
    k.rangesAvx2 = MORUN_AVX2_KERNEL(tileRowRangesAvx2);
    k.rangesScalar = tileRowRangesScalar;
    return k;
}
