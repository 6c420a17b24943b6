// The parser's records and chunk readers: what one file holds, alive only
// while it loads. Mesh building (mesh.h) makes the model from them.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "morun/model.h"

// One corner of a face: the vertex it names and its texture coordinates.
struct MqoFaceCorner {
    int32_t vertexIndex = 0;
    std::array<float, 2> uv{};  // (u, v) as in the file
};

// Corner counts whose faces are read and built: every polygon up to
// kMqoMaxFaceCorners. A face line with any other count (an edge, a point, a
// face too large to triangulate) keeps its count and material and reads no
// corners.
constexpr bool mqoFaceCornerCountIsBuilt(int cornerCount) {
    return cornerCount >= 3 && cornerCount <= kMqoMaxFaceCorners;
}

struct MqoFaceEntry {
    int32_t cornerCount = 0;  // as written; corners are read only when it is built
    int32_t material = 0;     // -1 when the line has no "M(" (or says M(-1)): the default
    // The face's corners: object.corners[firstCorner .. firstCorner + cornersRead),
    // one per vertex index the line gave, at most cornerCount, none when the
    // count is not built. Fewer than cornerCount: the face cannot be used.
    int32_t firstCorner = 0;
    int32_t cornersRead = 0;
};

struct MqoParsedObject {
    std::array<char, kMqoNameBytes> name{};
    int32_t visible = 15;  // shown unless a visible line says 0
    int32_t shading = 0;   // 0 = flat
    float facet = 0.0f;    // smoothing angle, degrees
    // Mirroring: 0 none, 1 mirrored copy, 2 copy joined to the original where
    // a reflected vertex lies within mirrorDistance of the plane. The planes
    // are the object's local x = 0, y = 0, z = 0 (bits 1, 2, 4 of mirrorAxis),
    // through `translation` and turned by `rotation` (heading, pitch, bank,
    // degrees).
    int32_t mirror = 0;
    int32_t mirrorAxis = 1;
    float mirrorDistance = 0.0f;
    std::array<float, 3> translation{};
    std::array<float, 3> rotation{};
    std::vector<MqoFaceEntry> faces;  // sized by the face count, zero-filled before reading
    // Every face's corners, face after face, in the file's order; corners a
    // line does not supply are vertex 0 at (0, 0). One store for the object, so
    // a face costs no allocation of its own.
    std::vector<MqoFaceCorner> corners;
    std::vector<MqoVec3> vertices;  // sized by the vertex count, zero-filled before reading
    // The count of the last vertex (or BVertex) and face chunk when it was
    // above its cap, so nothing of it was kept; 0 otherwise.
    int32_t verticesRefused = 0;
    int32_t facesRefused = 0;
};

// The corners of one face of `object`.
inline std::span<const MqoFaceCorner> mqoFaceCorners(const MqoParsedObject& object,
                                                     const MqoFaceEntry& face) {
    return std::span<const MqoFaceCorner>(object.corners)
        .subspan(face.firstCorner, face.cornersRead);
}

struct MqoMaterialEntry {
    std::array<char, kMqoNameBytes> name{};  // without its quotes
    MqoColour baseColor{};
    MqoColour diffuse{};
    MqoColour ambient{};
    MqoColour emission{};
    MqoColour specular{};
    float specularPower = 0.0f;
    int32_t hasTexture = 0;
    std::array<char, kMqoNameBytes> textureName{};  // inside tex("..."), without the quotes
    std::array<char, kMqoNameBytes> alphaName{};    // inside aplane("..."); empty without tex
    int32_t textureSlot = -1;                       // mqoSetTexturePool's result
    uint32_t textureHandle = 0;                     // the slot's name when the model is built
};

// 1 when the file was opened and read into `model`, its textures pooled in
// `pool` and what is worth telling appended to `diagnostics`; 0, with `error`
// set, when it was not.
int mqoParseFile(MqoModel* model, const char* path, double scale, MqoTexturePool* pool,
                 morun::Diagnostics* diagnostics, morun::Error* error);

// Chunk readers: each reads from `file` up to and including its chunk's
// closing line (the first line starting with "}" at its own level) and keeps
// no more entries than `count`; surplus lines are read and dropped. A material
// line is kept from its name on: a line holding only a name is a material with
// the defaults.
void mqoParseMaterialChunk(FILE* file, size_t count, std::vector<MqoMaterialEntry>* materials);
// Storage grows with the entries read, never with the count a chunk claims:
// the count (or the cap, when it is larger) only limits how many are kept.
void mqoParseObjectChunk(FILE* file, MqoParsedObject* object);
// Appends at most `count` vertices to `vertices`.
void mqoParseVertexChunk(FILE* file, size_t count, std::vector<MqoVec3>* vertices);
// Reads the "Vector c [b]" line, b raw bytes and the lines up to "}". Returns c,
// or -1 when the first line has no "Vector" (nothing more is read then). A block
// whose b is not 12 c, or that does not fit the rest of the file, stores nothing;
// at most `slots` vectors are appended to `vertices`.
int mqoParseBinaryVertexChunk(FILE* file, size_t slots, std::vector<MqoVec3>* vertices);
// Appends at most `count` faces; each face's corners go to the end of `corners`.
void mqoParseFaceChunk(FILE* file, size_t count, std::vector<MqoFaceEntry>* faces,
                       std::vector<MqoFaceCorner>* corners);
