// The GLUT callbacks. They stay thin: each calls into a module with the
// viewer's state.
#include <GL/freeglut.h>

#include <cstdlib>

#include "app.h"
#include "morun/argl.h"
#include "morun/video.h"

namespace {

constexpr unsigned char kEscapeKey = 27;

// The viewer's state, owned by main (appInstallCallbacks).
AppState* viewer = nullptr;

void onIdle();

void onDisplay() {
    AppState& app = *viewer;
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    arglDrawFrame(app.currentFrame, app.cameraParam, 1.0, app.displayContext);
    videoCapNext(app.capture);
    app.currentFrame = ImageView{};
    appUpdateCharacter(app);
    appDrawOverlay(app);
    appCountFrame(&app.drawRate, glutGet(GLUT_ELAPSED_TIME));
    if (app.statusVisible) appDrawStatus(app);
    glutSwapBuffers();
}


void onVisibility(int state) {
    glutIdleFunc(state == GLUT_VISIBLE ? onIdle : nullptr);
}

void onIdle() {
    AppState& app = *viewer;
    if (appTrackingPass(app, glutGet(GLUT_ELAPSED_TIME))) glutPostRedisplay();
}

void onKeyboard(unsigned char key, int, int) {
    if (key == kEscapeKey) std::exit(0);
    appKeyboard(*viewer, key, true);
}

void onKeyboardUp(unsigned char key, int, int) {
    appKeyboard(*viewer, key, false);
}
void onSpecial(int key, int, int) {
    appSpecialKey(*viewer, key, true);
}
void onSpecialUp(int key, int, int) {
    appSpecialKey(*viewer, key, false);
}

void onExit() {
    appExit(*viewer);
}

}  // namespace

void appInstallCallbacks(AppState* app) {
    viewer = app;
    // After every stage that can fail, so the handler always finds the
    // display context and the models.
    std::atexit(onExit);
    glutDisplayFunc(onDisplay);
    glutReshapeFunc(appReshape);
    glutVisibilityFunc(onVisibility);
    glutKeyboardFunc(onKeyboard);
    glutKeyboardUpFunc(onKeyboardUp);
    glutSpecialFunc(onSpecial);
    glutSpecialUpFunc(onSpecialUp);
}

void appReshape(int width, int height) {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
