// The MQO text parser: a substring scanner, not a grammar. A chunk is found by a
// keyword anywhere in a line and ends at the first line that contains "}";
// nested readers consume their own closing lines. Everything read lives only
// while one file loads; the model keeps what mesh building makes of it.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string>

#include "morun/console.h"
#include "morun/files.h"
#include "mesh.h"
#include "morun/model.h"
#include "mqo_records.h"

namespace {

using Line = std::array<char, kMqoLineBytes>;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// At most kMqoLineBytes - 1 characters, newline included when it fits. The file
// is read in binary mode, so a carriage return stays in the line, where no
// keyword search or number format minds it.
bool readLine(FILE* file, Line& line) {
    return std::fgets(line.data(), kMqoLineBytes, file);
}

bool contains(const Line& line, const char* key) {
    return std::strstr(line.data(), key);
}

void skipToChunkEnd(FILE* file) {
    Line line;
    while (readLine(file, line) && !contains(line, "}")) {
    }
}

// Bytes between the read position and the end of the file, -1 if unknown.
long bytesLeft(FILE* file) {
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (std::fseek(file, position, SEEK_SET) != 0 || end < position) return -1;
    return end - position;
}

// How many entries a chunk's array gets: its count, or none when the count is
// negative or above `cap`; such a chunk is read past and stores nothing.
size_t cappedCount(int count, int cap) {
    return count >= 0 && count <= cap ? count : 0;
}

// As cappedCount, and the count must also fit what is left of `budget`, which
// it then takes off.
size_t budgetedCount(int count, int cap, int64_t* budget) {
    const size_t entries = count <= *budget ? cappedCount(count, cap) : 0;
    *budget -= static_cast<int64_t>(entries);
    return entries;
}

float littleEndianFloat(const unsigned char* bytes) {
    const uint32_t bits = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                          uint32_t{bytes[3]} << 24;
    return std::bit_cast<float>(bits);
}

// The name inside key(...): it starts `skip` characters after the start of the
// key and ends two characters before the first ")" after it, which drops the
// quotes of the usual key("name") without testing them. False without ")".
bool copyQuotedName(const char* key, int skip, std::array<char, kMqoNameBytes>& name) {
    const char* close = std::strchr(key, ')');
    if (!close) return false;
    const long length = std::clamp<long>((close - key) - 1 - skip, 0, kMqoNameBytes - 1);
    std::memcpy(name.data(), key + std::min<long>(skip, close - key), length);
    name[length] = '\0';
    return true;
}

void parseMaterialLine(const Line& line, MqoMaterialEntry& material) {
    float r = 0, g = 0, b = 0, a = 0, dif = 0, amb = 0, emi = 0, spc = 0, power = 0;
    // Values the line does not supply stay 0.
    if (const char* col = std::strstr(line.data(), "col(")) {
        std::sscanf(col, "col(%f %f %f %f) dif (%f) amb(%f) emi(%f) spc(%f) power(%f)", &r, &g, &b,
                    &a, &dif, &amb, &emi, &spc, &power);
    }
    // Single-precision products; alpha is never scaled.
    material.baseColor = {r, g, b, a};
    material.diffuse = {r * dif, g * dif, b * dif, a};
    material.ambient = {r * amb, g * amb, b * amb, a};
    material.emission = {r * emi, g * emi, b * emi, a};
    material.specular = {r * spc, g * spc, b * spc, a};
    material.specularPower = power;
    material.hasTexture = 0;
    material.textureName[0] = '\0';
    material.alphaName[0] = '\0';
    const char* tex = std::strstr(line.data(), "tex(");
    if (!tex || !copyQuotedName(tex, 5, material.textureName)) return;
    material.hasTexture = 1;
    const char* aplane = std::strstr(line.data(), "aplane(");
    if (aplane && !copyQuotedName(aplane, 8, material.alphaName)) material.alphaName[0] = '\0';
}

// What sscanf's %d reads, without its set-up cost per call: white space, a
// sign and decimal digits, kept as an int the way glibc's scanf keeps the long
// it converts. False, with `value` untouched, when no digit follows.
bool readDecimal(const char** text, int32_t* value) {
    char* end = nullptr;
    const long parsed = std::strtol(*text, &end, 10);
    if (end == *text) return false;
    *value = static_cast<int32_t>(parsed);
    *text = end;
    return true;
}

// A face line's lists: vertex indices one after another, texture coordinates
// four corners to a sscanf call (one call for a triangle or quadrilateral). A
// value that does not convert stops the reading and keeps the rest as they
// were, as one sscanf with a conversion per value would: a blank in a format
// matches any white space, none included, and %d and %f skip leading white
// space themselves. readUVGroup returns false when reading stopped early.
void readVertexIndices(const char* list, std::span<MqoFaceCorner> corners) {
    for (MqoFaceCorner& corner : corners) {
        if (!readDecimal(&list, &corner.vertexIndex)) return;
    }
}

bool readUVGroup(const char** list, std::span<MqoFaceCorner> group) {
    std::array<float, 8> v{};
    int used = 0;
    int read = 0;
    const int wanted = 2 * static_cast<int>(group.size());
    switch (group.size()) {
        case 1: read = std::sscanf(*list, "%f %f%n", &v[0], &v[1], &used); break;
        case 2:
            read = std::sscanf(*list, "%f %f %f %f%n", &v[0], &v[1], &v[2], &v[3], &used);
            break;
        case 3:
            read = std::sscanf(*list, "%f %f %f %f %f %f%n", &v[0], &v[1], &v[2], &v[3], &v[4],
                               &v[5], &used);
            break;
        default:
            read = std::sscanf(*list, "%f %f %f %f %f %f %f %f%n", &v[0], &v[1], &v[2], &v[3],
                               &v[4], &v[5], &v[6], &v[7], &used);
            break;
    }
    for (int i = 0; i < read; ++i) group[i / 2].uv[i % 2] = v[i];
    *list += used;
    return read == wanted;
}

void readCornerUVs(const char* list, std::span<MqoFaceCorner> corners) {
    for (size_t first = 0; first < corners.size(); first += 4) {
        const auto group = corners.subspan(first, std::min<size_t>(4, corners.size() - first));
        if (!readUVGroup(&list, group)) return;
    }
}

void parseFaceLine(const Line& line, MqoFaceEntry& face, std::vector<MqoFaceCorner>* corners) {
    const char* text = line.data();
    readDecimal(&text, &face.cornerCount);
    face.firstCorner = static_cast<int32_t>(corners->size());
    face.cornersRead = mqoFaceCornerCountIsBuilt(face.cornerCount) ? face.cornerCount : 0;
    corners->resize(corners->size() + face.cornersRead);
    const std::span<MqoFaceCorner> own = std::span(*corners).subspan(face.firstCorner);
    // The first "V(" is the vertex list: it comes before "UV(".
    if (const char* list = std::strstr(line.data(), "V(")) readVertexIndices(list + 2, own);
    face.material = -1;
    if (const char* m = std::strstr(line.data(), "M(")) {
        face.material = 0;
        m += 2;
        readDecimal(&m, &face.material);
    }
    if (const char* list = std::strstr(line.data(), "UV(")) readCornerUVs(list + 3, own);
}

// The folder part of a model path, up to and including the later of its last
// backslash and last slash; empty for a bare file name.
std::string folderPrefix(const char* modelPath) {
    const std::string path(modelPath);
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// A name with a colon (a drive letter) is used as it stands, any other is
// taken relative to the model's folder. False when the result does not fit.
bool composeImagePath(const std::string& prefix, const char* name,
                      std::array<char, kMqoNameBytes>& path) {
    const std::string composed = std::strchr(name, ':') ? std::string(name) : prefix + name;
    if (composed.size() >= path.size()) {
        consolePrintf("%s:テクスチャ読み込みエラー[%s]\n", ".\\GLMeshio", composed.c_str());
        return false;
    }
    std::memcpy(path.data(), composed.c_str(), composed.size() + 1);
    return true;
}

// Registers the texture of every textured material, in material order.
void registerTextures(std::span<MqoMaterialEntry> materials, const std::string& prefix) {
    for (MqoMaterialEntry& material : materials) {
        if (material.hasTexture != 1) continue;
        std::array<char, kMqoNameBytes> texturePath{};
        std::array<char, kMqoNameBytes> alphaPath{};
        material.textureHandle = -1;
        if (!composeImagePath(prefix, material.textureName.data(), texturePath)) continue;
        // An alpha path that does not fit is reported and the texture goes without it.
        const bool hasAlpha = material.alphaName[0] != '\0' &&
                              composeImagePath(prefix, material.alphaName.data(), alphaPath);
        material.textureHandle =
            mqoSetTexturePool(texturePath.data(), hasAlpha ? alphaPath.data() : nullptr);
    }
}

}  // namespace

MqoModel* mqoModelLoad(const char* path, double scale) {
    if (!mqoModule.initialised) mqoModuleInit();
    MqoModel* model = new (std::nothrow) MqoModel{};
    if (!model) return nullptr;
    if (mqoParseFile(model, path, scale) == 0) {
        mqoModelFree(model);
        delete model;
        return nullptr;
    }
    return model;
}

int mqoParseFile(MqoModel* model, const char* path, double scale) {
    if (!path) return 0;
    File file(fileOpenRegular(path, "rb", nullptr));
    if (!file) return 0;
    // Only regular files of bounded size: a directory opens too, and the size
    // bounds every allocation below.
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size > kMqoMaxFileBytes) {
        return 0;
    }
    model->opacity = 255;

    std::vector<MqoParsedObject> objects;
    objects.reserve(kMqoMaxParsedObjects);
    std::vector<MqoMaterialEntry> materials;
    // Every vertex or face entry of a file that means its counts takes a line
    // of at least one byte, so all the counts together never exceed its size.
    // Bounding them by it keeps a small file from asking for gigabytes of
    // zero-filled entries (50 objects at the per-object caps).
    int64_t entryBudget = info.st_size;
    Line line;
    while (readLine(file.get(), line)) {
        if (contains(line, "Material")) {
            // The count is read only from a line that starts with the keyword;
            // otherwise the previous count is used again. A new chunk replaces
            // the previous materials.
            int count = static_cast<int>(materials.size());
            std::sscanf(line.data(), "Material %d", &count);
            materials.assign(cappedCount(count, kMqoMaxMaterials), MqoMaterialEntry{});
            mqoParseMaterialChunk(file.get(), materials);
        }
        if (contains(line, "Object")) {
            MqoParsedObject object;
            std::sscanf(line.data(), "Object %255s", object.name.data());
            mqoParseObjectChunk(file.get(), &object, &entryBudget);
            // Chunks past the table are read and dropped.
            if (objects.size() < kMqoMaxParsedObjects) objects.push_back(std::move(object));
        }
    }
    file.reset();

    registerTextures(materials, folderPrefix(path));
    mqoBuildObjects(model, materials, scale, objects);
    return 1;
}

void mqoParseMaterialChunk(FILE* file, std::span<MqoMaterialEntry> materials) {
    Line line;
    size_t next = 0;
    while (readLine(file, line) && !contains(line, "}")) {
        if (next < materials.size()) parseMaterialLine(line, materials[next]);
        ++next;
    }
}

void mqoParseObjectChunk(FILE* file, MqoParsedObject* object, int64_t* entryBudget) {
    Line line;
    while (readLine(file, line) && !contains(line, "}")) {
        // A line goes through every test; the leading blank of each format
        // matches the indentation. "facet" is not "face ", "BVertex" not "vertex ".
        if (contains(line, "visible ")) std::sscanf(line.data(), " visible %d", &object->visible);
        if (contains(line, "shading ")) std::sscanf(line.data(), " shading %d", &object->shading);
        if (contains(line, "facet ")) std::sscanf(line.data(), " facet %f", &object->facet);
        if (contains(line, "vertex ")) {
            int count = static_cast<int>(object->vertices.size());
            std::sscanf(line.data(), " vertex %d", &count);
            object->vertices.assign(budgetedCount(count, kMqoMaxVertices, entryBudget), MqoVec3{});
            mqoParseVertexChunk(file, object->vertices);
        }
        if (contains(line, "BVertex")) {
            int count = static_cast<int>(object->vertices.size());
            std::sscanf(line.data(), " BVertex %d", &count);
            object->vertices.assign(budgetedCount(count, kMqoMaxVertices, entryBudget), MqoVec3{});
            mqoParseBinaryVertexChunk(file, object->vertices);
        }
        if (contains(line, "face ")) {
            int count = static_cast<int>(object->faces.size());
            std::sscanf(line.data(), " face %d", &count);
            object->faces.assign(budgetedCount(count, kMqoMaxFaces, entryBudget), MqoFaceEntry{});
            // Room for every face's corners at once: the store never moves while it fills.
            object->corners.clear();
            object->corners.reserve(object->faces.size() * kMqoMaxBuiltCorners);
            mqoParseFaceChunk(file, object->faces, &object->corners);
        }
    }
}

void mqoParseVertexChunk(FILE* file, std::span<MqoVec3> vertices) {
    Line line;
    size_t next = 0;
    while (readLine(file, line) && !contains(line, "}")) {
        if (next < vertices.size()) {
            MqoVec3& v = vertices[next];
            std::sscanf(line.data(), "%f %f %f", &v.x, &v.y, &v.z);
        }
        ++next;
    }
}

int mqoParseBinaryVertexChunk(FILE* file, std::span<MqoVec3> vertices) {
    Line line;
    if (!readLine(file, line)) return -1;
    const char* vector = std::strstr(line.data(), "Vector");
    if (!vector) return -1;
    int count = 0;
    int byteCount = -1;
    const bool counted = std::sscanf(vector, "Vector %d [%d]", &count, &byteCount) == 2;
    // The block is read by its byte count, never by lines: its floats may hold
    // the bytes of "}" or of a newline.
    const long left = bytesLeft(file);
    if (counted && byteCount >= 0 && byteCount <= left) {
        const bool usable = count >= 0 && count <= kMqoMaxVertices &&
                            int64_t{count} * kMqoBinaryVectorBytes == byteCount;
        if (usable) {
            unsigned char bytes[kMqoBinaryVectorBytes];
            for (int i = 0; i < count; ++i) {
                if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) break;
                if (static_cast<size_t>(i) >= vertices.size()) continue;
                vertices[i] = {littleEndianFloat(bytes), littleEndianFloat(bytes + 4),
                               littleEndianFloat(bytes + 8)};
            }
        } else {
            std::fseek(file, byteCount, SEEK_CUR);  // skipped whole
        }
    }
    // The rest of the data's line, then the chunk's closing line.
    skipToChunkEnd(file);
    return count;
}

void mqoParseFaceChunk(FILE* file, std::span<MqoFaceEntry> faces,
                       std::vector<MqoFaceCorner>* corners) {
    Line line;
    size_t next = 0;
    while (readLine(file, line) && !contains(line, "}")) {
        if (next < faces.size()) parseFaceLine(line, faces[next], corners);
        ++next;
    }
}
