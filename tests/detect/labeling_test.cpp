/*
 * Checks that arLabelComponents labels connected dark pixels correctly, using several references.
 * One test compares each pixel's dark-or-light classification across every runnable pixel kernel.
 * Others compare against hand-drawn text fixtures, a breadth-first flood fill over random frames,
 * and a plain table-rewriting labeler matched bit for bit. Each test gets a fresh tracker through
 * the Labeling fixture, and results are read through componentAt, which resolves a pixel's
 * provisional label to its 1-based component. Components are 8-connected, never include the
 * one-pixel frame border, and are numbered in raster order of their first pixel; further tests
 * cover the inclusive threshold, degenerate frames, rejected views and label-table overflow.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "morun/detect.h"
#include "tests/detect/frames.h"
#include "tests/detect/plain_labeling.h"

namespace {

using detecttest::Frame;
using detecttest::frameFromArt;
using detecttest::kernelName;
using detecttest::runnableKernels;

// Each test labels on a context of its own.
class Labeling : public testing::Test {
protected:
    // A failing return code is recorded as a non-fatal failure and the result is still returned,
    // so callers check labelImage before reading through it.
    LabelingResult label(const Frame& f, int threshold = 100) {
        LabelingResult r;
        EXPECT_EQ(arLabelComponents(tracker.get(), f.data(), threshold, &r), 0);
        return r;
    }
    // The fixture is built anew for each test, so a kernel chosen with useKernel in one test is
    // not in force in another.
    detecttest::TrackerPtr tracker = detecttest::stageTracker();
};

// Label cells start at 1, and label p resolves through labelToComponent[p - 1] to a component
// number that also starts at 1, so 0 means no component; x and y are not range-checked.
int componentAt(const LabelingResult& r, int x, int y) {
    const int p = r.labelImage[static_cast<size_t>(y) * r.width + x];
    return p > 0 ? r.labelToComponent[p - 1] : 0;
}

// The components a frame must have, found by a breadth-first flood fill over
// the classified dark pixels, numbered in raster order of their first pixel.
struct Truth {
    std::vector<int> component;  // per pixel, 0 for none
    // Indexed by component number minus one; 64-bit sums keep a large fully dark frame from
    // overflowing before the centroid division.
    std::vector<int64_t> area, sumX, sumY;
    std::vector<ComponentBox> box;
};

// The raster scan starts a new component at each unvisited dark pixel, numbered one past the last,
// so numbering follows each component's first pixel in raster order.
Truth floodFill(const Frame& f, int threshold) {
    Truth t;
    const int w = f.width, h = f.height;
    t.component.assign(static_cast<size_t>(w) * h, 0);
    // Only interior pixels can be classified, which also keeps every neighbour lookup inside the
    // frame.
    auto classifiedDark = [&](int x, int y) {
        return x >= 1 && x <= w - 2 && y >= 1 && y <= h - 2 && f.isDark(x, y, threshold);
    };
    std::deque<std::pair<int, int>> queue;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!classifiedDark(x, y) || t.component[static_cast<size_t>(y) * w + x]) continue;
            const int k = static_cast<int>(t.area.size()) + 1;
            t.area.push_back(0);
            t.sumX.push_back(0);
            t.sumY.push_back(0);
            // The box starts at the seed pixel and widens as each queued pixel is popped.
            t.box.push_back({x, x, y, y});
            // A pixel is marked when it is queued, not when it is popped, so it is never queued
            // twice and the area counts it once.
            t.component[static_cast<size_t>(y) * w + x] = k;
            queue.push_back({x, y});
            while (!queue.empty()) {
                const auto [px, py] = queue.front();
                queue.pop_front();
                ++t.area.back();
                t.sumX.back() += px;
                t.sumY.back() += py;
                ComponentBox& b = t.box.back();
                b.xMin = std::min(b.xMin, px);
                b.xMax = std::max(b.xMax, px);
                b.yMin = std::min(b.yMin, py);
                b.yMax = std::max(b.yMax, py);
                // All eight neighbours are visited, so diagonal contact joins components; the
                // centre itself is skipped because it is already marked.
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (!classifiedDark(nx, ny)) continue;
                        int& c = t.component[static_cast<size_t>(ny) * w + nx];
                        if (c == 0) {
                            c = k;
                            queue.push_back({nx, ny});
                        }
                    }
                }
            }
        }
    }
    return t;
}

void expectMatchesTruth(const LabelingResult& r, const Frame& f, int threshold) {
    const Truth t = floodFill(f, threshold);
    // The count is checked first so the per-component loop below never indexes past either array.
    ASSERT_EQ(r.componentCount, static_cast<int>(t.area.size()));
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x) {
            // Component numbers are compared, not provisional labels, so any labels pass as long
            // as they resolve to the same raster-order numbering.
            ASSERT_EQ(componentAt(r, x, y), t.component[static_cast<size_t>(y) * f.width + x])
                << "pixel " << x << "," << y;
        }
    }
    for (int k = 0; k < r.componentCount; ++k) {
        SCOPED_TRACE(testing::Message() << "component " << k + 1);
        ASSERT_EQ(r.componentArea[k], t.area[k]);
        // The centroid is the mean coordinate; pixels at x 1, 2 and 6 give 9 / 3 = 3.
        EXPECT_DOUBLE_EQ(r.componentCentroid[k][0], static_cast<double>(t.sumX[k]) / t.area[k]);
        EXPECT_DOUBLE_EQ(r.componentCentroid[k][1], static_cast<double>(t.sumY[k]) / t.area[k]);
        EXPECT_EQ(r.componentBox[k].xMin, t.box[k].xMin);
        EXPECT_EQ(r.componentBox[k].xMax, t.box[k].xMax);
        EXPECT_EQ(r.componentBox[k].yMin, t.box[k].yMin);
        EXPECT_EQ(r.componentBox[k].yMax, t.box[k].yMax);
    }
}

// Bit for bit: label cells, the table, and every statistic.
void expectSameAsPlain(const LabelingResult& r, const detecttest::PlainLabeling& plain) {
    ASSERT_EQ(r.componentCount, plain.componentCount);
    ASSERT_EQ(r.labelCount, static_cast<int>(plain.labelToComponent.size()));
    // The raw cells must match byte for byte, so both labelers must hand out the same provisional
    // labels in the same places.
    ASSERT_EQ(0, std::memcmp(r.labelImage, plain.labelImage.data(),
                             plain.labelImage.size() * sizeof(LabelCell)));
    for (int p = 0; p < r.labelCount; ++p)
        ASSERT_EQ(r.labelToComponent[p], plain.labelToComponent[p]) << "label " << p + 1;
    for (int k = 0; k < r.componentCount; ++k) {
        ASSERT_EQ(r.componentArea[k], plain.area[k]);
        // Exact equality rather than within rounding: the statistics must be accumulated the same
        // way as in the reference.
        ASSERT_EQ(r.componentCentroid[k][0], plain.centroid[k][0]);
        ASSERT_EQ(r.componentCentroid[k][1], plain.centroid[k][1]);
        ASSERT_EQ(r.componentBox[k].xMin, plain.box[k].xMin);
        ASSERT_EQ(r.componentBox[k].xMax, plain.box[k].xMax);
        ASSERT_EQ(r.componentBox[k].yMin, plain.box[k].yMin);
        ASSERT_EQ(r.componentBox[k].yMax, plain.box[k].yMax);
    }
}

}  // namespace

// Rows long enough for every vector width and its leftover pixels, colour sums
// crowding the limit, arbitrary fourth bytes: every kernel marks exactly the
// pixels whose blue + green + red is at most 3 x threshold.
TEST_F(Labeling, EveryPixelKernelClassifiesAlike) {
    const std::vector<PixelKernel> kernels = runnableKernels();
    ASSERT_FALSE(kernels.empty());
    // A fixed seed makes every failure reproducible.
    std::mt19937 rng(7);
    for (int threshold : {-1, 0, 1, 37, 100, 170, 254, 255}) {
        Frame f(103, 9);
        // Clamped to the sums a pixel can reach: threshold -1 gives -1, so nothing is dark; 255
        // gives 765, so everything is; 37 gives 111.
        const int limit = std::clamp(3 * threshold, -1, 765);
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                // Sums within 3 of the limit for most pixels, anything for the rest.
                const int target =
                    rng() % 4 ? std::clamp(limit + int(rng() % 7) - 3, 0, 765) : int(rng() % 766);
                // Blue fills first, then green, then red, so a target of 300 becomes 255, 45, 0;
                // the random fourth byte must not affect the result.
                const int b = std::min(255, target), g = std::min(255, target - b);
                f.set(x, y, uint8_t(b), uint8_t(g), uint8_t(target - b - g), uint8_t(rng()));
            }
        }
        for (PixelKernel k : kernels) {
            SCOPED_TRACE(testing::Message() << kernelName(k) << ", threshold " << threshold);
            ASSERT_TRUE(detecttest::useKernel(tracker.get(), k));
            const LabelingResult r = label(f, threshold);
            ASSERT_NE(r.labelImage, nullptr);
            int wrong = 0;
            // Only the interior is compared because the border is never labeled, whatever its
            // colour.
            for (int y = 1; y < f.height - 1; ++y)
                for (int x = 1; x < f.width - 1; ++x)
                    wrong += (componentAt(r, x, y) != 0) != f.isDark(x, y, threshold);
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST_F(Labeling, ThresholdIsInclusiveAndIgnoresTheFourthByte) {
    struct Case {
        int threshold;
        uint8_t b, g, r, fourth;
        bool dark;
    };
    // Each sum is compared with 3 x threshold, so 0 + 45 + 255 = 300 is dark at 100, but 255 + 46
    // + 0 = 301 is not. In the last case, 3 x 1431655766 = 4,294,967,298, which is 2 past 2^32, so
    // a limit wrapped to 32 bits would be 2.
    const Case cases[] = {
        {100, 100, 100, 100, 0, true},
        {100, 100, 100, 101, 0, false},
        {100, 0, 45, 255, 255, true},
        {100, 255, 45, 0, 0, true},
        {100, 255, 46, 0, 0, false},
        {0, 0, 0, 0, 255, true},
        {0, 0, 0, 1, 255, false},
        {-1, 0, 0, 0, 255, false},
        {255, 255, 255, 255, 255, true},
        {254, 255, 255, 255, 255, false},
        {INT_MAX, 255, 255, 255, 0, true},
        {INT_MIN, 0, 0, 0, 0, false},
        {1431655766, 255, 255, 255, 0, true},  // 3 x threshold is past 2^32
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << ", " << int(c.b) << ","
                                        << int(c.g) << "," << int(c.r) << "," << int(c.fourth));
        Frame f(5, 5, 128);  // the background is dark from threshold 128 on
        f.set(2, 2, c.b, c.g, c.r, c.fourth);
        const LabelingResult r = label(f, c.threshold);
        ASSERT_NE(r.labelImage, nullptr);
        // Only the centre is checked; at high thresholds the background joins it, which still
        // counts as labeled.
        EXPECT_EQ(componentAt(r, 2, 2) != 0, c.dark);
    }
}

// Fixtures drawn as text: a digit is a dark pixel that must belong to that
// component, '#' a dark pixel that must belong to none, '.' a light pixel.
TEST_F(Labeling, HandDrawnComponents) {
    struct Case {
        const char* name;
        std::vector<std::string> art;
    };
    // In the U, the arm at x 8 starts apart and meets the other arm only in the bottom row, yet
    // both form component 2 because (4, 2) precedes the dot at (2, 3).
    const Case cases[] = {
        {"outer ring never labeled", {"#######", "#.....#", "#..1..#", "#.....#", "#######"}},
        {"corner-touching pixels, both diagonals",
         {"..........", ".1......2.", "..1....2..", "...1..2...", ".........."}},
        {"U joined lower down, numbered by its first pixel",
         {"............", ".1..........", "....2...2...", "..3.2...2...", "....2...2...",
          "....22222...", "............"}},
        {"V whose arms start apart in one row",
         {"...........", ".1.......1.", "..1.....1..", "...1...1...", "....1.1....", ".....1.....",
          "..........."}},
        {"comb closed at the bottom, left arm starting lower",
         {"..........", "...1.1.1..", ".1.1.1.1..", ".1.1.1.1..", ".1.11111..", ".1111111..",
          "..........", "......2...", ".........."}},
        {"ring around a dot",
         {".........", ".1111111.", ".1.....1.", ".1..2..1.", ".1.....1.", ".1111111.",
          "........."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(static_cast<int>(c.art[0].size()), static_cast<int>(c.art.size()));
        int count = 0;
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) {
                const char ch = c.art[y][x];
                if (ch != '.') f.dark(x, y);
                // The highest digit drawn is the expected count; '#' pixels are dark but add no
                // component.
                if (ch >= '1' && ch <= '9') count = std::max(count, ch - '0');
            }
        }
        const LabelingResult r = label(f);
        ASSERT_EQ(r.componentCount, count);
        for (int k = 1; k <= count; ++k) {
            SCOPED_TRACE(testing::Message() << "component " << k);
            int area = 0;
            double sx = 0, sy = 0;
            // The box starts inverted so the first matching pixel sets all four sides.
            ComponentBox box{f.width, 0, f.height, 0};
            for (int y = 0; y < f.height; ++y) {
                for (int x = 0; x < f.width; ++x) {
                    // Digits are matched as single characters, so one fixture holds at most nine
                    // components.
                    const bool mine = c.art[y][x] == '0' + k;
                    EXPECT_EQ(componentAt(r, x, y) == k, mine) << "pixel " << x << "," << y;
                    if (!mine) continue;
                    ++area;
                    sx += x;
                    sy += y;
                    box = {std::min(box.xMin, x), std::max(box.xMax, x), std::min(box.yMin, y),
                           std::max(box.yMax, y)};
                }
            }
            EXPECT_EQ(r.componentArea[k - 1], area);
            EXPECT_DOUBLE_EQ(r.componentCentroid[k - 1][0], sx / area);
            EXPECT_DOUBLE_EQ(r.componentCentroid[k - 1][1], sy / area);
            EXPECT_EQ(r.componentBox[k - 1].xMin, box.xMin);
            EXPECT_EQ(r.componentBox[k - 1].xMax, box.xMax);
            EXPECT_EQ(r.componentBox[k - 1].yMin, box.yMin);
            EXPECT_EQ(r.componentBox[k - 1].yMax, box.yMax);
        }
        // The top and bottom rows must hold label 0 even where they are dark, as in the outer
        // ring.
        for (int x = 0; x < f.width; ++x) {
            EXPECT_EQ(r.labelImage[x], 0);
            EXPECT_EQ(r.labelImage[static_cast<size_t>(f.height - 1) * f.width + x], 0);
        }
    }
}

TEST_F(Labeling, EmptyAndFullyDarkFrames) {
    const Frame empty(40, 30);
    const LabelingResult none = label(empty);
    ASSERT_NE(none.labelImage, nullptr);
    EXPECT_EQ(none.componentCount, 0);
    // With no components, the statistics arrays are null while the label image still exists.
    EXPECT_EQ(none.componentArea, nullptr);

    // 2048 x 1536 is past the old fixed 1024 x 1024 storage, and the sum of x
    // over its pixels is past 2^31.
    for (const auto& [w, h] : {std::pair{40, 30}, std::pair{2048, 1536}, std::pair{7, 3}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const LabelingResult r = label(Frame(w, h, detecttest::kDark));
        ASSERT_EQ(r.componentCount, 1);
        // For 7 x 3 this is area 5, box x 1..5 and y 1..1, centroid (3, 1). For 2048 x 1536, the x
        // sum is 2,094,081 per row over 1534 rows, 3,212,320,254.
        EXPECT_EQ(r.componentArea[0], (w - 2) * (h - 2));
        EXPECT_EQ(r.componentBox[0].xMin, 1);
        EXPECT_EQ(r.componentBox[0].xMax, w - 2);
        EXPECT_EQ(r.componentBox[0].yMin, 1);
        EXPECT_EQ(r.componentBox[0].yMax, h - 2);
        EXPECT_EQ(r.componentCentroid[0][0], (w - 1) / 2.0);
        EXPECT_EQ(r.componentCentroid[0][1], (h - 1) / 2.0);
    }
    // Frames too thin to have a classified pixel.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{2, 50}, std::pair{50, 2}}) {
        // A width or height of 2 or less leaves no interior pixel.
        const LabelingResult r = label(Frame(w, h, detecttest::kDark));
        ASSERT_NE(r.labelImage, nullptr);
        EXPECT_EQ(r.componentCount, 0);
    }
}

TEST_F(Labeling, FramesItCannotLabelFail) {
    Frame f(8, 8, detecttest::kDark);
    const ImageView good = f.data();
    struct Case {
        const char* what;
        ImageView view;
    };
    // A stride of 32 is 8 pixels of 4 bytes; 28 is shorter than a row, and 30 is not a multiple of
    // 4.
    const Case cases[] = {
        {"no pixels", ImageView{nullptr, 8, 8, 32, PixelFormat::Bgra}},
        {"no width", ImageView{good.data, 0, 8, 32, PixelFormat::Bgra}},
        {"rows shorter than the width", ImageView{good.data, 8, 8, 28, PixelFormat::Bgra}},
        {"rows not on whole pixels", ImageView{good.data, 7, 8, 30, PixelFormat::Bgra}},
        // Refused before anything is read.
        {"too wide", ImageView{good.data, kMaxLabelFrameSide + 1, 8, 32, PixelFormat::Bgra}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LabelingResult r;
        // Each refusal returns -1, leaves labelImage null and records BadFrame as the tracker's
        // last error.
        EXPECT_EQ(arLabelComponents(tracker.get(), c.view, 100, &r), -1);
        EXPECT_EQ(r.labelImage, nullptr);
        EXPECT_EQ(arTrackerLastError(tracker.get()), ArTrackerError::BadFrame);
    }
    // After the refusals the same tracker still labels a valid frame: the 8 x 8 dark frame yields
    // one component.
    LabelingResult r;
    EXPECT_EQ(arLabelComponents(tracker.get(), good, 100, &r), 0);
    EXPECT_EQ(r.componentCount, 1);
}

TEST_F(Labeling, OneLabelPastTheLimitFailsWithNoResult) {
    // Isolated dots, each its own provisional label: 256 per row on 128 rows
    // make exactly kLabelTableSize; one dot more on the next row is one too many.
    static_assert(256 * 128 == kLabelTableSize);
    // Dots at odd x from 1 to 511 and odd y from 1 to 255 have light pixels between them in every
    // direction, so none touch, even diagonally.
    Frame f(514, 260);
    for (int y = 1; y <= 255; y += 2)
        for (int x = 1; x <= 511; x += 2) f.dark(x, y);
    LabelingResult r = label(f);
    ASSERT_EQ(r.componentCount, kLabelTableSize);
    EXPECT_EQ(r.labelCount, kLabelTableSize);
    // The last dot, (511, 255), carries the largest label, kLabelTableSize itself, so a LabelCell
    // must hold that value.
    EXPECT_EQ(r.labelImage[255 * 514 + 511], kLabelTableSize) << "the last label fits its cell";
    EXPECT_EQ(r.labelToComponent[kLabelTableSize - 1], kLabelTableSize);
    EXPECT_EQ(r.componentBox[kLabelTableSize - 1].xMin, 511);
    EXPECT_EQ(r.componentArea[kLabelTableSize - 1], 1);

    // Row 257 is still interior in a 260-row frame, since interior rows run up to 258, so this dot
    // needs one label more.
    f.dark(1, 257);
    // The failed call clears the count and every pointer in r, replacing the earlier successful
    // result.
    EXPECT_EQ(arLabelComponents(tracker.get(), f.data(), 100, &r), -1);
    EXPECT_EQ(r.labelImage, nullptr);
    EXPECT_EQ(r.componentCount, 0);
    EXPECT_EQ(r.labelToComponent, nullptr);
    EXPECT_EQ(r.componentArea, nullptr);
    EXPECT_EQ(r.componentCentroid, nullptr);
    EXPECT_EQ(r.componentBox, nullptr);

    const Frame dots = detecttest::dotsFrame();
    EXPECT_EQ(arLabelComponents(tracker.get(), dots.data(), 100, &r), -1);
    EXPECT_EQ(r.labelImage, nullptr);
}

TEST_F(Labeling, AgreesWithAFloodFillOnRandomFrames) {
    const std::pair<int, int> sizes[] = {{17, 9}, {64, 48}, {160, 120}, {321, 243}};
    for (uint32_t seed = 1; seed <= 80; ++seed) {
        const auto [w, h] = sizes[seed % 4];
        // seed % 4 cycles through the four sizes, and every fifth seed uses threshold 50 instead
        // of 100.
        const int threshold = seed % 5 == 0 ? 50 : 100;
        SCOPED_TRACE(testing::Message() << "seed " << seed << ", threshold " << threshold);
        const Frame f = detecttest::randomFrame(seed, w, h);
        const LabelingResult r = label(f, threshold);
        ASSERT_NE(r.labelImage, nullptr);
        expectMatchesTruth(r, f, threshold);
    }
}

// The table is kept as a forest with the smallest label as root instead of
// rewriting every entry on each merge; nothing a caller sees may change.
TEST_F(Labeling, SameResultsAsThePlainTableRewrite) {
    // Widths run from 64 to 304 in steps of 40, and heights from 48 to 168 in steps of 30.
    std::vector<Frame> frames;
    for (uint32_t seed = 100; seed < 160; ++seed)
        frames.push_back(detecttest::randomFrame(seed, 64 + seed % 7 * 40, 48 + seed % 5 * 30));
    frames.push_back(detecttest::combFrame(640, 480, 100));  // 31,900 labels, as many merges
    frames.push_back(detecttest::combFrame(101, 40, 13));
    for (size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        detecttest::PlainLabeling plain;
        // The reference is computed once per frame, then compared with each runnable kernel's
        // result.
        ASSERT_TRUE(detecttest::plainLabel(f.pixels.data(), f.width, f.height, 100, &plain));
        for (PixelKernel k : runnableKernels()) {
            SCOPED_TRACE(testing::Message() << "frame " << i << ", " << kernelName(k));
            ASSERT_TRUE(detecttest::useKernel(tracker.get(), k));
            const LabelingResult r = label(f);
            ASSERT_NE(r.labelImage, nullptr);
            expectSameAsPlain(r, plain);
        }
    }
    // Both fail on the same frame.
    const Frame tooMany = detecttest::combFrame(640, 480, 103);
    detecttest::PlainLabeling plain;
    // Both implementations must report overflow on the same frame.
    EXPECT_FALSE(detecttest::plainLabel(tooMany.pixels.data(), 640, 480, 100, &plain));
    LabelingResult r;
    EXPECT_EQ(arLabelComponents(tracker.get(), tooMany.data(), 100, &r), -1);
}
