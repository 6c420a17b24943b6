// The viewer: start-up, the GLUT callbacks, the marker slots (one per marker
// of the set-up, morun/app.h), tracking, the scene, the character and the
// status overlay. Everything runs on the GLUT thread; the program
// ends only through exit(), which runs appExit.
//
// Marker and model coordinates are millimetres. A slot's transform maps its
// marker's coordinates (origin at the marker centre, z out of the face) to
// camera coordinates (x right, y down, z forward).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "morun/app.h"
#include "morun/camera.h"
#include "morun/image.h"

struct ArglContext;
struct ArTracker;
struct VideoCapture;
struct VideoError;
struct MqoModel;
struct MqoTexturePool;

// Looked for in the data folders (tools/common/data_files.h: Data/ below the
// working directory first). The calibration, patterns and models come from the
// set-up (AppState::config): viewer.json when a data folder has one,
// viewerConfigBuiltIn() otherwise.
constexpr const char* kCaptureConfigName = "capture.conf";

// UTF-8; the window manager gets it as UTF8_STRING.
constexpr const char* kWindowTitle = "モルン AR";

// One tracked marker and the model drawn on it: slot i is marker i of the
// set-up. Only the character's slot changes heading and position; scenery's
// stay 0.
struct MarkerSlot {
    MqoModel* model = nullptr;        // owned; released at exit
    float heading = 0.0f;             // degrees about the marker's z axis
    std::array<float, 3> position{};  // offset from the marker origin, mm
    int patternId = -1;               // from the pattern store
    int detected = 0;                 // 1 when found in the latest processed frame
    double confidence = 0.0;          // of the marker found in the latest processed frame
    Transform3x4 transform{};         // from the latest frame it was found in
};

// Frames counted over windows of at least a second, for the status overlay.
struct RateCounter {
    int windowStartMs = -1;  // GLUT elapsed ms; -1 before the first frame
    int frames = 0;          // since windowStartMs
    double perSecond = 0.0;  // of the last whole window; 0 until one has passed
};
constexpr int kRateWindowMs = 1000;

// Counts one frame at nowMs (GLUT elapsed milliseconds).
void appCountFrame(RateCounter* counter, int nowMs);

// Keys held right now: 1 while held, 0 otherwise. Key handling is level
// triggered: a held key acts at every character update.
struct KeyState {
    int turnLeft = 0;   // left arrow
    int forward = 0;    // up arrow
    int turnRight = 0;  // right arrow
    int backward = 0;   // down arrow
    int lightOff = 0;   // c
    int lightOn = 0;    // x
    int reset = 0;      // z
};

// The status overlay: off at start; h switches it.

struct AppState {
    ViewerConfig config = viewerConfigBuiltIn();
    // Slots 0 .. config.markers.size() - 1 are used.
    std::array<MarkerSlot, kMaxViewerMarkers> markerSlots{};
    CameraParam cameraParam{};     // calibration rescaled to the capture size
    ArTracker* tracker = nullptr;  // owned; tracks with cameraParam
    ArglContext* displayContext = nullptr;
    VideoCapture* capture = nullptr;  // owned; the camera the frames come from
    // The slots' textures: decoded as the models load, before the window
    // opens; uploaded once its GL context exists (appUploadModelTextures).
    MqoTexturePool* texturePool = nullptr;  // owned; released at exit
    // Fetched by the idle pass, drawn and cleared by the display callback.
    ImageView currentFrame{};
    int lastTrackTime = 0;    // GLUT elapsed ms at the last idle pass past the interval test
    int lightingEnabled = 1;  // models drawn lit; x and c switch it
    KeyState keys{};
    float characterSpeed = 0.0f;  // mm per update along slot 0's heading; positive forward
    int sourceEndReported = 0;    // 1 once the end or failure of the source was printed
    int statusVisible = 0;        // 1 while the status overlay is shown; h switches it
    RateCounter captureRate;      // frames taken from the source
    RateCounter drawRate;         // frames drawn

    AppState() = default;
    // Closes the capture and releases the tracker if appExit has not.
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
};

// Slots in use: one per marker of app.config.
int appSlotCount(const AppState& app);

// Makes the set-up: the file at `path` when it exists, otherwise (or for a
// null path) the built-in one, saying on standard error which of its files no
// data folder has. -1 after printing the message (file, entry, fault) for a
// bad file.
int appLoadConfig(AppState& app, const char* path);

// ---- Character (character.cpp) ----
// Positions are in the character marker's coordinates, mm, from its placement
// offset. At heading 0 the character walks towards marker -y, which is model
// +z after the fixed 90 degree turn about x that stands models on their marker.

constexpr float kCharacterForwardSpeed = 20.0f;  // mm per update
constexpr float kCharacterBackwardSpeed = -20.0f;
constexpr float kCharacterSpeedDecay = 1.0f;  // per update without an arrow key
constexpr float kCharacterTurnStep = 20.0f;   // degrees per update

// Once per display: turn, move, bounce back from any detected scenery marker
// within its collision radius, then the letter keys. Nothing happens while the
// character's marker is not detected; without a character only the letter
// keys act.
void appUpdateCharacter(AppState& app);

// Key flags from GLUT key codes: letters as unsigned bytes (z, x, c; h switches
// the status overlay on its press; Escape is handled by onKeyboard), arrows as
// GLUT_KEY_* codes.
void appKeyboard(AppState& app, unsigned char key, bool down);
void appSpecialKey(AppState& app, int key, bool down);

// The start-up sequence; returns only on a start-up failure (status 1), since
// the GLUT main loop never returns.
int appMain(AppState& app, int argc, char** argv);

// The exit handler: capture, display context, models, textures, tracker, in
// that order.
void appExit(AppState& app);

// ---- Tracking (tracking.cpp) ----

struct DetectedMarker;

// Makes app.tracker for frames of `camera`'s size with the viewer's settings;
// -1 when it cannot be made.
int appSetUpTracker(AppState& app, const CameraParam& camera);

// Loads the set-up's pattern files into app.tracker and the slots' patternId;
// -1 after printing the failure message (later files are not tried). From a
// set-up file, two patterns too alike fail as well.
int appLoadPatterns(AppState& app);

// The idle pass without GLUT: at most once per 10 ms of `nowMs` (GLUT elapsed
// milliseconds) fetches the newest frame, detects markers and updates both
// slots. True when a frame was taken and a redraw is due. When the source
// has ended or failed, says so once (appReportSourceEnd).
bool appTrackingPass(AppState& app, int nowMs);

// Once the source has ended or failed: one line on standard error for an end,
// GStreamer's reason (appPrintVideoError) for a failure; only the first time.
void appReportSourceEnd(AppState& app);

// GStreamer's reason for a capture failure on standard error, one line each,
// after `program: `; nothing for null.
void appPrintVideoError(const char* program, const VideoError* error);

// Gives each slot the most confident marker of its pattern and its pose at its
// marker's width; a slot without one is not detected in this frame.
void appUpdateSlots(AppState& app, const DetectedMarker* markers, int count);

// Index of the most confident marker with `patternId` (the first of equals), or -1.
int appBestMarker(const DetectedMarker* markers, int count, int patternId);

// ---- Scene (scene.cpp): needs the GL context ----

// Before the window opens: loads each slot's model once, at its marker's
// scale, its textures decoded into app.texturePool but not uploaded, and
// prints the loader's texture messages. From a set-up file a model that does
// not open or has no faces is refused with one line on standard error (file,
// marker, fault); a built-in one that does not open with the viewer's own
// message. -1 after the message.
int appLoadModels(AppState& app);
// Once the window's GL context is current: uploads the pooled textures and
// gives the slots' models their texture names.
void appUploadModelTextures(AppState& app);
// Frees every slot's model, then the shared textures (the GL context must be
// current when they were uploaded).
void appReleaseModels(AppState& app);
// Projection, light and the models of the detected slots.
void appDrawOverlay(AppState& app);

// ---- Status overlay (status_text.cpp; drawn by status.cpp) ----

// The overlay's lines: capture and drawing frame rates, then per marker found
// or not, and when found its confidence and its distance from the camera, mm.
std::vector<std::string> appStatusLines(const AppState& app);
// Draws them in the window's top-left corner (needs the GL context); leaves
// the GL state as it found it.
void appDrawStatus(const AppState& app);

// Hands GLUT its callbacks and registers the exit handler (appExit): GLUT's
// callbacks and atexit's take no argument, so they reach `app`, the viewer's
// one state, through the one pointer this keeps. `app` must outlive the
// program's exit (main's own, as exit() leaves main's frame standing).
void appInstallCallbacks(AppState* app);
// GLUT's reshape callback: the viewport to the window's new size, identity
// projection and model-view matrices.
void appReshape(int width, int height);

// Gives the current GLUT window its UTF-8 title (_NET_WM_NAME and WM_NAME as
// UTF8_STRING; freeglut alone sets a Latin-1 WM_NAME only) and _NET_WM_PID.
void appSetWindowProperties(const char* utf8Title);
