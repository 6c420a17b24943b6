// MQO models with mesh building, headless: any text as a model file in a
// folder that also holds small textures, so materials that name them go
// through texture registration too. Every built batch is read to its end.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/scratch_files.h"
#include "morun/model.h"

namespace {

void putLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 2 x 2 BMP (24 bits, rows padded to 8 bytes), a 2 x 2 colour TGA (32 bits)
// and a 2 x 2 grey TGA for alpha.
void writeTextures() {
    std::array<uint8_t, 54 + 16> bmp{};
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLe(&bmp[2], bmp.size(), 4);
    putLe(&bmp[10], 54, 4);  // pixel offset
    putLe(&bmp[14], 40, 4);  // info header size
    putLe(&bmp[18], 2, 4);   // width
    putLe(&bmp[22], 2, 4);   // height
    putLe(&bmp[26], 1, 2);   // planes
    putLe(&bmp[28], 24, 2);  // bits per pixel
    std::fill(bmp.begin() + 54, bmp.end(), 0x80);
    fuzzsupport::writeScratchFile("t.bmp", bmp.data(), bmp.size());

    std::array<uint8_t, 18 + 16> colour{};
    colour[2] = 2;  // true colour
    putLe(&colour[12], 2, 2);
    putLe(&colour[14], 2, 2);
    colour[16] = 32;
    std::fill(colour.begin() + 18, colour.end(), 0x40);
    fuzzsupport::writeScratchFile("t.tga", colour.data(), colour.size());

    std::array<uint8_t, 18 + 4> grey{};
    grey[2] = 3;  // grey
    putLe(&grey[12], 2, 2);
    putLe(&grey[14], 2, 2);
    grey[16] = 8;
    std::fill(grey.begin() + 18, grey.end(), 0xc0);
    fuzzsupport::writeScratchFile("a.tga", grey.data(), grey.size());
}

void checkModel(const MqoModel& model) {
    volatile float sink = 0.0f;
    for (const MqoModelObject& object : model.objects) {
        for (const MqoBatch& batch : object.batches) {
            if (batch.vertexCount < 0 || batch.vertexCount % 3 != 0) std::abort();
            const size_t used =
                batch.textured ? batch.texturedVertices.size() : batch.plainVertices.size();
            if (used != static_cast<size_t>(batch.vertexCount)) std::abort();
            for (int v = 0; v < batch.vertexCount; ++v) {
                if (batch.textured) {
                    sink = sink + batch.texturedVertices[v].position.x +
                           batch.texturedVertices[v].surfaceNormal.z +
                           batch.texturedVertices[v].texCoord[1];
                } else {
                    sink = sink + batch.plainVertices[v].position.x +
                           batch.plainVertices[v].surfaceNormal.z;
                }
            }
        }
    }
}

std::vector<MqoUploadRecord> uploads;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    writeTextures();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::writeScratchFile("model.mqo", data, size);
    MqoTexturePool pool;
    pool.uploader = mqoRecordingUploader(&uploads);
    const morun::Result<MqoLoadedModel> loaded = mqoModelLoad(path.c_str(), 1.0, &pool);
    if (!loaded) std::abort();  // the file exists and is small: the load must succeed
    checkModel(loaded->model);
    // Every diagnostic says where and what.
    for (const morun::Diagnostic& d : loaded->diagnostics) {
        if (d.detail.empty()) std::abort();
    }
    mqoTexturePoolRelease(&pool);
    uploads.clear();
    return 0;
}
