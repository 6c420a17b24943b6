// Models drawn in a real GL context (a GLUT window on Xvfb) and read back with
// glReadPixels, and the texture pool's GL textures.
//
// The window is 200 x 200 pixels and the projection an orthographic one of
// -100 .. 100 in x and y, so one model unit is one pixel: model (x, y) lands
// on window pixel (x + 100, 100 - y), rows counted from the top. Squares of the
// test models have their corners on whole units, so every pixel centre lies
// clearly inside or outside.
//
// The GL calls mqoModelDraw makes are also recorded: this binary is linked with
// -Wl,--wrap for each of them (tests/model/CMakeLists.txt), and the wrappers
// below note the call while a CallTrace is recording and pass it on.
#include <GL/glut.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "morun/model.h"
#include "tests/model/model_fixtures.h"
#include "tests/support/test_support.h"

namespace {

struct GlCall {
    std::string name;
    unsigned arg = 0;  // the first argument when it is an enum or a name
};
bool traceOn = false;
std::vector<GlCall> trace;

void note(const char* name, unsigned arg = 0) {
    if (traceOn) trace.push_back({name, arg});
}

}  // namespace

// Every GL function model/draw.cpp calls, wrapped.
extern "C" {
void __real_glPushMatrix();
void __real_glPopMatrix();
void __real_glGetIntegerv(GLenum, GLint*);
void __real_glFrontFace(GLenum);
void __real_glShadeModel(GLenum);
void __real_glMaterialfv(GLenum, GLenum, const GLfloat*);
void __real_glMaterialf(GLenum, GLenum, GLfloat);
void __real_glEnableClientState(GLenum);
void __real_glDisableClientState(GLenum);
GLboolean __real_glIsEnabled(GLenum);
void __real_glEnable(GLenum);
void __real_glDisable(GLenum);
void __real_glBlendFunc(GLenum, GLenum);
void __real_glBindTexture(GLenum, GLuint);
void __real_glVertexPointer(GLint, GLenum, GLsizei, const void*);
void __real_glTexCoordPointer(GLint, GLenum, GLsizei, const void*);
void __real_glNormalPointer(GLenum, GLsizei, const void*);
void __real_glColor4f(GLfloat, GLfloat, GLfloat, GLfloat);
void __real_glDrawArrays(GLenum, GLint, GLsizei);

void __wrap_glPushMatrix() {
    note("glPushMatrix");
    __real_glPushMatrix();
}
void __wrap_glPopMatrix() {
    note("glPopMatrix");
    __real_glPopMatrix();
}
void __wrap_glGetIntegerv(GLenum p, GLint* v) {
    note("glGetIntegerv", p);
    __real_glGetIntegerv(p, v);
}
void __wrap_glFrontFace(GLenum mode) {
    note("glFrontFace", mode);
    __real_glFrontFace(mode);
}
void __wrap_glShadeModel(GLenum mode) {
    note("glShadeModel", mode);
    __real_glShadeModel(mode);
}
void __wrap_glMaterialfv(GLenum face, GLenum p, const GLfloat* v) {
    note("glMaterialfv", p);
    __real_glMaterialfv(face, p, v);
}
void __wrap_glMaterialf(GLenum face, GLenum p, GLfloat v) {
    note("glMaterialf", p);
    __real_glMaterialf(face, p, v);
}
void __wrap_glEnableClientState(GLenum a) {
    note("glEnableClientState", a);
    __real_glEnableClientState(a);
}
void __wrap_glDisableClientState(GLenum a) {
    note("glDisableClientState", a);
    __real_glDisableClientState(a);
}
GLboolean __wrap_glIsEnabled(GLenum c) {
    note("glIsEnabled", c);
    return __real_glIsEnabled(c);
}
void __wrap_glEnable(GLenum c) {
    note("glEnable", c);
    __real_glEnable(c);
}
void __wrap_glDisable(GLenum c) {
    note("glDisable", c);
    __real_glDisable(c);
}
void __wrap_glBlendFunc(GLenum s, GLenum d) {
    note("glBlendFunc", s);
    __real_glBlendFunc(s, d);
}
void __wrap_glBindTexture(GLenum target, GLuint name) {
    note("glBindTexture", name);
    __real_glBindTexture(target, name);
}
void __wrap_glVertexPointer(GLint n, GLenum type, GLsizei stride, const void* p) {
    note("glVertexPointer", stride);
    __real_glVertexPointer(n, type, stride, p);
}
void __wrap_glTexCoordPointer(GLint n, GLenum type, GLsizei stride, const void* p) {
    note("glTexCoordPointer", stride);
    __real_glTexCoordPointer(n, type, stride, p);
}
void __wrap_glNormalPointer(GLenum type, GLsizei stride, const void* p) {
    note("glNormalPointer", stride);
    __real_glNormalPointer(type, stride, p);
}
void __wrap_glColor4f(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
    note("glColor4f");
    __real_glColor4f(r, g, b, a);
}
void __wrap_glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    note("glDrawArrays", count);
    __real_glDrawArrays(mode, first, count);
}
}

namespace {

using modeltest::ModelPtr;
using modeltest::Picture;
using modeltest::Rgba;
using testsupport::TempDir;

constexpr int kSide = 200;  // window width and height, pixels

// Records the GL calls made while it lives.
class CallTrace {
public:
    CallTrace() {
        trace.clear();
        traceOn = true;
    }
    ~CallTrace() { traceOn = false; }
    CallTrace(const CallTrace&) = delete;
    CallTrace& operator=(const CallTrace&) = delete;

    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (const GlCall& call : trace) all.push_back(call.name);
        return all;
    }
    int count(const char* name, unsigned arg) const {
        return static_cast<int>(std::count_if(trace.begin(), trace.end(), [&](const GlCall& c) {
            return c.name == name && c.arg == arg;
        }));
    }
};

bool openWindow() {
    static bool open = false;
    if (open) return true;
    if (!std::getenv("DISPLAY")) return false;
    int argc = 1;
    char name[] = "model_draw_test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
    glutInitWindowSize(kSide, kSide);
    glutCreateWindow("model_draw_test");
    open = true;
    return true;
}

using Colour = std::array<double, 3>;  // R, G, B in 0 .. 1

// The back buffer, top row first, RGBA.
struct Window {
    std::vector<uint8_t> bytes;
    const uint8_t* at(int u, int v) const { return &bytes[((kSide - 1 - v) * kSide + u) * 4]; }
};

Window readWindow() {
    Window window;
    window.bytes.resize(kSide * kSide * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, window.bytes.data());
    return window;
}

bool near(const uint8_t* pixel, const Colour& want) {
    for (int i = 0; i < 3; ++i) {
        if (std::abs(pixel[i] - want[i] * 255.0) > 1.5) return false;
    }
    return true;
}

// Pixels inside the model rectangle [x0, x1] x [y0, y1] that are not `inside`,
// plus pixels outside it that are not `outside`; the first few are reported.
int countWrongPixels(const Window& window, int x0, int y0, int x1, int y1, const Colour& inside,
                     const Colour& outside) {
    int wrong = 0;
    for (int v = 0; v < kSide; ++v) {
        for (int u = 0; u < kSide; ++u) {
            const double x = u + 0.5 - 100.0, y = 100.0 - (v + 0.5);
            const bool in = x > x0 && x < x1 && y > y0 && y < y1;
            const uint8_t* p = window.at(u, v);
            if (near(p, in ? inside : outside)) continue;
            if (++wrong <= 3) {
                ADD_FAILURE() << "pixel (" << u << ", " << v << ") is " << int(p[0]) << " "
                              << int(p[1]) << " " << int(p[2]) << ", expected the "
                              << (in ? "model" : "background");
            }
        }
    }
    return wrong;
}

constexpr Colour kBackground = {0.0, 0.0, 1.0};

// Light 0 as the viewer sets it, but directional along +z (towards the
// viewer), so every point of a square facing +z is lit alike: N.L = N.H = 1.
constexpr float kLightDiffuse = 0.9f, kLightSpecular = 1.0f, kLightAmbient = 0.3f;
constexpr float kSceneAmbient = 0.2f;  // GL's default light-model ambient

void setUpLight() {
    const GLfloat diffuse[] = {kLightDiffuse, kLightDiffuse, kLightDiffuse, 1.0f};
    const GLfloat specular[] = {kLightSpecular, kLightSpecular, kLightSpecular, 1.0f};
    const GLfloat ambient[] = {kLightAmbient, kLightAmbient, kLightAmbient, 0.1f};
    const GLfloat direction[] = {0.0f, 0.0f, 1.0f, 0.0f};
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_POSITION, direction);
    glEnable(GL_LIGHT0);
}

// A material as the file gives it: col(r g b a) dif amb emi spc power.
struct Material {
    float r, g, b, a, dif, amb, emi, spc, power;

    std::string line(const std::string& extra = "") const {
        char text[256];
        std::snprintf(text, sizeof text,
                      "\t\"m\" col(%.3f %.3f %.3f %.3f) dif(%.3f) amb(%.3f) emi(%.3f) spc(%.3f) "
                      "power(%.2f)%s\n",
                      r, g, b, a, dif, amb, emi, spc, power, extra.c_str());
        return text;
    }
    // Fixed-function lighting of a surface facing the directional light head-on.
    Colour lit() const {
        Colour out{};
        const float base[3] = {r, g, b};
        for (int i = 0; i < 3; ++i) {
            const double c = base[i] * emi + base[i] * amb * (kSceneAmbient + kLightAmbient) +
                             base[i] * dif * kLightDiffuse + base[i] * spc * kLightSpecular;
            out[i] = std::min(c, 1.0);
        }
        return out;
    }
};

// GL's default material, which drawing a file without a Material chunk keeps.
void setDefaultMaterial() {
    const GLfloat ambient[] = {0.2f, 0.2f, 0.2f, 1.0f}, diffuse[] = {0.8f, 0.8f, 0.8f, 1.0f},
                  black[] = {0.0f, 0.0f, 0.0f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, black);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 0.0f);
}
constexpr Colour kDefaultMaterialLit = {
    0.2 * (kSceneAmbient + kLightAmbient) + 0.8 * kLightDiffuse,
    0.2 * (kSceneAmbient + kLightAmbient) + 0.8 * kLightDiffuse,
    0.2 * (kSceneAmbient + kLightAmbient) + 0.8 * kLightDiffuse};

Colour blend(const Colour& source, double alpha, const Colour& destination) {
    return {source[0] * alpha + destination[0] * (1 - alpha),
            source[1] * alpha + destination[1] * (1 - alpha),
            source[2] * alpha + destination[2] * (1 - alpha)};
}

// One Object chunk holding the square [x0, x1] x [y0, y1] in the plane z = 0,
// corners listed top-left, top-right, bottom-right, bottom-left: clockwise seen
// from +z (x right, y up), so its front and normal face the viewer. Reversed,
// the corners run counter-clockwise. UV (0, 0) is at the top-left corner.
struct Square {
    int x0, y0, x1, y1;
    int material = 0;  // -1: no M(...)
    int visible = 15;
    int shading = 1;
    bool reversed = false;
};

std::string objectChunk(const std::string& name, const Square& s) {
    char text[1024];
    std::snprintf(text, sizeof text,
                  "Object \"%s\" {\n\tvisible %d\n\tshading %d\n\tfacet 59.5\n\tvertex 4 {\n"
                  "\t\t%d %d 0\n\t\t%d %d 0\n\t\t%d %d 0\n\t\t%d %d 0\n\t}\n\tface 1 {\n",
                  name.c_str(), s.visible, s.shading, s.x0, s.y1, s.x1, s.y1, s.x1, s.y0, s.x0,
                  s.y0);
    std::string chunk = text;
    const std::string material = s.material >= 0 ? " M(" + std::to_string(s.material) + ")" : "";
    chunk += s.reversed ? "\t\t4 V(3 2 1 0)" + material + " UV(0 1 1 1 1 0 0 0)\n"
                        : "\t\t4 V(0 1 2 3)" + material + " UV(0 0 1 0 1 1 0 1)\n";
    return chunk + "\t}\n}\n";
}

std::string modelText(const std::vector<std::string>& materialLines,
                      const std::vector<Square>& squares) {
    std::string text = "Format Text Ver 1.0\n\n";
    if (!materialLines.empty()) {
        text += "Material " + std::to_string(materialLines.size()) + " {\n";
        for (const auto& line : materialLines) text += line;
        text += "}\n";
    }
    for (size_t i = 0; i < squares.size(); ++i) {
        text += objectChunk("obj" + std::to_string(i), squares[i]);
    }
    return text + "Eof\n";
}

// A clean GL state for every test: the projection above, identity modelview,
// lighting off, GL's default material, blending and texturing off.
class ModelDrawGl : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openWindow()) << "needs an X display: run under scripts/with-xvfb";
        pool.uploader = mqoGlTextureUploader();
        glViewport(0, 0, kSide, kSide);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-100, 100, -100, 100, -1000, 1000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_CULL_FACE);
        glDisable(GL_BLEND);
        glDisable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFrontFace(GL_CCW);
        glShadeModel(GL_SMOOTH);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        setDefaultMaterial();
        setUpLight();
        glDrawBuffer(GL_BACK);
        glClearColor(static_cast<float>(kBackground[0]), static_cast<float>(kBackground[1]),
                     static_cast<float>(kBackground[2]), 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override {
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        mqoTexturePoolRelease(&pool);  // its GL textures go with it
    }

    ModelPtr load(const std::string& text, const std::string& name = "m.mqo") {
        testsupport::writeText(dir.file(name), text);
        return modeltest::loadModel(dir.file(name), &pool).model;
    }

    TempDir dir;
    MqoTexturePool pool;
};

TEST_F(ModelDrawGl, SquareCoversItsPixelsInItsColourLitAndUnlit) {
    const Material opaque{0.5f, 0.4f, 0.3f, 1.0f, 0.8f, 0.5f, 0.2f, 0.1f, 10.0f};
    const Material bright{1.0f, 0.9f, 0.8f, 1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 5.0f};  // clamps
    const Material half{1.0f, 0.5f, 0.0f, 0.5f, 0.6f, 0.5f, 0.0f, 0.0f, 0.0f};
    struct Case {
        const char* name;
        const Material* material;  // null: no Material chunk
        bool lighting;
        int opacity;
        Colour want;
    };
    const Case cases[] = {
        {"unlit: the base colour", &opaque, false, 255, {0.5, 0.4, 0.3}},
        {"lit: the material colours", &opaque, true, 255, opaque.lit()},
        {"lit, clamped", &bright, true, 255, bright.lit()},
        {"unlit, alpha 0.5 blends", &half, false, 255, blend({1.0, 0.5, 0.0}, 0.5, kBackground)},
        {"lit, alpha 0.5 blends", &half, true, 255, blend(half.lit(), 0.5, kBackground)},
        // Opacity scales the material alphas only, not the base colour's.
        {"lit, opacity 51", &half, true, 51, blend(half.lit(), 0.1, kBackground)},
        {"unlit, opacity 51", &half, false, 51, blend({1.0, 0.5, 0.0}, 0.5, kBackground)},
        {"no materials, unlit: white", nullptr, false, 255, {1.0, 1.0, 1.0}},
        {"no materials, lit: the material GL had", nullptr, true, 255, kDefaultMaterialLit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        glClear(GL_COLOR_BUFFER_BIT);
        setDefaultMaterial();
        // Without a Material chunk, faces with M(0) make batch 0 with no material.
        const ModelPtr model = load(
            modelText(c.material ? std::vector{c.material->line()} : std::vector<std::string>{},
                      {{-50, -40, 30, 60, 0}}));
        ASSERT_NE(model, nullptr);
        ASSERT_EQ(std::ssize(model->objects[0].batches), 1);
        ASSERT_EQ(model->objects[0].batches[0].hasMaterial, c.material ? 1 : 0);
        model->opacity = static_cast<uint8_t>(c.opacity);
        c.lighting ? glEnable(GL_LIGHTING) : glDisable(GL_LIGHTING);
        mqoModelDraw(model.get());
        glDisable(GL_LIGHTING);
        EXPECT_EQ(countWrongPixels(readWindow(), -50, -40, 30, 60, c.want, kBackground), 0);
    }
}

TEST_F(ModelDrawGl, FrontFacesAreClockwiseWhileItDraws) {
    // Left square clockwise on the screen, right one counter-clockwise; with
    // back faces culled only the left one may show, whatever the caller's mode.
    const Material white{1, 1, 1, 1, 1, 1, 0, 0, 0};
    const ModelPtr model = load(
        modelText({white.line()}, {{-90, -20, -10, 20, 0}, {10, -20, 90, 20, 0, 15, 1, true}}));
    ASSERT_NE(model, nullptr);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    for (GLenum callerMode : {GL_CCW, GL_CW}) {
        SCOPED_TRACE(callerMode == GL_CCW ? "caller GL_CCW" : "caller GL_CW");
        glClear(GL_COLOR_BUFFER_BIT);
        glFrontFace(callerMode);
        mqoModelDraw(model.get());
        GLint after = 0;
        glGetIntegerv(GL_FRONT_FACE, &after);
        EXPECT_EQ(after, static_cast<GLint>(callerMode));
        EXPECT_EQ(countWrongPixels(readWindow(), -90, -20, -10, 20, {1, 1, 1}, kBackground), 0);
    }
    glDisable(GL_CULL_FACE);
}

TEST_F(ModelDrawGl, TexturesShowTopRowAtTZeroModulatedAndBlended) {
    // Quarters of 2 x 2 texels: red, green / blue, transparent white; UV (0, 0)
    // at the square's top-left corner. Each quarter of the square is sampled
    // near its centre, where linear filtering mixes texels of its own colour.
    const Rgba quarterColours[4] = {
        {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 0}};
    Picture texels{4, 4, {}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) texels.pixels.push_back(quarterColours[y / 2 * 2 + x / 2]);
    }
    testsupport::writeFile(dir.file("t.tga"), modeltest::tgaBytes(texels, {.bitsPerPixel = 32}));
    // The texture modulates the base colour (unlit) or the lit material colour.
    const Material tinted{1.0f, 0.5f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.0f};
    const std::string text = modelText({tinted.line(" tex(\"t.tga\")")}, {{-80, -80, 80, 80, 0}});
    const ModelPtr model = load(text);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->objects[0].batches[0].textured, 1);
    // As the viewer loads: decoded before the context exists, uploaded after.
    MqoTexturePool later;
    later.uploadLater = true;
    const ModelPtr loadedEarly = modeltest::loadModel(dir.file("m.mqo"), &later).model;
    ASSERT_NE(loadedEarly, nullptr);
    mqoTexturePoolUpload(&later, mqoGlTextureUploader());
    mqoModelAttachTextures(loadedEarly.get(), later);
    for (const auto& [lighting, drawn] :
         {std::pair{false, model.get()}, std::pair{true, model.get()},
          std::pair{false, loadedEarly.get()}}) {
        SCOPED_TRACE(lighting ? "lit" : "unlit");
        SCOPED_TRACE(drawn == model.get() ? "uploaded as it loaded" : "uploaded after loading");
        glClear(GL_COLOR_BUFFER_BIT);
        lighting ? glEnable(GL_LIGHTING) : glDisable(GL_LIGHTING);
        mqoModelDraw(drawn);
        glDisable(GL_LIGHTING);
        const Colour surface = lighting ? tinted.lit() : Colour{1.0, 0.5, 1.0};
        struct Quarter {
            int u, v;
            Colour want;
        };
        const Quarter quarters[] = {{60, 60, {surface[0], 0, 0}},
                                    {140, 60, {0, surface[1], 0}},
                                    {60, 140, {0, 0, surface[2]}},
                                    {140, 140, kBackground}};  // alpha 0
        const Window window = readWindow();
        for (const Quarter& q : quarters) {
            for (int du = -8; du <= 8; du += 4) {
                for (int dv = -8; dv <= 8; dv += 4) {
                    const uint8_t* p = window.at(q.u + du, q.v + dv);
                    EXPECT_TRUE(near(p, q.want))
                        << "pixel (" << q.u + du << ", " << q.v + dv << ") is " << int(p[0]) << " "
                        << int(p[1]) << " " << int(p[2]);
                }
            }
        }
    }
    mqoTexturePoolRelease(&later);
}

TEST_F(ModelDrawGl, MissingTextureDrawsTheColour) {
    const Material green{0.2f, 0.8f, 0.4f, 1.0f, 1, 1, 0, 0, 0};
    const ModelPtr model =
        load(modelText({green.line(" tex(\"missing.bmp\")")}, {{-50, -50, 50, 50, 0}}));
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(model->objects[0].batches[0].textured, 0);
    mqoModelDraw(model.get());
    EXPECT_EQ(countWrongPixels(readWindow(), -50, -50, 50, 50, {0.2, 0.8, 0.4}, kBackground), 0);
}

TEST_F(ModelDrawGl, RestoresWhatItSavesAndLeavesTheRestChanged) {
    testsupport::writeFile(dir.file("t.bmp"), modeltest::bmpBytes(modeltest::makePicture(4, 4)));
    const Material textured{1.0f, 1.0f, 1.0f, 1.0f, 0.8f, 0.6f, 0.0f, 0.0f, 5.0f};
    const Material last{0.25f, 0.5f, 0.75f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f, 20.0f};
    // A smooth textured square, a flat plain one (the last drawn), and a smooth
    // hidden one that must not set the shade model.
    const ModelPtr model = load(modelText(
        {textured.line(" tex(\"t.bmp\")"), last.line()},
        {{-90, -90, -10, -10, 0, 15, 1}, {10, 10, 90, 90, 1, 15, 0}, {-90, 10, -10, 90, 1, 0, 1}}));
    ASSERT_NE(model, nullptr);
    GLuint callerTexture = 0;
    glGenTextures(1, &callerTexture);

    for (const bool blendOn : {false, true}) {
        for (const bool textureOn : {false, true}) {
            SCOPED_TRACE(testing::Message() << "blend " << blendOn << ", texture " << textureOn);
            blendOn ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
            textureOn ? glEnable(GL_TEXTURE_2D) : glDisable(GL_TEXTURE_2D);
            glBindTexture(GL_TEXTURE_2D, callerTexture);
            glBlendFunc(GL_ONE, GL_ZERO);
            glShadeModel(GL_SMOOTH);
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glLoadIdentity();
            glTranslatef(1.0f, 2.0f, 3.0f);
            GLdouble matrixBefore[16];
            glGetDoublev(GL_MODELVIEW_MATRIX, matrixBefore);
            GLint depthBefore = 0;
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthBefore);

            CallTrace calls;
            mqoModelDraw(model.get());
            traceOn = false;

            EXPECT_EQ(glIsEnabled(GL_BLEND), blendOn ? GL_TRUE : GL_FALSE);
            EXPECT_EQ(glIsEnabled(GL_TEXTURE_2D), textureOn ? GL_TRUE : GL_FALSE);
            // Blending is switched off again after each of the two batches.
            EXPECT_EQ(calls.count("glDisable", GL_BLEND), blendOn ? 0 : 2);
            GLint binding = 0;
            glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
            EXPECT_EQ(binding, static_cast<GLint>(callerTexture));
            GLdouble matrixAfter[16];
            glGetDoublev(GL_MODELVIEW_MATRIX, matrixAfter);
            EXPECT_TRUE(std::equal(matrixBefore, matrixBefore + 16, matrixAfter));
            GLint depthAfter = 0;
            glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depthAfter);
            EXPECT_EQ(depthAfter, depthBefore);
            for (GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY, GL_TEXTURE_COORD_ARRAY}) {
                EXPECT_EQ(glIsEnabled(array), GL_FALSE) << "client array " << array;
            }

            // Left changed: the last visible object's shade model, the blend
            // function, the last batch's material and colour.
            GLint shadeModel = 0, blendSource = 0, blendDestination = 0;
            glGetIntegerv(GL_SHADE_MODEL, &shadeModel);
            glGetIntegerv(GL_BLEND_SRC, &blendSource);
            glGetIntegerv(GL_BLEND_DST, &blendDestination);
            EXPECT_EQ(shadeModel, GL_FLAT);
            EXPECT_EQ(blendSource, GL_SRC_ALPHA);
            EXPECT_EQ(blendDestination, GL_ONE_MINUS_SRC_ALPHA);
            GLfloat colour[4], diffuse[4], specular[4], shininess = 0;
            glGetFloatv(GL_CURRENT_COLOR, colour);
            EXPECT_FLOAT_EQ(colour[2], 0.75f);
            EXPECT_FLOAT_EQ(colour[3], 0.5f);
            for (GLenum face : {GL_FRONT, GL_BACK}) {
                glGetMaterialfv(face, GL_DIFFUSE, diffuse);
                glGetMaterialfv(face, GL_SPECULAR, specular);
                glGetMaterialfv(face, GL_SHININESS, &shininess);
                EXPECT_FLOAT_EQ(diffuse[2], 0.375f);
                EXPECT_FLOAT_EQ(diffuse[3], 0.5f);
                EXPECT_FLOAT_EQ(specular[0], 0.125f);
                EXPECT_FLOAT_EQ(shininess, 20.0f);
            }
        }
    }
    glLoadIdentity();
    glDeleteTextures(1, &callerTexture);
}

TEST_F(ModelDrawGl, HiddenObjectsAndNullModelsMakeNoCall) {
    const Material grey{0.5f, 0.5f, 0.5f, 1.0f, 1, 1, 0, 0, 0};
    const ModelPtr hidden =
        load(modelText({grey.line()}, {{-50, -50, 50, 50, 0, 0, 1}, {-20, -20, 20, 20, 0, 0, 0}}));
    ASSERT_NE(hidden, nullptr);
    ASSERT_EQ(std::ssize(hidden->objects), 2);
    const std::vector<std::string> frame = {"glPushMatrix", "glGetIntegerv", "glFrontFace",
                                            "glFrontFace", "glPopMatrix"};
    {
        CallTrace calls;
        mqoModelDraw(nullptr);
        EXPECT_TRUE(calls.names().empty());
    }
    {
        CallTrace calls;
        mqoModelDraw(hidden.get());
        EXPECT_EQ(calls.names(), frame);
    }
    // Released: the objects keep their count and visibility but have no
    // batches, so only their shade models are set.
    const ModelPtr freed = load(modelText({grey.line()}, {{-50, -50, 50, 50, 0, 15, 0}}), "f.mqo");
    mqoModelFree(freed.get());
    {
        CallTrace calls;
        mqoModelDraw(freed.get());
        std::vector<std::string> want = frame;
        want.insert(want.begin() + 3, "glShadeModel");
        EXPECT_EQ(calls.names(), want);
        EXPECT_EQ(calls.count("glShadeModel", GL_FLAT), 1);
    }
    EXPECT_EQ(countWrongPixels(readWindow(), 0, 0, 0, 0, kBackground, kBackground), 0);
}

// The pool in a real context: one GL texture per distinct pair, its pixels,
// its parameters, and all of them deleted when the pool is released.
TEST_F(ModelDrawGl, PoolTexturesAreRealTexturesSharedAndDeleted) {
    const Picture colour = modeltest::makePicture(4, 4);
    const Picture alpha = modeltest::makePicture(4, 4, 9);
    const Picture other = modeltest::makePicture(8, 8, 3);
    testsupport::writeFile(dir.file("t.bmp"), modeltest::bmpBytes(colour));
    testsupport::writeFile(dir.file("a.tga"),
                           modeltest::tgaBytes(alpha, {.bitsPerPixel = 8, .imageType = 3}));
    testsupport::writeFile(dir.file("u.tga"), modeltest::tgaBytes(other, {.bitsPerPixel = 32}));
    const Material m{1, 1, 1, 1, 1, 1, 0, 0, 0};
    // Materials 0 and 2 name the same pair; material 1 names the texture without
    // the alpha image, which also finds that slot; material 3 another texture.
    const std::string text = modelText(
        {m.line(" tex(\"t.bmp\") aplane(\"a.tga\")"), m.line(" tex(\"t.bmp\")"),
         m.line(" tex(\"t.bmp\") aplane(\"a.tga\")"), m.line(" tex(\"u.tga\")")},
        {{-90, -90, -50, -50, 0}, {-40, -40, 0, 0, 1}, {10, 10, 50, 50, 2}, {60, 60, 90, 90, 3}});
    GLuint callerTexture = 0;
    glGenTextures(1, &callerTexture);
    glBindTexture(GL_TEXTURE_2D, callerTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const ModelPtr model = load(text);
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(pool.textureCount, 2);
    const GLuint shared = pool.slots[0].textureHandle;
    const GLuint second = pool.slots[1].textureHandle;
    EXPECT_NE(shared, second);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(model->objects[i].batches[i].textureHandle, shared);
    EXPECT_EQ(model->objects[3].batches[3].textureHandle, second);

    // Registration leaves texture 0 bound and unpack alignment 4.
    GLint binding = -1, unpack = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    EXPECT_EQ(binding, 0);
    EXPECT_EQ(unpack, 4);

    struct Expected {
        GLuint name;
        const Picture* colour;
        const Picture* alpha;
    };
    for (const Expected& e :
         {Expected{shared, &colour, &alpha}, Expected{second, &other, &other}}) {
        SCOPED_TRACE(e.name);
        ASSERT_EQ(glIsTexture(e.name), GL_TRUE);
        glBindTexture(GL_TEXTURE_2D, e.name);
        GLint width = 0, height = 0, format = 0, minFilter = 0, magFilter = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
        EXPECT_EQ(width, e.colour->width);
        EXPECT_EQ(height, e.colour->width);
        EXPECT_EQ(format, GL_RGBA8);
        EXPECT_EQ(minFilter, GL_LINEAR);
        EXPECT_EQ(magFilter, GL_LINEAR);
        std::vector<uint8_t> texels(width * width * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        int wrong = 0;
        for (int y = 0; y < width; ++y) {
            for (int x = 0; x < width; ++x) {
                const uint8_t* t = &texels[(y * width + x) * 4];  // row 0: the top row
                const Rgba& c = e.colour->at(x, y);
                wrong +=
                    t[0] != c[0] || t[1] != c[1] || t[2] != c[2] || t[3] != e.alpha->at(x, y)[3];
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    glBindTexture(GL_TEXTURE_2D, 0);

    // Another model naming the same files adds nothing.
    const ModelPtr again = load(text, "again.mqo");
    EXPECT_EQ(pool.textureCount, 2);
    EXPECT_EQ(again->objects[0].batches[0].textureHandle, shared);

    mqoTexturePoolRelease(&pool);
    EXPECT_EQ(pool.textureCount, 0);
    EXPECT_EQ(glIsTexture(shared), GL_FALSE);
    EXPECT_EQ(glIsTexture(second), GL_FALSE);
    EXPECT_EQ(glIsTexture(callerTexture), GL_TRUE) << "only the pool's own textures go";
    glDeleteTextures(1, &callerTexture);
}

}  // namespace
