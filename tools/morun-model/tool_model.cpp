// The tool's texture uploaders, loading with the loader's diagnostics shown,
// and model bounds.
#include <langinfo.h>

#include <algorithm>
#include <clocale>
#include <cstdio>

#include "model_tool.h"
#include "morun/console.h"

std::vector<ToolTexture> modelToolTextures;

namespace {

// `user` is non-null when a GL context is current and uploads become textures.
unsigned countUpload(void* user, const unsigned char* rgba, int width, int height) {
    ToolTexture texture;
    texture.width = width;
    texture.height = height;
    const size_t texels = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < texels; ++i) texture.translucent += rgba[i * 4 + 3] < 255;
    // Without a context the pool still needs distinct names: 1, 2, 3 ... as GL
    // would hand them out.
    texture.textureHandle = user ? mqoGlTextureCreate(rgba, width, height)
                                 : static_cast<unsigned>(modelToolTextures.size()) + 1;
    modelToolTextures.push_back(texture);
    return texture.textureHandle;
}

void releaseUpload(void* user, unsigned textureHandle) {
    if (user) mqoGlTextureDelete(textureHandle);
}

}  // namespace

MqoTextureUploader modelToolUploader(bool useGl) {
    static int glMarker = 0;
    return {countUpload, releaseUpload, useGl ? &glMarker : nullptr};
}

std::string modelToolDiagnosticLine(const morun::Diagnostic& diagnostic) {
    return diagnostic.place.empty() ? diagnostic.detail
                                    : diagnostic.place + ": " + diagnostic.detail;
}

morun::Result<MqoLoadedModel> modelToolLoad(const std::string& path, MqoTexturePool* pool) {
    morun::Result<MqoLoadedModel> loaded = mqoModelLoad(path.c_str(), 1.0, pool);
    if (!loaded) return loaded;
    // Places are UTF-8 (a Shift_JIS name converted); standard error gets them
    // in the user's encoding.
    std::setlocale(LC_CTYPE, "");
    const ConsoleCodeset codeset = consoleCodesetFromName(nl_langinfo(CODESET));
    for (const morun::Diagnostic& d : loaded->diagnostics) {
        const std::string line =
            consoleEncode("morun-model: " + modelToolDiagnosticLine(d) + "\n", codeset);
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return loaded;
}

void ModelBounds::add(double x, double y, double z) {
    const double p[3] = {x, y, z};
    for (int i = 0; i < 3; ++i) {
        min[i] = empty ? p[i] : std::min(min[i], p[i]);
        max[i] = empty ? p[i] : std::max(max[i], p[i]);
    }
    empty = false;
}

void ModelBounds::add(const ModelBounds& other) {
    if (other.empty) return;
    add(other.min[0], other.min[1], other.min[2]);
    add(other.max[0], other.max[1], other.max[2]);
}

ModelBounds objectBounds(const MqoModelObject& object) {
    ModelBounds bounds;
    for (const MqoBatch& batch : object.batches) {
        for (int k = 0; k < batch.vertexCount; ++k) {
            const MqoVec3& p = batch.textured ? batch.texturedVertices[k].position
                                              : batch.plainVertices[k].position;
            bounds.add(p.x, p.y, p.z);
        }
    }
    return bounds;
}
