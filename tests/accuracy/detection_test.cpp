// Detection scoring and the generated detection sets (morun-accuracy gives
// the figures of the whole sets).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "accuracy.h"
#include "scene.h"

namespace {

constexpr int kSpecified = 0;
constexpr int kEnhanced = 1;

const DetectionSources& sources() {
    static const DetectionSources loaded = [] {
        DetectionSources s;
        std::string error;
        EXPECT_TRUE(accuracyLoadDetectionSources(&s, &error)) << error;
        return s;
    }();
    return loaded;
}

SceneMarkerTruth square(int id, double x0, double y0, double side) {
    SceneMarkerTruth t;
    t.id = id;
    t.corners = {{{x0, y0}, {x0 + side, y0}, {x0 + side, y0 + side}, {x0, y0 + side}}};
    return t;
}

// A reported marker with these observed corners (the picture's order) and
// direction: corner (4 - direction) % 4 is the picture's top-left.
DetectedMarker reported(int id, int direction, const std::array<ScenePoint, 4>& observed,
                        const CameraDistortion& dist) {
    DetectedMarker m;
    m.patternId = id;
    m.direction = direction;
    const int first = direction >= 0 ? (4 - direction) % 4 : 0;
    for (int k = 0; k < 4; ++k) {
        auto& c = m.corner[(first + k) % 4];
        EXPECT_TRUE(sceneObservedToIdeal(dist, observed[k][0], observed[k][1], &c[0], &c[1]));
    }
    return m;
}

std::array<ScenePoint, 4> shifted(std::array<ScenePoint, 4> c, int corner, double dx, double dy) {
    for (int k = 0; k < 4; ++k)
        if (corner < 0 || k == corner) c[k] = {c[k][0] + dx, c[k][1] + dy};
    return c;
}

}  // namespace

// Two truth markers far from the lens centre (the shipped calibration moves
// points there by several pixels, so reported corners must be taken to
// observed pixels before they are compared).
TEST(DetectionScore, FoundNeedsTheIdAndEveryCornerWithinThreePixels) {
    const CameraDistortion& dist = sources().calib.distortion;
    const std::vector<SceneMarkerTruth> truth = {square(0, 20, 20, 100), square(1, 450, 300, 40)};
    const auto& a = truth[0].corners;
    const auto& b = truth[1].corners;
    struct Case {
        const char* what;
        std::vector<DetectedMarker> markers;
        std::vector<bool> found;
        int identified, wrongIds;
    };
    const Case cases[] = {
        {"both exact, one turned a quarter",
         {reported(0, 0, a, dist), reported(1, 3, b, dist)},
         {true, true},
         2,
         0},
        {"every corner 2.9 px off",
         {reported(0, 2, shifted(a, -1, 2.9, 0), dist)},
         {true, false},
         1,
         0},
        {"one corner 3.2 px off: not found, but not a wrong id either",
         {reported(0, 1, shifted(a, 2, 0, 3.2), dist)},
         {false, false},
         1,
         0},
        {"the right place read in the wrong direction",
         {reported(0, 0, {a[1], a[2], a[3], a[0]}, dist)},
         {false, false},
         1,
         0},
        {"the other marker's id at its place", {reported(1, 0, a, dist)}, {false, false}, 1, 1},
        {"an id where there is no marker",
         {reported(0, 0, shifted(a, -1, 250, 200), dist)},
         {false, false},
         1,
         1},
        {"an id just over half a side from its marker",
         {reported(1, 0, shifted(b, -1, 20.5, 0), dist)},
         {false, false},
         1,
         1},
        {"an unidentified shape counts for nothing",
         {reported(-1, -1, a, dist)},
         {false, false},
         0,
         0},
    };
    for (const Case& c : cases) {
        const DetectionScore s = accuracyScoreDetection(truth, c.markers.data(),
                                                        static_cast<int>(c.markers.size()), dist);
        EXPECT_EQ(s.found, c.found) << c.what;
        EXPECT_EQ(s.identified, c.identified) << c.what;
        EXPECT_EQ(s.wrongIds, c.wrongIds) << c.what;
    }
}

// The hard set's truth keeps to its ranges, and the same index gives the same
// frame; the other sets have no marker of ours.
TEST(DetectionSets, FramesKeepToTheirRanges) {
    int two = 0, gradient = 0;
    double smallest = 1e9, largest = 0.0, mostTilted = 0.0;
    for (int i = 0; i < 80; ++i) {
        const Scene scene = accuracyDetectionScene(DetectionSet::Hard, i, sources());
        std::string error;
        ASSERT_TRUE(sceneValidate(scene, &error)) << i << ": " << error;
        const SceneOptions& o = scene.options;
        EXPECT_TRUE(o.contrast >= 0.25 && o.contrast <= 1.0 && o.brightness >= -80.0 &&
                    o.brightness <= 40.0 && o.gradientStrength <= 0.6 && o.noiseSigma <= 6.0 &&
                    o.blurSigmaPx <= 1.5 && o.clutter > 0)
            << i;
        gradient += o.gradientStrength > 0.0;
        std::vector<SceneMarkerTruth> truth;
        ASSERT_TRUE(sceneFrameTruth(scene, 0, &truth, &error)) << error;
        ASSERT_TRUE(truth.size() == 1 || truth.size() == 2) << i;
        two += truth.size() == 2;
        for (const SceneMarkerTruth& t : truth) {
            EXPECT_TRUE(t.id == 0 || t.id == 1);
            double side = 0.0;
            for (int k = 0; k < 4; ++k) {
                const auto& c = t.corners[k];
                EXPECT_TRUE(c[0] >= 0.0 && c[1] >= 0.0 && c[0] <= 639.0 && c[1] <= 479.0)
                    << "frame " << i << " corner " << k;
                side +=
                    std::hypot(t.corners[(k + 1) % 4][0] - c[0], t.corners[(k + 1) % 4][1] - c[1]) /
                    4.0;
            }
            smallest = std::min(smallest, side);
            largest = std::max(largest, side);
            const double d = std::hypot(t.transform[0][3], t.transform[1][3], t.transform[2][3]);
            const double tilt = std::acos(-(t.transform[0][2] * t.transform[0][3] +
                                            t.transform[1][2] * t.transform[1][3] +
                                            t.transform[2][2] * t.transform[2][3]) /
                                          d) *
                                180.0 / M_PI;
            mostTilted = std::max(mostTilted, tilt);
        }
        const Scene again = accuracyDetectionScene(DetectionSet::Hard, i, sources());
        ASSERT_EQ(again.markers.size(), scene.markers.size());
        for (size_t m = 0; m < scene.markers.size(); ++m)
            EXPECT_EQ(again.markers[m].pose, scene.markers[m].pose);
    }
    // The width is what was asked for to within rounding, and the draws
    // spread over the ranges.
    EXPECT_GE(smallest, 12.0 * 0.999);
    EXPECT_LE(largest, 400.0 * 1.001);
    EXPECT_LT(smallest, 40.0);
    EXPECT_GT(largest, 250.0);
    EXPECT_LE(mostTilted, 75.0 + 1e-6);
    EXPECT_GT(mostTilted, 60.0);
    EXPECT_GT(two, 10);
    EXPECT_GT(gradient, 20);
    EXPECT_LT(gradient, 60);

    for (int i = 0; i < 20; ++i) {
        const Scene clutter = accuracyDetectionScene(DetectionSet::Clutter, i, sources());
        EXPECT_TRUE(clutter.markers.empty());
        EXPECT_GT(clutter.options.textClutter, 0);
        const Scene pictures = accuracyDetectionScene(DetectionSet::Pictures, i, sources());
        EXPECT_FALSE(pictures.markers.empty());
        for (const SceneMarker& m : pictures.markers) EXPECT_EQ(m.id, -1);
    }
}

// A few frames of every set render and track. The specified method finds
// every marker of the easy frames and names none of the hard ones wrongly.
TEST(DetectionSets, ASliceOfEverySetTracks) {
    struct Slice {
        DetectionSet set;
        int frames;
    };
    for (const Slice& slice : {Slice{DetectionSet::Hard, 10}, Slice{DetectionSet::Clutter, 5},
                               Slice{DetectionSet::Pictures, 5}}) {
        DetectionRun run;
        size_t truthMarkers = 0;
        for (int i = 0; i < slice.frames; ++i) {
            const Scene scene = accuracyDetectionScene(slice.set, i, sources());
            std::string error;
            ASSERT_TRUE(accuracyDetectScene(scene, "slice", {0}, &run, &error)) << error;
            if (slice.set == DetectionSet::Hard) truthMarkers += scene.markers.size();
        }
        EXPECT_EQ(run.frames, slice.frames);
        EXPECT_EQ(run.markers.size(), truthMarkers);
        EXPECT_EQ(run.failedFrames[kSpecified], 0);
        if (slice.set == DetectionSet::Hard) {
            EXPECT_GT(run.identified[kSpecified], 0);
            EXPECT_EQ(run.wrongIds[kSpecified], 0);
        } else {
            // Nothing here is a marker of ours: whatever is identified is wrong.
            EXPECT_EQ(run.wrongIds[kSpecified], run.identified[kSpecified]);
        }
    }
    DetectionRun easy;
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile("tools/accuracy/scenes/standard_1.json", &scene, &error)) << error;
    ASSERT_TRUE(accuracyDetectScene(scene, "standard_1", {0, 1, 2, 3, 4}, &easy, &error)) << error;
    ASSERT_EQ(easy.markers.size(), 5u);
    for (const DetectionMarker& m : easy.markers) EXPECT_TRUE(m.found[kSpecified]) << m.frame;
    EXPECT_EQ(easy.wrongIds[kSpecified], 0);
}

// The enhanced method on the first frames of the hard set, and on clutter
// and pictures that are not markers: it finds what the fixed threshold loses
// in dim, uneven and low-contrast light, and names nothing that is not ours.
TEST(DetectionSets, TheEnhancedMethodFindsMarkersInHardLightAndNothingElse) {
    DetectionRun hard, other;
    for (int i = 0; i < 40; ++i) {
        std::string error;
        ASSERT_TRUE(accuracyDetectScene(accuracyDetectionScene(DetectionSet::Hard, i, sources()),
                                        "hard", {0}, &hard, &error))
            << error;
    }
    for (int i = 0; i < 20; ++i) {
        std::string error;
        ASSERT_TRUE(accuracyDetectScene(accuracyDetectionScene(DetectionSet::Clutter, i, sources()),
                                        "clutter", {0}, &other, &error))
            << error;
        if (i >= 10) continue;
        ASSERT_TRUE(
            accuracyDetectScene(accuracyDetectionScene(DetectionSet::Pictures, i, sources()),
                                "pictures", {0}, &other, &error))
            << error;
    }
    std::array<int, 2> found{};
    for (const DetectionMarker& m : hard.markers)
        for (int method : {kSpecified, kEnhanced}) found[method] += m.found[method];
    const double markers = static_cast<double>(hard.markers.size());
    EXPECT_GE(found[kEnhanced] / markers, 0.9) << found[kEnhanced] << " of " << markers;
    EXPECT_GE(found[kEnhanced] - found[kSpecified], markers / 10)
        << "specified " << found[kSpecified] << ", enhanced " << found[kEnhanced];
    EXPECT_EQ(hard.wrongIds[kEnhanced], 0);
    EXPECT_EQ(hard.failedFrames[kEnhanced], 0);
    EXPECT_EQ(other.identified[kEnhanced], 0);
    EXPECT_EQ(other.failedFrames[kEnhanced], 0);
}

// Where a sample falls short on its own cells: hard frame 310's marker of
// id 1, 41 px wide at 62 degrees, reaches 0.56 on 8 x 8 cells and is named on
// 4 x 4; the clutter shapes of frames 170 and 298, which would reach 0.74 and
// 0.71 were their 16 x 16 samples made 8 x 8, stay unnamed.
TEST(DetectionSets, ASmallMarkerSteeplyTiltedIsNamedOnCoarserCellsAndClutterIsNot) {
    for (int i : {310, 170, 298}) {
        DetectionRun run;
        std::string error;
        ASSERT_TRUE(accuracyDetectScene(accuracyDetectionScene(DetectionSet::Hard, i, sources()),
                                        "hard", {0}, &run, &error))
            << error;
        for (const DetectionMarker& m : run.markers)
            EXPECT_TRUE(m.found[kEnhanced]) << "hard frame " << i << ", id " << m.id;
        EXPECT_EQ(run.wrongIds[kEnhanced], 0) << "hard frame " << i;
    }
}

// Text-like clutter comes with its own option (scenes without it are drawn as
// before: the scene tests' pictures), as dark strokes over the backdrop.
TEST(DetectionSets, TextClutterIsItsOwnOption) {
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneFromJson(
        nlohmann::json::parse(R"({"calib": "../../Data/camera_calib.dat", "markers": [],
                                  "render": {"supersample": 1, "textClutter": 6}})"),
        "tools/accuracy", &scene, &error))
        << error;
    EXPECT_EQ(scene.options.textClutter, 6);
    BgraImage with, without;
    ASSERT_TRUE(sceneRenderFrame(scene, 0, &with, nullptr, &error)) << error;
    scene.options.textClutter = 0;
    ASSERT_TRUE(sceneRenderFrame(scene, 0, &without, nullptr, &error)) << error;
    int darker = 0, lighter = 0;
    for (size_t i = 0; i < with.pixels.size(); i += 4) {
        darker += with.pixels[i] < without.pixels[i];
        lighter += with.pixels[i] > without.pixels[i];
    }
    EXPECT_GT(darker, 200);
    EXPECT_EQ(lighter, 0);

    scene.options.textClutter = 1001;
    EXPECT_FALSE(sceneValidate(scene, &error));
    EXPECT_FALSE(sceneFromJson(
        nlohmann::json::parse(R"({"calib": "../../Data/camera_calib.dat", "markers": [],
                                  "render": {"textClutter": -1}})"),
        "tools/accuracy", &scene, &error));
}
