// The first estimate of a marker's rotation, from the vanishing points of its
// edges.
#include <algorithm>
#include <cmath>
#include <utility>

#include "morun/matrix.h"
#include "morun/pose.h"

namespace {

// Index of the detected corner (or edge) that model corner (or edge) k maps to,
// for any direction: (k - direction) mod 4, never negative.
int detectedIndex(int k, int direction) {
    return ((k - direction) % 4 + 4) % 4;
}

PoseVec3 cross(const PoseVec3& u, const PoseVec3& v) {
    return {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
}

double dot(const PoseVec3& u, const PoseVec3& v) {
    return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
}

// Below this the elimination's divisor counts as zero (see turnedCandidates).
constexpr double kSmallDivisor = 1e-4;

// The two unit vectors p with p . m = 0 and p . x = k, i.e. x turned inside the
// plane normal to m by the angle acos(k) either way. Two coordinates are
// eliminated through p0 = H p2 + E and p1 = I p2 + F, dividing by
// D = m1 x0 - x1 m0; when D is zero, coordinates are exchanged first. D is a
// component of the unit vector m x x, and one that is zero but for rounding
// turns the rounding into the result: an axis parallel to the image plane, as
// exact synthetic markers have, gave "rotations" with entries of 1e6. So
// coordinates are exchanged below kSmallDivisor; what rounding leaves then
// stays near 1e-4 radians at worst, well inside what the search refines.
int turnedCandidates(PoseVec3 x, PoseVec3 m, double k, PoseVec3* s1, PoseVec3* s2) {
    int swapA = 0, swapB = 0;  // equal: no exchange
    if (std::fabs(m[1] * x[0] - x[1] * m[0]) < kSmallDivisor) {
        if (std::fabs(m[2] * x[0] - x[2] * m[0]) < kSmallDivisor) {
            swapA = 0;
            swapB = 2;
        } else {
            swapA = 1;
            swapB = 2;
        }
        std::swap(x[swapA], x[swapB]);
        std::swap(m[swapA], m[swapB]);
    }
    const double d = m[1] * x[0] - x[1] * m[0];
    if (d == 0.0) return -1;
    const double h = (x[1] * m[2] - m[1] * x[2]) / d;
    const double e = m[1] * k / d;
    const double i = (x[0] * m[2] - m[0] * x[2]) / (m[0] * x[1] - x[0] * m[1]);
    const double f = m[0] * k / (m[0] * x[1] - x[0] * m[1]);
    // |p| = 1 as a quadratic in p2.
    const double qa = h * h + i * i + 1.0;
    const double qb = h * e + i * f;
    const double qc = e * e + f * f - 1.0;
    // The line p . m = 0, p . x = k passes k from the origin (x and m are unit
    // and square to each other, k <= 1), so it always meets the unit sphere:
    // only rounding makes the discriminant negative. It does so at random once
    // the axes are perpendicular to within about 1e-7, where k rounds to 1 and
    // the true discriminant is 0: a turn of zero, not a failure.
    const double disc = std::max(qb * qb - qa * qc, 0.0);
    const double r1 = (-qb + std::sqrt(disc)) / qa;
    const double r2 = (-qb - std::sqrt(disc)) / qa;
    *s1 = {h * r1 + e, i * r1 + f, r1};
    *s2 = {h * r2 + e, i * r2 + f, r2};
    std::swap((*s1)[swapA], (*s1)[swapB]);
    std::swap((*s2)[swapA], (*s2)[swapB]);
    return 0;
}

}  // namespace

int arRotationFromEdges(const DetectedMarker& marker, const Matrix3x4& projection,
                        Rotation3x3* rotation) {
    const auto& p = projection;
    const int direction = marker.direction;
    // axes[0] from the two edges along the marker's x axis, axes[1] along y.
    PoseVec3 axes[2];
    for (int i = 0; i < 2; ++i) {
        const auto& la = marker.edgeLine[detectedIndex(i, direction)];
        const auto& lb = marker.edgeLine[detectedIndex(i + 2, direction)];
        // The lines' crossing in homogeneous image coordinates (w2, w3, w1);
        // w1 = 0 for parallel edges, a vanishing point at infinity.
        const double w1 = la[0] * lb[1] - lb[0] * la[1];
        const double w2 = la[1] * lb[2] - lb[1] * la[2];
        const double w3 = la[2] * lb[0] - lb[2] * la[0];
        // Its viewing ray: the adjugate of the upper-triangular camera matrix
        // K = [[p00, p01, p02], [0, p11, p12], [0, 0, 1]] times the point.
        PoseVec3 v = {w1 * (p[0][1] * p[1][2] - p[0][2] * p[1][1]) + w2 * p[1][1] - w3 * p[0][1],
                      -w1 * p[0][0] * p[1][2] + w3 * p[0][0], w1 * p[0][0] * p[1][1]};
        const double length = std::sqrt(dot(v, v));
        // Opposite edges on one line have no crossing: dividing by the zero
        // length would hand a NaN rotation on as if it were a pose.
        if (!(length > 0.0 && std::isfinite(length))) return -1;
        for (double& component : v) component /= length;
        axes[i] = v;
    }
    const auto& corner = marker.corner;
    if (arEdgeDirectionOrient(&axes[0], corner[detectedIndex(0, direction)],
                              corner[detectedIndex(1, direction)], projection) < 0)
        return -1;
    if (arEdgeDirectionOrient(&axes[1], corner[detectedIndex(3, direction)],
                              corner[detectedIndex(0, direction)], projection) < 0)
        return -1;
    if (arAxesMakePerpendicular(&axes[0], &axes[1]) < 0) return -1;
    PoseVec3 z = cross(axes[0], axes[1]);
    const double length = std::sqrt(dot(z, z));
    for (double& component : z) component /= length;
    for (int r = 0; r < 3; ++r) {
        (*rotation)[r][0] = axes[0][r];
        (*rotation)[r][1] = axes[1][r];
        (*rotation)[r][2] = z[r];
    }
    return 0;
}

int arEdgeDirectionOrient(PoseVec3* direction, const PosePoint2& start, const PosePoint2& end,
                          const Matrix3x4& projection) {
    const auto& p = projection;
    double cells[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) cells[r * 3 + c] = p[r][c];
    DMatrix q{cells, 3, 3};
    // A calibration's left 3x3 is never singular; the loaded camera is trusted.
    arMatrixInvertInPlace(&q);
    // A point on the start corner's viewing ray, 10 units deep, and the same
    // point moved along the axis.
    const double ray[3] = {10.0 * start[0], 10.0 * start[1], 10.0};
    PoseVec3 from;
    for (int r = 0; r < 3; ++r)
        from[r] = cells[r * 3] * ray[0] + cells[r * 3 + 1] * ray[1] + cells[r * 3 + 2] * ray[2];
    const PoseVec3 to = {from[0] + (*direction)[0], from[1] + (*direction)[1],
                         from[2] + (*direction)[2]};
    double image[2][2];
    const PoseVec3* points[2] = {&from, &to};
    for (int k = 0; k < 2; ++k) {
        const PoseVec3& w = *points[k];
        const double h = p[2][0] * w[0] + p[2][1] * w[1] + p[2][2] * w[2];
        if (h == 0.0) return -1;
        image[k][0] = (p[0][0] * w[0] + p[0][1] * w[1] + p[0][2] * w[2]) / h;
        image[k][1] = (p[1][0] * w[0] + p[1][1] * w[1] + p[1][2] * w[2]) / h;
    }
    const double along = (end[0] - start[0]) * (image[1][0] - image[0][0]) +
                         (end[1] - start[1]) * (image[1][1] - image[0][1]);
    if (along < 0.0)
        for (double& component : *direction) component = -component;
    return 0;
}

int arAxesMakePerpendicular(PoseVec3* u1, PoseVec3* u2) {
    PoseVec3 m = cross(*u1, *u2);
    const double length = std::sqrt(dot(m, m));
    if (length == 0.0) return -1;
    for (double& component : m) component /= length;
    // Each axis turns by the same angle t, with cos t = k, so that the angle
    // between them becomes a right angle: cos 2t = sqrt(1 - w^2) gives
    // cos t = (sqrt(1 + w) + sqrt(1 - w)) / 2.
    const double w = std::fabs(dot(*u1, *u2));
    const double k = (std::sqrt(1.0 + w) + std::sqrt(1.0 - w)) / 2.0;
    PoseVec3 s1, s2, t1, t2;
    if (turnedCandidates(*u1, m, k, &s1, &s2) < 0) return -1;
    if (turnedCandidates(*u2, m, k, &t1, &t2) < 0) return -1;
    // Of the four pairs, the one closest to perpendicular is the one where each
    // axis turned away from (or, for an obtuse angle, towards) the other.
    const double d11 = std::fabs(dot(s1, t1));
    const double d12 = std::fabs(dot(s1, t2));
    const double d21 = std::fabs(dot(s2, t1));
    const double d22 = std::fabs(dot(s2, t2));
    const bool firstLeads = d11 < d12;
    const double lead = firstLeads ? d11 : d12;
    if (lead < d21 && lead < d22) {
        *u1 = s1;
        *u2 = firstLeads ? t1 : t2;
    } else {
        *u1 = s2;
        *u2 = d21 < d22 ? t1 : t2;
    }
    return 0;
}
