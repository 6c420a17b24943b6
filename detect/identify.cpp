// The enhanced method's identification: the marker's inside sampled through
// its fitted corners (sub-pixel, where the contour's corner points are whole
// pixels), with bilinear reads averaged over each cell, on a grid as fine as
// the marker's size in the frame can carry, and correlated with the patterns
// reduced to that grid.
//
// A marker 40 px wide has an inside of 20 px: its 16 x 16 cells are about a
// pixel each, and sampling them one point each picks up noise and the
// edges' blur. At 8 x 8 cells (each the mean of 2 x 2 pattern cells) or 4 x 4
// the sample holds what the picture really shows at that size. The patterns
// are reduced the same way when they are loaded.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "kernels.h"
#include "morun/camera.h"
#include "tracker_state.h"

namespace {

// The reference square of pattern sampling (patterns.cpp): corner k of the
// marker at kSquare[k]; the inside is the middle half.
constexpr MarkerCorners kSquare = {{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}};
constexpr double kInsideFrom = 0.25;
constexpr double kInsideSpan = 0.5;

// A marker seen 75 degrees off its normal is still a quarter as long one way
// as the other; a quad more elongated than this is taken for something else
// (a bar, a strip of print), whatever its inside resembles.
constexpr double kMinAxisRatio = 0.2;

// Where the border and the paper outside it are read: rings at these insets
// of the reference square (the border spans 0 .. 0.25), and what they must
// show, as fractions of the inside's range of brightness.
constexpr double kBorderRing = 0.125;
constexpr double kOutsideRing = -0.08;
constexpr double kBorderDarkness = 0.35;
constexpr double kOutsideContrast = 0.5;

// The correlation a sample needs to name a pattern at all, by grid. Measured
// on rendered frames: shapes that are not markers (an empty square frame
// round a triangle, text inside a border) reach 0.67 on 16 x 16 cells and
// 0.556 on 8 x 8; our markers on 16 x 16 cells rarely fall below 0.8, on
// 8 x 8 below 0.62, on 4 x 4 below 0.77.
constexpr double kNeededOn16 = 0.7;
constexpr double kNeededOn8 = 0.6;
constexpr double kNeededOn4 = 0.65;
// The bar on 4 x 4 cells for an 8 x 8 sample that fell short of its own.
// Measured on the same frames, made coarser this way: clutter and pictures
// reached 0.758, a marker of ours at 62 degrees 0.834. (From 16 x 16 to
// 8 x 8 no bar separates them: clutter shapes reached 0.744, steeply tilted
// markers 0.68 to 0.85.)
constexpr double kCoarserOn4 = 0.8;

// Inside pixels per cell that a grid needs: finer grids are used only where
// each cell spans at least this much of the frame along the shorter axis.
constexpr double kPixelsPerCell = 1.5;

// The mean of `size` x `size` blocks of the 16 x 16 cells of a mean-free
// template, made mean-free again and scaled to unit length.
void reduce(const PatternTemplate& t, int size, float* out) {
    const int grid = kPatternGridSide / size;
    const int values = grid * grid * kPatternPlanes;
    double mean = 0.0;
    for (int r = 0; r < grid; ++r) {
        for (int c = 0; c < grid; ++c) {
            for (int p = 0; p < kPatternPlanes; ++p) {
                double sum = 0.0;
                for (int dr = 0; dr < size; ++dr)
                    for (int dc = 0; dc < size; ++dc)
                        sum += t[patternValueIndex(r * size + dr, c * size + dc, p)];
                out[(r * grid + c) * kPatternPlanes + p] = static_cast<float>(sum);
                mean += sum / values;
            }
        }
    }
    double squares = 0.0;
    for (int k = 0; k < values; ++k) {
        out[k] = static_cast<float>(out[k] - mean);
        squares += static_cast<double>(out[k]) * out[k];
    }
    const double norm = squares > 0.0 ? std::sqrt(squares) : 1.0;
    for (int k = 0; k < values; ++k) out[k] = static_cast<float>(out[k] / norm);
}

// Blue, green and red at (x, y) read bilinearly, the frame's edge pixels
// standing in for what lies beyond them.
inline void readBilinear(const ImageView& frame, double x, double y, double* bgr) {
    x = std::clamp(x, 0.0, frame.width - 1.0);
    y = std::clamp(y, 0.0, frame.height - 1.0);
    const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
    const int dx = x0 + 1 < frame.width ? 4 : 0;
    const ptrdiff_t dy = y0 + 1 < frame.height ? frame.strideBytes : 0;
    const double fx = x - x0, fy = y - y0;
    const uint8_t* a = imageRow(frame, y0) + 4 * x0;
    const double wa = (1.0 - fx) * (1.0 - fy), wb = fx * (1.0 - fy), wc = (1.0 - fx) * fy,
                 wd = fx * fy;
    for (int p = 0; p < 3; ++p)
        bgr[p] = wa * a[p] + wb * a[dx + p] + wc * a[dy + p] + wd * a[dy + dx + p];
}

// The mean brightness (mean of blue, green, red) of `count` points evenly
// along each side of the square [inset, 1 - inset]^2 of the reference square,
// mapped by h; -1 when a point maps to infinity.
double ringBrightness(const ImageView& frame, const PatternHomography& h, double inset, int count) {
    double sum = 0.0;
    for (int side = 0; side < 4; ++side) {
        for (int i = 0; i < count; ++i) {
            const double along = inset + (1.0 - 2.0 * inset) * (i + 0.5) / count;
            const double X = side == 0   ? along
                             : side == 1 ? 1.0 - inset
                             : side == 2 ? 1.0 - along
                                         : inset;
            const double Y = side == 0   ? inset
                             : side == 1 ? along
                             : side == 2 ? 1.0 - inset
                                         : 1.0 - along;
            const double w = h[6] * X + h[7] * Y + h[8];
            if (!(std::fabs(w) > 1e-12)) return -1.0;
            double bgr[3];
            readBilinear(frame, (h[0] * X + h[1] * Y + h[2]) / w, (h[3] * X + h[4] * Y + h[5]) / w,
                         bgr);
            sum += (bgr[0] + bgr[1] + bgr[2]) / 3.0;
        }
    }
    return sum / (4 * count);
}

// Where the cells' reads lie in the reference square: read m of a row of
// grid x reads, and of a column the same.
inline double readAt(int m, double step) {
    return kInsideFrom + (m + 0.5) * step;
}

bool sampleCellsScalar(const ImageView& frame, const PatternHomography& h, int grid, int reads,
                       double* sums) {
    const double step = kInsideSpan / (grid * reads);
    std::fill(sums, sums + grid * grid * kPatternPlanes, 0.0);
    for (int r = 0; r < grid; ++r) {
        for (int j = 0; j < reads; ++j) {
            const double Y = readAt(r * reads + j, step);
            for (int c = 0; c < grid; ++c) {
                double* sum = sums + (r * grid + c) * kPatternPlanes;
                for (int i = 0; i < reads; ++i) {
                    const double X = readAt(c * reads + i, step);
                    const double w = h[6] * X + h[7] * Y + h[8];
                    if (!(std::fabs(w) > 1e-12)) return false;
                    double bgr[3];
                    readBilinear(frame, (h[0] * X + h[1] * Y + h[2]) / w,
                                 (h[3] * X + h[4] * Y + h[5]) / w, bgr);
                    for (int p = 0; p < 3; ++p) sum[p] += bgr[p];
                }
            }
        }
    }
    return true;
}

#if defined(MORUN_HAVE_AVX2_KERNELS)
// A pixel's four bytes as four doubles.
__attribute__((target("avx2"))) inline __m256d pixelChannels(const uint8_t* p) {
    int32_t bytes;
    std::memcpy(&bytes, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes)));
}

// h[k] X + h[k + 1] Y + h[k + 2], lane by lane.
__attribute__((target("avx2"))) inline __m256d homographyRow(const PatternHomography& h, int k,
                                                             __m256d X, __m256d Y) {
    return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(h[k]), X),
                                       _mm256_mul_pd(_mm256_set1_pd(h[k + 1]), Y)),
                         _mm256_set1_pd(h[k + 2]));
}

// Four reads of a row a step: where they land and their bilinear weights
// lane by lane, then each read's blue, green, red (and alpha, unused) side by
// side. Every value is the scalar version's arithmetic in the same order; a
// clamp that meets a NaN gives 0 where the scalar one would not, but no read
// lands on a NaN through a finite homography.
__attribute__((target("avx2"))) bool sampleCellsAvx2(const ImageView& frame,
                                                     const PatternHomography& h, int grid,
                                                     int reads, double* sums) {
    const double step = kInsideSpan / (grid * reads);
    const int across = grid * reads;  // reads in a row: a multiple of 4
    const __m256d lastX = _mm256_set1_pd(frame.width - 1.0);
    const __m256d lastY = _mm256_set1_pd(frame.height - 1.0);
    const __m256d zero = _mm256_setzero_pd(), one = _mm256_set1_pd(1.0);
    const __m256d tiny = _mm256_set1_pd(1e-12);
    const __m256d absMask = _mm256_castsi256_pd(_mm256_set1_epi64x(INT64_MAX));
    std::fill(sums, sums + grid * grid * kPatternPlanes, 0.0);
    for (int r = 0; r < grid; ++r) {
        for (int j = 0; j < reads; ++j) {
            const __m256d Y = _mm256_set1_pd(readAt(r * reads + j, step));
            for (int m = 0; m < across; m += 4) {
                const __m256d X = _mm256_add_pd(
                    _mm256_set1_pd(kInsideFrom),
                    _mm256_mul_pd(_mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(m),
                                                              _mm256_setr_pd(0.0, 1.0, 2.0, 3.0)),
                                                _mm256_set1_pd(0.5)),
                                  _mm256_set1_pd(step)));
                const __m256d w = homographyRow(h, 6, X, Y);
                if (_mm256_movemask_pd(
                        _mm256_cmp_pd(_mm256_and_pd(w, absMask), tiny, _CMP_GT_OQ)) != 0xf) {
                    return false;
                }
                const __m256d x = _mm256_min_pd(
                    _mm256_max_pd(_mm256_div_pd(homographyRow(h, 0, X, Y), w), zero), lastX);
                const __m256d y = _mm256_min_pd(
                    _mm256_max_pd(_mm256_div_pd(homographyRow(h, 3, X, Y), w), zero), lastY);
                const __m128i x0 = _mm256_cvttpd_epi32(x), y0 = _mm256_cvttpd_epi32(y);
                const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(x0));
                const __m256d fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(y0));
                const __m256d gx = _mm256_sub_pd(one, fx), gy = _mm256_sub_pd(one, fy);
                alignas(32) double wa[4], wb[4], wc[4], wd[4];
                _mm256_store_pd(wa, _mm256_mul_pd(gx, gy));
                _mm256_store_pd(wb, _mm256_mul_pd(fx, gy));
                _mm256_store_pd(wc, _mm256_mul_pd(gx, fy));
                _mm256_store_pd(wd, _mm256_mul_pd(fx, fy));
                alignas(16) int32_t xs[4], ys[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(xs), x0);
                _mm_store_si128(reinterpret_cast<__m128i*>(ys), y0);
                for (int k = 0; k < 4; ++k) {
                    const uint8_t* a = imageRow(frame, ys[k]) + 4 * xs[k];
                    const int dx = xs[k] + 1 < frame.width ? 4 : 0;
                    const ptrdiff_t dy = ys[k] + 1 < frame.height ? frame.strideBytes : 0;
                    const __m256d bgr = _mm256_add_pd(
                        _mm256_add_pd(
                            _mm256_add_pd(
                                _mm256_mul_pd(_mm256_set1_pd(wa[k]), pixelChannels(a)),
                                _mm256_mul_pd(_mm256_set1_pd(wb[k]), pixelChannels(a + dx))),
                            _mm256_mul_pd(_mm256_set1_pd(wc[k]), pixelChannels(a + dy))),
                        _mm256_mul_pd(_mm256_set1_pd(wd[k]), pixelChannels(a + dy + dx)));
                    double* sum = sums + (r * grid + (m + k) / reads) * kPatternPlanes;
                    alignas(32) double out[4];
                    _mm256_store_pd(out, bgr);
                    for (int p = 0; p < 3; ++p) sum[p] += out[p];
                }
            }
        }
    }
    return true;
}
#endif

double length(const std::array<double, 2>& a, const std::array<double, 2>& b) {
    return std::hypot(b[0] - a[0], b[1] - a[1]);
}

// The bar a correlation on `grid` cells must reach to name a pattern.
double neededOn(int grid) {
    return grid == 16 ? kNeededOn16 : grid == 8 ? kNeededOn8 : kNeededOn4;
}

// The dot product of `count` (a multiple of 8) sample values with template
// values, as eight sums side by side (value k into sum k % 8), so each
// addition need not wait for the one before.
double dotInEights(const double* sample, const float* t, int count) {
    double part[8] = {};
#if defined(__SSE2__)
    __m128d sum[4] = {_mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd(), _mm_setzero_pd()};
    for (int k = 0; k < count; k += 8) {
        for (int q = 0; q < 2; ++q) {
            const __m128 four = _mm_loadu_ps(t + k + 4 * q);
            sum[2 * q] = _mm_add_pd(
                sum[2 * q], _mm_mul_pd(_mm_loadu_pd(sample + k + 4 * q), _mm_cvtps_pd(four)));
            sum[2 * q + 1] =
                _mm_add_pd(sum[2 * q + 1], _mm_mul_pd(_mm_loadu_pd(sample + k + 4 * q + 2),
                                                      _mm_cvtps_pd(_mm_movehl_ps(four, four))));
        }
    }
    for (int q = 0; q < 4; ++q) _mm_storeu_pd(part + 2 * q, sum[q]);
#else
    for (int k = 0; k < count; k += 8)
        for (int j = 0; j < 8; ++j) part[j] += sample[k + j] * t[k + j];
#endif
    return ((part[0] + part[1]) + (part[2] + part[3])) +
           ((part[4] + part[5]) + (part[6] + part[7]));
}

// The best correlation of a sample (darkness of grid x grid cells and planes)
// with the patterns reduced to its grid, its pattern and direction; -3 for a
// uniform sample, which matches nothing.
double bestMatch(const ArTracker* tracker, const double* darkness, int grid, int* patternId,
                 int* direction) {
    const int values = grid * grid * kPatternPlanes;
    std::array<double, kPatternBlockValues> sample;
    // Four sums side by side (values is a multiple of 8), so each addition
    // need not wait for the one before.
    double part[4] = {};
    for (int k = 0; k < values; k += 4)
        for (int j = 0; j < 4; ++j) part[j] += darkness[k + j];
    const double mean = ((part[0] + part[1]) + (part[2] + part[3])) / values;
    double square[4] = {};
    for (int k = 0; k < values; k += 4) {
        for (int j = 0; j < 4; ++j) {
            sample[k + j] = darkness[k + j] - mean;
            square[j] += sample[k + j] * sample[k + j];
        }
    }
    const double squares = (square[0] + square[1]) + (square[2] + square[3]);
    if (!(squares > 1e-6)) return -3.0;
    const double norm = std::sqrt(squares);

    const PatternStore& store = tracker->patterns;
    const ReducedTemplates& reduced =
        tracker->colours == FrameColours::Grey ? tracker->greyReduced : tracker->reduced;
    double best = 0.0;
    *patternId = -1;
    *direction = -1;
    for (int slot = 0, visited = 0; slot < kMaxPatterns && visited < store.patternCount; ++slot) {
        if (store.slotUsed[slot] != 1) continue;
        ++visited;
        for (int o = 0; o < kPatternDirections; ++o) {
            const float* t = grid == 16  ? reduced.grid16[slot][o].data()
                             : grid == 8 ? reduced.grid8[slot][o].data()
                                         : reduced.grid4[slot][o].data();
            const double corr = dotInEights(sample.data(), t, values) / norm;
            if (corr > best) {
                best = corr;
                *patternId = slot;
                *direction = o;
            }
        }
    }
    return best;
}

// A sample of grid x grid cells made one of grid / 2 a side, in place: each
// coarse cell the mean of the 2 x 2 cells it covers, plane by plane.
void halveGrid(double* sample, int grid) {
    const int half = grid / 2;
    for (int r = 0; r < half; ++r)
        for (int c = 0; c < half; ++c)
            for (int p = 0; p < kPatternPlanes; ++p) {
                auto at = [&](int rr, int cc) {
                    return sample[(rr * grid + cc) * kPatternPlanes + p];
                };
                sample[(r * half + c) * kPatternPlanes + p] =
                    0.25 * (at(2 * r, 2 * c) + at(2 * r, 2 * c + 1) + at(2 * r + 1, 2 * c) +
                            at(2 * r + 1, 2 * c + 1));
            }
}

}  // namespace

CellKernels cellKernels() {
    CellKernels k{};
    k.avx2 = MORUN_AVX2_KERNEL(sampleCellsAvx2);
    k.scalar = sampleCellsScalar;
    return k;
}

void arReducePatternTemplates(ArTracker* tracker, int slot) {
    const PatternStore& store = tracker->patterns;
    for (int o = 0; o < kPatternDirections; ++o) {
        const PatternTemplate* from[2] = {&store.colourTemplate[slot][o],
                                          &tracker->greyTemplate[slot][o]};
        ReducedTemplates* to[2] = {&tracker->reduced, &tracker->greyReduced};
        for (int set = 0; set < 2; ++set) {
            reduce(*from[set], 1, to[set]->grid16[slot][o].data());
            reduce(*from[set], 2, to[set]->grid8[slot][o].data());
            reduce(*from[set], 4, to[set]->grid4[slot][o].data());
        }
    }
}

int arPatternIdentifyAt(const ArTracker* tracker, const ImageView& frame,
                        const MarkerCorners& observed, int32_t* patternId, int32_t* direction,
                        double* confidence) {
    *patternId = -1;
    *direction = -1;
    *confidence = 0.0;
    PatternHomography h;
    if (arPatternHomography(kSquare, observed, &h) < 0) return 0;

    // The inside's extent along each axis: the longer of the two sides of
    // that direction, halved. The shorter axis limits the grid, the longer
    // the number of reads per cell.
    const double alongX =
        std::max(length(observed[0], observed[1]), length(observed[3], observed[2]));
    const double alongY =
        std::max(length(observed[0], observed[3]), length(observed[1], observed[2]));
    if (std::min(alongX, alongY) < kMinAxisRatio * std::max(alongX, alongY)) return 0;
    const double inside = kInsideSpan * std::min(alongX, alongY);
    int grid = inside >= 16 * kPixelsPerCell ? 16 : inside >= 8 * kPixelsPerCell ? 8 : 4;
    const int reads = kInsideSpan * std::max(alongX, alongY) >= 4.0 * grid ? 2 : 1;

    // Darkness (255 - brightness) of every cell and plane, the mean of
    // reads x reads bilinear reads spread evenly over the cell (two a side
    // from cells of 4 pixels on).
    constexpr int kMaxValues = kPatternBlockValues;
    std::array<double, kMaxValues> sample{};
    const int values = grid * grid * kPatternPlanes;
    if (!tracker->kernels->sampleCells(frame, h, grid, reads, sample.data())) return 0;
    const double perRead = 1.0 / (reads * reads);  // 1 or 1/4: exact
    for (int k = 0; k < values; ++k) sample[k] = 255.0 - sample[k] * perRead;
    // A marker's border is as dark as the darkest of its inside and much
    // darker than the paper just outside it. A dark ring round something
    // else (the shadow side of a sheet's edge, a picture frame) is not.
    double darkest = 255.0, lightest = 0.0;
    for (int k = 0; k < grid * grid; ++k) {
        const double darkness = (sample[3 * k] + sample[3 * k + 1] + sample[3 * k + 2]) / 3.0;
        darkest = std::min(darkest, 255.0 - darkness);
        lightest = std::max(lightest, 255.0 - darkness);
    }
    const double border = ringBrightness(frame, h, kBorderRing, 8);
    const double outside = ringBrightness(frame, h, kOutsideRing, 8);
    const double range = lightest - darkest;
    if (border < 0.0 || outside < 0.0 || border > darkest + kBorderDarkness * range ||
        outside - border < kOutsideContrast * range) {
        return 0;
    }

    int id = -1, dir = -1;
    double best = bestMatch(tracker, sample.data(), grid, &id, &dir);
    if (!(best > -2.0)) return 0;  // a uniform inside matches nothing
    *confidence = best;
    if (best >= neededOn(grid)) {
        *patternId = id;
        *direction = dir;
        return 0;
    }
    // Below its grid's bar an 8 x 8 sample may still name a pattern on 4 x 4
    // cells (each the mean of 2 x 2 of its own), which forgive corners a
    // little off on a small marker steeply tilted, but only past a higher bar
    // than 4 x 4 samples of their own need. Otherwise the best match names
    // nothing; the confidence stays, for the history to weigh.
    if (grid == 8) {
        halveGrid(sample.data(), grid);
        const double coarse = bestMatch(tracker, sample.data(), 4, &id, &dir);
        if (coarse >= kCoarserOn4) {
            *confidence = coarse;
            *patternId = id;
            *direction = dir;
        }
    }
    return 0;
}
