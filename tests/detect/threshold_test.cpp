// The enhanced method's binarisation: its vector kernels against the plain
// ones, what it makes of light that is not even, and how a frame with more
// dark areas than labels is still labeled. Also the vector kernels of its
// sub-pixel edges and identification against the plain ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "detect/tracker_state.h"
#include "morun/detect.h"
#include "tests/detect/frames.h"

namespace {

using detecttest::Frame;

// Random bytes with the extremes over-represented, so sums crowd 0 and 765.
std::vector<uint8_t> randomPixels(size_t bytes, std::mt19937& rng) {
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
    std::vector<uint8_t> p(bytes);
    for (uint8_t& b : p) {
        const int k = pick(rng);
        b = static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : byte(rng));
    }
    return p;
}

TEST(AdaptiveThreshold, VectorKernelsAreBitIdenticalToThePlainOnes) {
    if (!pixelKernelRunnable(PixelKernel::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const PixelKernels& fast = *pixelKernelsFor(PixelKernel::Avx2);
    const PixelKernels& plain = *pixelKernelsFor(PixelKernel::Scalar);
    std::mt19937 rng(7);
    for (int width : {1, 2, 7, 8, 31, 32, 33, 63, 64, 65, 100, 333, 640}) {
        for (int rows : {1, 2, 5, 8}) {
            SCOPED_TRACE(testing::Message() << width << " px, " << rows << " rows");
            const ptrdiff_t stride = 4 * width + 12;  // rows padded, as a capture's may be
            const std::vector<uint8_t> pixels = randomPixels(stride * rows, rng);
            const int tiles = (width + kThresholdTile - 1) / kThresholdTile;
            std::vector<int32_t> lowA(tiles, 5), highA(tiles, 5), lowB(tiles, 9), highB(tiles, 9);
            fast.tileRowRanges(pixels.data(), stride, rows, width, lowA.data(), highA.data());
            plain.tileRowRanges(pixels.data(), stride, rows, width, lowB.data(), highB.data());
            EXPECT_EQ(lowA, lowB);
            EXPECT_EQ(highA, highB);

            // Limits around every pixel's own sum and at the clamps.
            std::uniform_int_distribution<int> offset(-2, 2), pick(0, 9);
            std::vector<int16_t> limits(width);
            for (int i = 0; i < width; ++i) {
                const uint8_t* p = pixels.data() + 4 * i;
                const int k = pick(rng);
                limits[i] = static_cast<int16_t>(k == 0   ? -1
                                                 : k == 1 ? 765
                                                          : p[0] + p[1] + p[2] + offset(rng));
            }
            const int words = width / 64 + 1;
            std::vector<uint64_t> bitsA(words, ~uint64_t{0}), bitsB(words, ~uint64_t{0});
            fast.classifyRowLimits(pixels.data(), width, limits.data(), bitsA.data());
            plain.classifyRowLimits(pixels.data(), width, limits.data(), bitsB.data());
            for (int w = 0; w <= (width - 1) / 64; ++w)
                EXPECT_EQ(bitsA[w], bitsB[w]) << "word " << w;
        }
    }
}

// Profiles across the frame between random points inside it, ends on the
// last pixel centres and whole pixels included, every length up to the
// longest profile, frames one pixel wide or tall and rows padded: every
// sample the same double as the plain version's.
TEST(SubPixelEdges, ProfileKernelIsBitIdenticalToThePlainOne) {
    if (!pixelKernelRunnable(PixelKernel::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const PixelKernels& fast = *pixelKernelsFor(PixelKernel::Avx2);
    const PixelKernels& plain = *pixelKernelsFor(PixelKernel::Scalar);
    std::mt19937 rng(11);
    for (const auto& [width, height] :
         {std::pair{1, 1}, {2, 1}, {1, 2}, {2, 2}, {7, 3}, {640, 480}}) {
        const int stride = 4 * width + 8;
        const std::vector<uint8_t> pixels = randomPixels(stride * height, rng);
        const ImageView frame{pixels.data(), width, height, stride, PixelFormat::Bgra};
        std::uniform_real_distribution<double> x(0.0, width - 1), y(0.0, height - 1);
        std::uniform_int_distribution<int> corner(0, 3), length(1, 13);
        for (int line = 0; line < 300; ++line) {
            SCOPED_TRACE(testing::Message() << width << " x " << height << ", line " << line);
            // Every fourth end a pixel centre, of the frame's corners or inside.
            auto end = [&](int k) -> std::pair<double, double> {
                if (k % 4 != 0) return {x(rng), y(rng)};
                const int c = corner(rng);
                return c == 0 ? std::pair{std::floor(x(rng)), std::floor(y(rng))}
                              : std::pair<double, double>{c & 1 ? width - 1 : 0,
                                                          c & 2 ? height - 1 : 0};
            };
            const auto [ax, ay] = end(line);
            const auto [bx, by] = end(line + 1);
            const int count = length(rng);
            const double step = count > 1 ? 1.0 / (count - 1) : 0.5;
            const ProfileLine profile{ax, ay, bx - ax, by - ay, 0.0, step};
            std::vector<double> a(count + 1, -3.0), b(count + 1, -3.0);
            fast.sampleProfile(frame, profile, count, a.data());
            plain.sampleProfile(frame, profile, count, b.data());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
            EXPECT_EQ(a[count], -3.0);  // nothing past the last sample
        }
    }
}

// Identification's cell sums through homographies that put the inside across
// the frame, partly beyond its edges (the reads clamped) and at a slant, on
// every grid and both read counts, rows padded: every sum the same double as
// the plain version's. A map that sends a read to infinity fails both.
TEST(EnhancedIdentification, CellKernelIsBitIdenticalToThePlainOne) {
    if (!pixelKernelRunnable(PixelKernel::Avx2)) GTEST_SKIP() << "no AVX2 on this processor";
    const PixelKernels& fast = *pixelKernelsFor(PixelKernel::Avx2);
    const PixelKernels& plain = *pixelKernelsFor(PixelKernel::Scalar);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> scale(-500.0, 500.0), shift(-150.0, 700.0),
        slant(-0.6, 0.6);
    for (const auto& [width, height] : {std::pair{1, 1}, {3, 2}, {640, 480}}) {
        const int stride = 4 * width + 12;
        const std::vector<uint8_t> pixels = randomPixels(stride * height, rng);
        const ImageView frame{pixels.data(), width, height, stride, PixelFormat::Bgra};
        for (int map = 0; map < 60; ++map) {
            const PatternHomography h = {scale(rng), scale(rng), shift(rng), scale(rng), scale(rng),
                                         shift(rng), slant(rng), slant(rng), 1.0};
            for (const auto& [grid, reads] :
                 {std::pair{4, 1}, {4, 2}, {8, 1}, {8, 2}, {16, 1}, {16, 2}}) {
                SCOPED_TRACE(testing::Message() << width << " x " << height << ", map " << map
                                                << ", grid " << grid << ", reads " << reads);
                const size_t values = static_cast<size_t>(grid) * grid * kPatternPlanes;
                std::vector<double> a(values + 1, -3.0), b(values + 1, -3.0);
                ASSERT_TRUE(fast.sampleCells(frame, h, grid, reads, a.data()));
                ASSERT_TRUE(plain.sampleCells(frame, h, grid, reads, b.data()));
                EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
                EXPECT_EQ(a[values], -3.0);
            }
        }
    }
    // w = 0.8 (X - 0.4375): zero at the second read of a 4 x 4 grid's row.
    const std::vector<uint8_t> pixels(4 * 8 * 8, 128);
    const ImageView frame = imageViewPacked(pixels.data(), 8, 8);
    const PatternHomography infinite = {1, 0, 0, 0, 1, 0, 0.8, 0.0, -0.8 * 0.4375};
    std::vector<double> sums(4 * 4 * kPatternPlanes);
    EXPECT_FALSE(fast.sampleCells(frame, infinite, 4, 1, sums.data()));
    EXPECT_FALSE(plain.sampleCells(frame, infinite, 4, 1, sums.data()));
}

using detecttest::TrackerPtr;

TrackerPtr trackerFor(int width, int height) {
    ArTrackerSettings settings;
    arTrackerSettingsUseMethod(&settings, TrackingMethod::Enhanced);
    return TrackerPtr(arTrackerCreate(detecttest::cameraOfSize(width, height), settings));
}

// Labeling classifies by 64-pixel words and reads no pixel of a word whose
// tiles are all flat. Frames with wide flat light and flat dark regions (the
// inside of a thick dark square), edges between, noise, and widths that end
// inside a word or on its end: a pixel off the outer ring is labeled exactly
// when its colour sum is at most its tile's limit.
TEST(AdaptiveThreshold, EveryPixelIsDarkExactlyWhenItsSumIsAtMostItsTilesLimit) {
    int darkWords = 0;
    for (int width : {64, 100, 130, 257}) {
        SCOPED_TRACE(testing::Message() << width << " px wide");
        const int height = 90;
        Frame f(width, height);
        std::mt19937 rng(width);
        std::uniform_int_distribution<int> noise(-4, 4);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const bool square = x >= 6 && x < width * 3 / 4 && y >= 12 && y < 76;
                const bool bar = x >= width - 20 && x < width - 12;
                const int grey = square ? 30 : bar ? 110 : 210;
                f.grey(x, y, static_cast<uint8_t>(std::clamp(grey + noise(rng), 0, 255)));
            }
        }
        TrackerPtr tracker = trackerFor(width, height);
        ASSERT_TRUE(tracker);
        LabelingResult r;
        ASSERT_EQ(arLabelComponentsAdaptive(tracker.get(), f.data(), 1, &r), 0);
        const AdaptiveThreshold& a = tracker->labeling.adaptive;
        int lightTiles = 0, wrong = 0;
        for (int32_t limit : a.limit) lightTiles += limit < 0;
        // Words of eight tiles all dark.
        for (int ty = 0; ty < a.tilesDown; ++ty) {
            for (int w = 0; 8 * w + 8 <= a.tilesAcross; ++w) {
                bool dark = true;
                for (int t = 8 * w; t < 8 * w + 8; ++t)
                    dark = dark && a.limit[ty * a.tilesAcross + t] == 3 * 255;
                darkWords += dark;
            }
        }
        for (int y = 1; y < height - 1; ++y) {
            for (int x = 1; x < width - 1; ++x) {
                const uint8_t* p = &f.pixels[(static_cast<size_t>(y) * width + x) * 4];
                const int32_t limit =
                    a.limit[(y / kThresholdTile) * a.tilesAcross + x / kThresholdTile];
                wrong += (p[0] + p[1] + p[2] <= limit) != (r.labelImage[y * width + x] != 0);
            }
        }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(lightTiles, 0);
    }
    EXPECT_GT(darkWords, 0);
}

// Dark squares of one contrast on paper lit from the left, the far side
// getting 40% of the light (the strongest fall-off detection is measured
// with), every pixel with noise. Fixed at 100 the squares in the shade merge
// with the paper; the adaptive threshold finds each square whole and makes
// nothing of the noise on the paper or inside the squares.
TEST(AdaptiveThreshold, FindsEachSquareUnderFallingLightAndNothingInTheNoise) {
    const int width = 640, height = 120;
    Frame f(width, height);
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0.0, 3.0);
    struct Square {
        int x0, y0, side;
    };
    const std::vector<Square> squares = {
        {20, 30, 40}, {150, 40, 24}, {300, 30, 50}, {450, 50, 30}, {560, 20, 60}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double light = 1.0 - 0.6 * x / (width - 1.0);
            bool inSquare = false;
            for (const Square& s : squares)
                inSquare |= x >= s.x0 && x < s.x0 + s.side && y >= s.y0 && y < s.y0 + s.side;
            const double reflect = inSquare ? 0.35 : 0.9;  // dark print on white paper
            f.grey(
                x, y,
                static_cast<uint8_t>(std::clamp(255.0 * reflect * light + noise(rng), 0.0, 255.0)));
        }
    }
    TrackerPtr tracker = trackerFor(width, height);
    ASSERT_TRUE(tracker);
    LabelingResult r;
    ASSERT_EQ(arLabelComponentsAdaptive(tracker.get(), f.data(), 1, &r), 0);
    ASSERT_EQ(r.componentCount, static_cast<int>(squares.size()));
    for (const Square& s : squares) {
        SCOPED_TRACE(testing::Message() << "square at " << s.x0);
        int k = 0;  // components are numbered in raster order
        while (k < r.componentCount && r.componentBox[k].xMin != s.x0) ++k;
        ASSERT_LT(k, r.componentCount);
        EXPECT_EQ(r.componentBox[k].xMax, s.x0 + s.side - 1);
        EXPECT_EQ(r.componentBox[k].yMin, s.y0);
        EXPECT_EQ(r.componentBox[k].yMax, s.y0 + s.side - 1);
        EXPECT_EQ(r.componentArea[k], s.side * s.side);
    }

    // The fixed threshold: the squares in the shade join the paper round them.
    LabelingResult fixed;
    ASSERT_EQ(arLabelComponents(tracker.get(), f.data(), 100, &fixed), 0);
    int whole = 0;
    for (int k = 0; k < fixed.componentCount; ++k)
        for (const Square& s : squares)
            whole +=
                fixed.componentArea[k] == s.side * s.side && fixed.componentBox[k].xMin == s.x0;
    EXPECT_LT(whole, static_cast<int>(squares.size()));
}

// More isolated dots than the table has labels, twice over, and shapes that
// end before, span, and begin after the table runs out: the dots give way and
// every shape of keepArea pixels or more comes out exactly as a flood fill
// finds it, its cells labeled with it.
TEST(AdaptiveThreshold, ABusyFrameDropsItsSmallestAreasInsteadOfFailing) {
    // Dots three pixels apart, so that the light between them shows.
    const int width = 900, height = 1000;
    Frame f(width, height);
    for (int first : {1, 430})
        for (int y = first; y < first + 3 * 128; y += 3)
            for (int x = 1; x < 1 + 3 * 256; x += 3) f.dark(x, y);
    struct Shape {
        int x0, y0, x1, y1;
    };
    const std::vector<Shape> shapes = {
        {820, 10, 840, 30},    // finished before the table first runs out
        {800, 2, 809, 900},    // growing through both times
        {820, 400, 850, 430},  // between the two
        {20, 850, 60, 890},    // after
        {815, 700, 835, 705},  // a thin one of 126 px, just over keepArea
    };
    for (const Shape& s : shapes) f.fillRect(s.x0, s.y0, s.x1, s.y1);
    const int keepArea = 100;

    TrackerPtr tracker = trackerFor(width, height);
    ASSERT_TRUE(tracker);
    LabelingResult r;
    ASSERT_EQ(arLabelComponentsAdaptive(tracker.get(), f.data(), keepArea, &r), 0);
    EXPECT_LT(r.componentCount, kLabelTableSize);

    for (const Shape& s : shapes) {
        SCOPED_TRACE(testing::Message() << "shape at " << s.x0 << "," << s.y0);
        const int p = r.labelImage[static_cast<size_t>(s.y0) * width + s.x0];
        ASSERT_GT(p, 0);
        const int k = r.labelToComponent[p - 1] - 1;
        const int64_t area = int64_t{s.x1 - s.x0 + 1} * (s.y1 - s.y0 + 1);
        EXPECT_EQ(r.componentArea[k], area);
        EXPECT_DOUBLE_EQ(r.componentCentroid[k][0], (s.x0 + s.x1) / 2.0);
        EXPECT_DOUBLE_EQ(r.componentCentroid[k][1], (s.y0 + s.y1) / 2.0);
        EXPECT_EQ(r.componentBox[k].xMin, s.x0);
        EXPECT_EQ(r.componentBox[k].xMax, s.x1);
        EXPECT_EQ(r.componentBox[k].yMin, s.y0);
        EXPECT_EQ(r.componentBox[k].yMax, s.y1);
        for (int y = s.y0; y <= s.y1; ++y) {
            for (int x = s.x0; x <= s.x1; ++x) {
                const int q = r.labelImage[static_cast<size_t>(y) * width + x];
                ASSERT_TRUE(q > 0 && r.labelToComponent[q - 1] - 1 == k) << x << "," << y;
            }
        }
    }
    // Every other component is a dot that was still in the table.
    int dots = 0;
    for (int k = 0; k < r.componentCount; ++k) dots += r.componentArea[k] == 1;
    EXPECT_EQ(dots, r.componentCount - static_cast<int>(shapes.size()));

    // The specified method's fixed threshold still refuses the frame whole.
    LabelingResult fixed;
    EXPECT_EQ(arLabelComponents(tracker.get(), f.data(), 100, &fixed), -1);
    EXPECT_EQ(arTrackerLastError(tracker.get()), ArTrackerError::TooManyComponents);
}

}  // namespace
