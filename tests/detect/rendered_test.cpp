// Labeling and candidates on frames from the scene renderer, against its
// ground truth: our two markers at 250 to 1000 mm, tilted up to 60 degrees
// (RandomFrameOptions' defaults), through the default calibration with its
// lens distortion.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "morun/detect.h"
#include "scene.h"
#include "tests/detect/rendered_frames.h"
#include "tests/support/stage_tracker.h"

namespace {

// A corner farther than this from the truth is a wrong corner, not an imprecise one.
constexpr double kWrongCornerPx = 5.0;
// Where the corners of found markers are expected to lie.
constexpr double kCornerTolerancePx = 2.0;

// Distances between the candidate's corner points and the truth corners
// (top-left, top-right, bottom-right, bottom-left: clockwise on the screen, like
// the contour) under the cyclic pairing whose largest distance is smallest.
std::array<double, 4> cornerErrors(const MarkerCandidate& c,
                                   const std::array<ScenePoint, 4>& truth) {
    std::array<double, 4> best{1e9, 1e9, 1e9, 1e9};
    for (int r = 0; r < 4; ++r) {
        std::array<double, 4> e;
        for (int i = 0; i < 4; ++i) {
            const ScenePoint& t = truth[(i + r) % 4];
            e[i] = std::hypot(c.contourX[c.cornerIndex[i]] - t[0],
                              c.contourY[c.cornerIndex[i]] - t[1]);
        }
        if (*std::max_element(e.begin(), e.end()) < *std::max_element(best.begin(), best.end()))
            best = e;
    }
    return best;
}

}  // namespace

// The corner points are contour pixels: dark pixel centres, about 0.9 pixel
// inside the true corner on average. Where a corner is much sharper than a
// right angle its tip falls below the threshold, and where it is much blunter
// the farthest point from a chord may sit a pixel or two along a nearly
// straight edge, so a few corners of strongly tilted markers lie past 2 pixels.
// Hence: every marker found exactly once with no corner wrong, and nearly
// every corner within 2 pixels.
TEST(RenderedFrames, EveryMarkerGivesExactlyOneCandidateOnItsCorners) {
    CameraParam calib;
    ASSERT_EQ(arCameraParamLoad("Data/camera_calib.dat", 1, &calib), 0);
    std::vector<BgraImage> pictures;
    std::string error;
    ASSERT_TRUE(detecttest::loadMarkerPictures(&pictures, &error)) << error;
    const testsupport::TrackerPtr tracker = testsupport::stageTracker(calib);

    constexpr int kFrames = 200;
    std::mt19937 rng(20240611);
    int markers = 0, extras = 0, corners = 0, cornersWithin = 0, markersWithin = 0;
    std::vector<double> errors;
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        detecttest::RenderedFrame rendered;
        ASSERT_TRUE(detecttest::renderRandomFrame(calib, pictures, {}, &rng, &rendered, &error))
            << error;
        LabelingResult labeling;
        ASSERT_EQ(arLabelComponents(tracker.get(), bgraImageView(rendered.image), 100, &labeling),
                  0);
        const MarkerCandidate* list = nullptr;
        int count = 0;
        arFindCandidates(tracker.get(), labeling, kMaxMarkerArea, kMinMarkerArea, 1.0, &list, &count);

        std::vector<bool> matched(count, false);
        for (const SceneMarkerTruth& truth : rendered.truth) {
            SCOPED_TRACE(truth.name);
            ++markers;
            int hits = 0;
            std::array<double, 4> e{};
            for (int i = 0; i < count; ++i) {
                const std::array<double, 4> ei = cornerErrors(list[i], truth.corners);
                if (*std::max_element(ei.begin(), ei.end()) <= kWrongCornerPx) {
                    ++hits;
                    e = ei;
                    matched[i] = true;
                }
            }
            EXPECT_EQ(hits, 1) << rendered.description;
            if (hits != 1) continue;
            int within = 0;
            for (double ei : e) {
                errors.push_back(ei);
                within += ei <= kCornerTolerancePx ? 1 : 0;
            }
            corners += 4;
            cornersWithin += within;
            markersWithin += within == 4 ? 1 : 0;
        }
        for (int i = 0; i < count; ++i) extras += matched[i] ? 0 : 1;
    }
    ASSERT_GE(markers, kFrames);
    std::sort(errors.begin(), errors.end());
    std::printf(
        "%d markers in %d frames, each found once; corner error median %.2f px, 95%% "
        "%.2f px, worst %.2f px; within %.0f px: %d of %d corners, %d of %d markers; "
        "%d candidates from clutter\n",
        markers, kFrames, errors[errors.size() / 2], errors[errors.size() * 95 / 100],
        errors.back(), kCornerTolerancePx, cornersWithin, corners, markersWithin, markers, extras);
    EXPECT_GE(cornersWithin, 0.97 * corners);
    EXPECT_LE(errors[errors.size() / 2], 1.5);
}
