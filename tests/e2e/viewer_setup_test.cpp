// The viewer's set-up file end to end: the shipped one changes no pixel, and
// a marker of the user's own (drawn, made a pattern, printed at 60 mm, added
// with a model) is tracked by morun-track and gets its model in the viewer,
// with the status overlay switched by h.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/e2e/viewer_fixtures.h"
#include "tests/support/process.h"
#include "tool_common.h"

namespace {

using testsupport::Process;
using testsupport::runCommand;
using testsupport::TempDir;
using testsupport::XvfbServer;
using viewertest::Screen;
using viewertest::takeScreenshot;
using viewertest::windowPoint;

const std::string kSource = MORUN_SOURCE_DIR;
const std::string kBin = MORUN_BIN_DIR;

// A working directory with a copy of our Data/ whose capture config shows
// `still` over and over.
void prepare(const TempDir& dir, const std::string& still) {
    std::filesystem::copy(kSource + "/Data", dir.file("Data"),
                          std::filesystem::copy_options::recursive);
    testsupport::writeText(
        dir.file("Data/capture.conf"),
        "multifilesrc location=" + still + " loop=true caps=image/png,framerate=30/1 ! pngdec\n");
}

// The viewer on `dir` with its own Xvfb, two seconds after its window appeared.
struct RunningViewer {
    XvfbServer x{640, 480};
    Process viewer;
    std::string window;
    explicit RunningViewer(const TempDir& dir)
        : viewer({kBin + "/morun"}, dir.path().string(), {"DISPLAY=" + x.display()}) {
        window = viewertest::findWindowOf(x, viewer);
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    bool shot(Screen* screen) const { return takeScreenshot(x, window, screen); }
    void press(const char* key) {
        EXPECT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", key}).exitCode, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
};

// The window's pixels alone (BGRA, rows top first).
std::vector<uint8_t> windowPixels(const Screen& screen, int width, int height) {
    std::vector<uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sx = x + screen.left, sy = y + screen.top;
            const bool inside =
                sx >= 0 && sy >= 0 && sx < screen.image.width && sy < screen.image.height;
            for (int c = 0; c < 4; ++c)
                pixels.push_back(
                    inside
                        ? screen.image
                              .pixels[(static_cast<size_t>(sy) * screen.image.width + sx) * 4 + c]
                        : 0);
        }
    }
    return pixels;
}

// Our third marker, drawn as a user would: 512 x 512, the black border a
// quarter of the width, inside on white a black wedge in the top-left corner,
// a bar along the right and a small square low in the middle.
BgraImage drawThirdPicture() {
    BgraImage picture{512, 512, std::vector<uint8_t>(512 * 512 * 4, 255)};
    auto paint = [&](int x, int y) {
        for (int c = 0; c < 3; ++c) picture.pixels[(static_cast<size_t>(y) * 512 + x) * 4 + c] = 0;
    };
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 512; ++x) {
            const bool border = x < 128 || x >= 384 || y < 128 || y >= 384;
            const int u = x - 128, v = y - 128;  // inside, 0 to 255
            const bool wedge = u + v < 150;
            const bool bar = u >= 200 && u < 240 && v >= 60;
            const bool square = u >= 90 && u < 140 && v >= 180 && v < 230;
            if (border || wedge || bar || square) paint(x, y);
        }
    }
    return picture;
}

Transform3x4 transformFromJson(const nlohmann::json& rows) {
    Transform3x4 t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) t[r][c] = rows[r][c].get<double>();
    return t;
}

}  // namespace

TEST(ViewerSetUp, TheShippedFileGivesTheSamePixelsAsNone) {
    TempDir dir;
    ASSERT_EQ(runCommand({kBin + "/morun-scene", "--out", dir.file("frames"), "--frame", "150",
                          kSource + "/Data/demo/scene.json"})
                  .exitCode,
              0);
    prepare(dir, "frames/frame_0150.png");
    ASSERT_TRUE(std::filesystem::exists(dir.file("Data/viewer.json")));
    Screen with, without;
    {
        RunningViewer run(dir);
        ASSERT_FALSE(run.window.empty()) << run.viewer.out() << run.viewer.err();
        ASSERT_TRUE(run.shot(&with));
    }
    std::filesystem::remove(dir.file("Data/viewer.json"));
    {
        RunningViewer run(dir);
        ASSERT_FALSE(run.window.empty()) << run.viewer.out() << run.viewer.err();
        ASSERT_TRUE(run.shot(&without));
    }
    const std::vector<uint8_t> a = windowPixels(with, 640, 480),
                               b = windowPixels(without, 640, 480);
    EXPECT_TRUE(a == b) << "the shipped set-up changed the picture";
    // The still is grey and our models colourful: the comparison is of a drawn scene.
    size_t colourful = 0;
    for (size_t k = 0; k + 3 < a.size(); k += 4) {
        colourful +=
            std::max({a[k], a[k + 1], a[k + 2]}) - std::min({a[k], a[k + 1], a[k + 2]}) > 40;
    }
    EXPECT_GT(colourful, 2000u) << "both models are drawn";
}

TEST(ViewerSetUp, AMarkerOfOurOwnAt60MmGetsItsModel) {
    TempDir dir;
    prepare(dir, "frames/frame_0000.png");
    std::string error;
    // Draw a picture and make its pattern.
    ASSERT_TRUE(imageWritePng(dir.file("Data/markers/mine.png"), drawThirdPicture(), &error))
        << error;
    auto pattern = runCommand({kBin + "/morun-pattern", "Data/markers/mine.png", "Data/patt.mine"},
                              dir.path().string());
    ASSERT_EQ(pattern.exitCode, 0) << pattern.err;
    // Add it with a model: a yellow box 30 mm across, turned 30 degrees about
    // the marker's normal.
    testsupport::writeText(dir.file("Data/mine.mqo"),
                           viewertest::boxModel(30.0, "1.000 0.850 0.000"));
    std::string setUp = testsupport::readText(dir.file("Data/viewer.json"));
    const size_t end = setUp.rfind(']');
    ASSERT_NE(end, std::string::npos);
    const size_t lastBrace = setUp.rfind('}', end);
    setUp.insert(lastBrace + 1,
                 ",\n    {\"name\": \"mine\", \"pattern\": \"patt.mine\", \"widthMm\": 60,"
                 " \"picture\": \"markers/mine.png\", \"model\": \"mine.mqo\","
                 " \"placement\": {\"turnsDeg\": [0, 0, 30]}}");
    testsupport::writeText(dir.file("Data/viewer.json"), setUp);

    // Print it at its width: the same sheet as giving picture and width by hand.
    auto printed = runCommand({kBin + "/morun-marker", "--viewer-config", "Data/viewer.json",
                               "mine", dir.file("mine-sheet.png")},
                              dir.path().string());
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    auto byHand = runCommand(
        {kBin + "/morun-marker", "--width", "60", "Data/markers/mine.png", dir.file("by-hand.png")},
        dir.path().string());
    ASSERT_EQ(byHand.exitCode, 0) << byHand.err;
    EXPECT_EQ(testsupport::readFile(dir.file("mine-sheet.png")),
              testsupport::readFile(dir.file("by-hand.png")));

    // The three markers on a table, seen by morun-scene's camera.
    const std::string calib = kSource + "/Data/camera_calib.dat";
    testsupport::writeText(
        dir.file("scene.json"),
        "{\"calib\": \"" + calib +
            "\", \"frame\": {\"width\": 640, \"height\": 480},\n"
            " \"markers\": [\n"
            "  {\"name\": \"morun\", \"id\": 0, \"picture\": \"Data/markers/morun.png\", "
            "\"widthMm\": 80,"
            "   \"pose\": {\"translate\": [-100, 0, 0]}},\n"
            "  {\"name\": \"jinja\", \"id\": 1, \"picture\": \"Data/markers/jinja.png\", "
            "\"widthMm\": 80,"
            "   \"pose\": {\"translate\": [100, 0, 0]}},\n"
            "  {\"name\": \"mine\", \"id\": 2, \"picture\": \"Data/markers/mine.png\", "
            "\"widthMm\": 60,"
            "   \"pose\": {\"translate\": [0, -90, 0], \"rotate\": [0, 0, 15]}}],\n"
            " \"camera\": {\"keys\": [{\"eye\": [0, -350, 380], \"target\": [0, -20, 0]}]},\n"
            " \"render\": {\"background\": 190, \"noiseSigma\": 1.5, \"blurSigmaPx\": 0.6}}\n");
    auto scene =
        runCommand({kBin + "/morun-scene", "--out", dir.file("frames"), dir.file("scene.json")},
                   dir.path().string());
    ASSERT_EQ(scene.exitCode, 0) << scene.err;
    nlohmann::json truthJson;
    const auto truthBytes = testsupport::readFile(dir.file("frames/frame_0000.json"));
    ASSERT_TRUE(jsonParse(std::vector<uint8_t>(truthBytes.begin(), truthBytes.end()), "truth",
                          &truthJson, &error))
        << error;
    CameraParam camera;
    ASSERT_TRUE(calibFromJson(truthJson["calib"], &camera, &error)) << error;
    const Transform3x4 mine = transformFromJson(truthJson["markers"][2]["transform"]);

    // morun-track takes the patterns and widths from the set-up: the third
    // marker is id 2, at its true distance because it is taken as 60 mm wide.
    auto tracked = runCommand(
        {kBin + "/morun-track", "--viewer-config", "Data/viewer.json", "frames/frame_0000.png"},
        dir.path().string());
    ASSERT_EQ(tracked.exitCode, 0) << tracked.err;
    nlohmann::json line;
    ASSERT_TRUE(jsonParse(std::vector<uint8_t>(tracked.out.begin(), tracked.out.end()), "track",
                          &line, &error))
        << error;
    int found = 0;
    for (const auto& m : line["markers"]) {
        if (m["id"] != 2) continue;
        ++found;
        ASSERT_FALSE(m["transform"].is_null());
        const Transform3x4 got = transformFromJson(m["transform"]);
        EXPECT_NEAR(got[2][3], mine[2][3], 0.02 * mine[2][3]) << "distance along the view";
    }
    EXPECT_EQ(found, 1) << tracked.out;
    // An explicit pattern wins: only it is loaded, as id 0.
    auto explicitPattern = runCommand({kBin + "/morun-track", "--viewer-config", "Data/viewer.json",
                                       "--pattern", "Data/patt.mine:60", "frames/frame_0000.png"},
                                      dir.path().string());
    ASSERT_EQ(explicitPattern.exitCode, 0) << explicitPattern.err;
    ASSERT_TRUE(
        jsonParse(std::vector<uint8_t>(explicitPattern.out.begin(), explicitPattern.out.end()),
                  "track", &line, &error));
    ASSERT_EQ(line["markers"].size(), 1u) << explicitPattern.out;
    EXPECT_EQ(line["markers"][0]["id"], 0);

    // The viewer: the yellow box stands on the third marker.
    RunningViewer run(dir);
    ASSERT_FALSE(run.window.empty()) << run.viewer.out() << run.viewer.err();
    Screen off;
    ASSERT_TRUE(run.shot(&off));
    for (const double z : {5.0, 15.0, 25.0}) {
        SCOPED_TRACE(z);
        const auto p = windowPoint(camera, mine, 0, 0, z);
        const auto rgb = off.around(p[0], p[1]);
        // Yellow however lit: red and green well above blue. The still is grey.
        EXPECT_GT(rgb[0], rgb[2] + 40) << rgb[0] << " " << rgb[1] << " " << rgb[2];
        EXPECT_GT(rgb[1], rgb[2] + 30) << rgb[0] << " " << rgb[1] << " " << rgb[2];
    }
    EXPECT_EQ(run.viewer.err(), "");

    // h shows the status in the top-left corner, and again hides it.
    run.press("h");
    Screen on;
    ASSERT_TRUE(run.shot(&on));
    run.press("h");
    Screen offAgain;
    ASSERT_TRUE(run.shot(&offAgain));
    int darker = 0, white = 0;
    for (int y = 2; y < 60; y += 2) {
        for (int x = 2; x < 200; x += 2) {
            const auto before = off.around(x, y), now = on.around(x, y);
            darker += now[0] + 30 < before[0];
        }
    }
    for (int y = 0; y < 70; ++y) {
        for (int x = 0; x < 300; ++x) {
            const uint8_t* p =
                &on.image
                     .pixels[(static_cast<size_t>(y + on.top) * on.image.width + x + on.left) * 4];
            white += p[0] > 240 && p[1] > 240 && p[2] > 240;
        }
    }
    EXPECT_GT(darker, 500) << "the box behind the text";
    EXPECT_GT(white, 200) << "the text";
    EXPECT_TRUE(windowPixels(offAgain, 640, 480) == windowPixels(off, 640, 480))
        << "the second h leaves the picture as it was";
    EXPECT_EQ(run.x.run({"xdotool", "windowfocus", "--sync", run.window, "key", "Escape"}).exitCode,
              0);
    EXPECT_EQ(run.viewer.wait(10000), 0);
}
