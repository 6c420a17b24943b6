// Translation fit, rotation search and the marker pose, on exact markers,
// mostly through a distortion-free camera (the lens has its own test here, and
// the rendered-frame accuracy test runs through the shipped one).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "morun/pose.h"
#include "tests/pose/pose_support.h"
#include "tests/support/stage_tracker.h"

namespace {

using namespace posetest;

// The test camera with the distortion switched off: ideal = observed.
CameraParam distortionFree() {
    CameraParam c = testCamera();
    c.distortion = {c.distortion[0], c.distortion[1], 0.0, 1.0};
    return c;
}

class PoseRefine : public testing::Test {
protected:
    testsupport::TrackerPtr tracker = testsupport::stageTracker(distortionFree());
};

Transform3x4 filled(double value) {
    Transform3x4 t;
    for (auto& row : t) row.fill(value);
    return t;
}

double translationDifference(const Transform3x4& a, const Transform3x4& b) {
    return std::hypot(a[0][3] - b[0][3], a[1][3] - b[1][3], a[2][3] - b[2][3]);
}

// A rotation turned by `deg` about a fixed, oblique axis.
Rotation3x3 perturbed(const Rotation3x3& r, double deg) {
    const double n[3] = {0.48, -0.6, 0.64};  // unit
    const double c = std::cos(deg * M_PI / 180), s = std::sin(deg * M_PI / 180), k = 1 - c;
    const double turn[3][3] = {
        {c + n[0] * n[0] * k, n[0] * n[1] * k - n[2] * s, n[0] * n[2] * k + n[1] * s},
        {n[1] * n[0] * k + n[2] * s, c + n[1] * n[1] * k, n[1] * n[2] * k - n[0] * s},
        {n[2] * n[0] * k - n[1] * s, n[2] * n[1] * k + n[0] * s, c + n[2] * n[2] * k}};
    Rotation3x3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int m = 0; m < 3; ++m) out[i][j] += turn[i][m] * r[m][j];
    return out;
}

}  // namespace

// With direction 1 model corner 0 (the picture's top-left) is detected corner
// 3, corner 1 is 0, corner 2 is 1 and corner 3 is 2. The marker is built by
// hand here, not through detectedMarker, so the helper is checked too.
TEST_F(PoseRefine, PairsModelCornersWithDetectedCornersByDirection) {
    const Matrix3x4& p = arTrackerCamera(tracker.get()).projection;
    const Transform3x4 truth = markerPose(25, 35, 70, {30, -20, 500});
    const std::array<PosePoint2, 4> picture = idealCorners(p, truth);
    DetectedMarker byHand = detectedMarker(picture, 0);
    byHand.direction = 1;
    byHand.corner = {picture[1], picture[2], picture[3], picture[0]};
    for (int j = 0; j < 4; ++j) {
        const PosePoint2& a = byHand.corner[j];
        const PosePoint2& b = byHand.corner[(j + 1) % 4];
        const double nx = a[1] - b[1], ny = b[0] - a[0], len = std::hypot(nx, ny);
        byHand.edgeLine[j] = {nx / len, ny / len, -(nx * a[0] + ny * a[1]) / len};
    }
    const DetectedMarker helper = detectedMarker(picture, 1);
    ASSERT_EQ(helper.corner, byHand.corner);

    Transform3x4 pose;
    const double error = arMarkerPose(tracker.get(), byHand, {0, 0}, 80.0, &pose);
    ASSERT_GE(error, 0.0);
    EXPECT_LT(error, 1e-3);
    EXPECT_LT(rotationDifferenceDeg(rotationOf(pose), rotationOf(truth)), 0.05);
    EXPECT_LT(translationDifference(pose, truth), 0.5);
    // Model corner 0 lands on detected corner 3.
    const PosePoint2 topLeft = projectIdeal(p, transformPoint(pose, squareCorners()[0]));
    EXPECT_NEAR(topLeft[0], byHand.corner[3][0], 0.05);
    EXPECT_NEAR(topLeft[1], byHand.corner[3][1], 0.05);
}

TEST_F(PoseRefine, DirectionOnlyRelabelsCorners) {
    const Matrix3x4& p = arTrackerCamera(tracker.get()).projection;
    std::array<PosePoint2, 4> picture = idealCorners(p, markerPose(140, 50, 200, {-40, 60, 800}));
    picture[2][0] += 0.3;
    Transform3x4 first;
    const double firstError = arMarkerPose(tracker.get(), detectedMarker(picture, 0), {0, 0}, 80.0, &first);
    ASSERT_GE(firstError, 0.0);
    for (int direction = 1; direction < 4; ++direction) {
        SCOPED_TRACE(direction);
        Transform3x4 pose;
        EXPECT_EQ(arMarkerPose(tracker.get(), detectedMarker(picture, direction), {0, 0}, 80.0, &pose),
                  firstError);
        EXPECT_EQ(pose, first);
    }
}

TEST_F(PoseRefine, FailedInitialRotationLeavesTheOutput) {
    const Matrix3x4& p = arTrackerCamera(tracker.get()).projection;
    DetectedMarker m = detectedMarker(idealCorners(p, markerPose(0, 20, 0, {0, 0, 400})), 2);
    m.edgeLine[2] = m.edgeLine[0];  // opposite edges on one line
    Transform3x4 pose = filled(7.0);
    EXPECT_EQ(arMarkerPose(tracker.get(), m, {0, 0}, 80.0, &pose), -1.0);
    EXPECT_EQ(pose, filled(7.0));
}

// The centre moves the marker origin: the square's centre gets marker
// coordinates (10, 0), the fit itself is the same.
TEST_F(PoseRefine, CentreOffsetMovesOnlyTheTranslation) {
    const Matrix3x4& p = arTrackerCamera(tracker.get()).projection;
    const DetectedMarker m =
        detectedMarker(idealCorners(p, markerPose(60, 40, 330, {70, 20, 600})), 3);
    Transform3x4 centred, shifted;
    const double e0 = arMarkerPose(tracker.get(), m, {0, 0}, 80.0, &centred);
    const double e1 = arMarkerPose(tracker.get(), m, {10, 0}, 80.0, &shifted);
    ASSERT_GE(e0, 0.0);
    EXPECT_EQ(e1, e0);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_EQ(shifted[r][c], centred[r][c]);
        EXPECT_NEAR(shifted[r][3], centred[r][3] - 10.0 * centred[r][0], 1e-9);
    }
}

// Near the frame's corner the lens moves the corners by several pixels. The
// fit scores observed corners against projections through the same lens, so
// the exact corners give the exact pose; scoring them against the lens-free
// projection would tilt it by degrees.
TEST_F(PoseRefine, LensDistortionDoesNotBiasThePose) {
    ASSERT_EQ(arTrackerSetCamera(tracker.get(), testCamera()), 0);
    const Matrix3x4& p = arTrackerCamera(tracker.get()).projection;
    const Transform3x4 truth = markerPose(20, 30, 60, {190, 130, 450});
    const std::array<PosePoint2, 4> picture = idealCorners(p, truth);
    double shift = 0.0;  // how far the lens moves the farthest corner, pixels
    for (const auto& corner : picture) {
        double x, y;
        arCameraIdealToObserved(arTrackerCamera(tracker.get()).distortion, corner[0], corner[1], &x, &y);
        shift = std::max(shift, std::hypot(x - corner[0], y - corner[1]));
    }
    ASSERT_GT(shift, 5.0);
    Transform3x4 pose;
    const double error = arMarkerPose(tracker.get(), detectedMarker(picture, 2), {0, 0}, 80.0, &pose);
    ASSERT_GE(error, 0.0);
    EXPECT_LT(error, 1e-3);
    EXPECT_LT(rotationDifferenceDeg(rotationOf(pose), rotationOf(truth)), 0.05);
    EXPECT_LT(translationDifference(pose, truth), 0.5);
}

// Runs continue until one has an error below 1.0, at most five, each starting
// from the rotation the previous one refined, and the last one's error is the
// result. Replayed here run by run for a good marker and for a quadrilateral
// no square fits.
TEST_F(PoseRefine, RunsUntilAGoodFitOrFiveRuns) {
    const CameraParam& camera = arTrackerCamera(tracker.get());
    const Transform3x4 truth = markerPose(10, 45, 30, {0, 0, 300});
    std::array<PosePoint2, 4> skewed = idealCorners(camera.projection, truth);
    skewed[1][0] += 25.0;
    struct Case {
        const char* name;
        std::array<PosePoint2, 4> picture;
        int runs;
    };
    const Case cases[] = {{"square", idealCorners(camera.projection, truth), 1},
                          {"skewed", skewed, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DetectedMarker m = detectedMarker(c.picture, 1);
        Rotation3x3 r;
        ASSERT_EQ(arRotationFromEdges(m, camera.projection, &r), 0);
        PosePoint2 image[4], model[4];
        const auto square = squareCorners();
        for (int k = 0; k < 4; ++k) {
            image[k] = m.corner[(k + 3) % 4];
            model[k] = {square[k][0], square[k][1]};
        }
        double error = 0.0;
        Transform3x4 replay;
        int runs = 0;
        do {
            error = arPoseFitCentered(tracker.get(), &r, image, model, 4, &replay, camera.distortion,
                                      camera.projection);
            ++runs;
        } while (error >= 1.0 && runs < 5);
        EXPECT_EQ(runs, c.runs);

        Transform3x4 pose = filled(7.0);
        EXPECT_EQ(arMarkerPose(tracker.get(), m, {0, 0}, 80.0, &pose), error);
        EXPECT_EQ(pose, replay);
    }
}

// Points off the plane: the fit keeps an exact start exact (the translation
// solve), and from a rotation 2 degrees off it ends much closer.
TEST_F(PoseRefine, FitPointsRecoversAPoseFromSpacePoints) {
    const CameraParam& camera = arTrackerCamera(tracker.get());
    const Transform3x4 truth = markerPose(33, 25, 160, {-20, 15, 450});
    std::vector<PoseVec3> model;
    std::vector<PosePoint2> image;
    for (int i = 0; i < 8; ++i) {
        model.push_back({i & 1 ? 30.0 : -30.0, i & 2 ? 30.0 : -30.0, i & 4 ? 60.0 : 0.0});
        image.push_back(projectIdeal(camera.projection, transformPoint(truth, model.back())));
    }
    struct Case {
        double startDeg, maxErrorPx2, maxRotationDeg, maxTranslationMm;
    };
    constexpr Case kCases[] = {{0.0, 1e-12, 1e-6, 1e-6}, {2.0, 0.5, 1.0, 1.0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.startDeg);
        Rotation3x3 r = perturbed(rotationOf(truth), c.startDeg);
        Transform3x4 pose;
        const double error = arPoseFitPoints(tracker.get(), &r, image.data(), model.data(), 8, &pose,
                                             camera.distortion, camera.projection);
        EXPECT_LT(error, c.maxErrorPx2);
        EXPECT_EQ(rotationOf(pose), r);
        EXPECT_LT(rotationDifferenceDeg(r, rotationOf(truth)), c.maxRotationDeg);
        EXPECT_LT(translationDifference(pose, truth), c.maxTranslationMm);
    }
}

// The fit's point buffers hold kMaxPosePoints: one more is refused with
// everything untouched, as is a fit without points.
TEST_F(PoseRefine, FitTakesAtMostItsBufferOfPoints) {
    const CameraParam& camera = arTrackerCamera(tracker.get());
    const Transform3x4 truth = markerPose(15, 30, 45, {10, 10, 500});
    std::vector<PosePoint2> model, image;
    for (int i = 0; i <= kMaxPosePoints; ++i) {
        const PoseVec3 point = {-40.0 + (i % 25) * 80.0 / 24, -40.0 + (i / 25) * 80.0 / 20, 0.0};
        model.push_back({point[0], point[1]});
        image.push_back(projectIdeal(camera.projection, transformPoint(truth, point)));
    }
    const Rotation3x3 start = rotationOf(truth);
    for (const int count : {kMaxPosePoints + 1, 0, -1}) {
        SCOPED_TRACE(count);
        Rotation3x3 r = start;
        Transform3x4 pose = filled(7.0);
        EXPECT_EQ(arPoseFitCentered(tracker.get(), &r, image.data(), model.data(), count, &pose, camera.distortion,
                                    camera.projection),
                  -1.0);
        EXPECT_EQ(r, start);
        EXPECT_EQ(pose, filled(7.0));
        std::vector<PoseVec3> space(model.size());
        EXPECT_EQ(arPoseFitPoints(tracker.get(), &r, image.data(), space.data(), count, &pose, camera.distortion,
                                  camera.projection),
                  -1.0);
        EXPECT_EQ(r, start);
        EXPECT_EQ(pose, filled(7.0));
    }
    Rotation3x3 r = start;
    Transform3x4 pose;
    const double error = arPoseFitCentered(tracker.get(), &r, image.data(), model.data(), kMaxPosePoints, &pose,
                                           camera.distortion, camera.projection);
    EXPECT_LT(error, 1e-12);
    EXPECT_LT(rotationDifferenceDeg(rotationOf(pose), rotationOf(truth)), 1e-6);
    EXPECT_LT(translationDifference(pose, truth), 1e-6);
}

// Three degrees off in b alone. Degrees off after each round (step): 3 (10,
// the centre wins, halve), -2 (5), -2 (5, halve), 0.5 (2.5), 0.5 (2.5, halve),
// 0.5 (1.25, halve), -0.125 (0.625), -0.125 (0.625, halve), -0.125 (0.3125,
// halve), 0.03125 (0.15625). A search that kept its step would stay 3 off;
// a and c never move.
TEST_F(PoseRefine, SearchHalvesItsStepWhenTheCentreWins) {
    const Matrix3x4& p = arTrackerCamera(tracker.get()).projection;
    const double a = 0.8, b = 2.4, c = -1.1;
    Rotation3x3 truth;
    arRotationFromAngles(a, b, c, &truth);
    const PoseVec3 t = {-30, 40, 600};
    const auto square = squareCorners();
    PosePoint2 observed[4];
    for (int k = 0; k < 4; ++k) {
        PoseVec3 x;
        for (int i = 0; i < 3; ++i)
            x[i] = truth[i][0] * square[k][0] + truth[i][1] * square[k][1] + t[i];
        observed[k] = projectIdeal(p, x);
    }
    Rotation3x3 r;
    arRotationFromAngles(a, b + 3 * M_PI / 180, c, &r);
    const double error =
        arRotationSearch(tracker.get(), &r, t, p, arTrackerCamera(tracker.get()).distortion, square.data(), observed, 4);
    double a2, b2, c2;
    arRotationToAngles(&r, &a2, &b2, &c2);
    EXPECT_NEAR(a2, a, 1e-9);
    EXPECT_NEAR(b2, b + 0.03125 * M_PI / 180, 1e-9);
    EXPECT_NEAR(c2, c, 1e-9);
    EXPECT_LT(error, 1e-3);
}

// The matrix the search scores with is P [R(a, b, c) | t].
TEST(PoseProjection, IsTheCameraTimesTheTransform) {
    const Matrix3x4 p = testCamera().projection;
    const Transform3x4 pose = markerPose(70, 40, 100, {-30, 40, 600});
    Rotation3x3 r = rotationOf(pose);
    double a, b, c;
    arRotationToAngles(&r, &a, &b, &c);
    const PoseVec3 t = {pose[0][3], pose[1][3], pose[2][3]};
    Matrix3x4 m;
    ASSERT_EQ(arPoseProjection(a, b, c, t, p, &m), 0);
    for (const auto& x : squareCorners()) {
        const PosePoint2 expected = projectIdeal(p, transformPoint(pose, x));
        double h[3];
        for (int i = 0; i < 3; ++i)
            h[i] = m[i][0] * x[0] + m[i][1] * x[1] + m[i][2] * x[2] + m[i][3];
        EXPECT_NEAR(h[0] / h[2], expected[0], 1e-9);
        EXPECT_NEAR(h[1] / h[2], expected[1], 1e-9);
    }
}

// Points at the marker origin project to one place whatever the rotation, so
// all 27 candidates tie: the first, (-1, -1, -1), wins every round, the step
// never halves, and the angles move ten full steps.
TEST_F(PoseRefine, SearchTiesGoToTheFirstCandidate) {
    const Matrix3x4& p = arTrackerCamera(tracker.get()).projection;
    const PoseVec3 origin[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    const PoseVec3 t = {10, -20, 400};
    const PosePoint2 at = projectIdeal(p, t);
    const PosePoint2 observed[3] = {{at[0] + 3, at[1] + 4}, {at[0] + 3, at[1] + 4}, {at[0], at[1]}};
    Rotation3x3 r;
    arRotationFromAngles(1.0, 1.5, 0.5, &r);
    const double error =
        arRotationSearch(tracker.get(), &r, t, p, arTrackerCamera(tracker.get()).distortion, origin, observed, 3);
    EXPECT_NEAR(error, 50.0 / 3, 1e-9);
    const double tenSteps = 10 * 10 * M_PI / 180;
    Rotation3x3 expected;
    arRotationFromAngles(1.0 - tenSteps, 1.5 - tenSteps, 0.5 - tenSteps, &expected);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(r[i][j], expected[i][j], 1e-12);
}

namespace {

// The search as its steps read: every candidate's rotation and projection
// made afresh with arPoseProjection.
double plainRotationSearch(Rotation3x3* rotation, const PoseVec3& t, const Matrix3x4& p,
                           const CameraDistortion& distortion, const PoseVec3* model,
                           const PosePoint2* observed, int count) {
    double a, b, c;
    arRotationToAngles(rotation, &a, &b, &c);
    double step = 0.17453292519943295;
    double ma = 0, mb = 0, mc = 0;
    int oa = 0, ob = 0, oc = 0;
    double minimum = 1e9;
    for (int round = 0; round < 10; ++round) {
        minimum = 1e9;
        for (int i = -1; i <= 1; ++i) {
            for (int j = -1; j <= 1; ++j) {
                for (int k = -1; k <= 1; ++k) {
                    const double ca = a + i * step, cb = b + j * step, cc = c + k * step;
                    Matrix3x4 m;
                    arPoseProjection(ca, cb, cc, t, p, &m);
                    double e = 0.0;
                    for (int n = 0; n < count; ++n) {
                        const PoseVec3& x = model[n];
                        double h[3];
                        for (int r = 0; r < 3; ++r)
                            h[r] = m[r][0] * x[0] + m[r][1] * x[1] + m[r][2] * x[2] + m[r][3];
                        double sx, sy;
                        arCameraIdealToObserved(distortion, h[0] / h[2], h[1] / h[2], &sx, &sy);
                        e += (observed[n][0] - sx) * (observed[n][0] - sx) +
                             (observed[n][1] - sy) * (observed[n][1] - sy);
                    }
                    if (e < minimum) {
                        minimum = e;
                        ma = ca, mb = cb, mc = cc;
                        oa = i, ob = j, oc = k;
                    }
                }
            }
        }
        if (oa == 0 && ob == 0 && oc == 0) step /= 2;
        a = ma, b = mb, c = mc;
    }
    arRotationFromAngles(ma, mb, mc, rotation);
    return minimum / count;
}

}  // namespace

// The search works out each round's sines and cosines once, and scores two
// candidates at a time unless the context's kernels are the scalar ones; either
// way the result must be that of the plain steps to the bit.
TEST(RotationSearch, MatchesThePlainStepsToTheBit) {
    for (PixelKernel kind : {PixelKernel::Best, PixelKernel::Scalar}) {
        SCOPED_TRACE(kind == PixelKernel::Scalar ? "one candidate at a time" : "best kernels");
        const CameraParam camera = testCamera();
        const testsupport::TrackerPtr tracker = testsupport::stageTracker(camera, kind);
        std::mt19937 rng(9);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        std::normal_distribution<double> noise(0.0, 0.5);
        for (int trial = 0; trial < 300; ++trial) {
            SCOPED_TRACE(testing::Message() << "trial " << trial);
            const double z = 250 + 750 * u(rng);
            const Transform3x4 truth =
                markerPose(360 * u(rng), 60 * u(rng), 360 * u(rng),
                           {(u(rng) - 0.5) * 0.5 * z, (u(rng) - 0.5) * 0.4 * z, z});
            const auto square = squareCorners();
            PosePoint2 observed[4];
            for (int k = 0; k < 4; ++k) {
                const PosePoint2 ideal =
                    projectIdeal(camera.projection, transformPoint(truth, square[k]));
                arCameraIdealToObserved(camera.distortion, ideal[0] + noise(rng),
                                        ideal[1] + noise(rng), &observed[k][0], &observed[k][1]);
            }
            const PoseVec3 t = {truth[0][3] + noise(rng), truth[1][3] + noise(rng), truth[2][3]};
            Rotation3x3 fast = perturbed(rotationOf(truth), 15 * u(rng));
            Rotation3x3 plain = fast;
            const double fastError = arRotationSearch(
                tracker.get(), &fast, t, camera.projection, camera.distortion, square.data(), observed, 4);
            const double plainError = plainRotationSearch(
                &plain, t, camera.projection, camera.distortion, square.data(), observed, 4);
            ASSERT_EQ(fastError, plainError);
            ASSERT_EQ(fast, plain);
        }
        // Quadrilaterals no square fits (the fit runs five times on them), and a
        // model point that every candidate puts exactly on the distortion centre.
        Matrix3x4 centred = camera.projection;
        centred[0] = {700.0, 0.0, 320.0, 0.0};
        centred[1] = {0.0, 700.0, 240.0, 0.0};
        centred[2] = {0.0, 0.0, 1.0, 0.0};
        const CameraDistortion centredLens = {320.0, 240.0, camera.distortion[2], 0.99};
        for (int trial = 0; trial < 100; ++trial) {
            SCOPED_TRACE(testing::Message() << "odd shape " << trial);
            const bool onCentre = trial % 10 == 0;
            const Matrix3x4& p = onCentre ? centred : camera.projection;
            const CameraDistortion& lens = onCentre ? centredLens : camera.distortion;
            const auto square = squareCorners();
            std::vector<PoseVec3> model(square.begin(), square.end());
            if (onCentre) model.push_back({0.0, 0.0, 0.0});
            std::vector<PosePoint2> observed;
            for (size_t k = 0; k < model.size(); ++k)
                observed.push_back({640 * u(rng), 480 * u(rng)});
            const PoseVec3 t =
                onCentre ? PoseVec3{0.0, 0.0, 500.0}
                         : PoseVec3{200 * u(rng) - 100, 200 * u(rng) - 100, 300 + 500 * u(rng)};
            Rotation3x3 fast = perturbed(rotationOf(markerPose(0, 0, 0, {0, 0, 500})), 40 * u(rng));
            Rotation3x3 plain = fast;
            const int count = static_cast<int>(model.size());
            const double fastError =
                arRotationSearch(tracker.get(), &fast, t, p, lens, model.data(), observed.data(), count);
            const double plainError =
                plainRotationSearch(&plain, t, p, lens, model.data(), observed.data(), count);
            ASSERT_GT(fastError, 1.0);  // a poor fit
            ASSERT_EQ(fastError, plainError);
            ASSERT_EQ(fast, plain);
        }
    }
}
