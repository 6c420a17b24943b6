// The GLUT callbacks. They stay thin: each calls into a module.
#include <GL/freeglut.h>

#include <cstdlib>

#include "app/app.h"
#include "argl/argl.h"

namespace {

constexpr unsigned char kEscapeKey = 27;
constexpr double kTrackIntervalSeconds = 0.01;

// Tracking stage of the idle pass: detection, the best marker per slot and its
// pose (comes with tracking).
void trackFrame(VideoFrame /*frame*/) {}

}  // namespace

void onDisplay() {
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    arglDrawFrame(app.currentFrame, app.cameraParam, 1.0, app.displayContext);
    videoCapNext();
    app.currentFrame = nullptr;
    appUpdateCharacter();
    appDrawOverlay();
    glutSwapBuffers();
}

void onReshape(int width, int height) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void onVisibility(int state) {
    glutIdleFunc(state == GLUT_VISIBLE ? onIdle : nullptr);
}

void onIdle() {
    const int now = glutGet(GLUT_ELAPSED_TIME);
    // The interval test is made in single precision: 9 ms returns, 10 ms passes.
    if (static_cast<float>((now - app.lastTrackTime) * 0.001) <
        static_cast<float>(kTrackIntervalSeconds)) {
        return;
    }
    app.lastTrackTime = now;
    VideoFrame frame = videoGetImage();
    if (!frame) return;
    app.currentFrame = frame;
    trackFrame(frame);
    glutPostRedisplay();
}

void onKeyboard(unsigned char key, int, int) {
    if (key == kEscapeKey) std::exit(0);
    appKeyboard(key, true);
}

void onKeyboardUp(unsigned char key, int, int) {
    appKeyboard(key, false);
}
void onSpecial(int key, int, int) {
    appSpecialKey(key, true);
}
void onSpecialUp(int key, int, int) {
    appSpecialKey(key, false);
}
