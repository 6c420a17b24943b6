// Pool textures as OpenGL textures: the viewer's uploader. Needs the context in
// which the models are drawn to be current.
#include <GL/gl.h>

#include <cstdlib>
#include <cstring>

#include "morun/model.h"

namespace {

int powerOfTwoAtMost(int value, int limit) {
    int p = 1;
    while (p * 2 <= value && p * 2 <= limit) p *= 2;
    // Round to the nearer power when the next one is allowed.
    if (p < value && p * 2 <= limit && value - p > p * 2 - value) p *= 2;
    return p;
}

bool glTakesAnySize() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const char* extensions = reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS));
    if (version && std::atoi(version) >= 2) return true;
    return extensions && std::strstr(extensions, "GL_ARB_texture_non_power_of_two");
}

}  // namespace

unsigned mqoGlTextureCreate(const unsigned char* rgba, int width, int height) {
    GLint maxSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSide);
    if (maxSide < 64) maxSide = 64;  // GL 1.1 promises at least 64
    const bool powersOfTwo = (width & (width - 1)) == 0 && (height & (height - 1)) == 0;
    MqoTextureImage resampled;
    if ((!powersOfTwo && !glTakesAnySize()) || width > maxSide || height > maxSide) {
        MqoTextureImage image{
            width, height,
            std::vector<unsigned char>(rgba, rgba + static_cast<size_t>(width) * height * 4)};
        resampled = mqoResampleRgba(image, powerOfTwoAtMost(width, maxSide),
                                    powerOfTwoAtMost(height, maxSide));
        rgba = resampled.rgba.data();
        width = resampled.width;
        height = resampled.height;
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    // Level 0 only; no wrap mode and no texture environment are set.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The previous binding is not restored.
    glBindTexture(GL_TEXTURE_2D, 0);
    return name;
}

void mqoGlTextureDelete(unsigned textureHandle) {
    const GLuint name = textureHandle;
    glDeleteTextures(1, &name);
}

namespace {

unsigned uploadToGl(void*, const unsigned char* rgba, int width, int height) {
    return mqoGlTextureCreate(rgba, width, height);
}

void releaseFromGl(void*, unsigned textureHandle) {
    mqoGlTextureDelete(textureHandle);
}

}  // namespace

MqoTextureUploader mqoGlTextureUploader() {
    return {uploadToGl, releaseFromGl, nullptr};
}
