// Checkerboard views rendered through a known, distorting calibration: the
// truth both calibration tests (pictures and the live mode) check against.
#pragma once

#include <cmath>

#include "calibrate.h"
#include "tests/scene/scene_fixtures.h"

namespace boardviews {

// The board: 11x8 inner corners, so 12 x 9 squares of 15 mm on a sheet
// reaching 8 mm past them.
constexpr int kCols = 11, kRows = 8;
constexpr double kSquareMm = 15.0, kMarginMm = 8.0;
const CalibBoard kBoard{kCols, kRows, kSquareMm};
const std::string kBoardArg = "11x8", kSquareArg = "15";

// The truth: scenetest::camera, barrel distortion of about 24 px at the
// frame's corners, and a scale that is not 1, so the fit (scale held at 1)
// can only agree with it by projection.
inline CameraParam trueCamera() {
    return scenetest::camera(38.5);
}

// Candidate views of the board: its centre aimed at a 3 x 3 grid over the
// frame, 290 to 380 mm away, tilted 35 to 50 degrees in turn towards each side
// (steep tilts pin the principal point: at 25 to 43 degrees the fit's rays
// were 0.3 px off) and turned about its normal by angles away from the pixel
// axes (edges along the pixel grid are where corner refinement is weakest,
// and a hand-held board is seldom square to the frame).
inline Transform3x4 candidatePose(int k) {
    const CameraParam c = trueCamera();
    const double u = 200.0 + 120.0 * (k % 3), v = 160.0 + 80.0 * ((k / 3) % 3);
    const double z = 290.0 + 30.0 * (k % 4);
    const double tilt = 35.0 + 5.0 * (k % 4);
    const double towards = 45.0 * k;  // degrees about the view axis
    const double spin = 17.0 + 29.0 * k;
    const double tx = (u - c.projection[0][2]) * z / c.projection[0][0];
    const double ty = (v - c.projection[1][2]) * z / c.projection[1][1];
    return scenetest::facingPose(tilt * std::cos(towards * M_PI / 180.0),
                                 tilt * std::sin(towards * M_PI / 180.0), spin, tx, ty, z);
}

// Whether the board's squares and white margin lie in the frame: the corner
// finder needs the board's white surround.
inline bool boardInFrame(const Transform3x4& pose) {
    const double half[2] = {(kCols + 1) * kSquareMm / 2 + kMarginMm,
                            (kRows + 1) * kSquareMm / 2 + kMarginMm};
    for (const double sx : {-1.0, 1.0}) {
        for (const double sy : {-1.0, 1.0}) {
            SceneVec3 p{};
            for (int r = 0; r < 3; ++r)
                p[r] = pose[r][0] * sx * half[0] + pose[r][1] * sy * half[1] + pose[r][3];
            double x, y;
            if (!sceneProjectCameraPoint(trueCamera(), p, &x, &y) || x < 2.0 || y < 2.0 ||
                x > 637.0 || y > 477.0)
                return false;
        }
    }
    return true;
}

// The first `count` candidates whose board lies in the frame.
inline std::vector<Transform3x4> posesInFrame(size_t count) {
    std::vector<Transform3x4> poses;
    for (int k = 0; poses.size() < count && k < 200; ++k) {
        if (boardInFrame(candidatePose(k))) poses.push_back(candidatePose(k));
    }
    return poses;
}

inline Scene boardScene(const Transform3x4& pose, double noiseSigma, double blurSigmaPx) {
    Scene scene = scenetest::sharpScene(trueCamera(), {});
    scene.options.background = {90.0, 110.0, 120.0};
    scene.options.supersample = 4;
    scene.options.noiseSigma = noiseSigma;
    scene.options.blurSigmaPx = blurSigmaPx;
    scene.checkerboard.cols = kCols;
    scene.checkerboard.rows = kRows;
    scene.checkerboard.squareMm = kSquareMm;
    scene.checkerboard.marginMm = kMarginMm;
    scene.checkerboard.pose = pose;
    return scene;
}

}  // namespace boardviews
