// Both poses of a square marker, and the choice between them.
//
// Four points on a plane seen from afar or at a slant fit two rotations almost
// equally well: the marker tilted one way or mirrored about the line of sight.
// Both are computed in closed form from the homography of the square (its
// first-order change at the centre fixes the rotation up to that mirror), each
// is refined by Gauss-Newton steps on the corners' reprojection, and the
// better one is kept unless the other fits nearly as well and continues the
// pose the same marker had in the frame before.
#include <algorithm>
#include <array>
#include <cmath>

#include "morun/camera.h"
#include "morun/pose.h"

namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<std::array<double, 3>, 3>;

// The other pose is preferred for continuity only when its error is at most
// this many times the better one's.
constexpr double kAmbiguityRatio = 1.5;
// A remembered pose older than this many frames says nothing about this one.
constexpr int64_t kMaxMemoryAge = 3;
constexpr int kRefineSteps = 20;
// Refinement stops when a step lowers the error by less than this share.
constexpr double kRefineTolerance = 1e-8;

Mat3 multiply(const Mat3& a, const Mat3& b) {
    Mat3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    return m;
}

// Solves the n x n system a x = b in place by Gaussian elimination with partial
// pivoting (the 3 x 3 and 6 x 6 normal equations below). false when it is
// singular.
template <int N>
bool solve(std::array<std::array<double, N>, N> a, std::array<double, N> b,
           std::array<double, N>* x) {
    for (int c = 0; c < N; ++c) {
        int pivot = c;
        for (int r = c + 1; r < N; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
        if (!(std::fabs(a[pivot][c]) > 1e-300)) return false;
        std::swap(a[c], a[pivot]);
        std::swap(b[c], b[pivot]);
        for (int r = c + 1; r < N; ++r) {
            const double f = a[r][c] / a[c][c];
            for (int k = c; k < N; ++k) a[r][k] -= f * a[c][k];
            b[r] -= f * b[c];
        }
    }
    for (int r = N - 1; r >= 0; --r) {
        double s = b[r];
        for (int k = r + 1; k < N; ++k) s -= a[r][k] * (*x)[k];
        (*x)[r] = s / a[r][r];
    }
    return true;
}

// The two rotations a plane can have that map to homography h (model plane ->
// normalised image, the model's origin at the square's centre): from the
// image of the origin and the homography's Jacobian there.
bool planeRotations(const Mat3& h, Mat3* first, Mat3* second) {
    const double v0 = h[0][2], v1 = h[1][2];
    const double j00 = h[0][0] - h[2][0] * v0, j01 = h[0][1] - h[2][1] * v0;
    const double j10 = h[1][0] - h[2][0] * v1, j11 = h[1][1] - h[2][1] * v1;
    // rv turns the optical axis onto the ray through the origin's image.
    Mat3 rv{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    const double t = std::hypot(v0, v1);
    if (t > 1e-12) {
        const double s = std::sqrt(t * t + 1.0);
        const double cosine = 1.0 / s, sine = std::sqrt(1.0 - 1.0 / (s * s));
        const Mat3 k{{{0, 0, v0 / t}, {0, 0, v1 / t}, {-v0 / t, -v1 / t, 0}}};
        const Mat3 k2 = multiply(k, k);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) rv[r][c] += sine * k[r][c] + (1.0 - cosine) * k2[r][c];
    }
    // b = [I | -v] rv[:, 0:2], and a = b^-1 J.
    const double b00 = rv[0][0] - v0 * rv[2][0], b01 = rv[0][1] - v0 * rv[2][1];
    const double b10 = rv[1][0] - v1 * rv[2][0], b11 = rv[1][1] - v1 * rv[2][1];
    const double det = b00 * b11 - b01 * b10;
    if (!(std::fabs(det) > 1e-300)) return false;
    const double a00 = (b11 * j00 - b01 * j10) / det, a01 = (b11 * j01 - b01 * j11) / det;
    const double a10 = (-b10 * j00 + b00 * j10) / det, a11 = (-b10 * j01 + b00 * j11) / det;
    // The largest singular value of a scales it to the top-left of a rotation.
    const double sum = a00 * a00 + a01 * a01 + a10 * a10 + a11 * a11;
    const double root = std::sqrt(((a00 - a11) * (a00 - a11) + (a01 + a10) * (a01 + a10)) *
                                  ((a00 + a11) * (a00 + a11) + (a01 - a10) * (a01 - a10)));
    const double gamma = std::sqrt(0.5 * (sum + root));
    if (!(gamma > 0.0)) return false;
    const double r00 = a00 / gamma, r01 = a01 / gamma, r10 = a10 / gamma, r11 = a11 / gamma;
    const double h00 = 1.0 - r00 * r00 - r10 * r10, h11 = 1.0 - r01 * r01 - r11 * r11;
    const double h01 = -r00 * r01 - r10 * r11;
    const double bx = std::sqrt(std::max(h00, 0.0));
    const double by = h01 < 0.0 ? -std::sqrt(std::max(h11, 0.0)) : std::sqrt(std::max(h11, 0.0));
    // The third column completes the first two to a right-handed frame.
    const Vec3 c0{r00, r10, bx}, c1{r01, r11, by};
    const Vec3 d{c0[1] * c1[2] - c0[2] * c1[1], c0[2] * c1[0] - c0[0] * c1[2],
                 c0[0] * c1[1] - c0[1] * c1[0]};
    const Mat3 m1{{{r00, r01, d[0]}, {r10, r11, d[1]}, {bx, by, d[2]}}};
    const Mat3 m2{{{r00, r01, -d[0]}, {r10, r11, -d[1]}, {-bx, -by, d[2]}}};
    *first = multiply(rv, m1);
    *second = multiply(rv, m2);
    return true;
}

// The corners seen in ideal pixels, the square's corners in mm about its centre
// and the camera.
struct Corners {
    std::array<PosePoint2, 4> image;
    std::array<PosePoint2, 4> model;
    Matrix3x4 projection;
};

// Where camera point p lands, ideal pixels; false behind the camera.
bool project(const Matrix3x4& p, const Vec3& x, double* u, double* v) {
    const double hx = p[0][0] * x[0] + p[0][1] * x[1] + p[0][2] * x[2] + p[0][3];
    const double hy = p[1][0] * x[0] + p[1][1] * x[1] + p[1][2] * x[2] + p[1][3];
    const double h = p[2][0] * x[0] + p[2][1] * x[1] + p[2][2] * x[2] + p[2][3];
    if (!(h > 0.0)) return false;
    *u = hx / h;
    *v = hy / h;
    return true;
}

Vec3 transformPoint(const Mat3& r, const Vec3& t, const PosePoint2& m) {
    return {r[0][0] * m[0] + r[0][1] * m[1] + t[0], r[1][0] * m[0] + r[1][1] * m[1] + t[1],
            r[2][0] * m[0] + r[2][1] * m[1] + t[2]};
}

// The translation that best fits the corners, given in normalised image
// coordinates (k^-1 (u, v, 1)), with the rotation held: each corner gives two
// equations linear in t.
bool fitTranslation(const Corners& c, const std::array<PosePoint2, 4>& normalised, const Mat3& r,
                    Vec3* t) {
    std::array<std::array<double, 3>, 3> ata{};
    std::array<double, 3> atb{};
    for (int i = 0; i < 4; ++i) {
        const double x = normalised[i][0], y = normalised[i][1];
        const Vec3 w = transformPoint(r, {0, 0, 0}, c.model[i]);
        // x (wz + tz) = wx + tx  and  y (wz + tz) = wy + ty.
        const std::array<double, 3> rows[2] = {{1.0, 0.0, -x}, {0.0, 1.0, -y}};
        const double rhs[2] = {x * w[2] - w[0], y * w[2] - w[1]};
        for (int e = 0; e < 2; ++e) {
            for (int a = 0; a < 3; ++a) {
                for (int b = 0; b < 3; ++b) ata[a][b] += rows[e][a] * rows[e][b];
                atb[a] += rows[e][a] * rhs[e];
            }
        }
    }
    return solve<3>(ata, atb, t);
}

// Squared reprojection distance summed over the corners, ideal pixels; huge
// when a corner falls behind the camera.
double idealError(const Corners& c, const Mat3& r, const Vec3& t) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        double u, v;
        if (!project(c.projection, transformPoint(r, t, c.model[i]), &u, &v)) return 1e300;
        sum +=
            (u - c.image[i][0]) * (u - c.image[i][0]) + (v - c.image[i][1]) * (v - c.image[i][1]);
    }
    return sum;
}

// Rotation by the vector w (axis times angle, radians), Rodrigues' formula.
Mat3 rotationOf(const Vec3& w) {
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    Mat3 r{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    if (angle < 1e-300) return r;
    const Mat3 k{{{0, -w[2] / angle, w[1] / angle},
                  {w[2] / angle, 0, -w[0] / angle},
                  {-w[1] / angle, w[0] / angle, 0}}};
    const Mat3 k2 = multiply(k, k);
    const double s = std::sin(angle), c = 1.0 - std::cos(angle);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] += s * k[i][j] + c * k2[i][j];
    return r;
}

// Levenberg-Marquardt on the corners' reprojection in ideal pixels over a
// small turn (left-multiplied) and the translation.
void refine(const Corners& c, Mat3* r, Vec3* t) {
    double error = idealError(c, *r, *t);
    double lambda = 1e-3;
    for (int step = 0; step < kRefineSteps && error > 1e-20; ++step) {
        std::array<std::array<double, 6>, 6> jtj{};
        std::array<double, 6> jte{};
        const Matrix3x4& p = c.projection;
        for (int i = 0; i < 4; ++i) {
            const Vec3 x = transformPoint(*r, *t, c.model[i]);
            const Vec3 q{x[0] - (*t)[0], x[1] - (*t)[1], x[2] - (*t)[2]};  // R m
            const double hx = p[0][0] * x[0] + p[0][1] * x[1] + p[0][2] * x[2] + p[0][3];
            const double hy = p[1][0] * x[0] + p[1][1] * x[1] + p[1][2] * x[2] + p[1][3];
            const double h = p[2][0] * x[0] + p[2][1] * x[1] + p[2][2] * x[2] + p[2][3];
            if (!(h > 0.0)) return;
            // d(u, v)/dx, 2 x 3.
            double du[2][3];
            for (int a = 0; a < 3; ++a) {
                du[0][a] = (p[0][a] * h - p[2][a] * hx) / (h * h);
                du[1][a] = (p[1][a] * h - p[2][a] * hy) / (h * h);
            }
            // dx/dw = -[q]x, dx/dt = I.
            const double dq[3][3] = {{0, q[2], -q[1]}, {-q[2], 0, q[0]}, {q[1], -q[0], 0}};
            const double e[2] = {c.image[i][0] - hx / h, c.image[i][1] - hy / h};
            for (int row = 0; row < 2; ++row) {
                double j[6];
                for (int a = 0; a < 3; ++a) {
                    j[a] = du[row][0] * dq[0][a] + du[row][1] * dq[1][a] + du[row][2] * dq[2][a];
                    j[3 + a] = du[row][a];
                }
                for (int a = 0; a < 6; ++a) {
                    for (int b = 0; b < 6; ++b) jtj[a][b] += j[a] * j[b];
                    jte[a] += j[a] * e[row];
                }
            }
        }
        bool improved = false;
        for (int tries = 0; tries < 8 && !improved; ++tries) {
            std::array<std::array<double, 6>, 6> a = jtj;
            for (int d = 0; d < 6; ++d) a[d][d] += lambda * (jtj[d][d] + 1e-12);
            std::array<double, 6> delta;
            if (!solve<6>(a, jte, &delta)) return;
            const Mat3 nextR = multiply(rotationOf({delta[0], delta[1], delta[2]}), *r);
            const Vec3 nextT{(*t)[0] + delta[3], (*t)[1] + delta[4], (*t)[2] + delta[5]};
            const double nextError = idealError(c, nextR, nextT);
            if (nextError < error) {
                const bool small = error - nextError < kRefineTolerance * error;
                *r = nextR;
                *t = nextT;
                error = nextError;
                lambda = std::max(lambda * 0.1, 1e-9);
                improved = true;
                if (small) return;
            } else {
                lambda *= 10.0;
            }
        }
        if (!improved) return;
    }
}

// Mean squared distance, observed pixels, between the corners seen and where
// the pose puts them through the lens: the error every pose reports.
double observedError(const Corners& c, const CameraDistortion& dist, const Mat3& r, const Vec3& t) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) {
        double u, v;
        if (!project(c.projection, transformPoint(r, t, c.model[i]), &u, &v)) return -1.0;
        double seenX, seenY, fitX, fitY;
        arCameraIdealToObserved(dist, c.image[i][0], c.image[i][1], &seenX, &seenY);
        arCameraIdealToObserved(dist, u, v, &fitX, &fitY);
        sum += (fitX - seenX) * (fitX - seenX) + (fitY - seenY) * (fitY - seenY);
    }
    return sum / 4.0;
}

// Angle, radians, of the turn between two rotations.
double angleBetween(const Mat3& a, const Transform3x4& b) {
    double trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += a[k][i] * b[k][i];
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
}

struct Solution {
    Mat3 r;
    Vec3 t;
    double error = -1.0;
};

Transform3x4 transformOf(const Solution& s, const PosePoint2& centre) {
    Transform3x4 m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) m[i][j] = s.r[i][j];
        // The fit placed the square's centre at t; the caller's origin is
        // centre mm away from it.
        m[i][3] = s.t[i] - s.r[i][0] * centre[0] - s.r[i][1] * centre[1];
    }
    return m;
}

}  // namespace

int arSquarePoses(const CameraParam& camera, const DetectedMarker& marker,
                  const PosePoint2& centreMm, double widthMm, const Transform3x4* previous,
                  MarkerPoses* poses) {
    *poses = MarkerPoses{};
    if (marker.direction < 0 || !(widthMm > 0.0)) return -1;
    Corners c;
    c.projection = camera.projection;
    const double half = widthMm / 2.0;
    constexpr double kSigns[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    for (int k = 0; k < 4; ++k) {
        // Model corner k is detected corner (k - direction) mod 4.
        c.image[k] = marker.corner[((k - marker.direction) % 4 + 4) % 4];
        c.model[k] = {kSigns[k][0] * half, kSigns[k][1] * half};
    }
    // Normalised image points: the left 3 x 3 of the projection (upper
    // triangular) undone.
    const Matrix3x4& p = camera.projection;
    std::array<PosePoint2, 4> normalised;
    for (int i = 0; i < 4; ++i) {
        const double y = (c.image[i][1] - p[1][2]) / p[1][1];
        normalised[i] = {(c.image[i][0] - p[0][2] - p[0][1] * y) / p[0][0], y};
    }
    // The square's homography, model plane -> normalised image (detection's
    // four-point solve; h[8] = 1).
    PatternHomography hv;
    if (arPatternHomography(c.model, normalised, &hv) < 0) return -1;
    const Mat3 h{{{hv[0], hv[1], hv[2]}, {hv[3], hv[4], hv[5]}, {hv[6], hv[7], hv[8]}}};
    std::array<Solution, 2> s;
    if (!planeRotations(h, &s[0].r, &s[1].r)) return -1;
    int usable = 0;
    for (Solution& one : s) {
        if (!fitTranslation(c, normalised, one.r, &one.t)) continue;
        refine(c, &one.r, &one.t);
        one.error = observedError(c, camera.distortion, one.r, one.t);
        usable += one.error >= 0.0;
    }
    if (usable == 0) return -1;
    if (s[1].error >= 0.0 && (s[0].error < 0.0 || s[1].error < s[0].error)) std::swap(s[0], s[1]);
    // s[0] fits better. The other takes over only when it fits nearly as well
    // and is nearer the previous frame's pose.
    if (previous && s[1].error >= 0.0 && s[1].error <= kAmbiguityRatio * s[0].error &&
        angleBetween(s[1].r, *previous) < angleBetween(s[0].r, *previous)) {
        std::swap(s[0], s[1]);
        poses->byContinuity = true;
    }
    poses->chosen = transformOf(s[0], centreMm);
    poses->chosenError = s[0].error;
    if (s[1].error >= 0.0) {
        poses->other = transformOf(s[1], centreMm);
        poses->otherError = s[1].error;
    }
    return 0;
}

double arTrackerPoses(ArTracker* tracker, const DetectedMarker& marker, const PosePoint2& centreMm,
                      double widthMm, MarkerPoses* poses) {
    *poses = MarkerPoses{};
    if (arTrackerSettings(tracker).pose == morun::PoseMethod::RotationSearch) {
        Transform3x4 transform;
        const double error = arMarkerPose(tracker, marker, centreMm, widthMm, &transform);
        if (error >= 0.0) {
            poses->chosen = transform;
            poses->chosenError = error;
        }
        return error;
    }
    RememberedPose* memory = arTrackerRememberedPose(tracker, marker.patternId);
    const int64_t frame = arTrackerFrameNumber(tracker);
    const Transform3x4* previous = nullptr;
    if (memory) {
        // The pose this marker had before this frame, if recent.
        if (memory->frame > 0 && memory->frame < frame && frame - memory->frame <= kMaxMemoryAge)
            previous = &memory->transform;
        else if (memory->frame == frame && memory->earlierFrame > 0 &&
                 frame - memory->earlierFrame <= kMaxMemoryAge)
            previous = &memory->earlier;
    }
    if (arSquarePoses(arTrackerCamera(tracker), marker, centreMm, widthMm, previous, poses) < 0)
        return -1.0;
    if (memory) {
        if (memory->frame != frame) {
            memory->earlierFrame = memory->frame;
            memory->earlier = memory->transform;
        }
        memory->frame = frame;
        memory->transform = poses->chosen;
    }
    return poses->chosenError;
}
