// The real morun under Xvfb, in a working directory with its own Data/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.h"
#include "tool_common.h"

namespace {

using testsupport::Process;
using testsupport::TempDir;
using testsupport::XvfbServer;

const std::string kViewer = MORUN_VIEWER;
const std::string kSourceData = std::string(MORUN_SOURCE_DIR) + "/Data/";

// A plain box `size` mm wide and tall standing on y = 0, in one colour.
std::string boxModel(double size, const char* colour) {
    const double h = size / 2;
    std::string vertices;
    for (int i = 0; i < 8; ++i) {
        vertices += "\t\t" + std::to_string(i & 1 ? h : -h) + " " +
                    std::to_string(i & 2 ? size : 0.0) + " " + std::to_string(i & 4 ? h : -h) +
                    "\n";
    }
    return std::string("Material 1 {\n\t\"paint\" col(") + colour +
           " 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\n}\n"
           "Object \"box\" {\n\tvisible 15\n\tshading 0\n\tfacet 59.5\n\tvertex 8 {\n" +
           vertices +
           "\t}\n\tface 6 {\n"
           "\t\t4 V(0 2 3 1) M(0)\n\t\t4 V(4 5 7 6) M(0)\n\t\t4 V(0 1 5 4) M(0)\n"
           "\t\t4 V(2 6 7 3) M(0)\n\t\t4 V(0 4 6 2) M(0)\n\t\t4 V(1 3 7 5) M(0)\n\t}\n}\nEof\n";
}

// A working directory whose Data/ holds the shipped calibration and patterns,
// two box models and the given capture config.
void makeDataDir(const TempDir& dir, const std::string& captureConf) {
    std::filesystem::create_directory(dir.path() / "Data");
    for (const char* name : {"camera_calib.dat", "patt.morun", "patt.jinja"}) {
        std::filesystem::copy_file(kSourceData + name, dir.file(std::string("Data/") + name));
    }
    testsupport::writeText(dir.file("Data/morun.mqo"), boxModel(40.0, "1.000 0.200 0.200"));
    testsupport::writeText(dir.file("Data/domain.mqo"), boxModel(60.0, "0.200 0.200 1.000"));
    testsupport::writeText(dir.file("Data/capture.conf"), captureConf);
}

std::string findWindowOf(const XvfbServer& x, const Process& viewer) {
    // --sync waits until the window exists; the viewer's own limit guards a hang.
    auto found = x.run({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                        std::to_string(viewer.pid())});
    const std::string id = found.out.substr(0, found.out.find('\n'));
    return found.exitCode == 0 ? id : "";
}

struct Rgb {
    int r, g, b;
};

// A number from xwininfo's report, e.g. after "Absolute upper-left X:".
int windowOrigin(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    return at == std::string::npos ? 0 : std::atoi(report.c_str() + at + label.size());
}

}  // namespace

TEST(ViewerStartup, NoCameraPrintsItsMessageAndGStreamersReason) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    TempDir dir;
    makeDataDir(dir, "v4l2src device=/dev/morun-no-such-camera\n");
    Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
    EXPECT_EQ(viewer.wait(20000), 1);
    EXPECT_EQ(viewer.out(), "カメラが見つかりません\n");
    const std::string err = viewer.err();
    EXPECT_EQ(err.rfind("morun: GStreamer error from v4l2src", 0), 0u) << err;
    EXPECT_NE(err.find("\nmorun: GStreamer debug: "), std::string::npos) << err;
    EXPECT_NE(err.find("/dev/morun-no-such-camera"), std::string::npos) << err;
}

TEST(ViewerStartup, ASourceThatEndsIsSaidOnceAndTheViewerRunsOn) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    TempDir dir;
    makeDataDir(dir, "videotestsrc num-buffers=5 ! video/x-raw,width=320,height=240\n");
    Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
    const std::string window = findWindowOf(x, viewer);
    ASSERT_FALSE(window.empty()) << viewer.out() << viewer.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(viewer.running());
    EXPECT_EQ(viewer.err(), "morun: the capture source ended; the last frame stays on screen\n");
    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
    EXPECT_EQ(viewer.wait(10000), 0);
}

TEST(ViewerStartup, SaysWhenTheCapturesAspectRatioDiffersFromTheCalibration) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    TempDir dir;
    // The shipped calibration is 640 x 480 (4:3); the capture 16:9.
    makeDataDir(dir, "videotestsrc ! video/x-raw,width=320,height=180\n");
    Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
    const std::string window = findWindowOf(x, viewer);
    ASSERT_FALSE(window.empty()) << viewer.out() << viewer.err();
    EXPECT_EQ(
        viewer.out().rfind("画像サイズ 320x180 とカメラパラメータ 640x480 の縦横比が異なります\n"
                           "<<操作方法>>\n",
                           0),
        0u)
        << viewer.out();
    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
    EXPECT_EQ(viewer.wait(10000), 0);
}

TEST(ViewerStartup, StartupFailuresPrintTheirMessageAndOpenNoWindow) {
    // A record of width 0 would make the rescaling divide by zero.
    std::vector<unsigned char> zeroWidth = testsupport::readFile(kSourceData + "camera_calib.dat");
    std::fill(zeroWidth.begin(), zeroWidth.begin() + 4, 0);
    struct Case {
        const char* name;
        std::vector<unsigned char> calib;
    };
    const Case cases[] = {
        {"short calibration", std::vector<unsigned char>(135, 0)},
        {"missing calibration", {}},
        {"width 0", zeroWidth},
    };
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeDataDir(dir, "videotestsrc ! video/x-raw,width=320,height=240\n");
        std::filesystem::remove(dir.file("Data/camera_calib.dat"));
        if (!c.calib.empty()) testsupport::writeFile(dir.file("Data/camera_calib.dat"), c.calib);
        Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
        EXPECT_EQ(viewer.wait(20000), 1);
        EXPECT_EQ(viewer.out(), "カメラパラメータファイルのロードに失敗しました\n");
        EXPECT_EQ(x.run({"xdotool", "search", "--pid", std::to_string(viewer.pid())}).out, "");
    }
}

TEST(ViewerStartup, MissingModelPrintsItsMessageWithoutALineEnd) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    for (const char* model : {"Data/morun.mqo", "Data/domain.mqo"}) {
        SCOPED_TRACE(model);
        TempDir dir;
        makeDataDir(dir, "videotestsrc ! video/x-raw,width=320,height=240\n");
        std::filesystem::remove(dir.file(model));
        Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
        EXPECT_EQ(viewer.wait(20000), 1);
        EXPECT_EQ(viewer.out(), "モデルの読み込みに失敗しました");
    }
}

TEST(ViewerStartup, ShowsTheSourceInATitledWindowAndEndsOnEscape) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    TempDir dir;
    // SMPTE colour bars: across the top two thirds white, yellow, cyan, green,
    // magenta, red, blue (full intensity in BGRA); below them other bars, so a
    // flip shows.
    makeDataDir(dir,
                "videotestsrc pattern=smpte ! video/x-raw,width=320,height=240,framerate=30/1\n");
    Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
    const std::string window = findWindowOf(x, viewer);
    ASSERT_FALSE(window.empty()) << viewer.out() << viewer.err();

    EXPECT_EQ(viewer.out(),
              "<<操作方法>>\n"
              "方向キー : 移動\n"
              "   z     : 初期位置にリセット\n"
              "   x     : シェーディングOn\n"
              "   c     : シェーディングOff\n"
              "  ESC    : 終了\n");
    auto name = x.run({"xprop", "-id", window, "_NET_WM_NAME"});
    EXPECT_NE(name.out.find("\"モルン AR\""), std::string::npos) << name.out;
    auto info = x.run({"xwininfo", "-id", window});
    EXPECT_NE(info.out.find("Width: 320"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 240"), std::string::npos) << info.out;

    // Let a few frames be drawn, then look at the window's picture on the
    // screen (without a window manager the window may sit partly off-screen).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int left = windowOrigin(info.out, "Absolute upper-left X:");
    const int top = windowOrigin(info.out, "Absolute upper-left Y:");
    TempDir shots;
    const std::string shot = shots.file("shot.png");
    ASSERT_EQ(x.run({"import", "-window", "root", shot}).exitCode, 0);
    BgraImage screen;
    std::string error;
    ASSERT_TRUE(imageRead(shot, &screen, &error)) << error;
    ASSERT_EQ(screen.width, 640);
    const Rgb bars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (int i = 0; i < 7; ++i) {
        for (int y : {20, 80}) {
            const int x0 = static_cast<int>((i + 0.5) * 320 / 7);
            const uint8_t* p =
                &screen.pixels[(static_cast<size_t>(y + top) * screen.width + x0 + left) * 4];
            SCOPED_TRACE(testing::Message() << "bar " << i << " at y " << y);
            EXPECT_NEAR(p[2], bars[i].r, 40);
            EXPECT_NEAR(p[1], bars[i].g, 40);
            EXPECT_NEAR(p[0], bars[i].b, 40);
        }
    }

    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
    EXPECT_EQ(viewer.wait(10000), 0);
}
