// morun-calib calibrate --capture under Xvfb, on a file source: a clip of a
// checkerboard held still in several poses, rendered through a known
// calibration, and keys pressed with xdotool.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "calibrate.h"
#include "tests/support/process.h"
#include "tests/tools/board_views.h"
#include "tool_common.h"

namespace {

using namespace boardviews;
using testsupport::Process;
using testsupport::TempDir;
using testsupport::XvfbServer;

// The path of the calibration tool comes from the MORUN_CALIB_TOOL build macro, so the test runs
// whatever binary the build points it at.
const std::string kCalibTool = MORUN_CALIB_TOOL;
// One rate serves both the number of PNG files each pose gets and the framerate written into the
// capture config, so clip length in seconds stays what writeClip was asked for.
constexpr int kFramesPerSecond = 10;

// A PNG sequence of `poses`, each held still for `secondsEach`, and a capture
// config that plays it once at kFramesPerSecond.
std::string writeClip(const TempDir& dir, const std::vector<Transform3x4>& poses,
                      double secondsEach) {
    // A running number across all poses, so the files form one unbroken sequence frame_0000,
    // frame_0001, and so on, that the %04d location walks through.
    int frame = 0;
    for (size_t k = 0; k < poses.size(); ++k) {
        BgraImage image;
        std::string error;
        // Each pose is rendered only once; its repeated frames are hard links to that single PNG.
        EXPECT_TRUE(sceneRenderFrame(boardScene(poses[k], 2.0, 0.6), 0, &image, nullptr, &error))
            << error;
        const std::string first = dir.file("pose_" + std::to_string(k) + ".png");
        EXPECT_TRUE(imageWritePng(first, image, &error)) << error;
        // Each pose gets secondsEach * kFramesPerSecond frames: at 2.0 s and 10 fps that is 20, so
        // 8 poses give frame_0000 to frame_0159, the 16 s of clip the first test waits through.
        for (int i = 0; i < secondsEach * kFramesPerSecond; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%04d.png", frame++);
            // The pose_k.png file itself is not in the sequence, since its name does not match
            // frame_%04d.png.
            std::filesystem::create_hard_link(first, dir.file(name));
        }
    }
    const std::string conf = dir.file("clip.conf");
    // A GStreamer launch line: multifilesrc reads the numbered frames once, with no loop, at the
    // caps framerate, and pngdec decodes them.
    testsupport::writeText(conf, "multifilesrc location=" + dir.file("frame_%04d.png") +
                                     " caps=image/png,framerate=" +
                                     std::to_string(kFramesPerSecond) + "/1 ! pngdec\n");
    return conf;
}

// The tool's window, by its title: the only one on this private server.
std::string findWindow(const XvfbServer& x) {
    // --sync waits for a matching window with no limit of its own, so timeout stops it after 20 s;
    // the anchored pattern matches only the exact title morun-calib.
    auto found = x.run({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--name",
                        "^morun-calib$"});
    // xdotool prints one window id per line and the first is kept; a non-zero exit, from the
    // timeout or no match, gives the empty id the callers assert against.
    return found.exitCode == 0 ? found.out.substr(0, found.out.find('\n')) : "";
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    // Searching again from at + 1 also counts overlapping matches; an empty text gives 0.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Waits until `done` holds or `limitMs` pass.
template <typename Done>
bool waitFor(Done done, int limitMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // done is polled every 100 ms until the deadline.
    while (!done() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The result comes from one last call, so a condition that turns true right at the deadline
    // still counts.
    return done();
}

// morun-calib calibrate --capture CONF on the 11x8 board, writing `out`, in
// its own X server, with its window found and the clip played to its end
// (the window then stays on the last frame, waiting for keys).
struct Session {
    // A 640 x 480 Xvfb of the session's own, so the tool's window is alone on it and findWindow's
    // title search finds only that one.
    XvfbServer x{640, 480};
    // Held by pointer so the tool can be started later, once the server exists and its display
    // name is known.
    std::unique_ptr<Process> tool;
    std::string window;
};
// Fatal assertions here only return from this function, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the test too.
void startAndPlayToTheEnd(const TempDir& dir, const std::string& conf, const std::string& out,
                          Session* s) {
    // An empty display name means the X server did not start.
    ASSERT_FALSE(s->x.display().empty());
    s->tool = std::make_unique<Process>(
        std::vector<std::string>{kCalibTool, "calibrate", "--capture", conf, "--board", kBoardArg,
                                 "--square", kSquareArg, "--out", out},
        dir.path().string(), std::vector<std::string>{"DISPLAY=" + s->x.display()});
    s->window = findWindow(s->x);
    ASSERT_FALSE(s->window.empty()) << s->tool->out() << s->tool->err();
    // The tool writes "source ended" to stderr when the file source runs out; up to 60 s is
    // allowed for the whole clip to play.
    ASSERT_TRUE(
        waitFor([&] { return s->tool->err().find("source ended") != std::string::npos; }, 60000))
        << s->tool->out() << s->tool->err();
    // Reaching the end of the source must not end the tool: it stays up, waiting for keys.
    EXPECT_TRUE(s->tool->running());
}

void press(const XvfbServer& x, const std::string& window, const char* key) {
    // windowfocus --sync waits until the window has focus before the key is sent, so the key
    // reaches the tool's window.
    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", key}).exitCode, 0);
}

}  // namespace

TEST(CalibrateLive, TakesEachStillPoseOnceAndFitsTheClipsCalibration) {
    constexpr size_t kPoses = 8;
    const std::vector<Transform3x4> poses = posesInFrame(kPoses);
    ASSERT_EQ(poses.size(), kPoses);
    TempDir dir;
    const std::string conf = writeClip(dir, poses, 2.0);
    const std::string out = dir.file("live.dat");
    Session session;
    ASSERT_NO_FATAL_FAILURE(startAndPlayToTheEnd(dir, conf, out, &session));  // 16 s of clip
    const XvfbServer& x = session.x;
    const std::string& window = session.window;
    Process& tool = *session.tool;
    const auto info = x.run({"xwininfo", "-id", window});
    EXPECT_NE(info.out.find("Width: 640"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Height: 480"), std::string::npos) << info.out;
    const std::string taken = tool.out();
    // Every pose is held still long enough to be taken on its own, exactly once each.
    EXPECT_EQ(countOf(taken, "taken (board still, new pose)"), static_cast<int>(kPoses)) << taken;
    // Counting every " taken (" line, whatever its reason, shows no view was taken any other way
    // or twice.
    EXPECT_EQ(countOf(taken, " taken ("), static_cast<int>(kPoses)) << taken;

    // Return asks for the fit; with 8 views it goes ahead, writes out and exits 0.
    press(x, window, "Return");
    ASSERT_EQ(tool.wait(60000), 0) << tool.out() << tool.err();
    EXPECT_NE(tool.out().find("overall RMS"), std::string::npos) << tool.out();
    EXPECT_NE(tool.out().find("coverage: "), std::string::npos) << tool.out();
    CameraParam fitted;
    ASSERT_EQ(arCameraParamLoad(out.c_str(), 1, &fitted), 0);
    EXPECT_EQ(fitted.width, 640);
    EXPECT_EQ(fitted.height, 480);
    double median, worst;
    // The fitted calibration is compared with trueCamera, the one the clip was rendered through,
    // as the median and worst pixel distance between where rays land under each.
    calibProjectionDifference(trueCamera(), fitted, 8.0, &median, &worst);
    std::printf("live, %zu views: rays land within %.3f px (median), %.3f px (worst)\n", kPoses,
                median, worst);
    EXPECT_LT(median, 0.6);
    EXPECT_LT(worst, 1.0);
}

TEST(CalibrateLive, SpaceTakesAViewEnterRefusesTooFewAndEscapeWritesNothing) {
    TempDir dir;
    // A single still pose, so one view at most, short of the three a fit needs.
    const std::string conf = writeClip(dir, posesInFrame(1), 2.0);
    const std::string out = dir.file("live.dat");
    Session session;
    ASSERT_NO_FATAL_FAILURE(startAndPlayToTheEnd(dir, conf, out, &session));
    const XvfbServer& x = session.x;
    const std::string& window = session.window;
    Process& tool = *session.tool;

    // space takes the current frame by hand, and its log line names the space bar as the reason.
    press(x, window, "space");
    ASSERT_TRUE(waitFor([&] { return countOf(tool.out(), "taken (space bar)") == 1; }, 10000))
        << tool.out();
    press(x, window, "Return");
    // With one view, Return is refused with a message naming the minimum of 3.
    ASSERT_TRUE(waitFor([&] { return tool.err().find("at least 3") != std::string::npos; }, 10000))
        << tool.err();
    EXPECT_TRUE(tool.running()) << "a refused fit leaves the window open for more views";
    EXPECT_FALSE(std::filesystem::exists(out));

    press(x, window, "Escape");
    // Escape quits with status 1 and says nothing was written.
    EXPECT_EQ(tool.wait(10000), 1);
    EXPECT_NE(tool.err().find("quit without writing"), std::string::npos) << tool.err();
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(CalibrateLive, ASourceThatCannotOpenSaysWhy) {
    TempDir dir;
    // A launch line naming an element that does not exist, so the capture source cannot open.
    testsupport::writeText(dir.file("bad.conf"), "morun-no-such-element\n");
    // No display is needed to say so.
    Process tool({kCalibTool, "calibrate", "--capture", dir.file("bad.conf"), "--board", "9x6",
                  "--square", "20", "--out", dir.file("c.dat")},
                 dir.path().string(), {"DISPLAY="});
    // The tool gives up with status 1, and its message names the config file it could not open.
    EXPECT_EQ(tool.wait(20000), 1);
    EXPECT_NE(tool.err().find("cannot open the capture source of " + dir.file("bad.conf")),
              std::string::npos)
        << tool.err();
    // A failed start leaves no calibration file behind.
    EXPECT_FALSE(std::filesystem::exists(dir.file("c.dat")));
}
