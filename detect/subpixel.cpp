// Sub-pixel edges: each side of a marker found again on the frame itself.
//
// The lines edge fitting draws through the contour pass through the centres of
// the outermost dark pixels, about half a pixel inside the printed edge, and
// they carry the threshold's idea of dark. Here every side is sampled across
// at points along it, in the frame's own brightness (blue + green + red, read
// between pixels by bilinear interpolation), and the edge is where the
// brightness is halfway between the border's dark and the paper's light. The
// points, taken to ideal coordinates, are fitted with a line that leaves out
// points far from the rest (a shadow, a finger, a neighbouring shape), twice:
// the second time with the window centred on the first line, so dark and light
// are read at equal distances from the edge.
#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "kernels.h"
#include "morun/camera.h"
#include "morun/detect.h"
#include "tracker_state.h"

namespace {

// Sample points along one side, at most, in the first pass (which finds the
// edge to a few tenths of a pixel) and the second (which measures it).
constexpr int kFirstPassPoints = 12;
constexpr int kSecondPassPoints = 24;
constexpr int kMaxSidePoints = kSecondPassPoints;
constexpr double kSidePointSpacing = 1.0;  // pixels between points, at least
constexpr int kMinSidePoints = 6;
// Pixels between brightness samples across the edge, in each pass.
constexpr double kFirstPassStep = 0.5;
constexpr double kSecondPassStep = 0.5;
constexpr int kMaxProfileSamples = 13;  // +-3 px at 0.5
// The window reaches this share of the side's length to each side of the edge:
// a marker's border is a quarter of its width and its white margin an eighth,
// so the window stays on the border and on the paper.
constexpr double kWindowShare = 0.08;
constexpr double kMinWindow = 1.0;  // pixels
constexpr double kMaxWindow = 3.0;
// The second pass's window, centred on the edge: enough to see the dark and the
// light through a blur of a pixel.
constexpr double kSecondPassWindow = 1.5;
// A profile whose light end is not this much brighter than its dark end (of
// blue + green + red, 0 .. 765) is no edge.
constexpr double kMinEdgeContrast = 30.0;
// Points nearer than this (pixels) to a line through two of them support it.
constexpr double kConsensusDistance = 0.25;
// Points farther from the fitted line than this many robust standard
// deviations (and at least kMinOutlierDistance) are left out of the refit.
constexpr double kOutlierSigmas = 2.5;
constexpr double kMinOutlierDistance = 0.1;  // pixels
// A refined corner more than this far (pixels) from the contour's is not
// trusted: the sides were lost, and the marker keeps the contour's corners.
constexpr double kMaxCornerShift = 3.0;

struct Point2 {
    double x, y;
};

// Whether observed (x, y) lies within the pixel centres of the frame.
inline bool insideFrame(const ImageView& frame, double x, double y) {
    return x >= 0.0 && y >= 0.0 && x <= frame.width - 1 && y <= frame.height - 1;
}

// blue + green + red at observed (x, y), inside the frame, bilinear between
// pixel centres.
inline double brightnessAt(const ImageView& frame, double x, double y) {
    const int x0 = std::min(static_cast<int>(x), frame.width - 2 < 0 ? 0 : frame.width - 2);
    const int y0 = std::min(static_cast<int>(y), frame.height - 2 < 0 ? 0 : frame.height - 2);
    const int x1 = std::min(x0 + 1, frame.width - 1);
    const int y1 = std::min(y0 + 1, frame.height - 1);
    const double fx = x - x0;
    const double fy = y - y0;
    const uint8_t* top = imageRow(frame, y0);
    const uint8_t* bottom = imageRow(frame, y1);
    auto sum = [](const uint8_t* p) { return static_cast<double>(p[0] + p[1] + p[2]); };
    const double t0 = sum(top + 4 * x0), t1 = sum(top + 4 * x1);
    const double b0 = sum(bottom + 4 * x0), b1 = sum(bottom + 4 * x1);
    const double t = t0 + fx * (t1 - t0);
    const double b = b0 + fx * (b1 - b0);
    return t + fy * (b - t);
}

void sampleProfileScalar(const ImageView& frame, const ProfileLine& line, int count,
                         double* profile) {
    for (int j = 0; j < count; ++j) {
        const double s = line.start + j * line.step;
        profile[j] = brightnessAt(frame, line.atX + line.alongX * s, line.atY + line.alongY * s);
    }
}

#if defined(MORUN_HAVE_AVX2_KERNELS)
// The colour sums of four pixel pairs (8 bytes each): the left pixels' in
// *left, the right ones' in *right, as doubles. The bytes times 1, 1, 1, 0
// summed give each pixel's sum; a permutation puts the left pixels' first.
__attribute__((target("avx2"))) inline void pairColourSums(const int64_t* pairs, __m256d* left,
                                                           __m256d* right) {
    const __m256i v = _mm256_setr_epi64x(pairs[0], pairs[1], pairs[2], pairs[3]);
    const __m256i each = _mm256_madd_epi16(_mm256_maddubs_epi16(v, _mm256_set1_epi32(0x00010101)),
                                           _mm256_set1_epi16(1));
    const __m256i sum =
        _mm256_permutevar8x32_epi32(each, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    *left = _mm256_cvtepi32_pd(_mm256_castsi256_si128(sum));
    *right = _mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1));
}

// Four points a step, each lane the scalar version's arithmetic in the same
// order. A step past the last point repeats the last point (inside the frame)
// and keeps only what belongs. The two pixels across of each point and row
// come in one 8-byte read.
__attribute__((target("avx2"))) void sampleProfileAvx2(const ImageView& frame,
                                                       const ProfileLine& line, int count,
                                                       double* profile) {
    if (frame.width < 2) return sampleProfileScalar(frame, line, count, profile);
    const ptrdiff_t down = frame.height >= 2 ? frame.strideBytes : 0;
    const __m128i lastX = _mm_set1_epi32(frame.width - 2);
    const __m128i lastY = _mm_set1_epi32(frame.height >= 2 ? frame.height - 2 : 0);
    for (int j = 0; j < count; j += 4) {
        const __m256d index =
            _mm256_min_pd(_mm256_add_pd(_mm256_set1_pd(j), _mm256_setr_pd(0.0, 1.0, 2.0, 3.0)),
                          _mm256_set1_pd(count - 1));
        const __m256d s = _mm256_add_pd(_mm256_set1_pd(line.start),
                                        _mm256_mul_pd(index, _mm256_set1_pd(line.step)));
        const __m256d x =
            _mm256_add_pd(_mm256_set1_pd(line.atX), _mm256_mul_pd(_mm256_set1_pd(line.alongX), s));
        const __m256d y =
            _mm256_add_pd(_mm256_set1_pd(line.atY), _mm256_mul_pd(_mm256_set1_pd(line.alongY), s));
        const __m128i x0 = _mm_min_epi32(_mm256_cvttpd_epi32(x), lastX);
        const __m128i y0 = _mm_min_epi32(_mm256_cvttpd_epi32(y), lastY);
        const __m256d fx = _mm256_sub_pd(x, _mm256_cvtepi32_pd(x0));
        const __m256d fy = _mm256_sub_pd(y, _mm256_cvtepi32_pd(y0));
        alignas(16) int32_t xs[4], ys[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(xs), x0);
        _mm_store_si128(reinterpret_cast<__m128i*>(ys), y0);
        int64_t top[4], bottom[4];
        for (int k = 0; k < 4; ++k) {
            const uint8_t* p = imageRow(frame, ys[k]) + 4 * xs[k];
            std::memcpy(&top[k], p, 8);
            std::memcpy(&bottom[k], p + down, 8);
        }
        __m256d t0, t1, b0, b1;
        pairColourSums(top, &t0, &t1);
        pairColourSums(bottom, &b0, &b1);
        const __m256d t = _mm256_add_pd(t0, _mm256_mul_pd(fx, _mm256_sub_pd(t1, t0)));
        const __m256d b = _mm256_add_pd(b0, _mm256_mul_pd(fx, _mm256_sub_pd(b1, b0)));
        const __m256d v = _mm256_add_pd(t, _mm256_mul_pd(fy, _mm256_sub_pd(b, t)));
        alignas(32) double out[4];
        _mm256_store_pd(out, v);
        for (int k = 0; k < 4 && j + k < count; ++k) profile[j + k] = out[k];
    }
}
#endif

// Where, along the observed line from `at` in direction `outward`, the
// brightness rises through halfway from the dark at -window to the light at
// +window, sampled every `step`: the offset in units of `outward`, the crossing
// nearest to `at`. false when the profile leaves the frame, has too little
// contrast or never crosses.
bool edgeOffset(const PixelKernels& kernels, const ImageView& frame, Point2 at, Point2 outward,
                double window, double step, double* offset) {
    std::array<double, kMaxProfileSamples> profile;
    const int count = std::min(kMaxProfileSamples, 2 * static_cast<int>(window / step) + 1);
    const double start = -(count / 2) * step;
    const double end = start + (count - 1) * step;
    // The profile is a straight line: inside the frame when both its ends are.
    if (!insideFrame(frame, at.x + outward.x * start, at.y + outward.y * start) ||
        !insideFrame(frame, at.x + outward.x * end, at.y + outward.y * end)) {
        return false;
    }
    kernels.sampleProfile(frame, {at.x, at.y, outward.x, outward.y, start, step}, count,
                          profile.data());
    const double dark = 0.5 * (profile[0] + profile[1]);
    const double light = 0.5 * (profile[count - 1] + profile[count - 2]);
    if (light - dark < kMinEdgeContrast) return false;
    const double half = 0.5 * (dark + light);
    bool found = false;
    for (int j = 0; j + 1 < count; ++j) {
        if (!(profile[j] < half && profile[j + 1] >= half)) continue;
        const double s = start + (j + (half - profile[j]) / (profile[j + 1] - profile[j])) * step;
        if (!found || std::fabs(s) < std::fabs(*offset)) *offset = s;
        found = true;
    }
    return found;
}

// Total least squares line a x + b y + c = 0 (unit normal) through the points
// marked in `use`. false for fewer than two points or no direction.
bool fitLine(const Point2* points, const bool* use, int count, std::array<double, 3>* line) {
    double mx = 0.0, my = 0.0;
    int n = 0;
    for (int k = 0; k < count; ++k) {
        if (!use[k]) continue;
        mx += points[k].x;
        my += points[k].y;
        ++n;
    }
    if (n < 2) return false;
    mx /= n;
    my /= n;
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (int k = 0; k < count; ++k) {
        if (!use[k]) continue;
        const double dx = points[k].x - mx, dy = points[k].y - my;
        sxx += dx * dx;
        sxy += dx * dy;
        syy += dy * dy;
    }
    // The direction of largest spread is at half the angle of (sxx - syy, 2 sxy).
    const double angle = 0.5 * std::atan2(2.0 * sxy, sxx - syy);
    if (sxx + syy <= 0.0) return false;
    const double a = -std::sin(angle), b = std::cos(angle);
    *line = {a, b, -(a * mx + b * my)};
    return true;
}

// Fits the points robustly. The start is the line through a pair of points half
// the side apart that most points lie near (within kConsensusDistance), so a
// stretch of points pulled off together cannot tilt it; then least squares on
// the points near the line, twice, leaving out those farther than
// kOutlierSigmas robust standard deviations. false when too few points stay.
bool fitLineRobust(const Point2* points, int count, std::array<double, 3>* line) {
    const int half = count / 2;
    int bestSupport = -1;
    for (int i = 0; i + half < count; ++i) {
        const Point2 a = points[i], b = points[i + half];
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        if (!(length > 0.0)) continue;
        const std::array<double, 3> through = {(a.y - b.y) / length, (b.x - a.x) / length,
                                               (a.x * b.y - b.x * a.y) / length};
        int support = 0;
        for (int k = 0; k < count; ++k)
            support += std::fabs(through[0] * points[k].x + through[1] * points[k].y +
                                 through[2]) <= kConsensusDistance;
        if (support > bestSupport) {
            bestSupport = support;
            *line = through;
        }
    }
    if (bestSupport < std::max(kMinSidePoints / 2, count / 3)) return false;
    double limit = kConsensusDistance;
    std::array<bool, kMaxSidePoints> use;
    for (int round = 0; round < 3; ++round) {
        std::array<double, kMaxSidePoints> distance;
        int kept = 0;
        for (int k = 0; k < count; ++k) {
            distance[k] =
                std::fabs((*line)[0] * points[k].x + (*line)[1] * points[k].y + (*line)[2]);
            use[k] = distance[k] <= limit;
            kept += use[k];
        }
        if (kept < std::max(kMinSidePoints / 2, count / 3)) return false;
        if (!fitLine(points, use.data(), count, line)) return false;
        // The next round's limit from the spread of the points kept:
        // 1.4826 x the median absolute distance estimates a normal sigma.
        std::array<double, kMaxSidePoints> keptDistance;
        int n = 0;
        for (int k = 0; k < count; ++k)
            if (use[k])
                keptDistance[n++] =
                    std::fabs((*line)[0] * points[k].x + (*line)[1] * points[k].y + (*line)[2]);
        std::nth_element(keptDistance.begin(), keptDistance.begin() + n / 2,
                         keptDistance.begin() + n);
        limit = std::max(kOutlierSigmas * 1.4826 * keptDistance[n / 2], kMinOutlierDistance);
    }
    return true;
}

inline Point2 toObserved(const CameraDistortion& dist, Point2 ideal) {
    Point2 o;
    arCameraIdealToObserved(dist, ideal.x, ideal.y, &o.x, &o.y);
    return o;
}

// One pass over side i: points along the side between corners i and i + 1 of
// `corner` (ideal), searched across within `window` pixels every `step`, and
// the robust line through what was found, in ideal coordinates. The search
// runs along the image through the lens of the side's ideal normal (one ideal
// pixel), so an offset found along it is the same offset along the normal in
// ideal coordinates: no observed point needs taking back through the lens.
// false when the side is too short or too few points show an edge.
bool refineSide(const PixelKernels& kernels, const ImageView& frame, const CameraDistortion& dist,
                const MarkerCorners& corner, Point2 idealCentre, int side, int maxPoints,
                double window, double step, std::array<double, 3>* line) {
    const Point2 from{corner[side][0], corner[side][1]};
    const Point2 to{corner[(side + 1) % 4][0], corner[(side + 1) % 4][1]};
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double length = std::sqrt(dx * dx + dy * dy);  // ideal pixels, close to observed
    // Near a corner the profile meets the other side: stay a window away.
    const double inset = std::max(0.1, (window + 1.0) / std::max(length, 1.0));
    if (inset >= 0.4) return false;
    const int count =
        std::min(maxPoints, static_cast<int>(length * (1.0 - 2.0 * inset) / kSidePointSpacing));
    if (count < kMinSidePoints) return false;
    // The ideal unit normal, pointing away from the marker's inside.
    Point2 normal{dy / length, -dx / length};
    if (normal.x * (idealCentre.x - from.x) + normal.y * (idealCentre.y - from.y) > 0.0)
        normal = {-normal.x, -normal.y};
    auto along = [&](int k) {
        const double t = inset + (1.0 - 2.0 * inset) * (k + 0.5) / count;
        return Point2{from.x + t * dx, from.y + t * dy};
    };
    // The normal through the lens at the first and the last point; between
    // them it turns and stretches so little over a side (the lens's change
    // is smooth) that a straight blend is within a few thousandths of a
    // pixel of taking every point's through the lens.
    auto normalSeen = [&](Point2 ideal) {
        const Point2 seen = toObserved(dist, ideal);
        const Point2 beyond = toObserved(dist, {ideal.x + normal.x, ideal.y + normal.y});
        return Point2{beyond.x - seen.x, beyond.y - seen.y};
    };
    const Point2 firstNormal = normalSeen(along(0));
    const Point2 lastNormal = normalSeen(along(count - 1));
    std::array<Point2, kMaxSidePoints> found;
    int foundCount = 0;
    for (int k = 0; k < count; ++k) {
        const Point2 ideal = along(k);
        const double u = static_cast<double>(k) / (count - 1);
        const Point2 outward{firstNormal.x + u * (lastNormal.x - firstNormal.x),
                             firstNormal.y + u * (lastNormal.y - firstNormal.y)};
        double offset = 0.0;
        if (!edgeOffset(kernels, frame, toObserved(dist, ideal), outward, window, step, &offset))
            continue;
        found[foundCount++] = {ideal.x + normal.x * offset, ideal.y + normal.y * offset};
    }
    if (foundCount < kMinSidePoints) return false;
    return fitLineRobust(found.data(), foundCount, line);
}

}  // namespace

ProfileKernels profileKernels() {
    ProfileKernels k{};
    k.avx2 = MORUN_AVX2_KERNEL(sampleProfileAvx2);
    k.scalar = sampleProfileScalar;
    return k;
}

int arCornersFromEdgeLines(const MarkerEdgeLines& edgeLine, MarkerCorners* corner) {
    // Corner i starts side i: the crossing of the previous edge line with line i.
    for (int i = 0; i < 4; ++i) {
        const std::array<double, 3>& p = edgeLine[(i + 3) % 4];
        const std::array<double, 3>& l = edgeLine[i];
        const double d = p[0] * l[1] - l[0] * p[1];
        // No tolerance: nearly parallel lines give a corner far away.
        if (d == 0.0) return -1;
        (*corner)[i][0] = (p[1] * l[2] - l[1] * p[2]) / d;
        (*corner)[i][1] = (l[0] * p[2] - p[0] * l[2]) / d;
    }
    return 0;
}

int arRefineMarkerEdges(const PixelKernels& kernels, const ImageView& frame,
                        const CameraDistortion& dist, MarkerEdgeLines* edgeLine,
                        MarkerCorners* corner) {
    Point2 centre{0.0, 0.0};
    double perimeter = 0.0;
    for (int i = 0; i < 4; ++i) {
        const auto& a = (*corner)[i];
        const auto& b = (*corner)[(i + 1) % 4];
        centre.x += 0.25 * a[0];
        centre.y += 0.25 * a[1];
        perimeter += std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]));
    }
    const double window = std::clamp(kWindowShare * perimeter / 4.0, kMinWindow, kMaxWindow);
    MarkerEdgeLines lines = *edgeLine;
    MarkerCorners corners = *corner;
    // Pass 1 searches around the contour's lines, pass 2 around pass 1's.
    for (int pass = 0; pass < 2; ++pass) {
        MarkerEdgeLines refined = lines;
        for (int side = 0; side < 4; ++side) {
            if (pass == 0)
                refineSide(kernels, frame, dist, corners, centre, side, kFirstPassPoints, window,
                           kFirstPassStep, &refined[side]);
            else
                refineSide(kernels, frame, dist, corners, centre, side, kSecondPassPoints,
                           std::min(window, kSecondPassWindow), kSecondPassStep, &refined[side]);
        }
        MarkerCorners next;
        if (arCornersFromEdgeLines(refined, &next) < 0) return -1;
        lines = refined;
        corners = next;
    }
    for (int i = 0; i < 4; ++i) {
        const double dx = corners[i][0] - (*corner)[i][0];
        const double dy = corners[i][1] - (*corner)[i][1];
        if (!(dx * dx + dy * dy <= kMaxCornerShift * kMaxCornerShift)) return -1;
    }
    *edgeLine = lines;
    *corner = corners;
    return 0;
}
