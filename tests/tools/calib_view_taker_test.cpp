// The live mode's rule for taking a view, driven frame by frame with made-up
// timestamps and corners projected from known board poses.
#include <gtest/gtest.h>

#include <cmath>

#include "calibrate.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
const CalibBoard kBoard{9, 6, 20.0};

struct BoardPose {
    double tiltXDeg, tiltYDeg;  // about the camera's x, then y axis
    double x, y, z;             // the board's middle, camera mm
};

// The board's corners through a pinhole of focal length 640 px, principal
// point in the middle. `shiftPx` moves every corner; `reversed` lists them
// from the other end, as the corner finder may.
std::vector<CalibPoint> corners(const BoardPose& p, double shiftPx = 0.0, bool reversed = false) {
    const double a = p.tiltXDeg * M_PI / 180.0, b = p.tiltYDeg * M_PI / 180.0;
    std::vector<CalibPoint> out;
    for (int j = 0; j < kBoard.rows; ++j) {
        for (int i = 0; i < kBoard.cols; ++i) {
            const double bx = (i - (kBoard.cols - 1) / 2.0) * kBoard.squareMm;
            const double by = (j - (kBoard.rows - 1) / 2.0) * kBoard.squareMm;
            // Rx(a) then Ry(b) applied to (bx, by, 0).
            const double y1 = by * std::cos(a), z1 = by * std::sin(a);
            const double x2 = bx * std::cos(b) + z1 * std::sin(b);
            const double z2 = -bx * std::sin(b) + z1 * std::cos(b);
            const double cx = x2 + p.x, cy = y1 + p.y, cz = z2 + p.z;
            out.push_back({640.0 * cx / cz + 319.5 + shiftPx, 640.0 * cy / cz + 239.5 + shiftPx});
        }
    }
    if (reversed) std::reverse(out.begin(), out.end());
    return out;
}

const BoardPose kA{25, 0, 0, 0, 500};
const BoardPose kATurned{25, 8, 0, 0, 500};      // 7 degrees from kA: the same pose
const BoardPose kAShifted{25, 0, 60, 0, 500};    // about 77 px from kA: the same pose
const BoardPose kB{25, 20, 0, 0, 500};           // 18 degrees from kA
const BoardPose kAFarAside{25, 0, 100, 0, 500};  // about 128 px (16% of the diagonal) from kA

using D = CalibViewTaker::Decision;

struct Frame {
    double seconds;
    std::vector<CalibPoint> corners;  // empty: no board found
    bool forced;
    D expected;
};

// The board at `pose` in a frame every 0.1 s from `from` to `to`; the frame at
// `takeAt` is expected to be taken.
std::vector<Frame> still(const BoardPose& pose, double from, double to, double takeAt = -1.0) {
    std::vector<Frame> frames;
    for (int k = 0; from + 0.1 * k < to + 1e-9; ++k) {
        const double t = from + 0.1 * k;
        frames.push_back(
            {t, corners(pose), false, std::abs(t - takeAt) < 1e-9 ? D::kStill : D::kWait});
    }
    return frames;
}

std::vector<Frame> join(std::initializer_list<std::vector<Frame>> parts) {
    std::vector<Frame> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(CalibViewTaker, TakesAStillBoardInANewPoseOnceOrWhenAsked) {
    struct Case {
        const char* name;
        std::vector<Frame> frames;
    };
    // Shifts are along both axes, so a corner moves sqrt(2) times the shift.
    // Jitter of 1.8 px: still. 1.4 px a frame: each frame is close to the
    // one before, but the board drifts away from where it stopped.
    std::vector<Frame> jitter, drift, flipping;
    for (int k = 0; k <= 6; ++k) {
        const double t = 0.1 * k;
        jitter.push_back(
            {t, corners(kA, k % 2 ? 0.9 : -0.4), false, k == 5 ? D::kStill : D::kWait});
        drift.push_back({t, corners(kA, 1.0 * k), false, D::kWait});
        flipping.push_back({t, corners(kA, 0.0, k % 2), false, k == 5 ? D::kStill : D::kWait});
    }
    std::vector<Frame> moving;
    for (int k = 0; k <= 10; ++k)
        moving.push_back({0.1 * k, corners(kA, 3.0 * k), false, D::kWait});
    const Case cases[] = {
        {"still for half a second is taken, once", still(kA, 0.0, 1.2, 0.5)},
        {"moving 4 px a frame is never taken", moving},
        {"jitter under 2 px is still", jitter},
        {"a slow drift is not still", drift},
        {"the finder starting at the other end is no movement", flipping},
        {"same pose twice is taken once, a new one again",
         join({still(kA, 0.0, 0.5, 0.5),
               {{0.6, {}, false, D::kWait}},
               still(kA, 0.7, 1.5),
               still(kATurned, 1.6, 2.4),
               still(kAShifted, 2.5, 3.3),
               still(kB, 3.4, 4.0, 3.9),
               still(kAFarAside, 4.1, 4.7, 4.6)})},
        {"losing the board starts the wait again",
         join({still(kA, 0.0, 0.3), {{0.4, {}, false, D::kWait}}, still(kA, 0.5, 1.1, 1.0)})},
        {"time running backwards starts the wait again",
         join({still(kA, 0.0, 0.4), still(kA, 0.1, 0.7, 0.6)})},
        {"space takes at once, even a pose already taken; never without a board",
         {{0.0, corners(kA, 3.0), true, D::kForced},
          {0.1, corners(kA), true, D::kForced},
          {0.2, {}, true, D::kWait},
          {0.3, corners(kB), false, D::kWait},
          {0.9, corners(kB), false, D::kStill},
          {1.5, corners(kA), false, D::kWait},
          {2.1, corners(kA), false, D::kWait}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CalibViewTaker taker(kBoard, kWidth, kHeight);
        size_t takes = 0;
        for (const auto& f : c.frames) {
            const D got =
                taker.offer(f.seconds, f.corners.empty() ? nullptr : &f.corners, f.forced);
            EXPECT_EQ(static_cast<int>(got), static_cast<int>(f.expected))
                << "at " << f.seconds << " s";
            if (got != D::kWait) ++takes;
        }
        EXPECT_EQ(taker.takenPoses().size(), takes);
    }
}

TEST(CalibViewTaker, PoseGivesTheBoardsTurnAndCentre) {
    const CalibBoardPose a = calibBoardPose(kBoard, corners(kA), kWidth, kHeight);
    const CalibBoardPose b = calibBoardPose(kBoard, corners(kB), kWidth, kHeight);
    const CalibBoardPose flipped = calibBoardPose(kBoard, corners(kB, 0.0, true), kWidth, kHeight);
    const auto angleDeg = [](const CalibBoardPose& p, const CalibBoardPose& q) {
        const double dot =
            p.normal[0] * q.normal[0] + p.normal[1] * q.normal[1] + p.normal[2] * q.normal[2];
        return std::acos(std::min(1.0, dot)) * 180.0 / M_PI;
    };
    // Face-on is (0, 0, -1). kA's normal is (0, -sin 25, cos 25) turned to face
    // the camera, kB's (cos 25 sin 20, -sin 25, cos 25 cos 20): kB is
    // acos(cos 25 cos 20) = 31.6 degrees from face-on and
    // acos(sin^2 25 + cos^2 25 cos 20) = 18.1 degrees from kA.
    EXPECT_NEAR(angleDeg(a, {{0, 0, -1}, {}}), 25.0, 0.1);
    EXPECT_NEAR(angleDeg(b, {{0, 0, -1}, {}}), 31.6, 0.1);
    EXPECT_NEAR(angleDeg(a, b), 18.1, 0.1);
    EXPECT_NEAR(angleDeg(b, flipped), 0.0, 0.1);
    EXPECT_NEAR(a.centre[0], 319.5, 1.0);
    EXPECT_NEAR(a.centre[1], 239.5, 5.0);  // foreshortening pulls the mean off the middle
}
