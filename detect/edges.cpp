// Edge fitting: a straight line through each side of a candidate's contour, in
// ideal coordinates, and the marker's corners where adjacent lines meet.
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morun/camera.h"
#include "morun/detect.h"
#include "morun/matrix.h"
#include "tracker_state.h"

namespace {

// Leaves out about 5% of a side's points at each end: next to a corner the
// contour bends round it and would pull the line off the side.
constexpr double kTrimShare = 0.05;

// The small results of one side's fit, on the stack: edge fitting touches no
// heap.
struct SideFit {
    std::array<double, 4> axesCells;  // 2 x 2, row 0: direction of largest variance
    std::array<double, 2> fractionCells;
    std::array<double, 2> meanCells;
    DMatrix axes{axesCells.data(), 2, 2};
    DVector fractions{fractionCells.data(), 2};
    DVector mean{meanCells.data(), 2};
};

// The lens correction of contour points: arCameraObservedToIdeal for points
// from..count - 1, kernels that take several a step. Packed division and square
// root round exactly as single ones do, and every kernel does the operations
// of the point-by-point version in its order. A point on the distortion centre
// (a radius of 0) stops early there, so a step that meets one is done point by
// point instead.
void contourToIdealFrom(int from, const CameraDistortion& dist, const int32_t* contourX,
                        const int32_t* contourY, int count, double* ideal) {
    for (int j = from; j < count; ++j)
        arCameraObservedToIdeal(dist, contourX[j], contourY[j], &ideal[2 * j], &ideal[2 * j + 1]);
}

void contourToIdealScalar(const CameraDistortion& dist, const int32_t* contourX,
                          const int32_t* contourY, int count, double* ideal) {
    contourToIdealFrom(0, dist, contourX, contourY, count, ideal);
}

#if defined(__SSE2__)
// Two points a step.
void contourToIdealSse2(const CameraDistortion& dist, const int32_t* contourX,
                        const int32_t* contourY, int count, double* ideal) {
    const __m128d cx = _mm_set1_pd(dist[kDistCentreX]);
    const __m128d cy = _mm_set1_pd(dist[kDistCentreY]);
    const __m128d p = _mm_set1_pd(dist[kDistFactor] / 100000000.0);
    const __m128d p3 = _mm_mul_pd(_mm_set1_pd(3.0), p);
    const __m128d s = _mm_set1_pd(dist[kDistScale]);
    const __m128d one = _mm_set1_pd(1.0);
    int j = 0;
    for (; j + 2 <= count; j += 2) {
        __m128d dx = _mm_sub_pd(_mm_set_pd(contourX[j + 1], contourX[j]), cx);
        __m128d dy = _mm_sub_pd(_mm_set_pd(contourY[j + 1], contourY[j]), cy);
        __m128d q = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
        const __m128d ro = _mm_sqrt_pd(q);
        __m128d r = ro;
        bool centre = false;
        for (int pass = 0; pass < 3; ++pass) {
            if (_mm_movemask_pd(_mm_cmpeq_pd(r, _mm_setzero_pd())) != 0) {
                centre = true;
                break;
            }
            const __m128d pq = _mm_mul_pd(p, q);
            const __m128d next =
                _mm_sub_pd(r, _mm_div_pd(_mm_sub_pd(_mm_mul_pd(_mm_sub_pd(one, pq), r), ro),
                                         _mm_sub_pd(one, _mm_mul_pd(p3, q))));
            dx = _mm_div_pd(_mm_mul_pd(dx, next), r);
            dy = _mm_div_pd(_mm_mul_pd(dy, next), r);
            if (pass == 2) break;
            q = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
            r = _mm_sqrt_pd(q);
        }
        if (centre) {
            contourToIdealFrom(j, dist, contourX, contourY, j + 2, ideal);
            continue;
        }
        const __m128d x = _mm_add_pd(_mm_div_pd(dx, s), cx);
        const __m128d y = _mm_add_pd(_mm_div_pd(dy, s), cy);
        _mm_storeu_pd(&ideal[2 * j], _mm_unpacklo_pd(x, y));
        _mm_storeu_pd(&ideal[2 * j + 2], _mm_unpackhi_pd(x, y));
    }
    contourToIdealFrom(j, dist, contourX, contourY, count, ideal);
}
#endif

#if defined(MORUN_HAVE_AVX2_KERNELS)
// Four points a step.
__attribute__((target("avx2"))) void contourToIdealAvx2(const CameraDistortion& dist,
                                                        const int32_t* contourX,
                                                        const int32_t* contourY, int count,
                                                        double* ideal) {
    const __m256d cx = _mm256_set1_pd(dist[kDistCentreX]);
    const __m256d cy = _mm256_set1_pd(dist[kDistCentreY]);
    const __m256d p = _mm256_set1_pd(dist[kDistFactor] / 100000000.0);
    const __m256d p3 = _mm256_mul_pd(_mm256_set1_pd(3.0), p);
    const __m256d s = _mm256_set1_pd(dist[kDistScale]);
    const __m256d one = _mm256_set1_pd(1.0);
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        __m256d dx = _mm256_sub_pd(
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(contourX + j))),
            cx);
        __m256d dy = _mm256_sub_pd(
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(contourY + j))),
            cy);
        __m256d q = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
        const __m256d ro = _mm256_sqrt_pd(q);
        __m256d r = ro;
        bool centre = false;
        for (int pass = 0; pass < 3; ++pass) {
            if (_mm256_movemask_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_EQ_OQ)) != 0) {
                centre = true;
                break;
            }
            const __m256d pq = _mm256_mul_pd(p, q);
            const __m256d next = _mm256_sub_pd(
                r, _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(_mm256_sub_pd(one, pq), r), ro),
                                 _mm256_sub_pd(one, _mm256_mul_pd(p3, q))));
            dx = _mm256_div_pd(_mm256_mul_pd(dx, next), r);
            dy = _mm256_div_pd(_mm256_mul_pd(dy, next), r);
            if (pass == 2) break;
            q = _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy));
            r = _mm256_sqrt_pd(q);
        }
        if (centre) {
            _mm256_zeroupper();
            contourToIdealFrom(j, dist, contourX, contourY, j + 4, ideal);
            continue;
        }
        const __m256d x = _mm256_add_pd(_mm256_div_pd(dx, s), cx);
        const __m256d y = _mm256_add_pd(_mm256_div_pd(dy, s), cy);
        // x0 y0 x1 y1 | x2 y2 x3 y3
        const __m256d low = _mm256_unpacklo_pd(x, y);   // x0 y0 | x2 y2
        const __m256d high = _mm256_unpackhi_pd(x, y);  // x1 y1 | x3 y3
        _mm256_storeu_pd(&ideal[2 * j], _mm256_permute2f128_pd(low, high, 0x20));
        _mm256_storeu_pd(&ideal[2 * j + 4], _mm256_permute2f128_pd(low, high, 0x31));
    }
    // The rest is SSE code: leave the upper halves clean for it.
    _mm256_zeroupper();
    contourToIdealFrom(j, dist, contourX, contourY, count, ideal);
}
#endif

// Line a x + b y + c = 0 through the ideal positions of contour points
// first .. last: (a, b) is the principal axis turned a quarter turn, so a unit
// normal, with the sign the axis came with. -1 for fewer than two points or a
// failed fit.
// `points` has room for the side's points (x, y each).
int fitSide(const PixelKernels& kernels, const int32_t* contourX, const int32_t* contourY,
            int first, int last, const CameraDistortion& distortion, double* points,
            std::array<double, 3>* line) {
    const int n = last - first + 1;
    if (n < 2) return -1;
    DMatrix sidePoints{points, n, 2};
    kernels.contourToIdeal(distortion, contourX + first, contourY + first, n, points);
    SideFit t;
    if (arMatrixPrincipalComponentsInPlace(&sidePoints, &t.axes, &t.fractions, &t.mean) < 0)
        return -1;
    const double a = t.axesCells[1];   // element (0, 1)
    const double b = -t.axesCells[0];  // -(element (0, 0))
    (*line)[0] = a;
    (*line)[1] = b;
    (*line)[2] = -(a * t.meanCells[0] + b * t.meanCells[1]);
    return 0;
}

}  // namespace

EdgeKernels edgeKernels() {
    return EdgeKernels{MORUN_AVX2_KERNEL(contourToIdealAvx2), MORUN_SSE2_KERNEL(contourToIdealSse2),
                       contourToIdealScalar};
}

void arContourToIdeal(const ArTracker* tracker, const CameraDistortion& dist,
                      const int32_t* contourX, const int32_t* contourY, int count, double* ideal) {
    tracker->kernels->contourToIdeal(dist, contourX, contourY, count, ideal);
}

int arFitMarkerEdges(ArTracker* tracker, const int32_t* contourX, const int32_t* contourY,
                     int /*contourLength*/, const std::array<int32_t, 5>& cornerIndex,
                     const CameraDistortion& distortion, MarkerEdgeLines* edgeLine,
                     MarkerCorners* corner) {
    for (int i = 0; i < 4; ++i) {
        const int s = cornerIndex[i];
        const int e = cornerIndex[i + 1];
        const double trim = (e - s + 1) * kTrimShare + 0.5;
        const int first = static_cast<int>(s + trim);
        const int last = static_cast<int>(e - trim);
        // A side is a stretch of one contour, so it fits the side storage.
        if (last - first + 1 > kMaxContourPoints) return -1;
        if (fitSide(*tracker->kernels, contourX, contourY, first, last, distortion,
                    tracker->sidePoints.data(), &(*edgeLine)[i]) < 0) {
            return -1;
        }
    }

    return arCornersFromEdgeLines(*edgeLine, corner);
}
