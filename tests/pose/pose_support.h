// Helpers for the pose estimation tests: marker poses, markers presented the
// way detection presents them, and rotation comparisons.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>

#include "morun/camera.h"
#include "morun/detect.h"
#include "morun/pose.h"

namespace posetest {

// The picture's corners top-left, top-right, bottom-right, bottom-left: the
// scene renderer's order, and the model corners 0..3 of a square of side
// `width` (marker coordinates, mm).
inline std::array<PoseVec3, 4> squareCorners(double width = 80.0) {
    const double h = width / 2.0;
    return {{{-h, h, 0.0}, {h, h, 0.0}, {h, -h, 0.0}, {-h, -h, 0.0}}};
}

inline PoseVec3 transformPoint(const Transform3x4& t, const PoseVec3& p) {
    PoseVec3 out;
    for (int r = 0; r < 3; ++r) out[r] = t[r][0] * p[0] + t[r][1] * p[1] + t[r][2] * p[2] + t[r][3];
    return out;
}

// Ideal pixel of a camera point (mm) through the distortion-free projection.
inline PosePoint2 projectIdeal(const Matrix3x4& p, const PoseVec3& x) {
    double h[3];
    for (int r = 0; r < 3; ++r) h[r] = p[r][0] * x[0] + p[r][1] * x[1] + p[r][2] * x[2] + p[r][3];
    return {h[0] / h[2], h[1] / h[2]};
}

// Marker -> camera. The marker faces the camera upright (marker x to camera x,
// marker y to camera -y, marker z to camera -z), is first spun about its normal
// by spinDeg, then tilted by tiltDeg about the in-plane axis at tiltAxisDeg, and
// its centre is put at `centre` (camera mm).
inline Transform3x4 markerPose(double spinDeg, double tiltDeg, double tiltAxisDeg,
                               const PoseVec3& centre) {
    auto rad = [](double deg) { return deg * M_PI / 180.0; };
    const double cs = std::cos(rad(spinDeg)), ss = std::sin(rad(spinDeg));
    const double spin[3][3] = {{cs, -ss, 0}, {ss, cs, 0}, {0, 0, 1}};
    // Rodrigues about the unit axis (ax, ay, 0).
    const double ax = std::cos(rad(tiltAxisDeg)), ay = std::sin(rad(tiltAxisDeg));
    const double c = std::cos(rad(tiltDeg)), s = std::sin(rad(tiltDeg)), k = 1 - c;
    const double tilt[3][3] = {{c + ax * ax * k, ax * ay * k, ay * s},
                               {ax * ay * k, c + ay * ay * k, -ax * s},
                               {-ay * s, ax * s, c}};
    const double facing[3] = {1, -1, -1};  // diagonal
    Transform3x4 pose{};
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col) {
            double sum = 0.0;
            for (int k2 = 0; k2 < 3; ++k2) sum += tilt[r][k2] * spin[k2][col];
            pose[r][col] = facing[r] * sum;
        }
        pose[r][3] = centre[r];
    }
    return pose;
}

// A DetectedMarker as detection hands it over. `picture` holds the ideal
// corners in the picture's order (top-left, top-right, bottom-right,
// bottom-left: clockwise on the screen, like detection's contour); detection
// numbers them from another start, so that corner (4 - direction) mod 4 is the
// picture's top-left: corner j = picture[(j + direction) mod 4]. Edge line j
// runs through corners j and j + 1; `rng`, when given, turns the sign of each
// line's (a, b, c) at random, as the edge fit may.
inline DetectedMarker detectedMarker(const std::array<PosePoint2, 4>& picture, int direction,
                                     std::mt19937* rng = nullptr) {
    DetectedMarker m;
    m.area = 1000;
    m.patternId = 0;
    m.direction = direction;
    m.confidence = 0.9;
    for (int j = 0; j < 4; ++j) m.corner[j] = picture[(j + direction) % 4];
    for (int j = 0; j < 4; ++j) {
        const PosePoint2& p = m.corner[j];
        const PosePoint2& q = m.corner[(j + 1) % 4];
        double a = p[1] - q[1], b = q[0] - p[0];
        const double length = std::hypot(a, b);
        a /= length;
        b /= length;
        double sign = 1.0;
        if (rng && (*rng)() % 2) sign = -1.0;
        m.edgeLine[j] = {sign * a, sign * b, -sign * (a * p[0] + b * p[1])};
    }
    return m;
}

// The ideal corners of a marker of side `width` at `pose`, in the picture's
// order, through the distortion-free projection.
inline std::array<PosePoint2, 4> idealCorners(const Matrix3x4& projection, const Transform3x4& pose,
                                              double width = 80.0) {
    std::array<PosePoint2, 4> out;
    const auto model = squareCorners(width);
    for (int k = 0; k < 4; ++k) out[k] = projectIdeal(projection, transformPoint(pose, model[k]));
    return out;
}

// The angle, degrees, of the rotation that takes one rotation to the other.
inline double rotationDifferenceDeg(const Rotation3x3& r1, const Rotation3x3& r2) {
    // trace(r1^T r2) = 1 + 2 cos(angle)
    double trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += r1[k][i] * r2[k][i];
    const double cosine = std::clamp((trace - 1.0) / 2.0, -1.0, 1.0);
    return std::acos(cosine) * 180.0 / M_PI;
}

inline Rotation3x3 rotationOf(const Transform3x4& t) {
    Rotation3x3 r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = t[i][j];
    return r;
}

// A calibration like the shipped one, fixed here so the unit tests do not
// depend on Data/: fx ~ fy ~ 700, mild barrel distortion.
inline CameraParam testCamera() {
    CameraParam p;
    p.width = 640;
    p.height = 480;
    p.projection = {{{701.35, 0.0, 318.62, 0.0}, {0.0, 699.48, 242.17, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    p.distortion = {319.4, 241.3, 38.5, 0.9987};
    return p;
}

}  // namespace posetest
