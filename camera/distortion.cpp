// The radial lens-distortion model. With p = factor x 1e-8 and offsets from the
// distortion centre scaled by `scale`, an ideal radius r is observed at
// ro = r (1 - p r^2): positive factors pull points towards the centre (barrel).
#include <cmath>

#include "morun/camera.h"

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
