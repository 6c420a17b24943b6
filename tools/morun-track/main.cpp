// morun-track: headless tracking, one JSON line per frame on standard output.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "morun/camera.h"
#include "morun/console.h"
#include "morun/detect.h"
#include "morun/pose.h"
#include "morun/video.h"
#include "tool_common.h"
#include "tracking_options.h"

namespace {

constexpr const char* kUsageHead =
    "usage: morun-track [options] INPUT...\n"
    "       morun-track [options] --capture FILE | --pipeline DESC\n"
    "\n"
    "Tracks markers in image files (.png .jpg .jpeg .bmp .tga) or in a capture\n"
    "source and prints one JSON object per frame and line.\n"
    "\n"
    "  --calib FILE      calibration (default Data/camera_calib.dat): its record of\n"
    "                    the frame size, or the first rescaled, as the viewer does\n"
    "  --pattern FILE    a pattern file; repeat in id order (default Data/patt.morun,\n"
    "                    Data/patt.jinja)\n"
    "  --width MM        marker width, 0.001 to 1000000 (default 80)\n"
    "  --all             also list markers no pattern identified\n"
    "  --stills          the inputs are unrelated pictures: forget the previous\n"
    "                    frames' markers before each one\n"
    "  --frames FILE     read input paths from FILE, one a line (- : standard input;\n"
    "                    a pipe will do)\n"
    "  --capture FILE    frames from a capture config file (as Data/capture.conf)\n"
    "  --pipeline DESC   frames from a GStreamer source description\n"
    "  --max-frames N    stop after N frames of a capture source (1 to 1000000000)\n"
    "\n"
    "Calibration, pattern, image and capture config files must be regular files.\n"
    "A frame of another size than the one before starts a new marker history.\n"
    "Paths are bytes: in the JSON, each byte that is not valid UTF-8 is written\n"
    "as \\u00XX.\n"
    "\n"
    "Tracking settings:\n";

constexpr size_t kMaxListBytes = 16 << 20;
constexpr int kCaptureIdleLimitMs = 10000;  // a source silent this long has stalled
constexpr double kMinWidthMm = 1e-3, kMaxWidthMm = 1e6;
constexpr long long kMaxCaptureFrames = 1000000000;

struct Options {
    std::string calibPath = "Data/camera_calib.dat";
    std::vector<std::string> patterns;
    ArTrackerSettings settings;
    double widthMm = 80.0;
    bool all = false;
    bool stills = false;
    std::vector<std::string> inputs;
    std::string capture, pipeline;
    long maxFrames = -1;
};

int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "morun-track: %s\n", message.c_str());
    return status;
}

bool isImagePath(const std::string& path) {
    std::string lower;
    for (char c : path) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* ext : {".png", ".jpg", ".jpeg", ".bmp", ".tga"}) {
        const size_t n = std::strlen(ext);
        if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) return true;
    }
    return false;
}

// Returns -1 when the arguments are fine, otherwise the exit status.
int parseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        auto value = [&]() { return std::string(argv[++i]); };
        long long whole = 0;
        std::string error;
        const int tracking = trackingOptionParse(argc, argv, &i, &options->settings, &error);
        if (tracking < 0) return fail(error, 2);
        if (tracking > 0) continue;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageHead, stdout);
            std::fputs(trackingOptionsUsage().c_str(), stdout);
            return 0;
        } else if (arg == "--all") {
            options->all = true;
        } else if (arg == "--stills") {
            options->stills = true;
        } else if (!hasValue && arg.rfind("--", 0) == 0) {
            return fail(arg + " needs a value (see --help)", 2);
        } else if (arg == "--calib") {
            options->calibPath = value();
        } else if (arg == "--pattern") {
            options->patterns.push_back(value());
        } else if (arg == "--width") {
            if (!parseNumberArgument(arg, value(), kMinWidthMm, kMaxWidthMm, &options->widthMm,
                                     &error)) {
                return fail(error + " mm", 2);
            }
        } else if (arg == "--max-frames") {
            if (!parseIntegerArgument(arg, value(), 1, kMaxCaptureFrames, &whole, &error))
                return fail(error, 2);
            options->maxFrames = static_cast<long>(whole);
        } else if (arg == "--capture") {
            options->capture = value();
        } else if (arg == "--pipeline") {
            options->pipeline = value();
        } else if (arg == "--frames") {
            std::vector<uint8_t> list;
            const std::string path = value();
            if (!readStreamBytes(path, kMaxListBytes, &list, &error)) return fail(error);
            std::string line;
            for (size_t k = 0; k <= list.size(); ++k) {
                const char c = k < list.size() ? static_cast<char>(list[k]) : '\n';
                if (c == '\n') {
                    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                        line.pop_back();
                    if (!line.empty()) options->inputs.push_back(line);
                    line.clear();
                } else {
                    line += c;
                }
            }
        } else if (arg.rfind("--", 0) == 0) {
            return fail("unknown option " + arg + " (see --help)", 2);
        } else {
            options->inputs.push_back(arg);
        }
    }
    const int sources = (options->inputs.empty() ? 0 : 1) + (options->capture.empty() ? 0 : 1) +
                        (options->pipeline.empty() ? 0 : 1);
    if (sources != 1)
        return fail("give image files, --capture FILE or --pipeline DESC (one of them)", 2);
    if (options->maxFrames > 0 && !options->inputs.empty())
        return fail("--max-frames is for capture sources", 2);
    for (const auto& input : options->inputs) {
        if (!isImagePath(input))
            return fail(input + ": not an image file (.png .jpg .jpeg .bmp .tga)", 2);
        std::string error;
        if (!checkInputFile(input, &error)) return fail(error);
    }
    if (options->patterns.empty()) options->patterns = {"Data/patt.morun", "Data/patt.jinja"};
    return -1;
}

struct TrackRun {
    Options options;
    std::vector<CameraParam> calibrations;  // every record of the file, one per capture size
    bool aspectReported = false;
    ArTracker* tracker = nullptr;
    ~TrackRun() { arTrackerDestroy(tracker); }

    // Gives the tracker the record of the frame's size, or the first rescaled
    // to it (saying so once when the aspect ratio differs). A new size
    // starts a new marker history: remembered corners belong to the old frames.
    bool useFrameSize(int frameWidth, int frameHeight) {
        const CameraParam& current = arTrackerCamera(tracker);
        if (frameWidth == current.width && frameHeight == current.height) return true;
        CameraParam rescaled;
        bool aspectDiffers = false;
        arCameraParamForCapture(calibrations.data(), static_cast<int>(calibrations.size()),
                                frameWidth, frameHeight, &rescaled, &aspectDiffers);
        if (aspectDiffers && !aspectReported) {
            consolePrintf("morun-track: frames of %dx%d, but the calibration is for %dx%d, "
                          "another aspect ratio: add a record of this size "
                          "(morun-calib calibrate --append)\n",
                          frameWidth, frameHeight, calibrations[0].width, calibrations[0].height);
            aspectReported = true;
        }
        if (arTrackerSetCamera(tracker, rescaled) < 0) {
            fail(std::string("cannot track a frame of this size: ") + arTrackerErrorText(tracker));
            return false;
        }
        return true;
    }

    nlohmann::json point(double x, double y) { return nlohmann::json::array({x, y}); }

    // One line: every marker detection returned (identified ones only without --all).
    void trackFrame(const ImageView& frame, const nlohmann::json& name) {
        using Clock = std::chrono::steady_clock;
        const DetectedMarker* markers = nullptr;
        int count = 0;
        const auto detectStart = Clock::now();
        const int detected = arTrackerFind(tracker, frame, &markers, &count);
        const double detectMs =
            std::chrono::duration<double, std::milli>(Clock::now() - detectStart).count();
        // A frame detection cannot handle is a frame without markers, as in
        // the viewer; the reason goes to standard error.
        if (detected < 0) {
            std::fprintf(stderr, "morun-track: frame %s: %s\n", jsonDump(name).c_str(),
                         arTrackerErrorText(tracker));
            count = 0;
        }

        nlohmann::json list = nlohmann::json::array();
        double poseMs = 0.0;
        for (int i = 0; i < count; ++i) {
            const DetectedMarker& m = markers[i];
            if (m.patternId < 0 && !options.all) continue;
            nlohmann::json entry = {{"id", m.patternId},
                                    {"confidence", m.confidence},
                                    {"direction", m.direction},
                                    {"area", m.area},
                                    {"centre", point(m.centre[0], m.centre[1])}};
            // Picture order (top-left, top-right, bottom-right, bottom-left):
            // corner (4 - direction) % 4 is the top-left, the rest follow.
            const int first = m.direction >= 0 ? (4 - m.direction) % 4 : 0;
            nlohmann::json corners = nlohmann::json::array();
            for (int k = 0; k < 4; ++k) {
                const auto& c = m.corner[(first + k) % 4];
                double x, y;
                arCameraIdealToObserved(arTrackerCamera(tracker).distortion, c[0], c[1], &x, &y);
                corners.push_back(point(x, y));
            }
            entry["corners"] = corners;
            entry["transform"] = nullptr;
            entry["error"] = nullptr;
            if (m.direction >= 0 && m.patternId >= 0) {
                Transform3x4 transform{};
                const auto poseStart = Clock::now();
                const double error =
                    arTrackerPose(tracker, m, {0.0, 0.0}, options.widthMm, &transform);
                poseMs +=
                    std::chrono::duration<double, std::milli>(Clock::now() - poseStart).count();
                if (error >= 0.0) {
                    nlohmann::json rows = nlohmann::json::array();
                    for (const auto& row : transform) rows.push_back(row);
                    entry["transform"] = rows;
                    entry["error"] = error;
                }
            }
            list.push_back(entry);
        }
        const nlohmann::json line = {
            {"frame", name}, {"detect_ms", detectMs}, {"pose_ms", poseMs}, {"markers", list}};
        std::printf("%s\n", jsonDump(line).c_str());
        std::fflush(stdout);
    }

    int trackImages() {
        for (const auto& path : options.inputs) {
            BgraImage image;
            std::string error;
            if (!imageRead(path, &image, &error)) return fail(error);
            if (!useFrameSize(image.width, image.height)) return 1;
            if (options.stills) arTrackerForgetHistory(tracker);
            trackFrame(bgraImageView(image), path);
        }
        return 0;
    }

    int trackCapture() {
        const int opened = options.capture.empty() ? videoOpenDescription(options.pipeline.c_str())
                                                   : videoOpen(options.capture.c_str());
        if (opened < 0) {
            return fail(options.capture.empty()
                            ? "the pipeline delivered no frame: " + options.pipeline
                            : "the capture config delivered no frame: " + options.capture);
        }
        int frameWidth = 0, frameHeight = 0;
        videoInqSize(&frameWidth, &frameHeight);
        if (!useFrameSize(frameWidth, frameHeight) || videoCapStart() < 0) {
            videoClose();
            return fail("the capture did not start");
        }
        long frames = 0;
        auto lastFrame = std::chrono::steady_clock::now();
        while (options.maxFrames < 0 || frames < options.maxFrames) {
            const ImageView frame = videoGetImage();
            if (frame.data) {
                if (options.stills) arTrackerForgetHistory(tracker);
                trackFrame(frame, frames);
                videoCapNext();
                ++frames;
                lastFrame = std::chrono::steady_clock::now();
                continue;
            }
            if (videoSourceEnded() == 1) break;
            if (std::chrono::steady_clock::now() - lastFrame >
                std::chrono::milliseconds(kCaptureIdleLimitMs)) {
                videoCapStop();
                videoClose();
                return fail("the source stopped delivering frames");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        videoCapStop();
        videoClose();
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    consoleInit();
    consoleSetStream(stderr);  // standard output carries the JSON
    TrackRun run;
    const int status = parseArguments(argc, argv, &run.options);
    if (status >= 0) return status;
    std::string error;
    if (!calibLoadRecords(run.options.calibPath, kCameraMaxRecords, &run.calibrations, &error))
        return fail("cannot load the calibration: " + error);
    run.tracker = arTrackerCreate(run.calibrations[0], run.options.settings);
    if (!run.tracker) return fail("cannot set up tracking (out of memory)");
    for (const auto& pattern : run.options.patterns) {
        if (arTrackerLoadPattern(run.tracker, pattern.c_str()) < 0) {
            return fail("cannot load the pattern " + pattern + ": " +
                        arTrackerErrorText(run.tracker));
        }
    }
    if (!run.options.capture.empty() && !checkInputFile(run.options.capture, &error))
        return fail(error);
    return run.options.inputs.empty() ? run.trackCapture() : run.trackImages();
}
