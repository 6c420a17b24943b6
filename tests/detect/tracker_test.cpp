// Tracker contexts: each keeps its own calibration, patterns, history and
// storage, and tells why a call failed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "morun/detect.h"
#include "morun/pose.h"
#include "tests/detect/frames.h"
#include "tests/detect/pattern_fixtures.h"
#include "tests/support/stage_tracker.h"
#include "tests/support/test_support.h"

namespace {

using detecttest::Frame;

// A calibration of width x height with a lens: distortion moves the corners,
// so two calibrations give different corners and poses for the same frame.
CameraParam cameraOf(int width, int height, double factor) {
    CameraParam camera;
    camera.width = width;
    camera.height = height;
    camera.projection = {
        {{700.0, 0.0, width / 2.0, 0.0}, {0.0, 700.0, height / 2.0, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    camera.distortion = {width / 2.0 + 3.0, height / 2.0 - 2.0, factor, 1.0};
    return camera;
}

// Frame i: two markers that move a little from frame to frame, and one that
// comes and goes, so the history has something to carry.
std::vector<Frame> framesOf(int width, int height, const detecttest::Pattern& a,
                            const detecttest::Pattern& b) {
    std::vector<Frame> frames;
    for (int i = 0; i < 6; ++i) {
        Frame f(width, height);
        detecttest::drawMarker(&f, 20 + 3 * i, 30 + 2 * i, 5, a[i % 4]);
        if (i % 3 != 2) detecttest::drawMarker(&f, width / 2 + 10, height / 2 - 5 * i, 4, b[0]);
        frames.push_back(std::move(f));
    }
    return frames;
}

// What one frame gave: every field of every marker, and the pose of each
// identified one, as bytes.
std::vector<uint8_t> resultOf(ArTracker* tracker, const Frame& frame) {
    const DetectedMarker* markers = nullptr;
    int count = -1;
    EXPECT_EQ(arTrackerFind(tracker, frame.data(), &markers, &count), 0)
        << arTrackerErrorText(tracker);
    std::vector<uint8_t> bytes;
    auto add = [&](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    };
    for (int i = 0; i < count; ++i) {
        const DetectedMarker& m = markers[i];
        add(&m.area, sizeof m.area);
        add(&m.patternId, sizeof m.patternId);
        add(&m.direction, sizeof m.direction);
        add(&m.confidence, sizeof m.confidence);
        add(&m.centre, sizeof m.centre);
        add(&m.edgeLine, sizeof m.edgeLine);
        add(&m.corner, sizeof m.corner);
        if (m.patternId < 0) continue;
        Transform3x4 transform{};
        const double error = arTrackerPose(tracker, m, {0.0, 0.0}, 80.0, &transform);
        add(&error, sizeof error);
        add(&transform, sizeof transform);
    }
    return bytes;
}

struct TwoCameras : testing::Test {
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            patterns[i] = detecttest::randomPattern(40 + i, 110, 250);
            paths[i] = dir.file("p" + std::to_string(i));
            testsupport::writeText(paths[i], detecttest::patternText(patterns[i]));
        }
    }
    // A: 640 x 480, patterns 0 and 1. B: 800 x 600, another lens, patterns 2
    // and 0, so pattern 0 has id 0 in A and id 1 in B.
    ArTracker* makeA() {
        ArTracker* t = arTrackerCreate(cameraOf(640, 480, 40.0), ArTrackerSettings{});
        EXPECT_EQ(arPatternLoad(t, paths[0].c_str()), 0);
        EXPECT_EQ(arPatternLoad(t, paths[1].c_str()), 1);
        return t;
    }
    ArTracker* makeB() {
        ArTrackerSettings settings;
        settings.threshold = 90;
        ArTracker* t = arTrackerCreate(cameraOf(800, 600, 90.0), settings);
        EXPECT_EQ(arPatternLoad(t, paths[2].c_str()), 0);
        EXPECT_EQ(arPatternLoad(t, paths[0].c_str()), 1);
        return t;
    }
    testsupport::TempDir dir;
    detecttest::Pattern patterns[3];
    std::string paths[3];
};

}  // namespace

TEST_F(TwoCameras, InterleavedContextsGiveWhatEachGivesAlone) {
    const std::vector<Frame> framesA = framesOf(640, 480, patterns[0], patterns[1]);
    const std::vector<Frame> framesB = framesOf(800, 600, patterns[0], patterns[2]);
    std::vector<std::vector<uint8_t>> aloneA, aloneB;
    {
        ArTracker* a = makeA();
        for (const Frame& f : framesA) aloneA.push_back(resultOf(a, f));
        arTrackerDestroy(a);
        ArTracker* b = makeB();
        for (const Frame& f : framesB) aloneB.push_back(resultOf(b, f));
        arTrackerDestroy(b);
    }
    ArTracker* a = makeA();
    ArTracker* b = makeB();
    for (size_t i = 0; i < framesA.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "frame " << i);
        EXPECT_EQ(resultOf(a, framesA[i]), aloneA[i]);
        EXPECT_EQ(resultOf(b, framesB[i]), aloneB[i]);
    }
    // The results are not trivially alike: both found markers, and pattern 0
    // (the marker at the top left) got each context's own id.
    auto topLeftId = [](ArTracker* t, const Frame& f) {
        const DetectedMarker* markers = nullptr;
        int count = 0;
        EXPECT_EQ(arTrackerFind(t, f.data(), &markers, &count), 0);
        EXPECT_GE(count, 2);
        const DetectedMarker* left = markers;
        for (int i = 1; i < count; ++i)
            if (markers[i].centre[0] < left->centre[0]) left = &markers[i];
        return count > 0 ? left->patternId : -2;
    };
    EXPECT_EQ(topLeftId(a, framesA[0]), 0);
    EXPECT_EQ(topLeftId(b, framesB[0]), 1);
    arTrackerDestroy(a);
    arTrackerDestroy(b);
}

TEST_F(TwoCameras, FailuresComeBackWithTheirReason) {
    ArTracker* a = makeA();
    const DetectedMarker* markers = nullptr;
    int count = -1;
    const Frame small(320, 240);
    EXPECT_EQ(arTrackerFind(a, small.data(), &markers, &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(arTrackerLastError(a), ArTrackerError::FrameSizeMismatch);
    EXPECT_STREQ(arTrackerErrorText(a),
                 "the frame is 320 x 240 pixels, the calibration is for 640 x 480");
    EXPECT_EQ(arTrackerError(a).code, morun::ErrorCode::FrameSizeMismatch);
    EXPECT_EQ(arTrackerError(a).reason, arTrackerErrorText(a));

    EXPECT_EQ(arPatternLoad(a, dir.file("none").c_str()), -1);
    EXPECT_EQ(arTrackerLastError(a), ArTrackerError::PatternNotFound);
    EXPECT_EQ(arTrackerError(a).code, morun::ErrorCode::FileNotFound);
    EXPECT_NE(std::string(arTrackerErrorText(a)).find("none"), std::string::npos);

    EXPECT_EQ(arTrackerSetCamera(a, CameraParam{}), -1);
    EXPECT_EQ(arTrackerLastError(a), ArTrackerError::BadCamera);
    EXPECT_EQ(arTrackerError(a).code, morun::ErrorCode::BadCalibration);
    EXPECT_EQ(arTrackerCamera(a).width, 640) << "a refused calibration changes nothing";

    ArTrackerSettings bad;
    bad.minMarkerArea = 500;
    bad.maxMarkerArea = 400;
    EXPECT_EQ(arTrackerSetSettings(a, bad), -1);
    EXPECT_EQ(arTrackerLastError(a), ArTrackerError::BadSettings);
    EXPECT_EQ(arTrackerCreate(cameraOf(640, 480, 0.0), bad), nullptr);
    EXPECT_EQ(arTrackerCreate(CameraParam{}, ArTrackerSettings{}), nullptr);
    arTrackerDestroy(a);
}

// Remembered corners belong to the frames they were seen in: a calibration of
// another size starts a new history, one of the same size keeps it.
TEST_F(TwoCameras, ANewFrameSizeForgetsTheHistory) {
    ArTracker* a = makeA();
    const std::vector<Frame> frames = framesOf(640, 480, patterns[0], patterns[1]);
    const DetectedMarker* markers = nullptr;
    int count = 0;
    ASSERT_EQ(arTrackerFind(a, frames[0].data(), &markers, &count), 0);
    ASSERT_EQ(arTrackerHistory(a).count, 2);
    ASSERT_EQ(arTrackerSetCamera(a, cameraOf(640, 480, 10.0)), 0);
    EXPECT_EQ(arTrackerHistory(a).count, 2);
    ASSERT_EQ(arTrackerSetCamera(a, cameraOf(320, 240, 10.0)), 0);
    EXPECT_EQ(arTrackerHistory(a).count, 0);
    arTrackerDestroy(a);
}
