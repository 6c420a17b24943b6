// morun-track on frames of the demo scene, against the renderer's ground truth.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <thread>
#include <tuple>

#include "data_files.h"
#include "morun/video.h"
#include "scene.h"
#include "tests/support/process.h"
#include "tests/support/test_support.h"
#include "tool_common.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

// Build-time path of the tool binary; every test runs it as a separate process and checks only its
// exit code, standard output and standard error.
const std::string kTrackTool = MORUN_TRACK_TOOL;

// paths[i] and truth[i] describe the same rendered frame, in the order the frames were asked for;
// the TempDir owns the folder holding the PNGs, so the files last exactly as long as the clip.
struct RenderedClip {
    TempDir dir;
    std::vector<std::string> paths;
    std::vector<std::vector<SceneMarkerTruth>> truth;
};

// Frames of Data/demo/scene.json written as PNG files.
void renderClip(const std::vector<int>& frames, RenderedClip* clip) {
    // The scene path is relative, so this needs the working directory to be the source tree; an
    // ASSERT failing here ends only this helper, and the test goes on with the frames already
    // written.
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneLoadFile("Data/demo/scene.json", &scene, &error)) << error;
    for (int frame : frames) {
        BgraImage image;
        std::vector<SceneMarkerTruth> truth;
        ASSERT_TRUE(sceneRenderFrame(scene, frame, &image, &truth, &error)) << error;
        // The path is pushed before the write so paths.back() names the file being written; truth
        // is pushed only after a successful write, keeping the two vectors the same length.
        clip->paths.push_back(clip->dir.file(sceneFrameName(frame) + ".png"));
        ASSERT_TRUE(imageWritePng(clip->paths.back(), image, &error)) << error;
        clip->truth.push_back(truth);
    }
}

// Parses standard output as one JSON document per line; an empty string gives no lines, and a
// trailing newline adds none. For "a\nb\n": end=1 parses "a", start=2; end=3 parses "b", start=4
// equals the size, so the loop stops with two lines. When no newline is left, find returns npos
// and substr takes the rest.
std::vector<nlohmann::json> jsonLines(const std::string& text) {
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(nlohmann::json::parse(text.substr(start, end - start)));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// The frames of an overlay video, read back through the capture layer;
// -1 when it cannot be opened.
int countVideoFrames(const std::string& video, int* width = nullptr, int* height = nullptr) {
    // Demuxes Matroska and decodes VP8, so a video counts as readable only in that container and
    // codec.
    const std::string decode = "filesrc location=" + video + " ! matroskademux ! vp8dec";
    VideoCapture* const capture = videoOpenDescription(decode.c_str(), VideoDelivery::Batch);
    // Open and start failures both return -1; a started capture is closed before returning.
    if (!capture) return -1;
    int w = 0, h = 0;
    // The size is read before starting, so width and height are filled even when starting then
    // fails.
    videoInqSize(capture, &w, &h);
    if (width) *width = w;
    if (height) *height = h;
    if (videoCapStart(capture) != 0) {
        videoClose(capture);
        return -1;
    }
    int frames = 0;
    // The 20-second deadline keeps a source that never reports its end from hanging the test; only
    // reads that return pixel data are counted, and videoCapNext is called on every pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (videoSourceEnded(capture) != 1 && std::chrono::steady_clock::now() < end) {
        if (videoGetImage(capture).data) ++frames;
        videoCapNext(capture);
    }
    videoClose(capture);
    return frames;
}

// The source tree's data folder (tests run from the source tree; these runs
// from a folder of their own).
std::string dataFolder() { return (std::filesystem::current_path() / "Data").string(); }

// Sorted so tests can compare against a fixed vector whatever order the directory iterator yields;
// an empty folder gives an empty vector.
std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The sum of got[r][c]*want[r][c] is the trace of the relative rotation, and its angle is
// acos((trace-1)/2). Identical rotations give trace 3 and 0 degrees; a 90-degree turn about one
// axis gives trace 1 and acos(0)=90. Only the 3x3 part is read; the translation column is ignored.
double rotationErrorDeg(const nlohmann::json& got, const Transform3x4& want) {
    double trace = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) trace += got[r][c].get<double>() * want[r][c];
    }
    // The clamp to 1.0 stops rounding just above 1 from giving acos a NaN.
    return std::acos(std::min(1.0, (trace - 1.0) / 2.0)) * 180.0 / M_PI;
}

}  // namespace

// All eight frames go through one run, so whatever the tool carries from frame to frame is in
// play; each line must name its file, list as many markers as the truth, and match each true
// marker by id in corners, rotation and translation.
TEST(TrackTool, AgreesWithTheGroundTruth) {
    RenderedClip clip;
    renderClip({0, 40, 80, 120, 160, 200, 240, 280}, &clip);
    std::vector<std::string> command = {kTrackTool};
    command.insert(command.end(), clip.paths.begin(), clip.paths.end());
    const auto result = runCommand(command);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), clip.paths.size());
    for (size_t f = 0; f < lines.size(); ++f) {
        SCOPED_TRACE(clip.paths[f]);
        const auto& line = lines[f];
        // For image-file input the "frame" field holds the path string; for pipeline input it
        // holds a frame number instead.
        EXPECT_EQ(line["frame"], clip.paths[f]);
        EXPECT_GE(line["detect_ms"].get<double>(), 0.0);
        ASSERT_EQ(line["markers"].size(), clip.truth[f].size());
        for (const auto& truth : clip.truth[f]) {
            SCOPED_TRACE(truth.name);
            const nlohmann::json* found = nullptr;
            // No break, so if two markers share an id the last one is the one checked.
            for (const auto& m : line["markers"]) {
                if (m["id"] == truth.id) found = &m;
            }
            ASSERT_NE(found, nullptr);
            for (int k = 0; k < 4; ++k) {
                const double dx = (*found)["corners"][k][0].get<double>() - truth.corners[k][0];
                const double dy = (*found)["corners"][k][1].get<double>() - truth.corners[k][1];
                // Each corner must lie within 1.5 pixels (Euclidean) of the rendered one.
                EXPECT_LT(std::hypot(dx, dy), 1.5) << "corner " << k;
            }
            // Checked first so the rotation and translation reads below never index a null
            // transform.
            ASSERT_FALSE((*found)["transform"].is_null());
            EXPECT_LT(rotationErrorDeg((*found)["transform"], truth.transform), 2.0);
            const auto& t = (*found)["transform"];
            const double distance =
                std::hypot(truth.transform[0][3], truth.transform[1][3], truth.transform[2][3]);
            const double offset = std::hypot(t[0][3].get<double>() - truth.transform[0][3],
                                             t[1][3].get<double>() - truth.transform[1][3],
                                             t[2][3].get<double>() - truth.transform[2][3]);
            // The allowed translation error scales with the camera distance: a marker 500 units
            // away may be off by under 10 units.
            EXPECT_LT(offset, 0.02 * distance);
        }
    }
}

// The list is written in reverse with a CRLF line ending and a blank line, and exactly three lines
// are expected, so the blank line must be skipped and the carriage return dropped; lines[i] then
// belongs to paths[2-i].
TEST(TrackTool, StillsMakeEachFrameIndependentOfThePrevious) {
    RenderedClip clip;
    renderClip({0, 150, 299}, &clip);
    TempDir lists;
    testsupport::writeText(lists.file("frames.txt"),
                           clip.paths[2] + "\n" + clip.paths[1] + "\r\n\n" + clip.paths[0]);
    const auto together =
        runCommand({kTrackTool, "--stills", "--frames", lists.file("frames.txt")});
    ASSERT_EQ(together.exitCode, 0) << together.err;
    const auto lines = jsonLines(together.out);
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // A run on a single frame has no history, so equality with it shows --stills keeps none
        // between frames.
        const auto alone = runCommand({kTrackTool, clip.paths[2 - i]});
        ASSERT_EQ(alone.exitCode, 0);
        auto expected = jsonLines(alone.out)[0];
        auto got = lines[i];
        for (auto* line : {&expected, &got}) {
            (*line).erase("detect_ms");
            (*line).erase("pose_ms");
            (*line).erase("index");  // the position in the list
        }
        EXPECT_EQ(got, expected) << clip.paths[2 - i];
    }
}

// The fixed threshold belongs to the specified method: giving it tracks as
// --method specified does, not as the default enhanced method.
TEST(TrackTool, AThresholdMeansTheSpecifiedMethod) {
    RenderedClip clip;
    renderClip({40}, &clip);
    // Each call runs the tool on the one frame with the given options before it; at(0) throws if
    // no line came out, and the timing fields are removed so separate runs can compare equal.
    auto track = [&](std::vector<std::string> args) {
        std::vector<std::string> command = {kTrackTool};
        command.insert(command.end(), args.begin(), args.end());
        command.push_back(clip.paths[0]);
        const auto result = runCommand(command);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        auto line = jsonLines(result.out).at(0);
        line.erase("detect_ms");
        line.erase("pose_ms");
        return line;
    };
    // 100 is a threshold at which both markers of frame 40 are found; the output must equal a bare
    // --method specified run and differ from the default method's.
    const auto threshold = track({"--threshold", "100"});
    EXPECT_EQ(threshold["markers"].size(), 2u);
    EXPECT_EQ(threshold, track({"--method", "specified"}));
    EXPECT_NE(threshold, track({}));
}

TEST(TrackTool, CaptureSourceAndBadInput) {
    RenderedClip clip;
    renderClip({0, 1, 2}, &clip);
    // multifilesrc reads frame_0000.png, frame_0001.png, ... in order and ends at the first
    // missing index, which is why exactly three lines are expected.
    const auto piped = runCommand({kTrackTool, "--pipeline",
                                   "multifilesrc location=" + clip.dir.file("frame_%04d.png") +
                                       " caps=image/png,framerate=30/1 ! pngdec"});
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    const auto lines = jsonLines(piped.out);
    ASSERT_EQ(lines.size(), 3u) << "the file sequence ends after three frames";
    // From a pipeline, "frame" is the frame number, so the third frame reads 2.
    EXPECT_EQ(lines[2]["frame"], 2);
    EXPECT_EQ(lines[0]["markers"].size(), 2u);

    // videotestsrc never ends on its own, so two lines show --max-frames stops the run.
    const auto limited = runCommand({kTrackTool, "--max-frames", "2", "--pipeline",
                                     "videotestsrc ! video/x-raw,width=320,height=240"});
    EXPECT_EQ(limited.exitCode, 0) << limited.err;
    EXPECT_EQ(jsonLines(limited.out).size(), 2u);

    TempDir dir;
    testsupport::writeText(dir.file("broken.png"), "not a png");
    testsupport::writeText(dir.file("short.patt"), "1 2 3");
    // Each entry must fail with a non-zero exit, an empty standard output and a "morun-track: "
    // message: no input, refused option values, an unknown option, an option with no value,
    // missing or unreadable inputs, an unusable pipeline, a zero frame limit, and a pipeline mixed
    // with a frame file.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {"--threshold", "300", clip.paths[0]},
        {"--width", "-5", clip.paths[0]},
        {"--bogus", clip.paths[0]},
        {"--calib"},
        {clip.dir.file("missing.png")},
        {dir.file("broken.png")},
        {"notes.txt"},
        {"--calib", dir.file("missing.dat"), clip.paths[0]},
        {"--pattern", dir.file("short.patt"), clip.paths[0]},
        {"--pipeline", "morun-no-such-element"},
        {"--max-frames", "0", "--pipeline", "videotestsrc"},
        {"--pipeline", "videotestsrc", clip.paths[0]},
    };
    for (const auto& args : bad) {
        std::vector<std::string> command = {kTrackTool};
        command.insert(command.end(), args.begin(), args.end());
        const auto result = runCommand(command);
        // The trace carries the first argument and the tool's standard error, so a failing case
        // can be told apart.
        SCOPED_TRACE(testing::Message()
                     << (args.empty() ? "(none)" : args[0]) << " " << result.err);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("morun-track: "), std::string::npos);
    }
}

TEST(TrackTool, RefusalsSayWhatIsWrong) {
    RenderedClip clip;
    renderClip({0}, &clip);
    TempDir dir;
    // A FIFO opened for reading waits for a writer, so the cases naming it show the tool looks at
    // the file type before reading.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("folder.png"));
    std::string text;
    while (text.size() < 210) text += "not a calibration, only text\n";
    testsupport::writeText(dir.file("text.dat"), text.substr(0, 210));
    const std::string pattern = testsupport::readText("Data/patt.morun");
    // The shipped pattern prefixed with the three bytes of a UTF-8 byte-order mark.
    testsupport::writeText(dir.file("bom.patt"), "\xef\xbb\xbf" + pattern);
    const std::string frame = clip.paths[0];
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each case gives the arguments and a piece of text that must appear in standard error;
    // "fifo.png" is not created, so its case expects "no such file" rather than a FIFO refusal.
    const Case cases[] = {
        {{"--threshold", "0x10", frame}, "--threshold 0x10: not a decimal whole number"},
        {{"--threshold", "90", "--method", "enhanced", frame},
         "--threshold sets the specified method's fixed threshold"},
        {{"--width", "1e9", frame}, "--width 1e9: out of range; it must be from 0.001 to 1000000"},
        {{dir.file("folder.png")}, "folder.png: is a directory"},
        {{dir.file("fifo.png")}, "fifo.png: no such file"},
        {{"--calib", dir.file("fifo"), frame}, "fifo: is a FIFO"},
        {{"--calib", dir.file("text.dat"), frame}, "text.dat: not a usable calibration"},
        {{"--pattern", dir.file("fifo"), frame}, "fifo: is a FIFO"},
        {{"--pattern", dir.file("bom.patt"), frame}, "starts with a UTF-8 byte-order mark"},
        {{"--capture", dir.file("fifo")}, "fifo: is a FIFO"},
        {{"--frames", dir.path().string()}, "is a directory"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> command = {kTrackTool};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const auto start = std::chrono::steady_clock::now();
        const auto result = runCommand(command);
        SCOPED_TRACE(c.message);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        // Each refusal must come within 20 seconds, which a tool blocked on the FIFO would exceed.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

TEST(TrackTool, SaysOnceWhenTheFramesAspectRatioDiffersFromTheCalibrations) {
    TempDir dir;
    std::string error;
    for (const auto& [name, width, height] :
         {std::tuple{"wide.png", 320, 180}, std::tuple{"narrow.png", 320, 240}}) {
        BgraImage grey;
        grey.width = width;
        grey.height = height;
        // Four bytes per pixel, every byte 128; the size_t cast keeps width*height*4 from being
        // computed in int.
        grey.pixels.assign(static_cast<size_t>(width) * height * 4, 128);
        ASSERT_TRUE(imageWritePng(dir.file(name), grey, &error)) << error;
    }
    // The shipped 640 x 480 record, then the same with one of 320 x 180 after it.
    const std::string shipped = std::string(MORUN_SOURCE_DIR) + "/Data/camera_calib.dat";
    std::vector<unsigned char> both = testsupport::readFile(shipped);
    CameraParam wide;
    // The shipped record is decoded, given a 320x180 size, re-encoded and appended, so both.dat
    // holds the shipped bytes followed by a second record of the wide frames' own size.
    ASSERT_EQ(arCameraParamLoad(shipped.c_str(), 1, &wide), 0);
    wide.width = 320;
    wide.height = 180;
    uint8_t record[kCameraParamFileBytes];
    arCameraParamEncode(wide, record);
    both.insert(both.end(), record, record + sizeof record);
    testsupport::writeFile(dir.file("both.dat"), both);

    const std::string line =
        "morun-track: frames of 320x180, but the calibration is for 640x480, another aspect ratio";
    struct Case {
        const char* name;
        std::string calib;
        std::vector<std::string> frames;
        int lines;
    };
    // The first case passes two wide frames yet expects one line, so the message is given once per
    // run, not per frame.
    const Case cases[] = {
        {"16:9 frames, a 4:3 record: said once",
         shipped,
         {dir.file("wide.png"), dir.file("wide.png")},
         1},
        {"4:3 frames rescaled from 4:3: nothing", shipped, {dir.file("narrow.png")}, 0},
        {"a record of the frames' own size: nothing",
         dir.file("both.dat"),
         {dir.file("wide.png"), dir.file("wide.png")},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command = {kTrackTool, "--calib", c.calib};
        command.insert(command.end(), c.frames.begin(), c.frames.end());
        const auto result = runCommand(command);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        int found = 0;
        // Counts every place the whole message begins; at + 1 moves past each match so the search
        // always advances.
        for (size_t at = result.err.find(line); at != std::string::npos;
             at = result.err.find(line, at + 1))
            ++found;
        EXPECT_EQ(found, c.lines) << result.err;
    }
}

TEST(TrackTool, AFrameOfAnotherSizeStartsANewHistory) {
    RenderedClip clip;
    renderClip({0}, &clip);
    BgraImage tiny;
    tiny.width = tiny.height = 1;
    // One BGRA pixel, every byte 255.
    tiny.pixels = {255, 255, 255, 255};
    std::string error;
    const std::string one = clip.dir.file("one.png");
    ASSERT_TRUE(imageWritePng(one, tiny, &error)) << error;
    // Large, tiny, tiny, large: the last frame must track as the first did, so neither the size
    // change nor the empty tiny frames leave anything in the history.
    const auto result = runCommand({kTrackTool, clip.paths[0], one, one, clip.paths[0]});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["markers"].size(), 2u);
    EXPECT_EQ(lines[1]["markers"].size(), 0u) << "nothing remembered from the larger frame";
    EXPECT_EQ(lines[2]["markers"].size(), 0u);
    EXPECT_EQ(lines[3]["markers"], lines[0]["markers"]) << "the large frame tracks as at first";
}

TEST(TrackTool, PathsAreBytesAndFrameListsMayBeStreams) {
    RenderedClip clip;
    renderClip({0}, &clip);
    // The name contains bytes that are not valid UTF-8, to show paths are passed and reported as
    // raw bytes.
    const std::string bad = clip.dir.file("bad\xff\xe7\x94.png");
    std::filesystem::copy_file(clip.paths[0], bad);
    testsupport::writeText(clip.dir.file("list.txt"), bad + "\n" + clip.paths[0] + "\n");
    const auto direct = runCommand({kTrackTool, bad});
    // --frames - reads the list from standard input, here fed from list.txt.
    const auto listed = runCommand({kTrackTool, "--frames", "-"}, "", clip.dir.file("list.txt"));
    for (const auto* result : {&direct, &listed}) {
        ASSERT_EQ(result->exitCode, 0) << result->err;
        EXPECT_NE(result->out.find("bad\\u00ff\\u00e7\\u0094.png"), std::string::npos)
            << result->out;
        const auto lines = jsonLines(result->out);
        EXPECT_EQ(lines[0]["markers"].size(), 2u);
    }
    ASSERT_EQ(jsonLines(listed.out).size(), 2u);
    EXPECT_EQ(jsonLines(listed.out)[1]["frame"], clip.paths[0]);
}

TEST(TrackTool, ARecordingGivesEveryFrameInOrderToASlowReader) {
    RenderedClip clip;
    renderClip({0, 150, 299}, &clip);
    // 200 frames cycling through the three: more lines than a pipe holds, so
    // the tool has to wait for its reader.
    constexpr int kFrames = 200;
    for (int i = 0; i < kFrames; ++i) {
        // Hard links give 200 numbered files, seq_1000 to seq_1199, that cycle through frames 0,
        // 150 and 299 without copying pixels.
        std::filesystem::create_hard_link(
            clip.paths[i % 3], clip.dir.file("seq_" + std::to_string(1000 + i) + ".png"));
    }
    const std::string pipeline = "multifilesrc location=" + clip.dir.file("seq_%d.png") +
                                 " start-index=1000 caps=image/png,framerate=30/1 ! pngdec";
    const auto result = runCommand(
        {"/bin/sh", "-c", "'" + kTrackTool + "' --pipeline '" + pipeline + "' | (sleep 3; cat)"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto lines = jsonLines(result.out);
    ASSERT_EQ(lines.size(), static_cast<size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["frame"], i);
        EXPECT_EQ(lines[i]["index"], i);
        // pts_ms comes from the caps' 30/1 framerate: frame i at i*1000/30 ms, so frame 3 is at
        // 100 ms.
        EXPECT_NEAR(lines[i]["pts_ms"].get<double>(), i * 1000.0 / 30, 0.01);
        // The line belongs to its frame: each marker where that frame has it.
        const auto& truth = clip.truth[i % 3];
        ASSERT_EQ(lines[i]["markers"].size(), truth.size());
        for (const auto& m : lines[i]["markers"]) {
            // Only the first corner is compared; a marker whose id is not truth[0]'s is checked
            // against truth[1].
            const auto& want = truth[0].id == m["id"] ? truth[0] : truth[1];
            EXPECT_LT(std::hypot(m["corners"][0][0].get<double>() - want.corners[0][0],
                                 m["corners"][0][1].get<double>() - want.corners[0][1]),
                      1.5);
        }
    }

    // Paced by its caps these three frames would need 30 s; unpaced they need
    // none (the test's own time limit is the check).
    const auto slow = runCommand(
        {kTrackTool, "--pipeline",
         "multifilesrc location=" + clip.dir.file("seq_%d.png") +
             " start-index=1000 stop-index=1002 caps=image/png,framerate=1/10 ! pngdec"});
    ASSERT_EQ(slow.exitCode, 0) << slow.err;
    const auto slowLines = jsonLines(slow.out);
    ASSERT_EQ(slowLines.size(), 3u);
    // With caps of 1/10 each frame lasts 10 s, so the three frames are stamped 0, 10000 and 20000
    // ms.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(slowLines[i]["pts_ms"], 10000.0 * i);

    const auto images = runCommand({kTrackTool, clip.paths[1], clip.paths[0]});
    ASSERT_EQ(images.exitCode, 0) << images.err;
    const auto imageLines = jsonLines(images.out);
    ASSERT_EQ(imageLines.size(), 2u);
    EXPECT_EQ(imageLines[1]["index"], 1) << "image files: the position in the list";
    // Image files carry no timestamp, so pts_ms is null.
    EXPECT_TRUE(imageLines[1]["pts_ms"].is_null());
    EXPECT_EQ(images.err, "") << "no progress into a file or pipe";

    const auto watched =
        testsupport::runWithTerminalStderr({kTrackTool, clip.paths[1], clip.paths[0]});
    ASSERT_EQ(watched.exitCode, 0) << watched.err;
    EXPECT_EQ(jsonLines(watched.out).size(), 2u) << "standard output keeps only the JSON";
    // With standard error on a terminal, progress is redrawn with a leading carriage return, here
    // "2/2 frames, ".
    EXPECT_NE(watched.err.find("\r2/2 frames, "), std::string::npos) << watched.err;
}

TEST(TrackTool, SourceFailuresSayWhatGStreamerSaid) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string pipeline;
        size_t lines;                       // written before the failure
        std::vector<std::string> messages;  // each on standard error
    };
    // Each case gives how many JSON lines must come out before the failure and pieces of text that
    // must appear in standard error; the mid-stream case expects four lines, matching its "after 4
    // frames" message.
    const Case cases[] = {
        {"missing files",
         "multifilesrc location=" + dir.file("none_%04d.png") + " caps=image/png ! pngdec",
         0,
         {"morun-track: the pipeline delivered no frame",
          "morun-track: GStreamer error from multifilesrc",
          "morun-track: GStreamer debug: ", "none_0000.png"}},
        {"unknown element",
         "videotestsrc ! morun-no-such-element",
         0,
         {"morun-track: GStreamer error: no element \"morun-no-such-element\"",
          "morun-track: the element morun-no-such-element is not installed"}},
        {"no device",
         "v4l2src device=/dev/morun-no-such-camera",
         0,
         {"morun-track: GStreamer error from v4l2src", "Cannot identify device"}},
        {"failure mid-stream",
         "videotestsrc num-buffers=50 ! identity error-after=5 ! video/x-raw,width=64,height=48",
         4,
         {"morun-track: the source failed after 4 frames",
          "morun-track: GStreamer error from identity"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runCommand({kTrackTool, "--pipeline", c.pipeline});
        // Every source failure is expected to end with exit code 1.
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(jsonLines(result.out).size(), c.lines);
        for (const auto& message : c.messages)
            EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
        // Visits the start of each line of standard error; compare(at, 13, ...) is 0 only when the
        // 13 characters there are "morun-track: ".
        for (size_t at = 0; at < result.err.size(); at = result.err.find('\n', at) + 1)
            EXPECT_EQ(result.err.compare(at, 13, "morun-track: "), 0) << "each line is ours";
    }
}

TEST(TrackTool, EachPatternMayHaveItsOwnWidth) {
    RenderedClip clip;
    renderClip({0}, &clip);
    TempDir dir;
    // A ':' followed by anything but a number is part of the file name.
    const std::string colonName = dir.file("jinja:v2");
    std::filesystem::copy_file("Data/patt.jinja", colonName);
    auto translations = [&](const std::vector<std::string>& options) {
        std::vector<std::string> command = {kTrackTool};
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(clip.paths[0]);
        const auto result = runCommand(command);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::map<int, std::array<double, 3>> byId;
        const auto lines = jsonLines(result.out);
        // Collects each marker's translation column by id; two ids are expected.
        for (const auto& m : lines.at(0)["markers"]) {
            const auto& t = m["transform"];
            byId[m["id"].get<int>()] = {t[0][3].get<double>(), t[1][3].get<double>(),
                                        t[2][3].get<double>()};
        }
        EXPECT_EQ(byId.size(), 2u);
        return byId;
    };
    const auto standard = translations({});
    const auto mixed =
        translations({"--width", "40", "--pattern", "Data/patt.morun:60", "--pattern", colonName});
    for (int k = 0; k < 3; ++k) {
        // A pose scales with the marker's width: 60 of 80 mm, and the rest at --width.
        EXPECT_NEAR(mixed.at(0)[k], standard.at(0)[k] * 0.75, 1e-6 * std::abs(standard.at(0)[k]));
        EXPECT_NEAR(mixed.at(1)[k], standard.at(1)[k] * 0.5, 1e-6 * std::abs(standard.at(1)[k]));
    }

    // Zero, negative and 2e6 widths are refused with exit code 2 and a message mentioning the
    // width.
    for (const char* bad : {"Data/patt.morun:0", "Data/patt.morun:-60", "Data/patt.morun:2e6"}) {
        const auto result = runCommand({kTrackTool, "--pattern", bad, clip.paths[0]});
        EXPECT_EQ(result.exitCode, 2) << bad;
        EXPECT_NE(result.err.find("the width"), std::string::npos) << result.err;
    }
}

namespace {

// Pixels are BGRA, four bytes each, row by row; alpha is ignored, and there is no bounds check, so
// x and y must lie inside the image.
bool isColour(const BgraImage& image, int x, int y, int b, int g, int r) {
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return p[0] == b && p[1] == g && p[2] == r;
}

// Counts exact matches of the colour, alpha ignored.
int countColour(const BgraImage& image, int b, int g, int r) {
    int n = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) n += isColour(image, x, y, b, g, r);
    }
    return n;
}

}  // namespace

TEST(TrackTool, OverlayDrawsWhatWasFoundIntoPngsOrAVideo) {
    RenderedClip clip;
    renderClip({0, 150}, &clip);
    TempDir out;
    // A name without .mkv is used as a folder of PNGs, one per frame, named frame_000000.png,
    // frame_000001.png and so on.
    const auto result =
        runCommand({kTrackTool, "--overlay", out.file("drawn"), clip.paths[0], clip.paths[1]});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(jsonLines(result.out).size(), 2u);
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        BgraImage input, drawn;
        std::string error;
        ASSERT_TRUE(imageRead(clip.paths[f], &input, &error)) << error;
        ASSERT_TRUE(
            imageRead(out.file("drawn/frame_00000" + std::to_string(f) + ".png"), &drawn, &error))
            << error;
        ASSERT_EQ(drawn.width, input.width);
        ASSERT_EQ(drawn.height, input.height);
        // The outline runs along each true edge: yellow within a pixel of its middle.
        for (const auto& truth : clip.truth[f]) {
            for (int k = 0; k < 4; ++k) {
                const auto& a = truth.corners[k];
                const auto& b = truth.corners[(k + 1) % 4];
                // The midpoint of edge k, from corner k to corner k+1 (wrapping to 0), rounded to
                // the nearest pixel; yellow anywhere in the 3x3 block around it passes.
                const int mx = static_cast<int>(std::lround((a[0] + b[0]) / 2));
                const int my = static_cast<int>(std::lround((a[1] + b[1]) / 2));
                bool yellow = false;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx)
                        yellow = yellow || isColour(drawn, mx + dx, my + dy, 0, 255, 255);
                }
                EXPECT_TRUE(yellow) << truth.name << " edge " << k;
            }
        }
        // The three axes, in colours the grey scene never has.
        for (const auto& [b, g, r] : {std::array{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}) {
            EXPECT_EQ(countColour(input, b, g, r), 0);
            EXPECT_GT(countColour(drawn, b, g, r), 40) << b << "," << g << "," << r;
        }
    }

    // A video of every frame of a recording, read back through the capture layer.
    for (int i = 0; i < 3; ++i) {
        // seq_0, seq_1, seq_2 alternate frames 0 and 150; multifilesrc starts at index 0 by
        // default, so the video must hold three frames.
        std::filesystem::create_hard_link(clip.paths[i % 2],
                                          clip.dir.file("seq_" + std::to_string(i) + ".png"));
    }
    const std::string video = out.file("drawn.mkv");
    const auto recorded = runCommand({kTrackTool, "--overlay", video, "--pipeline",
                                      "multifilesrc location=" + clip.dir.file("seq_%d.png") +
                                          " caps=image/png,framerate=30/1 ! pngdec"});
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err;
    int width = 0, height = 0;
    EXPECT_EQ(countVideoFrames(video, &width, &height), 3);
    // The video keeps the 640x480 size of the frames it was drawn from.
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
}

// A sink that fails mid-run (a full disk; here a file-size limit, whose writes
// fail as a full disk's do) ends the run with the sink's reason, promptly, and
// leaves neither a video nor its temporary.
TEST(TrackTool, AnOverlayVideoOntoAFullDiskFailsPromptlyAndLeavesNothing) {
    TempDir out;
    // trap '' XFSZ ignores the signal sent for writing past the size limit, so the write fails
    // with "File too large" instead of killing the process; ulimit -f 64 caps each file at 64
    // blocks; exec makes the exit code the tool's own. The snow pattern is noise, so the video
    // grows quickly.
    const std::string command =
        "trap '' XFSZ; ulimit -f 64; exec " + kTrackTool + " --data " + dataFolder() +
        " --overlay x.mkv --pipeline 'videotestsrc num-buffers=300 pattern=snow ! "
        "video/x-raw,width=640,height=480,framerate=30/1'";
    // Run inside the temporary folder, so the relative x.mkv and any temporary of it are created
    // there.
    testsupport::Process run({"/bin/sh", "-c", command}, out.path());
    ASSERT_EQ(run.wait(60000), 1) << "hung or crashed: " << run.err();
    EXPECT_NE(run.err().find("cannot write the video x.mkv"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("File too large"), std::string::npos) << run.err();
    // Fewer than 300 lines shows the run stopped at the failure instead of consuming the whole
    // source.
    EXPECT_LT(jsonLines(run.out()).size(), 300u);
    EXPECT_TRUE(folderEntries(out.path()).empty());
}

// Ctrl-C or SIGTERM during a live run finishes the recording: every frame
// tracked is in the video, and no temporary is left.
TEST(TrackTool, AStopSignalFinishesTheOverlayVideo) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir out;
        // is-live makes videotestsrc produce frames in real time, so the run lasts until the
        // signal arrives.
        testsupport::Process run(
            {kTrackTool, "--data", dataFolder(), "--live", "--overlay", "rec.mkv", "--pipeline",
             "videotestsrc is-live=true pattern=ball ! "
             "video/x-raw,width=320,height=240,framerate=30/1"},
            out.path());
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Counts newline characters in standard output so far, that is the lines already written.
        const auto linesWritten = [&run] {
            const std::string text = run.out();
            return std::count(text.begin(), text.end(), '\n');
        };
        // Waits for five lines, 30 seconds, or the tool exiting, whichever comes first.
        while (linesWritten() < 5 && std::chrono::steady_clock::now() < end && run.running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(run.running()) << run.err();
        kill(run.pid(), signal);
        // Exit code 128 plus the signal number, as for a process ended by that signal.
        ASSERT_EQ(run.wait(60000), 128 + signal) << run.err();
        EXPECT_NE(run.err().find(signal == SIGINT ? "stopped by SIGINT" : "stopped by SIGTERM"),
                  std::string::npos)
            << run.err();
        const auto lines = jsonLines(run.out());
        EXPECT_GE(lines.size(), 5u);
        // Every line written must have its frame in the finished video.
        EXPECT_EQ(countVideoFrames(out.file("rec.mkv")), static_cast<int>(lines.size()));
        EXPECT_EQ(folderEntries(out.path()), std::vector<std::string>{"rec.mkv"});
    }
}

TEST(TrackTool, OverlayRefusesWhatIsNotOursAndLeavesNoPartialVideo) {
    RenderedClip clip;
    renderClip({0}, &clip);
    TempDir out;
    testsupport::writeText(out.file("notes.txt"), "mine");
    testsupport::writeText(out.file("old.mkv"), "an older video");
    // Mode 0444 makes old.mkv read-only, which is the refusal its case expects.
    chmod(out.file("old.mkv").c_str(), 0444);
    BgraImage tiny;
    tiny.width = tiny.height = 8;
    tiny.pixels.assign(8 * 8 * 4, 255);
    std::string error;
    ASSERT_TRUE(imageWritePng(clip.dir.file("tiny.png"), tiny, &error)) << error;
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The last case gives a 640x480 frame and then an 8x8 one to a single video, which must be
    // refused.
    const Case cases[] = {
        {{"--overlay", out.file("notes.txt"), clip.paths[0]}, "exists and is not a folder"},
        {{"--overlay", "-", clip.paths[0]}, "a folder or a .mkv video"},
        {{"--overlay", out.file("old.mkv"), clip.paths[0]}, "is read-only"},
        {{"--overlay", out.file("sizes.mkv"), clip.paths[0], clip.dir.file("tiny.png")},
         "a video takes frames of one size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> command = {kTrackTool};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const auto result = runCommand(command);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // After all four refusals, both files keep their content and nothing else is in the folder, so
    // a refused or failed video leaves no partial file.
    EXPECT_EQ(testsupport::readText(out.file("notes.txt")), "mine");
    EXPECT_EQ(testsupport::readText(out.file("old.mkv")), "an older video");
    EXPECT_EQ(folderEntries(out.path()), (std::vector<std::string>{"notes.txt", "old.mkv"}))
        << "no video and no partial file left behind";
}

TEST(TrackTool, FindsItsDataFromAnyFolderAndNamesThePlacesItTried) {
    RenderedClip clip;
    renderClip({0}, &clip);
    // home, work and user are empty folders: the tool runs in work, which has no Data/, with HOME
    // and XDG_DATA_HOME pointed at them.
    TempDir home, work, user;
    // The shipped calibration and patterns as a user's own data folder.
    const std::string userData = user.file("morun");
    std::filesystem::create_directory(userData);
    for (const char* name : {"camera_calib.dat", "patt.morun", "patt.jinja"})
        std::filesystem::copy_file(std::string("Data/") + name, userData + "/" + name);
    const std::string xdg = "XDG_DATA_HOME=" + user.path().string();
    const std::string noXdg = "XDG_DATA_HOME=";
    const std::string homeVar = "HOME=" + home.path().string();
    auto track = [&](const std::vector<std::string>& environment,
                     const std::vector<std::string>& args) {
        // /usr/bin/env sets each NAME=VALUE for the tool alone; "XDG_DATA_HOME=" sets the variable
        // to an empty string.
        std::vector<std::string> command = {"/usr/bin/env"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back(kTrackTool);
        command.insert(command.end(), args.begin(), args.end());
        return runCommand(command, work.path().string());
    };
    auto identifiedIds = [](const std::string& out) {
        const auto lines = jsonLines(out);
        std::vector<int> ids;
        for (const auto& marker : lines.at(0)["markers"]) ids.push_back(marker["id"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    };

    // From a folder without Data/: the user's data folder, or the one --data names.
    const testsupport::CommandResult found[] = {
        track({xdg, homeVar}, {clip.paths[0]}),
        track({noXdg, homeVar}, {"--data", userData, clip.paths[0]}),
    };
    for (const auto& result : found) {
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Both shipped patterns must be identified, as ids 0 and 1 in sorted order.
        EXPECT_EQ(identifiedIds(result.out), (std::vector<int>{0, 1}));
    }

    // Data/ below the working directory comes first: its calibration is the one read.
    std::filesystem::create_directory(work.file("Data"));
    // 136 bytes of 'x' form a calibration the tool must refuse, so the failure shows Data/ in the
    // working directory is read before the user's folder.
    testsupport::writeText(work.file("Data/camera_calib.dat"), std::string(136, 'x'));
    auto first = track({xdg, homeVar}, {clip.paths[0]});
    EXPECT_EQ(first.exitCode, 1);
    EXPECT_NE(first.err.find("Data/camera_calib.dat: not a usable calibration"), std::string::npos)
        << first.err;

    // Found nowhere: every place tried, in order.
    std::filesystem::remove_all(work.file("Data"));
    const std::string installed = dataEnvironment().installedFolder;
    // Skipped when an installed calibration exists, because the search would then succeed.
    if (!std::filesystem::exists(installed + "/camera_calib.dat")) {
        const auto missing = track({noXdg, homeVar}, {clip.paths[0]});
        EXPECT_EQ(missing.exitCode, 1);
        // With XDG_DATA_HOME empty the user folder is HOME/.local/share/morun; the places are
        // listed in search order: Data, the user folder, the build tree's share/morun, then the
        // installed folder.
        EXPECT_EQ(missing.err,
                  "morun-track: cannot load the calibration: no camera_calib.dat in Data, " +
                      home.file(".local/share/morun") + ", " + MORUN_BINARY_DIR + "/share/morun, " +
                      installed + " (--data DIR chooses the folder)\n");
    }
    // --data looks in that folder alone; a folder that is not there is refused.
    const auto alone = track({xdg, homeVar}, {"--data", home.path().string(), clip.paths[0]});
    EXPECT_EQ(alone.exitCode, 1);
    EXPECT_EQ(alone.err, "morun-track: cannot load the calibration: no camera_calib.dat in " +
                             home.path().string() + " (--data DIR chooses the folder)\n");
    const auto none = track({xdg, homeVar}, {"--data", home.file("none"), clip.paths[0]});
    // A --data folder that does not exist is a usage error, exit code 2, unlike the exit code 1
    // for a folder without a calibration.
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_EQ(none.err, "morun-track: --data " + home.file("none") + ": no such folder\n");
}
