// morun::Tracker: the facade over a tracker context. Every argument is checked
// here, so that the stages behind it only ever see what they can work on.
#include "morun/tracker.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "calibration_record.h"
#include "frames.h"
#include "marker_tools.h"
#include "morun/detect.h"
#include "morun/pose.h"

namespace morun {

namespace {

// Thresholds from 0 to this value, both ends included, are accepted, so 0 and 255 pass while -1
// and 256 fail.
constexpr int kMaxThreshold = 255;

// Lets State's unique_ptr end the context with arTrackerDestroy whenever the State goes, whether
// by destruction or by a move-assignment over it.
struct TrackerDeleter {
    void operator()(ArTracker* tracker) const { arTrackerDestroy(tracker); }
};

// Returned straight from the Result-returning methods, so each early exit reads as one code and
// one reason.
Error failure(ErrorCode code, std::string reason) {
    return Error{code, std::move(reason)};
}

// Why `settings` cannot be used; empty when they can.
std::string settingsProblem(const Settings& s) {
    // Each enum field must equal one of its named choices. A value cast in from an integer outside
    // them fails here, before the numeric checks below are read.
    const bool known =
        (s.binarisation == Binarisation::FixedThreshold ||
         s.binarisation == Binarisation::Adaptive) &&
        (s.markerSizes == MarkerSizes::Fixed || s.markerSizes == MarkerSizes::FollowFrame) &&
        (s.identification == Identification::OutlineCorners ||
         s.identification == Identification::FittedCorners) &&
        (s.corners == CornerMethod::OutlineLines || s.corners == CornerMethod::SubpixelEdges) &&
        (s.pose == PoseMethod::RotationSearch || s.pose == PoseMethod::BothSolutions);
    if (!known) return "a setting holds a value that is none of its choices";
    if (s.threshold < 0 || s.threshold > kMaxThreshold)
        return "the threshold " + std::to_string(s.threshold) + " is outside 0 .. 255";
    // An empty range fails: a minimum of 100 against a maximum of 50 is refused, while 50 .. 50
    // passes.
    if (s.minMarkerArea < 1 || s.minMarkerArea > s.maxMarkerArea) {
        return "marker areas " + std::to_string(s.minMarkerArea) + " .. " +
               std::to_string(s.maxMarkerArea) + " pixels: the smallest must be at least 1 and " +
               "not above the largest";
    }
    // The empty string means the settings are usable; create tests for exactly that.
    return {};
}

bool finite(const Point2& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

// A detected marker as the caller sees it. An identified marker's corners and
// sides are turned to its picture's order, which makes its direction 0.
Marker markerOf(const DetectedMarker& m, const CameraDistortion& distortion) {
    Marker out;
    out.id = m.patternId;
    out.confidence = m.confidence;
    out.centre = m.centre;
    out.area = m.area;
    // Only an identified marker with a known direction is turned. Any other keeps detection's
    // corner order (turn 0). With direction 5, turn is 1, and corner 0 comes from detected corner
    // 3, corner 1 from 0, and so on. The + 4 keeps the left operand of % non-negative.
    const int turn = m.patternId >= 0 && m.direction >= 0 ? m.direction % 4 : 0;
    for (int k = 0; k < 4; ++k) {
        const int from = (k + 4 - turn) % 4;
        out.idealCorners[k] = m.corner[from];
        out.idealSides[k] = m.edgeLine[from];
        // idealCorners keep detection's undistorted coordinates, and corners get the same points
        // mapped back through the camera distortion into the observed image.
        arCameraIdealToObserved(distortion, m.corner[from][0], m.corner[from][1],
                                &out.corners[k][0], &out.corners[k][1]);
    }
    return out;
}

// The first three columns of the 3x4 transform become the rotation and the fourth becomes the
// translation.
PoseSolution solutionOf(const Transform3x4& t, double error) {
    PoseSolution s;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) s.rotation[r][c] = t[r][c];
        s.translation[r] = t[r][3];
    }
    s.error = error;
    return s;
}

// All twelve transform entries and the error must be finite.
bool finite(const PoseSolution& s) {
    for (int r = 0; r < 3; ++r) {
        if (!std::isfinite(s.translation[r])) return false;
        for (int c = 0; c < 3; ++c)
            if (!std::isfinite(s.rotation[r][c])) return false;
    }
    return std::isfinite(s.error);
}

// Returned by every Result method of a tracker whose state_ is null, which is what a move leaves
// behind.
const Error kMovedFrom{ErrorCode::MovedFrom, "the tracker was moved to another and holds nothing"};

}  // namespace

// Held through a unique_ptr, so a move only hands over the pointer. frameCopy stays in State
// between calls to find instead of being made for each call.
struct Tracker::State {
    std::unique_ptr<ArTracker, TrackerDeleter> context;
    std::vector<uint8_t> frameCopy;  // a frame of another layout, as Bgra
};

Tracker::Tracker(const Calibration& calibration, const Settings& settings,
                 std::unique_ptr<State> state)
    : calibration_(calibration), settings_(settings), state_(std::move(state)) {}

// The defaulted moves move state_, leaving the source's null; each method tests state_ first, so a
// moved-from tracker answers kMovedFrom, 0 or nothing.
Tracker::Tracker(Tracker&& other) noexcept = default;
Tracker& Tracker::operator=(Tracker&& other) noexcept = default;
Tracker::~Tracker() = default;

Result<Tracker> Tracker::create(const Calibration& calibration, const Settings& settings) {
    // Settings are checked before anything is allocated, so a bad set of settings never reaches
    // arTrackerCreate.
    const std::string problem = settingsProblem(settings);
    if (!problem.empty()) return failure(ErrorCode::InvalidArgument, problem);
    auto state = std::make_unique<State>();
    state->context.reset(arTrackerCreate(calibrationRecord(calibration), arTrackerSettingsOf(settings)));
    // A null context from arTrackerCreate is reported as out of memory.
    if (!state->context)
        return failure(ErrorCode::OutOfMemory, "no memory for a tracker's working storage");
    return Tracker(calibration, settings, std::move(state));
}

Result<int> Tracker::addPattern(const std::string& path) {
    if (!state_) return kMovedFrom;
    if (path.empty()) return failure(ErrorCode::InvalidArgument, "no pattern file named");
    ArTracker* context = state_->context.get();
    const int id = arPatternLoad(context, path.c_str());
    // A negative id means the load failed; the reason is taken from the context's own error.
    if (id < 0) return arTrackerError(context);
    return id;
}

Result<int> Tracker::addPattern(const FrameView& markerPicture) {
    if (!state_) return kMovedFrom;
    const std::string problem = frameProblem(markerPicture);
    // The frame's shape is checked before any copy is made; the marker-specific check runs only on
    // the converted copy.
    if (!problem.empty()) return failure(ErrorCode::BadFrame, "the marker picture: " + problem);
    // Always a copy, the fourth byte 255: it is never read as alpha.
    BgraImage picture;
    picture.width = markerPicture.width;
    picture.height = markerPicture.height;
    if (!frameToBgra(markerPicture, &picture.pixels))
        return failure(ErrorCode::OutOfMemory, "no memory for a copy of the marker picture");
    std::string error;
    if (!markerPictureCheck(picture, &error))
        return failure(ErrorCode::BadFrame, "the marker picture: " + error);
    const MarkerPattern pattern = markerPatternFromPicture(picture);
    ArTracker* context = state_->context.get();
    // The pattern is added from the directions worked out from the picture; a negative id is again
    // reported through the context's error.
    const int id = arTrackerAddPattern(context, pattern.directions);
    if (id < 0) return arTrackerError(context);
    return id;
}

int Tracker::patternCount() const {
    if (!state_) return 0;
    // Clamps any negative count the context reports to 0.
    return std::max(0, arTrackerPatterns(state_->context.get()).patternCount);
}

Result<std::vector<Marker>> Tracker::find(const FrameView& frame) {
    if (!state_) return kMovedFrom;
    const std::string problem = frameProblem(frame);
    if (!problem.empty()) return failure(ErrorCode::BadFrame, problem);
    // The frame must match the calibration's size exactly: a 1280 x 720 frame fails against a 640
    // x 480 calibration, even though both have the same layout.
    if (frame.width != calibration_.width() || frame.height != calibration_.height()) {
        return failure(ErrorCode::FrameSizeMismatch,
                       "the frame is " + std::to_string(frame.width) + " x " +
                           std::to_string(frame.height) + " pixels, the calibration is for " +
                           std::to_string(calibration_.width()) + " x " +
                           std::to_string(calibration_.height()));
    }
    ImageView view;
    if (!frameBgraView(frame, &state_->frameCopy, &view))
        return failure(ErrorCode::OutOfMemory, "no memory for a copy of the frame");
    ArTracker* context = state_->context.get();
    const DetectedMarker* found = nullptr;
    int count = 0;
    // Only the Grey layout is detected as grey; every other layout counts as colour.
    const FrameColours colours =
        frame.layout == PixelLayout::Grey ? FrameColours::Grey : FrameColours::Colour;
    if (arTrackerFind(context, view, colours, &found, &count) < 0) return arTrackerError(context);
    const CameraDistortion& distortion = arTrackerCamera(context).distortion;
    std::vector<Marker> markers;
    // With a count of 0 the loop adds nothing and an empty list is returned.
    markers.reserve(count);
    for (int i = 0; i < count; ++i) markers.push_back(markerOf(found[i], distortion));
    return markers;
}

Result<MarkerPose> Tracker::pose(const Marker& marker, double widthMm, Point2 centreMm) {
    if (!state_) return kMovedFrom;
    // Zero, negative, NaN and infinite widths are all refused, for example 0 or -80.
    if (!std::isfinite(widthMm) || widthMm <= 0.0) {
        return failure(ErrorCode::InvalidArgument,
                       "a marker width of " + std::to_string(widthMm) +
                           " mm: it must be a finite number above 0");
    }
    if (!finite(centreMm))
        return failure(ErrorCode::InvalidArgument, "the marker centre must be finite numbers");
    // Without a pattern id there is no known orientation, so no pose is tried.
    if (marker.id < 0) {
        return failure(ErrorCode::NoPose,
                       "the marker has no id: no pattern matched, so its orientation is unknown");
    }
    for (int k = 0; k < 4; ++k) {
        if (!finite(marker.idealCorners[k]) || !std::isfinite(marker.idealSides[k][0]) ||
            !std::isfinite(marker.idealSides[k][1]) || !std::isfinite(marker.idealSides[k][2]))
            return failure(ErrorCode::InvalidArgument, "the marker's corners are not finite");
    }
    // The marker as detection handed it over, turned to its picture's order.
    DetectedMarker detected;
    detected.area = marker.area;
    detected.patternId = marker.id;
    // markerOf already turned the corners into the picture's order, so direction 0 stops the pose
    // stage from turning them a second time.
    detected.direction = 0;
    detected.confidence = marker.confidence;
    detected.centre = marker.centre;
    for (int k = 0; k < 4; ++k) {
        detected.corner[k] = marker.idealCorners[k];
        detected.edgeLine[k] = marker.idealSides[k];
    }
    MarkerPoses poses;
    ArTracker* context = state_->context.get();
    // A negative result means no pose could be fitted to the corners.
    if (arTrackerPoses(context, detected, centreMm, widthMm, &poses) < 0.0)
        return failure(ErrorCode::NoPose, "no pose of a square explains the marker's corners");
    MarkerPose result;
    result.chosen = solutionOf(poses.chosen, poses.chosenError);
    // A negative otherError means the pose stage found no second solution.
    result.hasOther = poses.otherError >= 0.0;
    if (result.hasOther) result.other = solutionOf(poses.other, poses.otherError);
    result.chosenByContinuity = poses.byContinuity;
    // A solution holding non-finite values is refused as if no pose had been found.
    if (!finite(result.chosen) || (result.hasOther && !finite(result.other)))
        return failure(ErrorCode::NoPose, "no pose of a square explains the marker's corners");
    return result;
}

void Tracker::forgetHistory() {
    // Clears the context's marker history. On a moved-from tracker nothing happens.
    if (state_) arMarkerHistoryReset(state_->context.get());
}

const char* version() {
    return MORUN_VERSION;
}

}  // namespace morun
