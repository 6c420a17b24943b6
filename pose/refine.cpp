// Translation fit and iterative rotation refinement of a marker's pose, and the
// three-angle parameterisation of rotations the refinement searches over.
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "morun/matrix.h"
#include "morun/pose.h"

namespace {

// Fits run up to this many times per marker, each from the rotation the
// previous one refined, until the error drops below kGoodFitError.
constexpr int kMaxFitRuns = 5;
constexpr double kGoodFitError = 1.0;  // pixels squared

constexpr int kSearchRounds = 10;
constexpr double kSearchFirstStep = 0.17453292519943295;  // radians: 10 degrees
constexpr double kSearchNoCandidate = 1e9;

// Storage of one fit: the centred model points, the image points taken to
// observed pixels, and the least-squares system of the translation solve.
// Rewritten by every fit.
struct PoseScratch {
    std::array<PoseVec3, kMaxPosePoints> modelPoints;        // mm, marker coordinates
    std::array<PosePoint2, kMaxPosePoints> observedPoints;   // observed pixels
    std::array<double, 2 * kMaxPosePoints * 3> a;            // 2n x 3
    std::array<double, 3 * 2 * kMaxPosePoints> aTransposed;  // 3 x 2n
    std::array<double, 2 * kMaxPosePoints> b;                // 2n x 1
};
thread_local PoseScratch poseScratch;

// A cosine-sine pair to its angle in (-pi, pi], after clamping rounding
// overshoots back onto the unit range.
double angleOf(double cosine, double sine) {
    if (cosine > 1.0) {
        cosine = 1.0;
        sine = 0.0;
    }
    if (cosine < -1.0) {
        cosine = -1.0;
        sine = 0.0;
    }
    if (sine > 1.0) {
        sine = 1.0;
        cosine = 0.0;
    }
    if (sine < -1.0) {
        sine = -1.0;
        cosine = 0.0;
    }
    const double angle = std::acos(cosine);
    return sine < 0.0 ? -angle : angle;
}

// Sine and cosine of one angle (or, with Real = Pair, of two).
template <typename Real>
struct SinCos {
    Real s, c;
};

#if defined(__SSE2__)
// Two doubles side by side. The search scores two candidate rotations at once
// in them, with exactly the operations, in exactly the order, that one
// candidate gets alone: packed arithmetic rounds as single arithmetic does, so
// every error comes out bit for bit the same.
struct Pair {
    __m128d v;
    Pair() = default;
    Pair(double x) : v(_mm_set1_pd(x)) {}  // NOLINT: doubles mix in as in scalar code
    Pair(__m128d x) : v(x) {}              // NOLINT
};
inline Pair operator+(Pair a, Pair b) {
    return _mm_add_pd(a.v, b.v);
}
inline Pair operator-(Pair a, Pair b) {
    return _mm_sub_pd(a.v, b.v);
}
inline Pair operator*(Pair a, Pair b) {
    return _mm_mul_pd(a.v, b.v);
}
inline Pair operator/(Pair a, Pair b) {
    return _mm_div_pd(a.v, b.v);
}
inline Pair operator-(Pair a) {
    return _mm_xor_pd(a.v, _mm_set1_pd(-0.0));
}

inline SinCos<Pair> pairOf(const SinCos<double>& first, const SinCos<double>& second) {
    return {_mm_set_pd(second.s, first.s), _mm_set_pd(second.c, first.c)};
}

// arCameraIdealToObserved in both lanes.
inline void idealToObserved(const CameraDistortion& dist, Pair idealX, Pair idealY, Pair* observedX,
                            Pair* observedY) {
    const Pair cx = dist[kDistCentreX];
    const Pair cy = dist[kDistCentreY];
    const Pair p = dist[kDistFactor] / 100000000.0;
    const Pair s = dist[kDistScale];
    const Pair x = (idealX - cx) * s;
    const Pair y = (idealY - cy) * s;
    const Pair d = Pair(1.0) - p * (x * x + y * y);
    // A point on the distortion centre stays there.
    const __m128d centre =
        _mm_and_pd(_mm_cmpeq_pd(x.v, _mm_setzero_pd()), _mm_cmpeq_pd(y.v, _mm_setzero_pd()));
    auto pick = [&](Pair onCentre, Pair general) {
        return Pair(_mm_or_pd(_mm_and_pd(centre, onCentre.v), _mm_andnot_pd(centre, general.v)));
    };
    *observedX = pick(cx, cx + x * d);
    *observedY = pick(cy, cy + y * d);
}
#endif

inline void idealToObserved(const CameraDistortion& dist, double idealX, double idealY,
                            double* observedX, double* observedY) {
    arCameraIdealToObserved(dist, idealX, idealY, observedX, observedY);
}

// R(a, b, c) = Rz(a) Ry(b) Rz(c - a) from the sines and cosines of a, b, c.
template <typename Real>
void rotationFromSinCos(const SinCos<Real>& a, const SinCos<Real>& b, const SinCos<Real>& c,
                        Real r[3][3]) {
    const Real sa = a.s, ca = a.c, sb = b.s, cb = b.c, sc = c.s, cc = c.c;
    r[0][0] = ca * ca * cb * cc + sa * sa * cc + sa * ca * cb * sc - sa * ca * sc;
    r[0][1] = -ca * ca * cb * sc - sa * sa * sc + sa * ca * cb * cc - sa * ca * cc;
    r[0][2] = ca * sb;
    r[1][0] = sa * ca * cb * cc - sa * ca * cc + sa * sa * cb * sc + ca * ca * sc;
    r[1][1] = -sa * ca * cb * sc + sa * ca * sc + sa * sa * cb * cc + ca * ca * cc;
    r[1][2] = sa * sb;
    r[2][0] = -ca * sb * cc - sa * sb * sc;
    r[2][1] = ca * sb * sc - sa * sb * cc;
    r[2][2] = cb;
}

SinCos<double> sinCos(double angle) {
    return {std::sin(angle), std::cos(angle)};
}

// out = projection [rotation | translation].
template <typename Real>
void projectionOf(const Real r[3][3], const PoseVec3& translation, const Matrix3x4& projection,
                  Real out[3][4]) {
    const auto& p = projection;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            out[i][j] = p[i][0] * r[0][j] + p[i][1] * r[1][j] + p[i][2] * r[2][j];
        out[i][3] = p[i][0] * translation[0] + p[i][1] * translation[1] + p[i][2] * translation[2] +
                    p[i][3];
    }
}

// The search's score of one rotation (or two side by side): the sum over the
// points of the squared distance, in observed pixels, between where the
// point was seen and where [rotation | translation] puts it through the lens.
template <typename Real>
Real rotationError(const SinCos<Real>& a, const SinCos<Real>& b, const SinCos<Real>& c,
                   const PoseVec3& translation, const Matrix3x4& projection,
                   const CameraDistortion& distortion, const PoseVec3* modelPoints,
                   const PosePoint2* observedPoints, int count) {
    Real r[3][3];
    rotationFromSinCos(a, b, c, r);
    Real m[3][4];
    projectionOf(r, translation, projection, m);
    Real error = 0.0;
    for (int i = 0; i < count; ++i) {
        const PoseVec3& x = modelPoints[i];
        const Real hx = m[0][0] * x[0] + m[0][1] * x[1] + m[0][2] * x[2] + m[0][3];
        const Real hy = m[1][0] * x[0] + m[1][1] * x[1] + m[1][2] * x[2] + m[1][3];
        const Real h = m[2][0] * x[0] + m[2][1] * x[1] + m[2][2] * x[2] + m[2][3];
        Real seenX, seenY;
        idealToObserved(distortion, hx / h, hy / h, &seenX, &seenY);
        const Real dx = observedPoints[i][0] - seenX;
        const Real dy = observedPoints[i][1] - seenY;
        error = error + (dx * dx + dy * dy);
    }
    return error;
}

// Model corner k of the square, (x, y) in mm.
PosePoint2 squareCorner(int k, const PosePoint2& centre, double width) {
    const double half = width / 2.0;
    constexpr double kSigns[4][2] = {{-1, 1}, {1, 1}, {1, -1}, {-1, -1}};
    return {centre[0] + kSigns[k][0] * half, centre[1] + kSigns[k][1] * half};
}

// The translation that best fits the ideal image points with `rotation` held:
// each point gives x (wz + tz) = p00 (wx + tx) + p01 (wy + ty) + p02 (wz + tz)
// and y (wz + tz) = p11 (wy + ty) + p12 (wz + tz), w = R X, linear in t, solved
// through the normal equations. A singular normal matrix (a single point, or
// points on one viewing ray; a marker's corners never are) is used as far as
// its inversion got.
PoseVec3 solveTranslation(const Rotation3x3& r, const PoseVec3* model, const PosePoint2* image,
                          int count, const Matrix3x4& p) {
    const int rows = 2 * count;
    DMatrix a{poseScratch.a.data(), rows, 3};
    DMatrix aT{poseScratch.aTransposed.data(), 3, rows};
    DMatrix b{poseScratch.b.data(), rows, 1};
    for (int i = 0; i < count; ++i) {
        const double x = image[i][0], y = image[i][1];
        const PoseVec3& m = model[i];
        const double wx = r[0][0] * m[0] + r[0][1] * m[1] + r[0][2] * m[2];
        const double wy = r[1][0] * m[0] + r[1][1] * m[1] + r[1][2] * m[2];
        const double wz = r[2][0] * m[0] + r[2][1] * m[1] + r[2][2] * m[2];
        const double rowX[3] = {p[0][0], p[0][1], p[0][2] - x};
        const double rowY[3] = {0.0, p[1][1], p[1][2] - y};
        for (int j = 0; j < 3; ++j) {
            a.data[(2 * i) * 3 + j] = rowX[j];
            a.data[(2 * i + 1) * 3 + j] = rowY[j];
            aT.data[j * rows + 2 * i] = rowX[j];
            aT.data[j * rows + 2 * i + 1] = rowY[j];
        }
        b.data[2 * i] = wz * x - p[0][0] * wx - p[0][1] * wy - p[0][2] * wz;
        b.data[2 * i + 1] = wz * y - p[1][1] * wy - p[1][2] * wz;
    }
    double normalCells[9], rightCells[3], solutionCells[3];
    DMatrix normal{normalCells, 3, 3}, right{rightCells, 3, 1}, solution{solutionCells, 3, 1};
    arMatrixProduct(&normal, &aT, &a);
    arMatrixProduct(&right, &aT, &b);
    arMatrixInvertInPlace(&normal);
    arMatrixProduct(&solution, &normal, &right);
    return {solutionCells[0], solutionCells[1], solutionCells[2]};
}

}  // namespace

namespace {

// Whether the rotation search scores two candidates at a time (SSE2) or one:
// the pixel kernel kind the context's settings chose, so the plain search is
// built and tested on every processor. Both give the same results, bit for bit.
bool scoresPairs(const ArTracker* tracker) {
#if defined(__SSE2__)
    return arTrackerSettings(tracker).kernel != PixelKernel::Scalar;
#else
    (void)tracker;
    return false;
#endif
}

double fitCentered(bool pairs, Rotation3x3* rotation, const PosePoint2* imagePoints,
                   const PosePoint2* modelPoints, int count, Transform3x4* transform,
                   const CameraDistortion& distortion, const Matrix3x4& projection);
double fitPoints(bool pairs, Rotation3x3* rotation, const PosePoint2* imagePoints,
                 const PoseVec3* modelPoints, int count, Transform3x4* transform,
                 const CameraDistortion& distortion, const Matrix3x4& projection);
double rotationSearch(bool pairs, Rotation3x3* rotation, const PoseVec3& translation,
                      const Matrix3x4& projection, const CameraDistortion& distortion,
                      const PoseVec3* modelPoints, const PosePoint2* observedPoints, int count);

double markerPose(const CameraParam& camera, bool pairs, const DetectedMarker& marker,
                  const PosePoint2& centreMm, double widthMm, Transform3x4* transform) {
    const Matrix3x4& projection = camera.projection;
    Rotation3x3 rotation;
    if (arRotationFromEdges(marker, projection, &rotation) < 0) return -1.0;
    PosePoint2 imagePoints[4], modelPoints[4];
    for (int k = 0; k < 4; ++k) {
        // Model corner k is detected corner (k - direction) mod 4.
        imagePoints[k] = marker.corner[((k - marker.direction) % 4 + 4) % 4];
        modelPoints[k] = squareCorner(k, centreMm, widthMm);
    }
    double error = 0.0;
    for (int run = 0; run < kMaxFitRuns; ++run) {
        error = fitCentered(pairs, &rotation, imagePoints, modelPoints, 4, transform,
                            camera.distortion, projection);
        if (error < kGoodFitError) break;
    }
    return error;
}

}  // namespace

double arMarkerPose(const ArTracker* tracker, const DetectedMarker& marker,
                    const PosePoint2& centreMm, double widthMm, Transform3x4* transform) {
    return markerPose(arTrackerCamera(tracker), scoresPairs(tracker), marker, centreMm, widthMm,
                      transform);
}

double arTrackerPose(ArTracker* tracker, const DetectedMarker& marker, const PosePoint2& centreMm,
                     double widthMm, Transform3x4* transform) {
    MarkerPoses poses;
    const double error = arTrackerPoses(tracker, marker, centreMm, widthMm, &poses);
    if (error >= 0.0) *transform = poses.chosen;
    return error;
}

double arPoseFitCentered(const ArTracker* tracker, Rotation3x3* rotation,
                         const PosePoint2* imagePoints,
                         const PosePoint2* modelPoints, int count, Transform3x4* transform,
                         const CameraDistortion& distortion, const Matrix3x4& projection) {
    return fitCentered(scoresPairs(tracker), rotation, imagePoints, modelPoints, count,
                       transform, distortion, projection);
}

double arPoseFitPoints(const ArTracker* tracker, Rotation3x3* rotation,
                       const PosePoint2* imagePoints,
                       const PoseVec3* modelPoints, int count, Transform3x4* transform,
                       const CameraDistortion& distortion, const Matrix3x4& projection) {
    return fitPoints(scoresPairs(tracker), rotation, imagePoints, modelPoints, count,
                     transform, distortion, projection);
}

double arRotationSearch(const ArTracker* tracker, Rotation3x3* rotation, const PoseVec3& translation,
                        const Matrix3x4& projection, const CameraDistortion& distortion,
                        const PoseVec3* modelPoints, const PosePoint2* observedPoints, int count) {
    return rotationSearch(scoresPairs(tracker), rotation, translation, projection,
                          distortion, modelPoints, observedPoints, count);
}

namespace {

double fitCentered(bool pairs, Rotation3x3* rotation, const PosePoint2* imagePoints,
                   const PosePoint2* modelPoints, int count, Transform3x4* transform,
                   const CameraDistortion& distortion, const Matrix3x4& projection) {
    if (count < 1 || count > kMaxPosePoints) return -1.0;
    double xMin = 1e10, yMin = 1e10, xMax = -1e10, yMax = -1e10;
    for (int i = 0; i < count; ++i) {
        if (modelPoints[i][0] < xMin) xMin = modelPoints[i][0];
        if (modelPoints[i][0] > xMax) xMax = modelPoints[i][0];
        if (modelPoints[i][1] < yMin) yMin = modelPoints[i][1];
        if (modelPoints[i][1] > yMax) yMax = modelPoints[i][1];
    }
    const double offsetX = -(xMax + xMin) / 2.0, offsetY = -(yMax + yMin) / 2.0;
    for (int i = 0; i < count; ++i)
        poseScratch.modelPoints[i] = {modelPoints[i][0] + offsetX, modelPoints[i][1] + offsetY,
                                      0.0};
    const double error = fitPoints(pairs, rotation, imagePoints, poseScratch.modelPoints.data(),
                                   count, transform, distortion, projection);
    // Back to the caller's origin: the fit placed the box centre at t.
    for (int r = 0; r < 3; ++r)
        (*transform)[r][3] += (*transform)[r][0] * offsetX + (*transform)[r][1] * offsetY;
    return error;
}

double fitPoints(bool pairs, Rotation3x3* rotation, const PosePoint2* imagePoints,
                 const PoseVec3* modelPoints, int count, Transform3x4* transform,
                 const CameraDistortion& distortion, const Matrix3x4& projection) {
    if (count < 1 || count > kMaxPosePoints) return -1.0;
    // The search scores in observed pixels, where the corners were seen, so
    // the projection it compares them with goes through the lens too: the
    // distortion-free projection alone would pull every pose towards the
    // lens's picture of it, by degrees near the frame's edge. The translation
    // solve is linear in the distortion-free projection, so it takes the ideal
    // points.
    PosePoint2* observed = poseScratch.observedPoints.data();
    for (int i = 0; i < count; ++i)
        arCameraIdealToObserved(distortion, imagePoints[i][0], imagePoints[i][1], &observed[i][0],
                                &observed[i][1]);
    PoseVec3 t = solveTranslation(*rotation, modelPoints, imagePoints, count, projection);
    rotationSearch(pairs, rotation, t, projection, distortion, modelPoints, observed, count);
    t = solveTranslation(*rotation, modelPoints, imagePoints, count, projection);
    const double error =
        rotationSearch(pairs, rotation, t, projection, distortion, modelPoints, observed, count);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) (*transform)[r][c] = (*rotation)[r][c];
        (*transform)[r][3] = t[r];
    }
    return error;
}

double rotationSearch(bool pairs, Rotation3x3* rotation, const PoseVec3& translation,
                      const Matrix3x4& projection, const CameraDistortion& distortion,
                      const PoseVec3* modelPoints, const PosePoint2* observedPoints, int count) {
    double angles[3];
    arRotationToAngles(rotation, &angles[0], &angles[1], &angles[2]);
    double step = kSearchFirstStep;
    // The best candidate survives from round to round: a round in which
    // nothing scores below kSearchNoCandidate keeps the previous round's.
    double best[3] = {0.0, 0.0, 0.0};
    int bestOffset[3] = {0, 0, 0};
    double minimum = kSearchNoCandidate;
    for (int round = 0; round < kSearchRounds; ++round) {
        // Each angle takes three values per round: their sines and cosines
        // are worked out once, not once per candidate.
        double value[3][3];
        SinCos<double> trig[3][3];
        for (int k = 0; k < 3; ++k) {
            for (int offset = -1; offset <= 1; ++offset) {
                value[k][offset + 1] = angles[k] + offset * step;
                trig[k][offset + 1] = sinCos(value[k][offset + 1]);
            }
        }
        // The 27 candidates in order a, b, c, each offset -1, 0, +1; scored
        // two at a time where the processor can.
        constexpr int kCandidates = 27;
        auto angleOffsets = [](int candidate) {
            return std::array<int, 3>{candidate / 9 - 1, candidate / 3 % 3 - 1, candidate % 3 - 1};
        };
        double errors[kCandidates];
        int next = 0;
#if defined(__SSE2__)
        for (; pairs && next + 2 <= kCandidates; next += 2) {
            const std::array<int, 3> first = angleOffsets(next), second = angleOffsets(next + 1);
            SinCos<Pair> pair[3];
            for (int k = 0; k < 3; ++k)
                pair[k] = pairOf(trig[k][first[k] + 1], trig[k][second[k] + 1]);
            const Pair e = rotationError(pair[0], pair[1], pair[2], translation, projection,
                                         distortion, modelPoints, observedPoints, count);
            _mm_storeu_pd(&errors[next], e.v);
        }
#endif
        for (; next < kCandidates; ++next) {
            const std::array<int, 3> o = angleOffsets(next);
            errors[next] =
                rotationError(trig[0][o[0] + 1], trig[1][o[1] + 1], trig[2][o[2] + 1], translation,
                              projection, distortion, modelPoints, observedPoints, count);
        }
        minimum = kSearchNoCandidate;
        for (int candidate = 0; candidate < kCandidates; ++candidate) {
            // Strict: the first candidate to reach a minimum keeps it, and a
            // NaN from a point at zero depth never wins.
            if (errors[candidate] < minimum) {
                minimum = errors[candidate];
                const std::array<int, 3> o = angleOffsets(candidate);
                for (int k = 0; k < 3; ++k) {
                    best[k] = value[k][o[k] + 1];
                    bestOffset[k] = o[k];
                }
            }
        }
        if (bestOffset[0] == 0 && bestOffset[1] == 0 && bestOffset[2] == 0) step /= 2.0;
        for (int k = 0; k < 3; ++k) angles[k] = best[k];
    }
    arRotationFromAngles(best[0], best[1], best[2], rotation);
    return minimum / count;
}

}  // namespace

int arPoseProjection(double a, double b, double c, const PoseVec3& translation,
                     const Matrix3x4& projection, Matrix3x4* out) {
    double r[3][3];
    rotationFromSinCos(sinCos(a), sinCos(b), sinCos(c), r);
    double m[3][4];
    projectionOf(r, translation, projection, m);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) (*out)[i][j] = m[i][j];
    return 0;
}

int arRotationToAngles(Rotation3x3* rotation, double* a, double* b, double* c) {
    auto& r = *rotation;
    if (r[2][2] > 1.0) r[2][2] = 1.0;
    if (r[2][2] < -1.0) r[2][2] = -1.0;
    const double tilt = std::acos(r[2][2]);
    const double sinTilt = std::sin(tilt);
    if (tilt >= 1e-6) {
        *a = angleOf(r[0][2] / sinTilt, r[1][2] / sinTilt);
        *b = tilt;
        const double q = r[0][2] * r[0][2] + r[1][2] * r[1][2];
        *c = angleOf(-(r[0][2] * r[2][0] + r[1][2] * r[2][1]) / q,
                     (r[0][2] * r[2][1] - r[1][2] * r[2][0]) / q);
    } else {
        // Looking straight along the marker's z axis a and c - a are one turn
        // about z: put it all in c.
        *a = 0.0;
        *b = 0.0;
        *c = angleOf(r[0][0], r[1][0]);
    }
    return 0;
}

int arRotationFromAngles(double a, double b, double c, Rotation3x3* rotation) {
    double r[3][3];
    rotationFromSinCos(sinCos(a), sinCos(b), sinCos(c), r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) (*rotation)[i][j] = r[i][j];
    return 0;
}
