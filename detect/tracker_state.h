// Inside the detection module: what one tracker context holds, and the steps
// of detection that detect.h does not name.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kernels.h"
#include "morun/detect.h"

// Per provisional label: the pixels of the runs credited to it. Sums are 64-bit:
// a label of a large frame can hold millions of pixels with coordinates in the
// thousands.
struct ProvisionalStats {
    int32_t count;
    int64_t sumX;
    int64_t sumY;
    int32_t xMin;
    int32_t xMax;
    int32_t yMin;
    int32_t yMax;
};

// The enhanced method's threshold (threshold.cpp): a dark limit per tile of
// kThresholdTile x kThresholdTile pixels, tile (tx, ty) at ty x tilesAcross +
// tx. A pixel is dark when its colour sum is at most its tile's limit; -1
// makes nothing dark. The vectors are sized from the frames and only grow.
constexpr int kThresholdTile = 8;
// A stretch of flat tiles in one row of tiles: tiles start .. end - 1 of
// tile row `row`, part of flat region `region`.
struct FlatRun {
    int32_t row, start, end, region;
};

struct AdaptiveThreshold {
    int tilesAcross = 0;
    int tilesDown = 0;
    std::vector<int32_t> low, high;          // block value ranges while the limits are made
    std::vector<int32_t> spanLow, spanHigh;  // the same over three rows of tiles
    std::vector<int32_t> limit;
    // While the limits are made: the runs of flat tiles, their regions' sets
    // (union-find parents) and the regions' dark and light votes.
    std::vector<FlatRun> runs;
    std::vector<int32_t> parent, votes;
    // One row of tiles as labeling classifies its pixel rows: the dark bits
    // of its words whose eight tiles are all flat (none or every pixel dark,
    // whatever the pixels), the runs of other words (pixels mixedFrom[i] ..
    // mixedTo[i] - 1), and within those runs the limits pixel by pixel
    // (-1 .. 765; whole tiles, so a row's last run may reach past its last
    // pixel).
    std::vector<uint64_t> flatBits;
    std::vector<int32_t> mixedFrom, mixedTo;
    int mixedRuns = 0;
    std::vector<int16_t> pixelLimit;
};

// Labeling's storage. The label image and the row bits are sized from the
// frames seen and only grow, so switching between sizes does not allocate
// again.
struct LabelingStorage {
    size_t cellCapacity = 0;  // cells of labelImage
    std::unique_ptr<LabelCell[]> labelImage;
    int bitsCapacity = 0;  // words of rowBits
    // One row of the frame classified: bit x % 64 of word x / 64 set for a
    // dark pixel x.
    std::unique_ptr<uint64_t[]> rowBits;
    // During the pass: entry p - 1 is a label no larger than p in p's set of
    // equivalent labels, p itself for a root, and a root is the smallest label
    // of its set. After resolution: the component number of p.
    std::array<int32_t, kLabelTableSize> table;
    std::array<ProvisionalStats, kLabelTableSize> stats;
    // Making room in a full table: old label -> new label (0: dropped).
    std::array<int32_t, kLabelTableSize> renumber;
    std::array<int32_t, kLabelTableSize> area;
    std::array<std::array<double, 2>, kLabelTableSize> centroid;
    std::array<ComponentBox, kLabelTableSize> box;
    AdaptiveThreshold adaptive;
};

struct CandidateStorage {
    std::array<MarkerCandidate, kMaxCandidates> list;
    // The components of candidate size, in the order they are tried.
    std::array<int32_t, kLabelTableSize> order;
    int count = 0;
    // Tracing rotates the contour through this copy.
    std::array<int32_t, kMaxContourPoints> scratchX;
    std::array<int32_t, kMaxContourPoints> scratchY;
};

// The list arFindMarkers hands out: fresh markers first, then those carried over.
struct MarkerList {
    std::array<DetectedMarker, kMaxMarkers> markers{};
    int count = 0;
};

// The loaded patterns for the enhanced method's identification (identify.cpp):
// per slot and direction, the template over 16 x 16, 8 x 8 and 4 x 4 cells
// (means of 1, 2 x 2 and 4 x 4 cells), mean-free and of unit length.
struct ReducedTemplates {
    template <int kGrid>
    using Grid = std::array<
        std::array<std::array<float, kGrid * kGrid * kPatternPlanes>, kPatternDirections>,
        kMaxPatterns>;
    Grid<16> grid16;
    Grid<8> grid8;
    Grid<4> grid4;
};

struct ArTracker {
    CameraParam camera{};  // frames must have its size (the default context: any size)
    ArTrackerSettings settings{};
    const PixelKernels* kernels = nullptr;  // never null
    PatternStore patterns{};
    ReducedTemplates reduced;
    MarkerHistory history{};
    LabelingStorage labeling;
    CandidateStorage candidates;
    MarkerList markers;
    // Edge fitting's ideal points of one side: x, y of point j at 2 j, 2 j + 1.
    std::array<double, 2 * kMaxContourPoints> sidePoints;
    int64_t frameNumber = 0;                           // of the latest arTrackerFind
    std::array<RememberedPose, kMaxPatterns> poses{};  // by pattern id
    ArTrackerError error = ArTrackerError::None;       // of the last call that failed
    std::array<char, 512> errorText{};
    // The patterns reduced to grey, for grey frames: every plane of a cell
    // holds the cell's blue + green + red darkness, made mean-free as the
    // colour templates are; their reductions as above. Last, out of the way
    // of the storage every frame goes through.
    std::array<std::array<PatternTemplate, kPatternDirections>, kMaxPatterns> greyTemplate;
    std::array<std::array<double, kPatternDirections>, kMaxPatterns> greyNorm;
    ReducedTemplates greyReduced;
    FrameColours colours = FrameColours::Colour;  // of the frame being found
    FrameNotes notes;                             // of the latest frame
};

// Labeling with the enhanced method's threshold: the tile limits of `frame`
// (arAdaptiveTileLimits), then every pixel against its tile's limit; otherwise
// as arLabelComponents, except that a frame with more dark areas than labels
// does not fail: finished components smaller than `keepArea` pixels, then the
// smallest finished ones, are dropped (their cells 0) as the table fills.
int arLabelComponentsAdaptive(ArTracker* tracker, const ImageView& frame, int32_t keepArea,
                              LabelingResult* result);
// Fills tracker->labeling.adaptive with the limits of `frame` (a usable BGRA
// frame). 0, or -1 (OutOfMemory).
int arAdaptiveTileLimits(ArTracker* tracker, const ImageView& frame);
// Tile row `tileRow`'s flat words, mixed runs and pixel limits, as above,
// for a row `width` pixels long.
void arExpandTileLimits(AdaptiveThreshold& a, int tileRow, int width);
// Which components of candidate size become the (at most kMaxCandidates)
// candidates: the first in component order, as designed, or the largest (the
// enhanced method: in a busy frame small shapes give way to large ones).
enum class CandidateOrder { Component, LargestFirst };
int arFindCandidates(ArTracker* tracker, const LabelingResult& labeling, int maxArea, int minArea,
                     double splitFactor, CandidateOrder order, const MarkerCandidate** candidates,
                     int* count);
// Corner i where edge lines i - 1 and i meet (edge 3 for corner 0). -1 when two
// adjacent lines are exactly parallel; *corner then holds partial results.
int arCornersFromEdgeLines(const MarkerEdgeLines& edgeLine, MarkerCorners* corner);
// The enhanced method's edges: each side of a marker whose contour lines and
// corners (ideal) are given, found again on `frame` to a fraction of a pixel
// (subpixel.cpp). 0 with lines and corners replaced; -1, changing nothing, when
// the refined corners cannot be trusted. A side that shows too little edge
// keeps its line.
int arRefineMarkerEdges(const PixelKernels& kernels, const ImageView& frame,
                        const CameraDistortion& dist, MarkerEdgeLines* edgeLine,
                        MarkerCorners* corner);
// Reduces the template of `slot`, just loaded, for arPatternIdentifyAt.
void arReducePatternTemplates(ArTracker* tracker, int slot);
// The enhanced method's identification of a marker whose corners are
// `observed` (frame pixels, corner k as the candidate's corner k): the middle
// half sampled on 16 x 16, 8 x 8 or 4 x 4 cells as its size in the frame
// allows, correlated with the reduced templates. The best correlation above 0
// gives id, direction and confidence; none: -1, -1, 0. Always 0.
int arPatternIdentifyAt(const ArTracker* tracker, const ImageView& frame,
                        const MarkerCorners& observed, int32_t* patternId, int32_t* direction,
                        double* confidence);
// arBuildMarkers and arFindMarkers with the stage choices, threshold and area
// limits of `settings`: the named ones pass the specified method's,
// arTrackerFind the context's.
int arBuildMarkers(ArTracker* tracker, const ArTrackerSettings& settings, const ImageView& frame,
                   const MarkerCandidate* candidates, int candidateCount, DetectedMarker* markers,
                   int* count);

// Records why the last call on `tracker` failed; printf-style detail. Returns -1.
int arTrackerFail(ArTracker* tracker, ArTrackerError error, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

int arFindMarkers(ArTracker* tracker, const ArTrackerSettings& settings, const ImageView& frame,
                  const DetectedMarker** markers, int* count);
// The specified method's settings at `threshold`, with the designed area limits.
ArTrackerSettings arSpecifiedSettings(int threshold);
