// The real morun under Xvfb, in a working directory with its own Data/.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/viewer_fixtures.h"
#include "tests/support/process.h"
#include "tool_common.h"

namespace {

using testsupport::Process;
using testsupport::TempDir;
using testsupport::XvfbServer;
using viewertest::boxModel;
using viewertest::findWindowOf;

// Path of the viewer binary from the build; every test starts it as a child process whose DISPLAY
// is that test's own Xvfb server.
const std::string kViewer = MORUN_VIEWER;
// Ends in a slash, so a file name is appended as is, e.g. kSourceData + "patt.morun".
const std::string kSourceData = std::string(MORUN_SOURCE_DIR) + "/Data/";

// A working directory whose Data/ holds the shipped calibration and patterns,
// two box models and the given capture config.
void makeDataDir(const TempDir& dir, const std::string& captureConf) {
    // Data/ gets only the calibration, the two patterns, two models and the capture config. No
    // viewer.json and no marker pictures are copied, so the viewer runs on its built-in set-up
    // unless a test writes one.
    std::filesystem::create_directory(dir.path() / "Data");
    for (const char* name : {"camera_calib.dat", "patt.morun", "patt.jinja"}) {
        std::filesystem::copy_file(kSourceData + name, dir.file(std::string("Data/") + name));
    }
    // A red box 40 wide and a blue box 60 wide, under the two model names the viewer needs at
    // start-up; MissingModelPrintsItsMessageWithoutALineEnd removes each in turn.
    testsupport::writeText(dir.file("Data/morun.mqo"), boxModel(40.0, "1.000 0.200 0.200"));
    testsupport::writeText(dir.file("Data/domain.mqo"), boxModel(60.0, "0.200 0.200 1.000"));
    testsupport::writeText(dir.file("Data/capture.conf"), captureConf);
}

// Expected colour in RGB order; the screenshot is BGRA, so r is compared with byte 2 and b with
// byte 0.
struct Rgb {
    int r, g, b;
};

// A number from xwininfo's report, e.g. after "Absolute upper-left X:".
int windowOrigin(const std::string& report, const std::string& label) {
    // atoi skips the spaces after the label, so "Absolute upper-left X:  12" gives 12. A missing
    // label gives 0, which takes the window to sit at the screen's origin.
    const size_t at = report.find(label);
    return at == std::string::npos ? 0 : std::atoi(report.c_str() + at + label.size());
}

}  // namespace

// The capture config names a device that does not exist. The viewer must exit with 1 before any
// window, with its own message on standard output and GStreamer's reason on standard error.
TEST(ViewerStartup, NoCameraPrintsItsMessageAndGStreamersReason) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    TempDir dir;
    makeDataDir(dir, "v4l2src device=/dev/morun-no-such-camera\n");
    Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
    EXPECT_EQ(viewer.wait(20000), 1);
    EXPECT_EQ(viewer.out(), "カメラが見つかりません\n");
    const std::string err = viewer.err();
    // rfind at position 0 tests a prefix: standard error must begin with the error from the
    // v4l2src element, and the debug detail must follow on a later line.
    EXPECT_EQ(err.rfind("morun: GStreamer error from v4l2src", 0), 0u) << err;
    EXPECT_NE(err.find("\nmorun: GStreamer debug: "), std::string::npos) << err;
    // The device path must appear somewhere in the reason, so the user learns which device failed.
    EXPECT_NE(err.find("/dev/morun-no-such-camera"), std::string::npos) << err;
}

// num-buffers=5 makes the source end after five frames. The viewer must say so on standard error
// and keep running with the last frame; the exact comparison rules out the message appearing
// twice.
TEST(ViewerStartup, ASourceThatEndsIsSaidOnceAndTheViewerRunsOn) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    TempDir dir;
    makeDataDir(dir, "videotestsrc num-buffers=5 ! video/x-raw,width=320,height=240\n");
    Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
    const std::string window = findWindowOf(x, viewer);
    ASSERT_FALSE(window.empty()) << viewer.out() << viewer.err();
    // Waiting 1500 ms leaves time for the five frames to run out and the message to be written
    // before standard error is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(viewer.running());
    EXPECT_EQ(viewer.err(), "morun: the capture source ended; the last frame stays on screen\n");
    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
    EXPECT_EQ(viewer.wait(10000), 0);
}

// 320x180 is 16:9 while the calibration's 640x480 is 4:3. The warning names both sizes and comes
// first on standard output, right before the key help, and the viewer still opens its window.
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

// Three broken calibrations, each in a fresh working directory on one shared Xvfb server. For
// each, the viewer must exit with 1, print the calibration failure message and leave no window.
TEST(ViewerStartup, StartupFailuresPrintTheirMessageAndOpenNoWindow) {
    // A record of width 0 would make the rescaling divide by zero.
    std::vector<unsigned char> zeroWidth = testsupport::readFile(kSourceData + "camera_calib.dat");
    // The test takes the first four bytes as the width; zeroing only them keeps the rest of the
    // file as shipped.
    std::fill(zeroWidth.begin(), zeroWidth.begin() + 4, 0);
    struct Case {
        const char* name;
        std::vector<unsigned char> calib;
    };
    // 135 zero bytes stand for a truncated file. An empty vector stands for no file at all: the
    // file is removed and not written back.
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
        // xdotool search prints nothing when no window belongs to that process id, so the viewer
        // failed before creating one.
        EXPECT_EQ(x.run({"xdotool", "search", "--pid", std::to_string(viewer.pid())}).out, "");
    }
}

// Either model missing on its own ends the start-up with 1; the exact comparison also requires the
// message to end without a newline.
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

// Each model loads once, before the window opens, so a texture it cannot find
// is said once, from a set-up file as without one; the model still draws its
// colour and the viewer runs.
TEST(ViewerStartup, AMissingTextureIsSaidOnce) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    const std::string setUp =
        "{\"markers\": [{\"name\": \"morun\", \"pattern\": \"patt.morun\", \"widthMm\": 80, "
        "\"model\": \"morun.mqo\"},\n"
        "{\"name\": \"jinja\", \"pattern\": \"patt.jinja\", \"widthMm\": 80, "
        "\"model\": \"domain.mqo\"}]}";
    // The same textured model is loaded once through a set-up file naming both markers and once
    // through the built-in set-up; both paths must report the missing texture exactly once.
    for (const bool fromSetUp : {true, false}) {
        SCOPED_TRACE(fromSetUp ? "set-up file" : "built-in set-up");
        TempDir dir;
        makeDataDir(dir, "videotestsrc ! video/x-raw,width=320,height=240\n");
        std::string textured = boxModel(40.0, "1.000 0.200 0.200");
        const std::string power = "power(5.00)";
        // boxModel's material carries power(5.00); putting tex("gone.bmp") after it gives the red
        // box a texture file that does not exist.
        textured.replace(textured.find(power), power.size(), power + " tex(\"gone.bmp\")");
        testsupport::writeText(dir.file("Data/morun.mqo"), textured);
        if (fromSetUp) testsupport::writeText(dir.file("Data/viewer.json"), setUp);
        Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
        const std::string window = findWindowOf(x, viewer);
        ASSERT_FALSE(window.empty()) << viewer.out() << viewer.err();
        // The missing file is reported under Data/, the folder of the model that names it.
        const std::string line = ".\\GLMeshio:テクスチャ読み込みエラー[Data/gone.bmp]\n";
        const std::string out = viewer.out();
        // Prefix test: the texture message must be the very first output, immediately followed by
        // the key help.
        EXPECT_EQ(out.rfind(line + "<<操作方法>>\n", 0), 0u) << out;
        // Searching from just past the first copy must find no second one.
        EXPECT_EQ(out.find(line, line.size()), std::string::npos) << "said twice:\n" << out;
        // A missing texture is not an error: standard error stays empty and Escape still ends the
        // viewer with 0.
        EXPECT_EQ(viewer.err(), "");
        ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
        EXPECT_EQ(viewer.wait(10000), 0);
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

    // On a successful start-up, standard output holds exactly the key help and nothing else.
    EXPECT_EQ(viewer.out(),
              "<<操作方法>>\n"
              "方向キー : 移動\n"
              "   z     : 初期位置にリセット\n"
              "   x     : シェーディングOn\n"
              "   c     : シェーディングOff\n"
              "   h     : 状態表示On/Off\n"
              "  ESC    : 終了\n");
    // The title is read from the EWMH name property, which holds it as UTF-8.
    auto name = x.run({"xprop", "-id", window, "_NET_WM_NAME"});
    EXPECT_NE(name.out.find("\"モルン AR\""), std::string::npos) << name.out;
    // The window takes the capture's 320x240, not the calibration's 640x480.
    auto info = x.run({"xwininfo", "-id", window});
    EXPECT_NE(info.out.find("Width: 320"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 240"), std::string::npos) << info.out;

    // Let a few frames be drawn, then look at the window's picture on the
    // screen (without a window manager the window may sit partly off-screen).
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // The window's origin on the root is added to each sample position, to read the window's
    // pixels out of a full-screen shot.
    const int left = windowOrigin(info.out, "Absolute upper-left X:");
    const int top = windowOrigin(info.out, "Absolute upper-left Y:");
    TempDir shots;
    const std::string shot = shots.file("shot.png");
    // ImageMagick's import grabs the whole root window, which is 640 pixels wide because the Xvfb
    // server was made that size.
    ASSERT_EQ(x.run({"import", "-window", "root", shot}).exitCode, 0);
    BgraImage screen;
    std::string error;
    ASSERT_TRUE(imageRead(shot, &screen, &error)) << error;
    ASSERT_EQ(screen.width, 640);
    const Rgb bars[7] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                         {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};
    for (int i = 0; i < 7; ++i) {
        // Rows 20 and 80 both lie in the top two thirds (rows 0 to 159 of 240), where the seven
        // listed bars are.
        for (int y : {20, 80}) {
            // Centre of bar i in the 320-wide window, truncated: bar 0 at 0.5 * 320 / 7 = 22, bar
            // 6 at 6.5 * 320 / 7 = 297.
            const int x0 = static_cast<int>((i + 0.5) * 320 / 7);
            const uint8_t* p =
                &screen.pixels[(static_cast<size_t>(y + top) * screen.width + x0 + left) * 4];
            SCOPED_TRACE(testing::Message() << "bar " << i << " at y " << y);
            // In BGRA, bytes 2, 1 and 0 are red, green and blue; each may be up to 40 off the
            // full-intensity value.
            EXPECT_NEAR(p[2], bars[i].r, 40);
            EXPECT_NEAR(p[1], bars[i].g, 40);
            EXPECT_NEAR(p[0], bars[i].b, 40);
        }
    }

    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
    EXPECT_EQ(viewer.wait(10000), 0);
}

// Each case breaks the two-marker set-up in one way. The viewer must exit with 1, write only that
// message to standard error, print no key help and open no window.
TEST(ViewerStartup, ABadSetUpFileEndsTheStartUpWithOneMessageBeforeAWindow) {
    // The two box models' set-up, with one thing wrong in each case.
    auto setUp = [](const std::string& first, const std::string& second) {
        // first and second are spliced just before the closing brace of each marker's object, so a
        // case can add a key or repeat one. As the expected messages show, a repeated pattern or
        // model takes effect over the first.
        return "{\"markers\": [{\"name\": \"morun\", \"pattern\": \"patt.morun\", \"widthMm\": 80, "
               "\"model\": \"morun.mqo\"" +
               first +
               "},\n"
               "{\"name\": \"jinja\", \"pattern\": \"patt.jinja\", \"widthMm\": 80, "
               "\"model\": \"domain.mqo\"" +
               second + "}]}";
    };
    struct Case {
        const char* name;
        std::string viewerJson;
        std::string message;  // standard error, whole
    };
    // In the patterns-too-alike case both markers use patt.morun, so the reported correlation is
    // 1.
    const Case cases[] = {
        {"unknown key", setUp(", \"widht\": 60", ""),
         "morun: Data/viewer.json: markers[0] \"morun\": unknown key \"widht\"\n"},
        {"two characters", setUp(", \"character\": true", ", \"character\": true"),
         "morun: Data/viewer.json: markers[1] \"jinja\": a second character (markers[0] is one): "
         "at most one marker walks\n"},
        {"missing pattern", setUp("", ", \"pattern\": \"patt.gone\""),
         "morun: Data/viewer.json: markers[1] \"jinja\": pattern: Data/patt.gone: "},
        {"patterns too alike", setUp("", ", \"pattern\": \"patt.morun\""),
         "morun: Data/viewer.json: markers[1] \"jinja\": pattern \"Data/patt.morun\" is too like "
         "markers[0]'s (correlation 1, 0.5 or more): detection would take one for the other\n"},
        {"model that does not open", setUp("", ", \"model\": \"gone.mqo\""),
         "morun: Data/viewer.json: markers[1] \"jinja\": model \"Data/gone.mqo\" does not open, "
         "or is larger than 256 MiB\n"},
        {"model that is not a model", setUp(", \"model\": \"patt.jinja\"", ""),
         "morun: Data/viewer.json: markers[0] \"morun\": model \"Data/patt.jinja\" has no faces "
         "to draw (is it an MQO file?)\n"},
        {"not JSON", "{\"markers\": [", "morun: Data/viewer.json"},
    };
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        makeDataDir(dir, "videotestsrc ! video/x-raw,width=320,height=240\n");
        testsupport::writeText(dir.file("Data/viewer.json"), c.viewerJson);
        Process viewer({kViewer}, dir.path().string(), {"DISPLAY=" + x.display()});
        EXPECT_EQ(viewer.wait(20000), 1);
        const std::string err = viewer.err();
        if (c.message.back() == '\n') {
            EXPECT_EQ(err, c.message);
        } else {
            // The rest is another module's reason: one line of it.
            EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
            // A count of exactly one newline means the whole of standard error is a single line.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        }
        EXPECT_EQ(viewer.out(), "") << "no key help: the viewer never got that far";
        EXPECT_EQ(x.run({"xdotool", "search", "--pid", std::to_string(viewer.pid())}).out, "");
    }
}

TEST(ViewerStartup, FindsItsDataWhereDataSaysAndNamesThePlacesTriedWhenNowhere) {
    XvfbServer x(640, 480);
    ASSERT_FALSE(x.display().empty());
    TempDir data, work, home;
    makeDataDir(data, "videotestsrc ! video/x-raw,width=320,height=240\n");
    // An empty XDG_DATA_HOME and a fresh HOME make the fallback folder home/.local/share/morun,
    // which is empty, so the only data is what --data names.
    const std::vector<std::string> environment = {"DISPLAY=" + x.display(),
                                                  "XDG_DATA_HOME=", "HOME=" + home.path().string()};

    // --data is the viewer's; GLUT never sees it.
    Process viewer({kViewer, "--data", data.file("Data")}, work.path().string(), environment);
    const std::string window = findWindowOf(x, viewer);
    ASSERT_FALSE(window.empty()) << viewer.out() << viewer.err();
    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
    EXPECT_EQ(viewer.wait(10000), 0);
    EXPECT_EQ(viewer.err(), "");

    // A --data folder that does not exist ends the viewer with exit code 2 and a one-line message.
    Process noFolder({kViewer, "--data", work.file("none")}, work.path().string(), environment);
    EXPECT_EQ(noFolder.wait(10000), 2);
    EXPECT_EQ(noFolder.err(), "morun: --data " + work.file("none") + ": no such folder\n");

    // Nothing anywhere: each file the start-up needs says where it was looked for.
    Process nowhere({kViewer}, work.path().string(), environment);
    EXPECT_EQ(nowhere.wait(20000), 1);
    EXPECT_EQ(nowhere.out(), "カメラが見つかりません\n");
    // The list of places begins with Data (relative to the working directory), then the folder
    // under HOME. The trailing comma and space require that at least one more place follows.
    const std::string places = "Data, " + home.file(".local/share/morun") + ", ";
    for (const char* name : {"camera_calib.dat", "patt.morun", "morun.mqo", "capture.conf"}) {
        EXPECT_NE(nowhere.err().find(std::string("morun: no ") + name + " in " + places),
                  std::string::npos)
            << nowhere.err();
    }
    EXPECT_EQ(nowhere.err().find("morun.png"), std::string::npos) << "the viewer needs no pictures";
}
