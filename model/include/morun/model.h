// Model loader: MQO text models and their BMP / TGA textures, turned into one
// triangle list per material and object, ready for OpenGL client-side vertex
// arrays. Messages come from the unit ".\GLMeshio" and go through consolePrintf.
//
// Use: mqoModuleInit() once after the GL window exists; mqoModelLoad(path, 1.0)
// per model; mqoModelDraw(model) per frame; at exit mqoModelFree(model) and
// `delete model` for every model, then mqoModuleCleanup(), all while the GL
// context is still current.
//
// Model coordinates are the file's units times the load scale. Every three
// consecutive vertices of a batch are one triangle whose front face is the side
// on which its corners run clockwise; normals point out of the front face.
// Texture coordinates are copied from the file: t = 0 is the top row of the
// picture, which is row 0 of every pixel buffer in this module.
//
// The GL seam. Everything here runs without a GL context except two small
// functions, mqoTextureUpload and mqoTextureDelete, which exist in two versions:
//   morun_model_gl        the viewer's: real GL textures (mqoGlTextureCreate),
//                         together with mqoModelDraw;
//   morun_model_headless  for tests, fuzzers and tools that only read models:
//                         records each upload in mqoHeadlessUploads and hands
//                         out ids 1, 2, 3 ... like glGenTextures would.
// Both libraries carry the same compiled loader (the object library
// morun_model_core); link exactly one of them. A program that must load both
// with and without a context links morun_model_core and morun_model_draw (the
// drawing and the GL textures) and defines the two seam functions itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <vector>

// ---- Limits ---------------------------------------------------------------

constexpr int kMqoObjectSlots = 50;  // MqoModel::objects
// The last slot is where an object past the limit is built and dropped, so a
// model keeps one object fewer than it has slots.
constexpr int kMqoMaxKeptObjects = kMqoObjectSlots - 1;
constexpr int kMqoMaxParsedObjects = 50;  // Object chunks read per file; later ones are skipped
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
// about 56 times the file's size.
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
    int32_t vertexCount = 0;     // 3 per triangle, 6 per quadrilateral; 0: empty, no array
    MqoColour baseColor{};       // col(...) unscaled; white without materials
    MqoColour diffuse{};         // RGB x dif, A = col alpha
    MqoColour ambient{};         // RGB x amb
    MqoColour emission{};        // RGB x emi
    MqoColour specular{};        // RGB x spc
    float specularPower = 0.0f;  // power(...)
    MqoVertexPN* plainVertices = nullptr;      // owned; set when not textured
    MqoVertexPNT* texturedVertices = nullptr;  // owned; set when textured
};

// One Object chunk, built.
struct MqoModelObject {
    std::array<char, kMqoNameBytes> name{};  // token after "Object ", quotes included
    int32_t visible = 0;                     // 0: never drawn
    int32_t flatShading = 0;                 // 1 when the file's shading is 0 or missing
    int32_t batchCount = 0;                  // highest material index used + 1
    MqoBatch* batches = nullptr;             // owned; batch k holds material k
};

struct MqoModel {
    uint8_t opacity = 0;      // 255 once the file opened; scales the material alphas when drawn
    int32_t objectCount = 0;  // 0 .. kMqoMaxKeptObjects
    std::array<MqoModelObject, kMqoObjectSlots> objects{};
};

// ---- Parser records (alive only while one file loads) -----------------------

struct MqoFaceEntry {
    int32_t cornerCount = 0;  // 3 or 4 are built; other values are read and ignored
    int32_t material = 0;     // -1 when the line has no "M("
    std::array<int32_t, 4> vertexIndex{};
    std::array<std::array<float, 2>, 4> cornerUV{};  // (u, v) per corner
};

struct MqoParsedObject {
    std::array<char, kMqoNameBytes> name{};
    int32_t visible = 0;
    int32_t shading = 0;              // 0 = flat
    float facet = 0.0f;               // smoothing angle, degrees
    std::vector<MqoFaceEntry> faces;  // sized by the face count, zero-filled before reading
    std::vector<MqoVec3> vertices;    // sized by the vertex count, zero-filled before reading
};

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
    bool initialised = false;
};
extern MqoModuleState mqoModule;

// ---- Lifetime ---------------------------------------------------------------

// Empties the pool (without deleting textures) and marks the module initialised.
void mqoModuleInit();

// Releases the batch and vertex arrays of objects 0 .. objectCount-1; every
// batchCount becomes 0, objectCount keeps its value. The record itself stays
// with its owner (`delete` for a record from mqoModelLoad). Null is ignored.
void mqoModelFree(MqoModel* model);

// Deletes every pooled texture (through mqoTextureDelete) and empties the pool.
void mqoModuleCleanup();

// ---- Loading (mqo_parser.cpp) -----------------------------------------------

// A new model, or null when the file cannot be opened (no message: the caller
// reports it) or is larger than kMqoMaxFileBytes. Whatever the file holds
// otherwise, the load succeeds with what could be read.
MqoModel* mqoModelLoad(const char* path, double scale);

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
void mqoParseFaceChunk(FILE* file, std::span<MqoFaceEntry> faces);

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

// ---- Mesh building (mesh.cpp) -----------------------------------------------

// Builds every parsed object into the model's next object slot, in file order.
// `materials` is empty when the file had no Material chunk.
void mqoBuildObjects(MqoModel* model, std::span<const MqoMaterialEntry> materials, double scale,
                     std::span<const MqoParsedObject> objects);

// One unit normal per vertex: the unweighted sum of the normals of the usable
// faces around it (a quadrilateral counts as its two triangles), normalised;
// (0, 0, 0) for a vertex no face touches.
std::vector<MqoVec3> mqoComputeVertexNormals(const MqoParsedObject& object, int materialCount);

// Builds one object into slot model->objectCount. The 50th object and every
// later one print the limit message and are released at once.
void mqoBuildObject(MqoModel* model, const MqoParsedObject& object,
                    std::span<const MqoVec3> vertexNormals,
                    std::span<const MqoMaterialEntry> materials, double scale);

// Fills the batch's vertex array (already sized) with the triangles of the
// faces of `material`: (0, 1, 2) per triangle, (0, 1, 2) and (0, 2, 3) per
// quadrilateral. A corner takes its triangle's normal when that lies more than
// `facetDegrees` from the vertex normal, else the vertex normal.
void mqoFillBatch(MqoBatch* batch, const MqoColour& colour, const MqoParsedObject& object,
                  int material, std::span<const MqoVec3> vertexNormals, float facetDegrees,
                  double scale);

// Unit normal of triangle a, b, c: (a - b) x (c - b), which faces a viewer who
// sees a, b, c run clockwise. (0, 0, 0) for a degenerate triangle.
MqoVec3 mqoTriangleNormal(const MqoVec3& a, const MqoVec3& b, const MqoVec3& c);

// ---- The GL seam ------------------------------------------------------------

// Creates a texture from size x size RGBA pixels (top row first) and returns its
// name; leaves texture 0 bound. morun_model_gl: mqoGlTextureCreate.
unsigned mqoTextureUpload(const unsigned char* rgba, int size);
// Deletes one texture made by mqoTextureUpload.
void mqoTextureDelete(unsigned textureHandle);

// morun_model_headless only: every upload in order. Tests may clear it.
struct MqoUploadRecord {
    unsigned textureHandle = 0;
    int size = 0;
    std::vector<unsigned char> rgba;  // size x size x 4, as uploaded
    bool deleted = false;
};
extern std::vector<MqoUploadRecord> mqoHeadlessUploads;

// ---- OpenGL (morun_model_gl, morun_model_draw; need a current context) -------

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
