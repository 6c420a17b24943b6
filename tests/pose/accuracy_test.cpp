// Pose accuracy against the scene renderer's ground truth: 80 mm markers at 250
// to 1000 mm, tilted up to 60 degrees, anywhere in a 640 x 480 frame of the
// shipped calibration with its lens distortion. Each marker is presented the
// way detection presents it: the truth's observed corners taken to ideal
// coordinates with the camera's three-step inverse, renumbered from a start
// corner that walks through all four directions, and edge lines through
// consecutive corners with random signs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "morun/pose.h"
#include "scene.h"
#include "tests/pose/pose_support.h"
#include "tests/support/stage_tracker.h"

namespace {

using namespace posetest;

constexpr int kFrames = 240;
constexpr double kMarkerMm = 80.0;

struct Figures {
    double medianRotationDeg, p90RotationDeg, maxRotationDeg;
    double medianTranslationRatio, p90TranslationRatio, maxTranslationRatio;
};

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * (values.size() - 1) + 0.5)];
}

// One random marker pose whose corners all lie at least 4 pixels inside the
// frame, and the renderer's ground truth for it.
SceneMarkerTruth randomTruth(const CameraParam& calib, std::mt19937* rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto range = [&](double lo, double hi) { return lo + (hi - lo) * unit(*rng); };
    Scene scene;
    scene.calib = calib;
    scene.markers.resize(1);
    scene.markers[0].widthMm = kMarkerMm;
    const double fx = calib.projection[0][0], fy = calib.projection[1][1];
    const double cx = calib.projection[0][2], cy = calib.projection[1][2];
    for (;;) {
        const double z = range(250.0, 1000.0);
        const double u = range(0.0, calib.width), v = range(0.0, calib.height);
        const PoseVec3 centre = {(u - cx) / fx * z, (v - cy) / fy * z, z};
        scene.markers[0].pose =
            markerPose(range(0.0, 360.0), range(0.0, 60.0), range(0.0, 360.0), centre);
        std::vector<SceneMarkerTruth> truth;
        std::string error;
        if (!sceneFrameTruth(scene, 0, &truth, &error)) ADD_FAILURE() << error;
        if (truth.size() != 1) continue;
        bool inside = true;
        for (const auto& p : truth[0].corners)
            inside = inside && p[0] >= 4 && p[0] <= calib.width - 5 && p[1] >= 4 &&
                     p[1] <= calib.height - 5;
        if (inside) return truth[0];
    }
}

// Pose errors over kFrames markers with Gaussian corner noise of noisePx.
Figures measure(const CameraParam& calib, double noisePx, uint32_t seed) {
    const testsupport::TrackerPtr tracker = testsupport::stageTracker(calib);
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noisePx > 0 ? noisePx : 1.0);
    std::vector<double> rotationDeg, translationRatio;
    for (int frame = 0; frame < kFrames; ++frame) {
        const SceneMarkerTruth truth = randomTruth(calib, &rng);
        std::array<PosePoint2, 4> picture;
        for (int k = 0; k < 4; ++k) {
            double x = truth.corners[k][0], y = truth.corners[k][1];
            if (noisePx > 0) {
                x += noise(rng);
                y += noise(rng);
            }
            arCameraObservedToIdeal(calib.distortion, x, y, &picture[k][0], &picture[k][1]);
        }
        const DetectedMarker marker = detectedMarker(picture, frame % 4, &rng);
        Transform3x4 pose;
        const double error = arMarkerPose(tracker.get(), marker, {0, 0}, kMarkerMm, &pose);
        EXPECT_GE(error, 0.0) << "frame " << frame;
        if (error < 0) continue;
        rotationDeg.push_back(rotationDifferenceDeg(rotationOf(pose), rotationOf(truth.transform)));
        const double distance =
            std::hypot(truth.transform[0][3], truth.transform[1][3], truth.transform[2][3]);
        translationRatio.push_back(std::hypot(pose[0][3] - truth.transform[0][3],
                                              pose[1][3] - truth.transform[1][3],
                                              pose[2][3] - truth.transform[2][3]) /
                                   distance);
    }
    if (rotationDeg.empty()) return {};
    return {quantile(rotationDeg, 0.5),      quantile(rotationDeg, 0.9),
            quantile(rotationDeg, 1.0),      quantile(translationRatio, 0.5),
            quantile(translationRatio, 0.9), quantile(translationRatio, 1.0)};
}

}  // namespace

TEST(PoseAccuracy, RenderedMarkersAcrossDistancesAndTilts) {
    CameraParam calib;
    ASSERT_EQ(arCameraParamLoad("Data/camera_calib.dat", 1, &calib), 0);
    ASSERT_EQ(calib.width, 640);
    ASSERT_EQ(calib.height, 480);
    // Without noise every marker must come out right (a wrong corner pairing
    // or lens model shows as degrees); with noise the medians must hold.
    struct Case {
        const char* name;
        double noisePx;
    };
    const Case cases[] = {{"exact corners", 0.0}, {"corner noise 0.2 px", 0.2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Figures f = measure(calib, c.noisePx, 11);
        std::printf(
            "%s, %d markers: rotation error median %.4f deg, 90%% %.4f, max %.4f; translation "
            "error median %.4f%%, 90%% %.4f%%, max %.4f%% of the distance\n",
            c.name, kFrames, f.medianRotationDeg, f.p90RotationDeg, f.maxRotationDeg,
            100 * f.medianTranslationRatio, 100 * f.p90TranslationRatio,
            100 * f.maxTranslationRatio);
        EXPECT_LE(f.medianRotationDeg, 1.0);
        EXPECT_LE(f.medianTranslationRatio, 0.02);
        if (c.noisePx == 0.0) {
            EXPECT_LE(f.maxRotationDeg, 0.05);
            EXPECT_LE(f.maxTranslationRatio, 0.001);
        }
    }
}
