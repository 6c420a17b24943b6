// morun-model, run as the user runs it: info's JSON for a small model, and
// render's picture of models whose look is known.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/model/model_fixtures.h"
#include "tests/support/test_support.h"
#include "tool_common.h"

namespace {

using modeltest::Picture;
using modeltest::Rgba;
using testsupport::CommandResult;
using testsupport::runCommand;
using testsupport::TempDir;

// The tool's path is fixed when the tests are built. Both runners below place it after any
// launcher words in the argument list.
const std::string kTool = MORUN_MODEL_TOOL;

// Runs the tool without an X display.
CommandResult runHeadless(std::vector<std::string> args) {
    // env -u DISPLAY starts the tool with DISPLAY removed from its environment. The tool then sees
    // no X display even though the fixture demands one; info must still work this way, and render
    // must refuse.
    args.insert(args.begin(), {"/usr/bin/env", "-u", "DISPLAY", kTool});
    return runCommand(args);
}

// Unlike runHeadless, the tool inherits the test's environment, DISPLAY included.
CommandResult runTool(std::vector<std::string> args) {
    args.insert(args.begin(), kTool);
    return runCommand(args);
}

// A flat rectangle [x0, x1] x [y0, y1] at z = 0 facing +z (corners clockwise
// seen from the front), as one face line of the given material.
struct Rect {
    // material is the index written into the face's M(...), so it picks the batch the rectangle
    // lands in.
    int x0, y0, x1, y1, material;
};

// One Object chunk of rectangles; UV (0, 0) at each rectangle's top-left.
std::string objectChunk(const std::string& name, int visible, const std::vector<Rect>& rects) {
    // n counts the vertices written so far. Each rectangle adds four, so its face names n .. n +
    // 3, and at the end n is the vertex count: two rectangles give V(0 1 2 3), V(4 5 6 7) and
    // "vertex 8".
    std::string vertices, faces;
    int n = 0;
    for (const Rect& r : rects) {
        // Top-left, top-right, bottom-right, bottom-left: with y up this runs clockwise seen from
        // +z. The UV list pairs with the corners in this order.
        for (const auto& [x, y] :
             {std::pair{r.x0, r.y1}, {r.x1, r.y1}, {r.x1, r.y0}, {r.x0, r.y0}}) {
            // Coordinates go out as integers and z is always 0, so every rectangle lies in one
            // plane.
            vertices += "\t\t" + std::to_string(x) + " " + std::to_string(y) + " 0\n";
        }
        faces += "\t\t4 V(" + std::to_string(n) + " " + std::to_string(n + 1) + " " +
                 std::to_string(n + 2) + " " + std::to_string(n + 3) + ") M(" +
                 std::to_string(r.material) + ") UV(0 0 1 0 1 1 0 1)\n";
        n += 4;
    }
    // Shading is always 1, which the info test expects to be reported as smooth. Only visible
    // varies; the hidden object uses 0.
    return "Object \"" + name + "\" {\n\tvisible " + std::to_string(visible) +
           "\n\tshading 1\n\tfacet 59.5\n\tvertex " + std::to_string(n) + " {\n" + vertices +
           "\t}\n\tface " + std::to_string(rects.size()) + " {\n" + faces + "\t}\n}\n";
}

// Every material is named m. extra is appended after power(...), so options such as tex(...) and
// aplane(...) end the line.
std::string material(const std::string& colour, const std::string& extra = "") {
    return "\t\"m\" col(" + colour + ") dif(0.800) amb(0.500) emi(0.000) spc(0.000) power(5.00)" +
           extra + "\n";
}

// The Material count matches the entries because each material() call yields exactly one line.
std::string modelText(const std::vector<std::string>& materials, const std::string& objects) {
    std::string text =
        "Format Text Ver 1.0\n\nMaterial " + std::to_string(materials.size()) + " {\n";
    for (const auto& m : materials) text += m;
    return text + "}\n" + objects + "Eof\n";
}

// A square picture of two halves: left `left`, right `right`.
Picture halves(int side, Rgba left, Rgba right) {
    // Pixels are pushed row by row from x = 0. For side 4, columns 0 and 1 take left, and columns
    // 2 and 3 take right.
    Picture p{side, side, {}};
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) p.pixels.push_back(x < side / 2 ? left : right);
    }
    return p;
}

// Signed ints, so channel differences in near can go below zero before std::abs.
struct Rgb {
    int r, g, b;
};

Rgb pixelAt(const BgraImage& image, int x, int y) {
    // Rows are width pixels of four bytes each, stored blue, green, red, alpha; the alpha byte is
    // ignored. Callers keep x and y inside the picture.
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return {p[2], p[1], p[0]};
}

// Each channel must be within tolerance on its own; the default of 2 allows small rounding in
// rendered colours.
bool near(const Rgb& got, const Rgb& want, int tolerance = 2) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}

std::string describe(const Rgb& c) {
    return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b);
}

// The smallest box around the pixels that are not the background.
struct Box {
    // The box starts inverted so the first counted pixel sets all four sides. A picture of only
    // background leaves right and bottom at -1.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};
Box modelBox(const BgraImage& image, const Rgb& background) {
    Box box;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Pixels within 8 of the background in every channel stay out of the box.
            if (near(pixelAt(image, x, y), background, 8)) continue;
            box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                   std::max(box.bottom, y)};
        }
    }
    return box;
}

// The background these tests expect when no --background is given.
constexpr Rgb kDefaultBackground = {0x9e, 0xa1, 0xa6};

class ModelTool : public testing::Test {
protected:
    void SetUp() override {
        // An ASSERT in SetUp ends the test before its body runs, so a run without a display fails
        // with a pointer to the script rather than with render's own error.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "render needs a display: scripts/with-xvfb";
    }
    // Returns the full path inside this test's own temporary folder.
    std::string write(const std::string& name, const std::string& text) {
        testsupport::writeText(dir.file(name), text);
        return dir.file(name);
    }
    BgraImage readPicture(const std::string& path) {
        BgraImage image;
        std::string error;
        // A failed read is recorded with the reader's error, but the function still returns
        // whatever imageRead left in the image.
        EXPECT_TRUE(imageRead(path, &image, &error)) << error;
        return image;
    }
    TempDir dir;
};

TEST_F(ModelTool, InfoReportsObjectsBatchesMaterialsTexturesAndMessages) {
    // The texture is 4 x 4, red left and blue right. The 8-bit grey TGA (image type 3) has its
    // left half at alpha 0, which yields the 8 translucent texels expected below.
    testsupport::writeFile(dir.file("t.bmp"),
                           modeltest::bmpBytes(halves(4, {255, 0, 0, 255}, {0, 0, 255, 255})));
    testsupport::writeFile(dir.file("a.tga"),
                           modeltest::tgaBytes(halves(4, {0, 0, 0, 0}, {0, 0, 0, 255}),
                                               {.bitsPerPixel = 8, .imageType = 3}));
    // Materials 0 and 1 share one texture (1 asks without the alpha image and
    // finds the slot loaded with it); material 2's texture is missing;
    // material 3 is plain; material 4 is used by no face.
    const std::string path = write(
        "m.mqo",
        modelText(
            {material("1 1 1 1", " tex(\"t.bmp\") aplane(\"a.tga\")"),
             material("1 1 1 0.5", " tex(\"t.bmp\")"), material("1 1 1 1", " tex(\"gone.bmp\")"),
             material("0.2 0.4 0.6 1"), material("1 1 1 1")},
            objectChunk("front", 15,
                        {{-10, 0, 10, 30, 0}, {-10, 30, 10, 40, 1}, {20, 0, 30, 5, 3}}) +
                objectChunk("hidden", 0, {{-50, -5, -40, 0, 2}})));
    // Headless: info must not need a display.
    const CommandResult result = runHeadless({"info", path});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The missing file is reported under the path composed from the model's folder, not as written
    // in tex(...).
    const std::string missing = dir.file("gone.bmp") + ": " + kMqoTextureNotFound;
    // Standard error holds exactly this one line, with the tool's prefix.
    EXPECT_EQ(result.err, "morun-model: " + missing + "\n")
        << "the loader's diagnostics go to standard error";
    // parse throws if standard output is not one JSON document, and the throw fails the test.
    const nlohmann::json info = nlohmann::json::parse(result.out);

    EXPECT_EQ(info["objectCount"], 2);
    // There are four non-empty batches: front's materials 0, 1 and 3, plus hidden's material 2.
    // Each rectangle is a quad of two triangles, so 4 x 6 = 24 vertices and 8 triangles.
    EXPECT_EQ(info["batchCount"], 4);
    EXPECT_EQ(info["vertexCount"], 24);
    EXPECT_EQ(info["triangleCount"], 8);
    // bounds include the hidden object's (-50, -5) corner, while visibleBounds starts at front's
    // (-10, 0).
    EXPECT_EQ(info["bounds"]["min"], nlohmann::json({-50, -5, 0}));
    EXPECT_EQ(info["bounds"]["max"], nlohmann::json({30, 40, 0}));
    EXPECT_EQ(info["visibleBounds"]["min"], nlohmann::json({-10, 0, 0}));
    ASSERT_EQ(info["objects"].size(), 2u);
    const auto& front = info["objects"][0];
    EXPECT_EQ(front["name"], "\"front\"");
    EXPECT_EQ(front["visible"], 15);
    EXPECT_EQ(front["shading"], "smooth");
    // batchCount counts the empty batch for material 2, but the batches list leaves it out.
    EXPECT_EQ(front["batchCount"], 4) << "materials 0 .. 3; batch 2 is empty";
    EXPECT_EQ(front["batches"], nlohmann::json::parse(R"([
        {"material": 0, "vertexCount": 6, "triangleCount": 2},
        {"material": 1, "vertexCount": 6, "triangleCount": 2},
        {"material": 3, "vertexCount": 6, "triangleCount": 2}])"));
    EXPECT_EQ(info["objects"][1]["visible"], 0);
    EXPECT_EQ(info["objects"][1]["batches"],
              nlohmann::json::parse(R"([{"material": 2, "vertexCount": 6, "triangleCount": 2}])"));

    ASSERT_EQ(info["materials"].size(), 5u) << "material 4 is used by no face, yet listed";
    // The whole object is compared, so an unused material carries only index, name and the two
    // null texture fields.
    EXPECT_EQ(info["materials"][4], nlohmann::json::parse(R"({"index": 4, "name": "m",
        "textureAsked": null, "textureFound": null})"));
    EXPECT_EQ(info["materials"][0]["textureSlot"], 0);
    EXPECT_EQ(info["materials"][0]["textureAsked"], "t.bmp");
    EXPECT_EQ(info["materials"][0]["textureFound"], dir.file("t.bmp"));
    EXPECT_EQ(info["materials"][0]["alphaFound"], dir.file("a.tga"));
    // Material 1 reuses material 0's slot, and its base colour keeps the 0.5 alpha from col.
    EXPECT_EQ(info["materials"][1]["textureSlot"], 0);
    EXPECT_EQ(info["materials"][1]["baseColor"], nlohmann::json({1, 1, 1, 0.5}));
    EXPECT_FALSE(info["materials"][2]["textured"]) << "its file is missing: its colour";
    EXPECT_EQ(info["materials"][2]["textureAsked"], "gone.bmp");
    EXPECT_TRUE(info["materials"][2]["textureFound"].is_null());
    EXPECT_EQ(front["faces"], nlohmann::json::parse(R"({"read": 3, "triangles": 6,
        "skipped": {"edge": 0, "degenerate": 0, "badIndex": 0, "untriangulable": 0}})"));
    EXPECT_FALSE(info["materials"][3]["textured"]);
    // Diffuse is col x dif: 0.2, 0.4, 0.6 x 0.8 give 0.16, 0.32, 0.48, with alpha left at 1.
    EXPECT_EQ(info["materials"][3]["diffuse"], nlohmann::json({0.16, 0.32, 0.48, 1}));
    // Only one slot exists: gone.bmp loads nothing, and material 1 shares slot 0.
    ASSERT_EQ(info["textures"].size(), 1u);
    EXPECT_EQ(info["textures"][0]["slot"], 0);
    EXPECT_EQ(info["textures"][0]["texturePath"], dir.file("t.bmp"));
    EXPECT_EQ(info["textures"][0]["alphaPath"], dir.file("a.tga"));
    EXPECT_EQ(info["textures"][0]["width"], 4);
    EXPECT_EQ(info["textures"][0]["height"], 4);
    // 8 of the 16 texels: the alpha image's clear left half.
    EXPECT_EQ(info["textures"][0]["translucentTexels"], 8);
    // The same text as standard error without the prefix; diagnostics splits it into kind, place
    // and detail.
    EXPECT_EQ(info["messages"], nlohmann::json({missing}));
    EXPECT_EQ(info["diagnostics"], nlohmann::json::array({{{"kind", "fileNotFound"},
                                                           {"place", dir.file("gone.bmp")},
                                                           {"detail", kMqoTextureNotFound}}}));
}

// Exit code 1 means the input fails at run time (no file, a folder, a FIFO, no display, binary
// data to standard output). Exit code 2 means wrong usage. Every case must leave standard output
// empty and out.png unwritten.
TEST_F(ModelTool, BadInputWritesNothing) {
    const std::string model =
        write("m.mqo", modelText({material("1 0 0 1")}, objectChunk("o", 15, {{0, 0, 10, 10, 0}})));
    const std::string out = dir.file("out.png");
    const std::string fifo = dir.file("fifo.mqo");
    // A named pipe readable only by its owner, as an input that is not a regular file.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool headless;
        int exitCode;
        // This text only has to appear somewhere in standard error.
        const char* message;  // part of standard error
    };
    // Option values are checked as they are parsed. An out-of-range number, a hex number and a
    // fractional size are usage errors, each named by its option and value.
    const Case cases[] = {
        {"info of a missing file", {"info", dir.file("none.mqo")}, true, 1, "cannot load"},
        {"info of a folder", {"info", dir.path().string()}, true, 1, "cannot load"},
        {"render without a display", {"render", model, "--out", out}, true, 1, "X display"},
        {"render of a missing file",
         {"render", dir.file("none.mqo"), "--out", out},
         false,
         1,
         "cannot load"},
        {"render without --out", {"render", model}, false, 2, "--out"},
        {"bad size", {"render", model, "--out", out, "--size", "10x10"}, false, 2, "--size"},
        {"bad pitch", {"render", model, "--out", out, "--pitch", "90"}, false, 2, "--pitch"},
        {"bad colour",
         {"render", model, "--out", out, "--background", "12345g"},
         false,
         2,
         "--background"},
        {"yaw too large",
         {"render", model, "--out", out, "--yaw", "1e308"},
         false,
         2,
         "--yaw 1e308: out of range"},
        {"zoom in hex",
         {"render", model, "--out", out, "--zoom", "0x2"},
         false,
         2,
         "--zoom 0x2: not a decimal number"},
        {"fractional size",
         {"render", model, "--out", out, "--size", "64x48.5"},
         false,
         2,
         "--size height 48.5"},
        {"info of a FIFO", {"info", fifo}, true, 1, "cannot load"},
        {"render to standard output",
         {"render", model, "--out", "-"},
         false,
         1,
         "cannot write binary data to standard output"},
        {"unknown option", {"render", model, "--out", out, "--shiny"}, false, 2, "--shiny"},
        {"unknown command", {"show", model}, false, 2, "show"},
        {"no command", {}, false, 2, "usage"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = c.headless ? runHeadless(c.args) : runTool(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // The same out path serves every case, so a case that wrote it would also fail each later
        // case.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    const CommandResult help = runTool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    // --help succeeds and prints the usage to standard output.
    EXPECT_NE(help.out.find("usage: morun-model info FILE.mqo"), std::string::npos);
}

// Seen from the front a flat 40 x 20 rectangle fills 90 % of the picture's
// width, centred; its left half is red, its right half green, so the picture
// also tells front from back.
TEST_F(ModelTool, RenderFramesTheModelAndShowsItsColours) {
    // Two 20 x 20 squares side by side: x -20 .. 0 red (material 0), x 0 .. 20 green (material 1),
    // with y 0 .. 20.
    const std::string model =
        write("m.mqo", modelText({material("1 0 0 1"), material("0 1 0 1")},
                                 objectChunk("o", 15, {{-20, 0, 0, 20, 0}, {0, 0, 20, 20, 1}})));
    struct Case {
        const char* yaw;
        Rgb left, right;
    };
    // At yaw 180 the camera looks from behind, so red appears on the right.
    const Case cases[] = {{"0", {255, 0, 0}, {0, 255, 0}}, {"180", {0, 255, 0}, {255, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("yaw ") + c.yaw);
        const std::string out = dir.file(std::string("yaw") + c.yaw + ".png");
        // --unlit keeps the materials' colours unchanged in the pixels, so near can match exact
        // values.
        const CommandResult result = runTool({"render", model, "--out", out, "--size", "320x240",
                                              "--yaw", c.yaw, "--pitch", "0", "--unlit"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "");
        const BgraImage image = readPicture(out);
        ASSERT_EQ(image.width, 320);
        ASSERT_EQ(image.height, 240);
        const Box box = modelBox(image, kDefaultBackground);
        // 288 x 144 pixels around the centre, give or take the edge pixels.
        EXPECT_NEAR(box.left, 16, 1.5);
        // 90 % of 320 is 288 pixels for 40 mm, i.e. 7.2 per mm, so 20 mm spans 144. Centred, that
        // puts x at 16 .. 303 and y at 48 .. 191.
        EXPECT_NEAR(box.right, 303, 1.5);
        EXPECT_NEAR(box.top, 48, 1.5);
        EXPECT_NEAR(box.bottom, 191, 1.5);
        // x 90 and x 230 lie 70 pixels either side of the centre 160, well inside each half; y 120
        // is mid-height.
        EXPECT_TRUE(near(pixelAt(image, 90, 120), c.left)) << describe(pixelAt(image, 90, 120));
        EXPECT_TRUE(near(pixelAt(image, 230, 120), c.right)) << describe(pixelAt(image, 230, 120));
        EXPECT_TRUE(near(pixelAt(image, 5, 5), kDefaultBackground));
    }
}

// Lit as the viewer lights it: a point light at the camera, lighting computed
// at the vertices. The square's corners all lie 20 mm off the view axis at
// 20 mm / (0.9 tan 19 degrees) in front of the camera (framed to 90 % of a
// 38-degree view), so the whole square gets emission + ambient x (0.2 + 0.3)
// + diffuse x 0.9 x N.L with N.L = d / sqrt(d^2 + 2 x 20^2).
// Its texture shows, and a chosen background fills the rest.
TEST_F(ModelTool, RenderLightsAndTexturesLikeTheViewer) {
    testsupport::writeFile(dir.file("t.bmp"),
                           modeltest::bmpBytes(halves(8, {255, 255, 255, 255}, {0, 0, 255, 255})));
    const std::string model =
        write("m.mqo", modelText({"\t\"m\" col(0.6 0.4 0.2 1) dif(0.8) amb(0.6) emi(0.1) spc(0) "
                                  "power(5) tex(\"t.bmp\")\n"},
                                 objectChunk("o", 15, {{-20, -20, 20, 20, 0}})));
    const std::string out = dir.file("lit.png");
    const CommandResult result = runTool({"render", model, "--out", out, "--size", "200x200",
                                          "--yaw", "0", "--pitch", "0", "--background", "204060"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const BgraImage image = readPicture(out);
    // Left half white texels: the lit colour itself; right half blue texels.
    const double d = 20.0 / (0.9 * std::tan(19.0 * M_PI / 180.0));
    const double nDotL = d / std::sqrt(d * d + 2 * 20.0 * 20.0);
    const double base[3] = {0.6, 0.4, 0.2};
    Rgb white{};
    int* channels[3] = {&white.r, &white.g, &white.b};
    for (int i = 0; i < 3; ++i) {
        // The factor is about 0.1 + 0.3 + 0.659 = 1.059, so white is about (162, 108, 54); for
        // example, 0.6 x 1.059 x 255 = 162.1. Adding 0.5 before the cast rounds to the nearest
        // integer.
        const double lit = base[i] * 0.1 + base[i] * 0.6 * 0.5 + base[i] * 0.8 * 0.9 * nDotL;
        *channels[i] = static_cast<int>(lit * 255 + 0.5);
    }
    // A blue texel keeps only the lit blue channel, as the texture multiplies the lit colour.
    const Rgb blue = {0, 0, white.b};
    // Halfway to the square's sides, where linear filtering reads one texel colour.
    EXPECT_TRUE(near(pixelAt(image, 60, 100), white, 3)) << describe(pixelAt(image, 60, 100));
    // The square spans about x 10 .. 189, with the texel change at 100, so 60 and 140 sit well
    // inside each half.
    EXPECT_TRUE(near(pixelAt(image, 140, 100), blue, 3)) << describe(pixelAt(image, 140, 100));
    // --background 204060 is read as hex red, green, blue and must match exactly, with tolerance
    // 0.
    EXPECT_TRUE(near(pixelAt(image, 2, 2), {0x20, 0x40, 0x60}, 0));
}

// The marker lies under the model: from above, black around a small model.
TEST_F(ModelTool, RenderCanShowTheMarker) {
    // A 10 mm rectangle, small beside the 80 mm marker, so the marker shows around it.
    const std::string model =
        write("m.mqo", modelText({material("1 0 0 1")}, objectChunk("o", 15, {{-5, 0, 5, 10, 0}})));
    const std::string out = dir.file("marker.png");
    // Pitch 89 looks almost straight down.
    const CommandResult result = runTool({"render", model, "--out", out, "--size", "200x200",
                                          "--yaw", "0", "--pitch", "89", "--marker", "--unlit"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const BgraImage image = readPicture(out);
    // Looking straight down: the 80 mm marker fills 90 % of the picture, its
    // black border outside the white inner half.
    EXPECT_TRUE(near(pixelAt(image, 100, 30), {13, 13, 13}, 3))
        << describe(pixelAt(image, 100, 30));
    // The marker's 180 pixels run 10 .. 189 at 2.25 per mm, so its 40 mm inner half covers about
    // 55 .. 144. That puts (70, 70) inside the white, while (100, 30) falls in the border.
    EXPECT_TRUE(near(pixelAt(image, 70, 70), {247, 247, 247}, 3))
        << describe(pixelAt(image, 70, 70));
    // (3, 3) lies in the 10-pixel margin outside the marker.
    EXPECT_TRUE(near(pixelAt(image, 3, 3), kDefaultBackground));
}

}  // namespace
