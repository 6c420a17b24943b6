// Binarisation and connected-component labeling: one raster pass that gives
// every dark pixel a provisional label, equivalences kept in a table of roots,
// then one pass over the labels that numbers the components.
//
// What callers see (label cells, the table, every component's statistics) is
// that of the plain design in which every merge rewrites the whole table.
// Three things are done differently, without changing any of it:
// - The table is a forest whose roots are the smallest labels of their sets,
//   so a merge costs almost nothing instead of a scan of every label.
// - Statistics are gathered per run of dark pixels in a row (a run is always
//   one component) instead of per pixel. Component areas and coordinate sums
//   are integers, exact in double far beyond any frame, so the centroids come
//   out bit for bit the same; boxes are the exact extents either way.
// - Each row is first classified into one bit per pixel, 32 pixels a step
//   with AVX2 where the processor has it; runs are then found by counting
//   zero bits, and inside a thick dark area the labels of the row above are
//   copied eight at a time (each such pixel takes its north label anyway).
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morun/detect.h"
#include "tracker_state.h"

namespace {

// 64-bit words of a row's dark bits for a row of `width` pixels: bits 0 ..
// width - 1, the sentinel bit at width - 1 and a clear bit at width.
int rowWords(int width) {
    return width / 64 + 1;
}

// Sized once per frame size; grows only, so switching back and forth between
// sizes does not allocate again.
bool reserveStorage(LabelingStorage& storage, int width, int height) {
    const size_t cells = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (cells > storage.cellCapacity || !storage.labelImage) {
        storage.labelImage.reset();
        storage.cellCapacity = 0;
        LabelCell* memory = new (std::nothrow) LabelCell[cells];
        if (!memory) return false;
        storage.labelImage.reset(memory);
        storage.cellCapacity = cells;
    }
    if (rowWords(width) > storage.bitsCapacity || !storage.rowBits) {
        storage.rowBits.reset();
        storage.bitsCapacity = 0;
        uint64_t* memory = new (std::nothrow) uint64_t[rowWords(width)];
        if (!memory) return false;
        storage.rowBits.reset(memory);
        storage.bitsCapacity = rowWords(width);
    }
    return true;
}

// blue + green + red <= limit is dark. Clamped so that no threshold overflows:
// below 0 nothing is dark, from 255 on everything is.
int darkLimit(int threshold) {
    const int64_t limit = 3 * static_cast<int64_t>(threshold);
    return static_cast<int>(std::clamp<int64_t>(limit, -1, 3 * 255));
}

// The root of p's set, halving the path on the way. Every step goes to a
// smaller label, so the root is the smallest label of the set: the one the
// plain "rewrite every entry of the table" merge would also report.
int32_t findRoot(int32_t* table, int32_t p) {
    while (table[p - 1] != p) {
        const int32_t parent = table[p - 1];
        table[p - 1] = table[parent - 1];
        p = parent;
    }
    return p;
}

// Joins the sets of labels p and q; the smaller root survives and is returned.
int32_t mergeLabels(int32_t* table, int32_t p, int32_t q) {
    const int32_t a = findRoot(table, p);
    const int32_t b = findRoot(table, q);
    if (a > b) {
        table[a - 1] = b;
        return b;
    }
    if (b > a) table[b - 1] = a;
    return a;
}

// The classification of one row: bit i of `bits` (bit i % 64 of word i / 64)
// set when pixel i of `pixels` is dark (blue + green + red <= limit); `count`
// pixels. Words 0 .. (count - 1) / 64 are written whole, each in one store
// (a word read back soon after being written in parts would wait for them),
// with no bit set past count - 1. Every kernel gives the same bits; they
// differ only in how many pixels a step takes.
using ClassifyRow = void (*)(const uint8_t* pixels, int count, int limit, uint64_t* bits);

// The bits of pixels from .. to - 1, placed as in the word starting at pixel
// `wordStart`; one at a time.
inline uint64_t tailBits(const uint8_t* pixels, int from, int to, int limit, int wordStart) {
    uint64_t word = 0;
    for (int i = from; i < to; ++i) {
        const uint8_t* p = pixels + 4 * i;
        if (p[0] + p[1] + p[2] <= limit) word |= uint64_t{1} << (i - wordStart);
    }
    return word;
}

void classifyScalar(const uint8_t* pixels, int count, int limit, uint64_t* bits) {
    for (int start = 0; start < count; start += 64)
        bits[start / 64] = tailBits(pixels, start, std::min(count, start + 64), limit, start);
}

// The same with a limit per pixel: pixel i is dark when its colour sum is at
// most limits[i].
void classifyLimitsScalar(const uint8_t* pixels, int count, const int16_t* limits, uint64_t* bits) {
    for (int start = 0; start < count; start += 64) {
        uint64_t word = 0;
        const int end = std::min(count, start + 64);
        for (int i = start; i < end; ++i) {
            const uint8_t* p = pixels + 4 * i;
            if (p[0] + p[1] + p[2] <= limits[i]) word |= uint64_t{1} << (i - start);
        }
        bits[start / 64] = word;
    }
}

#if defined(__SSE2__)
// Sixteen pixels a step: the three colour bytes of each 32-bit pixel summed in
// its lane, compared, the lanes narrowed to bytes and their signs gathered.
inline uint64_t darkBits16(const uint8_t* p, __m128i limits) {
    const __m128i byteMask = _mm_set1_epi32(0xff);
    auto light = [&](const uint8_t* q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        const __m128i sum =
            _mm_add_epi32(_mm_add_epi32(_mm_and_si128(v, byteMask),
                                        _mm_and_si128(_mm_srli_epi32(v, 8), byteMask)),
                          _mm_and_si128(_mm_srli_epi32(v, 16), byteMask));
        return _mm_cmpgt_epi32(sum, limits);
    };
    const __m128i low = _mm_packs_epi32(light(p), light(p + 16));
    const __m128i high = _mm_packs_epi32(light(p + 32), light(p + 48));
    return ~static_cast<uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) & 0xffff;
}

void classifySse2(const uint8_t* pixels, int count, int limit, uint64_t* bits) {
    const __m128i limits = _mm_set1_epi32(limit);
    int start = 0;
    for (; start + 64 <= count; start += 64) {
        const uint8_t* p = pixels + 4 * start;
        bits[start / 64] = darkBits16(p, limits) | darkBits16(p + 64, limits) << 16 |
                           darkBits16(p + 128, limits) << 32 | darkBits16(p + 192, limits) << 48;
    }
    if (start < count) {
        uint64_t word = 0;
        int i = start;
        for (; i + 16 <= count; i += 16) word |= darkBits16(pixels + 4 * i, limits) << (i - start);
        bits[start / 64] = word | tailBits(pixels, i, count, limit, start);
    }
}
#endif

#if defined(MORUN_HAVE_AVX2_KERNELS)
// Thirty-two pixels a step. Multiplying the bytes by 1, 1, 1, 0 and adding
// neighbours gives blue + green and red in 16-bit halves, a second
// multiply-add the 32-bit sum; sums (at most 765) are compared as 16-bit
// numbers and the lanes narrowed to bytes. The narrowing works within each
// 128-bit half, so a permutation puts the four-pixel groups back in order
// before the bytes' signs are gathered.
__attribute__((target("avx2"))) inline __m256i colourSums(const uint8_t* p) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    return _mm256_madd_epi16(_mm256_maddubs_epi16(v, _mm256_set1_epi32(0x00010101)),
                             _mm256_set1_epi16(1));
}

// `above` holds limit + 1 in every 16-bit lane: dark is sum <= limit, that
// is limit + 1 > sum; limit + 1 is at most 766.
__attribute__((target("avx2"))) inline uint64_t darkBits32(const uint8_t* p, __m256i above) {
    const __m256i low = _mm256_packs_epi32(colourSums(p), colourSums(p + 32));
    const __m256i high = _mm256_packs_epi32(colourSums(p + 64), colourSums(p + 96));
    const __m256i dark =
        _mm256_packs_epi16(_mm256_cmpgt_epi16(above, low), _mm256_cmpgt_epi16(above, high));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_permutevar8x32_epi32(dark, order)));
}

__attribute__((target("avx2"))) void classifyAvx2(const uint8_t* pixels, int count, int limit,
                                                  uint64_t* bits) {
    const __m256i above = _mm256_set1_epi16(static_cast<int16_t>(limit + 1));
    int start = 0;
    for (; start + 64 <= count; start += 64) {
        const uint8_t* p = pixels + 4 * start;
        bits[start / 64] = darkBits32(p, above) | darkBits32(p + 128, above) << 32;
    }
    if (start < count) {
        uint64_t word = 0;
        int i = start;
        if (i + 32 <= count) {
            word = darkBits32(pixels + 4 * i, above);
            i += 32;
        }
        bits[start / 64] = word | tailBits(pixels, i, count, limit, start);
    }
}
#endif

#if defined(MORUN_HAVE_AVX2_KERNELS)
// Thirty-two pixels a step against a limit each, as darkBits32 does against
// one: the sums narrowed to 16 bits come in the order pixels 0-3, 8-11 | 4-7,
// 12-15 of each sixteen, so the limits are put in that order too; dark is
// limit >= sum, that is not sum > limit.
__attribute__((target("avx2"))) inline __m256i limitsInSumOrder(const int16_t* limits) {
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(limits));
    return _mm256_permute4x64_epi64(l, 0xd8);  // quarters 0, 2, 1, 3
}

__attribute__((target("avx2"))) inline uint64_t darkBitsLimits32(const uint8_t* p,
                                                                 const int16_t* limits) {
    const __m256i low = _mm256_packs_epi32(colourSums(p), colourSums(p + 32));
    const __m256i high = _mm256_packs_epi32(colourSums(p + 64), colourSums(p + 96));
    const __m256i light =
        _mm256_packs_epi16(_mm256_cmpgt_epi16(low, limitsInSumOrder(limits)),
                           _mm256_cmpgt_epi16(high, limitsInSumOrder(limits + 16)));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i lightBytes = _mm256_permutevar8x32_epi32(light, order);
    return ~static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(lightBytes))) &
           0xffffffffu;
}

__attribute__((target("avx2"))) void classifyLimitsAvx2(const uint8_t* pixels, int count,
                                                        const int16_t* limits, uint64_t* bits) {
    int start = 0;
    for (; start + 64 <= count; start += 64) {
        const uint8_t* p = pixels + 4 * start;
        bits[start / 64] = darkBitsLimits32(p, limits + start) |
                           darkBitsLimits32(p + 128, limits + start + 32) << 32;
    }
    if (start < count) {
        uint64_t word = 0;
        int i = start;
        if (i + 32 <= count) {
            word = darkBitsLimits32(pixels + 4 * i, limits + i);
            i += 32;
        }
        uint64_t tail = 0;
        classifyLimitsScalar(pixels + 4 * i, count - i, limits + i, &tail);
        bits[start / 64] = word | tail << (i - start);
    }
}
#endif

// A row against the adaptive threshold's limits: the words of flat tiles as
// they are, whatever the pixels (a light tile's limit, -1, is below every
// colour sum; a dark one's is above all), and the runs of other words from
// the kernel. The same bits as classifying the whole row.
void classifyByWords(decltype(RowThreshold::classifyRowLimits) classify, const uint8_t* pixels,
                     int width, const AdaptiveThreshold& a, uint64_t* bits) {
    std::memcpy(bits, a.flatBits.data(), static_cast<size_t>(width + 63) / 64 * sizeof(uint64_t));
    for (int i = 0; i < a.mixedRuns; ++i) {
        const int from = a.mixedFrom[i];
        classify(pixels + 4 * from, a.mixedTo[i] - from, a.pixelLimit.data() + from,
                 bits + from / 64);
    }
}

// The first pixel at or after x whose bit is `wanted`. There must be one in
// the row's words (the sentinels see to it).
template <bool wanted>
inline int nextWithBit(const uint64_t* bits, int x) {
    int k = x / 64;
    uint64_t word = (wanted ? bits[k] : ~bits[k]) & (~uint64_t{0} << (x % 64));
    while (word == 0) word = wanted ? bits[++k] : ~bits[++k];
    return k * 64 + std::countr_zero(word);
}

// True when the eight north neighbours from here are all labeled: compared
// eight at a time with SSE2 (kSse2), or one by one.
template <bool kSse2>
inline bool labeled8(const LabelCell* up) {
#if defined(__SSE2__)
    if constexpr (kSse2) {
        const __m128i north = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up));
        return _mm_movemask_epi8(_mm_cmpeq_epi16(north, _mm_setzero_si128())) == 0;
    }
#endif
    for (int i = 0; i < 8; ++i)
        if (up[i] == 0) return false;
    return true;
}

// Credits the run x0..x1 of row y to a label of its component.
inline void addRun(ProvisionalStats& s, int x0, int x1, int y) {
    const int32_t length = x1 - x0 + 1;
    s.count += length;
    s.sumX += static_cast<int64_t>(x0 + x1) * length / 2;
    s.sumY += static_cast<int64_t>(y) * length;
    s.xMin = std::min(s.xMin, x0);
    s.xMax = std::max(s.xMax, x1);
    s.yMax = y;
}

// Adds the pixels of `from` to *to.
inline void addStats(const ProvisionalStats& from, ProvisionalStats* to) {
    to->count += from.count;
    to->sumX += from.sumX;
    to->sumY += from.sumY;
    to->xMin = std::min(to->xMin, from.xMin);
    to->xMax = std::max(to->xMax, from.xMax);
    to->yMin = std::min(to->yMin, from.yMin);
    to->yMax = std::max(to->yMax, from.yMax);
}

// Makes room in a full table in the middle of row y, whose pixels before x
// are labeled: every set becomes one label, numbered anew in the old order
// (so each is still the smallest of its set), and the label image so far is
// rewritten. Sets with a pixel in row y - 1 or in row y may still grow and are
// kept; of the finished ones, those of keepArea pixels or more, as many as fit
// in half the table, largest first. Returns the labels now used, or -1 when
// that frees nothing.
int32_t makeRoomForLabels(LabelingStorage& storage, LabelCell* image, int width, int y, int x,
                          int32_t n, int32_t keepArea) {
    int32_t* const table = storage.table.data();
    ProvisionalStats* const stats = storage.stats.data();
    int32_t* const root = storage.renumber.data();

    // Each label's root, and each set's statistics gathered at its root.
    for (int32_t p = 1; p <= n; ++p) {
        const int32_t r = findRoot(table, p);
        root[p - 1] = r;
        if (r == p) continue;
        addStats(stats[p - 1], &stats[r - 1]);
    }
    // The table's entry of a root now says whether the set may grow (1) or
    // is finished (0), and then becomes its new label (0: dropped).
    for (int32_t p = 1; p <= n; ++p)
        if (root[p - 1] == p) table[p - 1] = 0;
    int32_t growing = 0;
    auto markGrowing = [&](LabelCell cell) {
        if (cell > 0 && table[root[cell - 1] - 1] == 0) table[root[cell - 1] - 1] = 1, ++growing;
    };
    const LabelCell* const above = image + static_cast<size_t>(y - 1) * width;
    for (int i = 0; i < width; ++i) markGrowing(above[i]);
    for (int i = 0; i < x; ++i) markGrowing(above[width + i]);

    // Finished sets big enough to matter, cut to the largest that fit (the
    // component areas are free during the pass).
    int32_t* const areas = storage.area.data();
    int32_t finished = 0;
    for (int32_t p = 1; p <= n; ++p)
        if (root[p - 1] == p && table[p - 1] == 0 && stats[p - 1].count >= keepArea)
            areas[finished++] = stats[p - 1].count;
    const int32_t room = std::max(0, kLabelTableSize / 2 - growing);
    int32_t cut = keepArea;
    if (finished > room) {
        if (room == 0) return -1;
        std::nth_element(areas, areas + (room - 1), areas + finished, std::greater<int32_t>());
        cut = areas[room - 1] + 1;  // ties at the cut go too, so the kept stay within room
    }

    int32_t m = 0;
    for (int32_t p = 1; p <= n; ++p) {
        if (root[p - 1] != p) continue;
        const bool keep = table[p - 1] == 1 || stats[p - 1].count >= cut;
        table[p - 1] = keep ? ++m : 0;
    }
    if (m >= n) return -1;

    for (int row = 1; row <= y; ++row) {
        LabelCell* cell = image + static_cast<size_t>(row) * width;
        const int end = row < y ? width : x;
        for (int i = 0; i < end; ++i)
            if (cell[i] > 0) cell[i] = static_cast<LabelCell>(table[root[cell[i] - 1] - 1]);
    }
    for (int32_t p = 1; p <= n; ++p)
        if (root[p - 1] == p && table[p - 1] > 0) stats[table[p - 1] - 1] = stats[p - 1];
    for (int32_t k = 1; k <= m; ++k) table[k - 1] = k;
    return m;
}

// The raster pass. Returns the number of provisional labels, or -1 when the
// frame needs more than kLabelTableSize.
template <bool kSse2>
int32_t labelPass(LabelingStorage& storage, const ImageView& frame, const RowThreshold& threshold) {
    const int width = frame.width;
    const int height = frame.height;
    LabelCell* const image = storage.labelImage.get();
    int32_t* const table = storage.table.data();
    ProvisionalStats* const stats = storage.stats.data();

    // The outer ring is never classified and stays background.
    std::fill(image, image + width, LabelCell{0});
    std::fill(image + static_cast<size_t>(height - 1) * width,
              image + static_cast<size_t>(height) * width, LabelCell{0});
    for (int y = 1; y < height - 1; ++y) {
        image[static_cast<size_t>(y) * width] = 0;
        image[static_cast<size_t>(y) * width + width - 1] = 0;
    }

    if (width < 3 || height < 3) return 0;  // nothing off the outer ring

    uint64_t* const bits = storage.rowBits.get();
    int32_t n = 0;
    for (int y = 1; y <= height - 2; ++y) {
        LabelCell* const row = image + static_cast<size_t>(y) * width;
        const LabelCell* const up = row - width;
        // The whole row is classified; the ring pixels' bits are then
        // cleared, and bit width - 1 set: it stops the search for the next
        // dark pixel at the row's end. Bit width stays clear and ends every run.
        if (threshold.adaptive) {
            if (y == 1 || y % kThresholdTile == 0)
                arExpandTileLimits(*threshold.adaptive, y / kThresholdTile, width);
            classifyByWords(threshold.classifyRowLimits, imageRow(frame, y), width,
                            *threshold.adaptive, bits);
        } else {
            threshold.classifyRow(imageRow(frame, y), width, threshold.limit, bits);
        }
        if (width % 64 == 0) bits[width / 64] = 0;  // not written: no pixel of the row in it
        bits[0] &= ~uint64_t{1};
        bits[(width - 1) / 64] |= uint64_t{1} << ((width - 1) % 64);
        std::memset(row + 1, 0, static_cast<size_t>(width - 2) * sizeof(LabelCell));
        int x = 1;
        for (;;) {
            // Light pixels keep the 0 just written; skip them.
            x = nextWithBit<true>(bits, x);
            if (x > width - 2) break;
            const int runEnd = std::min(nextWithBit<false>(bits, x), width - 1);  // past the run

            // The first pixel of a run: its west neighbour is light. Rules in
            // order: north; north-east with north-west (merged); north-east;
            // north-west; a new label.
            const int runStart = x;
            int32_t label;
            if (up[x] > 0) {
                label = up[x];
            } else if (up[x + 1] > 0) {
                label = up[x - 1] > 0 ? mergeLabels(table, up[x + 1], up[x - 1]) : up[x + 1];
            } else if (up[x - 1] > 0) {
                label = up[x - 1];
            } else {
                if (n == kLabelTableSize) {
                    if (threshold.keepArea <= 0) return -1;
                    n = makeRoomForLabels(storage, image, width, y, x, n, threshold.keepArea);
                    if (n < 0) return -1;
                }
                label = ++n;
                table[n - 1] = n;
                // Its run may end up credited to another label: the box of its
                // first pixel still belongs to the component.
                stats[n - 1] = ProvisionalStats{0, 0, 0, x, x, y, y};
            }
            row[x] = static_cast<LabelCell>(label);

            // The rest of the run: the west neighbour is labeled. North;
            // north-east merged with north-west, or else with west; north-west;
            // west.
            for (++x;; ++x) {
                // Inside a thick dark area every pixel takes its north label:
                // eight at a time while the whole stretch qualifies.
                while (x + 8 <= runEnd && labeled8<kSse2>(up + x)) {
                    std::memcpy(row + x, up + x, 8 * sizeof(LabelCell));
                    x += 8;
                    label = row[x - 1];
                }
                if (x >= runEnd) break;
                if (up[x] > 0) {
                    label = up[x];
                } else if (up[x + 1] > 0) {
                    label = mergeLabels(table, up[x + 1], up[x - 1] > 0 ? up[x - 1] : row[x - 1]);
                } else if (up[x - 1] > 0) {
                    label = up[x - 1];
                } else {
                    label = row[x - 1];
                }
                row[x] = static_cast<LabelCell>(label);
            }
            addRun(stats[label - 1], runStart, x - 1, y);
        }
    }
    return n;
}

// Numbers the roots 1, 2, ... in label order and points every label at its
// component. One forward pass suffices: a label's table entry is a smaller
// label, already renumbered when the larger one is reached.
int32_t resolveLabels(LabelingStorage& storage, int32_t n) {
    int32_t* const table = storage.table.data();
    int32_t c = 1;
    for (int32_t p = 1; p <= n; ++p) {
        if (table[p - 1] == p) {
            table[p - 1] = c++;
        } else {
            table[p - 1] = table[table[p - 1] - 1];
        }
    }
    return c - 1;
}

void gatherComponents(LabelingStorage& storage, int32_t n, int32_t componentCount, int width,
                      int height) {
    for (int32_t k = 0; k < componentCount; ++k) {
        storage.area[k] = 0;
        storage.centroid[k] = {0.0, 0.0};
        storage.box[k] = ComponentBox{width, 0, height, 0};
    }
    for (int32_t p = 1; p <= n; ++p) {
        const int32_t k = storage.table[p - 1] - 1;
        const ProvisionalStats& s = storage.stats[p - 1];
        storage.area[k] += s.count;
        storage.centroid[k][0] += static_cast<double>(s.sumX);
        storage.centroid[k][1] += static_cast<double>(s.sumY);
        ComponentBox& b = storage.box[k];
        b.xMin = std::min(b.xMin, s.xMin);
        b.xMax = std::max(b.xMax, s.xMax);
        b.yMin = std::min(b.yMin, s.yMin);
        b.yMax = std::max(b.yMax, s.yMax);
    }
    for (int32_t k = 0; k < componentCount; ++k) {
        storage.centroid[k][0] /= storage.area[k];
        storage.centroid[k][1] /= storage.area[k];
    }
}

}  // namespace

namespace {

int labelComponents(ArTracker* tracker, const ImageView& frame, int threshold, bool adaptive,
                    int32_t keepArea, LabelingResult* result) {
    *result = LabelingResult{};
    // Pixel indices (row step x y + x) must fit 32 bits for pattern sampling.
    if (!imageViewIsUsable(frame) || frame.format != PixelFormat::Bgra ||
        frame.width > kMaxLabelFrameSide || frame.height > kMaxLabelFrameSide ||
        static_cast<int64_t>(frame.strideBytes / 4) * frame.height > INT32_MAX) {
        return arTrackerFail(tracker, ArTrackerError::BadFrame,
                             "the frame is not a usable BGRA image of at most %d pixels a side",
                             kMaxLabelFrameSide);
    }
    const int width = frame.width;
    const int height = frame.height;
    LabelingStorage& storage = tracker->labeling;
    if (!reserveStorage(storage, width, height)) {
        return arTrackerFail(tracker, ArTrackerError::OutOfMemory,
                             "no memory for labeling a %d x %d frame", width, height);
    }

    RowThreshold rows;
    rows.limit = darkLimit(threshold);
    rows.classifyRow = tracker->kernels->classifyRow;
    if (adaptive) {
        if (arAdaptiveTileLimits(tracker, frame) < 0) return -1;
        rows.adaptive = &storage.adaptive;
        rows.keepArea = std::max(keepArea, 1);
        rows.classifyRowLimits = tracker->kernels->classifyRowLimits;
    }
    const int32_t n = tracker->kernels->labelPass(storage, frame, rows);
    if (n < 0) {
        return arTrackerFail(tracker, ArTrackerError::TooManyComponents,
                             "the frame has more than %d dark areas", kLabelTableSize);
    }
    const int32_t componentCount = resolveLabels(storage, n);

    result->width = width;
    result->height = height;
    result->labelImage = storage.labelImage.get();
    result->componentCount = componentCount;
    result->labelCount = n;
    if (componentCount == 0) return 0;

    gatherComponents(storage, n, componentCount, width, height);
    result->labelToComponent = storage.table.data();
    result->componentArea = storage.area.data();
    result->componentCentroid = storage.centroid.data();
    result->componentBox = storage.box.data();
    return 0;
}

}  // namespace

int arLabelComponents(ArTracker* tracker, const ImageView& frame, int threshold,
                      LabelingResult* result) {
    return labelComponents(tracker, frame, threshold, false, 0, result);
}

int arLabelComponentsAdaptive(ArTracker* tracker, const ImageView& frame, int32_t keepArea,
                              LabelingResult* result) {
    return labelComponents(tracker, frame, 0, true, keepArea, result);
}


LabelingKernels labelingKernels() {
    LabelingKernels k{};
    k.classifyAvx2 = MORUN_AVX2_KERNEL(classifyAvx2);
    k.classifySse2 = MORUN_SSE2_KERNEL(classifySse2);
    k.classifyScalar = classifyScalar;
    k.limitsAvx2 = MORUN_AVX2_KERNEL(classifyLimitsAvx2);
    k.limitsScalar = classifyLimitsScalar;
    k.passSse2 = MORUN_SSE2_KERNEL(labelPass<true>);
    k.passScalar = labelPass<false>;
    return k;
}
