// arMarkerPose for one marker through the shipped calibration (its lens
// included): a clean marker that one fit settles, one with detection-like
// corner noise, and a quadrilateral no square fits, which takes all five runs.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "morun/camera.h"
#include "morun/detect.h"
#include "morun/pose.h"

namespace {

void fail(const char* what) {
    std::fprintf(stderr, "pose_bench: %s\n", what);
    std::abort();
}

// The shipped calibration's values (Data/camera_calib.json).
CameraParam benchCamera() {
    CameraParam p;
    p.width = 640;
    p.height = 480;
    p.projection = {{{701.35, 0.0, 318.62, 0.0}, {0.0, 699.48, 242.17, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    p.distortion = {319.4, 241.3, 38.5, 0.9987};
    return p;
}

// An 80 mm marker 600 mm away, right of and above the centre, tilted 40
// degrees about an oblique axis and spun 25 degrees.
Transform3x4 benchTruth() {
    const double spin = 25 * M_PI / 180, tilt = 40 * M_PI / 180, axis = 70 * M_PI / 180;
    const double cs = std::cos(spin), ss = std::sin(spin);
    const double ax = std::cos(axis), ay = std::sin(axis);
    const double c = std::cos(tilt), s = std::sin(tilt), k = 1 - c;
    const double spinM[3][3] = {{cs, -ss, 0}, {ss, cs, 0}, {0, 0, 1}};
    const double tiltM[3][3] = {{c + ax * ax * k, ax * ay * k, ay * s},
                                {ax * ay * k, c + ay * ay * k, -ax * s},
                                {-ay * s, ax * s, c}};
    const double facing[3] = {1, -1, -1};
    const double centre[3] = {90, -60, 600};
    Transform3x4 t{};
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 3; ++col)
            for (int m = 0; m < 3; ++m) t[r][col] += facing[r] * tiltM[r][m] * spinM[m][col];
        t[r][3] = centre[r];
    }
    return t;
}

// The marker as detection hands it over, direction 1: corner j is the
// picture's corner (j + 1) mod 4, ideal pixels; `nudge` moves picture corners.
DetectedMarker benchMarker(const CameraParam& camera, const Transform3x4& truth,
                           const std::array<std::array<double, 2>, 4>& nudge) {
    const double h = 40.0;
    const double model[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    std::array<PosePoint2, 4> picture;
    for (int k = 0; k < 4; ++k) {
        double x[3];
        for (int r = 0; r < 3; ++r)
            x[r] = truth[r][0] * model[k][0] + truth[r][1] * model[k][1] + truth[r][3];
        const auto& p = camera.projection;
        double v[3];
        for (int r = 0; r < 3; ++r) v[r] = p[r][0] * x[0] + p[r][1] * x[1] + p[r][2] * x[2];
        picture[k] = {v[0] / v[2] + nudge[k][0], v[1] / v[2] + nudge[k][1]};
    }
    DetectedMarker m;
    m.direction = 1;
    m.patternId = 0;
    for (int j = 0; j < 4; ++j) m.corner[j] = picture[(j + 1) % 4];
    for (int j = 0; j < 4; ++j) {
        const PosePoint2& a = m.corner[j];
        const PosePoint2& b = m.corner[(j + 1) % 4];
        const double nx = a[1] - b[1], ny = b[0] - a[0], len = std::hypot(nx, ny);
        m.edgeLine[j] = {nx / len, ny / len, -(nx * a[0] + ny * a[1]) / len};
    }
    return m;
}

// Degrees between the rotations of two transforms.
double rotationDifferenceDeg(const Transform3x4& a, const Transform3x4& b) {
    double trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) trace += a[k][i] * b[k][i];
    return std::acos(std::fmin(1.0, std::fmax(-1.0, (trace - 1.0) / 2.0))) * 180.0 / M_PI;
}

struct BenchCase {
    std::array<std::array<double, 2>, 4> nudge;  // pixels, per picture corner
    double maxRotationDeg;                       // the result's check
    double maxTranslationMm;
    bool allRuns;  // the error stays at 1 or above: five runs
};

void runPose(benchmark::State& state, const BenchCase& c) {
    const CameraParam camera = benchCamera();
    ArTracker* const tracker = arTrackerCreate(camera, ArTrackerSettings{});
    if (!tracker) fail("no tracker context");
    const Transform3x4 truth = benchTruth();
    const DetectedMarker marker = benchMarker(camera, truth, c.nudge);
    Transform3x4 pose{};
    double error = 0.0;
    for (auto _ : state) {
        error = arMarkerPose(tracker, marker, {0.0, 0.0}, 80.0, &pose);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(pose);
    }
    arTrackerDestroy(tracker);
    // Once: the pose is the marker's.
    if (error < 0.0) fail("the initial rotation failed");
    if (c.allRuns != (error >= 1.0)) fail("the number of runs is not the expected one");
    if (rotationDifferenceDeg(pose, truth) > c.maxRotationDeg) fail("the rotation is wrong");
    if (std::hypot(pose[0][3] - truth[0][3], pose[1][3] - truth[1][3], pose[2][3] - truth[2][3]) >
        c.maxTranslationMm)
        fail("the translation is wrong");
}

void BM_MarkerPoseClean(benchmark::State& state) {
    runPose(state, {{{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 0.05, 0.5, false});
}
BENCHMARK(BM_MarkerPoseClean);

// Corner errors of the size edge fitting leaves.
void BM_MarkerPoseNoisy(benchmark::State& state) {
    runPose(state, {{{{0.2, -0.1}, {-0.15, 0.2}, {0.1, 0.15}, {-0.2, -0.2}}}, 3.0, 10.0, false});
}
BENCHMARK(BM_MarkerPoseNoisy);

// One corner 12 pixels off: no square fits, every one of the five runs goes.
void BM_MarkerPoseFiveRuns(benchmark::State& state) {
    runPose(state, {{{{0, 0}, {12, 0}, {0, 0}, {0, 0}}}, 15.0, 60.0, true});
}
BENCHMARK(BM_MarkerPoseFiveRuns);

// The enhanced method's pose: both solutions of the square, each refined, on
// the clean and the noisy corners above (range(0) 0 and 1).
void BM_SquarePoses(benchmark::State& state) {
    const BenchCase c =
        state.range(0) == 0
            ? BenchCase{{{{0, 0}, {0, 0}, {0, 0}, {0, 0}}}, 0.05, 0.5, false}
            : BenchCase{{{{0.2, -0.1}, {-0.15, 0.2}, {0.1, 0.15}, {-0.2, -0.2}}}, 3.0, 10.0, false};
    const CameraParam camera = benchCamera();
    const Transform3x4 truth = benchTruth();
    const DetectedMarker marker = benchMarker(camera, truth, c.nudge);
    MarkerPoses poses;
    int result = 0;
    for (auto _ : state) {
        result = arSquarePoses(camera, marker, {0.0, 0.0}, 80.0, nullptr, &poses);
        benchmark::DoNotOptimize(poses);
    }
    if (result < 0) fail("no pose");
    if (rotationDifferenceDeg(poses.chosen, truth) > c.maxRotationDeg)
        fail("the rotation is wrong");
    const Transform3x4& t = poses.chosen;
    if (std::hypot(t[0][3] - truth[0][3], t[1][3] - truth[1][3], t[2][3] - truth[2][3]) >
        c.maxTranslationMm)
        fail("the translation is wrong");
}
BENCHMARK(BM_SquarePoses)->Arg(0)->Arg(1);

}  // namespace
