// morun-pattern --frame: a pattern read out of a rendered photo of our marker
// matches the pattern made from the picture itself, upright.
#include <gtest/gtest.h>

#include <algorithm>

#include "morun/camera.h"
#include "morun/detect.h"
#include "tests/support/test_support.h"
#include "marker_tools.h"
#include "scene.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

// A photo of `picture` held roughly upright: turned `spinDeg` in its plane,
// tilted back, 350 mm away.
void photograph(const std::string& picture, double spinDeg, const std::string& out) {
    // One marker with id 0 is placed by translate {20, -10, 350} and rotate {205, 0, spinDeg},
    // with the spin in the third component, and rendered over grey 170 with noise, blur and
    // clutter.
    const nlohmann::json sceneJson = {
        {"calib", std::string(MORUN_SOURCE_DIR) + "/Data/camera_calib.dat"},
        {"markers",
         {{{"name", "m"},
           {"id", 0},
           {"picture", picture},
           {"pose", {{"translate", {20, -10, 350}}, {"rotate", {180 + 25, 0, spinDeg}}}}}}},
        {"render", {{"background", 170}, {"noiseSigma", 2}, {"blurSigmaPx", 0.6}, {"clutter", 5}}}};
    Scene scene;
    std::string error;
    // ASSERT in a void helper returns only from the helper; the caller goes on to run the tool on
    // whatever photo.png holds.
    ASSERT_TRUE(sceneFromJson(sceneJson, "", &scene, &error)) << error;
    BgraImage image;
    ASSERT_TRUE(sceneRenderFrame(scene, 0, &image, nullptr, &error)) << error;
    ASSERT_TRUE(imageWritePng(out, image, &error)) << error;
}

// Uses EXPECT, so a failed parse is reported and a default-constructed pattern is returned for the
// test to carry on with.
MarkerPattern readPattern(const std::string& path) {
    MarkerPattern pattern;
    std::string error;
    EXPECT_TRUE(markerPatternParse(testsupport::readText(path), path, &pattern, &error)) << error;
    return pattern;
}

}  // namespace

// For spins of -30, 0 and 35 degrees, the read pattern must correlate above 0.85 with the shipped
// upright direction, with each other direction at least 0.3 lower and its four directions
// successive turns.
TEST(PatternFromFrame, MatchesThePictureUprightWhateverTheSmallTurn) {
    const std::string tool = MORUN_PATTERN_TOOL;
    const MarkerPattern shipped = readPattern(std::string(MORUN_SOURCE_DIR) + "/Data/patt.morun");
    TempDir dir;
    for (double spin : {-30.0, 0.0, 35.0}) {
        SCOPED_TRACE(spin);
        photograph(std::string(MORUN_SOURCE_DIR) + "/Data/markers/morun.png", spin,
                   dir.file("photo.png"));
        const auto result =
            runCommand({tool, "--frame", dir.file("photo.png"), dir.file("read.patt")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const MarkerPattern read = readPattern(dir.file("read.patt"));
        const double upright = markerPatternCorrelation(read.directions[0], shipped.directions[0]);
        EXPECT_GT(upright, 0.85);
        for (int o = 1; o < 4; ++o) {
            EXPECT_LT(markerPatternCorrelation(read.directions[0], shipped.directions[o]),
                      upright - 0.3)
                << o;
            // Directions 1 to 3 in the written file must each be the one before it turned.
            EXPECT_EQ(read.directions[o], markerPatternTurn(read.directions[o - 1]));
        }
    }
}

TEST(PatternFromFrame, NoMarkerInThePhotoWritesNothing) {
    const std::string tool = MORUN_PATTERN_TOOL;
    TempDir dir;
    BgraImage blank;
    blank.width = 320;
    blank.height = 240;
    // Every byte is 230, alpha included: a plain grey frame with nothing dark in it.
    blank.pixels.assign(320 * 240 * 4, 230);
    std::string error;
    ASSERT_TRUE(imageWritePng(dir.file("blank.png"), blank, &error)) << error;
    const auto result = runCommand({tool, "--frame", dir.file("blank.png"), dir.file("out.patt")});
    EXPECT_NE(result.exitCode, 0);
    EXPECT_NE(result.err.find("no marker found"), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.patt")));
    // A photo that cannot be read also fails without creating the output.
    EXPECT_NE(runCommand({tool, "--frame", dir.file("missing.png"), dir.file("out.patt")}).exitCode,
              0);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.patt")));
}

// The marker is found with the tracking settings morun-track would use: in a
// dim photo, where the whole picture is darker than the specified method's
// fixed threshold, only the default method's threshold that follows the light
// finds it.
TEST(PatternFromFrame, FindsTheMarkerWithTheTrackingMethodAsked) {
    const std::string tool = MORUN_PATTERN_TOOL;
    const MarkerPattern shipped = readPattern(std::string(MORUN_SOURCE_DIR) + "/Data/patt.morun");
    TempDir dir;
    photograph(std::string(MORUN_SOURCE_DIR) + "/Data/markers/morun.png", 0.0,
               dir.file("photo.png"));
    BgraImage photo;
    std::string error;
    ASSERT_TRUE(imageRead(dir.file("photo.png"), &photo, &error)) << error;
    // Scales blue, green and red to 35 % and skips every fourth byte, the alpha.
    for (size_t i = 0; i < photo.pixels.size(); ++i)
        if (i % 4 != 3) photo.pixels[i] = static_cast<uint8_t>(photo.pixels[i] * 0.35);
    ASSERT_TRUE(imageWritePng(dir.file("dim.png"), photo, &error)) << error;

    // The specified method must find nothing in the dim photo and write no file.
    const auto specified = runCommand(
        {tool, "--frame", dir.file("dim.png"), dir.file("specified.patt"), "--method", "specified"});
    EXPECT_NE(specified.exitCode, 0);
    EXPECT_NE(specified.err.find("no marker found"), std::string::npos) << specified.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("specified.patt")));

    // With no --method and with enhanced, the marker must be found and read as the shipped
    // pattern.
    for (const std::vector<std::string>& method :
         {std::vector<std::string>{}, std::vector<std::string>{"--method", "enhanced"}}) {
        std::vector<std::string> command = {tool, "--frame", dir.file("dim.png"),
                                            dir.file("read.patt")};
        command.insert(command.end(), method.begin(), method.end());
        const auto result = runCommand(command);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const MarkerPattern read = readPattern(dir.file("read.patt"));
        EXPECT_GT(markerPatternCorrelation(read.directions[0], shipped.directions[0]), 0.85);
    }
}
