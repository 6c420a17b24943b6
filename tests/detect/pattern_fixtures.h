// Patterns made in code for the identification tests: random pictures, their
// pattern file text, and markers drawn from them into frames, so that what
// detection should read is known exactly.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "morun/detect.h"
#include "tests/detect/frames.h"

namespace detecttest {

// Brightness values of one direction, entry patternValueIndex(row, column, plane).
using Block = std::array<uint8_t, kPatternBlockValues>;
using Pattern = std::array<Block, kPatternDirections>;

// `block` turned a quarter turn counter-clockwise: cell (r, c) moves to (15 - c, r).
inline Block turnBlock(const Block& block) {
    Block turned{};
    constexpr int kLast = kPatternGridSide - 1;
    for (int r = 0; r < kPatternGridSide; ++r)
        for (int c = 0; c < kPatternGridSide; ++c)
            for (int p = 0; p < kPatternPlanes; ++p)
                turned[patternValueIndex(kLast - c, r, p)] = block[patternValueIndex(r, c, p)];
    return turned;
}

// Direction 0 is `upright`, every next one a quarter turn more.
inline Pattern patternOf(const Block& upright) {
    Pattern pattern;
    pattern[0] = upright;
    for (int o = 1; o < kPatternDirections; ++o) pattern[o] = turnBlock(pattern[o - 1]);
    return pattern;
}

// A random picture with values lo .. hi; deterministic for a seed.
inline Pattern randomPattern(uint32_t seed, int lo = 0, int hi = 255) {
    std::mt19937 rng(seed);
    Block upright;
    for (uint8_t& v : upright)
        v = static_cast<uint8_t>(lo + static_cast<int>(rng() % (hi - lo + 1)));
    return patternOf(upright);
}

// The file text, 16 values a line, in file order (direction, plane, row, column).
inline std::string patternText(const Pattern& pattern) {
    std::string text;
    char value[8];
    for (const Block& block : pattern)
        for (int p = 0; p < kPatternPlanes; ++p)
            for (int r = 0; r < kPatternGridSide; ++r)
                for (int c = 0; c < kPatternGridSide; ++c) {
                    std::snprintf(value, sizeof value, "%d%c", block[patternValueIndex(r, c, p)],
                                  c == kPatternGridSide - 1 ? '\n' : ' ');
                    text += value;
                }
    return text;
}

// The block as a sample, value for value.
inline PatternSample sampleOf(const Block& block) {
    PatternSample sample;
    for (int k = 0; k < kPatternBlockValues; ++k) sample[k] = block[k];
    return sample;
}

// Draws a marker upright with its top-left pixel at (x0, y0): `cell` pixels per
// cell, the 16 x 16 cells of `picture` in the middle half, a black border 8
// cells wide around them; 32 cells across in all.
inline void drawMarker(Frame* f, int x0, int y0, int cell, const Block& picture) {
    const int inner = kPatternGridSide * cell;
    const int side = 2 * inner;
    f->fillRect(x0, y0, x0 + side - 1, y0 + side - 1, kDark);
    for (int y = 0; y < inner; ++y)
        for (int x = 0; x < inner; ++x) {
            const int r = y / cell, c = x / cell;
            f->set(x0 + inner / 2 + x, y0 + inner / 2 + y, picture[patternValueIndex(r, c, 0)],
                   picture[patternValueIndex(r, c, 1)], picture[patternValueIndex(r, c, 2)]);
        }
}

}  // namespace detecttest
