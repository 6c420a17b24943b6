// The MQO text parser. A chunk is known by its keyword, the first word of a
// line at a chunk boundary (the top level, or directly inside an Object), never
// by a word elsewhere in a line; chunks and sub-chunks it does not use are
// skipped whole, braces counted outside quoted names, however they are
// indented. Lines end in LF or CR-LF. Everything read lives only while one file
// loads; the model keeps what mesh building makes of it.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "mesh.h"
#include "morun/files.h"
#include "morun/model.h"
#include "mqo_records.h"

namespace {

using Line = std::string;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// One line without its LF or CR-LF, at most kMqoMaxLineBytes characters; a
// longer line reads as several. False at the end of the file.
bool readLine(FILE* file, Line& line) {
    line.clear();
    int c = 0;
    while (line.size() < static_cast<size_t>(kMqoMaxLineBytes) &&
           (c = getc_unlocked(file)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(static_cast<char>(c));
    }
    return !line.empty();
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

const char* skipBlanks(const char* p) {
    while (isBlank(*p)) ++p;
    return p;
}

// The line's first word: letters, digits and underscores after the indentation.
std::string_view keyword(const Line& line) {
    const char* start = skipBlanks(line.c_str());
    const char* end = start;
    while (std::isalnum(static_cast<unsigned char>(*end)) || *end == '_') ++end;
    return std::string_view(start, end - start);
}

// What follows the keyword.
const char* afterKeyword(const Line& line) {
    const std::string_view word = keyword(line);
    return skipBlanks(word.data() + word.size());
}

// Braces the line opens less those it closes, outside double quotes.
int braceBalance(const Line& line) {
    int balance = 0;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        balance += c == '{';
        balance -= c == '}';
    }
    return balance;
}

// The line that ends a chunk of plain lines: it starts with "}".
bool closesChunk(const Line& line) {
    return *skipBlanks(line.c_str()) == '}';
}

// Reads past a chunk whose opening line left `depth` braces open.
void skipChunk(FILE* file, int depth) {
    Line line;
    while (depth > 0 && readLine(file, line)) depth += braceBalance(line);
}

// A number after the keyword, or `fallback` when none is there.
int intAfter(const Line& line, int fallback) {
    const char* text = afterKeyword(line);
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text) return fallback;
    return static_cast<int>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

float floatAfter(const Line& line, float fallback) {
    const char* text = afterKeyword(line);
    char* end = nullptr;
    const float value = std::strtof(text, &end);
    return end == text ? fallback : value;
}

// Up to `count` numbers from `text`; reading stops at the first that does not
// convert, leaving the rest as they were. Returns how many were read.
int readFloats(const char* text, float* values, int count) {
    for (int i = 0; i < count; ++i) {
        char* end = nullptr;
        const float value = std::strtof(text, &end);
        if (end == text) return i;
        values[i] = value;
        text = end;
    }
    return count;
}

// How many entries a chunk may keep: its count, or none when the count is
// negative or above `cap`; such a chunk is read past and stores nothing.
size_t cappedCount(int count, int cap) {
    return count >= 0 && count <= cap ? count : 0;
}

float littleEndianFloat(const unsigned char* bytes) {
    const uint32_t bits = uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
                          uint32_t{bytes[3]} << 24;
    return std::bit_cast<float>(bits);
}

// Bytes between the read position and the end of the file, -1 if unknown.
long bytesLeft(FILE* file) {
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(file);
    if (std::fseek(file, position, SEEK_SET) != 0 || end < position) return -1;
    return end - position;
}

// A quoted string at `p` ("..." without escapes), or an unquoted run up to a
// blank or `stop`. Advances `p` past it. False when a quote is not closed.
bool readName(const char** p, char stop, std::string_view* name) {
    const char* start = *p;
    if (*start == '"') {
        const char* close = std::strchr(start + 1, '"');
        if (!close) return false;
        *name = std::string_view(start + 1, close - start - 1);
        *p = close + 1;
        return true;
    }
    const char* end = start;
    while (*end && !isBlank(*end) && *end != stop) ++end;
    *name = std::string_view(start, end - start);
    *p = end;
    return true;
}

void copyName(std::string_view name, std::array<char, kMqoNameBytes>& out) {
    const size_t length = std::min<size_t>(name.size(), kMqoNameBytes - 1);
    std::memcpy(out.data(), name.data(), length);
    out[length] = '\0';
}

// One attribute of a material or face line: a word and what stands between
// its brackets (a quoted name keeps its quotes). False at the end of the line.
struct Attribute {
    std::string_view key;
    const char* values = nullptr;  // just after "("
    std::string_view quoted;       // the name when the values are one quoted string
    bool hasQuoted = false;
};

bool nextAttribute(const char** p, Attribute* attribute) {
    const char* at = *p;
    while (*at) {
        if (!std::isalpha(static_cast<unsigned char>(*at))) {
            if (*at == '"') {  // a quoted word (a material's name) is not an attribute
                const char* close = std::strchr(at + 1, '"');
                if (!close) return false;
                at = close + 1;
            } else {
                ++at;
            }
            continue;
        }
        const char* start = at;
        while (std::isalnum(static_cast<unsigned char>(*at)) || *at == '_') ++at;
        const std::string_view key(start, at - start);
        const char* open = skipBlanks(at);
        if (*open != '(') continue;
        attribute->key = key;
        attribute->values = open + 1;
        attribute->hasQuoted = false;
        const char* inside = skipBlanks(open + 1);
        const char* close = nullptr;
        if (*inside == '"') {
            const char* endQuote = std::strchr(inside + 1, '"');
            if (!endQuote) return false;
            attribute->quoted = std::string_view(inside + 1, endQuote - inside - 1);
            attribute->hasQuoted = true;
            close = std::strchr(endQuote + 1, ')');
        } else {
            close = std::strchr(inside, ')');
        }
        *p = close ? close + 1 : inside + std::strlen(inside);
        return true;
    }
    *p = at;
    return false;
}

// A material line: its quoted name, then attributes in any order, each
// optional; unknown ones are ignored. What a line does not give takes the
// modeller's default for a new material: white, dif 0.8, amb 0.6, emi 0,
// spc 0, power 5.
void parseMaterialLine(const Line& line, MqoMaterialEntry& material) {
    float col[4] = {1, 1, 1, 1};
    float dif = 0.8f, amb = 0.6f, emi = 0.0f, spc = 0.0f, power = 5.0f;
    material = MqoMaterialEntry{};
    const char* p = skipBlanks(line.c_str());
    std::string_view name;
    if (*p == '"' && readName(&p, '\0', &name)) copyName(name, material.name);
    Attribute a;
    while (nextAttribute(&p, &a)) {
        if (a.key == "col")
            readFloats(a.values, col, 4);
        else if (a.key == "dif")
            readFloats(a.values, &dif, 1);
        else if (a.key == "amb")
            readFloats(a.values, &amb, 1);
        else if (a.key == "emi")
            readFloats(a.values, &emi, 1);
        else if (a.key == "spc")
            readFloats(a.values, &spc, 1);
        else if (a.key == "power")
            readFloats(a.values, &power, 1);
        else if (a.key == "tex" && a.hasQuoted)
            copyName(a.quoted, material.textureName);
        else if (a.key == "aplane" && a.hasQuoted)
            copyName(a.quoted, material.alphaName);
    }
    const float r = col[0], g = col[1], b = col[2], alpha = col[3];
    // Single-precision products; alpha is never scaled.
    material.baseColor = {r, g, b, alpha};
    material.diffuse = {r * dif, g * dif, b * dif, alpha};
    material.ambient = {r * amb, g * amb, b * amb, alpha};
    material.emission = {r * emi, g * emi, b * emi, alpha};
    material.specular = {r * spc, g * spc, b * spc, alpha};
    material.specularPower = power;
    // An empty name names no texture; an alpha image only goes with a texture.
    material.hasTexture = material.textureName[0] != '\0' ? 1 : 0;
    if (!material.hasTexture) material.alphaName[0] = '\0';
}

// A face line: its corner count, then V(...), M(...), UV(...) and attributes
// we do not use, in any order. Corners are kept as their indices are read.
void parseFaceLine(const Line& line, MqoFaceEntry& face, std::vector<MqoFaceCorner>* corners) {
    const char* p = line.c_str();
    char* end = nullptr;
    const long count = std::strtol(p, &end, 10);
    face.cornerCount = end == p ? 0 : static_cast<int32_t>(std::clamp<long>(count, 0, INT32_MAX));
    p = end;
    face.firstCorner = static_cast<int32_t>(corners->size());
    face.cornersRead = 0;
    face.material = -1;
    const bool built = mqoFaceCornerCountIsBuilt(face.cornerCount);
    const char* uv = nullptr;
    Attribute a;
    while (nextAttribute(&p, &a)) {
        if (a.key == "V" && built && face.cornersRead == 0) {
            const char* list = a.values;
            for (int i = 0; i < face.cornerCount; ++i) {
                const long index = std::strtol(list, &end, 10);
                if (end == list) break;
                list = end;
                corners->push_back(
                    {static_cast<int32_t>(std::clamp<long>(index, -1, INT32_MAX)), {}});
            }
            face.cornersRead = static_cast<int32_t>(corners->size()) - face.firstCorner;
        } else if (a.key == "M") {
            const long m = std::strtol(a.values, &end, 10);
            face.material =
                end == a.values ? 0 : static_cast<int32_t>(std::clamp<long>(m, -1, INT32_MAX));
        } else if (a.key == "UV") {
            uv = a.values;
        }
    }
    // Texture coordinates once the corners are known, whatever the order.
    if (!uv) return;
    for (int i = 0; i < face.cornersRead; ++i) {
        float pair[2] = {0, 0};
        const int read = readFloats(uv, pair, 2);
        MqoFaceCorner& corner = (*corners)[face.firstCorner + i];
        for (int k = 0; k < read; ++k) corner.uv[k] = pair[k];
        if (read < 2) return;
        // Past the two numbers just read.
        for (int k = 0; k < 2; ++k) {
            char* after = nullptr;
            std::strtof(uv, &after);
            uv = after;
        }
    }
}

// The folder part of a model path, up to and including the later of its last
// backslash and last slash; empty for a bare file name.
std::string folderPrefix(const char* modelPath) {
    const std::string path(modelPath);
    const size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Looks up the texture (and alpha image) of every textured material, in
// material order, and pools what was found. A texture that cannot be found
// leaves the material its colour, with a diagnostic naming the path the model
// gives.
void registerTextures(std::span<MqoMaterialEntry> materials, const std::string& folder,
                      MqoTexturePool* pool, std::vector<MqoMaterialReport>* reports,
                      morun::Diagnostics* diagnostics) {
    for (MqoMaterialEntry& material : materials) {
        MqoMaterialReport& report = reports->emplace_back();
        report.name = material.name.data();
        report.textureName = material.textureName.data();
        report.alphaName = material.alphaName.data();
        material.textureSlot = -1;
        if (material.hasTexture != 1) continue;
        if (!mqoFindTextureFile(folder, report.textureName, &report.texturePath)) {
            diagnostics->push_back({morun::DiagnosticKind::FileNotFound,
                                    mqoReadableName(folder + report.textureName),
                                    kMqoTextureNotFound});
            continue;
        }
        // An alpha image that cannot be found is reported; the texture goes without it.
        const bool hasAlpha = !report.alphaName.empty();
        if (hasAlpha && !mqoFindTextureFile(folder, report.alphaName, &report.alphaPath)) {
            diagnostics->push_back({morun::DiagnosticKind::FileNotFound,
                                    mqoReadableName(folder + report.alphaName), kMqoAlphaNotFound});
        }
        material.textureSlot = mqoSetTexturePool(
            pool, report.texturePath.c_str(),
            report.alphaPath.empty() ? nullptr : report.alphaPath.c_str(), diagnostics);
        if (material.textureSlot >= 0)
            material.textureHandle = pool->slots[material.textureSlot].textureHandle;
        report.textureSlot = material.textureSlot;
    }
}

std::string plural(int64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Where in the model an object's diagnostics point: the model and the
// object's name as the file writes it.
std::string objectPlace(const char* path, const std::array<char, kMqoNameBytes>& name) {
    return std::string(path) + ": Object " + mqoReadableName(name.data());
}

// Chunks that asked for more than our caps: their entries were not kept.
void reportRefusedChunks(const char* path, std::span<const MqoParsedObject> objects,
                         morun::Diagnostics* diagnostics) {
    for (const MqoParsedObject& object : objects) {
        const auto refused = [&](int64_t asked, const char* chunk, const char* one, const char* many,
                                 int cap) {
            if (asked <= 0) return;
            diagnostics->push_back({morun::DiagnosticKind::LimitReached,
                                    objectPlace(path, object.name),
                                    std::string(chunk) + " chunk asks for " +
                                        plural(asked, one, many) + ", more than the " +
                                        std::to_string(cap) +
                                        " an object may have; none of them was kept"});
        };
        refused(object.verticesRefused, "vertex", "vertex", "vertices", kMqoMaxVertices);
        refused(object.facesRefused, "face", "face", "faces", kMqoMaxFaces);
    }
}

// Faces that draw nothing because the file is wrong. Edges and faces without
// area are left out quietly: modellers write them on purpose.
void reportSkippedFaces(const char* path, const MqoModel& model, morun::Diagnostics* diagnostics) {
    for (const MqoModelObject& object : model.objects) {
        const MqoFaceStats& stats = object.faceStats;
        if (stats.skippedBadIndex > 0) {
            diagnostics->push_back(
                {morun::DiagnosticKind::Skipped, objectPlace(path, object.name),
                 plural(stats.skippedBadIndex, "face", "faces") +
                     " left out: a corner names a vertex, or the face a material, that does "
                     "not exist"});
        }
        if (stats.skippedUntriangulable > 0) {
            diagnostics->push_back({morun::DiagnosticKind::Skipped, objectPlace(path, object.name),
                                    plural(stats.skippedUntriangulable, "face", "faces") +
                                        " left out: the outline crosses itself, or has more than " +
                                        std::to_string(kMqoMaxFaceCorners) + " corners"});
        }
    }
}

}  // namespace

morun::Result<MqoLoadedModel> mqoModelLoad(const char* path, double scale, MqoTexturePool* pool) {
    if (!path || !pool)
        return morun::Error{morun::ErrorCode::InvalidArgument,
                            "no model path or texture pool given"};
    MqoLoadedModel loaded;
    morun::Error error;
    if (mqoParseFile(&loaded.model, path, scale, pool, &loaded.diagnostics, &error) == 0)
        return error;
    return loaded;
}

int mqoParseFile(MqoModel* model, const char* path, double scale, MqoTexturePool* pool,
                 morun::Diagnostics* diagnostics, morun::Error* error) {
    const char* reason = nullptr;
    File file(fileOpenRegular(path, "rb", &reason));
    if (!file) {
        *error = {morun::ErrorCode::FileNotFound, std::string(path) + ": " + reason};
        return 0;
    }
    // Only regular files of bounded size: a directory opens too.
    struct stat info;
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        *error = {morun::ErrorCode::FileNotFound, std::string(path) + ": not a regular file"};
        return 0;
    }
    if (info.st_size > kMqoMaxFileBytes) {
        *error = {morun::ErrorCode::BadFile, std::string(path) + ": larger than " +
                                                 std::to_string(kMqoMaxFileBytes >> 20) + " MiB (" +
                                                 std::to_string(info.st_size) + " bytes)"};
        return 0;
    }
    model->opacity = 255;

    std::vector<MqoParsedObject> objects;
    std::vector<MqoMaterialEntry> materials;
    Line line;
    bool first = true;
    while (readLine(file.get(), line)) {
        if (first && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);  // a UTF-8 mark
        first = false;
        const std::string_view word = keyword(line);
        const int depth = braceBalance(line);
        if (word == "Eof") break;
        if (word == "Material" && depth > 0) {
            // A new chunk replaces the previous materials.
            materials.clear();
            const int count = intAfter(line, 0);
            if (count > kMqoMaxMaterials) {
                diagnostics->push_back({morun::DiagnosticKind::LimitReached, path,
                                        "Material chunk asks for " +
                                            plural(count, "material", "materials") +
                                            ", more than the " + std::to_string(kMqoMaxMaterials) +
                                            " a model may have; none of them was kept"});
            }
            mqoParseMaterialChunk(file.get(), cappedCount(count, kMqoMaxMaterials), &materials);
        } else if (word == "Object" && depth > 0) {
            MqoParsedObject& object = objects.emplace_back();
            const char* p = afterKeyword(line);
            std::string_view name;
            // The name keeps its quotes, as the file writes it.
            if (*p == '"') {
                const char* close = std::strchr(p + 1, '"');
                name = close ? std::string_view(p, close - p + 1) : std::string_view(p);
            } else {
                readName(&p, '{', &name);
            }
            copyName(name, object.name);
            mqoParseObjectChunk(file.get(), &object);
        } else if (depth > 0) {
            skipChunk(file.get(), depth);  // Scene, BackImage, MaterialEx2, Thumbnail ...
        }
    }
    file.reset();

    reportRefusedChunks(path, objects, diagnostics);
    registerTextures(materials, folderPrefix(path), pool, &model->materials, diagnostics);
    mqoBuildObjects(model, materials, scale, objects);
    reportSkippedFaces(path, *model, diagnostics);
    return 1;
}

void mqoParseMaterialChunk(FILE* file, size_t count, std::vector<MqoMaterialEntry>* materials) {
    Line line;
    while (readLine(file, line) && !closesChunk(line)) {
        if (const int depth = braceBalance(line); depth > 0) {
            skipChunk(file, depth);  // a sub-chunk of a newer writer
            continue;
        }
        if (*skipBlanks(line.c_str()) == '\0') continue;
        if (materials->size() < count) parseMaterialLine(line, materials->emplace_back());
    }
}

void mqoParseObjectChunk(FILE* file, MqoParsedObject* object) {
    Line line;
    while (readLine(file, line) && !closesChunk(line)) {
        const std::string_view word = keyword(line);
        const int depth = braceBalance(line);
        if (word == "visible") {
            object->visible = intAfter(line, object->visible);
        } else if (word == "shading") {
            object->shading = intAfter(line, object->shading);
        } else if (word == "facet") {
            object->facet = floatAfter(line, object->facet);
        } else if (word == "mirror") {
            object->mirror = intAfter(line, object->mirror);
        } else if (word == "mirror_axis") {
            object->mirrorAxis = intAfter(line, object->mirrorAxis);
        } else if (word == "mirror_dis") {
            object->mirrorDistance = floatAfter(line, object->mirrorDistance);
        } else if (word == "translation" || word == "rotation") {
            std::array<float, 3>& target =
                word == "translation" ? object->translation : object->rotation;
            readFloats(afterKeyword(line), target.data(), 3);
        } else if (word == "vertex" && depth > 0) {
            const int count = intAfter(line, 0);
            object->vertices.clear();
            object->verticesRefused = count > kMqoMaxVertices ? count : 0;
            mqoParseVertexChunk(file, cappedCount(count, kMqoMaxVertices), &object->vertices);
        } else if (word == "BVertex" && depth > 0) {
            const int count = intAfter(line, 0);
            object->vertices.clear();
            object->verticesRefused = count > kMqoMaxVertices ? count : 0;
            mqoParseBinaryVertexChunk(file, cappedCount(count, kMqoMaxVertices), &object->vertices);
        } else if (word == "face" && depth > 0) {
            const int count = intAfter(line, 0);
            object->faces.clear();
            object->corners.clear();
            object->facesRefused = count > kMqoMaxFaces ? count : 0;
            mqoParseFaceChunk(file, cappedCount(count, kMqoMaxFaces), &object->faces,
                              &object->corners);
        } else if (depth > 0) {
            skipChunk(file, depth);  // vertexattr { uid { ... } } and the like
        }
    }
}

void mqoParseVertexChunk(FILE* file, size_t count, std::vector<MqoVec3>* vertices) {
    Line line;
    while (readLine(file, line) && !closesChunk(line)) {
        if (vertices->size() >= count) continue;
        float xyz[3] = {0, 0, 0};
        if (readFloats(line.c_str(), xyz, 3) == 0) continue;  // not a vertex line
        vertices->push_back({xyz[0], xyz[1], xyz[2]});
    }
}

int mqoParseBinaryVertexChunk(FILE* file, size_t slots, std::vector<MqoVec3>* vertices) {
    Line line;
    if (!readLine(file, line)) return -1;
    const char* vector = std::strstr(line.c_str(), "Vector");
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
            // The bytes are in the file (checked above), so storage follows data.
            vertices->reserve(std::min<size_t>(slots, count));
            unsigned char bytes[kMqoBinaryVectorBytes];
            for (int i = 0; i < count; ++i) {
                if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) break;
                if (vertices->size() >= slots) continue;
                vertices->push_back({littleEndianFloat(bytes), littleEndianFloat(bytes + 4),
                                     littleEndianFloat(bytes + 8)});
            }
        } else {
            std::fseek(file, byteCount, SEEK_CUR);  // skipped whole
        }
    }
    // The rest of the data's line, then the chunk's closing line.
    while (readLine(file, line) && !closesChunk(line)) {
    }
    return count;
}

void mqoParseFaceChunk(FILE* file, size_t count, std::vector<MqoFaceEntry>* faces,
                       std::vector<MqoFaceCorner>* corners) {
    Line line;
    while (readLine(file, line) && !closesChunk(line)) {
        if (faces->size() >= count) continue;
        if (*skipBlanks(line.c_str()) == '\0') continue;
        parseFaceLine(line, faces->emplace_back(), corners);
    }
}
