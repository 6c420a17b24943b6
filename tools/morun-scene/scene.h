// Synthetic camera frames of square markers with exact ground truth.
//
// A marker picture is the whole marker, border included, printed at widthMm on a
// white sheet with a margin of marginMm on every side. Marker coordinates: mm,
// origin at the marker centre, x to the picture's right, y to the picture's top,
// z out of the marker face. World coordinates: mm, any right-handed frame the
// scene chooses; without a camera path the world is the camera's own frame.
// Camera coordinates: mm, x right, y down, z forward.
//
// Image coordinates: pixels, x right, y down, pixel (x, y) centred on integer
// (x, y) and covering [x - 0.5, x + 0.5] x [y - 0.5, y + 0.5]. A camera point
// projects to the ideal pixel projection * (point, 1) divided by its third
// component; arCameraIdealToObserved takes that to the observed pixel. The
// renderer goes the other way for every sample of every pixel: observed ->
// ideal with a converged inverse, then back along the ray onto each marker's
// plane, so the picture lands exactly where the ground truth says.
//
// Ground-truth corners are the model corners (-w/2, +w/2), (+w/2, +w/2),
// (+w/2, -w/2), (-w/2, -w/2) in observed pixels: the picture's top-left,
// top-right, bottom-right and bottom-left.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "morun/camera.h"
#include "tool_common.h"

constexpr int kSceneMaxMarkers = 64;
constexpr int kSceneMaxPictureSide = 2048;  // pixels; 25 per mm on an 80 mm marker
constexpr int kSceneMaxFrames = 10000;      // frame names have four digits
constexpr int kSceneMaxFrameSide = 4096;    // pixels, per side
constexpr int kSceneMaxSupersample = 16;    // samples per pixel along each axis
constexpr int kSceneMaxShapes = 1000;       // distractors, and occluders per list
constexpr int kSceneMaxPolygonPoints = 256;
constexpr double kSceneMaxBlurSigmaPx = 20.0;
// What a frame may cost, so a small scene file cannot ask for gigabytes or hours:
// the frame's pixels (8,388,608: 3840 x 2160 fits; about 36 bytes of working
// memory each), the pixels of all pictures together (16,777,216: four of the
// largest; 16 bytes each), and the sampling work: samples per frame (pixels x
// supersample^2) x (1 + markers + points of all occluder polygons), every one of
// which a sample may test, at most 2^34 (tens of seconds a frame at worst).
constexpr int64_t kSceneMaxFramePixels = int64_t{1} << 23;
constexpr int64_t kSceneMaxPicturePixels = int64_t{1} << 24;
constexpr int64_t kSceneMaxSampleWork = int64_t{1} << 34;
static_assert(kSceneMaxFrames <= 10000, "frame names are frame_0000 .. frame_9999");
static_assert(kSceneMaxFrameSide <= kMaxImageSide, "every frame can be written as a PNG");

using SceneColour = std::array<double, 3>;  // blue, green, red, 0..255
using ScenePoint = std::array<double, 2>;
using SceneVec3 = std::array<double, 3>;

// A filled polygon (even-odd rule), in observed pixels or in mm on a marker's plane.
struct ScenePolygon {
    std::vector<ScenePoint> points;
    SceneColour colour{0.0, 0.0, 0.0};
};

struct SceneMarker {
    std::string name;
    int id = 0;
    BgraImage picture;  // square; alpha is composited over the white sheet
    double widthMm = 80.0;
    double marginMm = 10.0;
    Transform3x4 pose{};  // marker -> world
    // Things lying on the marker's plane over the picture (mm, marker
    // coordinates), such as a finger or a scrap of paper; they may reach past
    // the sheet and move with the marker.
    std::vector<ScenePolygon> occluders;
};

// One key of the camera path: the camera sits at `eye` (world mm), looks at
// `target`, and `up` (a world direction) shows up in the frame.
struct SceneCameraKey {
    int frame = 0;
    SceneVec3 eye{0.0, 0.0, 500.0};
    SceneVec3 target{0.0, 0.0, 0.0};
    SceneVec3 up{0.0, 1.0, 0.0};
};

// A printed checkerboard of cols x rows inner corners: (cols + 1) x (rows + 1)
// squares of squareMm, the top-left square black, on a white sheet reaching
// marginMm past the squares. Board coordinates: mm, origin at the board's
// centre, x to the right along a row, y up, z out of the printed face. Inner
// corner (i, j), i along a row from the left, j down the columns from the top,
// lies at ((i - (cols - 1) / 2) squareMm, ((rows - 1) / 2 - j) squareMm).
struct SceneCheckerboard {
    int cols = 0;  // 0: the scene has no board
    int rows = 0;
    double squareMm = 25.0;
    double marginMm = 25.0;
    Transform3x4 pose{};  // board -> world
};

struct SceneOptions {
    int supersample = 4;  // samples per pixel along each axis, box filter
    SceneColour background{200.0, 200.0, 200.0};
    int clutter = 0;           // dark distractor shapes on the background
    int textClutter = 0;       // dark text-like blocks (lines of glyph strokes) on the background
    uint64_t seed = 1;         // distractors use it; noise uses it with the frame number
    double blurSigmaPx = 0.0;  // Gaussian blur, pixels
    double noiseSigma = 0.0;   // Gaussian noise, grey levels, each channel on its own
    // Exposure: value = 127.5 + (value - 127.5) * contrast + brightness.
    double contrast = 1.0;
    double brightness = 0.0;
    // Lighting: the gain falls linearly from 1 on one side of the frame to
    // 1 - gradientStrength on the other; gradientAngleDeg is the direction of the
    // fall in the image (0: left bright, right dark; 90: top bright, bottom dark).
    double gradientStrength = 0.0;
    double gradientAngleDeg = 0.0;
    std::vector<ScenePolygon> occluders;  // observed pixels, over everything
};

struct Scene {
    CameraParam calib;  // the frame's size and camera
    std::vector<SceneMarker> markers;
    SceneCheckerboard checkerboard;
    int frameCount = 1;
    std::vector<SceneCameraKey> cameraPath;  // frames strictly increasing; empty: world = camera
    SceneOptions options;
};

struct SceneMarkerTruth {
    std::string name;
    int id = 0;
    Transform3x4 transform{};             // marker -> camera
    std::array<ScenePoint, 4> corners{};  // observed pixels, top-left first, clockwise
};

// Observed -> ideal by Newton's method run to convergence on the radial
// relation ro = r (1 - p r^2), so arCameraIdealToObserved maps the result back
// onto the observed point to rounding. false for an observed radius that no
// ideal radius below the fold of a barrel distortion reaches.
bool sceneObservedToIdeal(const CameraDistortion& dist, double observedX, double observedY,
                          double* idealX, double* idealY);

// Projects a camera point (mm) to observed pixels; false when it is not in
// front of the camera (third component of the projection <= 0) or lies past
// the fold of a barrel distortion, where the lens model turns back and would
// put a point far outside the view inside the frame.
bool sceneProjectCameraPoint(const CameraParam& calib, const SceneVec3& point, double* observedX,
                             double* observedY);

// The world -> camera transform of a camera at `eye` looking at `target` with
// `up` showing up in the frame; false when eye = target or up is along the view.
bool sceneLookAt(const SceneVec3& eye, const SceneVec3& target, const SceneVec3& up,
                 Transform3x4* cameraFromWorld);

// a after b: (a * b)(p) = a(b(p)).
Transform3x4 sceneCompose(const Transform3x4& a, const Transform3x4& b);

// The camera path at `frame`: eye, target and up interpolated linearly between
// the keys around it, held before the first key and after the last. Identity
// without a path; false when the interpolated key is degenerate.
bool sceneCameraFromWorld(const Scene& scene, int frame, Transform3x4* cameraFromWorld);

// Checks what the renderer relies on: a usable calibration of at most
// kSceneMaxFrameSide per side, square pictures of at most kSceneMaxPictureSide
// per side, positive widths,
// rigid poses, option ranges, a camera path inside the clip. false with a message.
bool sceneValidate(const Scene& scene, std::string* error);

// Ground truth of `frame`: every marker whose four corners project
// (sceneProjectCameraPoint), in scene order.
bool sceneFrameTruth(const Scene& scene, int frame, std::vector<SceneMarkerTruth>* truth,
                     std::string* error);

// The board's inner corners in observed pixels, row by row from the top-left
// (corner (i, j) at index j x cols + i); empty when the scene has no board or
// a corner does not project (sceneProjectCameraPoint).
bool sceneBoardCorners(const Scene& scene, int frame, std::vector<ScenePoint>* corners,
                       std::string* error);

// Renders `frame` (0 .. frameCount - 1) and its ground truth (`truth` may be
// null). The scene must pass sceneValidate; false with a message otherwise.
bool sceneRenderFrame(const Scene& scene, int frame, BgraImage* image,
                      std::vector<SceneMarkerTruth>* truth, std::string* error);

// A scene file (see the README). Relative paths in it (calibration, pictures)
// are taken from `baseDir`. false with a message.
bool sceneFromJson(const nlohmann::json& json, const std::string& baseDir, Scene* scene,
                   std::string* error);
bool sceneLoadFile(const std::string& path, Scene* scene, std::string* error);

// "frame_0007" for frame 7: the PNG and the ground truth add .png and .json.
std::string sceneFrameName(int frame);

// {"frame": frameName, "calib": {...}, "markers": [{"name", "id", "transform",
// "corners"}]}
nlohmann::json sceneTruthToJson(const std::string& frameName, const CameraParam& calib,
                                const std::vector<SceneMarkerTruth>& truth);

// The same as text, one marker to a few lines, keys in the order above.
std::string sceneTruthToText(const std::string& frameName, const CameraParam& calib,
                             const std::vector<SceneMarkerTruth>& truth);
