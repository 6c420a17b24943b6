// morun-calib, run as the user runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "morun/camera.h"
#include "tests/support/test_support.h"
#include "tool_common.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

// The tool's path comes from the build; runCommand hands argv[0] to execv, which does no PATH
// search, so it must be a full path.
const std::string kCalibTool = MORUN_CALIB_TOOL;

// The test expects every value back unchanged, both through the binary file and through show's
// JSON, so none of these numbers may be rounded on the way.
constexpr const char* kCalibJson = R"({
  "width": 320, "height": 240,
  "projection": [[350.125, 0.25, 161.5, 0], [0, 349.75, 119.0, 0], [0, 0, 1, 0]],
  "distortion": {"centreX": 160.5, "centreY": 120.25, "factor": 152.0, "scale": 1.0025}
})";

}  // namespace

// The JSON is written to binary, loaded by the library, and printed back by show; all three must
// agree.
TEST(CalibTool, WriteShowAndLoadAgree) {
    TempDir dir;
    testsupport::writeText(dir.file("c.json"), kCalibJson);
    auto written = runCommand({kCalibTool, "write", dir.file("c.json"), dir.file("c.dat")});
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // One record is 136 bytes; the bad-input test relies on a 135-byte file being refused.
    EXPECT_EQ(testsupport::readFile(dir.file("c.dat")).size(), 136u);

    CameraParam loaded;
    ASSERT_EQ(arCameraParamLoad(dir.file("c.dat").c_str(), 1, &loaded), 0);
    EXPECT_EQ(loaded.width, 320);
    EXPECT_EQ(loaded.height, 240);
    EXPECT_EQ(loaded.projection[0][0], 350.125);
    EXPECT_EQ(loaded.projection[0][1], 0.25);
    EXPECT_EQ(loaded.projection[1][2], 119.0);
    EXPECT_EQ(loaded.distortion[kDistCentreY], 120.25);
    EXPECT_EQ(loaded.distortion[kDistScale], 1.0025);

    auto shown = runCommand({kCalibTool, "show", dir.file("c.dat")});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    // Both sides are parsed before comparing, so spacing and key order in show's output do not
    // matter, but every number must print back to an equal value.
    EXPECT_EQ(nlohmann::json::parse(shown.out), nlohmann::json::parse(kCalibJson));
}

TEST(CalibTool, ArraysWriteSeveralRecords) {
    TempDir dir;
    testsupport::writeText(dir.file("c.json"),
                           std::string("[") + kCalibJson + "," + kCalibJson + "]");
    // A top-level array of two objects gives two records, which load with count 2 and come back
    // from "show --all" as a two-element array.
    ASSERT_EQ(runCommand({kCalibTool, "write", dir.file("c.json"), dir.file("c.dat")}).exitCode, 0);
    CameraParam two[2];
    EXPECT_EQ(arCameraParamLoad(dir.file("c.dat").c_str(), 2, two), 0);
    auto shown = runCommand({kCalibTool, "show", dir.file("c.dat"), "--all"});
    ASSERT_EQ(shown.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(shown.out).size(), 2u);
}

TEST(CalibTool, BadInputWritesNothing) {
    struct Case {
        const char* name;
        std::string json;
    };
    // Each case must fail with a non-zero exit and a "morun-calib: " message, leaving keep.dat
    // untouched. The message check also catches a crash on the deep-nesting cases, since a crash
    // prints none.
    const Case cases[] = {
        {"not JSON", "{width: 640"},
        {"missing key",
         R"({"width": 640, "height": 480, "projection": [[1,0,0,0],[0,1,0,0],[0,0,1,0]]})"},
        {"zero width",
         std::string(kCalibJson).replace(std::string(kCalibJson).find("320"), 3, "0")},
        {"fractional height",
         std::string(kCalibJson).replace(std::string(kCalibJson).find("240"), 3, "240.5")},
        {"short projection row",
         R"({"width": 640, "height": 480, "projection": [[1,0,0],[0,1,0,0],[0,0,1,0]],
            "distortion": {"centreX": 0, "centreY": 0, "factor": 0, "scale": 1}})"},
        {"scale 0", R"({"width": 640, "height": 480, "projection": [[1,0,0,0],[0,1,0,0],[0,0,1,0]],
            "distortion": {"centreX": 0, "centreY": 0, "factor": 0, "scale": 0}})"},
        {"unknown key",
         R"({"width": 640, "height": 480, "projection": [[1,0,0,0],[0,1,0,0],[0,0,1,0]],
            "distortion": {"centreX": 0, "centreY": 0, "factor": 0, "scale": 1, "k2": 3}})"},
        {"empty array", "[]"},
        {"objects nested 60000 deep",
         [] {
             std::string text;
             // Each pass adds one {"a": level, so this is syntactically valid JSON nested 60000
             // objects deep; only its depth is wrong.
             for (int i = 0; i < 60000; ++i) text += "{\"a\":";
             return text + "1" + std::string(60000, '}');
         }()},
        {"100000 open brackets", std::string(100000, '[')},
        {"all-zero projection",
         R"({"width": 640, "height": 480, "projection": [[0,0,0,0],[0,0,0,0],[0,0,0,0]],
            "distortion": {"centreX": 0, "centreY": 0, "factor": 0, "scale": 1}})"},
    };
    TempDir dir;
    // keep.dat holds text that is not a calibration, so any overwrite or truncation by a failed
    // write shows up.
    testsupport::writeText(dir.file("keep.dat"), "the user's file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeText(dir.file("bad.json"), c.json);
        auto result = runCommand({kCalibTool, "write", dir.file("bad.json"), dir.file("keep.dat")});
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find("morun-calib: "), std::string::npos) << result.err;
        EXPECT_EQ(testsupport::readText(dir.file("keep.dat")), "the user's file");
    }
    // Only bad.json and keep.dat may remain, so a failed write must not leave a temporary or
    // partial file beside the output.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2)
        << "no stray files";

    // 135 zero bytes, one short of a single record.
    testsupport::writeFile(dir.file("short.dat"), std::vector<unsigned char>(135, 0));
    // A short file, a missing file, a missing argument and an unknown command must each exit
    // non-zero and print nothing on standard output.
    for (const auto& args : std::vector<std::vector<std::string>>{{"show", dir.file("short.dat")},
                                                                  {"show", dir.file("none.dat")},
                                                                  {"show"},
                                                                  {"frobnicate"}}) {
        std::vector<std::string> command = {kCalibTool};
        command.insert(command.end(), args.begin(), args.end());
        auto result = runCommand(command);
        EXPECT_NE(result.exitCode, 0) << args[0];
        EXPECT_TRUE(result.out.empty());
    }
    EXPECT_EQ(runCommand({kCalibTool, "--help"}).exitCode, 0);
}

TEST(CalibTool, OutputsThatAreNotOursAreRefused) {
    TempDir dir;
    testsupport::writeText(dir.file("c.json"), kCalibJson);
    testsupport::writeText(dir.file("ro.dat"), "the user's file");
    // Each case must exit with exactly 1 and a message naming why the output was refused: a
    // read-only file, a FIFO, a directory, or "-" for standard output.
    ASSERT_EQ(chmod(dir.file("ro.dat").c_str(), 0444), 0);
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string out;
        const char* message;
    };
    const Case cases[] = {
        {dir.file("ro.dat"), "the file is read-only"},
        {dir.file("fifo"), "is a FIFO"},
        {dir.path().string(), "is a directory"},
        {"-", "cannot write binary data to standard output"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        const auto result = runCommand({kCalibTool, "write", dir.file("c.json"), c.out});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // The read-only file must keep its contents after the refused write.
    EXPECT_EQ(testsupport::readText(dir.file("ro.dat")), "the user's file");
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
}

// Rewriting the shipped JSON through the tool must give the shipped binary byte for byte, so a
// change to either file without the other fails here.
TEST(CalibTool, ShippedCalibrationMatchesItsJson) {
    TempDir dir;
    const std::string source = std::string(MORUN_SOURCE_DIR) + "/Data/";
    ASSERT_EQ(
        runCommand({kCalibTool, "write", source + "camera_calib.json", dir.file("c.dat")}).exitCode,
        0);
    EXPECT_EQ(testsupport::readFile(dir.file("c.dat")),
              testsupport::readFile(source + "camera_calib.dat"));
    CameraParam shipped;
    ASSERT_EQ(arCameraParamLoad((source + "camera_calib.dat").c_str(), 1, &shipped), 0);
    EXPECT_EQ(shipped.width, 640);
    EXPECT_EQ(shipped.height, 480);
}
