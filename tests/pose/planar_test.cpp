// Both poses of a square: the closed-form solutions refined on the corners,
// which one is chosen, and the memory a tracker context keeps between frames.
#include <gtest/gtest.h>

#include <random>

#include "morun/pose.h"
#include "tests/pose/pose_support.h"

namespace {

using namespace posetest;

double translationError(const Transform3x4& a, const Transform3x4& b) {
    return std::sqrt((a[0][3] - b[0][3]) * (a[0][3] - b[0][3]) +
                     (a[1][3] - b[1][3]) * (a[1][3] - b[1][3]) +
                     (a[2][3] - b[2][3]) * (a[2][3] - b[2][3]));
}

// A marker of `pose` with its corners as detection would give them, exactly,
// in every direction detection may number them from.
DetectedMarker exactMarker(const Transform3x4& pose, int direction, double width = 80.0) {
    return detectedMarker(idealCorners(testCamera().projection, pose, width), direction);
}

// A far, slanted marker whose corners lie halfway between where the true pose
// and its mirror image put them: both poses fit equally badly, a tie only the
// frames before can break.
DetectedMarker ambiguousMarker(int direction) {
    const Transform3x4 truth = markerPose(20.0, 35.0, 60.0, {80.0, -40.0, 2500.0});
    MarkerPoses exact;
    EXPECT_EQ(arSquarePoses(testCamera(), exactMarker(truth, 0), {0.0, 0.0}, 80.0, nullptr, &exact),
              0);
    const auto a = idealCorners(testCamera().projection, truth);
    const auto b = idealCorners(testCamera().projection, exact.other);
    std::array<PosePoint2, 4> halfway;
    for (int k = 0; k < 4; ++k) halfway[k] = {(a[k][0] + b[k][0]) / 2.0, (a[k][1] + b[k][1]) / 2.0};
    return detectedMarker(halfway, direction);
}

}  // namespace

TEST(SquarePoses, ExactCornersGiveTheTruePoseAnywhereInAnyDirection) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 200; ++trial) {
        const double z = 200.0 + 1500.0 * unit(rng);
        const Transform3x4 truth =
            markerPose(360.0 * unit(rng), 70.0 * unit(rng), 360.0 * unit(rng),
                       {(unit(rng) - 0.5) * 0.6 * z, (unit(rng) - 0.5) * 0.45 * z, z});
        const int direction = trial % 4;
        // A square centred off the origin too: the transform keeps the caller's origin.
        const PosePoint2 centre = trial % 2 ? PosePoint2{0.0, 0.0} : PosePoint2{30.0, -20.0};
        Transform3x4 shifted = truth;
        for (int r = 0; r < 3; ++r)
            shifted[r][3] -= truth[r][0] * centre[0] + truth[r][1] * centre[1];
        MarkerPoses poses;
        ASSERT_EQ(arSquarePoses(testCamera(), exactMarker(truth, direction), centre, 80.0, nullptr,
                                &poses),
                  0);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " z " << z);
        EXPECT_LT(rotationDifferenceDeg(rotationOf(poses.chosen), rotationOf(truth)), 1e-5);
        EXPECT_LT(translationError(poses.chosen, shifted), 1e-5 * z);
        EXPECT_LT(poses.chosenError, 1e-12);
        EXPECT_FALSE(poses.byContinuity);
        // The other solution fits worse, or is the same pose.
        ASSERT_GE(poses.otherError, 0.0);
        EXPECT_GE(poses.otherError, poses.chosenError);
    }
}

TEST(SquarePoses, TheOtherPoseOfAFarSlantedMarkerFitsAlmostAsWellAndIsMirrored) {
    const Transform3x4 truth = markerPose(20.0, 20.0, 60.0, {80.0, -40.0, 2500.0});
    // Corners rounded to a tenth of a pixel, as a real edge finder might
    // leave them.
    DetectedMarker m = exactMarker(truth, 1);
    for (auto& c : m.corner)
        for (double& v : c) v = std::round(v * 10.0) / 10.0;
    MarkerPoses poses;
    ASSERT_EQ(arSquarePoses(testCamera(), m, {0.0, 0.0}, 80.0, nullptr, &poses), 0);
    ASSERT_GE(poses.otherError, 0.0);
    EXPECT_LT(poses.otherError, 0.05);  // pixels squared: both explain the corners
    const double between = rotationDifferenceDeg(rotationOf(poses.chosen), rotationOf(poses.other));
    EXPECT_GT(between, 20.0);  // mirrored about the line of sight: a real flip
    EXPECT_LT(rotationDifferenceDeg(rotationOf(poses.chosen), rotationOf(truth)), 3.0);
}

TEST(SquarePoses, ThePreviousPoseDecidesOnlyBetweenNearlyEqualFits) {
    const DetectedMarker m = ambiguousMarker(3);
    MarkerPoses alone;
    ASSERT_EQ(arSquarePoses(testCamera(), m, {0.0, 0.0}, 80.0, nullptr, &alone), 0);
    ASSERT_LE(alone.otherError, 1.5 * alone.chosenError + 1e-9);

    // Previous near the other: the other is chosen, and said to be.
    MarkerPoses poses;
    ASSERT_EQ(arSquarePoses(testCamera(), m, {0.0, 0.0}, 80.0, &alone.other, &poses), 0);
    EXPECT_TRUE(poses.byContinuity);
    EXPECT_EQ(poses.chosen, alone.other);
    EXPECT_EQ(poses.other, alone.chosen);
    // Previous near the better one: it stays.
    ASSERT_EQ(arSquarePoses(testCamera(), m, {0.0, 0.0}, 80.0, &alone.chosen, &poses), 0);
    EXPECT_FALSE(poses.byContinuity);
    EXPECT_EQ(poses.chosen, alone.chosen);

    // A near, frontal marker: the other pose fits far worse, so no previous
    // pose can make it chosen.
    const Transform3x4 near = markerPose(10.0, 15.0, 30.0, {0.0, 0.0, 400.0});
    const DetectedMarker clear = exactMarker(near, 2);
    MarkerPoses sure;
    ASSERT_EQ(arSquarePoses(testCamera(), clear, {0.0, 0.0}, 80.0, nullptr, &sure), 0);
    ASSERT_GT(sure.otherError, 1.5 * sure.chosenError);
    MarkerPoses kept;
    ASSERT_EQ(arSquarePoses(testCamera(), clear, {0.0, 0.0}, 80.0, &sure.other, &kept), 0);
    EXPECT_FALSE(kept.byContinuity);
    EXPECT_EQ(kept.chosen, sure.chosen);
}

TEST(SquarePoses, RefusesWhatNoPlaneGives) {
    const Transform3x4 truth = markerPose(0.0, 20.0, 0.0, {0.0, 0.0, 500.0});
    MarkerPoses poses;
    DetectedMarker unknown = exactMarker(truth, 0);
    unknown.direction = -1;
    EXPECT_EQ(arSquarePoses(testCamera(), unknown, {0.0, 0.0}, 80.0, nullptr, &poses), -1);
    EXPECT_EQ(arSquarePoses(testCamera(), exactMarker(truth, 0), {0.0, 0.0}, 0.0, nullptr, &poses),
              -1);
    DetectedMarker collapsed = exactMarker(truth, 0);
    for (auto& c : collapsed.corner) c = collapsed.corner[0];  // every corner on one point
    EXPECT_EQ(arSquarePoses(testCamera(), collapsed, {0.0, 0.0}, 80.0, nullptr, &poses), -1);
    EXPECT_EQ(poses.chosenError, -1.0);
}

// The context remembers the chosen pose per pattern id and frame: the frame
// after, a marker whose two fits are nearly equal keeps to the pose it had.
TEST(TrackerPoses, FollowTheSameMarkersPoseFromTheFramesBefore) {
    ArTracker* tracker = arTrackerCreate(testCamera(), ArTrackerSettings{});
    ASSERT_NE(tracker, nullptr);
    const DetectedMarker m = ambiguousMarker(0);
    MarkerPoses alone;
    ASSERT_EQ(arSquarePoses(testCamera(), m, {0.0, 0.0}, 80.0, nullptr, &alone), 0);

    // No frame yet: nothing remembered, the better fit.
    const DetectedMarker* found = nullptr;
    int count = 0;
    std::vector<uint8_t> blank(640 * 480 * 4, 255);
    const ImageView frame = imageViewPacked(blank.data(), 640, 480);
    ASSERT_EQ(arTrackerFind(tracker, frame, &found, &count), 0);
    RememberedPose* memory = arTrackerRememberedPose(tracker, 0);
    ASSERT_NE(memory, nullptr);
    *memory = RememberedPose{};
    memory->frame = arTrackerFrameNumber(tracker);
    memory->transform = alone.other;  // as if the other had been chosen in this frame
    MarkerPoses poses;
    // Posed again in the same frame: the frame's own pose is no reference.
    ASSERT_GE(arTrackerPoses(tracker, m, {0.0, 0.0}, 80.0, &poses), 0.0);
    EXPECT_FALSE(poses.byContinuity);

    memory->transform = alone.other;
    memory->earlierFrame = 0;
    ASSERT_EQ(arTrackerFind(tracker, frame, &found, &count), 0);  // the next frame
    ASSERT_GE(arTrackerPoses(tracker, m, {0.0, 0.0}, 80.0, &poses), 0.0);
    EXPECT_TRUE(poses.byContinuity);
    EXPECT_EQ(memory->transform, alone.other);
    // Posing it twice in one frame compares with the frame before both times.
    ASSERT_GE(arTrackerPoses(tracker, m, {0.0, 0.0}, 80.0, &poses), 0.0);
    EXPECT_TRUE(poses.byContinuity);

    // Forgetting the history forgets the poses; so do four frames without it.
    arMarkerHistoryReset(tracker);
    EXPECT_EQ(memory->frame, 0);
    memory->frame = arTrackerFrameNumber(tracker);
    memory->transform = alone.other;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(arTrackerFind(tracker, frame, &found, &count), 0);
    ASSERT_GE(arTrackerPoses(tracker, m, {0.0, 0.0}, 80.0, &poses), 0.0);
    EXPECT_FALSE(poses.byContinuity);

    // Unknown ids have no memory; the specified method has one pose.
    EXPECT_EQ(arTrackerRememberedPose(tracker, -1), nullptr);
    EXPECT_EQ(arTrackerRememberedPose(tracker, kMaxPatterns), nullptr);
    ArTrackerSettings specified;
    arTrackerSettingsUseMethod(&specified, TrackingMethod::Specified);
    ASSERT_EQ(arTrackerSetSettings(tracker, specified), 0);
    Transform3x4 expected;
    const double error = arMarkerPose(tracker, m, {0.0, 0.0}, 80.0, &expected);
    ASSERT_GE(arTrackerPoses(tracker, m, {0.0, 0.0}, 80.0, &poses), 0.0);
    EXPECT_EQ(poses.chosen, expected);
    EXPECT_EQ(poses.chosenError, error);
    EXPECT_EQ(poses.otherError, -1.0);
    arTrackerDestroy(tracker);
}
