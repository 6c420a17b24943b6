// Tracking accuracy on small parts of the rendered sets in tools/accuracy/scenes
// (morun-accuracy gives the figures of the whole sets): the enhanced method
// meets its goals, the specified one is the stage functions exactly.
#include "accuracy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morun/pose.h"
#include "scene.h"
#include "tests/support/stage_tracker.h"

namespace {

const std::string kScenes = "tools/accuracy/scenes/";
constexpr int kSpecified = 0;
constexpr int kEnhanced = 1;

std::vector<int> firstFrames(int count) {
    std::vector<int> frames;
    for (int i = 0; i < count; ++i) frames.push_back(i);
    return frames;
}

std::vector<AccuracyMarker> trackFiles(const std::string& prefix, int framesEach) {
    std::vector<AccuracyMarker> markers;
    for (int quarter = 1; quarter <= 4; ++quarter) {
        std::string error;
        const std::string path = kScenes + prefix + "_" + std::to_string(quarter) + ".json";
        EXPECT_TRUE(accuracyTrackScene(path, firstFrames(framesEach), false, &markers, &error))
            << error;
    }
    return markers;
}

}  // namespace

// Corners within a tenth of a pixel, and the pose to match, where the
// specified method's corners are most of a pixel inside the marker.
TEST(Accuracy, StandardFramesMeetTheGoals) {
    const std::vector<AccuracyMarker> markers = trackFiles("standard", 5);
    ASSERT_EQ(markers.size(), 20u);
    const AccuracyFigures specified = accuracyFigures(markers, kSpecified, false);
    const AccuracyFigures enhanced = accuracyFigures(markers, kEnhanced, false);
    EXPECT_EQ(enhanced.posed, 20);
    EXPECT_LE(enhanced.cornerRmsPx, 0.1);
    EXPECT_LE(enhanced.medianRotationDeg, 0.15);
    EXPECT_LE(enhanced.medianDistanceRatio, 0.001);
    // What the enhanced method is measured against.
    EXPECT_EQ(specified.found, 20);
    EXPECT_GT(specified.cornerRmsPx, 0.5);
}

TEST(Accuracy, HardPosesStayWithinTwoDegrees) {
    const std::vector<AccuracyMarker> markers = trackFiles("hard", 5);
    const AccuracyFigures enhanced = accuracyFigures(markers, kEnhanced, true);
    ASSERT_GE(enhanced.markers, 8) << "too few markers found to judge";
    EXPECT_LE(enhanced.p90RotationDeg, 2.0);
    // The enhanced method's detection misses no marker the specified one finds.
    EXPECT_GE(accuracyFigures(markers, kEnhanced, false).found,
              accuracyFigures(markers, kSpecified, false).found);
}

// A slow orbit round a small marker: the pose never flips between frames.
TEST(Accuracy, OrbitClipNeverFlips) {
    std::vector<AccuracyMarker> markers;
    std::string error;
    ASSERT_TRUE(accuracyTrackScene(kScenes + "orbit.json", firstFrames(30), true, &markers, &error))
        << error;
    ASSERT_EQ(markers.size(), 30u);
    int jumps = 0;
    double largest = 0.0;
    accuracyRotationJumps(markers, kEnhanced, 10.0, &jumps, &largest);
    EXPECT_EQ(jumps, 0) << "largest turn " << largest << " deg";
    EXPECT_EQ(accuracyFigures(markers, kEnhanced, false).posed, 30);
}

// A light scrap lying on the border along a quarter of one side, up to its
// outer edge: there the dark ends 2 mm further in, and the contour with it.
// The contour's line is pulled in; the refined side stays on the edge.
TEST(Accuracy, ASidePartlyCoveredKeepsItsLine) {
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile(kScenes + "still.json", &scene, &error)) << error;
    scene.frameCount = 1;
    // Marker mm: the left side runs along x = -40.
    scene.markers[0].occluders.push_back(ScenePolygon{
        {{-40.0, -30.0}, {-38.0, -30.0}, {-38.0, -10.0}, {-40.0, -10.0}}, {230.0, 230.0, 230.0}});
    std::vector<AccuracyMarker> markers;
    ASSERT_TRUE(accuracyTrackScene(scene, "covered", {0}, false, &markers, &error)) << error;
    ASSERT_EQ(markers.size(), 1u);
    ASSERT_TRUE(markers[0].result[kEnhanced].found);
    EXPECT_LE(markers[0].result[kEnhanced].cornerRmsPx, 0.1);
    EXPECT_GT(markers[0].result[kSpecified].cornerRmsPx, 0.5);
}

// The specified method on a context is the stage functions on another
// context, bit for bit; the enhanced one moves the corners.
TEST(Accuracy, TheSpecifiedMethodIsTheStageFunctionsExactly) {
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile(kScenes + "standard_1.json", &scene, &error)) << error;
    BgraImage image;
    ASSERT_TRUE(sceneRenderFrame(scene, 0, &image, nullptr, &error)) << error;
    const ImageView frame = bgraImageView(image);

    const testsupport::TrackerPtr stages = testsupport::stageTracker(scene.calib);
    ASSERT_EQ(arPatternLoad(stages.get(), "Data/patt.morun"), 0);
    ASSERT_EQ(arPatternLoad(stages.get(), "Data/patt.jinja"), 1);
    const DetectedMarker* stage = nullptr;
    int stageCount = 0;
    ASSERT_EQ(arFindMarkers(stages.get(), frame, 100, &stage, &stageCount), 0);
    ASSERT_GE(stageCount, 1);
    const std::vector<DetectedMarker> expected(stage, stage + stageCount);

    int refined = 0;
    for (TrackingMethod method : kAccuracyMethods) {
        ArTrackerSettings settings;
        arTrackerSettingsUseMethod(&settings, method);
        ArTracker* tracker = arTrackerCreate(scene.calib, settings);
        ASSERT_NE(tracker, nullptr);
        ASSERT_EQ(arPatternLoad(tracker, "Data/patt.morun"), 0);
        ASSERT_EQ(arPatternLoad(tracker, "Data/patt.jinja"), 1);
        const DetectedMarker* found = nullptr;
        int count = 0;
        ASSERT_EQ(arTrackerFind(tracker, frame, &found, &count), 0);
        if (method == TrackingMethod::Specified) {
            ASSERT_EQ(count, stageCount);
            for (int i = 0; i < count; ++i) {
                Transform3x4 fromStage{}, fromContext{};
                const double stageError = arMarkerPose(stages.get(), expected[i], {0.0, 0.0}, 80.0, &fromStage);
                const double contextError =
                    arTrackerPose(tracker, found[i], {0.0, 0.0}, 80.0, &fromContext);
                EXPECT_EQ(found[i].corner, expected[i].corner);
                EXPECT_EQ(found[i].edgeLine, expected[i].edgeLine);
                EXPECT_EQ(contextError, stageError);
                EXPECT_EQ(fromContext, fromStage);
            }
        } else {
            // The enhanced method binarises and identifies on its own; the
            // marker both identify gets other corners and another pose.
            for (int i = 0; i < count; ++i) {
                if (found[i].patternId < 0) continue;
                const auto same =
                    std::find_if(expected.begin(), expected.end(),
                                 [&](const auto& m) { return m.patternId == found[i].patternId; });
                ASSERT_NE(same, expected.end());
                Transform3x4 fromStage{}, fromContext{};
                arMarkerPose(stages.get(), *same, {0.0, 0.0}, 80.0, &fromStage);
                arTrackerPose(tracker, found[i], {0.0, 0.0}, 80.0, &fromContext);
                EXPECT_NE(found[i].corner, same->corner);
                EXPECT_NE(fromContext, fromStage);
                ++refined;
            }
        }
        arTrackerDestroy(tracker);
    }
    EXPECT_EQ(refined, 1);  // the frame's one marker
}
