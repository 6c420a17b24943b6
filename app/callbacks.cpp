// The GLUT callbacks. They stay thin: each calls into a module.
#include <GL/freeglut.h>

#include <cstdlib>

#include "app.h"
#include "morun/argl.h"
#include "morun/video.h"

namespace {

constexpr unsigned char kEscapeKey = 27;

}  // namespace

void onDisplay() {
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    arglDrawFrame(app.currentFrame, app.cameraParam, 1.0, app.displayContext);
    videoCapNext(app.capture);
    app.currentFrame = ImageView{};
    appUpdateCharacter();
    appDrawOverlay();
    appCountFrame(&app.drawRate, glutGet(GLUT_ELAPSED_TIME));
    if (app.statusVisible) appDrawStatus();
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
    if (appTrackingPass(glutGet(GLUT_ELAPSED_TIME))) glutPostRedisplay();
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
