// Pool textures as OpenGL textures: the viewer's uploader. Needs the context in
// which the models are drawn to be current.
#include <GL/gl.h>

#include "morun/model.h"

unsigned mqoGlTextureCreate(const unsigned char* rgba, int size) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Level 0 only; no wrap mode and no texture environment are set.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The previous binding is not restored.
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

void mqoGlTextureDelete(unsigned textureHandle) {
    const GLuint name = textureHandle;
    glDeleteTextures(1, &name);
}

namespace {

unsigned uploadToGl(void*, const unsigned char* rgba, int size) {
    return mqoGlTextureCreate(rgba, size);
}

void releaseFromGl(void*, unsigned textureHandle) {
    mqoGlTextureDelete(textureHandle);
}

}  // namespace

MqoTextureUploader mqoGlTextureUploader() {
    return {uploadToGl, releaseFromGl, nullptr};
}
