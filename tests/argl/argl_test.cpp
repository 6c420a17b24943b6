// The video background in a real GL context: frames drawn into a GLUT window's
// back buffer and read back with glReadPixels. Every test frame pixel carries
// its own coordinates, so each window pixel tells which frame pixel it shows.
//
// The power-of-two path and an implementation without BGRA pixels are forced by
// running this binary again under Mesa's overrides (ArglForcedPath); the child
// learns what to expect from MORUN_ARGL_TEST_FORCED.
#include "morun/argl.h"

#include <GL/glut.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "morun/console.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kWindowWidth = 640;  // the window, and the frame of most tests
constexpr int kWindowHeight = 480;

constexpr char kRectangleMessage[] =
    "argl error: Your OpenGL implementation and/or hardware's texturing capabilities are "
    "insufficient to support rectangle textures.\n";
constexpr char kPow2Message[] =
    "argl error: Your OpenGL implementation and/or hardware's texturing capabilities are "
    "insufficient.\n";
constexpr char kPixelFormatMessage[] = "Unknown default pixel format defined in config.h.\n";

// What the parent process forced on this one: "pow2", "no-bgra", or nothing.
std::string forcedPath() {
    const char* forced = std::getenv("MORUN_ARGL_TEST_FORCED");
    return forced ? forced : "";
}

// The test window, opened once per process; its context stays current.
bool openWindow() {
    static bool open = false;
    if (open) return true;
    if (!std::getenv("DISPLAY")) return false;
    int argc = 1;
    char name[] = "argl_test";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_RGBA | GLUT_DEPTH);
    glutInitWindowSize(kWindowWidth, kWindowHeight);
    glutCreateWindow("argl_test");
    open = true;
    return true;
}

CameraParam camera(int width, int height, CameraDistortion distortion) {
    CameraParam param;
    param.width = width;
    param.height = height;
    param.distortion = distortion;
    return param;
}

CameraParam undistorted(int width = kWindowWidth, int height = kWindowHeight) {
    return camera(width, height, {width / 2.0, height / 2.0, 0.0, 1.0});
}

// A frame of the calibration's size, as capture hands it out.
ImageView viewOf(const std::vector<uint8_t>& pixels, const CameraParam& param) {
    return imageViewPacked(pixels.data(), param.width, param.height);
}

// Frame pixel (x, y) holds blue = x & 255, green = y & 255 and red = 0x80 with
// the high bits of x and y; `mirrored` swaps x for width - 1 - x. A red byte
// without 0x80 (the clear colour) decodes to nothing.
std::vector<uint8_t> codedFrame(int width, int height, bool mirrored = false) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int code = mirrored ? width - 1 - x : x;
            uint8_t* p = &bytes[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(code & 0xff);
            p[1] = static_cast<uint8_t>(y & 0xff);
            p[2] = static_cast<uint8_t>(0x80 | (code >> 8) << 3 | (y >> 8));
            p[3] = 255;
        }
    }
    return bytes;
}

// The window's back buffer, top row first, 4 bytes a pixel in BGRA order.
struct Picture {
    std::vector<uint8_t> bytes;

    const uint8_t* at(int u, int v) const {
        return &bytes[(static_cast<size_t>(v) * kWindowWidth + u) * 4];
    }
    // The frame pixel that window pixel (u, v) shows; false for the clear colour.
    bool decode(int u, int v, int* x, int* y) const {
        const uint8_t* p = at(u, v);
        if (!(p[2] & 0x80)) return false;
        *x = p[0] | ((p[2] >> 3) & 7) << 8;
        *y = p[1] | (p[2] & 7) << 8;
        return true;
    }
};

Picture readWindow() {
    std::vector<uint8_t> bottomUp(static_cast<size_t>(kWindowWidth) * kWindowHeight * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWindowWidth, kWindowHeight, GL_BGRA, GL_UNSIGNED_BYTE, bottomUp.data());
    Picture picture;
    picture.bytes.resize(bottomUp.size());
    const size_t row = static_cast<size_t>(kWindowWidth) * 4;
    for (int v = 0; v < kWindowHeight; ++v) {
        std::memcpy(&picture.bytes[v * row], &bottomUp[(kWindowHeight - 1 - v) * row], row);
    }
    return picture;
}

using ExpectedPixel = std::function<std::array<int, 2>(int u, int v)>;

// Window pixels that do not show the frame pixel `expected` names; the first
// few are reported.
int countMisplaced(const Picture& picture, const ExpectedPixel& expected) {
    int misplaced = 0;
    for (int v = 0; v < kWindowHeight; ++v) {
        for (int u = 0; u < kWindowWidth; ++u) {
            int x = -1, y = -1;
            picture.decode(u, v, &x, &y);
            const auto want = expected(u, v);
            if (x == want[0] && y == want[1]) continue;
            if (++misplaced <= 3) {
                ADD_FAILURE() << "window (" << u << ", " << v << ") shows (" << x << ", " << y
                              << "), expected (" << want[0] << ", " << want[1] << ")";
            }
        }
    }
    return misplaced;
}

// Console messages written while it lives.
class MessageCapture {
public:
    MessageCapture() : file_(std::tmpfile()) { consoleSetStream(file_); }
    ~MessageCapture() {
        consoleSetStream(nullptr);
        if (file_) std::fclose(file_);
    }
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string all;
        char buffer[512];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) all.append(buffer, n);
        return all;
    }

private:
    FILE* file_;
};

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

std::array<double, 16> currentMatrix(GLenum which) {
    std::array<double, 16> m{};
    glGetDoublev(which, m.data());
    return m;
}

// Every test starts from the same GL state: the whole window as viewport,
// identity matrices, GL's defaults for what the drawing touches, and a clear
// colour that decodes to nothing.
class ArglGl : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(openWindow()) << "needs an X display: run under scripts/with-xvfb";
        glViewport(0, 0, kWindowWidth, kWindowHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glDisable(GL_DEPTH_TEST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDrawBuffer(GL_BACK);
        glClearColor(0.0f, 0.5f, 0.25f, 1.0f);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    void TearDown() override { EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)); }

    MessageCapture messages;
};

// Runs this test binary again with `environment` (NAME=value entries) and a
// gtest filter, and checks that it ran tests and all of them passed.
void runSelf(const std::vector<std::string>& environment, const std::string& filter) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    std::vector<std::string> args = {"/usr/bin/env"};
    args.insert(args.end(), environment.begin(), environment.end());
    args.push_back(self);
    args.push_back("--gtest_filter=" + filter);
    const testsupport::CommandResult result = testsupport::runCommand(args);
    std::smatch passed;
    ASSERT_TRUE(std::regex_search(result.out, passed, std::regex(R"(\[  PASSED  \] (\d+) test)")))
        << result.out << result.err;
    EXPECT_GT(std::stoi(passed[1]), 0) << result.out;
    EXPECT_EQ(result.out.find("[  FAILED  ]"), std::string::npos) << result.out;
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
}

}  // namespace

TEST(ArglFeature, VersionStringsAndExtensionLists) {
    struct Case {
        const char* version;
        const char* extensions;
        uint16_t minVersion;
        const char* name;
        uint16_t packed;  // arglVersionFromString(version)
        bool has;
    };
    const Case cases[] = {
        {"1.1.0", nullptr, 0x120, nullptr, 0x110, false},
        {"1.2", nullptr, 0x120, nullptr, 0x120, true},
        {"1.5.0", nullptr, 0x120, nullptr, 0x150, true},
        {"2.0", nullptr, 0x120, nullptr, 0x200, true},
        {"2.1.2", nullptr, 0x213, nullptr, 0x212, false},
        {"1.10", nullptr, 0x120, nullptr, 0x110, false},     // "10" is two digits, not ten
        {"1.2.3.9", nullptr, 0x124, nullptr, 0x123, false},  // a fourth digit adds nothing
        {"4.5 (Compatibility Profile) Mesa 22.3.6", nullptr, 0x450, nullptr, 0x450, true},
        {"2.1", nullptr, 0, nullptr, 0x210, false},  // minimum 0: the version is not tested
        {"", nullptr, 0x100, nullptr, 0, false},
        {nullptr, nullptr, 0x100, nullptr, 0, false},  // no context: no strings
        {"1.1", "GL_EXT_abgr GL_EXT_bgra", 0x120, "GL_EXT_bgra", 0x110, true},
        {"1.1", "GL_EXT_bgra", 0, "GL_EXT_bgra", 0x110, true},
        {"1.1", "GL_EXT_bgraX", 0x120, "GL_EXT_bgra", 0x110, false},
        {"1.1", "XGL_EXT_bgra GL_EXT_abgr", 0, "GL_EXT_bgra", 0x110, false},
        {"1.1", "GL_EXT_bgraX GL_EXT_bgra", 0, "GL_EXT_bgra", 0x110, true},
        {"1.1", "GL_A GL_EXT_bgra GL_B", 0, "GL_EXT_bgra GL_B", 0x110, false},
        {"1.1", "GL_A  GL_B", 0, "", 0x110, false},
        {"1.1", nullptr, 0, "GL_EXT_bgra", 0x110, false},
        {"1.1", "GL_EXT_bgra", 0x120, nullptr, 0x110, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.version ? c.version : "(null)") << " | "
                                        << (c.extensions ? c.extensions : "(null)") << " | "
                                        << (c.name ? c.name : "(null)"));
        EXPECT_EQ(arglVersionFromString(c.version), c.packed);
        EXPECT_EQ(arglHasGlFeatureIn(c.version, c.extensions, c.minVersion, c.name), c.has);
        const bool versionHolds = c.minVersion > 0 && c.packed >= c.minVersion;
        if (c.name && !versionHolds) {
            EXPECT_EQ(arglExtensionListed(c.name, c.extensions), c.has);
        }
    }
}

TEST_F(ArglGl, SetupNeedsBgraPixels) {
    ArglContext* context = arglSetupContext();
    if (forcedPath() == "no-bgra") {
        EXPECT_EQ(context, nullptr);
        EXPECT_EQ(messages.text(), kPixelFormatMessage);
        return;
    }
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->internalFormat, static_cast<GLenum>(GL_RGBA));
    EXPECT_EQ(context->pixelFormat, static_cast<GLenum>(GL_BGRA_EXT));
    EXPECT_EQ(context->pixelType, static_cast<GLenum>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(context->background.target, static_cast<GLenum>(GL_TEXTURE_RECTANGLE_NV));
    EXPECT_EQ(context->rebuildRequested, 1);
    EXPECT_EQ(context->background.attempted, 0) << "no GL object before a frame";
    EXPECT_EQ(messages.text(), "");
    arglCleanupContext(context);
}

TEST_F(ArglGl, UndistortedFrameLandsPixelForPixelFirstRowAtTop) {
    ArglContext* context = arglSetupContext();
    ASSERT_NE(context, nullptr);
    const std::vector<uint8_t> frame = codedFrame(kWindowWidth, kWindowHeight);
    arglDrawFrame(viewOf(frame, undistorted()), undistorted(), 1.0, context);
    EXPECT_EQ(countMisplaced(readWindow(), [](int u, int v) { return std::array{u, v}; }), 0);

    // Which texture kind drew it.
    if (forcedPath() == "pow2") {
        EXPECT_EQ(context->background.target, static_cast<GLenum>(GL_TEXTURE_2D));
        EXPECT_EQ(context->background.ready, 1);
        EXPECT_EQ(context->background.width, 1024);
        EXPECT_EQ(context->background.height, 512);
        EXPECT_EQ(context->background.wrapMode, static_cast<GLenum>(GL_CLAMP_TO_EDGE));
        EXPECT_EQ(messages.text(), kRectangleMessage);
    } else {
        EXPECT_EQ(context->background.target, static_cast<GLenum>(GL_TEXTURE_RECTANGLE_NV));
        EXPECT_EQ(context->background.ready, 1);
        EXPECT_EQ(context->background.width, kWindowWidth);
        EXPECT_EQ(context->background.height, kWindowHeight);
        EXPECT_EQ(messages.text(), "");
    }
    arglCleanupContext(context);
}

TEST_F(ArglGl, DistortionMovesEveryPointToItsIdealPosition) {
    // Barrel distortion about an off-centre point, a little stronger than our
    // webcam's, and a scale: frame corners move by about 35 pixels.
    const CameraParam param = camera(kWindowWidth, kWindowHeight, {330.0, 230.0, 40.0, 0.98});
    ArglContext* context = arglSetupContext();
    ASSERT_NE(context, nullptr);
    const std::vector<uint8_t> frame = codedFrame(kWindowWidth, kWindowHeight);
    arglDrawFrame(viewOf(frame, param), param, 1.0, context);
    const Picture picture = readWindow();

    // Every window pixel (an ideal position) shows the frame pixel nearest to
    // where the camera observed that point, give or take: half a pixel of
    // nearest sampling, the mesh interpolating the distortion linearly over
    // 32 x 24 pixel cells (up to 0.2 px here), and the mesh placing texel edges,
    // not centres, at the ideal positions (0.5 (1 - 1/J) px where the warp
    // stretches by J).
    double worst = 0.0, moved = 0.0;
    int uncovered = 0;
    for (int v = 0; v < kWindowHeight; ++v) {
        for (int u = 0; u < kWindowWidth; ++u) {
            int x, y;
            if (!picture.decode(u, v, &x, &y)) {
                ++uncovered;
                continue;
            }
            double ox, oy;
            arCameraIdealToObserved(param.distortion, u, v, &ox, &oy);
            worst = std::max({worst, std::abs(ox - x), std::abs(oy - y)});
            moved = std::max(moved, std::hypot(u - x, v - y));
        }
    }
    EXPECT_EQ(uncovered, 0) << "barrel distortion spreads the frame over the whole window";
    EXPECT_LT(worst, 0.85);
    EXPECT_GT(moved, 30.0);

    // Marked 5 x 5 blocks of the frame: the window pixels that show them are
    // centred on arCameraObservedToIdeal of the block's centre, up to the
    // rounding of the block's outline to whole pixels.
    const int marks[][2] = {{40, 30}, {600, 40}, {320, 240}, {90, 440}, {580, 420}, {330, 20}};
    for (const auto& mark : marks) {
        SCOPED_TRACE(testing::Message() << "mark " << mark[0] << ", " << mark[1]);
        double sumU = 0.0, sumV = 0.0;
        int count = 0;
        for (int v = 0; v < kWindowHeight; ++v) {
            for (int u = 0; u < kWindowWidth; ++u) {
                int x, y;
                if (picture.decode(u, v, &x, &y) && std::abs(x - mark[0]) <= 2 &&
                    std::abs(y - mark[1]) <= 2) {
                    sumU += u;
                    sumV += v;
                    ++count;
                }
            }
        }
        ASSERT_GT(count, 0);
        double ix, iy;
        arCameraObservedToIdeal(param.distortion, mark[0], mark[1], &ix, &iy);
        EXPECT_NEAR(sumU / count, ix, 0.4);
        EXPECT_NEAR(sumV / count, iy, 0.4);
    }
    arglCleanupContext(context);
}

TEST_F(ArglGl, LightingDepthTestAndTextureEnvironmentComeBack) {
    struct Case {
        bool lighting;
        bool depthTest;
        GLint envMode;
    };
    const Case cases[] = {{true, true, GL_MODULATE},
                          {false, false, GL_REPLACE},
                          {true, false, GL_DECAL},
                          {false, true, GL_MODULATE}};
    ArglContext* context = arglSetupContext();
    ASSERT_NE(context, nullptr);
    const std::vector<uint8_t> frame = codedFrame(kWindowWidth, kWindowHeight);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "lighting " << c.lighting << ", depth test " << c.depthTest
                     << ", environment 0x" << std::hex << c.envMode);
        // Depth cleared to the near plane: anything drawn with the depth test on
        // would vanish. A dim current colour would darken a modulated picture.
        glClearDepth(0.0);
        glDepthFunc(GL_LESS);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glColor4f(0.25f, 0.25f, 0.25f, 1.0f);
        c.lighting ? glEnable(GL_LIGHTING) : glDisable(GL_LIGHTING);
        c.depthTest ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, c.envMode);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1.0, 2.0, -3.0, 4.0, 5.0, 60.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glTranslated(1.0, 2.0, 3.0);
        glRotated(30.0, 0.0, 1.0, 0.0);
        const auto projection = currentMatrix(GL_PROJECTION_MATRIX);
        const auto modelview = currentMatrix(GL_MODELVIEW_MATRIX);

        arglDrawFrame(viewOf(frame, undistorted()), undistorted(), 1.0, context);

        EXPECT_EQ(countMisplaced(readWindow(),
                                 [](int u, int v) {
                                     return std::array{u, v};
                                 }),
                  0)
            << "drawn unlit, without depth test, texture replacing the colour";
        EXPECT_EQ(glIsEnabled(GL_LIGHTING), c.lighting);
        EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), c.depthTest);
        GLint envMode = 0;
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
        EXPECT_EQ(envMode, c.envMode);
        EXPECT_EQ(currentMatrix(GL_PROJECTION_MATRIX), projection);
        EXPECT_EQ(currentMatrix(GL_MODELVIEW_MATRIX), modelview);
        GLint depth = 0, mode = 0;
        glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 1);
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 1);
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        EXPECT_EQ(mode, GL_MODELVIEW);
    }
    arglCleanupContext(context);
}

TEST_F(ArglGl, NothingToDrawTouchesNothing) {
    const std::vector<uint8_t> frame = codedFrame(kWindowWidth, kWindowHeight);
    struct Case {
        const char* name;
        bool frame;
        bool context;
        int width;
    };
    const Case cases[] = {
        {"null frame", false, true, kWindowWidth},
        {"null context", true, false, kWindowWidth},
        {"width 0", true, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ArglContext* context = arglSetupContext();
        ASSERT_NE(context, nullptr);
        // State a real draw would change: matrix mode, unpack alignment,
        // texture environment, lighting, depth test, the picture.
        glEnable(GL_LIGHTING);
        glEnable(GL_DEPTH_TEST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-1.0, 2.0, -3.0, 4.0, 5.0, 60.0);
        const auto projection = currentMatrix(GL_PROJECTION_MATRIX);
        glMatrixMode(GL_TEXTURE);
        glClear(GL_COLOR_BUFFER_BIT);
        const Picture before = readWindow();
        const ArglContext fresh = *context;

        arglDrawFrame(c.frame ? viewOf(frame, undistorted()) : ImageView{}, undistorted(c.width),
                      1.0, c.context ? context : nullptr);

        GLint value = 0;
        glGetIntegerv(GL_MATRIX_MODE, &value);
        EXPECT_EQ(value, GL_TEXTURE);
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &value);
        EXPECT_EQ(value, 8);
        glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &value);
        EXPECT_EQ(value, GL_MODULATE);
        EXPECT_TRUE(glIsEnabled(GL_LIGHTING));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_EQ(currentMatrix(GL_PROJECTION_MATRIX), projection);
        EXPECT_TRUE(readWindow().bytes == before.bytes);
        EXPECT_EQ(context->rebuildRequested, fresh.rebuildRequested);
        EXPECT_EQ(context->background.attempted, 0);
        glMatrixMode(GL_MODELVIEW);
        arglCleanupContext(context);
    }
    arglCleanupContext(nullptr);
    EXPECT_EQ(messages.text(), "");
}

TEST_F(ArglGl, FollowsNewFramesZoomAndFrameSize) {
    ArglContext* context = arglSetupContext();
    ASSERT_NE(context, nullptr);
    const std::vector<uint8_t> frame = codedFrame(kWindowWidth, kWindowHeight);
    const std::vector<uint8_t> mirrored = codedFrame(kWindowWidth, kWindowHeight, true);
    const std::vector<uint8_t> small = codedFrame(320, 240);

    arglDrawFrame(viewOf(frame, undistorted()), undistorted(), 1.0, context);
    // The next frame of the same size replaces the texture's pixels.
    arglDrawFrame(viewOf(mirrored, undistorted()), undistorted(), 1.0, context);
    EXPECT_EQ(countMisplaced(readWindow(),
                             [](int u, int v) {
                                 return std::array{kWindowWidth - 1 - u, v};
                             }),
              0);

    // Zoom 2 magnifies about the bottom-left corner: the window shows the
    // frame's bottom-left quarter, each frame pixel as 2 x 2 window pixels.
    glClear(GL_COLOR_BUFFER_BIT);
    arglDrawFrame(viewOf(frame, undistorted()), undistorted(), 2.0, context);
    EXPECT_EQ(context->builtZoom, 2.0f);
    EXPECT_EQ(countMisplaced(
                  readWindow(),
                  [](int u, int v) {
                      return std::array{u / 2, kWindowHeight - 1 - (kWindowHeight - 1 - v) / 2};
                  }),
              0);

    // A smaller frame is stretched over the same viewport.
    glClear(GL_COLOR_BUFFER_BIT);
    arglDrawFrame(viewOf(small, undistorted(320, 240)), undistorted(320, 240), 1.0, context);
    EXPECT_EQ(context->builtWidth, 320);
    EXPECT_EQ(countMisplaced(readWindow(),
                             [](int u, int v) {
                                 return std::array{u / 2, v / 2};
                             }),
              0);
    arglCleanupContext(context);
}

TEST_F(ArglGl, FrameBeyondEveryTextureSizeIsReportedOnceAndNotDrawn) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    ASSERT_GT(maxSize, 0);
    const CameraParam wide = undistorted(maxSize + 1, 2);
    const std::vector<uint8_t> frame = codedFrame(maxSize + 1, 2);
    ArglContext* context = arglSetupContext();
    ASSERT_NE(context, nullptr);
    const Picture before = readWindow();

    arglDrawFrame(viewOf(frame, wide), wide, 1.0, context);
    arglDrawFrame(viewOf(frame, wide), wide, 1.0, context);

    EXPECT_EQ(messages.text(), std::string(kRectangleMessage) + kPow2Message);
    EXPECT_EQ(context->background.target, static_cast<GLenum>(GL_TEXTURE_2D));
    EXPECT_EQ(context->background.attempted, 1);
    EXPECT_EQ(context->background.ready, 0);
    EXPECT_TRUE(readWindow().bytes == before.bytes);
    GLint depth = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);

    // A frame that would fit is not drawn either: the failure is final.
    const std::vector<uint8_t> fits = codedFrame(kWindowWidth, kWindowHeight);
    arglDrawFrame(viewOf(fits, undistorted()), undistorted(), 1.0, context);
    EXPECT_TRUE(readWindow().bytes == before.bytes);
    EXPECT_EQ(occurrences(messages.text(), kPow2Message), 1);
    arglCleanupContext(context);
}

TEST_F(ArglGl, CleanupDeletesTheTextureAndTheList) {
    ArglContext* context = arglSetupContext();
    ASSERT_NE(context, nullptr);
    const std::vector<uint8_t> frame = codedFrame(kWindowWidth, kWindowHeight);
    arglDrawFrame(viewOf(frame, undistorted()), undistorted(), 1.0, context);
    const GLuint texture = context->background.texture;
    const GLuint list = context->background.list;
    ASSERT_TRUE(glIsTexture(texture));
    ASSERT_TRUE(glIsList(list));
    arglCleanupContext(context);
    EXPECT_FALSE(glIsTexture(texture));
    EXPECT_FALSE(glIsList(list));
}

// Mesa hides the rectangle extensions: the first frame switches to the
// power-of-two texture (1024 x 512 for 640 x 480) and every picture is the same.
TEST(ArglForcedPath, PowerOfTwoTextureShowsTheSamePictures) {
    runSelf({"MESA_EXTENSION_OVERRIDE=-GL_NV_texture_rectangle -GL_EXT_texture_rectangle "
             "-GL_ARB_texture_rectangle",
             "MORUN_ARGL_TEST_FORCED=pow2"},
            "ArglGl.*");
}

// OpenGL 1.1 without GL_EXT_bgra cannot take the capture layer's pixels.
TEST(ArglForcedPath, SetupFailsWithoutBgraPixels) {
    runSelf({"MESA_GL_VERSION_OVERRIDE=1.1", "MESA_EXTENSION_OVERRIDE=-GL_EXT_bgra",
             "MORUN_ARGL_TEST_FORCED=no-bgra"},
            "ArglGl.SetupNeedsBgraPixels");
}
