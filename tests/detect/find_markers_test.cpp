// The detection entry point and frame-to-frame continuity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "morun/detect.h"
#include "tests/detect/frames.h"
#include "tests/detect/pattern_fixtures.h"
#include "tests/support/stage_tracker.h"
#include "tests/support/test_support.h"

namespace {

// A fresh marker of `area` pixels centred at (cx, cy), its corners on a square
// of that area: corner 0 bottom-right, then clockwise on the screen, as
// tracing gives them, or starting `cornerShift` corners later.
DetectedMarker marker(int32_t area, double cx, double cy, int32_t id, double confidence,
                      int32_t direction, int cornerShift = 0) {
    DetectedMarker m;
    m.area = area;
    m.centre = {cx, cy};
    m.patternId = id;
    m.confidence = confidence;
    m.direction = direction;
    const double h = std::sqrt(static_cast<double>(area)) / 2.0;
    const MarkerCorners upright = {
        {{cx + h, cy + h}, {cx - h, cy + h}, {cx - h, cy - h}, {cx + h, cy - h}}};
    for (int i = 0; i < 4; ++i) m.corner[i] = upright[(i + cornerShift) % 4];
    return m;
}

// What the list must hold after the last frame, in order; `area` tells the
// markers apart.
struct Listed {
    int32_t area;
    int32_t id;
    double confidence;
    int32_t direction;
};

struct ContinuityCase {
    const char* what;
    std::vector<std::vector<DetectedMarker>> frames;  // fresh markers, oldest frame first
    std::vector<Listed> expected;
};

// Runs the frames through the history of a new context and returns the last
// list, and in *historyCount the entries remembered after it.
std::vector<DetectedMarker> runFrames(const std::vector<std::vector<DetectedMarker>>& frames,
                                      int* historyCount = nullptr) {
    const detecttest::TrackerPtr tracker = detecttest::stageTracker();
    std::array<DetectedMarker, kMaxMarkers> list;
    int count = 0;
    for (const auto& fresh : frames) {
        std::copy(fresh.begin(), fresh.end(), list.begin());
        EXPECT_EQ(arUpdateMarkerHistory(tracker.get(), list.data(), static_cast<int>(fresh.size()),
                                        kMaxMarkers, &count),
                  0);
    }
    if (historyCount) *historyCount = arTrackerHistory(tracker.get()).count;
    return std::vector<DetectedMarker>(list.begin(), list.begin() + count);
}

}  // namespace

// Remembered at confidence 0.8 with id 0 and direction 1, a marker of area
// 1000 at (100, 100) in the first frame; what the next frames report.
TEST(MarkerHistory, ContinuityCases) {
    const DetectedMarker seen = marker(1000, 100, 100, 0, 0.8, 1);
    const std::vector<ContinuityCase> cases = {
        {"a weaker reading nearby takes the remembered id and confidence",
         {{seen}, {marker(1100, 102, 100, 1, 0.3, 3)}},
         {{1100, 0, 0.8, 1}}},
        {"an area ratio of 0.667 is another marker: the remembered one is carried over",
         {{seen}, {marker(1500, 102, 100, 1, 0.3, 3)}},
         {{1500, -1, 0.3, 3}, {1000, 0, 0.8, 1}}},
        {"area ratio exactly 0.7 matches",
         {{marker(700, 100, 100, 0, 0.8, 1)}, {marker(1000, 100, 100, 1, 0.3, 3)}},
         {{1000, 0, 0.8, 1}}},
        {"area ratio just below 0.7 does not",
         {{marker(699, 100, 100, 0, 0.8, 1)}, {marker(1000, 100, 100, 1, 0.3, 3)}},
         {{1000, -1, 0.3, 3}, {699, 0, 0.8, 1}}},
        {"area ratio exactly 1.43 matches",
         {{marker(1430, 100, 100, 0, 0.8, 1)}, {marker(1000, 100, 100, 1, 0.3, 3)}},
         {{1000, 0, 0.8, 1}}},
        {"area ratio just above 1.43 does not",
         {{marker(1431, 100, 100, 0, 0.8, 1)}, {marker(1000, 100, 100, 1, 0.3, 3)}},
         {{1000, -1, 0.3, 3}, {1431, 0, 0.8, 1}}},
        {"a squared distance of half the area does not match",
         {{seen}, {marker(1000, 110, 120, 1, 0.3, 3)}},
         {{1000, -1, 0.3, 3}, {1000, 0, 0.8, 1}}},
        {"a squared distance just below half the area matches",
         {{seen}, {marker(1000, 110, 119, 1, 0.3, 3)}},
         {{1000, 0, 0.8, 1}}},
        {"the nearest of two matching markers takes the loan",
         {{seen}, {marker(1001, 104, 100, 1, 0.3, 3), marker(1002, 101, 100, 1, 0.3, 3)}},
         {{1001, -1, 0.3, 3}, {1002, 0, 0.8, 1}}},
        {"an equal confidence is not lent",
         {{seen}, {marker(1000, 101, 100, 1, 0.8, 3)}},
         {{1000, 1, 0.8, 3}}},
        {"a contour starting one corner later turns the direction on by one",
         {{seen}, {marker(1000, 101, 100, 1, 0.3, 0, 1)}},
         {{1000, 0, 0.8, 2}}},
        {"a contour starting one corner earlier turns it back by one",
         {{seen}, {marker(1000, 101, 100, 1, 0.3, 0, 3)}},
         {{1000, 0, 0.8, 0}}},
        {"confidence exactly 0.5 keeps its id",
         {{marker(1000, 100, 100, 0, 0.5, 1)}},
         {{1000, 0, 0.5, 1}}},
        {"confidence 0.4999 loses it",
         {{marker(1000, 100, 100, 0, 0.4999, 1)}},
         {{1000, -1, 0.4999, 1}}},
        {"a missing marker is carried over in the next frame ...",
         {{seen}, {}},
         {{1000, 0, 0.8, 1}}},
        {"... and the one after", {{seen}, {}, {}}, {{1000, 0, 0.8, 1}}},
        {"... and then forgotten", {{seen}, {}, {}, {}}, {}},
        {"an unidentified marker is not remembered",
         {{marker(1000, 100, 100, -1, 0.3, 2)}, {}},
         {}},
        {"two markers of one id are both listed",
         {{seen, marker(2000, 300, 300, 0, 0.7, 2)}},
         {{1000, 0, 0.8, 1}, {2000, 0, 0.7, 2}}},
        {"of two markers of one id the later is remembered",
         {{seen, marker(2000, 300, 300, 0, 0.7, 2)}, {}},
         {{2000, 0, 0.7, 2}}},
        // Each lent reading is remembered again, so the id stays locked for
        // as long as the marker keeps being found.
        {"a lent id keeps the marker identified frame after frame",
         {{seen},
          {marker(1000, 101, 100, 1, 0.3, 3)},
          {marker(1000, 102, 100, -1, 0.0, -1)},
          {marker(1000, 103, 100, 1, 0.2, 3)},
          {marker(1000, 104, 100, 1, 0.3, 3)}},
         {{1000, 0, 0.8, 1}}},
        // Lending turns the remembered direction; one that was never known
        // must not turn into a valid-looking one.
        {"an unknown remembered direction stays unknown",
         {{marker(1000, 100, 100, 0, 0.8, -1)}, {marker(1000, 101, 100, 1, 0.3, 2)}},
         {{1000, 0, 0.8, -1}}},
        {"a weak reading far away leaves the remembered marker carried over",
         {{seen}, {marker(1000, 300, 100, 1, 0.3, 3)}},
         {{1000, -1, 0.3, 3}, {1000, 0, 0.8, 1}}},
    };
    for (const ContinuityCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<DetectedMarker> list = runFrames(c.frames);
        ASSERT_EQ(list.size(), c.expected.size());
        for (size_t i = 0; i < list.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "marker " << i);
            EXPECT_EQ(list[i].area, c.expected[i].area);
            EXPECT_EQ(list[i].patternId, c.expected[i].id);
            EXPECT_EQ(list[i].confidence, c.expected[i].confidence);
            EXPECT_EQ(list[i].direction, c.expected[i].direction);
        }
    }
}

// A carried-over marker keeps the geometry of the frame that recorded it.
TEST(MarkerHistory, CarriedOverMarkersKeepTheirGeometry) {
    DetectedMarker seen = marker(1000, 100, 100, 0, 0.8, 1);
    seen.edgeLine[2] = {0.6, 0.8, -3.0};
    const std::vector<DetectedMarker> list = runFrames({{seen}, {}});
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].centre, seen.centre);
    EXPECT_EQ(list[0].corner, seen.corner);
    EXPECT_EQ(list[0].edgeLine, seen.edgeLine);
}

// The history has room for one entry per pattern id, and the list for every
// candidate plus every entry carried over: nothing is dropped.
TEST(MarkerHistory, EveryPatternIdFits) {
    std::vector<DetectedMarker> many;
    for (int id = 0; id < kMaxPatterns; ++id)
        many.push_back(marker(1000, 100 + 40 * (id % 10), 100 + 40 * (id / 10), id, 0.9, 0));
    std::vector<DetectedMarker> elsewhere;
    for (int i = 0; i < kMaxCandidates; ++i)
        elsewhere.push_back(marker(1000, 1000 + 40 * i, 1000, -1, 0.1, 0));
    int remembered = 0;
    const std::vector<DetectedMarker> list = runFrames(
        {{many.begin(), many.begin() + 30}, {many.begin() + 30, many.end()}, elsewhere}, &remembered);
    ASSERT_EQ(list.size(), static_cast<size_t>(kMaxMarkers));
    EXPECT_EQ(remembered, kMaxPatterns);
}

// Markers drawn from patterns made in code, through the whole entry point with
// a camera without lens distortion.
class FindMarkers : public testing::Test {
protected:
    detecttest::TrackerPtr tracker = detecttest::stageTracker(detecttest::cameraOfSize(640, 480));
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            patterns_[i] = detecttest::randomPattern(100 + i, 110, 250);
            const std::string path = dir_.file("p" + std::to_string(i));
            testsupport::writeText(path, detecttest::patternText(patterns_[i]));
            ASSERT_EQ(arPatternLoad(tracker.get(), path.c_str()), i);
        }
    }

    std::vector<DetectedMarker> find(const detecttest::Frame& f, int expectedStatus = 0) {
        const DetectedMarker* list = nullptr;
        int count = -1;
        EXPECT_EQ(arFindMarkers(tracker.get(), f.data(), 100, &list, &count), expectedStatus);
        if (expectedStatus < 0) {
            EXPECT_EQ(count, 0);
            return {};
        }
        return std::vector<DetectedMarker>(list, list + count);
    }

    testsupport::TempDir dir_;
    detecttest::Pattern patterns_[2];
};

// A marker drawn with picture direction o upright on the screen is its
// pattern turned o quarter turns counter-clockwise; the contour starts at the
// bottom-right corner, so the marker reads as direction (o + 2) % 4 and
// corner (4 - direction) % 4 is where the picture's top-left went.
TEST_F(FindMarkers, IdentifiesDrawnMarkersInEveryDirection) {
    // Where the picture's top-left corner lies after o quarter turns, as
    // detection numbers an upright square's corners.
    const int topLeftCorner[4] = {2, 1, 0, 3};  // top-left, bottom-left, bottom-right, top-right
    for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE(testing::Message() << "turned " << o);
        arMarkerHistoryReset(tracker.get());
        detecttest::Frame f(640, 480);
        detecttest::drawMarker(&f, 40, 60, 6, patterns_[0][o]);  // 192 px: 40..231, 60..251
        detecttest::drawMarker(&f, 330, 150, 8, patterns_[1][(o + 1) % 4]);  // 256 px
        const std::vector<DetectedMarker> found = find(f);
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].patternId, 0);
        EXPECT_EQ(found[0].direction, (o + 2) % 4);
        EXPECT_EQ((4 - found[0].direction) % 4, topLeftCorner[o]);
        EXPECT_EQ(found[1].patternId, 1);
        EXPECT_EQ(found[1].direction, (o + 3) % 4);
        for (const DetectedMarker& m : found) EXPECT_NEAR(m.confidence, 1.0, 1e-9);

        // The fitted corners are those of the drawn squares' outer pixels.
        EXPECT_EQ(found[0].area, 192 * 192 - 96 * 96);
        EXPECT_NEAR(found[0].corner[0][0], 231, 1e-9);
        EXPECT_NEAR(found[0].corner[0][1], 251, 1e-9);
        EXPECT_NEAR(found[0].corner[2][0], 40, 1e-9);
        EXPECT_NEAR(found[0].corner[2][1], 60, 1e-9);
    }
}

TEST_F(FindMarkers, EmptyFrameFindsNothing) {
    EXPECT_TRUE(find(detecttest::Frame(640, 480)).empty());
}

// A frame that labeling cannot handle fails without touching the history: the
// marker of the frame before is still carried over for two good frames.
TEST_F(FindMarkers, LabelingFailureLeavesTheHistoryAlone) {
    detecttest::Frame marked(640, 480);
    detecttest::drawMarker(&marked, 100, 100, 6, patterns_[1][0]);
    ASSERT_EQ(find(marked).size(), 1u);

    const detecttest::Frame dots = detecttest::dotsFrame();
    find(dots, -1);
    find(dots, -1);

    const detecttest::Frame empty(640, 480);
    for (int frame = 0; frame < 2; ++frame) {
        const std::vector<DetectedMarker> carried = find(empty);
        ASSERT_EQ(carried.size(), 1u) << "empty frame " << frame;
        EXPECT_EQ(carried[0].patternId, 1);
    }
    EXPECT_TRUE(find(empty).empty());
}

// A candidate whose edges cannot be fitted is dropped and its slot goes to
// the next one.
TEST_F(FindMarkers, CandidatesThatCannotBeFittedAreDropped) {
    detecttest::Frame f(640, 480);
    detecttest::drawMarker(&f, 100, 100, 6, patterns_[0][0]);
    LabelingResult labeling;
    ASSERT_EQ(arLabelComponents(tracker.get(), f.data(), 100, &labeling), 0);
    const MarkerCandidate* list = nullptr;
    int count = 0;
    arFindCandidates(tracker.get(), labeling, kMaxMarkerArea, kMinMarkerArea, 1.0, &list, &count);
    ASSERT_EQ(count, 1);

    static MarkerCandidate candidates[3];
    candidates[0] = list[0];
    candidates[1] = list[0];
    candidates[2] = list[0];
    candidates[0].cornerIndex[1] = 1;  // a side of one step
    candidates[0].area = 11;
    candidates[1].area = 22;
    candidates[2].cornerIndex[3] = candidates[2].cornerIndex[4] - 1;
    candidates[2].area = 33;
    DetectedMarker markers[3];
    int built = -1;
    EXPECT_EQ(arBuildMarkers(tracker.get(), f.data(), candidates, 3, markers, &built), 0);
    ASSERT_EQ(built, 1);
    EXPECT_EQ(markers[0].area, 22);
    EXPECT_EQ(markers[0].patternId, 0);
}
