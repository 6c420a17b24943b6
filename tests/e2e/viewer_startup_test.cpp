// The real morun under Xvfb, in a working directory with its own Data/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/process.h"
#include "tools/common/tool_common.h"

namespace {

using testsupport::Process;
using testsupport::TempDir;
using testsupport::XvfbServer;

const std::string kViewer = MORUN_VIEWER;
const std::string kSourceData = std::string(MORUN_SOURCE_DIR) + "/Data/";

// A working directory whose Data/ holds the shipped calibration and the given
// capture config.
void makeDataDir(const TempDir& dir, const std::string& captureConf) {
    std::filesystem::create_directory(dir.path() / "Data");
    std::filesystem::copy_file(kSourceData + "camera_calib.dat", dir.file("Data/camera_calib.dat"));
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

TEST(ViewerStartup, NoCameraPrintsOnlyItsMessage) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    TempDir dir;
    makeDataDir(dir, "v4l2src device=/dev/morun-no-such-camera\n");
    Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
    EXPECT_EQ(viewer.wait(20000), 1);
    EXPECT_EQ(viewer.out(), "カメラが見つかりません\n");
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
