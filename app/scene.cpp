// The 3D overlay: the calibrated camera's projection, one light at the camera,
// and each detected slot's model on its marker.
#include <GL/gl.h>

#include "app.h"
#include "morun/argl.h"
#include "morun/console.h"
#include "morun/model.h"

namespace {

constexpr double kNearMm = 0.1;
constexpr double kFarMm = 10000.0;

// Light 0 is a point light at the camera: its position is given while the
// modelview matrix is the identity.
void setupLight() {
    const GLfloat diffuse[4] = {0.9f, 0.9f, 0.9f, 1.0f};
    const GLfloat specular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat ambient[4] = {0.3f, 0.3f, 0.3f, 0.1f};
    const GLfloat position[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
}

}  // namespace

int appLoadModels() {
    mqoModuleInit(mqoGlTextureUploader());
    for (size_t i = 0; i < app.markerSlots.size(); ++i) {
        app.markerSlots[i].model = mqoModelLoad(kModelPaths[i], 1.0);
        if (!app.markerSlots[i].model) {
            consolePrintf("モデルの読み込みに失敗しました");
            return -1;
        }
    }
    return 0;
}

void appReleaseModels() {
    for (MarkerSlot& slot : app.markerSlots) {
        mqoModelFree(slot.model);
        delete slot.model;
        slot.model = nullptr;
    }
    mqoModuleCleanup();
}

void appDrawOverlay() {
    double projection[16];
    arglProjectionMatrix(app.cameraParam, kNearMm, kFarMm, projection);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixd(projection);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glPushMatrix();
    setupLight();
    glPopMatrix();
    if (app.lightingEnabled) {
        glEnable(GL_LIGHTING);
    } else {
        glDisable(GL_LIGHTING);
    }
    for (const MarkerSlot& slot : app.markerSlots) {
        if (!slot.detected) continue;
        glPushMatrix();
        double view[16];
        arglMarkerViewMatrix(slot.transform, view, 1.0);
        glLoadMatrixd(view);
        glPushMatrix();
        glTranslatef(slot.position[0], slot.position[1], slot.position[2]);
        glRotatef(slot.heading, 0.0f, 0.0f, 1.0f);
        // Model +y onto the marker's normal (+z).
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        mqoModelDraw(slot.model);
        glPopMatrix();
        glPopMatrix();
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
}
