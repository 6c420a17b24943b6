/*
 * Tests the loader for the modeller's text format, both end to end and one chunk reader at a time.
 * Whole-file tests write a model into a temporary folder and load it through the ParserTest
 * fixture, which keeps the last load's diagnostics and error and sends textures to a recording
 * pool. Chunk tests feed lines through MemoryFile to an mqoParse*Chunk function, then read the
 * next line to check that the reader stopped just past the chunk's closing brace. Helpers build
 * CR-LF text, raw little-endian float blocks and a sample model that the later tests reuse or
 * truncate.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "model/mqo_records.h"
#include "morun/model.h"
#include "tests/model/model_fixtures.h"
#include "tests/support/std_streams_capture.h"
#include "tests/support/test_support.h"

namespace {

using modeltest::bmpBytes;
using modeltest::makePicture;
using modeltest::ModelPtr;
using modeltest::Picture;
using modeltest::tgaBytes;
using testsupport::TempDir;

// Float bit patterns whose little-endian bytes hold '}' (0x7D) and '\n' (0x0A).
constexpr uint32_t kBinaryBits[9] = {0x41207D0A, 0x3F800A7D, 0x00000000, 0x40A00A0A, 0xC17D0000,
                                     0x3E7D0A7D, 0x0A7D0A0A, 0x427D7D0A, 0xBF0A0A7D};

// Writes the first `floats` bit patterns as raw bytes, least significant byte first whatever the
// host order, so 0x11223344 becomes 44 33 22 11. A block of n floats is 4n bytes, which gives the
// 36 bytes that "Vector 3 [36]" announces for nine floats.
std::string binaryVectors(const uint32_t* bits, int floats) {
    std::string bytes;
    for (int i = 0; i < floats; ++i) {
        // b runs 0 to 3, so the shift is 0, 8, 16 and 24 bits.
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>((bits[i] >> (8 * b)) & 0xff);
    }
    return bytes;
}

// Lines end in CR-LF, as the modeller writes them.
std::string crlf(const std::string& text) {
    // Puts a CR before every LF and leaves every other byte alone, so "a\nb" becomes "a\r\nb"; a
    // CR already in the text gains no second LF.
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Two materials with textures (one missing), one plain; a textured quad, a
// plain triangle and a triangle without material; a second object from a
// binary vertex block and without visible, shading or facet lines.
std::string sampleModel() {
    // The binary block is appended raw between two crlf pieces, so the 0x0A bytes inside the
    // floats are not turned into CR-LF and the block stays exactly 36 bytes long. "dif (0.500)" on
    // the plain material has a blank before its bracket on purpose, and the face "3 V(0 2 3)" has
    // no M( so that it falls into the default batch.
    return crlf(
               "Scene {\n"
               "\tambient 0.250 0.250 0.250\n"
               "}\n"
               "Material 3 {\n"
               "\t\"tex\" col(1.000 0.500 0.250 0.800) dif(0.800) amb(0.600) emi(0.100) "
               "spc(0.200) power(5.00) tex(\"t.bmp\") aplane(\"a.tga\")\n"
               "\t\"plain\" col(0.200 0.400 0.600 1.000) dif (0.500) amb(0.250) emi(0.000) "
               "spc(0.000) power(30.00)\n"
               "\t\"lost\" col(1.000 1.000 1.000 1.000) dif(1.000) amb(1.000) emi(0.000) "
               "spc(0.000) power(0.00) tex(\"nothere.bmp\")\n"
               "}\n"
               "Object \"quad\" {\n"
               "\tdepth 0\n"
               "\tvisible 15\n"
               "\tshading 1\n"
               "\tfacet 59.5\n"
               "\tcolor 0.898 0.498 0.698\n"
               "\tvertex 4 {\n"
               "\t\t0.0000 0.0000 0.0000\n"
               "\t\t0.0000 10.0000 0.0000\n"
               "\t\t10.0000 10.0000 0.0000\n"
               "\t\t10.0000 0.0000 0.0000\n"
               "\t}\n"
               "\tface 3 {\n"
               "\t\t4 V(0 1 2 3) M(0) UV(0.00000 0.00000 0.00000 1.00000 1.00000 1.00000 "
               "1.00000 0.00000)\n"
               "\t\t3 V(0 1 2) M(1)\n"
               "\t\t3 V(0 2 3)\n"
               "\t}\n"
               "}\n"
               "Object \"binary\" {\n"
               "\tBVertex 3 {\n"
               "\t\tVector 3 [36]\n") +
           binaryVectors(kBinaryBits, 9) +
           crlf(
               "\n"
               "\t}\n"
               "\tface 2 {\n"
               "\t\t3 V(0 1 2) M(2)\n"
               "\t\t3 V(2 1 0) M(1)\n"
               "\t}\n"
               "}\n"
               "Eof\n");
}

// A FILE over text in memory, for the chunk readers.
struct MemoryFile {
    // fmemopen reads straight from `bytes`' buffer, so the string must live as long as the stream;
    // `bytes` is declared first and is filled before the body opens the stream.
    explicit MemoryFile(const std::string& text) : bytes(text) {
        file = fmemopen(bytes.data(), bytes.size(), "rb");
    }
    // The stream is closed in the destructor body, before the member string that holds its buffer
    // is destroyed.
    ~MemoryFile() { std::fclose(file); }
    // Reads one line of at most 255 characters, keeping its newline. At end of file it returns
    // "(end)", so a test can tell a reader that swallowed the rest of the stream from one that
    // stopped at the right line.
    std::string nextLine() {
        char line[256] = {};
        return std::fgets(line, sizeof line, file) ? line : "(end)";
    }
    std::string bytes;
    FILE* file;
};

// Restores the working directory when it goes.
class WorkingDirectory {
public:
    // The current folder is saved before it is changed, so relative paths in a test resolve inside
    // `path` until this object goes out of scope.
    explicit WorkingDirectory(const std::filesystem::path& path)
        : saved_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(saved_); }

private:
    std::filesystem::path saved_;
};

class ParserTest : public testing::Test {
protected:
    // Writes `text` to `name` inside the test's temporary folder and loads it with the same scale.
    ModelPtr load(const std::string& name, const std::string& text, double scale = 1.0) {
        testsupport::writeText(dir.file(name), text);
        return loadFile(dir.file(name), scale);
    }
    // Null when the load fails, with `error` set; `diagnostics` are the last load's.
    ModelPtr loadFile(const std::string& path, double scale = 1.0) {
        // Every load in one test uses the fixture's single pool, so textures pooled by an earlier
        // load stay pooled; diagnostics and error are replaced on each call, never merged.
        modeltest::Loaded loaded = modeltest::loadModel(path, &textures.pool, scale);
        diagnostics = std::move(loaded.diagnostics);
        error = loaded.error;
        return std::move(loaded.model);
    }
    // Temporary folder that holds the test's model and texture files.
    TempDir dir;
    // Texture pool that also records each upload, so tests can check paths, handles and pixels.
    modeltest::RecordedPool textures;
    morun::Diagnostics diagnostics;
    morun::Error error;
};

// The sample loads with one diagnostic: the missing "nothere.bmp", reported with the model's
// folder in front of the name.
TEST_F(ParserTest, SampleModelLoadsWhole) {
    const Picture colour = makePicture(4, 4);
    const Picture alpha = makePicture(4, 4, 9);
    testsupport::writeFile(dir.file("t.bmp"), bmpBytes(colour));
    testsupport::writeFile(dir.file("a.tga"), tgaBytes(alpha, {.bitsPerPixel = 8, .imageType = 3}));
    const ModelPtr model = load("m.mqo", sampleModel());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(modeltest::diagnosticLines(diagnostics),
              std::vector<std::string>{"FileNotFound|" + dir.file("nothere.bmp") + "|" +
                                       kMqoTextureNotFound});
    EXPECT_EQ(model->opacity, 255);
    // Two objects: "quad" from text vertices and "binary" from the raw block.
    ASSERT_EQ(std::ssize(model->objects), 2);

    // The texture, with its alpha image, went to the pool once.
    ASSERT_EQ(textures.pool.textureCount, 1);
    EXPECT_STREQ(textures.pool.slots[0].texturePath.data(), dir.file("t.bmp").c_str());
    EXPECT_STREQ(textures.pool.slots[0].alphaPath.data(), dir.file("a.tga").c_str());
    ASSERT_EQ(textures.uploads.size(), 1u);
    // The uploaded pixels take their alpha channel from the aplane image: the first pixel's alpha
    // matches the alpha picture's first pixel.
    EXPECT_EQ(textures.uploads[0].rgba[3], alpha.at(0, 0)[3]);

    const MqoModelObject& quad = model->objects[0];
    // The object's name keeps its quotes.
    EXPECT_STREQ(quad.name.data(), "\"quad\"");
    EXPECT_EQ(quad.visible, 15);
    // "shading 1" in the file gives flatShading 0; the binary object, which has no shading line,
    // gets 1.
    EXPECT_EQ(quad.flatShading, 0);
    // The face without M( is in the default batch after the three materials.
    ASSERT_EQ(std::ssize(quad.batches), 4);
    ASSERT_EQ(quad.batches[3].vertexCount, 3);
    EXPECT_EQ(quad.batches[3].baseColor, (MqoColour{1, 1, 1, 1}));
    const MqoBatch& textured = quad.batches[0];
    // The four-corner face becomes two triangles, 0 1 2 and 0 2 3, so six vertices.
    ASSERT_EQ(textured.vertexCount, 6);
    ASSERT_EQ(textured.textured, 1);
    EXPECT_EQ(textured.textureHandle, textures.uploads[0].textureHandle);
    EXPECT_EQ(textured.baseColor, (MqoColour{1.0f, 0.5f, 0.25f, 0.8f}));
    // Each lighting colour is col's rgb times that factor, with col's alpha kept. For dif(0.8):
    // 1.0, 0.5, 0.25 become 0.8, 0.4, 0.2, and alpha stays 0.8.
    EXPECT_EQ(textured.diffuse, (MqoColour{1.0f * 0.8f, 0.5f * 0.8f, 0.25f * 0.8f, 0.8f}));
    EXPECT_EQ(textured.ambient, (MqoColour{1.0f * 0.6f, 0.5f * 0.6f, 0.25f * 0.6f, 0.8f}));
    EXPECT_EQ(textured.emission, (MqoColour{1.0f * 0.1f, 0.5f * 0.1f, 0.25f * 0.1f, 0.8f}));
    EXPECT_EQ(textured.specular, (MqoColour{1.0f * 0.2f, 0.5f * 0.2f, 0.25f * 0.2f, 0.8f}));
    EXPECT_EQ(textured.specularPower, 5.0f);
    // Corners 0, 1, 2, 0, 2, 3 with their positions and UVs.
    const float wantPosition[6][2] = {{0, 0}, {0, 10}, {10, 10}, {0, 0}, {10, 10}, {10, 0}};
    const float wantUV[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 0}, {1, 1}, {1, 0}};
    // UVs follow their corners: corner 3 is (1, 0) in the UV( list and comes last in the second
    // triangle.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const MqoVertexPNT& v = textured.texturedVertices[i];
        EXPECT_EQ(v.position.x, wantPosition[i][0]);
        EXPECT_EQ(v.position.y, wantPosition[i][1]);
        EXPECT_EQ(v.texCoord[0], wantUV[i][0]);
        EXPECT_EQ(v.texCoord[1], wantUV[i][1]);
        // All four corners lie in the z = 0 plane, so the face normal is (0, 0, 1) for every
        // vertex.
        EXPECT_EQ(v.surfaceNormal.z, 1.0f);
    }
    const MqoBatch& plain = quad.batches[1];
    ASSERT_EQ(plain.vertexCount, 3);
    EXPECT_EQ(plain.textured, 0);
    EXPECT_EQ(plain.hasMaterial, 1);
    // "dif (0.500)" with a blank is still read: 0.2 * 0.5 = 0.1 for red.
    EXPECT_EQ(plain.diffuse, (MqoColour{0.2f * 0.5f, 0.4f * 0.5f, 0.6f * 0.5f, 1.0f}));
    EXPECT_EQ(plain.specularPower, 30.0f);

    // Without visible, shading and facet lines: shown, flat, facet 0.
    const MqoModelObject& binary = model->objects[1];
    EXPECT_STREQ(binary.name.data(), "\"binary\"");
    // With no visible line, visible takes the value 15 that the quad states outright.
    EXPECT_EQ(binary.visible, 15);
    EXPECT_EQ(binary.flatShading, 1);
    ASSERT_EQ(std::ssize(binary.batches), 3);
    // Batch 0 exists but is empty because no face of this object uses M(0); the batch list still
    // covers every material.
    EXPECT_EQ(binary.batches[0].vertexCount, 0);
    ASSERT_EQ(binary.batches[2].vertexCount, 3);
    // When a texture cannot be found, the batch is drawn with the material's colour, white for
    // "lost".
    EXPECT_EQ(binary.batches[2].textured, 0) << "its texture file is missing: its colour";
    EXPECT_EQ(binary.batches[2].baseColor, (MqoColour{1, 1, 1, 1}));
    // The binary floats, bit for bit, at corners 2, 1, 0.
    ASSERT_EQ(binary.batches[1].vertexCount, 3);
    for (int i = 0; i < 3; ++i) {
        const MqoVec3& p = binary.batches[1].plainVertices[i].position;
        const int vertex = 2 - i;
        SCOPED_TRACE(vertex);
        // Vertex v's x, y and z are patterns 3v, 3v + 1 and 3v + 2 of kBinaryBits.
        EXPECT_EQ(std::bit_cast<uint32_t>(p.x), kBinaryBits[3 * vertex]);
        EXPECT_EQ(std::bit_cast<uint32_t>(p.y), kBinaryBits[3 * vertex + 1]);
        EXPECT_EQ(std::bit_cast<uint32_t>(p.z), kBinaryBits[3 * vertex + 2]);
    }
}

// The model's folder is everything up to and including its last '/'. A backslash does not split
// folders. A texture or alpha name that holds a colon is used as it stands, and a bare model name
// adds no folder at all.
TEST_F(ParserTest, TexturePathsFromTheModelFolderUnlessTheyHaveAColon) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "sub" / "a\\b");
    struct Case {
        const char* name;
        std::string model;    // path handed to mqoModelLoad
        std::string texture;  // named in the file
        std::string alpha;    // named in the file; "" for none
        std::string wantTexture;
        std::string wantAlpha;
    };
    const std::string d = dir.path().string();
    const Case cases[] = {
        {"slash", d + "/sub/m.mqo", "t.bmp", "a.tga", d + "/sub/t.bmp", d + "/sub/a.tga"},
        {"backslash folder, then slash", d + "/sub/a\\b/m.mqo", "t.bmp", "", d + "/sub/a\\b/t.bmp",
         ""},
        {"backslash after the last slash", d + "/sub/b\\m.mqo", "t.bmp", "", d + "/sub/b\\t.bmp",
         ""},
        {"colon in the texture name", d + "/sub/m.mqo", d + "/c:t.bmp", "a.tga", d + "/c:t.bmp",
         d + "/sub/a.tga"},
        {"colon in the alpha name", d + "/sub/m.mqo", "t.bmp", d + "/x:a.tga", d + "/sub/t.bmp",
         d + "/x:a.tga"},
        {"bare file name", "m.mqo", "t.bmp", "", "t.bmp", ""},
    };
    const auto colour = bmpBytes(makePicture(2, 2));
    const auto alpha = tgaBytes(makePicture(2, 2, 5), {.bitsPerPixel = 8, .imageType = 3});
    // Each case starts with a fresh pool, so the texture count and handle are its own. The working
    // folder is the temp dir, so the relative paths of the "bare file name" case land there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        modeltest::RecordedPool fresh;
        WorkingDirectory cwd(dir.path());
        // The pictures exist only at the expected paths. Composing any other path would give a
        // FileNotFound diagnostic and fail the empty-diagnostics check.
        testsupport::writeFile(c.wantTexture, colour);
        if (!c.alpha.empty()) testsupport::writeFile(c.wantAlpha, alpha);
        std::string line =
            "\t\"m\" col(1 1 1 1) dif(1) amb(1) emi(0) spc(0) power(0) tex(\"" + c.texture + "\")";
        if (!c.alpha.empty()) line += " aplane(\"" + c.alpha + "\")";
        testsupport::writeText(c.model, "Material 1 {\n" + line +
                                            "\n}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n"
                                            "\t\t0 1 0\n\t\t1 0 0\n\t}\n\tface 1 {\n"
                                            "\t\t3 V(0 1 2) M(0)\n\t}\n}\n");
        const modeltest::Loaded loaded = modeltest::loadModel(c.model, &fresh.pool);
        ASSERT_NE(loaded.model, nullptr);
        EXPECT_TRUE(loaded.diagnostics.empty());
        ASSERT_EQ(fresh.pool.textureCount, 1);
        EXPECT_EQ(fresh.pool.slots[0].texturePath.data(), c.wantTexture);
        EXPECT_EQ(fresh.pool.slots[0].alphaPath.data(), c.wantAlpha);
        // The first texture in a fresh recording pool has handle 1.
        EXPECT_EQ(loaded.model->objects[0].batches[0].textureHandle, 1u);
    }
}

// The texture is refused before it is opened, even though the file exists. It is reported as
// BadFile with the composed path, nothing is pooled, and the batch falls back to its plain colour.
TEST_F(ParserTest, ComposedPathTooLongIsRefused) {
    // Folder prefix and name together pass the 255 characters a path may have.
    const std::filesystem::path deep = dir.path() / std::string(120, 'd') / std::string(120, 'e');
    std::filesystem::create_directories(deep);
    const std::string texture = std::string(40, 't') + ".bmp";
    testsupport::writeFile((deep / texture).string(), bmpBytes(makePicture(2, 2)));
    const std::string model = (deep / "m.mqo").string();
    testsupport::writeText(model, "Material 1 {\n\tcol(1 1 1 1) tex(\"" + texture +
                                      "\")\n}\nObject \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n"
                                      "\t\t0 1 0\n\t\t1 0 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) M(0)\n"
                                      "\t}\n}\n");
    const ModelPtr loaded = loadFile(model);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(modeltest::diagnosticLines(diagnostics),
              std::vector<std::string>{"BadFile|" + (deep / texture).string() + "|" +
                                       kMqoTexturePathTooLong});
    EXPECT_EQ(textures.pool.textureCount, 0);
    ASSERT_EQ(std::ssize(loaded->objects[0].batches), 1);
    EXPECT_EQ(loaded->objects[0].batches[0].textured, 0);
}

// Each case is one material line read with a count of 1. The chunk reader must then stop after the
// following "}" line.
TEST_F(ParserTest, MaterialLines) {
    struct Case {
        const char* name;
        const char* line;
        MqoColour base;
        float dif;
        int hasTexture;
        const char* texture;
        const char* alpha;
    };
    // Rules covered: attributes in any order, unknown ones ignored, quoted names skipped even when
    // they hold "col(". Defaults are white col and dif 0.8. aplane counts only beside a texture,
    // and a tex( that is empty or has no closing quote is not a texture.
    const Case cases[] = {
        {"texture and alpha",
         "\"a\" col(0.5 0.25 1 0.5) dif(0.5) amb(1) emi(0) spc(0) power(2) tex(\"x.bmp\") "
         "aplane(\"y.tga\")",
         {0.5f, 0.25f, 1, 0.5f},
         0.5f,
         1,
         "x.bmp",
         "y.tga"},
        {"blank before dif's bracket",
         "col(1 1 1 1) dif (0.25) amb(0) emi(0) spc(0) power(0)",
         {1, 1, 1, 1},
         0.25f,
         0,
         "",
         ""},
        {"attributes in another order, unknown ones among them",
         "\"b\" shader(3) vcol(1) tex(\"x(1).png\") dif(0.5) col(0.5 0.5 0.5 1) uid(7)",
         {0.5f, 0.5f, 0.5f, 1},
         0.5f,
         1,
         "x(1).png",
         ""},
        {"only a name: the defaults", "\"bare\"", {1, 1, 1, 1}, 0.8f, 0, "", ""},
        {"a name with blanks and brackets",
         "\"col(0 0 0 0) x\" dif(0.5)",
         {1, 1, 1, 1},
         0.5f,
         0,
         "",
         ""},
        {"alpha without texture",
         "col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(0) aplane(\"y.tga\")",
         {1, 1, 1, 1},
         1,
         0,
         "",
         ""},
        {"texture without its closing quote",
         "col(1 1 1 1) dif(1) amb(0) emi(0) spc(0) power(0) tex(\"x",
         {1, 1, 1, 1},
         1,
         0,
         "",
         ""},
        {"empty quoted name", "col(1 1 1 1) dif(1) tex(\"\")", {1, 1, 1, 1}, 1, 0, "", ""},
        {"no col(", "\"bare\" dif(1) tex(\"z.tga\")", {1, 1, 1, 1}, 1, 1, "z.tga", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(std::string(c.line) + "\r\n}\r\nNEXT\n");
        std::vector<MqoMaterialEntry> entries;
        mqoParseMaterialChunk(file.file, 1, &entries);
        ASSERT_EQ(entries.size(), 1u);
        const MqoMaterialEntry& entry = entries[0];
        EXPECT_EQ(entry.baseColor, c.base);
        // The red diffuse is base red times dif, for example 0.5 * 0.5 = 0.25 in the first case;
        // alpha is copied from col unchanged.
        EXPECT_EQ(entry.diffuse[0], c.base[0] * c.dif);
        EXPECT_EQ(entry.diffuse[3], c.base[3]);
        EXPECT_EQ(entry.hasTexture, c.hasTexture);
        EXPECT_STREQ(entry.textureName.data(), c.texture);
        EXPECT_STREQ(entry.alphaName.data(), c.alpha);
        EXPECT_EQ(file.nextLine(), "NEXT\n");
    }
}

// Each face line is read into an object whose corner list already holds two corners. This checks
// that the face's firstCorner points past them and that its own corners are appended, not stored
// from 0.
TEST_F(ParserTest, FaceLines) {
    struct Case {
        const char* line;
        int corners;
        int material;
        std::vector<int32_t> index;  // per corner read
        float lastU;                 // u of the last corner read
    };
    // M(x) reads as 0 and a missing M( gives -1. When V( has fewer indices than the count, only
    // those are stored, and each UV pair goes to the matching corner: "UV(1 2 3)" gives the second
    // corner u = 3. Edges and faces over kMqoMaxFaceCorners keep their entry but store no corners.
    const Case cases[] = {
        {"\t\t3 V(4 5 6) M(2) UV(0.1 0.2 0.3 0.4 0.5 0.6)", 3, 2, {4, 5, 6}, 0.5f},
        {"4 V(3 2 1 0) UV(1 2 3 4 5 6 7 8)", 4, -1, {3, 2, 1, 0}, 7.0f},
        {"3 V(0 1 2) M(x)", 3, 0, {0, 1, 2}, 0.0f},    // an unreadable number is 0
        {"3 V(0 1 2) M(-1)", 3, -1, {0, 1, 2}, 0.0f},  // no material
        {"4 V(5  6) UV(1 2 3)", 4, -1, {5, 6}, 3.0f},  // only the indices given
        {"5 V(0 1 2 3 4) M(1) UV(0 0 0 0 0 0 0 0 9 9)", 5, 1, {0, 1, 2, 3, 4}, 9.0f},
        {"7 V(6 5 4 3 2 1 0) UV(0 0 0 0 0 0 0 0 0 0 0 0 3 0)", 7, -1, {6, 5, 4, 3, 2, 1, 0}, 3.0f},
        {"2 V(7 8) M(0)", 2, 0, {}, 0.0f},      // edges read no corners
        {"2000 V(1 2 3)", 2000, -1, {}, 0.0f},  // nor faces past kMqoMaxFaceCorners
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MemoryFile file(std::string(c.line) + "\r\n\t}\r\nNEXT\n");
        MqoParsedObject object;
        object.corners.resize(2);  // a face before it: its corners follow
        mqoParseFaceChunk(file.file, 1, &object.faces, &object.corners);
        ASSERT_EQ(object.faces.size(), 1u);
        const MqoFaceEntry& face = object.faces[0];
        EXPECT_EQ(face.cornerCount, c.corners);
        EXPECT_EQ(face.material, c.material);
        EXPECT_EQ(face.firstCorner, 2);
        ASSERT_EQ(object.corners.size(), 2 + c.index.size());
        std::vector<int32_t> index;
        // mqoFaceCorners returns the face's own slice of the shared corner list.
        for (const MqoFaceCorner& corner : mqoFaceCorners(object, face)) {
            index.push_back(corner.vertexIndex);
        }
        EXPECT_EQ(index, c.index);
        // Only checked when corners were stored; otherwise back() would be the earlier face's
        // corner.
        if (!index.empty()) {
            EXPECT_FLOAT_EQ(object.corners.back().uv[0], c.lastU);
        }
        EXPECT_EQ(file.nextLine(), "NEXT\n");
    }
}

// Each reader stores at most the count in the chunk header. It still reads and drops the extra
// lines up to the closing brace, so the line after the chunk is where the next reader expects it.
TEST_F(ParserTest, ChunksStoreNoMoreThanTheirCount) {
    MemoryFile faces("3 V(0 1 2) M(0)\n3 V(3 4 5) M(1)\n3 V(6 7 8) M(2)\n}\nNEXT\n");
    std::vector<MqoFaceEntry> faceSlots;
    std::vector<MqoFaceCorner> corners;
    mqoParseFaceChunk(faces.file, 2, &faceSlots, &corners);
    ASSERT_EQ(faceSlots.size(), 2u) << "the third line is not stored";
    EXPECT_EQ(faceSlots[1].material, 1);
    // Two stored triangles give 3 + 3 corners; the third face adds none.
    EXPECT_EQ(corners.size(), 6u) << "nor its corners";
    EXPECT_EQ(faces.nextLine(), "NEXT\n");

    MemoryFile vertices("1 2 3\n4 5 6\n7 8 9\n}\nNEXT\n");
    std::vector<MqoVec3> vertexSlots;
    mqoParseVertexChunk(vertices.file, 2, &vertexSlots);
    ASSERT_EQ(vertexSlots.size(), 2u);
    EXPECT_EQ(vertexSlots[1].z, 6.0f);
    EXPECT_EQ(vertices.nextLine(), "NEXT\n");

    MemoryFile materials("col(1 1 1 1)\ncol(0.5 1 1 1)\ncol(0.25 1 1 1)\n}\nNEXT\n");
    std::vector<MqoMaterialEntry> materialSlots;
    mqoParseMaterialChunk(materials.file, 2, &materialSlots);
    ASSERT_EQ(materialSlots.size(), 2u);
    EXPECT_EQ(materialSlots[1].baseColor[0], 0.5f);
    EXPECT_EQ(materials.nextLine(), "NEXT\n");
}

// The binary reader returns the count on the Vector line, or -1 when the line is not a Vector
// line. It stores vectors only when the byte count is exactly 12 per vector and the bytes are
// really there, and never more than the two slots. Otherwise it stores nothing and returns the
// count it read.
TEST_F(ParserTest, BinaryVertexBlocks) {
    const std::string six = binaryVectors(kBinaryBits, 6);
    struct Case {
        const char* name;
        std::string text;
        int result;
        int stored;  // vectors stored into the two slots
    };
    const Case cases[] = {
        {"two vectors", "\t\tVector 2 [24]\r\n" + six + "\r\n\t}\r\nNEXT\n", 2, 2},
        {"more vectors than slots",
         "Vector 3 [36]\n" + binaryVectors(kBinaryBits, 9) + "\n}\nNEXT\n", 3, 2},
        {"byte count not 12 per vector", "Vector 2 [20]\n" + six.substr(0, 20) + "\n}\nNEXT\n", 2,
         0},
        {"block past the end of the file", "Vector 2 [24]\n" + six.substr(0, 10), 2, 0},
        {"huge count", "Vector 2000000000 [2147483647]\n}\nNEXT\n", 2000000000, 0},
        {"negative count", "Vector -2 [-24]\n}\nNEXT\n", -2, 0},
        {"no Vector line", "\tvisible 3\n", -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryFile file(c.text);
        std::vector<MqoVec3> slots;
        EXPECT_EQ(mqoParseBinaryVertexChunk(file.file, 2, &slots), c.result);
        ASSERT_EQ(std::ssize(slots), c.stored);
        // Slot i's z is pattern 3i + 2.
        for (int i = 0; i < c.stored; ++i) {
            EXPECT_EQ(std::bit_cast<uint32_t>(slots[i].z), kBinaryBits[3 * i + 2]) << i;
        }
        // Cases cut short have no line after them to check.
        if (c.text.find("NEXT") != std::string::npos) {
            EXPECT_EQ(file.nextLine(), "NEXT\n");
        }
    }
}

// A BVertex header followed by a line that is not a Vector line consumes that one line. Here it is
// "visible 3", so visible stays at its default 15, while shading, facet and the face chunk after
// it are still read.
TEST_F(ParserTest, ObjectChunkLines) {
    // BVertex without its Vector line swallows that one line; the lines after
    // it go back to the object reader.
    MemoryFile file(
        "\tfacet 30.5\n"
        "\tBVertex 2 {\n"
        "\tvisible 3\n"
        "\tshading 1\n"
        "\tface 1 {\n"
        "\t\t3 V(0 1 1)\n"
        "\t}\n"
        "}\n"
        "NEXT\n");
    MqoParsedObject object;
    mqoParseObjectChunk(file.file, &object);
    EXPECT_EQ(object.facet, 30.5f);
    EXPECT_EQ(object.shading, 1);
    EXPECT_EQ(object.visible, 15) << "the visible line went with the missing Vector line";
    EXPECT_EQ(object.vertices.size(), 0u) << "no vector was read";
    ASSERT_EQ(object.faces.size(), 1u);
    ASSERT_EQ(mqoFaceCorners(object, object.faces[0]).size(), 3u);
    // The third corner of "V(0 1 1)" repeats index 1 as written.
    EXPECT_EQ(mqoFaceCorners(object, object.faces[0])[2].vertexIndex, 1);
    EXPECT_EQ(file.nextLine(), "NEXT\n");
}

// Each bad object is placed between a one-material header and a good object "after". The second
// object's batch proves that the reader stays in step with the file after the bad one.
TEST_F(ParserTest, BadCountsAndIndicesGiveSkippedItems) {
    const std::string triangle = "\tvertex 3 {\n\t\t0 0 0\n\t\t0 1 0\n\t\t1 0 0\n\t}\n";
    struct Case {
        const char* name;
        std::string object;  // inside Object "o" { ... }
        int vertexCount;     // of batch 0; -1 for no batch
    };
    // A face that names a missing vertex or material is skipped, and the others are kept. A vertex
    // or face count above the caps keeps nothing, and vertex lines beyond the count are dropped.
    // -1 marks an object whose faces were all dropped, so it has no batch at all.
    const Case cases[] = {
        {"face with a vertex index past the end",
         triangle + "\tface 2 {\n\t\t3 V(0 1 3) M(0)\n\t\t3 V(0 1 2) M(0)\n\t}\n", 3},
        {"vertex count larger than the data: faces naming what is missing are skipped",
         "\tvertex 8 {\n\t\t0 1 0\n\t\t1 0 0\n\t\t0 0 0\n\t}\n\tface 2 {\n\t\t3 V(0 1 7) M(0)\n"
         "\t\t3 V(0 1 2) M(0)\n\t}\n",
         3},
        {"more vertex lines than the count",
         "\tvertex 2 {\n\t\t0 0 0\n\t\t0 1 0\n\t\t1 0 0\n\t}\n\tface 1 {\n\t\t3 V(0 1 2) "
         "M(0)\n\t}\n",
         -1},
        {"huge vertex count",
         "\tvertex 2000000000 {\n\t\t0 0 0\n\t}\n\tface 1 {\n\t\t3 V(0 0 0)\n\t}\n", -1},
        {"huge face count", triangle + "\tface 99999999 {\n\t\t3 V(0 1 2) M(0)\n\t}\n", -1},
        {"negative face count", triangle + "\tface -4 {\n\t\t3 V(0 1 2) M(0)\n\t}\n", -1},
        {"material index past the materials", triangle + "\tface 1 {\n\t\t3 V(0 1 2) M(5)\n\t}\n",
         -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "Material 1 {\n\tcol(1 1 1 1)\n}\nObject \"o\" {\n" + c.object +
                                 "}\nObject \"after\" {\n" + triangle +
                                 "\tface 1 {\n\t\t3 V(2 1 0) M(0)\n\t}\n}\n";
        const ModelPtr model = load("m.mqo", text);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(std::ssize(model->objects), 2);
        const MqoModelObject& o = model->objects[0];
        if (c.vertexCount < 0) {
            EXPECT_EQ(std::ssize(o.batches), 0);
        } else {
            ASSERT_EQ(std::ssize(o.batches), 1);
            EXPECT_EQ(o.batches[0].vertexCount, c.vertexCount);
        }
        // The object after the bad one is read as usual.
        ASSERT_EQ(std::ssize(model->objects[1].batches), 1);
        EXPECT_EQ(model->objects[1].batches[0].vertexCount, 3);
        // The good object's face "V(2 1 0)" starts at vertex 2, (1 0 0), so x is 1.
        EXPECT_EQ(model->objects[1].batches[0].plainVertices[0].position.x, 1.0f);
    }
}

// ru_maxrss is the process's peak resident size, in kilobytes on Linux. Because it only ever
// rises, a difference between two readings shows growth beyond the earlier peak, not the total a
// load used.
long peakResidentKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Storage follows what is read, never the counts a file claims: 10 objects of
// "vertex 4000000" and "face 4000000" in 3 KB asked for 2.7 GB before, and a
// sparse file of such objects padded to 64 MiB with zero bytes for 2.2 GB.
TEST_F(ParserTest, ClaimedCountsReserveNothing) {
    std::string text;
    for (int i = 0; i < 10; ++i) {
        // 4000000 is the per-object cap, as the LimitReached message in the last test shows, so
        // these empty chunks are allowed and produce no diagnostic.
        text += "Object \"o" + std::to_string(i) +
                "\" {\n\tvertex 4000000 {\n\t}\n\tface 4000000 {\n\t}\n}\n";
    }
    text +=
        "Object \"honest\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t0 1 0\n\t\t1 0 0\n\t}\n"
        "\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n}\n";
    for (const bool sparse : {false, true}) {
        SCOPED_TRACE(sparse ? "padded to 64 MiB" : "as written");
        testsupport::writeText(dir.file("counts.mqo"), text);
        if (sparse) {
            // Extends the file with zero bytes to 64 << 20 = 67108864 bytes after the text; the
            // loader must read through them without reserving for the claimed counts.
            ASSERT_EQ(truncate(dir.file("counts.mqo").c_str(), 64 << 20), 0);
        }
        const long peakBeforeKb = peakResidentKb();
        const ModelPtr model = loadFile(dir.file("counts.mqo"));
        // 64 * 1024 KB is 64 MiB, the padded file's size.
        EXPECT_LT(peakResidentKb() - peakBeforeKb, 64 * 1024) << "peak resident memory grew";
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(std::ssize(model->objects), 11);
        // The ten claiming objects have no faces, so they have no batches.
        for (int i = 0; i < 10; ++i) EXPECT_EQ(std::ssize(model->objects[i].batches), 0) << i;
        EXPECT_TRUE(diagnostics.empty()) << "counts at the caps are allowed";
        ASSERT_EQ(std::ssize(model->objects[10].batches), 1);
        EXPECT_EQ(model->objects[10].batches[0].vertexCount, 3);
    }
}

// A model's faces index the materials of the last Material chunk. A chunk whose count is too large
// or negative stores no materials, so the face's M(1) names nothing and the object has no batch.
TEST_F(ParserTest, MaterialChunks) {
    const std::string object =
        "Object \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t0 1 0\n\t\t1 0 0\n\t}\n"
        "\tface 1 {\n\t\t3 V(0 1 2) M(1)\n\t}\n}\n";
    struct Case {
        const char* name;
        std::string materials;
        int batchCount;
        float red;  // of material 1
    };
    const Case cases[] = {
        {"a second chunk replaces the first",
         "Material 1 {\n\tcol(0.5 1 1 1)\n}\nMaterial 2 {\n\tcol(0.1 1 1 1)\n\tcol(0.2 1 1 1)\n}\n",
         2, 0.2f},
        {"a chunk with a huge count stores nothing", "Material 100000 {\n\tcol(0.5 1 1 1)\n}\n", 0,
         0.0f},
        {"a chunk with a negative count stores nothing", "Material -1 {\n\tcol(0.5 1 1 1)\n}\n", 0,
         0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ModelPtr model = load("m.mqo", c.materials + object);
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(std::ssize(model->objects[0].batches), c.batchCount);
        if (c.batchCount > 0) {
            EXPECT_EQ(model->objects[0].batches[1].baseColor[0], c.red);
        }
    }
}

// Files as other writers make them: four-space indentation, chunks we do not
// use at the top level and inside objects (nested), keywords inside names and
// other lines, name-only materials, unknown attributes, CR-LF.
TEST_F(ParserTest, AnyLayoutTheWritersProduce) {
    const std::string text = crlf(
        "Modeller Document\n"
        "Format Text Ver 1.1\n"
        "IncludeXml \"Object.xml\"\n"
        "Scene {\n"
        "    pos 0 0 1500\n"
        "    dirlights 1 {\n"
        "        light {\n"
        "            dir 0.408 0.408 0.816\n"
        "        }\n"
        "    }\n"
        "}\n"
        "Material 2 {\n"
        "    \"red\"\n"
        "    \"Object 2\" shader(3) col(0.0 1.0 0.0 1.0) uid(4) dif(1.0)\n"
        "}\n"
        "MaterialEx2 {\n"
        "    material 0 {\n"
        "        shadername \"Phong\"\n"
        "    }\n"
        "}\n"
        "dirlight {\n"
        "}\n"
        "Object \"Material box\" {\n"
        "    uid 1\n"
        "    depth 0\n"
        "    folding 0\n"
        "    vertexattr {\n"
        "        uid {\n"
        "            1\n"
        "            2\n"
        "        }\n"
        "    }\n"
        "    vertex 4 {\n"
        "        0 0 0\n"
        "        0 1 0\n"
        "        1 1 0\n"
        "        1 0 0\n"
        "    }\n"
        "    face 3 {\n"
        "        4 V(0 1 2 3) M(1) UV(0 0 0 1 1 1 1 0) CRS(0 0 0 0)\n"
        "        3 M(0) UV(0 0 1 1 1 0) V(0 1 2)\n"
        "        3 V(0 2 3)\n"
        "    }\n"
        "    colour_extra {\n"
        "        face 9 { nested }\n"
        "    }\n"
        "}\n"
        "Object \"second\" {\n"
        "\tvisible 0\n"
        "\tvertex 3 {\n\t\t0 0 0\n\t\t0 1 0\n\t\t1 0 0\n\t}\n"
        "\tface 1 {\n\t\t3 V(0 1 2) M(0)\n\t}\n"
        "}\n"
        "Eof\n"
        "Object \"after the end\" {\n"
        "}\n");
    const ModelPtr model = load("wild.mqo", text);
    ASSERT_NE(model, nullptr);
    // Two objects: the IncludeXml line starts none, and "after the end" follows Eof.
    ASSERT_EQ(std::ssize(model->objects), 2) << "IncludeXml names no object; Eof ends the file";
    const MqoModelObject& box = model->objects[0];
    EXPECT_STREQ(box.name.data(), "\"Material box\"");
    EXPECT_EQ(box.visible, 15);
    ASSERT_EQ(std::ssize(box.batches), 3) << "two materials and the default";
    EXPECT_EQ(box.batches[0].vertexCount, 3);
    // "red" is a name alone, so it takes the defaults: white col, and diffuse 0.8 times white.
    EXPECT_EQ(box.batches[0].baseColor, (MqoColour{1, 1, 1, 1})) << "\"red\" has only its name";
    EXPECT_EQ(box.batches[0].diffuse, (MqoColour{0.8f, 0.8f, 0.8f, 1}));
    // Material 1 ("Object 2", green) gets the four-corner face, which becomes six vertices.
    ASSERT_EQ(box.batches[1].vertexCount, 6);
    EXPECT_EQ(box.batches[1].baseColor, (MqoColour{0, 1, 0, 1}));
    EXPECT_EQ(box.batches[2].vertexCount, 3);
    // facesRead counts the three lines of the real face chunk, not the "face 9" inside
    // colour_extra.
    EXPECT_EQ(box.faceStats.facesRead, 3);
    EXPECT_EQ(model->objects[1].visible, 0);
    // The face with V( after UV( has its corners and their coordinates.
    EXPECT_EQ(box.batches[0].plainVertices[1].position.y, 1.0f);
}

// The triangle's two left vertices sit at x = 0.01. mirror copies the triangle reflected across
// each flagged plane, and mirror 2 also moves vertices within mirror_dis of the plane onto their
// reflection.
TEST_F(ParserTest, MirroredObjectsShowBothHalves) {
    // One triangle right of x = 0 (and above y = 0): its reflections appear
    // across the flagged planes, winding reversed for one reflection.
    struct Case {
        const char* name;
        std::string settings;
        int triangles;
        bool joined;  // the vertex at x = 0.01 shared with its reflection
    };
    const Case cases[] = {
        {"no mirror", "", 1, false},
        {"mirror 1, axis x by default", "\tmirror 1\n", 2, false},
        {"mirror 1 on x and y", "\tmirror 1\n\tmirror_axis 3\n", 4, false},
        {"mirror 2 joins what lies within mirror_dis", "\tmirror 2\n\tmirror_dis 0.05\n", 2, true},
        {"mirror 2 beyond mirror_dis", "\tmirror 2\n\tmirror_dis 0.001\n", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = "Object \"half\" {\n" + c.settings +
                                 "\tvertex 3 {\n\t\t0.01 0 0\n\t\t0.01 1 0\n\t\t1 0 0\n\t}\n"
                                 "\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n";
        const ModelPtr model = load("mirror.mqo", text);
        ASSERT_NE(model, nullptr);
        const MqoModelObject& o = model->objects[0];
        ASSERT_EQ(std::ssize(o.batches), 1);
        const MqoBatch& b = o.batches[0];
        ASSERT_EQ(b.vertexCount, 3 * c.triangles);
        EXPECT_EQ(o.faceStats.trianglesMade, c.triangles);
        // Every triangle faces +z seen from the front (clockwise from +z).
        for (int t = 0; t < c.triangles; ++t) {
            EXPECT_NEAR(b.plainVertices[3 * t].surfaceNormal.z, 1.0f, 1e-6f) << t;
        }
        if (c.triangles >= 2) {
            // The copy: corners 0, 2, 1 of the reflection.
            const MqoVec3 corner0 = b.plainVertices[3].position;
            const MqoVec3 corner2 = b.plainVertices[4].position;
            EXPECT_FLOAT_EQ(corner2.x, -1.0f);
            EXPECT_FLOAT_EQ(corner0.x, c.joined ? 0.01f : -0.01f);
        }
    }
}

// 75 objects all load in order, and each one's face without M( is drawn in the default batch.
TEST_F(ParserTest, EveryObjectIsRead) {
    std::string text;
    for (int i = 0; i < 75; ++i) {
        text += "Object \"o" + std::to_string(i) +
                "\" {\n\tvisible 15\n\tvertex 3 {\n\t\t0 0 0\n\t\t0 1 0\n\t\t1 0 0\n\t}\n"
                "\tface 1 {\n\t\t3 V(0 1 2)\n\t}\n}\n";
    }
    const ModelPtr model = load("m.mqo", text);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(std::ssize(model->objects), 75);
    EXPECT_STREQ(model->objects[74].name.data(), "\"o74\"");
    EXPECT_EQ(model->objects[74].batches[0].vertexCount, 3) << "a face without M( is drawn";
    EXPECT_TRUE(diagnostics.empty());
}

// Every prefix of the sample, from empty to whole, must load without failing. In each, every
// batch's vertexCount must equal the size of the vertex array it uses, textured or plain.
TEST_F(ParserTest, EveryTruncationOfTheSampleLoads) {
    testsupport::writeFile(dir.file("t.bmp"), bmpBytes(makePicture(4, 4)));
    testsupport::writeFile(dir.file("a.tga"),
                           tgaBytes(makePicture(4, 4), {.bitsPerPixel = 8, .imageType = 3}));
    const std::string sample = sampleModel();
    // sample.size() + 1 loads, one per length, each written to its own file.
    for (size_t length = 0; length <= sample.size(); ++length) {
        // A new file each time: truncating one file over and over is slow here.
        const ModelPtr model =
            load("m" + std::to_string(length) + ".mqo", sample.substr(0, length));
        ASSERT_NE(model, nullptr) << length;
        ASSERT_LE(std::ssize(model->objects), 2) << length;
        for (int i = 0; i < std::ssize(model->objects); ++i) {
            const MqoModelObject& o = model->objects[i];
            for (int b = 0; b < std::ssize(o.batches); ++b) {
                const MqoBatch& batch = o.batches[b];
                const size_t used =
                    batch.textured ? batch.texturedVertices.size() : batch.plainVertices.size();
                ASSERT_EQ(used, static_cast<size_t>(batch.vertexCount)) << length;
            }
        }
    }
}

// Loads that fail return null, with a code and a reason that starts with the path followed by ":
// ".
TEST_F(ParserTest, FilesThatCannotBeRead) {
    struct Case {
        const char* name;
        std::string path;
        morun::ErrorCode code;
    };
    const std::string sixtyFour = dir.file("huge.mqo");
    testsupport::writeText(sixtyFour, "Eof\n");
    // The file holds "Eof" padded with zeros to one byte over kMqoMaxFileBytes, so only its size
    // can make it fail.
    ASSERT_EQ(truncate(sixtyFour.c_str(), kMqoMaxFileBytes + 1), 0);
    const Case cases[] = {
        {"missing", dir.file("missing.mqo"), morun::ErrorCode::FileNotFound},
        {"a folder", dir.path().string(), morun::ErrorCode::FileNotFound},
        {"one byte over the size cap", sixtyFour, morun::ErrorCode::BadFile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadFile(c.path), nullptr);
        EXPECT_EQ(error.code, c.code);
        // rfind with position 0 matches only at the start, so this checks a prefix.
        EXPECT_EQ(error.reason.rfind(c.path + ": ", 0), 0u) << error.reason;
    }
    // Failed loads never reach the texture stage.
    EXPECT_EQ(textures.pool.textureCount, 0);
    // A file without any chunk is a model without objects.
    const ModelPtr empty = load("empty.mqo", "");
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(std::ssize(empty->objects), 0);
    EXPECT_EQ(empty->opacity, 255);
}

// Nothing the loader meets is printed: every problem comes back with the
// model, naming the file (the texture's path as the model names it, or the
// model and its object) and saying in plain words what was left out.
TEST_F(ParserTest, HostileModelsPrintNothingAndSayWhatWasLeftOut) {
    {
        // Checks first that the capture sees both streams, so the empty output later means
        // something.
        testsupport::StdStreamsCapture probe;  // the capture itself sees both streams
        std::printf("o");
        std::fputs("e", stderr);
        EXPECT_EQ(probe.out(), "o");
        EXPECT_EQ(probe.err(), "e");
    }
    testsupport::writeFile(dir.file("t.bmp"), bmpBytes(makePicture(4, 4)));
    const auto bmp = bmpBytes(makePicture(4, 4));
    testsupport::writeFile(dir.file("cut.bmp"),
                           std::vector<unsigned char>(bmp.begin(), bmp.end() - 5));
    testsupport::writeText(dir.file("text.tga"), "this is no picture at all\n");
    const std::string model = dir.file("m.mqo");
    // kMqoMaxFaceCorners + 1 indices cycling 0, 1, 2: every index is valid, so only the corner
    // count can make the face fail.
    std::string tooManyCorners = std::to_string(kMqoMaxFaceCorners + 1) + " V(";
    for (int i = 0; i <= kMqoMaxFaceCorners; ++i) tooManyCorners += std::to_string(i % 3) + " ";
    tooManyCorners += ") M(0)";
    testsupport::writeText(
        model,
        "Material 4 {\n"
        "\t\"gone\" col(1 1 1 1) tex(\"gone.bmp\")\n"
        "\t\"cut\" col(1 1 1 1) tex(\"cut.bmp\")\n"
        "\t\"text\" col(1 1 1 1) tex(\"text.tga\")\n"
        "\t\"no alpha\" col(1 1 1 1) tex(\"t.bmp\") aplane(\"gone_a.tga\")\n"
        "}\n"
        "Object \"big\" {\n\tvertex 4000001 {\n\t\t0 0 0\n\t}\n}\n"
        "Object \"holes\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t0 1 0\n\t\t1 0 0\n\t}\n"
        "\tface 6 {\n"
        "\t\t3 V(0 1 2) M(3)\n"   // drawn, textured without its alpha image
        "\t\t3 V(0 1 7) M(0)\n"   // vertex 7 does not exist
        "\t\t3 V(0 1 -1) M(0)\n"  // nor does vertex -1
        "\t\t3 V(0 1 2) M(9)\n"   // nor material 9
        "\t\t2 V(0 1) M(0)\n"     // an edge: left out quietly
        "\t\t" +
            tooManyCorners +
            "\n"
            "\t}\n}\nEof\n");

    testsupport::StdStreamsCapture streams;
    const ModelPtr loaded = loadFile(model);
    // Copied because the next loadFile replaces `diagnostics`.
    const morun::Diagnostics said = diagnostics;
    const ModelPtr missing = loadFile(dir.file("missing.mqo"));
    // Capture stops before the checks, so only the loaders' output is compared with the empty
    // strings.
    streams.stop();
    EXPECT_EQ(streams.out(), "");
    EXPECT_EQ(streams.err(), "");

    EXPECT_EQ(missing, nullptr);
    EXPECT_EQ(error.code, morun::ErrorCode::FileNotFound);
    EXPECT_EQ(error.reason, dir.file("missing.mqo") + ": no such file");

    ASSERT_NE(loaded, nullptr);
    // The bad vertex 7, vertex -1 and material 9 are summed into one "3 faces" line. The edge is
    // left out without a diagnostic and only counted in skippedEdge.
    const std::vector<std::string> want = {
        "LimitReached|" + model +
            ": Object \"big\"|vertex chunk asks for 4000001 vertices, more than the 4000000 an "
            "object may have; none of them was kept",
        "FileNotFound|" + dir.file("gone.bmp") + "|" + kMqoTextureNotFound,
        "BadFile|" + dir.file("cut.bmp") + "|" + kMqoTextureUnreadable,
        "BadFile|" + dir.file("text.tga") + "|" + kMqoTextureUnsupported,
        "FileNotFound|" + dir.file("gone_a.tga") + "|" + kMqoAlphaNotFound,
        "Skipped|" + model +
            ": Object \"holes\"|3 faces left out: a corner names a vertex, or the face a "
            "material, that does not exist",
        "Skipped|" + model +
            ": Object \"holes\"|1 face left out: the outline crosses itself, or has more than "
            "1024 corners",
    };
    EXPECT_EQ(modeltest::diagnosticLines(said), want);
    // Loading it again into the same pool says the same again: only what
    // could be read is pooled.
    EXPECT_NE(loadFile(model), nullptr);
    EXPECT_EQ(modeltest::diagnosticLines(diagnostics), want);
    const MqoFaceStats& stats = loaded->objects[1].faceStats;
    EXPECT_EQ(stats.skippedBadIndex, 3);
    EXPECT_EQ(stats.skippedUntriangulable, 1);
    EXPECT_EQ(stats.skippedEdge, 1);
    // One batch per each of the four materials, including the textured one for "no alpha".
    ASSERT_EQ(std::ssize(loaded->objects[1].batches), 4);
    EXPECT_EQ(loaded->objects[1].batches[3].textured, 1) << "its texture, without the alpha image";
    // Only t.bmp was pooled, and the second load reused it rather than adding a slot.
    EXPECT_EQ(textures.pool.textureCount, 1);
}

}  // namespace
