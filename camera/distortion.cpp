// The radial lens-distortion model. With p = factor x 1e-8 and offsets from the
// distortion centre scaled by `scale`, an ideal radius r is observed at
// ro = r (1 - p r^2): positive factors pull points towards the centre (barrel).
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "camera/camera.h"

int arCameraObservedToIdeal(const CameraDistortion& dist, double observedX, double observedY,
                            double* idealX, double* idealY) {
    const double cx = dist[kDistCentreX];
    const double cy = dist[kDistCentreY];
    const double p = dist[kDistFactor] / 100000000.0;
    const double s = dist[kDistScale];
    double dx = observedX - cx;
    double dy = observedY - cy;
    double q = dx * dx + dy * dy;
    const double ro = std::sqrt(q);
    double r = ro;
    // Exactly three Newton steps, no convergence test: the cost is the same for
    // every point.
    for (int pass = 0; pass < 3; ++pass) {
        if (r == 0.0) {
            dx = 0.0;
            dy = 0.0;
            break;
        }
        const double next = r - ((1.0 - p * q) * r - ro) / (1.0 - 3.0 * p * q);
        dx = dx * next / r;
        dy = dy * next / r;
        if (pass == 2) break;
        q = dx * dx + dy * dy;
        r = std::sqrt(q);
    }
    *idealX = dx / s + cx;
    *idealY = dy / s + cy;
    return 0;
}

void arCameraObservedToIdealPoints(const CameraDistortion& dist, const int32_t* observedX,
                                   const int32_t* observedY, int count, double* ideal) {
    int j = 0;
#if defined(__SSE2__)
    // Two points side by side, every operation of the point-by-point version in
    // its order; packed division and square root round exactly as single ones
    // do. A point at the distortion centre (a radius of 0) stops early there,
    // so a pair that meets one is done point by point instead.
    const __m128d cx = _mm_set1_pd(dist[kDistCentreX]);
    const __m128d cy = _mm_set1_pd(dist[kDistCentreY]);
    const __m128d p = _mm_set1_pd(dist[kDistFactor] / 100000000.0);
    const __m128d p3 = _mm_mul_pd(_mm_set1_pd(3.0), p);
    const __m128d s = _mm_set1_pd(dist[kDistScale]);
    const __m128d one = _mm_set1_pd(1.0);
    const __m128d zero = _mm_setzero_pd();
    for (; j + 2 <= count; j += 2) {
        __m128d dx = _mm_sub_pd(_mm_set_pd(observedX[j + 1], observedX[j]), cx);
        __m128d dy = _mm_sub_pd(_mm_set_pd(observedY[j + 1], observedY[j]), cy);
        __m128d q = _mm_add_pd(_mm_mul_pd(dx, dx), _mm_mul_pd(dy, dy));
        const __m128d ro = _mm_sqrt_pd(q);
        __m128d r = ro;
        bool centre = false;
        for (int pass = 0; pass < 3; ++pass) {
            if (_mm_movemask_pd(_mm_cmpeq_pd(r, zero)) != 0) {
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
            for (int k = j; k < j + 2; ++k)
                arCameraObservedToIdeal(dist, observedX[k], observedY[k], &ideal[2 * k],
                                        &ideal[2 * k + 1]);
            continue;
        }
        const __m128d x = _mm_add_pd(_mm_div_pd(dx, s), cx);
        const __m128d y = _mm_add_pd(_mm_div_pd(dy, s), cy);
        _mm_storeu_pd(&ideal[2 * j], _mm_unpacklo_pd(x, y));
        _mm_storeu_pd(&ideal[2 * j + 2], _mm_unpackhi_pd(x, y));
    }
#endif
    for (; j < count; ++j)
        arCameraObservedToIdeal(dist, observedX[j], observedY[j], &ideal[2 * j], &ideal[2 * j + 1]);
}
