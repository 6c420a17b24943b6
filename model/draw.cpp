// Drawing a loaded model with client-side vertex arrays: one glDrawArrays of
// triangles per non-empty batch, with the current matrices, lights and depth
// state, which the caller sets up.
//
// What a call leaves changed on purpose: the shade model (the last visible
// object's), the blend function, the material values, the current colour, and
// the client arrays it used, which end disabled. What it restores: the enable
// state of GL_BLEND and GL_TEXTURE_2D, the 2D texture binding, the front-face
// mode and the current matrix.
#include <GL/gl.h>

#include "morun/model.h"

namespace {

// Material colours go out with their alpha scaled by the model's opacity.
void sendMaterialColour(GLenum parameter, const MqoColour& colour, double opacityFactor) {
    const GLfloat value[4] = {colour[0], colour[1], colour[2],
                              static_cast<GLfloat>(colour[3] * opacityFactor)};
    glMaterialfv(GL_FRONT_AND_BACK, parameter, value);
}

void sendMaterial(const MqoBatch& batch, double opacityFactor) {
    sendMaterialColour(GL_DIFFUSE, batch.diffuse, opacityFactor);
    sendMaterialColour(GL_AMBIENT, batch.ambient, opacityFactor);
    sendMaterialColour(GL_SPECULAR, batch.specular, opacityFactor);
    sendMaterialColour(GL_EMISSION, batch.emission, opacityFactor);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, batch.specularPower);
}

// Positions at byte 0, normals at 12, texture coordinates at 24 of each
// 32-byte vertex. (A material whose texture could not be made gives a batch
// that is not textured: it never comes here.)
void drawTexturedBatch(const MqoBatch& batch) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);

    const GLboolean textureWasOn = glIsEnabled(GL_TEXTURE_2D);
    const GLboolean blendWasOn = glIsEnabled(GL_BLEND);
    GLint boundTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &boundTexture);

    glEnable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBindTexture(GL_TEXTURE_2D, batch.textureHandle);

    const MqoVertexPNT* v = batch.texturedVertices.data();
    glVertexPointer(3, GL_FLOAT, sizeof(MqoVertexPNT), &v->position);
    glTexCoordPointer(2, GL_FLOAT, sizeof(MqoVertexPNT), v->texCoord.data());
    glNormalPointer(GL_FLOAT, sizeof(MqoVertexPNT), &v->surfaceNormal);
    // Not scaled by the opacity: only the material colours are.
    glColor4f(batch.baseColor[0], batch.baseColor[1], batch.baseColor[2], batch.baseColor[3]);
    glDrawArrays(GL_TRIANGLES, 0, batch.vertexCount);

    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(boundTexture));
    if (!blendWasOn) glDisable(GL_BLEND);
    if (!textureWasOn) glDisable(GL_TEXTURE_2D);

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
}

// Positions at byte 0 and normals at 12 of each 24-byte vertex. The texture
// state is left as it is.
void drawPlainBatch(const MqoBatch& batch) {
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);

    const GLboolean blendWasOn = glIsEnabled(GL_BLEND);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    const MqoVertexPN* v = batch.plainVertices.data();
    glVertexPointer(3, GL_FLOAT, sizeof(MqoVertexPN), &v->position);
    glNormalPointer(GL_FLOAT, sizeof(MqoVertexPN), &v->surfaceNormal);
    glColor4f(batch.baseColor[0], batch.baseColor[1], batch.baseColor[2], batch.baseColor[3]);
    glDrawArrays(GL_TRIANGLES, 0, batch.vertexCount);

    if (!blendWasOn) glDisable(GL_BLEND);

    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
}

}  // namespace

void mqoModelDraw(const MqoModel* model) {
    if (!model) return;
    glPushMatrix();
    GLint frontFace = GL_CCW;
    glGetIntegerv(GL_FRONT_FACE, &frontFace);
    // Model triangles are front faces where their corners run clockwise.
    glFrontFace(GL_CW);

    const double opacityFactor = model->opacity / 255.0;
    for (const MqoModelObject& object : model->objects) {
        if (object.visible == 0) continue;
        glShadeModel(object.flatShading ? GL_FLAT : GL_SMOOTH);
        for (const MqoBatch& batch : object.batches) {
            if (batch.vertexCount <= 0) continue;  // empty: no array
            if (batch.hasMaterial) sendMaterial(batch, opacityFactor);
            if (batch.textured) {
                drawTexturedBatch(batch);
            } else {
                drawPlainBatch(batch);
            }
        }
    }

    glFrontFace(static_cast<GLenum>(frontFace));
    glPopMatrix();
}
