// Frame tracking: the set-up and its patterns at start-up, and per idle pass
// the newest frame through detection into each slot's detected flag and
// transform.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "app.h"
#include "morun/console.h"
#include "morun/detect.h"
#include "morun/pose.h"
#include "morun/video.h"

namespace {

constexpr int kThreshold = 100;  // the fixed binarisation threshold
constexpr double kTrackIntervalSeconds = 0.01;
constexpr std::array<double, 2> kPatternCentre = {0.0, 0.0};  // marker coordinates, mm

// What the viewer has always said when a pattern does not load, from the
// reason detection gives.
void printPatternFailure(const AppState& app, const char* path) {
    const ArTrackerError error = arTrackerLastError(app.tracker);
    if (error == ArTrackerError::PatternNotFound) consolePrintf("\"%s\" not found!!\n", path);
    if (error == ArTrackerError::PatternReadError || error == ArTrackerError::PatternByteOrderMark)
        consolePrintf("Pattern Data read error!!\n");
    if (error == ArTrackerError::PatternByteOrderMark)
        consolePrintf("%s\n", arTrackerErrorText(app.tracker));
    consolePrintf("パターンファイルのロードに失敗しました\n");
}

}  // namespace

int appSetUpTracker(AppState& app, const CameraParam& camera) {
    ArTrackerSettings settings;
    settings.threshold = kThreshold;
    arTrackerSettingsUseMethod(&settings, app.config.method);
    arTrackerDestroy(app.tracker);
    app.tracker = arTrackerCreate(camera, settings);
    return app.tracker ? 0 : -1;
}

int appLoadConfig(AppState& app, const char* path) {
    // Only a name that is not there at all means no set-up file: a link to
    // nothing or an unreadable file gets its message.
    struct stat status;
    if (!path || (lstat(path, &status) != 0 && errno == ENOENT)) {
        // Loading a missing file fails later with its own message; this says
        // where it was looked for.
        std::vector<std::string> missing;
        app.config = viewerConfigBuiltIn(&missing);
        for (const std::string& message : missing)
            std::fprintf(stderr, "morun: %s\n", message.c_str());
        return 0;
    }
    std::string error;
    ViewerConfig config;
    if (viewerConfigLoad(path, &config, &error) < 0) {
        std::fprintf(stderr, "morun: %s\n", error.c_str());
        return -1;
    }
    app.config = config;
    return 0;
}

int appLoadPatterns(AppState& app) {
    if (!app.config.sourcePath.empty()) {
        std::vector<int> ids;
        std::string error;
        if (viewerConfigLoadPatterns(app.config, app.tracker, &ids, &error) < 0) {
            std::fprintf(stderr, "morun: %s\n", error.c_str());
            return -1;
        }
        for (int i = 0; i < appSlotCount(app); ++i) app.markerSlots[i].patternId = ids[i];
        return 0;
    }
    for (int i = 0; i < appSlotCount(app); ++i) {
        const char* path = app.config.markers[i].patternPath.c_str();
        app.markerSlots[i].patternId = arPatternLoad(app.tracker, path);
        if (app.markerSlots[i].patternId < 0) {
            printPatternFailure(app, path);
            return -1;
        }
    }
    return 0;
}

int appBestMarker(const DetectedMarker* markers, int count, int patternId) {
    int best = -1;
    for (int i = 0; i < count; ++i) {
        if (markers[i].patternId != patternId) continue;
        // Strictly greater: of equal confidences the earlier marker stays.
        if (best < 0 || markers[best].confidence < markers[i].confidence) best = i;
    }
    return best;
}

void appUpdateSlots(AppState& app, const DetectedMarker* markers, int count) {
    for (int i = 0; i < appSlotCount(app); ++i) {
        MarkerSlot& slot = app.markerSlots[i];
        slot.detected = 0;
        const int best = appBestMarker(markers, count, slot.patternId);
        if (best < 0) continue;
        // A pose that cannot be found keeps the previous transform; the slot is
        // drawn with it all the same.
        arTrackerPose(app.tracker, markers[best], kPatternCentre, app.config.markers[i].widthMm,
                      &slot.transform);
        slot.detected = 1;
        slot.confidence = markers[best].confidence;
    }
}

void appPrintVideoError(const char* program, const VideoError* error) {
    if (!error) return;
    for (const std::string& line : videoErrorLines(*error))
        std::fprintf(stderr, "%s: %s\n", program, line.c_str());
}

void appReportSourceEnd(AppState& app) {
    if (app.sourceEndReported || videoSourceEnded(app.capture) != 1) return;
    app.sourceEndReported = 1;
    // The viewer keeps running on the last picture; the user ends it with Escape.
    if (const VideoError* error = videoLastError(app.capture)) {
        appPrintVideoError("morun", error);
    } else {
        std::fprintf(stderr, "morun: the capture source ended; the last frame stays on screen\n");
    }
}

bool appTrackingPass(AppState& app, int nowMs) {
    // In single precision, as the interval has always been compared: 9 ms
    // returns, 10 ms passes.
    const float elapsed = static_cast<float>((nowMs - app.lastTrackTime) * 0.001);
    if (elapsed < static_cast<float>(kTrackIntervalSeconds)) return false;
    app.lastTrackTime = nowMs;  // also when no frame is there: the interval restarts
    const ImageView frame = videoGetImage(app.capture);
    if (!frame.data) {
        appReportSourceEnd(app);
        return false;
    }
    app.currentFrame = frame;
    appCountFrame(&app.captureRate, nowMs);
    const DetectedMarker* markers = nullptr;
    int count = 0;
    // A frame detection cannot handle (too many dark components) counts as a
    // frame without markers; the viewer keeps running.
    if (arTrackerFind(app.tracker, frame, &markers, &count) < 0) count = 0;
    // Contour tracing's give-ups, as the viewer has always shown them.
    const FrameNotes& notes = arTrackerNotes(app.tracker);
    for (int i = 0; i < notes.traceCount; ++i)
        consolePrintf("??? %d\n", static_cast<int>(notes.traces[i].reason));
    appUpdateSlots(app, markers, count);
    return true;
}
