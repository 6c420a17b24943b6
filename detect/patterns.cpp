// Pattern templates: the store, the file loader, sampling a marker's inside
// through a homography, and correlating the sample with every template.
#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morun/camera.h"
#include "morun/detect.h"
#include "morun/files.h"
#include "morun/matrix.h"
#include "tracker_state.h"

namespace {

// A template or sample value is a darkness 0..255, so every sum below stays
// far inside 32 bits: 768 x 255 x 255 < 2^26.
constexpr int kMaxBrightness = 255;
static_assert(int64_t{kPatternBlockValues} * kMaxBrightness * kMaxBrightness < INT32_MAX,
              "the squared norms and dot products fit their 32-bit sums");

// Stored instead of the norm of a uniform template, so that dividing by it is
// safe; its dot product with any centred sample is 0.
constexpr double kUniformTemplateNorm = 1e-7;

// Larger magnitudes are all the same to the loader: out of range.
constexpr long kReadMagnitudeCap = 1000000;

// Reads the next integer the way "%d" does: white space skipped, an optional
// sign, then at least one digit; the character after the digits is left for the
// next read. false at the end of the file or when no digit comes. Magnitudes
// beyond kReadMagnitudeCap stay at the cap, so no number can overflow.
bool readInteger(FILE* file, long* value) {
    int ch = std::getc(file);
    while (ch != EOF && std::isspace(ch)) ch = std::getc(file);
    bool negative = false;
    if (ch == '+' || ch == '-') {
        negative = ch == '-';
        ch = std::getc(file);
    }
    if (ch == EOF || !std::isdigit(ch)) return false;
    long magnitude = 0;
    while (ch != EOF && std::isdigit(ch)) {
        if (magnitude < kReadMagnitudeCap) magnitude = magnitude * 10 + (ch - '0');
        ch = std::getc(file);
    }
    if (ch != EOF) std::ungetc(ch, file);
    *value = negative ? -magnitude : magnitude;
    return true;
}

// Editors on some systems put EF BB BF before the text; the first value then
// does not read, and this tells the user why.
bool startsWithByteOrderMark(FILE* file) {
    unsigned char head[3] = {};
    return std::fseek(file, 0, SEEK_SET) == 0 && std::fread(head, 1, 3, file) == 3 &&
           head[0] == 0xef && head[1] == 0xbb && head[2] == 0xbf;
}

// The reference square the sample is laid out on: Q0..Q3 correspond to the
// candidate's corner points P0..P3. The middle half, 102.5 .. 107.5 on both
// axes, is inside the dark border.
constexpr MarkerCorners kReferenceSquare = {
    {{100.0, 100.0}, {110.0, 100.0}, {110.0, 110.0}, {100.0, 110.0}}};
constexpr double kSampleFrom = 102.5;
constexpr double kSampleSpan = 5.0;
constexpr int kMaxSamplesPerAxis = 64;

// Sample points per axis: the first of 16, 32, 64 whose square reaches a
// quarter of the longer matching side's squared length, in pixels; so at least
// half that side's length, and at most 64.
int sampleCount(int squaredSide) {
    int n = kPatternGridSide;
    while (n * n < squaredSide / 4) n *= 2;
    return n > kMaxSamplesPerAxis ? kMaxSamplesPerAxis : n;
}

// Adds the four bytes of each of the n frame pixels to sums[0..3], byte by
// byte. Integer sums: the order does not matter.
inline void addPixelsScalar(const uint32_t* pixels, int n, std::array<uint32_t, 4>& sums) {
    for (int k = 0; k < n; ++k)
        for (int b = 0; b < 4; ++b) sums[b] += (pixels[k] >> (8 * b)) & 0xff;
}

#if defined(__SSE2__)
inline void addPixelsSse2(const uint32_t* pixels, int n, std::array<uint32_t, 4>& sums) {
    const __m128i zero = _mm_setzero_si128();
    __m128i words;  // 16-bit sums of each byte, in the low four lanes
    if (n == 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
        const __m128i pairs = _mm_add_epi16(_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero));
        words = _mm_add_epi16(pairs, _mm_srli_si128(pairs, 8));
    } else if (n == 2) {
        const __m128i both =
            _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixels)), zero);
        words = _mm_add_epi16(both, _mm_srli_si128(both, 8));
    } else if (n == 1) {
        words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pixels[0])), zero);
    } else {
        for (int k = 0; k < n; ++k)
            for (int b = 0; b < 4; ++b) sums[b] += (pixels[k] >> (8 * b)) & 0xff;
        return;
    }
    __m128i* const out = reinterpret_cast<__m128i*>(sums.data());
    _mm_storeu_si128(out, _mm_add_epi32(_mm_loadu_si128(out), _mm_unpacklo_epi16(words, zero)));
}
#endif

// One row of sample points into its 16 cells, each cell's sx points summed
// by `add` (inlined: one call per row through the kernel table, not one per
// cell).
template <void (*add)(const uint32_t*, int, std::array<uint32_t, 4>&)>
void addRowCells(const uint32_t* pixel, int sx, std::array<uint32_t, 4>* rowCells) {
    for (int c = 0; c < kPatternGridSide; ++c) add(&pixel[c * sx], sx, rowCells[c]);
}

using FrameBounds = SampleFrame;
using RowTerms = SampleRowTerms;

// The frame pixel at pixel index `at`, its four bytes as one number.
inline uint32_t pixelAt(const FrameBounds& frame, int at) {
    uint32_t value;
    std::memcpy(&value, frame.pixels + static_cast<size_t>(at) * 4, 4);
    return value;
}

// What the `count` points of one row land on: the frame pixel at x, y (its
// four bytes as one number), or 0, adding nothing, for a point outside the
// frame. False when a point has w = 0. Point i
// is at x = (h0X[i] + h1Y + h2) / w, y = (h3X[i] + h4Y + h5) / w with
// w = h6X[i] + h7Y + h8, every sum in that order, truncated toward zero:
// exactly where the map written out puts it. Truncated toward zero, a point
// lands inside the frame exactly when -1 < x < width and -1 < y < height;
// testing before converting keeps far-off (or NaN) points from overflowing the
// conversion. The kernels differ only in how many points a step takes.
// Points from..count - 1 one at a time.
bool rowPixelsFrom(int from, const RowTerms& t, const double* h0X, const double* h3X,
                   const double* h6X, int count, const FrameBounds& bounds, uint32_t* pixel) {
    for (int i = from; i < count; ++i) {
        const double w = h6X[i] + t.h7Y + t.h8;
        if (w == 0.0) return false;
        const double x = (h0X[i] + t.h1Y + t.h2) / w;
        const double y = (h3X[i] + t.h4Y + t.h5) / w;
        pixel[i] = x > -1.0 && x < bounds.width && y > -1.0 && y < bounds.height
                       ? pixelAt(bounds, static_cast<int>(y) * bounds.rowStep + static_cast<int>(x))
                       : 0;
    }
    return true;
}

bool rowPixelsScalar(const RowTerms& t, const double* h0X, const double* h3X, const double* h6X,
                     int count, const FrameBounds& bounds, uint32_t* pixel) {
    return rowPixelsFrom(0, t, h0X, h3X, h6X, count, bounds, pixel);
}

#if defined(__SSE2__)
// Two points a step.
bool rowPixelsSse2(const RowTerms& t, const double* h0X, const double* h3X, const double* h6X,
                   int count, const FrameBounds& bounds, uint32_t* pixel) {
    const __m128d h1Y = _mm_set1_pd(t.h1Y), h4Y = _mm_set1_pd(t.h4Y), h7Y = _mm_set1_pd(t.h7Y);
    const __m128d h2 = _mm_set1_pd(t.h2), h5 = _mm_set1_pd(t.h5), h8 = _mm_set1_pd(t.h8);
    const __m128d minusOne = _mm_set1_pd(-1.0);
    const __m128d width = _mm_set1_pd(bounds.width), height = _mm_set1_pd(bounds.height);
    int i = 0;
    for (; i + 2 <= count; i += 2) {
        const __m128d w = _mm_add_pd(_mm_add_pd(_mm_loadu_pd(h6X + i), h7Y), h8);
        if (_mm_movemask_pd(_mm_cmpeq_pd(w, _mm_setzero_pd())) != 0) return false;
        const __m128d x = _mm_div_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(h0X + i), h1Y), h2), w);
        const __m128d y = _mm_div_pd(_mm_add_pd(_mm_add_pd(_mm_loadu_pd(h3X + i), h4Y), h5), w);
        const int inside = _mm_movemask_pd(
            _mm_and_pd(_mm_and_pd(_mm_cmpgt_pd(x, minusOne), _mm_cmplt_pd(x, width)),
                       _mm_and_pd(_mm_cmpgt_pd(y, minusOne), _mm_cmplt_pd(y, height))));
        const __m128i xs = _mm_cvttpd_epi32(x), ys = _mm_cvttpd_epi32(y);
        pixel[i] =
            inside & 1
                ? pixelAt(bounds, _mm_cvtsi128_si32(ys) * bounds.rowStep + _mm_cvtsi128_si32(xs))
                : 0;
        pixel[i + 1] =
            inside & 2 ? pixelAt(bounds, _mm_cvtsi128_si32(_mm_srli_si128(ys, 4)) * bounds.rowStep +
                                             _mm_cvtsi128_si32(_mm_srli_si128(xs, 4)))
                       : 0;
    }
    return rowPixelsFrom(i, t, h0X, h3X, h6X, count, bounds, pixel);
}
#endif

#if defined(MORUN_HAVE_AVX2_KERNELS)
// Four points a step. The comparisons are the ordered, quiet ones (false for
// NaN) that the scalar operators are; the pixel indices of points outside the
// frame, whatever the conversion gave them, are never used.
__attribute__((target("avx2"))) bool rowPixelsAvx2(const RowTerms& t, const double* h0X,
                                                   const double* h3X, const double* h6X, int count,
                                                   const FrameBounds& bounds, uint32_t* pixel) {
    const __m256d h1Y = _mm256_set1_pd(t.h1Y), h4Y = _mm256_set1_pd(t.h4Y);
    const __m256d h7Y = _mm256_set1_pd(t.h7Y), h2 = _mm256_set1_pd(t.h2);
    const __m256d h5 = _mm256_set1_pd(t.h5), h8 = _mm256_set1_pd(t.h8);
    const __m256d minusOne = _mm256_set1_pd(-1.0);
    const __m256d width = _mm256_set1_pd(bounds.width), height = _mm256_set1_pd(bounds.height);
    const __m128i widths = _mm_set1_epi32(bounds.rowStep);
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(h6X + i), h7Y), h8);
        if (_mm256_movemask_pd(_mm256_cmp_pd(w, _mm256_setzero_pd(), _CMP_EQ_OQ)) != 0)
            return false;
        const __m256d x =
            _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(h0X + i), h1Y), h2), w);
        const __m256d y =
            _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_loadu_pd(h3X + i), h4Y), h5), w);
        const __m256d inside = _mm256_and_pd(_mm256_and_pd(_mm256_cmp_pd(x, minusOne, _CMP_GT_OQ),
                                                           _mm256_cmp_pd(x, width, _CMP_LT_OQ)),
                                             _mm256_and_pd(_mm256_cmp_pd(y, minusOne, _CMP_GT_OQ),
                                                           _mm256_cmp_pd(y, height, _CMP_LT_OQ)));
        // The low half of each 64-bit lane of the test, as four 32-bit lanes.
        const __m128 insideHalves = _mm_shuffle_ps(
            _mm256_castps256_ps128(_mm256_castpd_ps(inside)),
            _mm256_extractf128_ps(_mm256_castpd_ps(inside), 1), _MM_SHUFFLE(2, 0, 2, 0));
        const __m128i index =
            _mm_add_epi32(_mm_mullo_epi32(_mm256_cvttpd_epi32(y), widths), _mm256_cvttpd_epi32(x));
        // Pixels gathered where inside, 0 elsewhere (those lanes are not read).
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pixel + i),
                         _mm_mask_i32gather_epi32(_mm_setzero_si128(),
                                                  reinterpret_cast<const int*>(bounds.pixels),
                                                  index, _mm_castps_si128(insideHalves), 4));
    }
    // The rest is SSE code: leave the upper halves clean for it (the compiler
    // does not always do so before a call), or every SSE instruction after it
    // waits on them.
    _mm256_zeroupper();
    return rowPixelsFrom(i, t, h0X, h3X, h6X, count, bounds, pixel);
}
#endif

// Squared distance, truncated toward zero.
int squaredSide(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    const double dx = b[0] - a[0];
    const double dy = b[1] - a[1];
    return static_cast<int>(dx * dx + dy * dy);
}

// The dot product of a sample's mean-free darkness with a template. Every
// value of both lies in -255 .. 255 (a darkness 0 .. 255 less a mean in the
// same range; templates come only from arPatternLoad), so each fits 16 bits
// exactly and pmaddwd can multiply eight at a time into 32-bit pair sums; the
// total, at most 768 x 255 x 255 in magnitude, is the integer the value by
// value loop adds up.
static_assert(kPatternBlockValues % 8 == 0, "whole steps of eight values");
static_assert(static_cast<int64_t>(kPatternBlockValues) * 255 * 255 <= INT32_MAX,
              "the dot product fits 32 bits");

int32_t templateDotScalar(const std::array<int16_t, kPatternBlockValues>& v,
                          const PatternTemplate& t) {
    int32_t dot = 0;
    for (int k = 0; k < kPatternBlockValues; ++k) dot += v[k] * t[k];
    return dot;
}

#if defined(__SSE2__)
int32_t templateDotSse2(const std::array<int16_t, kPatternBlockValues>& v,
                        const PatternTemplate& t) {
    __m128i sums = _mm_setzero_si128();
    for (int k = 0; k < kPatternBlockValues; k += 8) {
        const __m128i t16 =
            _mm_packs_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&t[k])),
                            _mm_loadu_si128(reinterpret_cast<const __m128i*>(&t[k + 4])));
        const __m128i v16 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&v[k]));
        sums = _mm_add_epi32(sums, _mm_madd_epi16(v16, t16));
    }
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0x4e));
    sums = _mm_add_epi32(sums, _mm_shuffle_epi32(sums, 0xb1));
    return _mm_cvtsi128_si32(sums);
}
#endif

}  // namespace

SamplingKernels samplingKernels() {
    SamplingKernels k{};
    k.pixelsAvx2 = MORUN_AVX2_KERNEL(rowPixelsAvx2);
    k.pixelsSse2 = MORUN_SSE2_KERNEL(rowPixelsSse2);
    k.pixelsScalar = rowPixelsScalar;
    k.addSse2 = MORUN_SSE2_KERNEL(addRowCells<addPixelsSse2>);
    k.addScalar = addRowCells<addPixelsScalar>;
    k.dotSse2 = MORUN_SSE2_KERNEL(templateDotSse2);
    k.dotScalar = templateDotScalar;
    return k;
}

namespace {

// `darkness` made mean-free (the mean in integer division) into *centred, and
// the Euclidean norm of that, kUniformTemplateNorm for a uniform block so that
// it can be divided by.
void centreTemplate(const std::array<int32_t, kPatternBlockValues>& darkness,
                    PatternTemplate* centred, double* norm) {
    int32_t sum = 0;
    for (int k = 0; k < kPatternBlockValues; ++k) sum += darkness[k];
    const int32_t mean = sum / kPatternBlockValues;
    int32_t squares = 0;
    for (int k = 0; k < kPatternBlockValues; ++k) {
        (*centred)[k] = darkness[k] - mean;
        squares += (*centred)[k] * (*centred)[k];
    }
    const double n = std::sqrt(static_cast<double>(squares));
    *norm = n == 0.0 ? kUniformTemplateNorm : n;
}

// The lowest free slot of `tracker`'s store, or -1 (PatternSlotsFull).
int freePatternSlot(ArTracker* tracker) {
    PatternStore& store = tracker->patterns;
    if (store.patternCount == -1) {
        store.slotUsed.fill(0);
        store.patternCount = 0;
    }
    int slot = 0;
    while (slot < kMaxPatterns && store.slotUsed[slot] != 0) ++slot;
    if (slot == kMaxPatterns) {
        return arTrackerFail(tracker, ArTrackerError::PatternSlotsFull,
                             "every one of the %d pattern slots is taken", kMaxPatterns);
    }
    return slot;
}

// Fills slot `slot` with the pattern whose brightness is `brightness`: its
// colour templates, its grey ones and their reductions.
void storePattern(ArTracker* tracker, int slot, const PatternBrightness& brightness) {
    PatternStore& store = tracker->patterns;
    for (int o = 0; o < kPatternDirections; ++o) {
        std::array<int32_t, kPatternBlockValues> darkness, greyDarkness;
        for (int k = 0; k < kPatternBlockValues; ++k)
            darkness[k] = kMaxBrightness - static_cast<int32_t>(brightness[o][k]);
        // A grey camera sees a cell's blue + green + red (up to scale, which a
        // correlation ignores), the same on every plane of a grey frame.
        for (int k = 0; k < kPatternBlockValues; k += kPatternPlanes) {
            int32_t sum = 0;
            for (int p = 0; p < kPatternPlanes; ++p) sum += darkness[k + p];
            for (int p = 0; p < kPatternPlanes; ++p) greyDarkness[k + p] = sum;
        }
        centreTemplate(darkness, &store.colourTemplate[slot][o], &store.colourNorm[slot][o]);
        centreTemplate(greyDarkness, &tracker->greyTemplate[slot][o], &tracker->greyNorm[slot][o]);
    }
    arReducePatternTemplates(tracker, slot);
    store.slotUsed[slot] = 1;
    ++store.patternCount;
}

}  // namespace

int arTrackerAddPattern(ArTracker* tracker, const PatternBrightness& brightness) {
    const int slot = freePatternSlot(tracker);
    if (slot < 0) return -1;
    storePattern(tracker, slot, brightness);
    return slot;
}

int arPatternLoad(ArTracker* tracker, const char* path) {
    const int slot = freePatternSlot(tracker);
    if (slot < 0) return -1;

    // Only a regular file: a FIFO or a device would block the read.
    const char* reason = nullptr;
    FILE* file = fileOpenRegular(path, "r", &reason);
    if (!file) {
        return arTrackerFail(tracker, ArTrackerError::PatternNotFound, "%s: %s", path,
                             reason ? reason : "cannot be opened");
    }
    // The whole file is read before the slot is touched: a failed load leaves
    // the store as it was.
    PatternBrightness brightness;
    for (int o = 0; o < kPatternDirections; ++o) {
        for (int p = 0; p < kPatternPlanes; ++p) {
            for (int r = 0; r < kPatternGridSide; ++r) {
                for (int c = 0; c < kPatternGridSide; ++c) {
                    long value = 0;
                    // Values outside 0..255 are refused: they could overflow the sums.
                    if (!readInteger(file, &value) || value < 0 || value > kMaxBrightness) {
                        const bool byteOrderMark = startsWithByteOrderMark(file);
                        std::fclose(file);
                        if (byteOrderMark) {
                            return arTrackerFail(
                                tracker, ArTrackerError::PatternByteOrderMark,
                                "%s starts with a UTF-8 byte-order mark: save it as plain text "
                                "without one",
                                path);
                        }
                        return arTrackerFail(tracker, ArTrackerError::PatternReadError,
                                             "\"%s\" does not hold %d values from 0 to 255", path,
                                             kPatternFileValues);
                    }
                    brightness[o][patternValueIndex(r, c, p)] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    std::fclose(file);
    storePattern(tracker, slot, brightness);
    return slot;
}

int arPatternHomography(const MarkerCorners& reference, const MarkerCorners& corners,
                        PatternHomography* h) {
    // On the stack: identification touches no heap.
    std::array<double, 64> aCells;
    std::array<double, 8> bCells, solutionCells;
    DMatrix aMatrix{aCells.data(), 8, 8}, bMatrix{bCells.data(), 8, 1};
    DMatrix solutionMatrix{solutionCells.data(), 8, 1};
    DMatrix* a = &aMatrix;
    DMatrix* b = &bMatrix;
    DMatrix* solution = &solutionMatrix;
    int status = 0;
    {
        for (int k = 0; k < 4; ++k) {
            const double X = reference[k][0], Y = reference[k][1];
            const double x = corners[k][0], y = corners[k][1];
            double* even = &a->data[(2 * k) * 8];
            double* odd = &a->data[(2 * k + 1) * 8];
            const double rowEven[8] = {X, Y, 1.0, 0.0, 0.0, 0.0, -X * x, -Y * x};
            const double rowOdd[8] = {0.0, 0.0, 0.0, X, Y, 1.0, -X * y, -Y * y};
            for (int j = 0; j < 8; ++j) {
                even[j] = rowEven[j];
                odd[j] = rowOdd[j];
            }
            b->data[2 * k] = x;
            b->data[2 * k + 1] = y;
        }
        // Three of the corner points on one line make the system singular: the
        // map would be meaningless.
        status = arMatrixInvertInPlace(a);
        if (status == 0) status = arMatrixProduct(solution, a, b);
    }
    if (status == 0) {
        for (int i = 0; i < 8; ++i) (*h)[i] = solution->data[i];
        (*h)[8] = 1.0;
    }
    return status;
}

int arPatternSample(const ArTracker* tracker, const ImageView& frame, const int32_t* contourX,
                    const int32_t* contourY, const std::array<int32_t, 5>& cornerIndex,
                    PatternSample* sample) {
    const PixelKernels& kernels = *tracker->kernels;
    MarkerCorners p;
    for (int k = 0; k < 4; ++k) {
        p[k][0] = contourX[cornerIndex[k]];
        p[k][1] = contourY[cornerIndex[k]];
    }
    PatternHomography h;
    if (arPatternHomography(kReferenceSquare, p, &h) < 0) return -1;

    const int lx = std::max(squaredSide(p[0], p[1]), squaredSide(p[2], p[3]));
    const int ly = std::max(squaredSide(p[1], p[2]), squaredSide(p[3], p[0]));
    const int nx = sampleCount(lx);
    const int ny = sampleCount(ly);
    const int sx = nx / kPatternGridSide;
    const int sy = ny / kPatternGridSide;

    // What stays the same along a column (the products with X) is worked out
    // once per column, what stays the same along a row once per row.
    static_assert(kMaxSamplesPerAxis % kPatternGridSide == 0, "whole cells per axis");
    std::array<double, kMaxSamplesPerAxis> h0X, h3X, h6X;
    for (int i = 0; i < nx; ++i) {
        const double X = kSampleFrom + (i + 0.5) * kSampleSpan * (1.0 / nx);
        h0X[i] = h[0] * X;
        h3X[i] = h[3] * X;
        h6X[i] = h[6] * X;
    }
    // Per cell: blue, green, red and the fourth byte summed (the fourth unused),
    // so that one pixel is one four-lane addition. The sx points of a row that
    // fall in one cell are summed in a register first.
    std::array<std::array<uint32_t, 4>, kPatternGridSide * kPatternGridSide> cellSums{};
    const FrameBounds bounds{frame.data, frame.width, frame.height,
                             frame.strideBytes / pixelFormatBytes(frame.format)};
    std::array<uint32_t, kMaxSamplesPerAxis> pixel;
    for (int j = 0; j < ny; ++j) {
        const double Y = kSampleFrom + (j + 0.5) * kSampleSpan * (1.0 / ny);
        const RowTerms row{h[1] * Y, h[4] * Y, h[7] * Y, h[2], h[5], h[8]};
        if (!kernels.samplePixels(row, h0X.data(), h3X.data(), h6X.data(), nx, bounds,
                                  pixel.data())) {
            return -1;
        }
        std::array<uint32_t, 4>* const rowCells = &cellSums[(j / sy) * kPatternGridSide];
        kernels.addRowCells(pixel.data(), sx, rowCells);
    }
    // Points outside the frame add nothing but still count: such cells come
    // out darker than they are. The count is a power of two (sx and sy are).
    const int pointsShift = std::countr_zero(static_cast<unsigned>(sx * sy));
    for (int r = 0; r < kPatternGridSide; ++r) {
        for (int c = 0; c < kPatternGridSide; ++c) {
            for (int p = 0; p < kPatternPlanes; ++p) {
                (*sample)[patternValueIndex(r, c, p)] =
                    static_cast<uint8_t>(cellSums[r * kPatternGridSide + c][p] >> pointsShift);
            }
        }
    }
    return 0;
}


int arPatternCorrelate(const ArTracker* tracker, const PatternSample& sample, int32_t* patternId,
                       int32_t* direction, double* confidence) {
    int32_t sum = 0;
    for (int k = 0; k < kPatternBlockValues; ++k) sum += kMaxBrightness - sample[k];
    const int32_t mean = sum / kPatternBlockValues;
    std::array<int16_t, kPatternBlockValues> v;
    int32_t squares = 0;
    for (int k = 0; k < kPatternBlockValues; ++k) {
        v[k] = static_cast<int16_t>(kMaxBrightness - sample[k] - mean);
        squares += v[k] * v[k];
    }
    const double n = std::sqrt(static_cast<double>(squares));
    if (n == 0.0) {
        *patternId = 0;
        *direction = 0;
        *confidence = -1.0;
        return -1;
    }

    // Strictly better replaces: of equal scores the lowest slot, then the
    // lowest direction, wins; nothing above 0 leaves id and direction at -1.
    const PatternStore& store = tracker->patterns;
    const bool grey = tracker->colours == FrameColours::Grey;
    const auto& templates = grey ? tracker->greyTemplate : store.colourTemplate;
    const auto& norms = grey ? tracker->greyNorm : store.colourNorm;
    const auto templateDot = tracker->kernels->templateDot;
    double best = 0.0;
    int32_t bestId = -1;
    int32_t bestDirection = -1;
    for (int slot = 0, visited = 0; slot < kMaxPatterns && visited < store.patternCount; ++slot) {
        if (store.slotUsed[slot] != 1) continue;
        ++visited;
        for (int o = 0; o < kPatternDirections; ++o) {
            const int32_t dot = templateDot(v, templates[slot][o]);
            const double corr = dot / norms[slot][o] / n;
            if (corr > best) {
                best = corr;
                bestId = slot;
                bestDirection = o;
            }
        }
    }
    *patternId = bestId;
    *direction = bestDirection;
    *confidence = best;
    return 0;
}

int arPatternIdentify(const ArTracker* tracker, const ImageView& frame, const int32_t* contourX,
                      const int32_t* contourY, const std::array<int32_t, 5>& cornerIndex,
                      int32_t* patternId, int32_t* direction, double* confidence) {
    PatternSample sample;
    if (arPatternSample(tracker, frame, contourX, contourY, cornerIndex, &sample) < 0) {
        // A corner quadrilateral that cannot be mapped reads as no match.
        *patternId = -1;
        *direction = -1;
        *confidence = 0.0;
        return 0;
    }
    arPatternCorrelate(tracker, sample, patternId, direction, confidence);
    return 0;
}

