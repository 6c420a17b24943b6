// The viewer's idle pass with a fake clock (the time passed in) and a fake
// capture layer; detection and pose estimation are the real ones.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "app.h"
#include "morun/detect.h"
#include "morun/pose.h"
#include "morun/video.h"
#include "scene.h"
#include "tests/app/fake_video.h"
#include "tests/support/test_support.h"

namespace {

// This must equal fakevideo::kWidth and kHeight, because videoGetImage views every pushed buffer
// at that size.
constexpr int kWidth = 640, kHeight = 480;

std::vector<uint8_t> uniformFrame(uint8_t grey) {
    // Four bytes a pixel, with every channel including alpha set to grey. 255 gives a white frame
    // with no dark area to detect.
    return std::vector<uint8_t>(kWidth * kHeight * 4, grey);
}

// Isolated dark pixels on every other row and column: far more components
// than labeling can number.
std::vector<uint8_t> dottedFrame() {
    std::vector<uint8_t> frame = uniformFrame(255);
    // Starting at 2 and stopping short of the last two rows and columns leaves a white border
    // around single-pixel dots. That gives 238 rows by 318 columns, 75,684 separate dark
    // components.
    for (int y = 2; y < kHeight - 2; y += 2) {
        for (int x = 2; x < kWidth - 2; x += 2) {
            // Only the three colour channels are zeroed, and alpha stays 255.
            for (int c = 0; c < 3; ++c) frame[(static_cast<size_t>(y) * kWidth + x) * 4 + c] = 0;
        }
    }
    return frame;
}

// Within 3 degrees and 3 % of the distance of the true pose.
void expectNearPose(const Transform3x4& got, const Transform3x4& want) {
    double trace = 0.0;  // of got^T want: 1 + 2 cos(angle between them)
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) trace += got[r][c] * want[r][c];
    }
    // Clamping at 1 keeps acos defined when rounding pushes the cosine just past 1. For example,
    // identical rotations give trace 3, a cosine of 1 and an angle of 0.
    const double angleDeg = std::acos(std::min(1.0, (trace - 1.0) / 2.0)) * 180.0 / M_PI;
    // The position tolerance scales with the true distance. At 500 mm the offset must stay under
    // 15 mm.
    const double distance = std::hypot(want[0][3], want[1][3], want[2][3]);
    const double offset =
        std::hypot(got[0][3] - want[0][3], got[1][3] - want[1][3], got[2][3] - want[2][3]);
    EXPECT_LT(angleDeg, 3.0);
    EXPECT_LT(offset, 0.03 * distance);
}

// Each test starts with a fresh fake, the app reading from its capture, and a tracker built from
// the calibration and the set-up's patterns. A failed ASSERT in SetUp stops the test before its
// body runs.
class Tracking : public testing::Test {
protected:
    void SetUp() override {
        fakevideo::reset();
        app.capture = fakevideo::capture();
        CameraParam calibration;
        ASSERT_EQ(arCameraParamLoad("Data/camera_calib.dat", 1, &calibration), 0);
        ASSERT_EQ(appSetUpTracker(app, calibration), 0);
        ASSERT_EQ(appLoadPatterns(app), 0);
    }
    AppState app;
};

}  // namespace

// A pass proceeds only once now - last reaches 10: from 0, 9 waits and 10 proceeds, and the same
// holds from 1000. A pass that waits must fetch no frame and leave lastTrackTime alone.
TEST_F(Tracking, IntervalIsTenMillisecondsInSinglePrecision) {
    struct Case {
        int last, now;
        bool proceeds;
    };
    const Case cases[] = {
        {0, 5, false}, {0, 9, false}, {0, 10, true}, {1000, 1009, false}, {1000, 1010, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.last << " -> " << c.now);
        // Resetting inside the loop gives each case a call count of 0 and exactly one queued
        // frame.
        fakevideo::reset();
        fakevideo::push(uniformFrame(255));
        app.lastTrackTime = c.last;
        EXPECT_EQ(appTrackingPass(app, c.now), c.proceeds);
        EXPECT_EQ(fakevideo::getImageCalls(), c.proceeds ? 1 : 0) << "no fetch before the interval";
        EXPECT_EQ(app.lastTrackTime, c.proceeds ? c.now : c.last);
    }
}

// With nothing queued the pass still fetches and restarts the interval at 50. It returns false, so
// nothing is redrawn, and it keeps the old flags and the null current frame.
TEST_F(Tracking, NoFrameRestartsTheIntervalWithoutARedraw) {
    app.markerSlots[0].detected = 1;
    EXPECT_FALSE(appTrackingPass(app, 50));
    EXPECT_EQ(app.lastTrackTime, 50);
    EXPECT_EQ(app.markerSlots[0].detected, 1) << "flags change only with a frame";
    EXPECT_EQ(app.currentFrame.data, nullptr);
}

TEST_F(Tracking, FramesWithoutMarkersOrThatDetectionRefusesClearTheFlags) {
    // The fixed threshold's labeling refuses a frame of more dark areas than
    // it has labels (the enhanced method drops the smallest instead).
    ArTrackerSettings settings = arTrackerSettings(app.tracker);
    arTrackerSettingsUseMethod(&settings, TrackingMethod::Specified);
    ASSERT_EQ(arTrackerSetSettings(app.tracker, settings), 0);
    // Both frames must clear the flags and still leave a frame to draw. The white one does so
    // because nothing is found, the dotted one because detection fails.
    for (const auto& frame : {uniformFrame(255), dottedFrame()}) {
        fakevideo::push(frame);
        app.markerSlots[0].detected = 1;
        app.markerSlots[1].detected = 1;
        app.lastTrackTime = 0;
        EXPECT_TRUE(appTrackingPass(app, 100)) << "still redrawn";
        EXPECT_NE(app.currentFrame.data, nullptr);
        EXPECT_EQ(app.markerSlots[0].detected, 0);
        EXPECT_EQ(app.markerSlots[1].detected, 0);
    }
    const DetectedMarker* markers = nullptr;
    int count = 0;
    fakevideo::push(dottedFrame());
    // This confirms directly that detection returns -1 on the dotted frame, so the loop above
    // exercised a refused frame and not just an empty result.
    EXPECT_EQ(arTrackerFind(app.tracker, videoGetImage(fakevideo::capture()), &markers, &count), -1)
        << "the dotted frame overflows labeling";
}

// Markers 0-2 belong to pattern 0 with confidences 0.6, 0.8 and 0.8. Index 1 wins because a later
// equal does not displace it. Pattern 1 gets index 3, and an unknown pattern or an empty list
// gives -1.
TEST_F(Tracking, BestConfidencePerSlotFirstOfEqualsStays) {
    DetectedMarker markers[4];
    const double confidences[4] = {0.6, 0.8, 0.8, 0.9};
    const int ids[4] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        markers[i].patternId = ids[i];
        markers[i].confidence = confidences[i];
    }
    EXPECT_EQ(appBestMarker(markers, 4, 0), 1);
    EXPECT_EQ(appBestMarker(markers, 4, 1), 3);
    EXPECT_EQ(appBestMarker(markers, 4, 5), -1);
    EXPECT_EQ(appBestMarker(markers, 0, 0), -1);
}

TEST_F(Tracking, APoseThatFailsStillMarksTheSlotDetected) {
    // Four corners on one point: no edge direction, so no initial rotation.
    DetectedMarker degenerate;
    // Taking slot 1's pattern id makes appUpdateSlots map this marker to slot 1.
    degenerate.patternId = app.markerSlots[1].patternId;
    degenerate.direction = 0;
    degenerate.confidence = 0.9;
    degenerate.area = 5000;
    for (auto& corner : degenerate.corner) corner = {320.0, 240.0};
    for (auto& line : degenerate.edgeLine) line = {0.0, 0.0, 0.0};
    Transform3x4 before = {{{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}}};
    app.markerSlots[1].transform = before;
    Transform3x4 scratch = before;
    // This first establishes that posing this marker fails with -1, so the checks below really
    // cover the failure path.
    ASSERT_EQ(arMarkerPose(app.tracker, degenerate, {0.0, 0.0}, 80.0, &scratch), -1.0);
    appUpdateSlots(app, &degenerate, 1);
    EXPECT_EQ(app.markerSlots[1].detected, 1);
    // A failed pose leaves the earlier transform in place while still setting detected. Slot 0,
    // which has no marker in the list, is cleared.
    EXPECT_EQ(app.markerSlots[1].transform, before);
    EXPECT_EQ(app.markerSlots[0].detected, 0);
}

namespace {

// Tracks frame `frame` of `scene` (both markers in view): each slot gets its
// own marker's pose, close to the renderer's truth.
void expectBothSlotsPosed(AppState& app, const Scene& scene, int frame) {
    SCOPED_TRACE(frame);
    BgraImage image;
    std::vector<SceneMarkerTruth> truth;
    std::string error;
    ASSERT_TRUE(sceneRenderFrame(scene, frame, &image, &truth, &error)) << error;
    ASSERT_EQ(truth.size(), 2u);
    fakevideo::push(image.pixels);
    // Setting -1000 puts time 0 far past the interval, so the pass always fetches the pushed
    // frame.
    app.lastTrackTime = -1000;
    ASSERT_TRUE(appTrackingPass(app, 0));
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot);
        ASSERT_EQ(app.markerSlots[slot].detected, 1);
        // Compares truth[slot] with that slot's pose, so the scene's markers and the set-up's
        // slots must be in the same order.
        expectNearPose(app.markerSlots[slot].transform, truth[slot].transform);
    }
    // Releases the held frame so that repeated calls do not pile up held frames.
    videoCapNext(fakevideo::capture());
}

}  // namespace

TEST_F(Tracking, RenderedFramesGiveBothSlotsTheirMarkersPose) {
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile("Data/demo/scene.json", &scene, &error)) << error;
    // Frames spread from the first to the last of the clip exercise different marker positions.
    for (int frame : {0, 100, 200, 299}) expectBothSlotsPosed(app, scene, frame);
}

TEST_F(Tracking, ASourceThatEndsOrFailsIsReportedOnceAndTrackingGoesOn) {
    const VideoError failure{"pngdec0", "Failed to decode PNG image.", "gstpngdec.c(512)", "", ""};
    struct Case {
        const char* name;
        const VideoError* error;
        std::string said;
    };
    const Case cases[] = {
        {"end", nullptr, "morun: the capture source ended; the last frame stays on screen\n"},
        {"failure", &failure,
         "morun: GStreamer error from pngdec0: Failed to decode PNG image.\n"
         "morun: GStreamer debug: gstpngdec.c(512)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's app is shared by both cases, so the once-only flag is cleared to let the
        // second case report too.
        app.sourceEndReported = 0;
        fakevideo::reset();
        fakevideo::push(uniformFrame(255));
        // The one queued frame comes before the end, so the first pass still gets a frame.
        fakevideo::end(c.error);
        testing::internal::CaptureStderr();
        app.lastTrackTime = 0;
        EXPECT_TRUE(appTrackingPass(app, 100)) << "the frame before the end is tracked";
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, "") << "nothing said while a frame is left";
        testing::internal::CaptureStderr();
        // Nine passes 100 apart, each past the interval, each fetch an empty queue and return
        // false. Only one message may appear across all of them.
        for (int now = 200; now <= 1000; now += 100) EXPECT_FALSE(appTrackingPass(app, now));
        said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(said, c.said) << "said once, not at every pass";
        // One fetch from the first pass plus nine from the loop makes 10.
        EXPECT_EQ(fakevideo::getImageCalls(), 10) << "the viewer keeps asking for frames";
    }
}

TEST_F(Tracking, EachMarkerIsPosedAtItsSetUpWidth) {
    // The shrine marker printed at 120 mm, as the README's printing example
    // does: posed at 80 mm it would come out a third too near.
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile("Data/demo/scene.json", &scene, &error)) << error;
    // The scene renders the marker at 120 mm and the set-up tells the viewer the same width, so
    // the pose matches only if posing uses the configured width.
    scene.markers[1].widthMm = 120.0;
    app.config.markers[1].widthMm = 120.0;
    expectBothSlotsPosed(app, scene, 0);
}

TEST(SetUpFile, AbsentMeansBuiltInAndAnythingElseIsRead) {
    testsupport::TempDir dir;
    AppState app;
    // Clearing the markers first means the count of 2 below proves the built-in set-up was loaded
    // rather than left over.
    app.config.markers.clear();
    EXPECT_EQ(appLoadConfig(app, dir.file("viewer.json").c_str()), 0);
    EXPECT_EQ(app.config.markers.size(), 2u) << "the built-in set-up";
    // An empty sourcePath records that no file was read.
    EXPECT_EQ(app.config.sourcePath, "");

    // A link to nothing is a set-up the user meant to give: refused, not skipped.
    std::filesystem::create_symlink(dir.file("elsewhere.json"), dir.file("link.json"));
    EXPECT_EQ(appLoadConfig(app, dir.file("link.json").c_str()), -1);

    testsupport::writeText(dir.file("one.json"),
                           "{\"markers\": [{\"name\": \"a\", \"pattern\": \"p\", "
                           "\"widthMm\": 60, \"model\": \"m.mqo\"}]}");
    EXPECT_EQ(appLoadConfig(app, dir.file("one.json").c_str()), 0);
    ASSERT_EQ(app.config.markers.size(), 1u);
    // The relative pattern "p" resolves against the set-up file's folder, the temp directory.
    EXPECT_EQ(app.config.markers[0].patternPath, dir.file("p"));
    // After a successful read, sourcePath holds the file that was read.
    EXPECT_EQ(app.config.sourcePath, dir.file("one.json"));
}
