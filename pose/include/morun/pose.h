// Pose estimation: from one detected square marker to the rigid transform that
// takes marker coordinates to camera coordinates.
//
//   initial_rotation.cpp  rotation from the marker's edge lines (vanishing
//                         points)
//   refine.cpp            translation fit, the iterative rotation search and
//                         the three-angle parameterisation it searches over
//   planar.cpp            both poses of the planar ambiguity and the choice
//                         between them (the enhanced method)
//
// Frames:
//   marker coordinates  mm, origin at the marker centre, x to the picture's
//                       right, y to the picture's top, z out of the marker face
//   camera coordinates  mm, x right, y down, z forward
//   image coordinates   pixels, x right, y down (camera/camera.h); the marker's
//                       corners and edge lines are ideal (distortion removed)
// A rotation R holds the marker's x, y and z axes, in camera coordinates, as its
// columns 0, 1 and 2: a marker point p lies at R p + t in camera coordinates.
//
// The marker square of side w centred at (cx, cy) has its model corners k on
// the plane z = 0:
//   0: (cx - w/2, cy + w/2)  the picture's top-left      0 ----- 1
//   1: (cx + w/2, cy + w/2)  top-right                   |   y   |
//   2: (cx + w/2, cy - w/2)  bottom-right                |   +-x |
//   3: (cx - w/2, cy - w/2)  bottom-left                 3 ----- 2
// Model corner k is detection's corner (k + 4 - direction) mod 4, so edge line
// (0 - direction) mod 4 runs along +x from model corner 0 to 1, and edge line
// (3 - direction) mod 4 along +y from model corner 3 to 0. The direction is
// taken modulo 4.
//
// Errors are mean squared reprojection distances in pixels squared, measured
// in observed image coordinates. The fit keeps its point buffers in one
// thread-local scratch that every fit rewrites: no state passes between calls.
#pragma once

#include <array>

#include "morun/camera.h"
#include "morun/detect.h"

using Rotation3x3 = std::array<std::array<double, 3>, 3>;  // row-major, element [r][c]
using PoseVec3 = std::array<double, 3>;
using PosePoint2 = std::array<double, 2>;

// Points one fit takes (its buffers hold this many); a marker uses 4.
constexpr int kMaxPosePoints = 500;

// ---------------------------------------------------------------------------
// Initial rotation (initial_rotation.cpp)

// The rotation of `marker` from its edge lines: each pair of opposite edges
// meets in a vanishing point, which the camera matrix turns into the direction
// of a marker axis; the corners give each axis its sign, the two axes are bent
// symmetrically until perpendicular, and their cross product is the z axis.
// Reads the marker's direction, edge lines and corners, and of `projection` its
// left 3x3 (the vanishing points read it as upper triangular with a unit
// [2][2]). -1 when opposite edges give no vanishing direction (they coincide),
// a sign test fails or the axes cannot be made perpendicular; `rotation` is then
// untouched.
int arRotationFromEdges(const DetectedMarker& marker, const Matrix3x4& projection,
                        Rotation3x3* rotation);

// Gives the axis `direction` (camera coordinates) the sign under which it runs
// from corner `start` towards corner `end` in the image (ideal pixels): both
// are projected from a point on start's viewing ray, 10 units deep. A direction
// square to the edge is left as it is. -1 when a projected point has a zero
// depth term; `direction` is then untouched.
int arEdgeDirectionOrient(PoseVec3* direction, const PosePoint2& start, const PosePoint2& end,
                          const Matrix3x4& projection);

// Turns the unit axes u1 and u2 inside their plane, each away from the other by
// half of what is missing to a right angle (or towards it, past one). Axes
// already perpendicular stay as they are. -1 for parallel axes (both are then
// untouched).
int arAxesMakePerpendicular(PoseVec3* u1, PoseVec3* u2);

// ---------------------------------------------------------------------------
// Translation fit, rotation refinement and the angle parameterisation (refine.cpp)

// The transform of `marker` for a square of side widthMm centred at `centreMm`
// (marker coordinates), fitted to the marker's corners with the calibration of
// `tracker` (projection and distortion), whatever method the context follows:
// the specified pose. Starts from
// arRotationFromEdges, then runs arPoseFitCentered up to 5 times, each from the
// rotation the previous one refined, and stops after a run whose error is
// below 1.0. Returns that last run's error; -1.0 when the initial rotation
// fails, with `transform` untouched.
double arMarkerPose(const ArTracker* tracker, const DetectedMarker& marker,
                    const PosePoint2& centreMm, double widthMm, Transform3x4* transform);

// ---------------------------------------------------------------------------
// Both poses of a square (planar.cpp), the enhanced method's pose

// A square seen from afar or at a slant has two poses that explain its
// corners almost equally well: tilted one way, or mirrored about the line of
// sight. Errors as above; -1.0 for a pose there is not.
struct MarkerPoses {
    Transform3x4 chosen{};
    double chosenError = -1.0;
    Transform3x4 other{};  // the second solution
    double otherError = -1.0;
    // The chosen pose fits worse than the other (by at most 1.5 times) but is
    // nearer the marker's pose in a frame before.
    bool byContinuity = false;
};

// Both poses of `marker`, a square of side widthMm centred at centreMm, with
// `camera`: each from the closed-form solution of the square's homography,
// refined on the corners (ideal pixels) by Levenberg-Marquardt. The better fit
// is chosen; when `previous` is given (a pose of the same marker a frame or
// so before) and the other's error is within 1.5 times the better one's, the
// one whose rotation is nearer previous's is chosen. 0, or -1 (poses cleared)
// for an unknown direction, a width not above 0 or corners no plane gives.
int arSquarePoses(const CameraParam& camera, const DetectedMarker& marker,
                  const PosePoint2& centreMm, double widthMm, const Transform3x4* previous,
                  MarkerPoses* poses);

// The poses of a marker that `tracker` found in its latest frame. With the
// BothSolutions pose method arSquarePoses, the previous pose being the one this
// context gave the same pattern id within the last 3 frames
// (arTrackerRememberedPose); the chosen pose is remembered. With the
// RotationSearch method the chosen pose is arMarkerPose's and there
// is no other. Returns the chosen error,
// -1.0 when there is no pose.
double arTrackerPoses(ArTracker* tracker, const DetectedMarker& marker, const PosePoint2& centreMm,
                      double widthMm, MarkerPoses* poses);
// arTrackerPoses' chosen pose alone; `transform` is untouched on -1.0.
double arTrackerPose(ArTracker* tracker, const DetectedMarker& marker, const PosePoint2& centreMm,
                     double widthMm, Transform3x4* transform);

// arPoseFitPoints for planar model points (x, y, 0), moved first so that their
// bounding box is centred on the origin and moved back in the translation, so
// the rotation turns about the square's centre. -1.0 when count is below 1 or
// above kMaxPosePoints, with `rotation` and `transform` untouched.
double arPoseFitCentered(const ArTracker* tracker, Rotation3x3* rotation,
                         const PosePoint2* imagePoints,
                         const PosePoint2* modelPoints, int count, Transform3x4* transform,
                         const CameraDistortion& distortion, const Matrix3x4& projection);

// Fits the transform of `count` model points (marker coordinates, mm) to their
// image points (ideal pixels), from the starting rotation: a linear
// least-squares translation with the rotation held, arRotationSearch, and again
// both. The translation solve fits the ideal points to the distortion-free
// `projection`, reading only its [0][0], [0][1], [0][2], [1][1] and [1][2]; the
// search takes the points to observed pixels and scores them there against the
// projection through the lens (`distortion`). `rotation` gets the refined
// rotation, `transform` the whole result. Returns the last search's error; -1.0
// when count is below 1 or above kMaxPosePoints, with `rotation` and
// `transform` untouched.
double arPoseFitPoints(const ArTracker* tracker, Rotation3x3* rotation,
                       const PosePoint2* imagePoints,
                       const PoseVec3* modelPoints, int count, Transform3x4* transform,
                       const CameraDistortion& distortion, const Matrix3x4& projection);

// Refines `rotation` with `translation` held: 10 rounds over the 27 angle
// candidates (a, b, c) + (-1, 0, 1) x step, from a step of 10 degrees that
// halves after a round whose best candidate is the centre (ties go to the
// earlier candidate). A candidate scores the summed squared distances between
// `observedPoints` (observed pixels) and the model points projected through
// `projection` and the lens. Returns the last round's best score divided by
// count (count >= 1). Scores two candidates at a time with SSE2 unless
// `tracker` uses the scalar kernels; the results are the same.
double arRotationSearch(const ArTracker* tracker, Rotation3x3* rotation, const PoseVec3& translation,
                        const Matrix3x4& projection, const CameraDistortion& distortion,
                        const PoseVec3* modelPoints, const PosePoint2* observedPoints, int count);

// out = projection [R(a, b, c) | translation]. Always 0.
int arPoseProjection(double a, double b, double c, const PoseVec3& translation,
                     const Matrix3x4& projection, Matrix3x4* out);

// The angles (a, b, c), radians, of R = Rz(a) Ry(b) Rz(c - a), where
// Rz(t) = [[cos t, -sin t, 0], [sin t, cos t, 0], [0, 0, 1]] and
// Ry(t) = [[cos t, 0, sin t], [0, 1, 0], [-sin t, 0, cos t]]. b is in [0, pi],
// a and c in (-pi, pi]. For b below 1e-6 (looking straight along the marker's
// z axis) a = b = 0 and c is the in-plane angle. R[2][2] is clamped into
// [-1, 1] in the caller's matrix. Always 0.
int arRotationToAngles(Rotation3x3* rotation, double* a, double* b, double* c);

// R = Rz(a) Ry(b) Rz(c - a). Always 0.
int arRotationFromAngles(double a, double b, double c, Rotation3x3* rotation);
