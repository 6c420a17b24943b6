// Marker detection: from a camera frame to square black-bordered markers.
//
// Stages, each in its own file and each overwriting its own module storage on
// every call (results stay valid until the next call of the same stage):
//   labeling.cpp    binarisation and 8-connected components of the dark pixels
//   candidates.cpp  components that can be a marker's border: contour and corners
//
// Image coordinates: pixels, x right, y down, pixel (x, y) centred on integer
// (x, y). Frames are VideoFrame (video/video.h): blue, green, red, fourth byte,
// rows packed top row first. Their size is always that of the current camera
// (arFrameWidth x arFrameHeight, camera/camera.h).
//
// A candidate's contour runs clockwise on the screen around the component and
// starts at the boundary point farthest from the component's top-left pixel;
// corner i starts side i. For an upright square:
//                 2 --- 3      (0 bottom-right, clockwise on screen)
//                 |     |
//                 1 --- 0
//
// Single-threaded: every stage keeps its results in module storage, so calls
// must not overlap. Nothing is allocated per frame.
#pragma once

#include <array>
#include <cstdint>

#include "video/video.h"

// ---------------------------------------------------------------------------
// Binarisation and connected-component labeling (labeling.cpp)

// Provisional labels one frame may create; the next one makes labeling fail.
constexpr int kLabelTableSize = 32768;

// A label image cell: 0 for background (a light pixel or the frame's outer
// ring), otherwise a provisional label 1 .. kLabelTableSize.
using LabelCell = uint16_t;
static_assert(kLabelTableSize <= UINT16_MAX, "a label cell holds every provisional label");

// Largest frame side labeling accepts. The label storage is sized from the
// current camera, up to this on each side.
constexpr int kMaxLabelFrameSide = 16384;
static_assert(static_cast<int64_t>(kMaxLabelFrameSide) * kMaxLabelFrameSide <= INT32_MAX,
              "a component's area fits its 32-bit count");

// Pixel extent of a component, both ends inclusive.
struct ComponentBox {
    int32_t xMin = 0;
    int32_t xMax = 0;
    int32_t yMin = 0;
    int32_t yMax = 0;
};

// Points into the labeling module's storage; valid until the next call.
// Component k (1 .. componentCount) is at index k - 1 of the per-component
// arrays. The label image is not renumbered: a cell holding p > 0 belongs to
// component labelToComponent[p - 1].
struct LabelingResult {
    int width = 0;  // of the labeled frame, pixels
    int height = 0;
    const LabelCell* labelImage = nullptr;  // width x height, row-major; null after a failure
    int32_t componentCount = 0;
    int32_t labelCount = 0;  // provisional labels used: valid entries of labelToComponent
    // The four below are null when componentCount is 0.
    const int32_t* labelToComponent = nullptr;
    const int32_t* componentArea = nullptr;                    // pixels
    const std::array<double, 2>* componentCentroid = nullptr;  // mean x, mean y
    const ComponentBox* componentBox = nullptr;
};

// Labels `frame` of the current camera's size. A pixel is dark when
// blue + green + red <= 3 x threshold; only pixels off the outermost ring
// (1 <= x <= W - 2, 1 <= y <= H - 2) are classified. Components are the
// 8-connected sets of dark pixels, numbered in raster order of their first
// (top-most, then left-most) pixel.
//
// 0 with *result filled. -1 with *result cleared (null label image, no
// components) when the frame needs more than kLabelTableSize provisional
// labels, when there is no usable current camera (a side below 1 or above
// kMaxLabelFrameSide), when `frame` is null, or when the storage for a new
// camera size cannot be allocated. The label storage is sized from the current
// camera: it is allocated on the first call and again only when a camera needs
// more than the largest before, never otherwise.
int arLabelComponents(VideoFrame frame, int threshold, LabelingResult* result);

// Releases the labeling storage: back to the start-up state. Results handed out
// before become invalid.
void arLabelingReset();

// ---------------------------------------------------------------------------
// Marker candidates (candidates.cpp)

constexpr int kMaxCandidates = 30;        // candidates kept per frame, in component order
constexpr int kMaxContourPoints = 10000;  // contour storage per candidate
// Tracing gives up when the open contour reaches this many points; with the
// closing copy a stored contour then never exceeds it.
constexpr int kMaxContourLength = kMaxContourPoints - 1;
constexpr int kMaxMarkerArea = 100000;  // pixels, inclusive; what the detection entry passes
constexpr int kMinMarkerArea = 70;      // pixels, inclusive
constexpr int kMaxSplitPoints = 6;      // corners one top-level arSplitEdge call may collect
static_assert(kMaxContourLength < kMaxContourPoints, "room for the closing copy of point 0");

// A component that can be the dark border of a square marker.
struct MarkerCandidate {
    int32_t area = 0;                // pixels of the component
    std::array<double, 2> centre{};  // the component's centroid (not the contour's), pixels
    int32_t contourLength = 0;       // stored points, including the closing copy of point 0
    std::array<int32_t, kMaxContourPoints> contourX{};
    std::array<int32_t, kMaxContourPoints> contourY{};
    // Entries 0..3: the corners' contour indices in contour order, entry 0 = 0;
    // entry 4 = contourLength - 1, the closing copy of point 0.
    std::array<int32_t, 5> cornerIndex{};
};

// Keeps the components of `labeling` with minArea <= area <= maxArea that do
// not reach the outermost classified row or column, whose contour can be traced
// and which have exactly four corners; at most kMaxCandidates of them, in
// component order. Of two candidates whose centres are closer than a quarter of
// the larger area (squared distance, pixels) the smaller goes, of equal ones the
// earlier. Points *candidates at the module's list and sets *count. Always 0.
// The detection entry passes kMaxMarkerArea, kMinMarkerArea and 1.0.
int arFindCandidates(const LabelingResult& labeling, int maxArea, int minArea, double splitFactor,
                     const MarkerCandidate** candidates, int* count);

// Traces the outer boundary of component `component` of `labeling`, starting
// from its first pixel on row box.yMin, into candidate's contour fields: the
// closed contour, rotated to start at the point farthest from that pixel.
// 0, or -1 after printing "??? 1" (no pixel of the component on the box's top
// row, or no such component), "??? 2" (a single isolated pixel) or "??? 3" (the
// open contour reached kMaxContourLength points).
int arTraceContour(const LabelingResult& labeling, int component, const ComponentBox& box,
                   MarkerCandidate* candidate);

// Finds exactly four corners on a traced contour and fills cornerIndex. A
// boundary point becomes a corner when its squared distance from the chord of
// the stretch it lies on exceeds area / 0.75 x 0.01 x splitFactor (squared pixels).
// 0, or -1 (silently) when the boundary does not split into four corners.
int arFindCorners(int area, double splitFactor, MarkerCandidate* candidate);

// Recursive split of the contour stretch start .. end: appends to found[] (with
// *foundCount entries so far, room for kMaxSplitPoints) the indices, in contour
// order, of the points that lie farther than `threshold` (squared pixels) from
// the chord of their sub-stretch. -1 when more than kMaxSplitPoints would be
// needed.
int arSplitEdge(const int32_t* contourX, const int32_t* contourY, int start, int end,
                double threshold, int* found, int* foundCount);

// ---------------------------------------------------------------------------
// Detected markers (find_markers.cpp), the record detection hands to pose
// estimation and the application.
//
// Observed coordinates are where the lens put a point in the frame; ideal ones
// where a distortion-free camera would have (camera/camera.h).

struct DetectedMarker {
    int32_t area = 0;       // pixel count of the marker's dark component
    int32_t patternId = -1; // pattern store slot of the matched picture, -1 when not identified
    // Orientation of the matched template block, 0..3: corner (4 - direction) % 4
    // is the picture's top-left. -1 when nothing matched (0 for a uniform sample).
    int32_t direction = -1;
    double confidence = 0.0;  // correlation of the best match, 0..1; -1 for a uniform sample
    std::array<double, 2> centre{};  // centroid x, y of the dark component, observed pixels
    // Edge lines a x + b y + c = 0 in ideal coordinates; corner i is where
    // edge lines i - 1 and i meet, in ideal coordinates.
    std::array<std::array<double, 3>, 4> edgeLine{};
    std::array<std::array<double, 2>, 4> corner{};
};
