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

// The viewer's lines for the loader's texture diagnostics, as the viewer has
// always printed them; `%s` is the diagnostic's place. The loader's other
// diagnostics (faces left out, limits) are not shown.
struct TextureMessage {
    const char* detail;
    const char* format;
};
constexpr TextureMessage kTextureMessages[] = {
    {kMqoTextureNotFound, ".\\GLMeshio:テクスチャ読み込みエラー[%s]\n"},
    {kMqoTextureUnreadable, ".\\GLMeshio:テクスチャ読み込みエラー[%s]\n"},
    {kMqoTexturePathTooLong, ".\\GLMeshio:テクスチャ読み込みエラー[%s]\n"},
    {kMqoAlphaNotFound, ".\\GLMeshio:テクスチャ読み込みエラー[%s]\n"},
    {kMqoAlphaUnreadable, ".\\GLMeshio:テクスチャ読み込みエラー[%s]\n"},
    {kMqoTextureUnsupported, "このテクスチャは対応できないフォーマット→%s\n"},
    {kMqoAlphaUnsupported, "アルファのファイルに対応できない→%s\n"},
    {kMqoTexturePoolFull, ".\\GLMeshio:mqoSetTexturePool テクスチャ読み込み領域不足\n"},
};

void printTextureMessages(const morun::Diagnostics& diagnostics) {
    for (const morun::Diagnostic& d : diagnostics) {
        for (const TextureMessage& message : kTextureMessages) {
            if (d.detail != message.detail) continue;
            consolePrintf(message.format, d.place.c_str());
            break;
        }
    }
}

}  // namespace

int appLoadModels(AppState& app) {
    // No GL context yet: the pool keeps the decoded textures for
    // appUploadModelTextures.
    if (!app.texturePool) app.texturePool = new MqoTexturePool{};
    app.texturePool->uploadLater = true;
    // The built-in models are ours; a set-up file's are checked.
    const bool fromSetUp = !app.config.sourcePath.empty();
    for (int i = 0; i < appSlotCount(app); ++i) {
        const ViewerMarker& marker = app.config.markers[i];
        morun::Result<MqoLoadedModel> loaded =
            mqoModelLoad(marker.modelPath.c_str(), marker.scale, app.texturePool);
        if (loaded) printTextureMessages(loaded->diagnostics);
        if (fromSetUp && !loaded) {
            std::fprintf(stderr, "morun: %smodel \"%s\" does not open, or is larger than %ld MiB\n",
                         viewerConfigEntry(app.config, i).c_str(), marker.modelPath.c_str(),
                         kMqoMaxFileBytes >> 20);
            return -1;
        }
        if (fromSetUp && !hasTriangles(loaded->model)) {
            std::fprintf(stderr,
                         "morun: %smodel \"%s\" has no faces to draw (is it an MQO file?)\n",
                         viewerConfigEntry(app.config, i).c_str(), marker.modelPath.c_str());
            return -1;
        }
        if (!loaded) {
            consolePrintf("モデルの読み込みに失敗しました");
            return -1;
        }
        app.markerSlots[i].model = new MqoModel(std::move(loaded->model));
    }
    return 0;
}

void appUploadModelTextures(AppState& app) {
    mqoTexturePoolUpload(app.texturePool, mqoGlTextureUploader());
    for (int i = 0; i < appSlotCount(app); ++i) {
        mqoModelAttachTextures(app.markerSlots[i].model, *app.texturePool);
    }
}

void appReleaseModels(AppState& app) {
    for (MarkerSlot& slot : app.markerSlots) {
        delete slot.model;
        slot.model = nullptr;
    }
    if (app.texturePool) mqoTexturePoolRelease(app.texturePool);
    delete app.texturePool;
    app.texturePool = nullptr;
}

void appDrawOverlay(AppState& app) {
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
    for (int i = 0; i < appSlotCount(app); ++i) {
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
