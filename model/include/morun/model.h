// Model loader: MQO text models and their BMP / TGA textures, turned into one
// triangle list per material and object, ready for OpenGL client-side vertex
// arrays. Messages come from the unit ".\GLMeshio" and go through consolePrintf.
//
// Use: mqoModuleInit(mqoGlTextureUploader()) once after the GL window exists;
// mqoModelLoad(path, 1.0) per model; mqoModelDraw(model) per frame; at exit
// mqoModelFree(model) and `delete model` for every model, then
// mqoModuleCleanup(), all while the GL context is still current.
//
// Model coordinates are the file's units times the load scale. Every three
// consecutive vertices of a batch are one triangle whose front face is the side
// on which its corners run clockwise; normals point out of the front face.
// Texture coordinates are copied from the file: t = 0 is the top row of the
// picture, which is row 0 of every pixel buffer in this module.
//
// Textures. Everything here runs without a GL context except drawing and the
// texture uploader the caller hands to mqoModuleInit: the viewer and
// `morun-model render` hand the GL one (mqoGlTextureUploader); tests, fuzzers
// and `morun-model info` hand one that only records what it is given
// (mqoRecordingUploader, or their own). The parser's records and the mesh
// builder are the module's own (model/mqo_records.h, model/mesh.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// ---- Limits ---------------------------------------------------------------

// A model keeps at most this many objects; building the next one prints the
// limit message (with the number kMqoMaxKeptObjects + 1) and builds nothing.
constexpr int kMqoMaxKeptObjects = 49;
constexpr int kMqoMaxParsedObjects = 50;  // Object chunks read per file; later ones are skipped
static_assert(kMqoMaxParsedObjects > kMqoMaxKeptObjects, "a file can reach the object limit");
constexpr int kMqoMaxTextures = 100;      // texture pool slots per process
constexpr int kMqoLineBytes = 256;        // line buffer: a longer line reads as several lines
constexpr int kMqoNameBytes = 256;        // names in the file and composed paths, with the NUL
constexpr int kMqoPoolPathBytes = 260;    // paths kept in the pool, with the NUL
static_assert(kMqoNameBytes <= kMqoPoolPathBytes, "a composed path always fits a pool slot");

// Caps on what a file may ask for, so no count from a file can make an
// allocation blow up. A chunk whose count is above its cap (or negative) is
// read past and stores nothing. So is a vertex, BVertex or face chunk whose
// count would take the counts of the file's chunks together past the file's
// size in bytes (each entry needs a line): vertex and face memory stays within
// about 64 times the file's size (a face entry and room for four corners).
constexpr long kMqoMaxFileBytes = 256L * 1024 * 1024;  // larger model files fail to load
constexpr int kMqoMaxVertices = 4000000;               // per object
constexpr int kMqoMaxFaces = 4000000;                  // per object
constexpr int kMqoMaxMaterials = 10000;                // per Material chunk
constexpr int kMqoBinaryVectorBytes = 12;              // one BVertex vector: 3 little-endian floats
// Texture images wider than this are refused: square textures then stay
// within the 64-megapixel cap every image reader of ours keeps
// (kMqoMaxTexturePixels), one pixel buffer within 256 MiB.
constexpr int64_t kMqoMaxTexturePixels = int64_t{1} << 26;
constexpr int kMqoMaxTextureEdge = 8192;
static_assert(int64_t{kMqoMaxTextureEdge} * kMqoMaxTextureEdge <= kMqoMaxTexturePixels);

// ---- Model records ----------------------------------------------------------

struct MqoVec3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
};

// The two vertex layouts OpenGL reads: 24- and 32-byte strides.
struct MqoVertexPN {
    MqoVec3 position;  // model units x load scale
    MqoVec3 surfaceNormal;
};
struct MqoVertexPNT {
    MqoVec3 position;
    MqoVec3 surfaceNormal;
    std::array<float, 2> texCoord{};  // u, v as in the file
};
static_assert(sizeof(MqoVertexPN) == 24 && offsetof(MqoVertexPN, surfaceNormal) == 12);
static_assert(sizeof(MqoVertexPNT) == 32 && offsetof(MqoVertexPNT, surfaceNormal) == 12 &&
              offsetof(MqoVertexPNT, texCoord) == 24);

using MqoColour = std::array<float, 4>;  // R, G, B, A

// The triangles of one material within one object.
struct MqoBatch {
    int32_t hasMaterial = 0;     // 1 when the file had materials: drawing sets the colours below
    int32_t textured = 0;        // 1: texturedVertices and textureHandle are used
    uint32_t textureHandle = 0;  // pool texture; all bits set when registering failed
    int32_t vertexCount = 0;     // 3 per triangle (a quadrilateral is two); 0: empty, no array
    MqoColour baseColor{};       // col(...) unscaled; white without materials
    MqoColour diffuse{};         // RGB x dif, A = col alpha
    MqoColour ambient{};         // RGB x amb
    MqoColour emission{};        // RGB x emi
    MqoColour specular{};        // RGB x spc
    float specularPower = 0.0f;  // power(...)
    std::vector<MqoVertexPN> plainVertices;      // vertexCount of them when not textured
    std::vector<MqoVertexPNT> texturedVertices;  // vertexCount of them when textured
};

// One Object chunk, built.
struct MqoModelObject {
    std::array<char, kMqoNameBytes> name{};  // token after "Object ", quotes included
    int32_t visible = 0;                     // 0: never drawn
    int32_t flatShading = 0;                 // 1 when the file's shading is 0 or missing
    std::vector<MqoBatch> batches;           // highest material index used + 1; batch k: material k
};

struct MqoModel {
    uint8_t opacity = 0;                  // 255 once the file opened; scales the material alphas
    std::vector<MqoModelObject> objects;  // in file order, at most kMqoMaxKeptObjects
};

// ---- Texture upload: the caller's ---------------------------------------------

// Where pooled textures go. `upload` makes a texture from size x size RGBA
// pixels (top row first) and returns its name, never 0 ("no texture");
// `release` deletes one it made. Both get `user` back. An uploader without
// functions hands out names 1, 2, 3 ... (pool slot + 1) and keeps nothing.
struct MqoTextureUploader {
    unsigned (*upload)(void* user, const unsigned char* rgba, int size) = nullptr;
    void (*release)(void* user, unsigned textureHandle) = nullptr;
    void* user = nullptr;
};

// The viewer's: real GL textures (mqoGlTextureCreate, mqoGlTextureDelete);
// needs the context in which the models are drawn to be current.
MqoTextureUploader mqoGlTextureUploader();

// One upload as mqoRecordingUploader saw it.
struct MqoUploadRecord {
    unsigned textureHandle = 0;
    int size = 0;
    std::vector<unsigned char> rgba;  // size x size x 4, as uploaded
    bool deleted = false;             // released since
};
// Records every upload in `records`, in order, and hands out names 1, 2, 3 ...
// (its record count + 1) as glGenTextures would; a release marks its record
// deleted. `records` must outlive the module's use of the uploader.
MqoTextureUploader mqoRecordingUploader(std::vector<MqoUploadRecord>* records);

// ---- Module state: the texture pool shared by all models --------------------

struct MqoTextureSlot {
    uint32_t textureHandle = 0;                         // owned by the pool
    int32_t size = 0;                                   // edge length of the square image, pixels
    std::array<char, kMqoPoolPathBytes> texturePath{};  // as opened, after the extension rewrite
    std::array<char, kMqoPoolPathBytes> alphaPath{};    // empty when none
    uint8_t alphaLevel = 0;  // 255 for a filled slot; lookups match only those
};

struct MqoModuleState {
    std::array<MqoTextureSlot, kMqoMaxTextures> texturePool{};
    int32_t textureCount = 0;  // slots 0 .. textureCount-1 are in use, filled in order
    MqoTextureUploader uploader;
    bool initialised = false;
};
extern MqoModuleState mqoModule;

// ---- Lifetime ---------------------------------------------------------------

// Empties the pool (without deleting textures), takes the uploader for the
// textures pooled from now on and marks the module initialised. mqoModelLoad
// initialises an uninitialised module with an uploader without functions.
void mqoModuleInit(const MqoTextureUploader& uploader = {});

// Releases the batches and their vertex arrays of every object; the objects
// stay, without batches. The record itself stays with its owner (`delete` for
// a record from mqoModelLoad). Null is ignored.
void mqoModelFree(MqoModel* model);

// Deletes every pooled texture (through the uploader's release) and empties
// the pool; the uploader stays.
void mqoModuleCleanup();

// ---- Loading (mqo_parser.cpp) -----------------------------------------------

// A new model, or null when the file cannot be opened (no message: the caller
// reports it) or is larger than kMqoMaxFileBytes. Whatever the file holds
// otherwise, the load succeeds with what could be read.
MqoModel* mqoModelLoad(const char* path, double scale);

// ---- Textures (textures.cpp) ------------------------------------------------

// The pool texture for a texture image and an optional alpha image (alphaPath
// may be null), loading each distinct pair once per process; -1 when the pool
// is full or the images cannot be read. Both paths are writable: their last
// three characters may be rewritten (see mqoReadTextureImage), and the pool
// keeps the rewritten paths.
int mqoSetTexturePool(char* texturePath, char* alphaPath);

// Reads a square texture image, and when alphaPath is not null the alpha image
// whose values replace its alpha channel, into size x size RGBA pixels, top row
// first. Null on failure, with the message printed.
// Kind by the path's last three characters, compared lower-cased: "tga", "png",
// "jpg"; anything else is read as BMP after those three characters are
// overwritten with "bmp". Colour: BMP of 24 or 32 bits (the fourth byte is not
// alpha), TGA type 2 of 24 or 32 bits (the fourth byte is alpha). Alpha: TGA
// type 3 of 8 bits or type 2 of 32 bits (its fourth byte), the same size; an
// unusable alpha image leaves the colour image's own alpha.
std::unique_ptr<unsigned char[]> mqoReadTextureImage(char* texturePath, char* alphaPath, int* size);

// ---- OpenGL (need a current context) ----------------------------------------

// A new texture: unpack and pack alignment 4, linear filtering, level 0 only,
// GL_RGBA8 from GL_RGBA bytes; no wrap mode or texture environment. Leaves
// texture 0 bound and returns the name.
unsigned mqoGlTextureCreate(const unsigned char* rgba, int size);
void mqoGlTextureDelete(unsigned textureHandle);

// Draws the model with the current matrices, lights and depth state: per
// visible object its shade model, per non-empty batch its material (when the
// file had materials; alphas times opacity / 255), base colour, blending
// (source alpha, one minus source alpha) and, when textured, its texture.
// Front faces are clockwise while it draws. Restores the front-face mode, the
// matrix, the enable state of GL_BLEND and GL_TEXTURE_2D and the 2D texture
// binding; leaves the shade model, blend function, material, current colour
// changed and the vertex, normal and texture-coordinate arrays disabled.
// Null draws nothing and makes no GL call; so does an object with visible 0.
void mqoModelDraw(const MqoModel* model);
