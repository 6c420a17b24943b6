// The viewer: start-up, the GLUT callbacks, the two marker slots, tracking,
// the scene and the character. Everything runs on the GLUT thread; the program
// ends only through exit(), which runs appExit.
//
// Marker and model coordinates are millimetres. A slot's transform maps its
// marker's coordinates (origin at the marker centre, z out of the face) to
// camera coordinates (x right, y down, z forward).
#pragma once

#include <array>

#include "morun/camera.h"
#include "morun/image.h"

struct ArglContext;
struct ArTracker;
struct MqoModel;

// Data files, relative to the working directory.
constexpr const char* kVideoConfigPath = "Data/capture.conf";
constexpr const char* kCameraParamPath = "Data/camera_calib.dat";
constexpr std::array<const char*, 2> kModelPaths = {"Data/morun.mqo", "Data/domain.mqo"};
constexpr std::array<const char*, 2> kPatternPaths = {"Data/patt.morun", "Data/patt.jinja"};

// UTF-8; the window manager gets it as UTF8_STRING.
constexpr const char* kWindowTitle = "モルン AR";

// One tracked marker and the model drawn on it. Slot 0 carries the walking
// character, slot 1 the shrine, whose heading and position stay 0.
struct MarkerSlot {
    MqoModel* model = nullptr;        // owned; released at exit
    float heading = 0.0f;             // degrees about the marker's z axis
    std::array<float, 3> position{};  // offset from the marker origin, mm
    int patternId = -1;               // from the pattern store
    int detected = 0;                 // 1 when found in the latest processed frame
    Transform3x4 transform{};         // from the latest frame it was found in
};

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

struct AppState {
    std::array<MarkerSlot, 2> markerSlots{};
    CameraParam cameraParam{};     // calibration rescaled to the capture size
    ArTracker* tracker = nullptr;  // owned; tracks with cameraParam
    ArglContext* displayContext = nullptr;
    // Fetched by the idle pass, drawn and cleared by the display callback.
    ImageView currentFrame{};
    int lastTrackTime = 0;    // GLUT elapsed ms at the last idle pass past the interval test
    int lightingEnabled = 1;  // models drawn lit; x and c switch it
    KeyState keys{};
    float characterSpeed = 0.0f;  // mm per update along slot 0's heading; positive forward
    int sourceEndReported = 0;    // 1 once the end or failure of the source was printed
};
extern AppState app;

// Back to the start-up state (the tracker released); for tests.
void appReset();

// ---- Character (character.cpp) ----
// Positions are in slot 0's marker coordinates, mm. At heading 0 the character
// walks towards marker -y, which is model +z after the fixed 90 degree turn
// about x that stands models on their marker.

constexpr float kCharacterForwardSpeed = 20.0f;  // mm per update
constexpr float kCharacterBackwardSpeed = -20.0f;
constexpr float kCharacterSpeedDecay = 1.0f;    // per update without an arrow key
constexpr float kCharacterTurnStep = 20.0f;     // degrees per update
constexpr double kCharacterCollisionMm = 90.0;  // bounce at this distance from marker 1's origin

// Once per display: turn, move, bounce back from marker 1, then the letter keys.
// Nothing happens while slot 0's marker is not detected.
void appUpdateCharacter();

// Key flags from GLUT key codes: letters as unsigned bytes (z, x, c; Escape is
// handled by onKeyboard), arrows as GLUT_KEY_* codes.
void appKeyboard(unsigned char key, bool down);
void appSpecialKey(int key, bool down);

// The start-up sequence; returns only on a start-up failure (status 1), since
// the GLUT main loop never returns.
int appMain(int argc, char** argv);

// The exit handler: capture, display context, models, textures, tracker, in
// that order.
void appExit();

// ---- Tracking (tracking.cpp) ----

struct DetectedMarker;

// Makes app.tracker for frames of `camera`'s size with the viewer's settings;
// -1 when it cannot be made.
int appSetUpTracker(const CameraParam& camera);

// Loads the two pattern files into app.tracker and the slots' patternId; -1
// after printing the failure message (slot 1's file is not tried when slot 0's
// fails).
int appLoadPatterns();

// The idle pass without GLUT: at most once per 10 ms of `nowMs` (GLUT elapsed
// milliseconds) fetches the newest frame, detects markers and updates both
// slots. True when a frame was taken and a redraw is due. When the source
// has ended or failed, says so once (appReportSourceEnd).
bool appTrackingPass(int nowMs);

// Once the source has ended or failed: one line on standard error for an end,
// GStreamer's reason (appPrintVideoError) for a failure; only the first time.
void appReportSourceEnd();

// GStreamer's reason for the capture layer's last failure on standard error,
// one line each, after `program: `; nothing when there is none.
void appPrintVideoError(const char* program);

// Gives each slot the most confident marker of its pattern and its pose; a
// slot without one is not detected in this frame.
void appUpdateSlots(const DetectedMarker* markers, int count);

// Index of the most confident marker with `patternId` (the first of equals), or -1.
int appBestMarker(const DetectedMarker* markers, int count, int patternId);

// ---- Scene (scene.cpp): needs the GL context ----

// Initialises the model module and loads each slot's model; -1 after printing
// the failure message.
int appLoadModels();
// Frees both slots' models, then the shared textures.
void appReleaseModels();
// Projection, light and the models of the detected slots.
void appDrawOverlay();

// GLUT callbacks.
void onDisplay();
void onReshape(int width, int height);
void onVisibility(int state);
void onIdle();
void onKeyboard(unsigned char key, int x, int y);
void onKeyboardUp(unsigned char key, int x, int y);
void onSpecial(int key, int x, int y);
void onSpecialUp(int key, int x, int y);

// Gives the current GLUT window its UTF-8 title (_NET_WM_NAME and WM_NAME as
// UTF8_STRING; freeglut alone sets a Latin-1 WM_NAME only) and _NET_WM_PID.
void appSetWindowProperties(const char* utf8Title);
