// Tracking accuracy against the scene renderer's ground truth.
//
// Frames of a scene file (scene.h) are rendered in memory and tracked with
// both methods, each in its own tracker context, loaded with our two patterns
// (ids 0 and 1, the scenes' marker ids). A marker counts when the truth has its
// four corners inside the frame and it is at least kAccuracyMinWidthPx wide.
//
// Errors, per marker and method:
//   corners    RMS over the four corners of the distance between the detected
//              corner (taken to observed pixels) and the truth's, pixels
//   rotation   the angle of the turn between the found and the true rotation,
//              degrees
//   distance   | |t found| - |t true| | / |t true|, t the marker centre in
//              camera coordinates
#pragma once

#include <array>
#include <string>
#include <vector>

#include "morun/camera.h"
#include "morun/detect.h"
#include "tool_common.h"

constexpr double kAccuracyMarkerMm = 80.0;
constexpr double kAccuracyMinWidthPx = 8.0;

// Methods in the order results are kept.
constexpr std::array<TrackingMethod, 2> kAccuracyMethods = {TrackingMethod::Specified,
                                                            TrackingMethod::Enhanced};

struct AccuracyResult {
    bool found = false;  // the marker was identified with its own id
    double cornerRmsPx = 0.0;
    bool posed = false;
    double rotationErrorDeg = 0.0;
    double distanceErrorRatio = 0.0;
    Transform3x4 pose{};
};

struct AccuracyMarker {
    std::string scene;  // the scene file
    int frame = 0;
    int id = 0;
    double widthPx = 0.0;  // mean side of the truth's corners, observed pixels
    double tiltDeg = 0.0;  // between the marker's normal and the line of sight
    Transform3x4 truth{};
    std::array<AccuracyResult, 2> result;  // by kAccuracyMethods
};

// Renders and tracks frames `frames` of the scene file; clip: one context
// each through the frames in order (history and pose memory kept), otherwise
// every frame on its own. Appends every marker that counts to *markers.
// false with a message for a bad scene file or missing data files.
bool accuracyTrackScene(const std::string& scenePath, const std::vector<int>& frames, bool clip,
                        std::vector<AccuracyMarker>* markers, std::string* error);
// The same for a scene built in code (it must pass sceneValidate), named `name`.
struct Scene;
bool accuracyTrackScene(const Scene& scene, const std::string& name, const std::vector<int>& frames,
                        bool clip, std::vector<AccuracyMarker>* markers, std::string* error);

// One frame of a scene file with the first counted marker's corners: the
// truth's and each method's (observed pixels, the picture's order). false with
// a message for a bad scene, or when a method did not find the marker.
bool accuracyFrameCorners(const std::string& scenePath, int frame, BgraImage* image,
                          std::array<std::array<double, 2>, 4>* truth,
                          std::array<std::array<std::array<double, 2>, 4>, 2>* found,
                          std::string* error);

struct AccuracyFigures {
    int markers = 0;
    int found = 0;
    int posed = 0;
    double cornerRmsPx = 0.0;  // over the corners of every found marker
    double medianRotationDeg = 0.0, p90RotationDeg = 0.0, maxRotationDeg = 0.0;
    double medianDistanceRatio = 0.0, p90DistanceRatio = 0.0;
};

// Figures of method index `method` over `markers`; onlyFoundByBoth: only the
// markers both methods posed.
AccuracyFigures accuracyFigures(const std::vector<AccuracyMarker>& markers, int method,
                                bool onlyFoundByBoth);

// Over a clip's markers in frame order: how many consecutive posed frames
// turn by more than limitDeg from one to the next, and the largest turn.
void accuracyRotationJumps(const std::vector<AccuracyMarker>& markers, int method, double limitDeg,
                           int* jumps, double* largestDeg);

// Spread of the poses of a still marker: the RMS distance of each pose's
// position (mm) and rotation (degrees) from their mean.
void accuracyJitter(const std::vector<AccuracyMarker>& markers, int method, double* positionMm,
                    double* rotationDeg);

// The angle of the turn between two rotations (the left 3 x 3), degrees.
double accuracyRotationAngleDeg(const Transform3x4& a, const Transform3x4& b);
