// The GL side of the seam: pooled textures become real OpenGL textures.
#include "morun/model.h"

unsigned mqoTextureUpload(const unsigned char* rgba, int size) {
    return mqoGlTextureCreate(rgba, size);
}

void mqoTextureDelete(unsigned textureHandle) {
    mqoGlTextureDelete(textureHandle);
}
