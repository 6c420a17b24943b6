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
// The block values of one tile's row pair: rows a and b, eight pixels each,
// in the 64-bit lanes (a value in the low 32 bits, zeros above). Alpha is
// masked off and each lane's bytes summed with a sum of absolute differences
// from zero: two pixels' colour sums per lane and row.
__attribute__((target("avx2"))) inline __m256i pixelPairSums(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_sad_epu8(_mm256_and_si256(v, _mm256_set1_epi32(0x00ffffff)),
                           _mm256_setzero_si256());
}

__attribute__((target("avx2"))) inline __m256i tileBlocks(const uint8_t* a, const uint8_t* b) {
    return _mm256_add_epi64(pixelPairSums(a), pixelPairSums(b));
}

// Of four tiles' lanes, as tileBlocks leaves them, each tile's four combined
// by `op` (min or max): tile k's result in 32-bit lane k.
template <__m256i (*op)(__m256i, __m256i)>
__attribute__((target("avx2"))) inline __m128i foldFourTiles(__m256i t0, __m256i t1, __m256i t2,
                                                             __m256i t3) {
    // 32-bit lanes [t0 t1 t0 t1 | t0 t1 t0 t1] and the same of t2, t3.
    const __m256i x = _mm256_or_si256(t0, _mm256_slli_epi64(t1, 32));
    const __m256i y = _mm256_or_si256(t2, _mm256_slli_epi64(t3, 32));
    // [t0 t1 t2 t3 | t0 t1 t2 t3] pairs of lanes, then halves folded.
    __m256i v = op(_mm256_unpacklo_epi64(x, y), _mm256_unpackhi_epi64(x, y));
    v = op(v, _mm256_permute2x128_si256(v, v, 1));
    return _mm256_castsi256_si128(v);
}

__attribute__((target("avx2"))) inline __m256i min32(__m256i a, __m256i b) {
    return _mm256_min_epi32(a, b);
}
__attribute__((target("avx2"))) inline __m256i max32(__m256i a, __m256i b) {
    return _mm256_max_epi32(a, b);
}

// Thirty-two pixels (four tiles) a step across the row of tiles, each tile's
// range kept in registers over its row pairs.
__attribute__((target("avx2"))) void tileRowRangesAvx2(const uint8_t* first, ptrdiff_t stride,
                                                       int rows, int width, int32_t* low,
                                                       int32_t* high) {
    int x = 0;
    if (rows >= 2) {
        for (; x + 32 <= width; x += 32) {
            const uint8_t* a = first + 4 * x;
            __m256i b0 = tileBlocks(a, a + stride), b1 = tileBlocks(a + 32, a + 32 + stride);
            __m256i b2 = tileBlocks(a + 64, a + 64 + stride);
            __m256i b3 = tileBlocks(a + 96, a + 96 + stride);
            __m256i low0 = b0, low1 = b1, low2 = b2, low3 = b3;
            __m256i high0 = b0, high1 = b1, high2 = b2, high3 = b3;
            for (int y = 2; y + 1 < rows; y += 2) {
                a = first + y * stride + 4 * x;
                b0 = tileBlocks(a, a + stride);
                b1 = tileBlocks(a + 32, a + 32 + stride);
                b2 = tileBlocks(a + 64, a + 64 + stride);
                b3 = tileBlocks(a + 96, a + 96 + stride);
                low0 = _mm256_min_epi32(low0, b0);
                low1 = _mm256_min_epi32(low1, b1);
                low2 = _mm256_min_epi32(low2, b2);
                low3 = _mm256_min_epi32(low3, b3);
                high0 = _mm256_max_epi32(high0, b0);
                high1 = _mm256_max_epi32(high1, b1);
                high2 = _mm256_max_epi32(high2, b2);
                high3 = _mm256_max_epi32(high3, b3);
            }
            const int t = x / kThresholdTile;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(low + t),
                             foldFourTiles<min32>(low0, low1, low2, low3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(high + t),
                             foldFourTiles<max32>(high0, high1, high2, high3));
        }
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

// The passes over rows of tiles below are kept out of line: inlined into the
// loops over the rows, GCC may take them for cold and leave them scalar.

// Element by element, the smallest (kMax false) or largest of rows a, b, c.
template <bool kMax>
__attribute__((noinline)) void ofThreeRows(const int32_t* __restrict a, const int32_t* __restrict b,
                                           const int32_t* __restrict c, int32_t* __restrict out,
                                           int n) {
    for (int i = 0; i < n; ++i)
        out[i] = kMax ? std::max(std::max(a[i], b[i]), c[i]) : std::min(std::min(a[i], b[i]), c[i]);
}

// Of each element of a row and its neighbours across, the smallest (kMax
// false) or largest.
template <bool kMax>
__attribute__((noinline)) void acrossThree(const int32_t* __restrict in, int32_t* __restrict out,
                                           int n) {
    auto pick = [](int32_t x, int32_t y) { return kMax ? std::max(x, y) : std::min(x, y); };
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    out[0] = pick(in[0], in[1]);
    for (int i = 1; i + 1 < n; ++i) out[i] = pick(pick(in[i - 1], in[i]), in[i + 1]);
    out[n - 1] = pick(in[n - 2], in[n - 1]);
}

// A decided tile's limit, the middle of the block values around it, or -1
// for a flat one.
__attribute__((noinline)) void tileLimits(const int32_t* __restrict low,
                                          const int32_t* __restrict high, int32_t* __restrict limit,
                                          int32_t* __restrict level, int n) {
    for (int t = 0; t < n; ++t) {
        level[t] = (low[t] + high[t]) / 8;
        limit[t] = high[t] - low[t] >= kMinBlockContrast ? level[t] : -1;
    }
}

// A flat tile's votes from the tile above or below it (`next`, limits):
// dark when the tile's level lies below the neighbour's limit, light when
// above; a flat neighbour (limit -1) gives none. Summed over tiles
// `from` .. `to` - 1 of the row.
__attribute__((noinline)) void addVotes(const int32_t* __restrict level,
                                        const int32_t* __restrict next, int from, int to,
                                        int32_t* dark, int32_t* light) {
    int32_t d = 0, l = 0;
    for (int i = from; i < to; ++i) {
        const int32_t decided = next[i] >= 0;
        d += decided & (level[i] < next[i] - kFlatMargin);
        l += decided & (level[i] > next[i] + kFlatMargin);
    }
    *dark += d;
    *light += l;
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
    // A row of n tiles has at most (n + 1) / 2 runs of flat tiles, each
    // region at least one run.
    const size_t maxRuns = static_cast<size_t>(across + 1) / 2 * down;
    if (!growTo(a.low, tiles) || !growTo(a.high, tiles) || !growTo(a.spanLow, tiles) ||
        !growTo(a.spanHigh, tiles) || !growTo(a.limit, tiles) || !growTo(a.runs, maxRuns) ||
        !growTo(a.parent, maxRuns) || !growTo(a.votes, 2 * maxRuns) ||
        !growTo(a.pixelLimit, static_cast<size_t>(across) * kThresholdTile) ||
        !growTo(a.flatBits, static_cast<size_t>(width + 63) / 64) ||
        !growTo(a.mixedFrom, static_cast<size_t>(width + 63) / 64) ||
        !growTo(a.mixedTo, static_cast<size_t>(width + 63) / 64)) {
        return arTrackerFail(tracker, ArTrackerError::OutOfMemory,
                             "no memory for the threshold of a %d x %d frame", width, height);
    }
    a.tilesAcross = across;
    a.tilesDown = down;
    int32_t* const low = a.low.data();
    int32_t* const high = a.high.data();
    int32_t* const limit = a.limit.data();
    FlatRun* const runs = a.runs.data();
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

    // 2. Ranges over the 3 x 3 tiles around each: down into the spans, then
    // across back into low and high.
    // 3. Decided tiles get their limit, the middle of that range; flat ones
    // -1 for now.
    int32_t* const spanLow = a.spanLow.data();
    int32_t* const spanHigh = a.spanHigh.data();
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        const size_t above = ty > 0 ? row - across : row;
        const size_t below = ty + 1 < down ? row + across : row;
        ofThreeRows<false>(low + above, low + row, low + below, spanLow + row, across);
        ofThreeRows<true>(high + above, high + row, high + below, spanHigh + row, across);
    }
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        acrossThree<false>(spanLow + row, low + row, across);
        acrossThree<true>(spanHigh + row, high + row, across);
    }
    int32_t* const level = spanLow;
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        tileLimits(low + row, high + row, limit + row, level + row, across);
    }

    // 4. Flat regions, found run by run as labeling finds dark areas: a run
    // of flat tiles in a row joins the regions of the runs above it that it
    // touches, or starts a region. Each region's votes are counted as its
    // runs are found.
    // 5. The votes of the edges next to each flat tile: above, below, and at
    // the run's two ends (inside a run the neighbours across are flat).
    auto endVote = [&](size_t edge, size_t t, int32_t r) {
        votes[2 * r] += level[t] < limit[edge] - kFlatMargin;
        votes[2 * r + 1] += level[t] > limit[edge] + kFlatMargin;
    };
    int32_t regions = 0;
    int runCount = 0;
    int aboveFirst = 0, aboveEnd = 0;  // the runs of the row above
    for (int ty = 0; ty < down; ++ty) {
        const size_t row = static_cast<size_t>(ty) * across;
        const int32_t* lim = limit + row;
        const int rowFirst = runCount;
        int above = aboveFirst;
        for (int tx = 0;;) {
            while (tx < across && lim[tx] >= 0) ++tx;
            if (tx == across) break;
            const int start = tx;
            while (tx < across && lim[tx] < 0) ++tx;
            const int end = tx;
            while (above < aboveEnd && runs[above].end <= start) ++above;
            int32_t r = -1;
            for (int q = above; q < aboveEnd && runs[q].start < end; ++q)
                r = r < 0 ? runs[q].region : joinRegions(parent, r, runs[q].region);
            if (r < 0) {
                r = regions++;
                parent[r] = r;
                votes[2 * r] = votes[2 * r + 1] = 0;
            }
            runs[runCount++] = {ty, start, end, r};
            if (start > 0) endVote(row + start - 1, row + start, r);
            if (end < across) endVote(row + end, row + end - 1, r);
            if (ty > 0)
                addVotes(level + row, lim - across, start, end, &votes[2 * r], &votes[2 * r + 1]);
            if (ty + 1 < down)
                addVotes(level + row, lim + across, start, end, &votes[2 * r], &votes[2 * r + 1]);
        }
        aboveFirst = rowFirst;
        aboveEnd = runCount;
    }
    if (regions == 0) return 0;
    // Every region pointed straight at its root (a region's parent is
    // smaller, so already pointed at its root when the region is reached),
    // the votes summed there, and each root's verdict, as a limit, put on
    // its runs' tiles.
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
    for (int i = 0; i < runCount; ++i) {
        const FlatRun& run = runs[i];
        std::fill(limit + static_cast<size_t>(run.row) * across + run.start,
                  limit + static_cast<size_t>(run.row) * across + run.end,
                  votes[2 * parent[run.region]]);
    }
    return 0;
}

void arExpandTileLimits(AdaptiveThreshold& a, int tileRow, int width) {
    const int tiles = a.tilesAcross;
    const int32_t* limit = a.limit.data() + static_cast<size_t>(tileRow) * tiles;
    const int words = (width + 63) / 64;
    a.mixedRuns = 0;
    for (int w = 0; w < words; ++w) {
        // A word covers eight whole tiles (64 is a multiple of the tile's 8).
        // A limit of 765 or more leaves every pixel dark, -1 none.
        const int first = 8 * w, count = std::min(8, tiles - first);
        bool light = true, dark = true;
        for (int k = 0; k < count; ++k) {
            light &= limit[first + k] < 0;
            dark &= limit[first + k] >= 3 * 255;
        }
        const int from = 64 * w, to = std::min(width, from + 64);
        if (light || dark) {
            const int n = to - from;
            a.flatBits[w] = light ? 0 : n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
            continue;
        }
        if (a.mixedRuns > 0 && a.mixedTo[a.mixedRuns - 1] == from) {
            a.mixedTo[a.mixedRuns - 1] = to;
        } else {
            a.mixedFrom[a.mixedRuns] = from;
            a.mixedTo[a.mixedRuns++] = to;
        }
        // Limits are -1 .. 765 (a decided tile's middle of block values up
        // to 3060, over 4 colour sums; flat tiles -1 or 765): they fit 16
        // bits. Whole tiles: the row's limits reach past its last pixel.
        for (int k = 0; k < count; ++k)
            std::fill_n(a.pixelLimit.data() + kThresholdTile * (first + k), kThresholdTile,
                        static_cast<int16_t>(limit[first + k]));
    }
}

ThresholdKernels thresholdKernels() {
    ThresholdKernels k{};
    k.rangesAvx2 = MORUN_AVX2_KERNEL(tileRowRangesAvx2);
    k.rangesScalar = tileRowRangesScalar;
    return k;
}
