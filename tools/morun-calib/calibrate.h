// Calibrating a camera from pictures of a printed checkerboard: finding the
// board's inner corners, and fitting our camera model (camera.h) to them.
//
// Image coordinates: pixels, x right, y down, pixel (x, y) centred on integer
// (x, y), as everywhere. Board coordinates: mm on the printed face, inner
// corner (i, j) at (i x squareMm, j x squareMm, 0), i along a row, j down the
// columns; which end of the board is corner (0, 0) does not matter to the fit.
//
// The fitted model: a camera point (X, Y, Z) is ideal pixel
// (fx X / Z + cx, fy Y / Z + cy), then observed through the radial distortion
// about (centreX, centreY) with `factor`. `scale` is held at 1: it trades
// exactly against the focal lengths and the principal point's offset from the
// distortion centre (scale s, focal f, offset o give the same picture as 1,
// s f, s o with factor x s^2), so no picture can tell them apart. Two
// calibrations are therefore compared by where they project, never value by
// value (calibProjectionDifference).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "morun/camera.h"
#include "tool_common.h"

using CalibPoint = std::array<double, 2>;  // pixels

// The calibration of width x height whose fitted values are `values`: fx, fy,
// cx, cy, distortion centre x and y, factor (skew 0, scale 1).
constexpr int kCalibCameraValues = 7;
CameraParam calibCameraFromValues(const double* values, int width, int height);

// At least this many views with the board found, or no fit.
constexpr int kCalibMinViews = 3;
// A view counts as tilted when the board's normal is this far from the
// camera's axis. With no tilted view the focal length trades against the
// board's distance and is not determined.
constexpr double kCalibMinTiltDeg = 10.0;
// Most views one fit takes: the fit's Jacobian is dense, 6 columns a view.
constexpr int kCalibMaxViews = 200;

struct CalibBoard {
    int cols = 0;  // inner corners along a row
    int rows = 0;  // inner corners down a column
    double squareMm = 0.0;
};

// The board's inner corners in `image` to sub-pixel accuracy, row by row
// (index j x cols + i). false when the board is not found whole; a failure of
// the corner finder itself comes back as false with its message in *error.
// quickReject: give up early on a picture that shows no board (OpenCV's fast
// check), for a live picture where most frames may have none.
bool calibFindCorners(const BgraImage& image, const CalibBoard& board,
                      std::vector<CalibPoint>* corners, std::string* error,
                      bool quickReject = false);

struct CalibView {
    std::string name;                 // for messages, such as the image's path
    std::vector<CalibPoint> corners;  // observed, as calibFindCorners returns them
};

struct CalibFit {
    CameraParam param;                // width x height, skew 0, scale 1
    double rmsPx = 0.0;               // over every corner of every view
    std::vector<double> viewRmsPx;    // per view, in the order given
    std::vector<double> viewTiltDeg;  // per view: the board's normal against the camera's axis
};

// Fits fx, fy, cx, cy, the distortion centre and factor and one pose per view
// by Levenberg-Marquardt from an initial guess out of the views' homographies
// (principal point and distortion centre in the middle, no distortion). false
// with a message when there are too few views, every view is nearly face-on,
// or the fit does not give a usable calibration.
bool calibFitViews(const CalibBoard& board, int width, int height,
                   const std::vector<CalibView>& views, CalibFit* fit, std::string* error);

// How much of the frame the corners reached, as a line for the user: the box
// they span, the cells of a 3 x 3 grid they touch, and how close they came
// to the nearest edge (corners near the edges are what pins the distortion).
std::string calibCoverageSummary(const std::vector<CalibView>& views, int width, int height);

// Over a grid of observed pixels every `stepPx` across a's frame: the ray a
// gives a pixel, projected through b, lands this far from the pixel (px).
// Median and largest; b must be for the same frame size.
void calibProjectionDifference(const CameraParam& a, const CameraParam& b, double stepPx,
                               double* medianPx, double* worstPx);

// A calibration in OpenCV's file format (YAML or XML with camera_matrix,
// distortion_coefficients k1, k2, p1, p2 and an optional k3, image_width and
// image_height; at most 1 MiB), as our model fitted to it over the whole
// frame. *worstPx: the largest distance, over a grid of the frame, between
// where the two put the same ray. false with a message naming `path`.
bool calibImportOpenCv(const std::string& path, CameraParam* param, double* worstPx,
                       std::string* error);

// ---- Taking views from a live picture ----

// A view is taken by itself when the board has held still and shows a new
// pose. Still: every corner within kCalibStillPx of where it was when the board
// stopped, for kCalibStillSeconds. New: against every view taken so far, the
// board's normal is turned by at least kCalibNewTurnDeg or its centre (the
// mean of its corners) has moved by at least kCalibNewShiftFraction of the
// frame's diagonal.
constexpr double kCalibStillPx = 2.0;
constexpr double kCalibStillSeconds = 0.5;
constexpr double kCalibNewTurnDeg = 15.0;
constexpr double kCalibNewShiftFraction = 0.1;

// Where a board faces, for telling poses apart. The normal is a unit vector in
// camera coordinates (x right, y down, z forward) pointing at the camera; it
// comes from the board's homography with a guessed camera (focal length the
// frame's width, principal point in the middle, no distortion): good to a few
// degrees, which is all the rule needs. Which end the corner finder starts at
// changes neither.
struct CalibBoardPose {
    std::array<double, 3> normal{};
    CalibPoint centre{};  // pixels
};
CalibBoardPose calibBoardPose(const CalibBoard& board, const std::vector<CalibPoint>& corners,
                              int width, int height);

// The rule above, frame by frame. Time is whatever the caller passes (frame
// timestamps in seconds), so the rule does not depend on a clock.
class CalibViewTaker {
public:
    CalibViewTaker(const CalibBoard& board, int width, int height);

    // What to do with the board seen at `seconds`.
    enum class Decision {
        kWait,    // nothing to take (no board, moving, not still long enough, or a pose already
                  // taken)
        kStill,   // take it: still for long enough, in a new pose
        kForced,  // take it: the user asked (space bar), whatever the rule says
    };
    // One frame: `corners` as calibFindCorners gave them, null when the board
    // was not found; `forced` when the user asked for this frame to be taken.
    // A taken view's pose is remembered.
    Decision offer(double seconds, const std::vector<CalibPoint>* corners, bool forced);

    const std::vector<CalibBoardPose>& takenPoses() const { return taken_; }

private:
    bool isNewPose(const CalibBoardPose& pose) const;

    CalibBoard board_;
    int width_, height_;
    std::vector<CalibPoint> stillCorners_;  // where the board stopped; empty while it moves
    double stillSince_ = 0.0;               // seconds
    double lastSeconds_ = -1e300;           // the last frame offered
    std::vector<CalibBoardPose> taken_;
};
