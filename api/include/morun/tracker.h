// Morun AR's tracking library: finds square black-bordered markers in camera
// frames, identifies each by the picture inside its border and computes its
// pose. Link with libmorun-tracker (pkg-config morun-tracker, or CMake's
// find_package(Morun) and Morun::tracker).
//
//   auto calibration = morun::Calibration::loadForFrame("camera_calib.dat", 640, 480);
//   auto tracker = morun::Tracker::create(*calibration);     // frees itself
//   if (auto id = tracker->addPattern("patt.morun"); !id)    // id 0, then 1, ...
//       return report(id.error().reason);
//   auto markers = tracker->find(morun::packedFrame(pixels, 640, 480, morun::PixelLayout::Grey));
//   for (const morun::Marker& m : *markers)
//       if (auto pose = tracker->pose(m, 80.0)) use(pose->chosen);   // 80 mm wide
//
// Every call that can fail returns a Result: test it, and its error() says
// why. A tracker is used by one thread at a time; two trackers share nothing.
//
// Frames (morun/frame.h): image coordinates are pixels, x right, y down,
// pixel (x, y) centred on integer (x, y). Poses map marker coordinates (mm,
// origin at the marker centre, x to the picture's right, y to its top, z out
// of its face) to camera coordinates (mm, x right, y down, z forward).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "morun/calibration.h"
#include "morun/frame.h"
#include "morun/result.h"
#include "morun/settings.h"
#include "morun/version.h"

namespace morun {

using Rotation = std::array<std::array<double, 3>, 3>;  // row-major, element [r][c]
using Vector3 = std::array<double, 3>;

// A square marker found in a frame.
struct Marker {
    // The pattern it shows: its id (patterns are numbered 0, 1, ... as they
    // are added), or -1 for a square no pattern matched.
    int id = -1;
    double confidence = 0.0;  // how well the pattern matched, 0 .. 1
    // Its corners in the frame (observed pixels). For an identified marker in
    // the order of its picture: top-left, top-right, bottom-right,
    // bottom-left; for an unidentified one in the order detection traced.
    std::array<Point2, 4> corners{};
    // The same corners with the lens distortion removed (ideal pixels).
    std::array<Point2, 4> idealCorners{};
    // Side k, from corner k to corner k + 1, as the line a x + b y + c = 0
    // (ideal pixels, a^2 + b^2 = 1) that detection fitted to it.
    std::array<std::array<double, 3>, 4> idealSides{};
    Point2 centre{};  // of its dark border, observed pixels
    int area = 0;     // pixels of its dark border
};

// One pose of a marker: a marker point p lies at rotation p + translation in
// camera coordinates.
struct PoseSolution {
    Rotation rotation{};
    Vector3 translation{};  // mm
    // Mean squared distance between the corners and their reprojection,
    // observed pixels squared.
    double error = 0.0;
};

struct MarkerPose {
    PoseSolution chosen;
    // The other solution of a square's planar ambiguity (tilted the other way),
    // when the pose method gives one (PoseMethod::BothSolutions).
    bool hasOther = false;
    PoseSolution other;
    // The chosen solution fits a little worse than the other but is nearer the
    // marker's pose in the frames before.
    bool chosenByContinuity = false;
};

class Tracker {
public:
    // A tracker for frames of the calibration's size. Fails for settings that
    // cannot be used (a threshold outside 0 .. 255, area limits below 1 or out
    // of order).
    static Result<Tracker> create(const Calibration& calibration, const Settings& settings = {});

    Tracker(Tracker&& other) noexcept;
    Tracker& operator=(Tracker&& other) noexcept;
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    ~Tracker();

    // Adds a pattern from a pattern file (as morun-pattern writes) and returns
    // its id: 0 for the first, then 1, 2, ... up to 49.
    Result<int> addPattern(const std::string& path);
    // Adds a pattern from a picture of the whole marker seen straight on: a
    // square whose outer quarter on every side is the black border, the
    // picture in the inner half (what morun-marker prints). Any layout.
    Result<int> addPattern(const FrameView& markerPicture);
    int patternCount() const;

    // The markers of `frame`, which must be of the calibration's size. A grey
    // frame is thresholded on its own values (dark at or below the threshold)
    // and identified against each pattern reduced to grey: a cell's blue +
    // green + red, so a picture and its grey copy give the same markers.
    // Colour frames are read as blue, green and red. The tracker remembers the
    // markers of the last frames to keep them through a frame or two they are
    // missed in (forgetHistory() for unrelated pictures).
    Result<std::vector<Marker>> find(const FrameView& frame);

    // The pose of a marker of the last find(), a square widthMm wide whose
    // centre is at centreMm in marker coordinates. Fails for a marker without
    // an id (its orientation is unknown), a width not above 0 or not finite,
    // a centre not finite, or corners no plane gives.
    Result<MarkerPose> pose(const Marker& marker, double widthMm, Point2 centreMm = {0.0, 0.0});

    // Forgets the markers and poses of earlier frames.
    void forgetHistory();

    const Calibration& calibration() const { return calibration_; }
    const Settings& settings() const { return settings_; }

private:
    struct State;
    Tracker(const Calibration& calibration, const Settings& settings,
            std::unique_ptr<State> state);
    Calibration calibration_;
    Settings settings_;
    std::unique_ptr<State> state_;  // null once moved from
};

// The library's version, "major.minor.patch", as it runs (MORUN_VERSION is
// what a program was compiled against).
const char* version();

}  // namespace morun
