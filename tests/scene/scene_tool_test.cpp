// morun-scene, run as the user runs it.
#include <gtest/gtest.h>

#include <filesystem>

#include "scene.h"
#include "tests/scene/scene_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

// Path of the tool binary that every test runs, taken from the MORUN_SCENE_TOOL build definition.
const std::string kSceneTool = MORUN_SCENE_TOOL;

// A three-frame clip at 160 x 120 beside its picture, in `dir`.
std::string writeClip(const TempDir& dir) {
    // The picture is written before the scene because the marker refers to it by the bare name
    // "quadrants.png", next to clip.json in the same folder.
    std::string error;
    EXPECT_TRUE(imageWritePng(dir.file("quadrants.png"), scenetest::quadrantPicture(), &error));
    CameraParam small;
    // The camera is resized to 160 x 120 so that frames stay small; the width check in
    // WritesEveryFrameWithItsTruth depends on this size.
    arCameraParamResize(scenetest::camera(38.5), 160, 120, &small);
    nlohmann::json scene = {
        {"calib", calibToJson(small)},
        {"markers",
         {{{"name", "q"},
           {"id", 4},
           {"picture", "quadrants.png"},
           {"pose", {{"translate", {0, 0, 0}}}}}}},
        {"camera", nlohmann::json::parse(R"({"frames": 3, "keys": [
            {"frame": 0, "eye": [0, -200, 900], "target": [0, 0, 0]},
            {"frame": 2, "eye": [150, 0, 800], "target": [0, 0, 0]}]})")},
        {"render", {{"noiseSigma", 2.0}, {"clutter", 5}}},
    };
    // The clip has three frames with camera keys only at frames 0 and 2, so frame 1 has no key of
    // its own.
    testsupport::writeText(dir.file("clip.json"), scene.dump(2));
    return dir.file("clip.json");
}

}  // namespace

TEST(SceneTool, HelpGoesToStandardOutput) {
    const auto result = runCommand({kSceneTool, "--help"});
    EXPECT_EQ(result.exitCode, 0);
    // Help succeeds with exit code 0 and prints its usage line on standard output, leaving
    // standard error empty.
    EXPECT_NE(result.out.find("usage: morun-scene --out DIR"), std::string::npos);
    EXPECT_TRUE(result.err.empty());
}

TEST(SceneTool, WritesEveryFrameWithItsTruth) {
    TempDir dir;
    const std::string clip = writeClip(dir);
    // "out/nested" does not exist beforehand, so the tool has to create both folder levels.
    const std::string out = dir.file("out/nested");
    const auto result = runCommand({kSceneTool, "--out", out, clip});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.empty());

    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile(clip, &scene, &error)) << error;
    int files = 0;
    // A count of six means a PNG and a JSON for each of the three frames and no other files.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(out)) ++files;
    EXPECT_EQ(files, 6);
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const std::string base = out + "/" + sceneFrameName(frame);
        BgraImage expected, written;
        std::vector<SceneMarkerTruth> truth;
        // Frame rendering in this process must give the same pixels as the tool, so rendering with
        // noiseSigma and clutter has to be repeatable for the same scene and frame.
        ASSERT_TRUE(sceneRenderFrame(scene, frame, &expected, &truth, &error)) << error;
        ASSERT_TRUE(imageRead(base + ".png", &written, &error)) << error;
        EXPECT_EQ(written.width, 160);
        EXPECT_EQ(written.pixels, expected.pixels);

        const auto json = nlohmann::json::parse(testsupport::readText(base + ".json"));
        // Besides matching sceneTruthToJson, the checks below pin the fields one by one, so a
        // change in that function's output also fails the test.
        EXPECT_EQ(json, sceneTruthToJson(sceneFrameName(frame) + ".png", scene.calib, truth));
        // The format others read, spelled out.
        ASSERT_EQ(json.size(), 3u);
        // Names are zero-padded to four digits, so frame 1 gives "frame_0001.png"; this string
        // building only holds for frames 0 to 9.
        EXPECT_EQ(json["frame"], "frame_000" + std::to_string(frame) + ".png");
        CameraParam calib;
        ASSERT_TRUE(calibFromJson(json["calib"], &calib, &error)) << error;
        EXPECT_EQ(calib.projection, scene.calib.projection);
        ASSERT_EQ(json["markers"].size(), 1u);
        const auto& m = json["markers"][0];
        // The marker entry has exactly four keys: name, id, transform and corners.
        EXPECT_EQ(m.size(), 4u);
        EXPECT_EQ(m["name"], "q");
        EXPECT_EQ(m["id"], 4);
        EXPECT_EQ(m["transform"].get<Transform3x4>(), truth[0].transform);
        // Spot-checks one coordinate, the y of corner 2, against the rendered truth.
        EXPECT_EQ(m["corners"][2][1].get<double>(), truth[0].corners[2][1]);
    }

    // One frame alone.
    const std::string single = dir.file("single");
    // With --frame 1 the tool writes only frame 1's PNG and JSON; frame 0 must be absent.
    ASSERT_EQ(runCommand({kSceneTool, "--frame", "1", "--out", single, clip}).exitCode, 0);
    EXPECT_TRUE(std::filesystem::exists(single + "/frame_0001.png"));
    EXPECT_TRUE(std::filesystem::exists(single + "/frame_0001.json"));
    EXPECT_FALSE(std::filesystem::exists(single + "/frame_0000.png"));
}

TEST(SceneTool, BadArgumentsAndScenesWriteNothing) {
    TempDir dir;
    const std::string clip = writeClip(dir);
    // bad.json gives "calib" as a string, not a calibration object, and deep.json opens 100000
    // arrays that are never closed, so reading it must fail without crashing.
    testsupport::writeText(dir.file("bad.json"), R"({"calib": "none.dat", "markers": []})");
    testsupport::writeText(dir.file("plain-file"), "x");
    testsupport::writeText(dir.file("deep.json"), std::string(100000, '['));
    const std::string out = dir.file("out");
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // After every case the test checks that `out` does not exist, so each failure must be detected
    // before the output folder is created.
    const Case cases[] = {
        {"nothing", {}},
        {"no output folder", {clip}},
        {"--out without a value", {clip, "--out"}},
        {"unknown option", {"--out", out, "--fast", clip}},
        {"two scene files", {"--out", out, clip, clip}},
        {"frame not a number", {"--out", out, "--frame", "one", clip}},
        {"negative frame", {"--out", out, "--frame", "-1", clip}},
        {"frame past the clip", {"--out", out, "--frame", "3", clip}},
        {"scene file missing", {"--out", out, dir.file("missing.json")}},
        {"bad scene file", {"--out", out, dir.file("bad.json")}},
        {"output is a file", {"--out", dir.file("plain-file"), clip}},
        {"output is standard output", {"--out", "-", clip}},
        {"scene nested too deep", {"--out", out, dir.file("deep.json")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {kSceneTool};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = runCommand(args);
        EXPECT_NE(result.exitCode, 0);
        // rfind with position 0 only matches at the start, so standard error must begin with the
        // "morun-scene: " prefix.
        EXPECT_EQ(result.err.rfind("morun-scene: ", 0), 0u) << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    // The failed "output is a file" case must leave that file's contents untouched.
    EXPECT_EQ(testsupport::readText(dir.file("plain-file")), "x");
}

TEST(SceneTool, RemovesOnlyItsOwnStaleFramesAfterAWholeClip) {
    TempDir dir;
    const std::string clip = writeClip(dir);
    const std::string out = dir.file("out");
    // A folder that happens to have a frame-like name is not a frame and has to survive cleanup.
    std::filesystem::create_directories(out + "/frame_0005.png");  // a folder: not a frame
    // Stale names match the tool's own pattern but lie past the clip's three frames; the kept
    // names differ in digit count, extension, case or suffix, so they must be left alone.
    const std::vector<std::string> stale = {"frame_0003.png", "frame_0003.json", "frame_0042.png"};
    const std::vector<std::string> kept = {"frame_12345.png", "frame_0009.txt", "notes.json",
                                           "Frame_0004.png", "frame_0004.png.bak"};
    for (const auto& name : stale) testsupport::writeText(out + "/" + name, "old");
    for (const auto& name : kept) testsupport::writeText(out + "/" + name, "mine");

    // One frame alone removes nothing: the rest of the clip may be wanted.
    ASSERT_EQ(runCommand({kSceneTool, "--frame", "0", "--out", out, clip}).exitCode, 0);
    for (const auto& name : stale) EXPECT_TRUE(std::filesystem::exists(out + "/" + name)) << name;

    const auto result = runCommand({kSceneTool, "--out", out, clip});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(out + "/" + name)) << name;
    for (const auto& name : kept)
        EXPECT_EQ(testsupport::readText(out + "/" + name), "mine") << name;
    // The folder named frame_0005.png is still a folder after the full run.
    EXPECT_TRUE(std::filesystem::is_directory(out + "/frame_0005.png"));
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_TRUE(std::filesystem::exists(out + "/" + sceneFrameName(frame) + ".png"));
}

TEST(SceneTool, ShowsProgressOnATerminalOnly) {
    TempDir dir;
    const std::string clip = writeClip(dir);
    // Standard error goes to a terminal here, which is the only case where progress is shown.
    const auto watched =
        testsupport::runWithTerminalStderr({kSceneTool, "--out", dir.file("watched"), clip});
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    // One line rewritten in place, the final count last, then a line end.
    const std::string last = "\r3/3 frames, ";
    // Each update starts with '\r' so it overwrites the previous one; the last update must report
    // 3/3.
    const size_t at = watched.err.rfind(last);
    ASSERT_NE(at, std::string::npos) << watched.err;
    // The only newline is the final character, so all updates share one line.
    EXPECT_EQ(watched.err.find('\n'), watched.err.size() - 1) << "one line, ended at the end";
    EXPECT_NE(watched.err.find("fps, 0:00 left", at), std::string::npos) << watched.err;

    // runCommand captures standard error through a pipe, so no progress text may appear there.
    const auto logged = runCommand({kSceneTool, "--out", dir.file("logged"), clip});
    ASSERT_EQ(logged.exitCode, 0);
    EXPECT_EQ(logged.err, "") << "no progress into a file or pipe";
}
