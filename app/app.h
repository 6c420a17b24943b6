// The viewer: start-up, the GLUT callbacks, the two marker slots, tracking,
// the scene and the character. Everything runs on the GLUT thread; the program
// ends only through exit(), which runs appExit.
//
// Marker and model coordinates are millimetres. A slot's transform maps its
// marker's coordinates (origin at the marker centre, z out of the face) to
// camera coordinates (x right, y down, z forward).
#pragma once

#include <array>

#include "camera/camera.h"
#include "video/video.h"

struct ArglContext;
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

struct AppState {
    std::array<MarkerSlot, 2> markerSlots{};
    CameraParam cameraParam{};  // calibration rescaled to the capture size
    ArglContext* displayContext = nullptr;
    VideoFrame currentFrame =
        nullptr;            // fetched by the idle pass, drawn and cleared by the display
    int lastTrackTime = 0;  // GLUT elapsed ms at the last idle pass past the interval test
};
extern AppState app;

// The start-up sequence; returns only on a start-up failure (status 1), since
// the GLUT main loop never returns.
int appMain(int argc, char** argv);

// The exit handler: capture, display context, models, textures, in that order.
void appExit();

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
