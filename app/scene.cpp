// The 3D overlay: the calibrated camera's projection, one light at the camera,
// and each detected slot's model on its marker.
#include <GL/gl.h>

#include <cstdio>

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

bool hasTriangles(const MqoModel& model) {
    for (const MqoModelObject& object : model.objects) {
        for (const MqoBatch& batch : object.batches) {
            if (batch.vertexCount > 0) return true;
        }
    }
    return false;
}

bool isZero(const std::array<double, 3>& v) {
    return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0;
}

}  // namespace

int appCheckModels() {
    // Loaded without a GL context: textures go to an uploader that keeps
    // nothing, and the texture pool is emptied again afterwards. The
    // loader's own messages about textures are printed again when the
    // window's load runs.
    for (int i = 0; i < appSlotCount(); ++i) {
        const ViewerMarker& marker = app.config.markers[i];
        mqoModuleInit();
        MqoModel* model = mqoModelLoad(marker.modelPath.c_str(), marker.scale);
        const bool drawable = model && hasTriangles(*model);
        mqoModelFree(model);
        delete model;
        mqoModuleCleanup();
        if (!drawable) {
            if (model) {
                std::fprintf(stderr,
                             "morun: %smodel \"%s\" has no faces to draw (is it an MQO file?)\n",
                             viewerConfigEntry(app.config, i).c_str(), marker.modelPath.c_str());
            } else {
                std::fprintf(stderr,
                             "morun: %smodel \"%s\" does not open, or is larger than %ld MiB\n",
                             viewerConfigEntry(app.config, i).c_str(), marker.modelPath.c_str(),
                             kMqoMaxFileBytes >> 20);
            }
            return -1;
        }
    }
    return 0;
}

int appLoadModels() {
    mqoModuleInit(mqoGlTextureUploader());
    for (int i = 0; i < appSlotCount(); ++i) {
        const ViewerMarker& marker = app.config.markers[i];
        app.markerSlots[i].model = mqoModelLoad(marker.modelPath.c_str(), marker.scale);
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
    for (int i = 0; i < appSlotCount(); ++i) {
        const MarkerSlot& slot = app.markerSlots[i];
        const ViewerMarker& marker = app.config.markers[i];
        if (!slot.detected) continue;
        glPushMatrix();
        double view[16];
        arglMarkerViewMatrix(slot.transform, view, 1.0);
        glLoadMatrixd(view);
        glPushMatrix();
        // A placement of zeros changes no matrix, so the built-in set-up draws
        // exactly as it always has.
        if (!isZero(marker.offsetMm))
            glTranslated(marker.offsetMm[0], marker.offsetMm[1], marker.offsetMm[2]);
        glTranslatef(slot.position[0], slot.position[1], slot.position[2]);
        glRotatef(slot.heading, 0.0f, 0.0f, 1.0f);
        if (!isZero(marker.turnsDeg)) {
            glRotated(marker.turnsDeg[2], 0.0, 0.0, 1.0);
            glRotated(marker.turnsDeg[1], 0.0, 1.0, 0.0);
            glRotated(marker.turnsDeg[0], 1.0, 0.0, 0.0);
        }
        // Model +y onto the marker's normal (+z).
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        mqoModelDraw(slot.model);
        glPopMatrix();
        glPopMatrix();
    }
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
}
