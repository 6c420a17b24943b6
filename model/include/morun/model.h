// Model loader: MQO text models and their BMP / TGA / PNG / JPEG textures,
// turned into one triangle list per material and object, ready for OpenGL
// client-side vertex arrays. Nothing here prints: a load that fails says why in
// its error, and what is worth telling about one that did not (a texture that
// is missing, faces left out) comes back as diagnostics with the model.
//
// Use: one MqoTexturePool for every model that shares textures, with the
// uploader textures go to; mqoModelLoad(path, 1.0, &pool) per model;
// mqoModelDraw(&loaded.model) per frame; at exit mqoTexturePoolRelease(&pool)
// while the GL context is still current.
//
// Loading before a window exists: a pool with uploadLater set keeps the pixels
// it decodes; once the context is current, mqoTexturePoolUpload hands them to
// the GL uploader and mqoModelAttachTextures gives each model loaded meanwhile
// its texture names.
//
// Model coordinates are the file's units times the load scale. Every three
// consecutive vertices of a batch are one triangle whose front face is the side
// on which its corners run clockwise; normals point out of the front face.
// Texture coordinates are copied from the file: t = 0 is the top row of the
// picture, which is row 0 of every pixel buffer in this module.
//
// Textures. Everything here runs without a GL context except drawing and the
// GL uploader (mqoGlTextureUploader): the viewer and `morun-model render`
// upload through it; tests, fuzzers and `morun-model info` hand the pool one
// that only records what it is given (mqoRecordingUploader, or their own). The
// parser's records and the mesh builder are the module's own
// (model/mqo_records.h, model/mesh.h).
#pragma once

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "morun/diagnostics.h"
#include "morun/image.h"
#include "morun/result.h"

// ---- Limits ---------------------------------------------------------------

// A model keeps every object of its file: storage grows with the objects,
// vertices and faces read, never with a count the file claims.
constexpr int kMqoMaxTextures = 100;  // slots of one texture pool
// Longest line read as one; a longer line reads as several. A face of
// kMqoMaxFaceCorners corners with texture coordinates fits many times over.
constexpr int kMqoMaxLineBytes = 1 << 20;
constexpr int kMqoNameBytes = 256;      // names in the file and composed paths, with the NUL
constexpr int kMqoPoolPathBytes = 260;  // paths kept in the pool, with the NUL
static_assert(kMqoNameBytes <= kMqoPoolPathBytes, "a composed path always fits a pool slot");

// Caps on what a file may ask for. A chunk whose count is above its cap (or
// negative) is read past and stores nothing. Counts never size storage: every
// vertex, face and corner kept was read from a line (or, for BVertex, from
// bytes that are in the file), so memory stays proportional to the file.
constexpr long kMqoMaxFileBytes = 256L * 1024 * 1024;  // larger model files fail to load
constexpr int kMqoMaxVertices = 4000000;               // per object
constexpr int kMqoMaxFaces = 4000000;                  // per object
constexpr int kMqoMaxMaterials = 10000;                // per Material chunk
constexpr int kMqoBinaryVectorBytes = 12;              // one BVertex vector: 3 little-endian floats
// Corners of one face. Ear clipping costs up to the cube of a face's corners,
// so a larger face is skipped as one that cannot be triangulated.
constexpr int kMqoMaxFaceCorners = 1024;
// Texture images: at most the 64 megapixels every image reader of ours keeps
// (one pixel buffer within 256 MiB) and this many pixels a side, checked
// from the header before a buffer is allocated.
constexpr int64_t kMqoMaxTexturePixels = kImageMaxPixels;
constexpr int kMqoMaxTextureSide = 16384;
static_assert(int64_t{kMqoMaxTextureSide} * 4 <= INT32_MAX, "a row's bytes fit an int");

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
    int32_t textured = 0;        // 1: texturedVertices, textureSlot and textureHandle are used
    int32_t textureSlot = -1;    // the pool slot of its texture; -1 when none could be made
    uint32_t textureHandle = 0;  // the slot's texture name; 0 while its upload waits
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

// What became of an object's faces: every face line read is counted once,
// as triangles or under the reason it was skipped.
struct MqoFaceStats {
    int64_t facesRead = 0;
    int64_t trianglesMade = 0;          // mirrored copies included
    int64_t skippedEdge = 0;            // fewer than three corners: skipped quietly
    int64_t skippedDegenerate = 0;      // no area: every corner on one line or point
    int64_t skippedBadIndex = 0;        // a vertex or material that does not exist
    int64_t skippedUntriangulable = 0;  // self-crossing, or more than kMqoMaxFaceCorners corners
};

// One Object chunk, built.
struct MqoModelObject {
    std::array<char, kMqoNameBytes> name{};  // token after "Object ", quotes included
    int32_t visible = 0;                     // 0: never drawn
    int32_t flatShading = 0;                 // 1 when the file's shading is 0 or missing
    // Batch k holds the faces of material k; the faces without a material (no
    // M(...) or M(-1)) are in batch "number of materials", which has the
    // default material. As many batches as the highest one used + 1.
    std::vector<MqoBatch> batches;
    MqoFaceStats faceStats;
};

// What became of one material's texture, for reports (`morun-model info`).
struct MqoMaterialReport {
    std::string name;         // as the file writes it, without quotes
    std::string textureName;  // inside tex(...); empty when none
    std::string texturePath;  // the file found for it; empty when none was found
    std::string alphaName;    // inside aplane(...)
    std::string alphaPath;
    int32_t textureSlot = -1;  // the pool slot of its texture, -1 when none could be made
};

struct MqoModel {
    uint8_t opacity = 0;                  // 255 once the file opened; scales the material alphas
    std::vector<MqoModelObject> objects;  // every Object chunk, in file order
    std::vector<MqoMaterialReport> materials;  // the file's materials, in order
};

// ---- Texture upload: the caller's ---------------------------------------------

// Where pooled textures go. `upload` makes a texture from width x height RGBA
// pixels (top row first) and returns its name, never 0 ("no texture");
// `release` deletes one it made. Both get `user` back. An uploader without
// functions hands out names 1, 2, 3 ... (pool slot + 1) and keeps nothing.
struct MqoTextureUploader {
    unsigned (*upload)(void* user, const unsigned char* rgba, int width, int height) = nullptr;
    void (*release)(void* user, unsigned textureHandle) = nullptr;
    void* user = nullptr;
};

// The viewer's: real GL textures (mqoGlTextureCreate, mqoGlTextureDelete);
// needs the context in which the models are drawn to be current.
MqoTextureUploader mqoGlTextureUploader();

// One upload as mqoRecordingUploader saw it.
struct MqoUploadRecord {
    unsigned textureHandle = 0;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width x height x 4, as uploaded
    bool deleted = false;             // released since
};
// Records every upload in `records`, in order, and hands out names 1, 2, 3 ...
// (its record count + 1) as glGenTextures would; a release marks its record
// deleted. `records` must outlive the pools that use the uploader.
MqoTextureUploader mqoRecordingUploader(std::vector<MqoUploadRecord>* records);

// ---- The texture pool: the caller's ----------------------------------------

// The file a path names, whatever its spelling ("t.png", "./t.png", a link):
// device and inode; both 0 when the path names no file.
struct MqoFileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
};

struct MqoTextureImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;  // width x height x 4, top row first
};

struct MqoTextureSlot {
    uint32_t textureHandle = 0;  // owned by the pool; 0 while the upload waits
    int32_t width = 0;           // of the image read, pixels
    int32_t height = 0;
    std::array<char, kMqoPoolPathBytes> texturePath{};  // the file opened
    std::array<char, kMqoPoolPathBytes> alphaPath{};    // empty when none
    MqoFileIdentity textureFile;                        // of the files read
    MqoFileIdentity alphaFile;
    uint8_t alphaLevel = 0;   // 255 for a filled slot; lookups match only those
    MqoTextureImage waiting;  // the decoded pixels until mqoTexturePoolUpload; then empty
};

// The textures of every model loaded with it: each distinct pair of texture
// and alpha file is decoded once, however many models and materials name it.
// Made by the caller, one per set of models drawn in one GL context; a test
// makes a fresh one. Its texture names stay valid until
// mqoTexturePoolRelease.
struct MqoTexturePool {
    std::array<MqoTextureSlot, kMqoMaxTextures> slots{};
    int32_t textureCount = 0;  // slots 0 .. textureCount-1 are in use, filled in order
    // Where a texture goes as it is pooled. Without functions, names 1, 2, 3 ...
    // (slot + 1) are handed out and the pixels are dropped.
    MqoTextureUploader uploader;
    // True: the uploader is not called yet (no GL context): the pixels wait in
    // their slots for mqoTexturePoolUpload and the slots' names are 0.
    bool uploadLater = false;
};

// Hands every waiting texture, in slot order, to `uploader`, which becomes the
// pool's; the pool uploads at once from now on (uploadLater is cleared). Models
// loaded before need mqoModelAttachTextures to draw their textures.
void mqoTexturePoolUpload(MqoTexturePool* pool, const MqoTextureUploader& uploader);

// Gives each textured batch of the model its slot's current texture name.
void mqoModelAttachTextures(MqoModel* model, const MqoTexturePool& pool);

// Deletes every uploaded texture (through the uploader's release; with the GL
// uploader the context must be current), drops waiting pixels and empties the
// pool; the uploader and uploadLater stay.
void mqoTexturePoolRelease(MqoTexturePool* pool);

// ---- Loading (mqo_parser.cpp) -----------------------------------------------

// A loaded model and what is worth telling about its load, in the order found:
// textures that are missing or cannot be read (FileNotFound, BadFile; `place`
// the texture's path as the model names it, or the file found for it), faces
// left out (Skipped; `place` the model and the object), chunks whose count is
// above our caps (LimitReached), a full texture pool (LimitReached).
struct MqoLoadedModel {
    MqoModel model;
    morun::Diagnostics diagnostics;
};

// The details of the texture diagnostics. A program that shows them in its
// own words tells them apart by these.
inline constexpr char kMqoTextureNotFound[] =
    "texture file not found; the material keeps its colour";
inline constexpr char kMqoTextureUnreadable[] =
    "texture cannot be read (cut short, damaged, or above 16384 pixels a side or 64 megapixels); "
    "the material keeps its colour";
inline constexpr char kMqoTextureUnsupported[] =
    "texture is in a format we do not read; the material keeps its colour";
inline constexpr char kMqoTexturePathTooLong[] =
    "texture path is longer than a pool slot holds (259 bytes); the material keeps its colour";
inline constexpr char kMqoAlphaNotFound[] = "alpha image not found; the texture goes without it";
inline constexpr char kMqoAlphaUnreadable[] =
    "alpha image cannot be read; the texture goes without it";
inline constexpr char kMqoAlphaUnsupported[] =
    "alpha image is in a format we do not read; the texture goes without it";
inline constexpr char kMqoAlphaSizeMismatch[] =
    "alpha image is not the texture's size; the material keeps its colour";
inline constexpr char kMqoTexturePoolFull[] =
    "the texture pool is full (100 textures); the material keeps its colour";
static_assert(kMqoPoolPathBytes == 260 && kMqoMaxTextures == 100 && kMqoMaxTextureSide == 16384 &&
                  kMqoMaxTexturePixels == int64_t{64} << 20,
              "the details name these limits");

// Loads a model, its textures pooled in `pool`. An error (FileNotFound: the
// file does not open or is no regular file; BadFile: larger than
// kMqoMaxFileBytes) names the file in its reason; the pool is untouched then.
// Whatever the file holds otherwise, the load succeeds with what could be read.
morun::Result<MqoLoadedModel> mqoModelLoad(const char* path, double scale, MqoTexturePool* pool);

// Releases the batches and their vertex arrays of every object; the objects
// stay, without batches. Null is ignored.
void mqoModelFree(MqoModel* model);

// ---- Textures (textures.cpp, texture_names.cpp) ------------------------------

// The file a material's texture name means, looked for in this order: the name
// as written (relative to `modelFolder`, the model's folder with its trailing
// separator, unless absolute); with "\" taken as "/"; matched without regard to
// letter case, folder by folder; for an absolute path (also a Windows one with
// a drive letter), its last component next to the model; all of these again
// with a Shift_JIS name converted to UTF-8; and last, for an ending that is no
// image kind we read, the name with its last three characters made "bmp".
// False when no regular file is found.
bool mqoFindTextureFile(const std::string& modelFolder, const std::string& name,
                        std::string* found);

// `name` made readable for a message: Shift_JIS converted to UTF-8, other
// bytes that are not UTF-8 as \xNN.
std::string mqoReadableName(const std::string& name);

// The pool slot for a texture file and an optional alpha file (alphaPath may
// be null), decoding each distinct pair once per pool and uploading it as the
// pool says; -1, with a diagnostic appended, when the pool is full or the
// images cannot be read.
int mqoSetTexturePool(MqoTexturePool* pool, const char* texturePath, const char* alphaPath,
                      morun::Diagnostics* diagnostics);

// Reads a texture image, and when alphaPath is not null the alpha image whose
// values replace its alpha channel. The kind comes from the file's first
// bytes: BMP (1, 4, 8 bits with a palette, RLE4 and RLE8, 16, 24 and 32 bits;
// the fourth byte is not alpha), PNG, JPEG (through stb_image), else TGA
// (true colour, grey, palette, each plain or RLE; 32 bits carry alpha). Any
// size up to kMqoMaxTextureSide a side and kMqoMaxTexturePixels. Alpha images:
// grey values, or the alpha of an image that has it, of the same size; one
// that cannot be read is left out, with a diagnostic. -1, with a diagnostic
// appended, when the colour image cannot be read or the alpha image has
// another size. `place` of each diagnostic: the path, made readable.
int mqoReadTextureImage(const char* texturePath, const char* alphaPath, MqoTextureImage* image,
                        morun::Diagnostics* diagnostics);

// The image resampled (bilinear, texel centres) to width x height.
MqoTextureImage mqoResampleRgba(const MqoTextureImage& image, int width, int height);

// ---- OpenGL (need a current context) ----------------------------------------

// A new texture: unpack and pack alignment 4, linear filtering, level 0 only,
// GL_RGBA8 from GL_RGBA bytes; no wrap mode or texture environment. Leaves
// texture 0 bound and returns the name.
// A GL without non-power-of-two textures (before 2.0 and without
// ARB_texture_non_power_of_two), or with a smaller GL_MAX_TEXTURE_SIZE, gets
// the image resampled to the power-of-two size it can take.
unsigned mqoGlTextureCreate(const unsigned char* rgba, int width, int height);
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
