// morun-track: headless tracking, one JSON line per frame on standard output.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data_files.h"
#include "morun/app.h"
#include "morun/camera.h"
#include "morun/console.h"
#include "morun/detect.h"
#include "morun/pose.h"
#include "morun/version.h"
#include "morun/video.h"
#include "overlay.h"
#include "progress.h"
#include "tool_common.h"
#include "tracking_options.h"

namespace {

// The usage text printed by --help, followed by the tracking settings' own usage and the
// data-folder usage.
constexpr const char* kUsageHead =
    "usage: morun-track [options] INPUT...\n"
    "       morun-track [options] --capture FILE | --pipeline DESC\n"
    "\n"
    "Tracks markers in image files (.png .jpg .jpeg .bmp .tga) or in a capture\n"
    "source and prints one JSON object per frame and line.\n"
    "\n"
    "  --calib FILE      calibration (default camera_calib.dat of the data folders):\n"
    "                    its record of the frame size, or the first rescaled, as the\n"
    "                    viewer does\n"
    "  --pattern FILE[:MM]  a pattern file; repeat in id order (default patt.morun,\n"
    "                    patt.jinja of the data folders). A number after the last\n"
    "                    ':' is that marker's printed width in mm\n"
    "  --width MM        width of the markers given none, 0.001 to 1000000 (default 80)\n"
    "  --viewer-config FILE  the patterns and widths of the viewer's set-up file\n"
    "                    (as Data/viewer.json), in its order; --pattern wins\n"
    "  --all             also list markers no pattern identified\n"
    "  --stills          the inputs are unrelated pictures: forget the previous\n"
    "                    frames' markers before each one\n"
    "  --frames FILE     read input paths from FILE, one a line (- : standard input;\n"
    "                    a pipe will do)\n"
    "  --capture FILE    frames from a capture config file (as Data/capture.conf)\n"
    "  --pipeline DESC   frames from a GStreamer source description\n"
    "  --max-frames N    stop after N frames of a capture source (1 to 1000000000)\n"
    "  --live            take only the newest frame of a capture source, dropping\n"
    "                    what arrives while a frame is tracked (the viewer's way);\n"
    "                    otherwise a file or image sequence gives every frame, in\n"
    "                    order, as fast as tracking goes (a camera is always live)\n"
    "  --overlay OUT     also write each frame with what was found drawn on it\n"
    "                    (outline, id and confidence, axes x red, y green, z blue,\n"
    "                    one marker width long): OUT ending in .mkv is a VP8 video\n"
    "                    at 30 frames a second, anything else a folder of\n"
    "                    frame_NNNNNN.png (NNNNNN the frame's index)\n"
    "  --version         the version\n"
    "\n"
    "Each line has the frame's index in the stream and its presentation time\n"
    "(\"index\", \"pts_ms\"; for image files the position in the list and null).\n"
    "On a terminal, progress goes to standard error.\n"
    "\n"
    "Calibration, pattern, image and capture config files must be regular files.\n"
    "A frame of another size than the one before starts a new marker history.\n"
    "Paths are bytes: in the JSON, each byte that is not valid UTF-8 is written\n"
    "as \\u00XX.\n"
    "\n"
    "Tracking settings:\n";

// Upper bound on the bytes read for a --frames list: 16 << 20 is 16777216 bytes.
constexpr size_t kMaxListBytes = 16 << 20;
// Measured from the last frame delivered (or from the start), while trackCapture polls once a
// millisecond.
constexpr int kCaptureIdleLimitMs = 10000;  // a source silent this long has stalled
// The range for any marker width, from --width or from a --pattern suffix.
constexpr double kMinWidthMm = 1e-3, kMaxWidthMm = 1e6;
constexpr long long kMaxCaptureFrames = 1000000000;

// Everything parsed from the command line, filled in by parseArguments and then read by TrackRun
// and main.
struct Options {
    std::string calibPath;  // empty: camera_calib.dat of the data folders
    std::vector<std::string> patterns;
    // Kept parallel to patterns, one entry per pattern; main resolves a negative entry to widthMm
    // when it builds widthByIdMm.
    std::vector<double> patternWidthsMm;  // per pattern; < 0: --width
    std::string viewerConfig;
    ArTrackerSettings settings;
    double widthMm = 80.0;
    bool all = false;
    bool stills = false;
    bool live = false;
    std::vector<std::string> inputs;
    std::string capture, pipeline;
    // -1 means no limit; parseArguments only accepts 1 to kMaxCaptureFrames.
    long maxFrames = -1;
    std::string overlay;
};

// Ctrl-C or SIGTERM: the first stops taking frames, and the run ends as at the
// source's end (every line written, the overlay video finished); the status is
// then 128 + the signal's number, as for a program the signal ended. A second
// ends the process at once and removes the unfinished video.
volatile std::sig_atomic_t gStopSignal = 0;
// The unfinished video's path, copied for the handler (which may not touch a
// std::string); empty when none is being written.
char gPartialVideo[4096] = {};

// The first signal only records its number, which the frame loops check before each frame. A later
// one finds gStopSignal already set, removes the partial video and leaves with _exit. unlink and
// _exit are async-signal-safe, unlike exit or anything that touches a std::string.
extern "C" void onStopSignal(int signal) {
    if (gStopSignal != 0) {
        if (gPartialVideo[0] != '\0') unlink(gPartialVideo);
        _exit(128 + signal);
    }
    gStopSignal = signal;
}

// sa_flags stays zero, so the handler is not reset after its first call and a second signal
// reaches it again. There is no SA_RESTART, so a blocking call interrupted by the signal may fail
// with EINTR.
void catchStopSignals() {
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

// Returns the status it is given, so callers can write return fail(...) with the exit status in
// the same step.
int fail(const std::string& message, int status = 1) {
    std::fprintf(stderr, "morun-track: %s\n", message.c_str());
    return status;
}

// Compares a lower-cased copy with each extension, so "Shot.JPG" passes. The strict size check
// rejects a name that is only the extension, such as ".png".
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
    // Tracking settings are tried first; every other option is matched below in order.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Checked before any value() call: every option that takes a value starts with "--" and is
        // caught by the branch below, so argv[i + 1] exists whenever value() runs.
        const bool hasValue = i + 1 < argc;
        // Consumes the next argument by advancing i, so the loop skips it as an option.
        auto value = [&]() { return std::string(argv[++i]); };
        long long whole = 0;
        std::string error;
        // A negative result is a bad tracking option; a positive one means it was consumed,
        // possibly along with its value through i.
        const int tracking = trackingOptionParse(argc, argv, &i, &options->settings, &error);
        if (tracking < 0) return fail(error, 2);
        if (tracking > 0) continue;
        // Help and version end the run with status 0, since main returns any status of 0 or more.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageHead, stdout);
            std::fputs(trackingOptionsUsage().c_str(), stdout);
            std::fputs(("\n" + dataUsage()).c_str(), stdout);
            return 0;
        } else if (arg == "--all") {
            options->all = true;
        } else if (arg == "--version") {
            std::printf("morun-track %s\n", MORUN_VERSION);
            return 0;
        } else if (arg == "--stills") {
            options->stills = true;
        } else if (arg == "--live") {
            options->live = true;
        } else if (!hasValue && arg.rfind("--", 0) == 0) {
            return fail(arg + " needs a value (see --help)", 2);
        } else if (arg == "--calib") {
            options->calibPath = value();
        } else if (arg == "--data") {
            // The folder is chosen at once, but the default files are looked up only after the
            // loop, so --data affects the defaults wherever it appears.
            if (!dataChooseFolder(value(), &error)) return fail(error, 2);
        } else if (arg == "--pattern") {
            std::string path = value();
            double widthMm = -1.0;
            // FILE:WIDTH_MM only when the text after the last ':' is a number;
            // otherwise the ':' belongs to the file name.
            const size_t colon = path.rfind(':');
            std::string widthError;
            // The first parse uses an unbounded range only to test whether the suffix is a number
            // at all. For "mark.patt:50" the width is 50 and the path becomes "mark.patt"; for
            // "dir:mark.patt" the suffix is no number and the path stays whole.
            if (colon != std::string::npos &&
                parseNumberArgument("--pattern", path.substr(colon + 1), -1e300, 1e300, &widthMm,
                                    &widthError)) {
                // Parsed again within the real bounds, so a numeric suffix such as ":0" is an
                // error rather than part of the file name.
                if (!parseNumberArgument("--pattern " + path + ": the width",
                                         path.substr(colon + 1), kMinWidthMm, kMaxWidthMm, &widthMm,
                                         &error)) {
                    return fail(error + " mm", 2);
                }
                path.resize(colon);
            } else {
                widthMm = -1.0;
            }
            // A width of -1 means this pattern takes --width.
            options->patterns.push_back(path);
            options->patternWidthsMm.push_back(widthMm);
        } else if (arg == "--viewer-config") {
            options->viewerConfig = value();
        } else if (arg == "--width") {
            if (!parseNumberArgument(arg, value(), kMinWidthMm, kMaxWidthMm, &options->widthMm,
                                     &error)) {
                return fail(error + " mm", 2);
            }
        } else if (arg == "--max-frames") {
            // Narrowed to long after the range check; the limit of 1000000000 fits in a long.
            if (!parseIntegerArgument(arg, value(), 1, kMaxCaptureFrames, &whole, &error))
                return fail(error, 2);
            options->maxFrames = static_cast<long>(whole);
        } else if (arg == "--capture") {
            options->capture = value();
        } else if (arg == "--pipeline") {
            options->pipeline = value();
        } else if (arg == "--overlay") {
            options->overlay = value();
            if (options->overlay.empty()) return fail("--overlay needs a folder or a .mkv file", 2);
        } else if (arg == "--frames") {
            std::vector<uint8_t> list;
            const std::string path = value();
            // Read errors end the run with status 1, not the usage status 2.
            if (!readStreamBytes(path, kMaxListBytes, &list, &error)) return fail(error);
            std::string line;
            // Running k up to list.size() adds a final newline, so a last line without one is
            // still taken.
            for (size_t k = 0; k <= list.size(); ++k) {
                const char c = k < list.size() ? static_cast<char>(list[k]) : '\n';
                if (c == '\n') {
                    // Trailing carriage returns and spaces are trimmed, so CRLF lists work.
                    // Leading spaces stay, and blank lines are skipped.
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
    // Exactly one kind of source is allowed: image paths, whether given directly or through
    // --frames, a capture config, or a pipeline.
    const int sources = (options->inputs.empty() ? 0 : 1) + (options->capture.empty() ? 0 : 1) +
                        (options->pipeline.empty() ? 0 : 1);
    if (sources != 1)
        return fail("give image files, --capture FILE or --pipeline DESC (one of them)", 2);
    if (options->maxFrames > 0 && !options->inputs.empty())
        return fail("--max-frames is for capture sources", 2);
    if (options->live && !options->inputs.empty()) return fail("--live is for capture sources", 2);
    // Every input is checked up front, so a bad path fails before any line is printed.
    for (const auto& input : options->inputs) {
        if (!isImagePath(input))
            return fail(input + ": not an image file (.png .jpg .jpeg .bmp .tga)", 2);
        std::string error;
        if (!checkInputFile(input, &error)) return fail(error);
    }
    if (!options->viewerConfig.empty()) {
        // Read even when --pattern is given, so a bad file is never passed over.
        ViewerConfig config;
        std::string error;
        // A negative result is a failure. The file is loaded first and its markers are used only
        // when no --pattern was given.
        if (viewerConfigLoad(options->viewerConfig, &config, &error) < 0) return fail(error);
        if (options->patterns.empty()) {
            for (const ViewerMarker& marker : config.markers) {
                options->patterns.push_back(marker.patternPath);
                options->patternWidthsMm.push_back(marker.widthMm);
            }
        }
    }
    // Defaults are resolved only after all arguments and the viewer config, so an explicit choice
    // is never overridden.
    if (options->calibPath.empty()) {
        std::string error;
        if (!dataFind("camera_calib.dat", &options->calibPath, &error))
            return fail("cannot load the calibration: " + error);
    }
    if (options->patterns.empty()) {
        // Both default patterns must exist. They take ids in this order and the --width width.
        for (const char* name : {"patt.morun", "patt.jinja"}) {
            std::string path, error;
            if (!dataFind(name, &path, &error)) return fail("cannot load the pattern: " + error);
            options->patterns.push_back(path);
            options->patternWidthsMm.push_back(-1.0);
        }
    }
    // -1 means parsing succeeded and main goes on to track.
    return -1;
}

// Holds one run's state: main fills the calibrations, tracker, widths and overlay. Then either
// trackImages or trackCapture feeds each frame through useFrameSize and trackFrame, which prints a
// line and optionally writes an overlay frame. The run closes with finishOverlay.
struct TrackRun {
    Options options;
    // Loaded by main; calibrations[0] sets up the tracker and is the size reported in the aspect
    // warning.
    std::vector<CameraParam> calibrations;  // every record of the file, one per capture size
    bool aspectReported = false;
    ArTracker* tracker = nullptr;
    // Indexed by the id arPatternLoad returned. Ids with no loaded pattern hold the --width value.
    std::vector<double> widthByIdMm;  // printed width of each pattern id, mm
    bool drawOverlay = false;
    OverlayOutput overlay;
    ~TrackRun() {
        arTrackerDestroy(tracker);
        overlayOutputDiscard(&overlay);  // a run that ended early
    }

    // Gives the tracker the record of the frame's size, or the first rescaled
    // to it (saying so once when the aspect ratio differs). A new size
    // starts a new marker history: remembered corners belong to the old frames.
    bool useFrameSize(int frameWidth, int frameHeight) {
        // A frame of the size already in use keeps the current camera, and so keeps the marker
        // history.
        const CameraParam& current = arTrackerCamera(tracker);
        if (frameWidth == current.width && frameHeight == current.height) return true;
        CameraParam rescaled;
        bool aspectDiffers = false;
        // Picks the record of this exact size or rescales one; aspectDiffers says the rescale had
        // to stretch.
        arCameraParamForCapture(calibrations.data(), static_cast<int>(calibrations.size()),
                                frameWidth, frameHeight, &rescaled, &aspectDiffers);
        // Warned about once per run, however many sizes follow.
        if (aspectDiffers && !aspectReported) {
            consolePrintf(
                "morun-track: frames of %dx%d, but the calibration is for %dx%d, "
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
    // Each row of the transform becomes one JSON array, so the result is a list of rows.
    nlohmann::json rows(const Transform3x4& transform) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& row : transform) list.push_back(row);
        return list;
    }

    // One line: every marker detection returned (identified ones only without --all).
    // `index` and `ptsMs` place the frame in its stream. false when the
    // overlay could not be written (after saying why).
    bool trackFrame(const ImageView& frame, const nlohmann::json& name, long long index,
                    const nlohmann::json& ptsMs) {
        using Clock = std::chrono::steady_clock;
        const DetectedMarker* markers = nullptr;
        int count = 0;
        const auto detectStart = Clock::now();
        // The markers pointer is filled by the tracker; it is read only within this call, before
        // the next detection.
        const int detected = arTrackerFind(tracker, frame, &markers, &count);
        const double detectMs =
            std::chrono::duration<double, std::milli>(Clock::now() - detectStart).count();
        // A frame detection cannot handle is a frame without markers, as in
        // the viewer; the reason goes to standard error.
        if (detected < 0) {
            std::fprintf(stderr, "morun-track: frame %s: %s\n", jsonDump(name).c_str(),
                         arTrackerErrorText(tracker));
            // The frame still gets its line, with an empty marker list, so line numbering stays
            // one per frame.
            count = 0;
        } else if (arTrackerNotes(tracker).traceCount > 0) {
            for (const morun::Diagnostic& d : arTrackerDiagnostics(tracker)) {
                std::fprintf(stderr, "morun-track: frame %s, %s: %s\n", jsonDump(name).c_str(),
                             d.place.c_str(), d.detail.c_str());
            }
        }

        nlohmann::json list = nlohmann::json::array();
        std::vector<OverlayMarker> drawn;
        double poseMs = 0.0;
        for (int i = 0; i < count; ++i) {
            const DetectedMarker& m = markers[i];
            // Detections with no identified pattern have a negative id and appear only with --all.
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
                // Corners are mapped back through the lens distortion, so the JSON holds
                // coordinates in the frame as captured.
                arCameraIdealToObserved(arTrackerCamera(tracker).distortion, c[0], c[1], &x, &y);
                corners.push_back(point(x, y));
            }
            entry["corners"] = corners;
            OverlayMarker shown;
            shown.id = m.patternId;
            shown.confidence = m.confidence;
            // The overlay draws the same corners that were printed.
            for (int k = 0; k < 4; ++k) shown.corners[k] = {corners[k][0], corners[k][1]};
            // Pose fields default to null and by_continuity to false, so every entry has the same
            // keys.
            entry["transform"] = nullptr;
            entry["error"] = nullptr;
            entry["second_transform"] = nullptr;
            entry["second_error"] = nullptr;
            entry["by_continuity"] = false;
            // A pose needs both an orientation and an identified pattern.
            if (m.direction >= 0 && m.patternId >= 0) {
                MarkerPoses poses;
                const auto poseStart = Clock::now();
                // An id past the table's end falls back to --width.
                const double widthMm = static_cast<size_t>(m.patternId) < widthByIdMm.size()
                                           ? widthByIdMm[m.patternId]
                                           : options.widthMm;
                const double error = arTrackerPoses(tracker, m, {0.0, 0.0}, widthMm, &poses);
                poseMs +=
                    std::chrono::duration<double, std::milli>(Clock::now() - poseStart).count();
                // A negative error means no pose was found. The second candidate is reported on
                // its own test, since it is separate from the chosen one.
                if (error >= 0.0) {
                    entry["transform"] = rows(poses.chosen);
                    entry["error"] = poses.chosenError;
                    entry["by_continuity"] = poses.byContinuity;
                    shown.hasPose = true;
                    shown.transform = poses.chosen;
                    shown.widthMm = widthMm;
                }
                if (poses.otherError >= 0.0) {
                    entry["second_transform"] = rows(poses.other);
                    entry["second_error"] = poses.otherError;
                }
            }
            list.push_back(entry);
            drawn.push_back(shown);
        }
        // detect_ms and pose_ms are wall times for this frame, pose_ms summed over its markers.
        const nlohmann::json line = {{"frame", name},     {"index", index},
                                     {"pts_ms", ptsMs},   {"detect_ms", detectMs},
                                     {"pose_ms", poseMs}, {"markers", list}};
        std::printf("%s\n", jsonDump(line).c_str());
        // Flushed per line, so a reader on a pipe sees each frame as soon as it is tracked.
        std::fflush(stdout);
        // The JSON line is written before the overlay, so an overlay failure still leaves this
        // frame's line out.
        return !drawOverlay || writeOverlay(frame, drawn, index);
    }

    bool writeOverlay(const ImageView& frame, const std::vector<OverlayMarker>& drawn,
                      long long index) {
        BgraImage picture;
        picture.width = frame.width;
        picture.height = frame.height;
        // Rows are copied one by one because the frame's stride may exceed width * 4, while the
        // overlay picture is tightly packed.
        const size_t rowBytes = static_cast<size_t>(frame.width) * 4;
        picture.pixels.resize(rowBytes * frame.height);
        for (int y = 0; y < frame.height; ++y) {
            std::memcpy(&picture.pixels[rowBytes * y],
                        frame.data + static_cast<size_t>(frame.strideBytes) * y, rowBytes);
        }
        overlayDraw(arTrackerCamera(tracker), drawn.data(), static_cast<int>(drawn.size()),
                    &picture);
        std::string error;
        const bool added = overlayOutputAdd(&overlay, picture, index, &error);
        // The partial video's path is published to the signal handler once, after the writer
        // exists. A path too long for the buffer leaves it empty, and the handler then removes
        // nothing.
        if (gPartialVideo[0] == '\0' && overlay.writer &&
            overlay.partialPath.size() < sizeof gPartialVideo) {
            std::memcpy(gPartialVideo, overlay.partialPath.c_str(), overlay.partialPath.size() + 1);
        }
        if (added) return true;
        fail(error);
        return false;
    }

    // Finishes the overlay video; the status to end with (a stop signal's
    // when one ended the run early).
    int finishOverlay(int status) {
        std::string error;
        // The handler's path is cleared whether or not closing worked, so a later signal never
        // deletes a finished video.
        const bool closed = overlayOutputClose(&overlay, &error);
        gPartialVideo[0] = '\0';
        if (!closed) return fail(error);
        // A failure status passed in is kept; the signal's status only replaces success.
        if (status == 0 && gStopSignal != 0) {
            fail(std::string("stopped by ") + (gStopSignal == SIGINT ? "SIGINT" : "SIGTERM"));
            return 128 + gStopSignal;
        }
        return status;
    }

    int trackImages() {
        // The total is the number of listed images, so progress can show a fraction.
        Progress progress = progressStart(stderr, static_cast<long long>(options.inputs.size()));
        long long index = 0;
        for (const auto& path : options.inputs) {
            // After a first signal, the remaining images are skipped and the overlay is still
            // closed normally.
            if (gStopSignal != 0) break;
            BgraImage image;
            std::string error;
            if (!imageRead(path, &image, &error)) {
                progressFinish(&progress);
                return fail(error);
            }
            // Each image is checked for size, since a list may mix sizes.
            if (!useFrameSize(image.width, image.height)) {
                progressFinish(&progress);
                return 1;
            }
            // With --stills, the history is cleared after the camera is set and before detection,
            // so no image inherits corners from the one before.
            if (options.stills) arMarkerHistoryReset(tracker);
            // The path is the frame's name and its position in the list is the index; the
            // presentation time is null.
            if (!trackFrame(bgraImageView(image), path, index, nullptr)) {
                progressFinish(&progress);
                return 1;
            }
            progressUpdate(&progress, ++index);
        }
        progressFinish(&progress);
        return finishOverlay(0);
    }

    // The message, then GStreamer's reason, one line each.
    int failCapture(const std::string& message, const VideoError* error) {
        fail(message);
        if (error) {
            for (const std::string& line : videoErrorLines(*error)) fail(line);
        }
        return 1;
    }

    int trackCapture() {
        // Newest takes only the latest frame and drops the rest (--live); Batch delivers every
        // frame in order.
        const VideoDelivery delivery = options.live ? VideoDelivery::Newest : VideoDelivery::Batch;
        VideoError openError;
        VideoCapture* const capture =
            options.capture.empty()
                ? videoOpenDescription(options.pipeline.c_str(), delivery, &openError)
                : videoOpen(options.capture.c_str(), delivery, &openError);
        if (!capture) {
            return failCapture(options.capture.empty()
                                   ? "the pipeline delivered no frame: " + options.pipeline
                                   : "the capture config delivered no frame: " + options.capture,
                               &openError);
        }
        int frameWidth = 0, frameHeight = 0;
        // The size is read once, when the source opens, and set on the tracker before capture
        // starts.
        videoInqSize(capture, &frameWidth, &frameHeight);
        if (!useFrameSize(frameWidth, frameHeight) || videoCapStart(capture) < 0) {
            videoClose(capture);
            return fail("the capture did not start");
        }
        double durationMs = -1.0;
        // A negative duration means it is unknown, and progress then shows no fraction.
        if (videoInqDurationMs(capture, &durationMs) < 0) durationMs = -1.0;
        // maxFrames of -1 gives progress no total.
        Progress progress = progressStart(stderr, options.maxFrames);
        long frames = 0;
        auto lastFrame = std::chrono::steady_clock::now();
        int status = 0;
        // Polls the source until the frame limit, a stop signal, the source's end, a failure or a
        // stall.
        while ((options.maxFrames < 0 || frames < options.maxFrames) && gStopSignal == 0) {
            const ImageView frame = videoGetImage(capture);
            if (frame.data) {
                if (options.stills) arMarkerHistoryReset(tracker);
                VideoFrameInfo info;
                videoLastFrameInfo(capture, &info);
                const nlohmann::json ptsMs =
                    info.hasPts ? nlohmann::json(info.ptsMs) : nlohmann::json(nullptr);
                // The running count is the frame's name, and the source's own index and time place
                // it in the stream.
                if (!trackFrame(frame, frames, info.index, ptsMs)) {
                    status = 1;
                    break;
                }
                // The next frame is requested only after this one has been tracked and its line
                // written.
                videoCapNext(capture);
                ++frames;
                progressUpdate(&progress, frames,
                               durationMs > 0.0 && info.hasPts ? info.ptsMs / durationMs : -1.0);
                lastFrame = std::chrono::steady_clock::now();
                continue;
            }
            // A result of 1 means the source has ended; an error recorded alongside turns the end
            // into status 1.
            if (videoSourceEnded(capture) == 1) {
                // An end is fine; a failure is not, after the lines written.
                if (const VideoError* error = videoLastError(capture)) {
                    progressFinish(&progress);
                    status = failCapture(
                        "the source failed after " + std::to_string(frames) + " frames", error);
                }
                break;
            }
            // Only reached when no frame was ready, so the limit counts silence, not slow
            // tracking.
            if (std::chrono::steady_clock::now() - lastFrame >
                std::chrono::milliseconds(kCaptureIdleLimitMs)) {
                progressFinish(&progress);
                status = fail("the source stopped delivering frames");
                break;
            }
            // A short sleep keeps the poll from spinning a core while the source is quiet.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        progressFinish(&progress);
        videoCapStop(capture);
        videoClose(capture);
        // The capture is stopped and closed before the overlay is finished, on every path out of
        // the loop.
        return finishOverlay(status);
    }
};

}  // namespace

int main(int argc, char** argv) {
    consoleInit();
    // Console messages go to standard error so that standard output holds nothing but JSON lines.
    consoleSetStream(stderr);  // standard output carries the JSON
    // Installed before parsing, so a signal during setup is recorded and the run ends once it
    // reaches the frame loop.
    catchStopSignals();
    TrackRun run;
    const int status = parseArguments(argc, argv, &run.options);
    // Help, version and argument errors end here; -1 continues.
    if (status >= 0) return status;
    std::string error;
    if (!calibLoadRecords(run.options.calibPath, kCameraMaxRecords, &run.calibrations, &error))
        return fail("cannot load the calibration: " + error);
    // calibLoadRecords succeeded, so calibrations[0] is taken to exist. The tracker starts at its
    // size and useFrameSize switches as frames arrive.
    run.tracker = arTrackerCreate(run.calibrations[0], run.options.settings);
    if (!run.tracker) return fail("cannot set up tracking (out of memory)");
    for (size_t i = 0; i < run.options.patterns.size(); ++i) {
        const std::string& pattern = run.options.patterns[i];
        const int id = arPatternLoad(run.tracker, pattern.c_str());
        if (id < 0) {
            return fail("cannot load the pattern " + pattern + ": " +
                        arTrackerErrorText(run.tracker));
        }
        const double widthMm = run.options.patternWidthsMm[i];
        // Growing fills the gaps with --width. For ids 0 and 1 with widths -1 and 50 and the
        // default 80, the table becomes [80, 50].
        if (run.widthByIdMm.size() <= static_cast<size_t>(id))
            run.widthByIdMm.resize(id + 1, run.options.widthMm);
        run.widthByIdMm[id] = widthMm > 0.0 ? widthMm : run.options.widthMm;
    }
    // Only a capture config file is checked here; a pipeline description is not a file.
    if (!run.options.capture.empty() && !checkInputFile(run.options.capture, &error))
        return fail(error);
    if (!run.options.overlay.empty()) {
        // The overlay is opened before any frame, at 30 frames a second, so a bad output path
        // fails before tracking starts.
        if (!overlayOutputOpen(run.options.overlay, 30, &run.overlay, &error)) return fail(error);
        run.drawOverlay = true;
    }
    // Image inputs take trackImages; otherwise the single capture source parseArguments allowed
    // takes trackCapture.
    return run.options.inputs.empty() ? run.trackCapture() : run.trackImages();
}
