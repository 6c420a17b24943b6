// What morun-pattern and morun-marker share: marker pictures, their 16 x 16 cell
// averages, pattern files and the correlation detection uses to tell patterns
// apart.
//
// A marker picture is the whole marker: a square whose outer edge is the outer
// edge of the black border, the border a quarter of the width on every side and
// the picture in the inner half. Positions on a picture are given as fractions
// of its side: 0 at the outer left (top) edge, 1 at the outer right (bottom)
// edge, x right, y down. Pixel (x, y) of an N-pixel picture covers
// [x / N, (x + 1) / N] x [y / N, (y + 1) / N].
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "morun/pattern_format.h"
#include "tool_common.h"

// Smallest picture the tools take: every cell of the inner half then covers at
// least one pixel.
constexpr int kMinMarkerPictureSide = 2 * kPatternGridSide;

// Detection's threshold: a pixel is dark when blue + green + red <= 3 x 100.
constexpr int kMarkerDarkThreshold = 100;
// Share of the border's pixels that must be dark for a picture to count as a
// whole marker; anti-aliased or JPEG-blurred edges stay well inside it.
constexpr double kMinDarkBorderShare = 0.9;

// Brightness values of one direction, entry patternValueIndex(row, column, plane).
using PatternBlock = std::array<uint8_t, kPatternBlockValues>;

struct MarkerPattern {
    std::array<PatternBlock, kPatternDirections> directions{};
};

// true when `picture` can be a marker picture: square, at least
// kMinMarkerPictureSide pixels across, and its outer quarter dark all round
// (so it is the whole marker, border included). false with a message otherwise.
// Transparent pixels count as lying on white paper, here and below.
bool markerPictureCheck(const BgraImage& picture, std::string* error);

// Mean blue, green and red over the rectangle [x0, x1] x [y0, y1] (fractions of
// the side, 0 <= x0 < x1 <= 1, the same for y), each pixel weighted by the area
// of it inside the rectangle, alpha composited over white.
std::array<double, 3> markerPictureAverage(const BgraImage& picture, double x0, double y0,
                                           double x1, double y1);

// The pattern of a fronto-parallel marker picture (markerPictureCheck passed):
// direction 0 is the mean of each of the 16 x 16 cells of the inner half,
// rounded to the nearest integer; the others are its quarter turns.
MarkerPattern markerPatternFromPicture(const BgraImage& picture);

// `block` turned a quarter turn counter-clockwise: cell (r, c) moves to (15 - c, r).
PatternBlock markerPatternTurn(const PatternBlock& block);

// The pattern file text: one line per row of 16 values, a blank line after
// every plane.
std::string markerPatternFormat(const MarkerPattern& pattern);

// Reads pattern file text: kPatternFileValues integers, each 0 .. 255 (values
// outside that range would overflow detection's sums, so they are refused).
// Anything after the last value is ignored, as detection's loader does. false
// with a message naming `name` otherwise (saying so when the text starts with a
// UTF-8 byte-order mark); `pattern` is untouched then.
bool markerPatternParse(const std::string& text, const std::string& name, MarkerPattern* pattern,
                        std::string* error);

// How alike detection finds two directions: the cosine between their mean-free
// darkness vectors (darkness = 255 - brightness; the mean over all 768 values is
// taken in integer division as detection takes it). 1.0 for proportional
// patterns; 0.0 when either block is uniform, as detection reports no match then.
double markerPatternCorrelation(const PatternBlock& a, const PatternBlock& b);
