// Marker detection: from a camera frame to square black-bordered markers.
// Inside the library: the viewer, the tools and the tests use it from the
// tree; users of the installed library see the public API (api/include/morun/)
// that is a facade over a tracker context.
//
// Tracking state lives in a tracker context (ArTracker, at the end of this
// header) that the caller makes: the calibration, the settings, the loaded
// patterns, the marker history, the working storage and the chosen pixel
// kernels. Two contexts never share anything, and nothing outside a context
// holds state: every stage function below, named as detection has always named
// it, takes the context it works on first. Detection never prints: what it has
// to tell about a frame without failing is in the context's notes
// (arTrackerNotes).
//
// Stages, each in its own file and each overwriting its context's storage on
// every call (results stay valid until the next call of the same stage):
//   labeling.cpp      binarisation and 8-connected components of the dark pixels
//   candidates.cpp    components that can be a marker's border: contour and corners
//   edges.cpp         a line through each side, corners where they meet (ideal)
//   patterns.cpp      pattern templates: loading, sampling a marker, matching
//   find_markers.cpp  the entry point, arFindMarkers, and the marker history
//
// Image coordinates: pixels, x right, y down, pixel (x, y) centred on integer
// (x, y). Frames are image views (morun/image.h) in the Bgra format; a frame's
// shape travels with it.
//
// A candidate's contour runs clockwise on the screen around the component and
// starts at the boundary point farthest from the component's top-left pixel;
// corner i starts side i. For an upright square:
//                 2 --- 3      (0 bottom-right, clockwise on screen)
//                 |     |
//                 1 --- 0
//
// Records use standard containers. A context is used by one
// thread at a time; two contexts may run on two threads. Nothing is allocated
// per frame once a context's storage is sized for the frame.
#pragma once

#include <array>
#include <cstdint>

#include "morun/camera.h"
#include "morun/diagnostics.h"
#include "morun/result.h"
#include "morun/image.h"
#include "morun/pattern_format.h"
#include "morun/settings.h"

struct ArTracker;

// ---------------------------------------------------------------------------
// Binarisation and connected-component labeling (labeling.cpp)

// Provisional labels one frame may create; the next one makes labeling fail.
constexpr int kLabelTableSize = 32768;

// A label image cell: 0 for background (a light pixel or the frame's outer
// ring), otherwise a provisional label 1 .. kLabelTableSize.
using LabelCell = uint16_t;
static_assert(kLabelTableSize <= UINT16_MAX, "a label cell holds every provisional label");

// Largest frame side labeling accepts. The label storage is sized from the
// frames, up to this on each side.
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

// Labels `frame` into the context's storage. A pixel is dark when
// blue + green + red <= 3 x threshold; only pixels off the outermost ring
// (1 <= x <= W - 2, 1 <= y <= H - 2) are classified. Components are the
// 8-connected sets of dark pixels, numbered in raster order of their first
// (top-most, then left-most) pixel.
//
// 0 with *result filled. -1 with *result cleared (null label image, no
// components) when the frame needs more than kLabelTableSize provisional
// labels, when the frame is not usable (no pixels, a side below 1 or above
// kMaxLabelFrameSide, rows shorter than the width, a format other than Bgra),
// or when the storage for a new frame size cannot be allocated. The label
// storage is sized from the frames: it is allocated on the first call and
// again only when a frame needs more than the largest before, never otherwise.
int arLabelComponents(ArTracker* tracker, const ImageView& frame, int threshold,
                      LabelingResult* result);

// How detection does its per-pixel work (labeling's classification, pattern
// sampling's mapping of points): with the widest vector instructions the
// processor has (Best, the start-up choice), or one kind picked by a test or
// benchmark. Every kind gives the same results, bit for bit.
enum class PixelKernel { Best, Avx2, Sse2, Scalar };

// Whether this processor and build can run `kernel` (Best always can). A
// context's kernel is one of its settings (ArTrackerSettings::kernel).
bool arPixelKernelRunnable(PixelKernel kernel);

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
// earlier. Points *candidates at the context's list and sets *count. Always 0.
// The detection entry passes kMaxMarkerArea, kMinMarkerArea and 1.0.
int arFindCandidates(ArTracker* tracker, const LabelingResult& labeling, int maxArea, int minArea,
                     double splitFactor, const MarkerCandidate** candidates, int* count);

// Traces the outer boundary of component `component` of `labeling`, starting
// from its first pixel on row box.yMin, into candidate's contour fields: the
// closed contour, rotated to start at the point farthest from that pixel.
// 0, or -1 with a note of why added to the context's notes (TraceGaveUp: no
// pixel of the component on the box's top row or no such component, a single
// isolated pixel, or the open contour reached kMaxContourLength points).
int arTraceContour(ArTracker* tracker, const LabelingResult& labeling, int component,
                   const ComponentBox& box, MarkerCandidate* candidate);

// Finds exactly four corners on a traced contour and fills cornerIndex. A
// boundary point becomes a corner when its squared distance from the chord of
// the stretch it lies on exceeds area / 0.75 x 0.01 x splitFactor (squared pixels).
// 0, or -1 (silently) when the boundary does not split into four corners.
int arFindCorners(const ArTracker* tracker, int area, double splitFactor,
                  MarkerCandidate* candidate);

// Recursive split of the contour stretch start .. end: appends to found[] (with
// *foundCount entries so far, room for kMaxSplitPoints) the indices, in contour
// order, of the points that lie farther than `threshold` (squared pixels) from
// the chord of their sub-stretch. -1 when more than kMaxSplitPoints would be
// needed.
int arSplitEdge(const ArTracker* tracker, const int32_t* contourX, const int32_t* contourY,
                int start, int end, double threshold, int* found, int* foundCount);

// ---------------------------------------------------------------------------
// Edge fitting (edges.cpp)

using MarkerEdgeLines = std::array<std::array<double, 3>, 4>;  // a, b, c of a x + b y + c = 0
using MarkerCorners = std::array<std::array<double, 2>, 4>;    // x, y

// arCameraObservedToIdeal of `count` contour points (pixel positions), as
// edge fitting converts them: ideal x and y of point j go to ideal[2 j] and
// ideal[2 j + 1]. Bit for bit the point-by-point numbers, several points a
// step with the context's pixel kernel.
void arContourToIdeal(const ArTracker* tracker, const CameraDistortion& dist,
                      const int32_t* contourX, const int32_t* contourY, int count, double* ideal);

// Fits a straight line to each side of a candidate and takes the corners where
// adjacent lines meet, all in ideal coordinates. Side i is the contour stretch
// cornerIndex[i] .. cornerIndex[i + 1]; about 5% of its points are left out at
// each end, next to the corners, and the rest are converted observed -> ideal
// with `distortion` and fitted by principal components. Edge line i has a unit
// normal (a, b) with the sign the principal axis came with; corner i is where
// edge lines i - 1 and i meet (edge 3 for corner 0). contourLength is not used.
// 0, or -1 when a side keeps fewer than two points, a fit or a temporary fails,
// or two adjacent lines are exactly parallel; the outputs then hold partial
// results.
int arFitMarkerEdges(ArTracker* tracker, const int32_t* contourX, const int32_t* contourY,
                     int contourLength, const std::array<int32_t, 5>& cornerIndex,
                     const CameraDistortion& distortion, MarkerEdgeLines* edgeLine,
                     MarkerCorners* corner);

// ---------------------------------------------------------------------------
// Pattern templates (patterns.cpp)
//
// A pattern is the picture inside a marker's border as 16 x 16 cells of colour
// in four directions (morun/pattern_format.h). Templates and samples hold a
// cell's plane p at patternValueIndex(row, column, p), p being byte p of a frame
// pixel (blue, green, red).

constexpr int kMaxPatterns = 50;  // pattern slots; a pattern id is a slot, 0 .. kMaxPatterns - 1

using PatternTemplate = std::array<int32_t, kPatternBlockValues>;

// The loaded patterns. A loaded slot never changes.
struct PatternStore {
    std::array<int32_t, kMaxPatterns> slotUsed{};  // 0 free, 1 loaded
    int32_t patternCount = -1;                     // loaded slots; -1 until the first load
    // Per slot and direction: darkness (255 - brightness) less its mean over
    // the block (integer division), and the Euclidean norm of that, 1e-7 for
    // a uniform block so that it can be divided by.
    std::array<std::array<PatternTemplate, kPatternDirections>, kMaxPatterns> colourTemplate{};
    std::array<std::array<double, kPatternDirections>, kMaxPatterns> colourNorm{};
};

// Loads the pattern file at `path` into the context's lowest free slot and
// returns the slot, the pattern's id. -1, the slot staying free, with the
// context's error (arTrackerLastError) saying why: PatternSlotsFull,
// PatternNotFound (the file does not open, or is not a regular file),
// PatternReadError (fewer than kPatternFileValues integers, or a value outside
// 0..255) or PatternByteOrderMark. Values are read like "%d" and separated by
// any white space; anything after the last one is ignored.
int arPatternLoad(ArTracker* tracker, const char* path);

// A marker's inside, 16 x 16 cells x 3 bytes, laid out as a template: row 0
// along the side from corner 0 to corner 1, column 0 along the side from
// corner 0 to corner 3, cell (0, 0) next to corner 0.
using PatternSample = std::array<uint8_t, kPatternBlockValues>;

// A plane projective map, 3 x 3 row-major with element 8 = 1: (X, Y) goes to
// ((h0 X + h1 Y + h2) / w, (h3 X + h4 Y + h5) / w) with w = h6 X + h7 Y + 1.
using PatternHomography = std::array<double, 9>;

// The homography taking reference[k] to corners[k], k = 0..3. -1 (h untouched)
// when the four points make the system singular, for example three corners on
// one line, or a temporary cannot be made.
int arPatternHomography(const MarkerCorners& reference, const MarkerCorners& corners,
                        PatternHomography* h);

// Samples the middle half of the quadrilateral of the candidate's contour
// points at cornerIndex[0..3] (observed pixels, no distortion conversion):
// every cell is the mean of a regular grid of 1, 2 or 4 points per axis, more
// for a longer side, so that there are at least half as many points along an
// axis as the longer matching side has pixels (up to 64). Points outside the
// frame add nothing but still count, so such cells come out darker. -1 when
// the corners cannot be mapped (singular homography, or a point projects to
// infinity).
int arPatternSample(const ArTracker* tracker, const ImageView& frame, const int32_t* contourX,
                    const int32_t* contourY, const std::array<int32_t, 5>& cornerIndex,
                    PatternSample* sample);

// Correlates the sample with every direction of every pattern the context
// holds: the
// cosine between the mean-free darkness of sample and template. The best one
// strictly above 0 gives id, direction and confidence; of equal ones the lowest
// slot, then the lowest direction. No positive correlation: id -1, direction
// -1, confidence 0. 0, or -1 for a uniform sample (id 0, direction 0,
// confidence -1).
int arPatternCorrelate(const ArTracker* tracker, const PatternSample& sample, int32_t* patternId,
                       int32_t* direction, double* confidence);

// Samples and correlates a candidate. Always 0; corners that cannot be mapped
// give id -1, direction -1, confidence 0.
int arPatternIdentify(const ArTracker* tracker, const ImageView& frame, const int32_t* contourX,
                      const int32_t* contourY, const std::array<int32_t, 5>& cornerIndex,
                      int32_t* patternId, int32_t* direction, double* confidence);

// ---------------------------------------------------------------------------
// Detected markers (find_markers.cpp), the record detection hands to pose
// estimation and the application.
//
// Observed coordinates are where the lens put a point in the frame; ideal ones
// where a distortion-free camera would have (camera/camera.h).

struct DetectedMarker {
    int32_t area = 0;        // pixel count of the marker's dark component
    int32_t patternId = -1;  // pattern store slot of the matched picture, -1 when not identified
    // Orientation of the matched template block, 0..3: corner (4 - direction) % 4
    // is the picture's top-left. -1 when nothing matched (0 for a uniform sample).
    int32_t direction = -1;
    double confidence = 0.0;         // correlation of the best match, 0..1; -1 for a uniform sample
    std::array<double, 2> centre{};  // centroid x, y of the dark component, observed pixels
    // Edge lines a x + b y + c = 0 in ideal coordinates; corner i is where
    // edge lines i - 1 and i meet, in ideal coordinates.
    std::array<std::array<double, 3>, 4> edgeLine{};
    std::array<std::array<double, 2>, 4> corner{};
};

// ---------------------------------------------------------------------------
// The detection entry point and the marker history (find_markers.cpp)

// One entry per pattern id at most, so one per pattern slot.
constexpr int kMaxMarkerHistory = kMaxPatterns;
// The list arFindMarkers returns: a marker per candidate, then the markers the
// history carries over, at most one per entry.
constexpr int kMaxMarkers = kMaxCandidates + kMaxMarkerHistory;
static_assert(kMaxCandidates <= kMaxMarkers, "every candidate can become a marker");

struct MarkerHistoryEntry {
    DetectedMarker marker;  // as reported in the frame that recorded it
    int32_t age = 0;        // 1 in the frame that recorded it, then one more per frame
};

// The markers identified in the last frames, kept by a context across calls
// of arFindMarkers; empty at start.
struct MarkerHistory {
    std::array<MarkerHistoryEntry, kMaxMarkerHistory> entries{};
    int32_t count = 0;
};

// Forgets every marker the context remembers (arMarkerHistoryReset): for
// tools that treat their inputs as unrelated pictures. The viewer never calls it.
void arMarkerHistoryReset(ArTracker* tracker);

// Detects the markers of `frame` by the specified method, whatever the
// context's settings: labeling at `threshold`, candidates, edge fitting and
// identification, then the history's continuity steps (arUpdateMarkerHistory).
// The frame may have any size (arTrackerFind wants the calibration's). 0 with
// *markers pointing at the context's list of *count markers, valid until the
// next call. -1 with *count 0 (and the history as it was) when labeling fails.
int arFindMarkers(ArTracker* tracker, const ImageView& frame, int threshold,
                  const DetectedMarker** markers, int* count);

// Builds markers[0 ..] from the candidates in their order, by the specified
// method: area and centre, edge lines and corners (arFitMarkerEdges with the
// context's distortion) and pattern id, direction and confidence
// (arPatternIdentify). A candidate whose edges cannot be fitted is dropped and
// its slot goes to the next one. `markers` has room for candidateCount.
// Always 0.
int arBuildMarkers(ArTracker* tracker, const ImageView& frame, const MarkerCandidate* candidates,
                   int candidateCount, DetectedMarker* markers, int* count);

// Frame-to-frame continuity on the freshCount fresh markers of one frame, in
// `markers` with room for `capacity` (kMaxMarkers: nothing is lost):
//   A. each remembered marker lends its id, confidence and direction to the
//      nearest fresh marker at a matching place and size that was read with a
//      lower confidence (the direction turned to the fresh marker's corners);
//   B. fresh markers with a confidence below 0.5 lose their id;
//   C. remembered markers age by a frame and go at age 4;
//   D. identified fresh markers are remembered, one per id, the later winning;
//   E. remembered markers that nothing listed matches are appended.
// A match: remembered area / marker area in 0.7 .. 1.43, and squared centre
// distance / marker area below 0.5. *count gets the new list length. Always 0.
int arUpdateMarkerHistory(ArTracker* tracker, DetectedMarker* markers, int freshCount, int capacity,
                          int* count);

// ---------------------------------------------------------------------------
// The tracker context

// How tracking works, stage by stage (the choices are the public API's,
// morun/settings.h). Two combinations have names: Specified is detection and
// pose exactly as designed (a fixed threshold, lines fitted through the
// contour, the rotation search); Enhanced, the default, is every improvement:
//   - a threshold that follows the light: each 8 x 8 pixel tile is binarised
//     at the middle of the darkest and lightest places around it; places
//     without enough contrast are wholly light or wholly dark, as the edges
//     round them say (detect/threshold.cpp); a frame with more dark areas than
//     kLabelTableSize drops its smallest instead of failing;
//   - marker sizes that follow the frame: up to a square as tall as the frame
//     (arFrameMaxMarkerArea), and in a busy frame the largest shapes are the
//     candidates rather than the first ones;
//   - identification through the fitted corners on a grid as fine as the
//     marker's size in the frame can carry (16 x 16, 8 x 8 or 4 x 4 cells);
//   - the sides of every marker that will have a pose (identified, or at the
//     place of a remembered marker) found again on the frame to a fraction of
//     a pixel;
//   - both poses of the planar ambiguity with the choice between them
//     (morun/pose.h).
enum class TrackingMethod { Specified, Enhanced };

struct ArTrackerSettings {
    // Fixed binarisation's threshold: dark when blue + green + red <= 3 x
    // threshold.
    int threshold = 100;
    int minMarkerArea = kMinMarkerArea;  // pixels of a marker's dark border, inclusive
    // FollowFrame takes the larger of this and arFrameMaxMarkerArea.
    int maxMarkerArea = kMaxMarkerArea;
    morun::Binarisation binarisation = morun::Binarisation::Adaptive;
    morun::MarkerSizes markerSizes = morun::MarkerSizes::FollowFrame;
    morun::Identification identification = morun::Identification::FittedCorners;
    morun::CornerMethod corners = morun::CornerMethod::SubpixelEdges;
    morun::PoseMethod pose = morun::PoseMethod::BothSolutions;
    PixelKernel kernel = PixelKernel::Best;  // forced only by tests and benchmarks
};

// Sets every stage choice of *settings to `method`'s, keeping the threshold,
// the area limits and the kernel.
void arTrackerSettingsUseMethod(ArTrackerSettings* settings, TrackingMethod method);
// The settings of the public API's choices, with the best kernels.
ArTrackerSettings arTrackerSettingsOf(const morun::Settings& settings);
// The largest marker border, in pixels, `settings` look for in a width x
// height frame: maxMarkerArea, or with FollowFrame at least arFrameMaxMarkerArea.
int arSettingsMaxMarkerArea(const ArTrackerSettings& settings, int width, int height);

// The largest marker area the enhanced method looks for in a width x height
// frame: a square as tall as the frame's shorter side, in pixels.
int arFrameMaxMarkerArea(int width, int height);

// Why the last failed call on a context failed.
enum class ArTrackerError {
    None,
    BadCamera,             // a calibration that cannot be used (arCameraParamIsUsable)
    BadSettings,           // area limits below 1 or out of order, or a kernel this processor lacks
    BadFrame,              // no pixels, a side below 1 or above kMaxLabelFrameSide, short rows
    FrameSizeMismatch,     // the frame is not of the calibration's size
    TooManyComponents,     // more than kLabelTableSize provisional labels
    OutOfMemory,           // storage for a larger frame could not be had
    PatternSlotsFull,      // kMaxPatterns patterns loaded
    PatternNotFound,       // the file does not open, or is not a regular file
    PatternReadError,      // fewer than kPatternFileValues values, or one outside 0..255
    PatternByteOrderMark,  // unreadable, and it starts with a UTF-8 byte-order mark
};

// A new context for frames of camera.width x camera.height. Null when the
// calibration or the settings cannot be used (nothing is made) or memory is
// short. Its patterns and history start empty; its storage is sized by the
// first frame.
ArTracker* arTrackerCreate(const CameraParam& camera, const ArTrackerSettings& settings);
// Null is accepted. Results handed out by the context become invalid.
void arTrackerDestroy(ArTracker* tracker);

// A new calibration, e.g. for another capture size. A calibration of another
// frame size forgets the marker history (remembered corners belong to the old
// frames). -1 (BadCamera), changing nothing, for an unusable one.
int arTrackerSetCamera(ArTracker* tracker, const CameraParam& camera);
const CameraParam& arTrackerCamera(const ArTracker* tracker);

// -1 (BadSettings), changing nothing, for settings that cannot be used.
int arTrackerSetSettings(ArTracker* tracker, const ArTrackerSettings& settings);
const ArTrackerSettings& arTrackerSettings(const ArTracker* tracker);

// A pattern's brightness, 0 .. 255, per direction, laid out as a template
// (direction 0 as a pattern file's first block, the others its quarter turns).
using PatternBrightness =
    std::array<std::array<uint8_t, kPatternBlockValues>, kPatternDirections>;
// Adds the pattern of `brightness` to the lowest free slot and returns the
// slot, its id; -1 (PatternSlotsFull) when there is none.
int arTrackerAddPattern(ArTracker* tracker, const PatternBrightness& brightness);
const PatternStore& arTrackerPatterns(const ArTracker* tracker);
// The context's marker history; arMarkerHistoryReset forgets it.
const MarkerHistory& arTrackerHistory(const ArTracker* tracker);

// What detection has to tell about the latest frame without failing: the
// shapes contour tracing gave up on (for each, why, the component and the
// pixel tracing started from). A fixed record, so that finding allocates
// nothing: at most kMaxTraceNotes notes, the rest only counted. Emptied when a
// frame's candidates are sought (arFindCandidates, so by every find).
enum class TraceGaveUp {
    NoStartPixel = 1,  // no pixel of the component on its box's top row, or no such component
    SinglePixel = 2,   // an isolated pixel: no contour to follow
    TooLong = 3,       // the open contour reached kMaxContourLength points
};
struct TraceNote {
    TraceGaveUp reason = TraceGaveUp::NoStartPixel;
    int32_t component = 0;
    int32_t x = 0, y = 0;  // the start pixel, frame pixels; -1, -1 when there was none
};
constexpr int kMaxTraceNotes = 32;
struct FrameNotes {
    std::array<TraceNote, kMaxTraceNotes> traces{};
    int32_t traceCount = 0;    // notes kept
    int32_t tracesLeftOut = 0;  // notes past kMaxTraceNotes
};
const FrameNotes& arTrackerNotes(const ArTracker* tracker);
// The notes as diagnostics (GaveUp, the place "frame pixel (x, y)", the detail
// in plain English), one per note kept and one for those left out.
morun::Diagnostics arTrackerDiagnostics(const ArTracker* tracker);

// Detects the markers of `frame`, which must have the calibration's size, at
// the settings' threshold and area limits, then the history's continuity steps
// (as arFindMarkers). 0 with *markers pointing at the context's list of *count
// markers, valid until the next call on the context. -1 with *count 0 and the
// history as it was: BadFrame, FrameSizeMismatch, TooManyComponents or
// OutOfMemory.
int arTrackerFind(ArTracker* tracker, const ImageView& frame, const DetectedMarker** markers,
                  int* count);

// What the colours of a frame are, for identification: Colour correlates the
// marker's blue, green and red with the patterns'; Grey (a grey picture in a
// Bgra view, every pixel's three bytes equal) with the patterns reduced to
// grey, each cell's blue + green + red.
enum class FrameColours { Colour, Grey };
// arTrackerFind of a frame whose colours are `colours`.
int arTrackerFind(ArTracker* tracker, const ImageView& frame, FrameColours colours,
                  const DetectedMarker** markers, int* count);

// The marker candidates of `frame` as arTrackerFind finds them, before their
// edges and identification: labeling by the settings' binarisation, then the
// candidates of their marker sizes. 0 with *candidates pointing at the
// context's list of *count, valid until the next call on the context; -1 with
// *count 0 as arTrackerFind fails (BadFrame, TooManyComponents, OutOfMemory).
int arTrackerFindCandidates(ArTracker* tracker, const ImageView& frame,
                            const MarkerCandidate** candidates, int* count);

// What pose estimation remembers of a marker between frames (morun/pose.h):
// the transform it gave the marker of one pattern id in the latest frame that
// posed it and in the one before that. Frames are numbered by arTrackerFind
// from 1; 0 is none.
struct RememberedPose {
    int64_t frame = 0;
    Transform3x4 transform{};
    int64_t earlierFrame = 0;
    Transform3x4 earlier{};
};
// The memory of pattern id `patternId`; null for an id outside
// 0 .. kMaxPatterns - 1. arMarkerHistoryReset forgets it too.
RememberedPose* arTrackerRememberedPose(ArTracker* tracker, int patternId);
// The number arTrackerFind gave the latest frame (0 before the first).
int64_t arTrackerFrameNumber(const ArTracker* tracker);

// Why the last failed call on the context failed, and a line a caller can
// show (e.g. "the frame is 320 x 240 pixels, the calibration is for 640 x
// 480"); None and "" before any failure.
ArTrackerError arTrackerLastError(const ArTracker* tracker);
const char* arTrackerErrorText(const ArTracker* tracker);
// The last failure as the libraries name failures (morun/result.h): its
// ErrorCode (BadFrame, FrameSizeMismatch, FileNotFound for a pattern file
// that does not open, BadFile for one that cannot be read, ...) and the line
// above as its reason.
morun::Error arTrackerError(const ArTracker* tracker);
