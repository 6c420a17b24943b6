// Pattern loading, the homography, sampling and correlation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "morun/console.h"
#include "morun/detect.h"
#include "tests/detect/frames.h"
#include "tests/detect/pattern_fixtures.h"
#include "tests/support/console_capture.h"
#include "tests/support/stage_tracker.h"
#include "tests/support/test_support.h"

namespace {

using detecttest::Block;
using detecttest::Pattern;

// Collects what the console prints while it lives.
using testsupport::ConsoleCapture;

class Patterns : public testing::Test {
protected:
    // Starts again with a fresh context: no pattern loaded.
    void restart() { tracker = detecttest::stageTracker(); }
    const PatternStore& patterns() const { return arTrackerPatterns(tracker.get()); }

    // Writes `text` to a file of the scratch folder and loads it; nothing may
    // be printed. *error: why it did not load (None when it did).
    int load(const std::string& text, ArTrackerError* error = nullptr) {
        const std::string path = dir_.file("p" + std::to_string(files_++) + ".txt");
        testsupport::writeText(path, text);
        ConsoleCapture console;
        const int slot = arPatternLoad(tracker.get(), path.c_str());
        EXPECT_EQ(console.text(), "");
        if (error) *error = slot < 0 ? arTrackerLastError(tracker.get()) : ArTrackerError::None;
        return slot;
    }

    detecttest::TrackerPtr tracker = detecttest::stageTracker();
    testsupport::TempDir dir_;
    int files_ = 0;
};

std::string join(const std::vector<int>& values, const std::string& separator) {
    std::string text;
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? separator : "") + std::to_string(values[i]);
    return text;
}

std::vector<int> valuesOf(const Pattern& p) {
    std::vector<int> values;
    for (const Block& block : p)
        for (int plane = 0; plane < kPatternPlanes; ++plane)
            for (int r = 0; r < kPatternGridSide; ++r)
                for (int c = 0; c < kPatternGridSide; ++c)
                    values.push_back(block[patternValueIndex(r, c, plane)]);
    return values;
}

}  // namespace

// What a file must hold: 3072 integers 0..255 read like "%d", anything after
// them ignored. A bad file gives the read error and leaves its slot free.
TEST_F(Patterns, LoadsWhatTheFileFormatAllows) {
    const Pattern pattern = detecttest::randomPattern(1);
    const std::vector<int> values = valuesOf(pattern);
    std::vector<int> short1(values.begin(), values.end() - 1);
    std::vector<int> high = values, negative = values;
    high[1000] = 256;
    negative[5] = -1;
    std::string signs = join(values, " ");
    signs.replace(0, std::to_string(values[0]).size(), "+" + std::to_string(values[0]));
    std::string word = join(values, " ");
    word.insert(word.find(' ', 2000), " x");

    struct Case {
        const char* what;
        std::string text;
        bool loads;
    };
    const std::vector<Case> cases = {
        {"16 values a line", detecttest::patternText(pattern), true},
        {"all on one line", join(values, " "), true},
        {"mixed white space", join(values, "\t\r\n  "), true},
        {"a leading plus sign", signs, true},
        {"text after the last value", join(values, " ") + "\n0 1 2 trailing words\n", true},
        {"one value short", join(short1, " "), false},
        {"empty", "", false},
        {"a word among the values", word, false},
        {"a value above 255", join(high, " "), false},
        {"a negative value", join(negative, " "), false},
        {"a number too long for any integer", "99999999999999999999 " + join(values, " "), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        ArTrackerError error;
        const int slot = load(c.text, &error);
        if (c.loads) {
            EXPECT_EQ(slot, 0);
            EXPECT_EQ(error, ArTrackerError::None);
            EXPECT_EQ(patterns().slotUsed[0], 1);
            EXPECT_EQ(patterns().patternCount, 1);
        } else {
            EXPECT_EQ(slot, -1);
            EXPECT_EQ(error, ArTrackerError::PatternReadError);
            EXPECT_EQ(patterns().slotUsed[0], 0);
            EXPECT_EQ(patterns().patternCount, 0)
                << "the first call set up the store";
            // The slot stays free for the next good file.
            EXPECT_EQ(load(detecttest::patternText(pattern)), 0);
        }
    }
}

// However the values are laid out, the same file loads into the same templates.
TEST_F(Patterns, LayoutOfTheFileDoesNotMatter) {
    const Pattern pattern = detecttest::randomPattern(2);
    ASSERT_EQ(load(detecttest::patternText(pattern)), 0);
    ASSERT_EQ(load(join(valuesOf(pattern), "\n\n\t")), 1);
    EXPECT_EQ(patterns().colourTemplate[0],
              patterns().colourTemplate[1]);
    EXPECT_EQ(patterns().colourNorm[0],
              patterns().colourNorm[1]);
}

TEST_F(Patterns, MissingFileNamesItsPath) {
    ConsoleCapture console;
    EXPECT_EQ(arPatternLoad(tracker.get(), "Data/no-such-pattern.jinja"), -1);
    EXPECT_EQ(console.text(), "");
    EXPECT_EQ(arTrackerLastError(tracker.get()), ArTrackerError::PatternNotFound);
    EXPECT_NE(std::string(arTrackerErrorText(tracker.get())).find("Data/no-such-pattern.jinja"),
              std::string::npos)
        << arTrackerErrorText(tracker.get());
    EXPECT_LE(patterns().patternCount, 0);
}

TEST_F(Patterns, FiftySlotsThenFull) {
    const std::string text = detecttest::patternText(detecttest::randomPattern(3));
    for (int i = 0; i < kMaxPatterns; ++i) ASSERT_EQ(load(text), i);
    ArTrackerError error;
    EXPECT_EQ(load(text, &error), -1);
    EXPECT_EQ(error, ArTrackerError::PatternSlotsFull);
    EXPECT_EQ(patterns().patternCount, kMaxPatterns);
}

// Templates hold darkness less its mean taken in integer division; a uniform
// block is stored as zeros with a norm that can still be divided by.
TEST_F(Patterns, TemplatesAreCentredDarkness) {
    Block black{}, half{}, ramp{};
    for (int k = 0; k < kPatternBlockValues; ++k) {
        half[k] = k % 2 ? 255 : 0;  // darkness 0 and 255: mean 127.5, taken as 127
        ramp[k] = static_cast<uint8_t>(k % 256);
    }
    const Pattern pattern = {black, half, ramp, half};
    ASSERT_EQ(load(detecttest::patternText(pattern)), 0);
    const auto& t = patterns().colourTemplate[0];
    const auto& norm = patterns().colourNorm[0];

    for (int k = 0; k < kPatternBlockValues; ++k) ASSERT_EQ(t[0][k], 0);
    EXPECT_EQ(norm[0], 1e-7);

    EXPECT_EQ(t[1][0], 255 - 127);
    EXPECT_EQ(t[1][1], 0 - 127);
    EXPECT_DOUBLE_EQ(norm[1], std::sqrt(384.0 * 128 * 128 + 384.0 * 127 * 127));

    // Darkness 255 - k % 256 over three full ramps: mean exactly 127.5 -> 127.
    for (int k = 0; k < kPatternBlockValues; ++k) ASSERT_EQ(t[2][k], 255 - k % 256 - 127);
}

// The correlation is the cosine between mean-free darkness vectors: a sample
// equal to a block, or that block a uniform amount brighter, scores 1 with the
// block's pattern and direction.
TEST_F(Patterns, SampleEqualToABlockScoresOne) {
    const Pattern a = detecttest::randomPattern(10, 20, 200);
    const Pattern b = detecttest::randomPattern(11, 20, 200);
    ASSERT_EQ(load(detecttest::patternText(a)), 0);
    ASSERT_EQ(load(detecttest::patternText(b)), 1);
    for (int slot = 0; slot < 2; ++slot) {
        for (int o = 0; o < kPatternDirections; ++o) {
            for (int brighter : {0, 30, 55}) {
                SCOPED_TRACE(testing::Message()
                             << "slot " << slot << " direction " << o << " +" << brighter);
                PatternSample sample = detecttest::sampleOf((slot ? b : a)[o]);
                for (uint8_t& v : sample) v = static_cast<uint8_t>(v + brighter);
                int32_t id = -9, direction = -9;
                double confidence = -9.0;
                EXPECT_EQ(arPatternCorrelate(tracker.get(), sample, &id, &direction, &confidence), 0);
                EXPECT_EQ(id, slot);
                EXPECT_EQ(direction, o);
                EXPECT_NEAR(confidence, 1.0, 1e-12);
            }
        }
    }
}

// Of equal scores the lowest slot wins, then the lowest direction.
TEST_F(Patterns, TiesGoToTheLowestSlotThenDirection) {
    const Pattern a = detecttest::randomPattern(20, 20, 200);
    const Pattern other = detecttest::randomPattern(21, 20, 200);
    ASSERT_EQ(load(detecttest::patternText(other)), 0);
    ASSERT_EQ(load(detecttest::patternText(a)), 1);
    ASSERT_EQ(load(detecttest::patternText(a)), 2);
    int32_t id = -9, direction = -9;
    double confidence = 0.0;
    arPatternCorrelate(tracker.get(), detecttest::sampleOf(a[3]), &id, &direction, &confidence);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(direction, 3);

    // A picture that a half turn leaves unchanged: directions 0 and 2 are equal.
    restart();
    Block symmetric = a[0];
    for (int r = 0; r < kPatternGridSide; ++r)
        for (int c = 0; c < kPatternGridSide; ++c)
            for (int p = 0; p < kPatternPlanes; ++p)
                symmetric[patternValueIndex(15 - r, 15 - c, p)] =
                    symmetric[patternValueIndex(r, c, p)];
    const Pattern turned = detecttest::patternOf(symmetric);
    ASSERT_EQ(turned[0], turned[2]);
    ASSERT_EQ(load(detecttest::patternText(turned)), 0);
    arPatternCorrelate(tracker.get(), detecttest::sampleOf(turned[2]), &id, &direction, &confidence);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(direction, 0);
}

TEST_F(Patterns, SamplesThatMatchNothing) {
    int32_t id = -9, direction = -9;
    double confidence = -9.0;
    PatternSample sample = detecttest::sampleOf(detecttest::randomPattern(30)[0]);

    // No pattern loaded at all.
    EXPECT_EQ(arPatternCorrelate(tracker.get(), sample, &id, &direction, &confidence), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(confidence, 0.0);

    // Only a uniform pattern: its correlation with anything is 0.
    Block grey;
    grey.fill(128);
    ASSERT_EQ(load(detecttest::patternText(detecttest::patternOf(grey))), 0);
    EXPECT_EQ(arPatternCorrelate(tracker.get(), sample, &id, &direction, &confidence), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(confidence, 0.0);

    // A uniform sample cannot be correlated.
    ASSERT_EQ(load(detecttest::patternText(detecttest::randomPattern(31))), 1);
    sample.fill(77);
    EXPECT_EQ(arPatternCorrelate(tracker.get(), sample, &id, &direction, &confidence), -1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(direction, 0);
    EXPECT_EQ(confidence, -1.0);
}

TEST(PatternHomography, MapsTheReferenceOntoTheCorners) {
    const MarkerCorners reference = {{{100, 100}, {110, 100}, {110, 110}, {100, 110}}};
    const MarkerCorners corners = {{{312, 240}, {205, 251}, {190, 130}, {290, 151}}};
    PatternHomography h;
    ASSERT_EQ(arPatternHomography(reference, corners, &h), 0);
    EXPECT_EQ(h[8], 1.0);
    for (int k = 0; k < 4; ++k) {
        const double X = reference[k][0], Y = reference[k][1];
        const double w = h[6] * X + h[7] * Y + h[8];
        EXPECT_NEAR((h[0] * X + h[1] * Y + h[2]) / w, corners[k][0], 1e-9) << k;
        EXPECT_NEAR((h[3] * X + h[4] * Y + h[5]) / w, corners[k][1], 1e-9) << k;
    }

    // Four corners on one line leave the map undetermined.
    PatternHomography untouched;
    untouched.fill(5.0);
    EXPECT_EQ(
        arPatternHomography(reference, {{{50, 50}, {60, 50}, {70, 50}, {80, 50}}}, &untouched), -1);
    for (double v : untouched) EXPECT_EQ(v, 5.0);
}

// A marker drawn from a known picture is sampled cell for cell: the sample's
// row 0 runs from corner 0 to corner 1. Contour corners of an upright marker
// (0 bottom-right, 1 bottom-left, 2 top-left, 3 top-right) see it turned a
// half turn, so direction 2; starting the corners elsewhere turns the sample.
TEST_F(Patterns, SamplesADrawnMarkerCellForCell) {
    const Pattern pattern = detecttest::randomPattern(40, 110, 250);
    detecttest::Frame f(400, 300);
    detecttest::drawMarker(&f, 60, 20, 8, pattern[0]);  // 256 pixels across: 60..315, 20..275
    const int32_t xs[] = {315, 60, 60, 315, 315};
    const int32_t ys[] = {275, 275, 20, 20, 275};
    ASSERT_EQ(load(detecttest::patternText(pattern)), 0);

    // Corner k of the quadrilateral starts at contour point (start + k) % 4.
    for (int start = 0; start < 4; ++start) {
        SCOPED_TRACE(testing::Message() << "corner 0 at contour point " << start);
        int32_t cx[5], cy[5];
        for (int k = 0; k < 5; ++k) {
            cx[k] = xs[(start + k) % 4];
            cy[k] = ys[(start + k) % 4];
        }
        const std::array<int32_t, 5> corners = {0, 1, 2, 3, 4};
        PatternSample sample;
        ASSERT_EQ(arPatternSample(tracker.get(), f.data(), cx, cy, corners, &sample), 0);
        // Starting one corner later turns the view a quarter turn on.
        const int direction = (2 + start) % 4;
        EXPECT_EQ(sample, detecttest::sampleOf(pattern[direction]));
        int32_t id = -9, dir = -9;
        double confidence = 0.0;
        EXPECT_EQ(arPatternIdentify(tracker.get(), f.data(), cx, cy, corners, &id, &dir, &confidence), 0);
        EXPECT_EQ(id, 0);
        EXPECT_EQ(dir, direction);
        EXPECT_NEAR(confidence, 1.0, 1e-12);
    }
}

// Points per cell grow with the longer matching side: 16 per axis until a
// quarter of its squared length exceeds 16^2, then 32, then 64. On a frame of
// alternating dark and light columns, one point per cell reads only pure
// values and several points mix them. The quadrilaterals are trapezoids, so
// that the points do not fall on the same pixel phase in every cell.
TEST_F(Patterns, MorePointsPerCellForLongerSides) {
    detecttest::Frame f(400, 300);
    for (int x = 0; x < 400; x += 2) f.fillRect(x, 0, x, 299);
    struct Case {
        int bottom;  // pixels from corner 0 to corner 1, the longest side
        bool mixed;
    };
    for (const Case c : {Case{24, false}, Case{32, false}, Case{33, true}, Case{40, true}}) {
        SCOPED_TRACE(testing::Message() << "bottom side " << c.bottom);
        // Corners 0..3: bottom-right, bottom-left, top-left, top-right. The top
        // side is 24 pixels, the slanted ones about 30 high.
        const int32_t xs[] = {100 + c.bottom, 100, 104, 128, 100 + c.bottom};
        const int32_t ys[] = {131, 131, 101, 101, 131};
        PatternSample sample;
        ASSERT_EQ(arPatternSample(tracker.get(), f.data(), xs, ys, {0, 1, 2, 3, 4}, &sample), 0);
        bool mixed = false;
        for (uint8_t v : sample) mixed = mixed || (v != 0 && v != 255);
        EXPECT_EQ(mixed, c.mixed);
    }
}

// Points outside the frame add nothing but still count in the mean.
TEST_F(Patterns, CellsOutsideTheFrameComeOutDark) {
    const detecttest::Frame f(200, 200);  // all white
    // A 160-pixel square whose left half hangs off the frame.
    const int32_t xs[] = {80, -80, -80, 80, 80};
    const int32_t ys[] = {180, 180, 20, 20, 180};
    PatternSample sample;
    ASSERT_EQ(arPatternSample(tracker.get(), f.data(), xs, ys, {0, 1, 2, 3, 4}, &sample), 0);
    // Row 0 runs from x = 40 to x = -40, 5 pixels a cell, 4 x 4 points each:
    // columns 0..7 lie in the frame and 9..15 outside it. Of column 8's four
    // points across, the one at x = -0.625 truncates into the frame's column 0.
    for (int c = 0; c < kPatternGridSide; ++c) {
        SCOPED_TRACE(c);
        const uint8_t v = sample[patternValueIndex(5, c, 1)];
        EXPECT_EQ(v, c < 8 ? 255 : c == 8 ? 255 * 4 / 16 : 0);
    }
}

TEST_F(Patterns, UnmappableCornersMatchNothing) {
    const detecttest::Frame f(200, 200);
    ASSERT_EQ(load(detecttest::patternText(detecttest::randomPattern(50))), 0);
    const int32_t xs[] = {50, 60, 70, 80, 50};
    const int32_t ys[] = {50, 50, 50, 50, 50};
    int32_t id = -9, direction = -9;
    double confidence = -9.0;
    EXPECT_EQ(arPatternIdentify(tracker.get(), f.data(), xs, ys, {0, 1, 2, 3, 4}, &id, &direction, &confidence),
              0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(confidence, 0.0);
}
