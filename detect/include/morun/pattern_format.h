// The pattern file: the picture inside one marker's border as 16 x 16 cells of
// colour, stored in four orientations. Free of any dependency, so that the
// detection module's loader and the tools share one definition.
//
// Text: kPatternFileValues decimal integers separated by white space, each a
// brightness from 0 (black) to 255 (white). Order: for direction 0..3, for plane
// 0..2 (blue, green, red: bytes 0, 1, 2 of a frame pixel), for row 0..15 (row 0
// at the top), for column 0..15 (column 0 at the left).
//
// Direction 0 is the picture upright: the marker's top edge (+y in marker
// coordinates) along row 0, its left edge along column 0. Direction o is
// direction o - 1 turned a quarter turn counter-clockwise, as seen with row 0 at
// the top: cell (r, c) of direction o - 1 reappears at (15 - c, r) of direction o.
#pragma once

constexpr int kPatternGridSide = 16;  // cells per side
constexpr int kPatternPlanes = 3;     // blue, green, red
constexpr int kPatternDirections = 4;
constexpr int kPatternBlockValues = kPatternGridSide * kPatternGridSide * kPatternPlanes;
constexpr int kPatternFileValues = kPatternDirections * kPatternBlockValues;
static_assert(kPatternBlockValues == 768, "one direction is 16 x 16 cells x 3 planes");
static_assert(kPatternFileValues == 3072, "a pattern file holds four directions");

// Index of cell (row, column), plane p in one direction held in memory: the
// planes of a cell side by side, like the bytes of a frame pixel. (The file
// orders the same values plane by plane.)
constexpr int patternValueIndex(int row, int column, int plane) {
    return (row * kPatternGridSide + column) * kPatternPlanes + plane;
}
