// arFindMarkers on frames from the scene renderer, against its ground truth:
// our two markers at 250 to 1000 mm, tilted up to 60 degrees, at every turn
// about their normal, through the default calibration with its lens
// distortion, over clutter with mild blur and noise (RandomFrameOptions'
// defaults). The frames are unrelated stills, so the marker history is cleared
// before each one.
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

class RenderedMarkers : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(arCameraParamLoad("Data/camera_calib.dat", 1, &calib_), 0);
        std::string error;
        ASSERT_TRUE(detecttest::loadMarkerPictures(&pictures_, &error)) << error;
        tracker_ = testsupport::stageTracker(calib_);
        // The renderer's marker ids are our pattern ids: morun 0, jinja 1.
        ASSERT_EQ(arPatternLoad(tracker_.get(), "Data/patt.morun"), 0);
        ASSERT_EQ(arPatternLoad(tracker_.get(), "Data/patt.jinja"), 1);
    }

    // Detects the markers of one unrelated still.
    std::vector<DetectedMarker> detect(const BgraImage& image) {
        arMarkerHistoryReset(tracker_.get());
        const DetectedMarker* list = nullptr;
        int count = -1;
        EXPECT_EQ(arFindMarkers(tracker_.get(), bgraImageView(image), 100, &list, &count), 0);
        return std::vector<DetectedMarker>(list, list + count);
    }

    // The truth corners (observed) in ideal coordinates, converted to convergence.
    std::array<ScenePoint, 4> idealCorners(const SceneMarkerTruth& truth) const {
        std::array<ScenePoint, 4> ideal;
        for (int k = 0; k < 4; ++k) {
            EXPECT_TRUE(sceneObservedToIdeal(calib_.distortion, truth.corners[k][0],
                                             truth.corners[k][1], &ideal[k][0], &ideal[k][1]));
        }
        return ideal;
    }

    CameraParam calib_;
    std::vector<BgraImage> pictures_;
    testsupport::TrackerPtr tracker_;
};

// The cyclic pairing of the marker's corners with the truth's (top-left,
// top-right, bottom-right, bottom-left: clockwise on the screen like the
// contour) whose largest distance is smallest: the marker's corner
// (rotation + k) % 4 goes with truth corner k.
struct Pairing {
    int rotation = -1;
    std::array<double, 4> error{};  // per truth corner, pixels
    double worst() const { return *std::max_element(error.begin(), error.end()); }
};

Pairing pairCorners(const DetectedMarker& m, const std::array<ScenePoint, 4>& truth) {
    Pairing best;
    best.error.fill(1e9);
    for (int r = 0; r < 4; ++r) {
        Pairing p;
        p.rotation = r;
        for (int k = 0; k < 4; ++k) {
            p.error[k] = std::hypot(m.corner[(r + k) % 4][0] - truth[k][0],
                                    m.corner[(r + k) % 4][1] - truth[k][1]);
        }
        if (p.worst() < best.worst()) best = p;
    }
    return best;
}

}  // namespace

// How far from face-on the camera sees a marker, degrees: the angle between
// its normal and the line of sight to its centre. The renderer's tilt is taken
// about the optical axis, so a marker off to the side of the frame is seen
// more obliquely than its tilt says.
double viewingAngleDeg(const Transform3x4& pose) {
    double dot = 0.0, distance = 0.0;
    for (int r = 0; r < 3; ++r) {
        dot += pose[r][2] * pose[r][3];
        distance += pose[r][3] * pose[r][3];
    }
    return std::acos(std::fabs(dot) / std::sqrt(distance)) * 180.0 / M_PI;
}

// Right means: exactly one marker of the list lies on the truth's corners, it
// carries the truth's id, and its direction names the picture's top-left
// corner, (4 - direction) % 4. No identified marker may lie anywhere else.
// Markers seen more than 60 degrees from face-on, whose inner half can be
// narrower than the 16 cells sampled across it, are counted apart: they may
// come out unidentified (confidence below 0.5), but never with a wrong id or
// direction.
TEST_F(RenderedMarkers, IdentifiesBothMarkersWithTheirDirection) {
    constexpr int kFrames = 240;
    constexpr double kObliqueDeg = 60.0;
    std::mt19937 rng(20240612);
    int markers = 0, right = 0, wrong = 0, missed = 0, strayIds = 0;
    int withinAngle = 0, rightWithinAngle = 0;
    std::vector<double> confidences;
    std::string error;
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        detecttest::RenderedFrame rendered;
        ASSERT_TRUE(detecttest::renderRandomFrame(calib_, pictures_, {}, &rng, &rendered, &error))
            << error;
        const std::vector<DetectedMarker> found = detect(rendered.image);

        std::vector<bool> onTruth(found.size(), false);
        for (const SceneMarkerTruth& truth : rendered.truth) {
            ++markers;
            const double viewDeg = viewingAngleDeg(truth.transform);
            withinAngle += viewDeg <= kObliqueDeg ? 1 : 0;
            const std::array<ScenePoint, 4> ideal = idealCorners(truth);
            int hits = 0;
            Pairing pairing;
            const DetectedMarker* hit = nullptr;
            for (size_t i = 0; i < found.size(); ++i) {
                const Pairing p = pairCorners(found[i], ideal);
                if (p.worst() > kWrongCornerPx) continue;
                ++hits;
                onTruth[i] = true;
                pairing = p;
                hit = &found[i];
            }
            if (hits != 1) {
                ++missed;
                ADD_FAILURE() << truth.name << " found " << hits << " times "
                              << rendered.description;
                continue;
            }
            confidences.push_back(hit->confidence);
            if (hit->patternId == truth.id && (4 - hit->direction) % 4 == pairing.rotation) {
                ++right;
                rightWithinAngle += viewDeg <= kObliqueDeg ? 1 : 0;
            } else if (hit->patternId >= 0) {
                ++wrong;
                ADD_FAILURE() << truth.name << " identified as " << hit->patternId << " direction "
                              << hit->direction << " (top-left is corner " << pairing.rotation
                              << ") " << rendered.description;
            } else {
                std::printf("unidentified (confidence %.3f) at %.0f degrees from face-on: %s %s\n",
                            hit->confidence, viewDeg, truth.name.c_str(),
                            rendered.description.c_str());
            }
        }
        for (size_t i = 0; i < found.size(); ++i) {
            if (!onTruth[i] && found[i].patternId >= 0) {
                ++strayIds;
                ADD_FAILURE() << "clutter identified as " << found[i].patternId << " (confidence "
                              << found[i].confidence << ") " << rendered.description;
            }
        }
    }
    std::sort(confidences.begin(), confidences.end());
    std::printf(
        "%d markers in %d frames: %d right (%d of %d seen within %.0f degrees of face-on), %d "
        "wrong, %d not found once; confidence lowest %.3f, 1%% %.3f, median %.3f\n",
        markers, kFrames, right, rightWithinAngle, withinAngle, kObliqueDeg, wrong, missed,
        confidences.front(), confidences[confidences.size() / 100],
        confidences[confidences.size() / 2]);
    ASSERT_GE(markers, kFrames);
    EXPECT_GE(rightWithinAngle, 0.99 * withinAngle);
    EXPECT_GE(right, 0.98 * markers);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(strayIds, 0);
}

// Dark bars, discs, triangles and empty square frames (which pass as marker
// borders) under noise: candidates, maybe, but never an identified marker.
TEST_F(RenderedMarkers, ClutterAloneIsNeverIdentified) {
    constexpr int kFrames = 40;
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int unidentified = 0;
    std::vector<double> confidences;
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        Scene scene;
        scene.calib = calib_;
        SceneOptions& o = scene.options;
        o.supersample = 2;
        const double grey = 150.0 + 85.0 * unit(rng);
        o.background = {grey, grey, grey};
        o.clutter = 40;
        o.seed = rng();
        o.blurSigmaPx = 0.7 * unit(rng);
        o.noiseSigma = 3.0 * unit(rng);
        BgraImage image;
        std::string error;
        ASSERT_TRUE(sceneRenderFrame(scene, 0, &image, nullptr, &error)) << error;
        for (const DetectedMarker& m : detect(image)) {
            EXPECT_EQ(m.patternId, -1) << "confidence " << m.confidence;
            ++unidentified;
            confidences.push_back(m.confidence);
        }
    }
    std::sort(confidences.begin(), confidences.end());
    std::printf("%d unidentified markers from clutter in %d frames, highest confidence %.3f\n",
                unidentified, kFrames, confidences.empty() ? 0.0 : confidences.back());
    EXPECT_GT(unidentified, 0) << "the square frames should pass as candidates";
}

// Seen face on, a marker's edge lines run through the centres of its outermost
// dark pixels: a pixel at the border is dark when at least 61% of it is black
// (threshold 100 against white paper), so its centre lies 0.1 to 1.1 pixels
// inside the true edge, about 0.6 on average, and a corner, where two such
// lines meet, about 0.85 pixel inside the true corner. Checked: every line lies
// inside its true edge by that much at both ends (ideal coordinates), the
// corners by under a pixel as a rule and never by more than one and a half.
TEST_F(RenderedMarkers, FaceOnEdgesRunThroughTheOutermostDarkPixels) {
    constexpr int kFrames = 60;
    std::mt19937 rng(99);
    detecttest::RandomFrameOptions options;
    options.maxTiltDeg = 0.0;
    std::vector<double> errors, offsets;
    std::string error;
    for (int frame = 0; frame < kFrames; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        detecttest::RenderedFrame rendered;
        ASSERT_TRUE(
            detecttest::renderRandomFrame(calib_, pictures_, options, &rng, &rendered, &error))
            << error;
        const std::vector<DetectedMarker> found = detect(rendered.image);
        for (const SceneMarkerTruth& truth : rendered.truth) {
            SCOPED_TRACE(truth.name + " " + rendered.description);
            const std::array<ScenePoint, 4> ideal = idealCorners(truth);
            const DetectedMarker* hit = nullptr;
            Pairing pairing;
            for (const DetectedMarker& m : found) {
                const Pairing p = pairCorners(m, ideal);
                if (p.worst() <= kWrongCornerPx) {
                    EXPECT_EQ(hit, nullptr) << "found twice";
                    hit = &m;
                    pairing = p;
                }
            }
            ASSERT_NE(hit, nullptr);
            for (int k = 0; k < 4; ++k) EXPECT_LE(pairing.error[k], 1.5) << "corner " << k;
            errors.insert(errors.end(), pairing.error.begin(), pairing.error.end());

            // Truth edge k runs from truth corner k to k + 1, and so does the
            // marker's edge (rotation + k) % 4 between the paired corners.
            ScenePoint centre{0.0, 0.0};
            for (const ScenePoint& c : ideal) centre = {centre[0] + c[0] / 4, centre[1] + c[1] / 4};
            for (int k = 0; k < 4; ++k) {
                const std::array<double, 3>& l = hit->edgeLine[(pairing.rotation + k) % 4];
                EXPECT_NEAR(std::hypot(l[0], l[1]), 1.0, 1e-9) << "a unit normal";
                auto side = [&](const ScenePoint& p) { return l[0] * p[0] + l[1] * p[1] + l[2]; };
                const double inward = side(centre) > 0 ? -1.0 : 1.0;
                for (const ScenePoint& end : {ideal[k], ideal[(k + 1) % 4]}) {
                    const double offset = inward * side(end);  // > 0: the line is inside
                    EXPECT_GE(offset, 0.0) << "edge " << k;
                    EXPECT_LE(offset, 1.15) << "edge " << k;
                    offsets.push_back(offset);
                }
            }
        }
    }
    std::sort(errors.begin(), errors.end());
    std::sort(offsets.begin(), offsets.end());
    std::printf(
        "%zu face-on corners: error median %.2f px, 95%% %.2f px, worst %.2f px; edge lines "
        "inside the true edges by %.2f to %.2f px, median %.2f px\n",
        errors.size(), errors[errors.size() / 2], errors[errors.size() * 95 / 100], errors.back(),
        offsets.front(), offsets.back(), offsets[offsets.size() / 2]);
    EXPECT_LE(errors[errors.size() / 2], 1.0);
}
