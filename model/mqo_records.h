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

// Corner counts whose faces are read and built; a face line with any other
// count keeps its count and material and reads no corners.
constexpr bool mqoFaceCornerCountIsBuilt(int cornerCount) {
    return cornerCount == 3 || cornerCount == 4;
}
constexpr int kMqoMaxBuiltCorners = 4;  // corners a face chunk reserves per face

struct MqoFaceEntry {
    int32_t cornerCount = 0;  // as written; corners are read only when it is built
    int32_t material = 0;     // -1 when the line has no "M("
    // The face's corners: object.corners[firstCorner .. firstCorner + cornersRead),
    // cornerCount of them when that count is built, none otherwise.
    int32_t firstCorner = 0;
    int32_t cornersRead = 0;
};

struct MqoParsedObject {
    std::array<char, kMqoNameBytes> name{};
    int32_t visible = 0;
    int32_t shading = 0;              // 0 = flat
    float facet = 0.0f;               // smoothing angle, degrees
    std::vector<MqoFaceEntry> faces;  // sized by the face count, zero-filled before reading
    // Every face's corners, face after face, in the file's order; corners a
    // line does not supply are vertex 0 at (0, 0). One store for the object, so
    // a face costs no allocation of its own.
    std::vector<MqoFaceCorner> corners;
    std::vector<MqoVec3> vertices;  // sized by the vertex count, zero-filled before reading
};

// What one face entry of a chunk's count may cost (the parser's budget gives
// each entry a byte of the file; model.h states the bound).
static_assert(sizeof(MqoFaceEntry) + kMqoMaxBuiltCorners * sizeof(MqoFaceCorner) <= 64);

// The corners of one face of `object`.
inline std::span<const MqoFaceCorner> mqoFaceCorners(const MqoParsedObject& object,
                                                     const MqoFaceEntry& face) {
    return std::span<const MqoFaceCorner>(object.corners).subspan(face.firstCorner,
                                                                  face.cornersRead);
}

struct MqoMaterialEntry {
    MqoColour baseColor{};
    MqoColour diffuse{};
    MqoColour ambient{};
    MqoColour emission{};
    MqoColour specular{};
    float specularPower = 0.0f;
    int32_t hasTexture = 0;
    std::array<char, kMqoNameBytes> textureName{};  // inside tex("..."), without the quotes
    std::array<char, kMqoNameBytes> alphaName{};    // inside aplane("..."); empty without tex
    int32_t textureHandle = 0;                      // mqoSetTexturePool's result
};

// 1 when the file was opened and read into `model`, 0 when it was not.
int mqoParseFile(MqoModel* model, const char* path, double scale);

// Chunk readers: each reads from `file` up to and including its chunk's
// closing line (the first line containing "}") and never stores more entries
// than the span it is given; surplus lines are read and dropped.
void mqoParseMaterialChunk(FILE* file, std::span<MqoMaterialEntry> materials);
// `entryBudget`: how many vertex and face entries the object's arrays may still
// take; each array sized from a count takes the count off, and a count above
// what is left stores nothing. mqoParseFile starts it at the file's size.
void mqoParseObjectChunk(FILE* file, MqoParsedObject* object, int64_t* entryBudget);
void mqoParseVertexChunk(FILE* file, std::span<MqoVec3> vertices);
// Reads the "Vector c [b]" line, b raw bytes and the lines up to "}". Returns c,
// or -1 when the first line has no "Vector" (nothing more is read then). A block
// whose b is not 12 c, or that does not fit the rest of the file, stores nothing.
int mqoParseBinaryVertexChunk(FILE* file, std::span<MqoVec3> vertices);
// Each face's corners go to the end of `corners`.
void mqoParseFaceChunk(FILE* file, std::span<MqoFaceEntry> faces,
                       std::vector<MqoFaceCorner>* corners);
