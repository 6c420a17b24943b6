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
#include "scene.h"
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

// ---- Detection ---------------------------------------------------------------
//
// Whether each method finds markers, not how well it poses them. A truth
// marker is found by a method when a marker it reports carries the truth's id
// and has every one of its four corners (taken to observed pixels, the
// picture's order) within kDetectionCornerTolerancePx of the truth's. An
// identified marker (pattern id >= 0) is a wrong id when no truth marker of
// that id has its centre within half the truth's mean side of the reported
// marker's centre (the mean of its corners): a marker named after the wrong
// picture, one found where there is none, or at the wrong place. Frames are
// tracked each on its own (history forgotten), as accuracyTrackScene does.

constexpr double kDetectionCornerTolerancePx = 3.0;

// One truth marker of a detection run, with the frame's conditions (the bins
// the report groups by) and whether each method found it.
struct DetectionMarker {
    std::string scene;
    int frame = 0;
    int id = 0;
    double widthPx = 0.0;  // mean side of the truth's corners, observed pixels
    double tiltDeg = 0.0;  // between the marker's normal and the line of sight
    double contrast = 1.0;
    double gradientStrength = 0.0;  // 0: even light
    double noiseSigma = 0.0;
    double blurSigmaPx = 0.0;
    std::array<bool, 2> found{};  // by kAccuracyMethods
};

struct DetectionRun {
    std::vector<DetectionMarker> markers;  // the truth markers that count (as for accuracy)
    int frames = 0;
    std::array<int, 2> identified{};    // identified markers reported, by method
    std::array<int, 2> wrongIds{};      // of those, wrong ids
    std::array<int, 2> failedFrames{};  // frames whose detection failed whole (nothing reported)
};

// What one frame's reported markers make of its truth: found[i] for truth[i],
// the identified markers and the wrong ids among them. `dist` takes the
// reported (ideal) corners to observed pixels.
struct DetectionScore {
    std::vector<bool> found;
    int identified = 0;
    int wrongIds = 0;
};
DetectionScore accuracyScoreDetection(const std::vector<SceneMarkerTruth>& truth,
                                      const DetectedMarker* markers, int count,
                                      const CameraDistortion& dist);

// Renders frames `frames` of the scene, tracks each on its own with both
// methods and adds what they found to *run. false with a message for a scene
// that does not render or missing pattern files.
bool accuracyDetectScene(const Scene& scene, const std::string& name,
                         const std::vector<int>& frames, DetectionRun* run, std::string* error);

// Frame sets built in code, one Scene of one frame per index, the same scene
// for the same index on every run: 640 x 480 through the shipped calibration,
// supersampled 4 x 4.
//   Hard      one or two of our markers (a second only where its sheet does
//             not overlap the first's in the image), mean side uniform in
//             12-400 px, tilt uniform in 0-75 deg, any azimuth and in-plane
//             turn, all corners inside the frame; contrast uniform in
//             0.25-1, brightness -80..+40, a lighting gradient of strength
//             0-0.6 on half the frames, noise sigma 0-6, blur sigma 0-1.5,
//             clutter on every frame.
//   Clutter   no marker: distractors only (bars, discs, triangles, empty
//             square frames, text-like blocks), the same light variety.
//   Pictures  one to three printed pictures that are not our markers
//             (bordered squares holding other pictures, and pictures without
//             a border), the same light variety and clutter.
enum class DetectionSet { Hard, Clutter, Pictures };
constexpr int kDetectionHardFrames = 400;
constexpr int kDetectionClutterFrames = 200;
constexpr int kDetectionPicturesFrames = 100;

// What the generated sets are made of: the shipped calibration, our two
// marker pictures (ids 0 and 1) and pictures that are not markers, all read
// from Data/ (run from the repository root).
struct DetectionSources {
    CameraParam calib;
    std::array<BgraImage, 2> markers;
    std::vector<BgraImage> otherPictures;
};
bool accuracyLoadDetectionSources(DetectionSources* sources, std::string* error);

// Frame `index` of a set. Truth markers of the pictures set have id -1.
Scene accuracyDetectionScene(DetectionSet set, int index, const DetectionSources& sources);

// Frames for a picture of what each method finds: 0 dim, 1 lighting that
// falls off across the frame, 2 low contrast; two of our markers each.
constexpr int kShowcaseScenes = 3;
Scene accuracyShowcaseScene(int which, const DetectionSources& sources);

// Renders frame 0 of the scene and gives, by method, the corners (observed
// pixels, the picture's order) of every marker it identified. false with a
// message as for accuracyDetectScene.
bool accuracyIdentifiedCorners(const Scene& scene, BgraImage* image,
                               std::array<std::vector<std::array<ScenePoint, 4>>, 2>* corners,
                               std::string* error);
