// The whole viewer under Xvfb on a still of the demo scene, with our models:
// both models stand on their markers, x and c switch lighting, the arrow keys
// walk the character.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "scene.h"
#include "tests/e2e/viewer_fixtures.h"
#include "tests/support/process.h"
#include "tool_common.h"

namespace {

using testsupport::Process;
using testsupport::TempDir;
using testsupport::XvfbServer;
using viewertest::Screen;
using viewertest::takeScreenshot;
using viewertest::windowPoint;

// The viewer's path and the source tree come from build macros.
const std::string kViewer = MORUN_VIEWER;
const std::string kSource = MORUN_SOURCE_DIR;

// Points of a 20-pixel grid farther than 170 pixels from every centre whose
// colour is not grey: the stills are grey, our models are colourful.
int colourfulFarFrom(const Screen& screen, const std::vector<std::array<double, 2>>& centres) {
    int colourful = 0;
    // The grid samples x at 10, 30, ..., 630 and y at 10, ..., 470, so 32 x 24 = 768 points, each
    // averaged over 7 x 7 pixels by Screen::around.
    for (int y = 10; y < 480; y += 20) {
        for (int x = 10; x < 640; x += 20) {
            bool far = true;
            // A point counts only when it is more than 170 px from every centre; with no centres
            // every point counts.
            for (const auto& c : centres) far = far && std::hypot(x - c[0], y - c[1]) > 170;
            if (!far) continue;
            const auto rgb = screen.around(x, y);
            // Grey pixels have near-equal channels, so a max-minus-min spread above 15 marks a
            // colour; for example (120, 125, 130) spreads 10 and stays grey.
            const double spread =
                std::max({rgb[0], rgb[1], rgb[2]}) - std::min({rgb[0], rgb[1], rgb[2]});
            if (spread > 15) ++colourful;
        }
    }
    return colourful;
}

// The viewer in a working directory with our Data/ and a capture config that
// shows `still` over and over, on its own Xvfb; ready two seconds after its
// window appeared.
struct ViewerOnStill {
    // Members are built in this order, so dir and x already exist when viewer's initialiser calls
    // prepare() and reads x.display().
    TempDir dir;
    XvfbServer x{640, 480};
    Process viewer;
    std::string window;

    explicit ViewerOnStill(const BgraImage& still)
        : viewer(prepare(still), dir.path().string(), {"DISPLAY=" + x.display()}) {
        // The viewer is found by its pid; on a timeout window stays empty and started() reports
        // false.
        auto found = x.run({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible",
                            "--pid", std::to_string(viewer.pid())});
        window = found.out.substr(0, found.out.find('\n'));
        // Two seconds for the viewer to open its source and draw frames before any screenshot is
        // taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    }
    bool started() const { return !x.display().empty() && !window.empty(); }

private:
    std::vector<std::string> prepare(const BgraImage& still) {
        // Data/ is copied whole into the temp directory, which is the viewer's working directory.
        std::filesystem::copy(kSource + "/Data", dir.file("Data"),
                              std::filesystem::copy_options::recursive);
        std::string error;
        imageWritePng(dir.file("still.png"), still, &error);
        // The config written here replaces the copied one; loop=true makes multifilesrc repeat the
        // single still at 30 fps, so the source never runs out.
        testsupport::writeText(
            dir.file("Data/capture.conf"),
            "multifilesrc location=still.png loop=true caps=image/png,framerate=30/1 ! pngdec\n");
        return {kViewer};
    }
};

// Sum of absolute channel differences, from 0 to 765; the tests take above 20 as changed and below
// 12 as the same.
double difference(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

}  // namespace

TEST(ViewerScene, ModelsStandOnTheirMarkersAndFollowTheKeys) {
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile(kSource + "/Data/demo/scene.json", &scene, &error)) << error;
    BgraImage still;
    std::vector<SceneMarkerTruth> truth;
    // Frame 150 of the demo scene becomes the still; truth holds one pose per visible marker, the
    // character's at index 0 and the shrine's at index 1.
    ASSERT_TRUE(sceneRenderFrame(scene, 150, &still, &truth, &error)) << error;
    ASSERT_EQ(truth.size(), 2u);

    ViewerOnStill run(still);
    ASSERT_TRUE(run.started()) << run.viewer.out() << run.viewer.err();
    const XvfbServer& x = run.x;
    Process& viewer = run.viewer;
    const std::string& window = run.window;

    // Points on the shrine's grass border, 3 mm above the marker (model x and
    // -z are marker x and y).
    std::vector<std::array<double, 2>> grassPoints;
    for (const auto& p : {std::array<double, 2>{-72, 0},
                          {72, 0},
                          {0, -62},
                          {0, 62},
                          {-68, 58},
                          {68, -58},
                          {68, 58},
                          {-68, -58}}) {
        // Each point is projected with the shrine marker's pose through the scene calibration, as
        // the viewer draws over the undistorted still.
        grassPoints.push_back(windowPoint(scene.calib, truth[1].transform, p[0], p[1], 3));
    }
    const auto shrineBase = grassPoints[0];
    // 25 mm above the character's marker, on its body.
    const auto characterBody = windowPoint(scene.calib, truth[0].transform, 0, 0, 25);
    Screen lit;
    ASSERT_TRUE(takeScreenshot(x, window, &lit));
    // The still is grey; the shrine's base is mostly grass green (trees, lanterns
    // and the path stand on parts of it), the character dark blue.
    int green = 0;
    for (const auto& p : grassPoints) {
        const auto c = lit.around(p[0], p[1]);
        // Green means G exceeds both R and B by more than 20; 5 of the 8 points are enough, since
        // other objects cover parts of the border.
        if (c[1] > c[0] + 20 && c[1] > c[2] + 20) ++green;
    }
    EXPECT_GE(green, 5) << "green around the shrine marker";
    const auto grass = lit.around(shrineBase[0], shrineBase[1]);
    const auto body = lit.around(characterBody[0], characterBody[1]);
    EXPECT_GT(body[2], body[0] + 15) << "the character's blue over its marker";
    // The centres are the two marker origins, so any colour more than 170 px from both counts as
    // stray drawing.
    EXPECT_EQ(colourfulFarFrom(lit, {windowPoint(scene.calib, truth[0].transform, 0, 0, 0),
                                     windowPoint(scene.calib, truth[1].transform, 0, 0, 0)}),
              0)
        << "nothing is drawn far from the markers";

    auto press = [&](const char* key) {
        // The key is held down for 300 ms so the viewer sees it over several frames, then 700 ms
        // pass for the change to be drawn.
        ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "keydown", key}).exitCode, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        ASSERT_EQ(x.run({"xdotool", "keyup", key}).exitCode, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    };
    press("c");
    Screen unlit;
    ASSERT_TRUE(takeScreenshot(x, window, &unlit));
    EXPECT_GT(difference(unlit.around(characterBody[0], characterBody[1]), body), 20)
        << "c: lighting off";
    press("x");
    Screen relit;
    ASSERT_TRUE(takeScreenshot(x, window, &relit));
    EXPECT_LT(difference(relit.around(characterBody[0], characterBody[1]), body), 12)
        << "x: lighting back on";

    // Up walks the character off its spot, so its body pixel changes while the shrine's border
    // stays within 12.
    press("Up");
    Screen walked;
    ASSERT_TRUE(takeScreenshot(x, window, &walked));
    EXPECT_GT(difference(walked.around(characterBody[0], characterBody[1]), body), 20)
        << "the character walked away";
    EXPECT_LT(difference(walked.around(shrineBase[0], shrineBase[1]), grass), 12)
        << "the shrine stayed";
    press("z");
    Screen reset;
    ASSERT_TRUE(takeScreenshot(x, window, &reset));
    EXPECT_LT(difference(reset.around(characterBody[0], characterBody[1]), body), 12)
        << "z: back on its marker";

    // Escape ends the viewer with status 0.
    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
    EXPECT_EQ(viewer.wait(10000), 0);
}

TEST(ViewerScene, OnlyTheSceneryWhenOnlyTheSecondMarkerIsInView) {
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile(kSource + "/Data/demo/scene.json", &scene, &error)) << error;
    std::vector<SceneMarkerTruth> both;
    // The truth for both markers is taken before the character's marker is removed, so where it
    // stood is still known.
    ASSERT_TRUE(sceneFrameTruth(scene, 150, &both, &error)) << error;
    scene.markers.erase(scene.markers.begin());  // the character's marker leaves the table
    BgraImage still;
    std::vector<SceneMarkerTruth> truth;
    // Rendered again with one marker, so truth now holds only the shrine's pose.
    ASSERT_TRUE(sceneRenderFrame(scene, 150, &still, &truth, &error)) << error;
    ASSERT_EQ(truth.size(), 1u);

    ViewerOnStill run(still);
    ASSERT_TRUE(run.started()) << run.viewer.out() << run.viewer.err();
    const XvfbServer& x = run.x;
    Process& viewer = run.viewer;
    const std::string& window = run.window;
    Screen screen;
    ASSERT_TRUE(takeScreenshot(x, window, &screen));
    const auto shrine = windowPoint(scene.calib, truth[0].transform, 0, 0, 0);
    // both[0] is the pose of the removed character's marker.
    const auto character = windowPoint(scene.calib, both[0].transform, 0, 0, 25);
    const auto where = screen.around(character[0], character[1]);
    // A small channel spread there means grey still, with no character drawn.
    EXPECT_LT(std::max({where[0], where[1], where[2]}) - std::min({where[0], where[1], where[2]}),
              15)
        << "no character where its marker was";
    // With only the shrine's origin as centre, nothing colourful may appear far from it.
    EXPECT_EQ(colourfulFarFrom(screen, {shrine}), 0) << "only the scenery is drawn";
    ASSERT_EQ(x.run({"xdotool", "windowfocus", "--sync", window, "key", "Escape"}).exitCode, 0);
    EXPECT_EQ(viewer.wait(10000), 0);
}
