// Pattern sampling and matching written out plainly, as the steps read, for
// the detection module's faster versions to be checked against:
// - sampling: every sample point through the homography with its own two
//   divisions and its cell found by integer division (arPatternSample shares
//   the work along rows and columns and pairs the divisions);
// - matching: the dot products value by value (arPatternCorrelate takes eight
//   at a time).
// Tests and benchmarks check that both agree bit for bit.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "morun/detect.h"

namespace detecttest {

// Maps the reference square onto the four contour corners and averages the frame's first three
// bytes over a grid of cells inside it. Returns -1 when the homography fails or a sample point
// maps to infinity.
inline int plainPatternSample(const ImageView& frame, const int32_t* contourX,
                              const int32_t* contourY, const std::array<int32_t, 5>& cornerIndex,
                              PatternSample* sample) {
    // Samples cover 102.5 to 107.5 on each axis, which is the middle half of the 10-unit reference
    // square.
    constexpr MarkerCorners kReferenceSquare = {
        {{100.0, 100.0}, {110.0, 100.0}, {110.0, 110.0}, {100.0, 110.0}}};
    constexpr double kSampleFrom = 102.5;
    constexpr double kSampleSpan = 5.0;
    // n doubles from kPatternGridSide, capped at 64, until n reaches about half the side: a 100 px
    // side gives 10000 / 4 = 2500, so the loop stops at the first n of at least 50.
    const auto sampleCount = [](int squaredSide) {
        int n = kPatternGridSide;
        while (n * n < squaredSide / 4) n *= 2;
        return n > 64 ? 64 : n;
    };
    const auto squaredSide = [](const std::array<double, 2>& a, const std::array<double, 2>& b) {
        const double dx = b[0] - a[0];
        const double dy = b[1] - a[1];
        return static_cast<int>(dx * dx + dy * dy);
    };

    MarkerCorners p;
    for (int k = 0; k < 4; ++k) {
        p[k][0] = contourX[cornerIndex[k]];
        p[k][1] = contourY[cornerIndex[k]];
    }
    PatternHomography h;
    if (arPatternHomography(kReferenceSquare, p, &h) < 0) return -1;
    // nx follows the longer of sides 0-1 and 2-3, and ny follows the longer of sides 1-2 and 3-0.
    const int nx = sampleCount(std::max(squaredSide(p[0], p[1]), squaredSide(p[2], p[3])));
    const int ny = sampleCount(std::max(squaredSide(p[1], p[2]), squaredSide(p[3], p[0])));
    const int sx = nx / kPatternGridSide;
    const int sy = ny / kPatternGridSide;
    const int width = frame.width;
    const int height = frame.height;
    std::array<uint32_t, kPatternBlockValues> sums{};
    for (int j = 0; j < ny; ++j) {
        // This is the centre of sample j within the middle span. The grouping of these operations
        // fixes the doubles that the tests compare bit for bit.
        const double Y = kSampleFrom + (j + 0.5) * kSampleSpan * (1.0 / ny);
        for (int i = 0; i < nx; ++i) {
            const double X = kSampleFrom + (i + 0.5) * kSampleSpan * (1.0 / nx);
            const double w = h[6] * X + h[7] * Y + h[8];
            if (w == 0.0) return -1;
            const double x = (h[0] * X + h[1] * Y + h[2]) / w;
            const double y = (h[3] * X + h[4] * Y + h[5]) / w;
            // The negated test also drops NaN. An x or y in (-1, 0) truncates to column or row 0.
            if (!(x > -1.0 && x < width && y > -1.0 && y < height)) continue;
            const uint8_t* pixel = imageRow(frame, static_cast<int>(y)) + static_cast<int>(x) * 4;
            // Each cell receives sx by sy samples, and its three channel sums sit side by side.
            uint32_t* cell = &sums[patternValueIndex(j / sy, i / sx, 0)];
            cell[0] += pixel[0];
            cell[1] += pixel[1];
            cell[2] += pixel[2];
        }
    }
    // Every cell is divided by its full sample count, so points skipped off the frame count as
    // zero.
    const uint32_t points = static_cast<uint32_t>(sx * sy);
    for (int k = 0; k < kPatternBlockValues; ++k)
        (*sample)[k] = static_cast<uint8_t>(sums[k] / points);
    return 0;
}

inline int plainPatternCorrelate(const PatternStore& store, const PatternSample& sample,
                                 int32_t* patternId, int32_t* direction, double* confidence) {
    int32_t sum = 0;
    // Values are inverted so that dark is high, and the mean is truncated.
    for (int k = 0; k < kPatternBlockValues; ++k) sum += 255 - sample[k];
    const int32_t mean = sum / kPatternBlockValues;
    std::array<int32_t, kPatternBlockValues> v;
    int32_t squares = 0;
    for (int k = 0; k < kPatternBlockValues; ++k) {
        v[k] = 255 - sample[k] - mean;
        squares += v[k] * v[k];
    }
    const double n = std::sqrt(static_cast<double>(squares));
    // A flat sample gives no direction to correlate against, so it fails.
    if (n == 0.0) {
        *patternId = 0;
        *direction = 0;
        *confidence = -1.0;
        return -1;
    }
    // best starts at 0, so only a positive correlation is kept. If there is none, id and direction
    // stay -1 and confidence stays 0, yet 0 is still returned.
    double best = 0.0;
    int32_t bestId = -1;
    int32_t bestDirection = -1;
    // The scan stops once patternCount used slots, those marked exactly 1, have been seen.
    for (int slot = 0, visited = 0; slot < kMaxPatterns && visited < store.patternCount; ++slot) {
        if (store.slotUsed[slot] != 1) continue;
        ++visited;
        for (int o = 0; o < kPatternDirections; ++o) {
            const PatternTemplate& t = store.colourTemplate[slot][o];
            int32_t dot = 0;
            for (int k = 0; k < kPatternBlockValues; ++k) dot += v[k] * t[k];
            const double corr = dot / store.colourNorm[slot][o] / n;
            // The strict > keeps the first slot and direction when correlations tie.
            if (corr > best) {
                best = corr;
                bestId = slot;
                bestDirection = o;
            }
        }
    }
    *patternId = bestId;
    *direction = bestDirection;
    *confidence = best;
    return 0;
}

}  // namespace detecttest
