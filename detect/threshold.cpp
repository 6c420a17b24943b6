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
//   4. flat tiles joined across and down make flat regions, each bounded
//      by decided tiles (two flat areas of different brightness always have
//      an edge between them);
//   5. a flat region is wholly dark or wholly light, so noise on flat areas
//      makes no components. Each edge tile next to it votes: dark when the
//      region lies below the edge's limit, light when above. Dark only when
//      all (but one in sixteen) vote dark, as round the inside of a thick
//      border or a dark shape. A grey desk round a white sheet is the dark
//      side of the sheet's edges but the light side of the dark things on
//      it: it stays light, and makes no component as large as the desk.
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

// A flat region whose level (colour sum) lies within this of an edge's limit
// next to it gets no vote from that edge.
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

// A row of tiles' ranges over the three tiles around each (within the row).
void acrossThree(const int32_t* __restrict low, const int32_t* __restrict high,
                 int32_t* __restrict lowOut, int32_t* __restrict highOut, int n) {
    if (n == 1) {
        lowOut[0] = low[0];
        highOut[0] = high[0];
        return;
    }
    lowOut[0] = std::min(low[0], low[1]);
    highOut[0] = std::max(high[0], high[1]);
    for (int i = 1; i + 1 < n; ++i) {
        lowOut[i] = std::min(std::min(low[i - 1], low[i]), low[i + 1]);
        highOut[i] = std::max(std::max(high[i - 1], high[i]), high[i + 1]);
    }
    lowOut[n - 1] = std::min(low[n - 2], low[n - 1]);
    highOut[n - 1] = std::max(high[n - 2], high[n - 1]);
}

// The root of provisional region r, halving the path on the way. Every step
// goes to a smaller number, so the root is the smallest of its set.
int32_t regionRoot(int32_t* parent, int32_t r) {
    while (parent[r] != r) {
        parent[r] = parent[parent[r]];
        r = parent[r];
    }
    return r;
}

int32_t joinRegions(int32_t* parent, int32_t a, int32_t b) {
    a = regionRoot(parent, a);
    b = regionRoot(parent, b);
    if (a > b) std::swap(a, b);
    parent[b] = a;
    return a;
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
        !growTo(a.region, tiles) || !growTo(a.parent, tiles) || !growTo(a.votes, 2 * tiles) ||
        !growTo(a.pixelLimit, static_cast<size_t>(width))) {
        return arTrackerFail(tracker, ArTrackerError::OutOfMemory,
                             "no memory for the threshold of a %d x %d frame", width, height);
    }
    a.tilesAcross = across;
    a.tilesDown = down;
    int32_t* const low = a.low.data();
    int32_t* const high = a.high.data();
    int32_t* const limit = a.limit.data();
    int32_t* const region = a.region.data();
    int32_t* const parent = a.parent.data();
    int32_t* const votes = a.votes.data();

    // 1. Each tile's range of block values; a tile without a whole block keeps
    // an empty range and ends up flat.
    const auto tileRowRanges = tracker->kernels->tileRowRanges;
    for (int ty = 0; ty < down; ++ty) {
        const int y = ty * kThresholdTile;
        tileRowRanges(imageRow(frame, y), frame.strideBytes, std::min(kThresholdTile, height - y),
                      width, low + static_cast<size_t>(ty) * across,
                      high + static_cast<size_t>(ty) * across);
    }

    // 2. Ranges over the 3 x 3 tiles around each: across into `region` and
    // `parent` (free until step 4), then down back into low and high.
    // 3. Decided tiles get their limit, the middle of that range; flat ones
    // -1 for now.
    int32_t* const spanLow = region;
    int32_t* const spanHigh = parent;
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        acrossThree(low + row, high + row, spanLow + row, spanHigh + row, across);
    }
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        const size_t above = ty > 0 ? row - across : row;
        const size_t below = ty + 1 < down ? row + across : row;
        for (int tx = 0; tx < across; ++tx) {
            const int32_t lo =
                std::min(std::min(spanLow[above + tx], spanLow[row + tx]), spanLow[below + tx]);
            const int32_t hi =
                std::max(std::max(spanHigh[above + tx], spanHigh[row + tx]), spanHigh[below + tx]);
            low[row + tx] = lo;
            high[row + tx] = hi;
            limit[row + tx] = hi - lo >= kMinBlockContrast ? (lo + hi) / 8 : -1;
        }
    }

    // 4. Flat regions, numbered in one raster pass as labeling numbers dark
    // pixels: a flat tile takes the region of the flat tile above or to its
    // left (joining the two when both are), or starts one. Each region's
    // votes are counted as its tiles are numbered.
    auto decided = [&](size_t t) { return limit[t] >= 0; };
    int32_t regions = 0;
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        for (int tx = 0; tx < across; ++tx) {
            const size_t t = row + tx;
            if (decided(t)) {
                region[t] = -1;
                continue;
            }
            const bool up = ty > 0 && !decided(t - across);
            const bool left = tx > 0 && !decided(t - 1);
            int32_t r;
            if (up && left && region[t - across] != region[t - 1])
                r = joinRegions(parent, region[t - across], region[t - 1]);
            else if (up)
                r = region[t - across];
            else if (left)
                r = region[t - 1];
            else {
                r = regions++;
                parent[r] = r;
                votes[2 * r] = votes[2 * r + 1] = 0;
            }
            region[t] = r;
            // 5. The votes of the edges next to it.
            const int32_t level = (low[t] + high[t]) / 8;
            auto vote = [&](size_t edge) {
                if (!decided(edge)) return;
                votes[2 * r] += level < limit[edge] - kFlatMargin;
                votes[2 * r + 1] += level > limit[edge] + kFlatMargin;
            };
            if (tx > 0) vote(t - 1);
            if (tx + 1 < across) vote(t + 1);
            if (ty > 0) vote(t - across);
            if (ty + 1 < down) vote(t + across);
        }
    }
    if (regions == 0) return 0;
    // Every region pointed straight at its root (a region's parent is
    // smaller, so already pointed at its root when the region is reached),
    // the votes summed there, and each root's verdict, as a limit, put where
    // its dark votes were.
    for (int32_t r = 0; r < regions; ++r) {
        parent[r] = parent[parent[r]];
        if (parent[r] == r) continue;
        votes[2 * parent[r]] += votes[2 * r];
        votes[2 * parent[r] + 1] += votes[2 * r + 1];
    }
    for (int32_t r = 0; r < regions; ++r) {
        if (parent[r] != r) continue;
        const bool dark = votes[2 * r] > 0 && 16 * votes[2 * r + 1] <= votes[2 * r];
        votes[2 * r] = dark ? 3 * 255 : -1;
    }
    for (size_t t = 0; t < tiles; ++t)
        if (region[t] >= 0) limit[t] = votes[2 * parent[region[t]]];
    return 0;
}

void arExpandTileLimits(const AdaptiveThreshold& a, int tileRow, int width, int16_t* pixelLimit) {
    const int32_t* limit = a.limit.data() + static_cast<size_t>(tileRow) * a.tilesAcross;
    const int whole = width / kThresholdTile;
    // Limits are -1 .. 765 (a decided tile's middle of block values up to
    // 3060, over 4 colour sums; flat tiles -1 or 765): they fit 16 bits.
    for (int t = 0; t < whole; ++t)
        std::fill_n(pixelLimit + t * kThresholdTile, kThresholdTile,
                    static_cast<int16_t>(limit[t]));
    if (whole * kThresholdTile < width)
        std::fill(pixelLimit + whole * kThresholdTile, pixelLimit + width,
                  static_cast<int16_t>(limit[whole]));
}

ThresholdKernels thresholdKernels() {
    ThresholdKernels k{};
    k.rangesAvx2 = MORUN_AVX2_KERNEL(tileRowRangesAvx2);
    k.rangesScalar = tileRowRangesScalar;
    return k;
}
