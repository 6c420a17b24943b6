// The tracker context: making one, its calibration and settings, why a call
// failed, and what it has to tell about the latest frame.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>

#include "morun/detect.h"
#include "tracker_state.h"

namespace {

// Both arTrackerCreate and arTrackerSetSettings go through this check, so they accept the same
// settings: a minimum area of at least 1, a maximum no smaller than it (the two may be equal), and
// a pixel kernel this processor can run.
bool settingsUsable(const ArTrackerSettings& settings) {
    return settings.minMarkerArea >= 1 && settings.minMarkerArea <= settings.maxMarkerArea &&
           pixelKernelRunnable(settings.kernel);
}

// Only the method's choices are copied. Threshold and marker areas are left untouched, so
// switching methods keeps a caller's threshold and area range.
void takeChoices(const morun::Settings& choices, ArTrackerSettings* settings) {
    settings->binarisation = choices.binarisation;
    settings->markerSizes = choices.markerSizes;
    settings->identification = choices.identification;
    settings->corners = choices.corners;
    settings->pose = choices.pose;
}

}  // namespace

// Specified takes the choices of morun::Settings::specified(). Every other method takes those of a
// default-constructed morun::Settings.
void arTrackerSettingsUseMethod(ArTrackerSettings* settings, TrackingMethod method) {
    takeChoices(method == TrackingMethod::Specified ? morun::Settings::specified() : morun::Settings{},
                settings);
}

ArTrackerSettings arTrackerSettingsOf(const morun::Settings& settings) {
    // Fields that neither these lines nor takeChoices set keep their ArTrackerSettings defaults.
    ArTrackerSettings c;
    c.threshold = settings.threshold;
    c.minMarkerArea = settings.minMarkerArea;
    c.maxMarkerArea = settings.maxMarkerArea;
    takeChoices(settings, &c);
    return c;
}

int arSettingsMaxMarkerArea(const ArTrackerSettings& settings, int width, int height) {
    // Under FollowFrame the frame's own maximum can only raise the limit: the result is never
    // below settings.maxMarkerArea.
    return settings.markerSizes == morun::MarkerSizes::FollowFrame
               ? std::max(settings.maxMarkerArea, arFrameMaxMarkerArea(width, height))
               : settings.maxMarkerArea;
}

// Gives the Specified method's choices with the caller's threshold; marker areas keep their
// defaults.
ArTrackerSettings arSpecifiedSettings(int threshold) {
    ArTrackerSettings settings;
    arTrackerSettingsUseMethod(&settings, TrackingMethod::Specified);
    settings.threshold = threshold;
    return settings;
}

// Stores the code and the formatted text in the tracker's fixed buffer, which vsnprintf truncates
// to fit. It always returns -1, so callers can write return arTrackerFail(...) on a failure path.
int arTrackerFail(ArTracker* tracker, ArTrackerError error, const char* format, ...) {
    tracker->error = error;
    va_list args;
    va_start(args, format);
    std::vsnprintf(tracker->errorText.data(), tracker->errorText.size(), format, args);
    va_end(args);
    return -1;
}

ArTracker* arTrackerCreate(const CameraParam& camera, const ArTrackerSettings& settings) {
    // A null result means either an unusable camera or settings, or a failed allocation. No error
    // can be recorded for either case, since no tracker exists yet.
    if (!arCameraParamIsUsable(camera) || !settingsUsable(settings)) return nullptr;
    ArTracker* tracker = new (std::nothrow) ArTracker();
    if (!tracker) return nullptr;
    tracker->camera = camera;
    tracker->settings = settings;
    // The kernels are picked from settings.kernel here, and again only in arTrackerSetSettings.
    tracker->kernels = pixelKernelsFor(settings.kernel);
    return tracker;
}

void arTrackerDestroy(ArTracker* tracker) {
    delete tracker;
}

int arTrackerSetCamera(ArTracker* tracker, const CameraParam& camera) {
    // On failure the current calibration is kept.
    if (!arCameraParamIsUsable(camera)) {
        return arTrackerFail(tracker, ArTrackerError::BadCamera,
                             "the calibration cannot be used (a size below 1, a value that is "
                             "not finite, or scale 0)");
    }
    // A new frame size resets the marker history before the calibration is replaced. A calibration
    // of the same size keeps the history.
    if (camera.width != tracker->camera.width || camera.height != tracker->camera.height)
        arMarkerHistoryReset(tracker);
    tracker->camera = camera;
    return 0;
}

const CameraParam& arTrackerCamera(const ArTracker* tracker) {
    return tracker->camera;
}

int arTrackerSetSettings(ArTracker* tracker, const ArTrackerSettings& settings) {
    // On failure the settings and kernels in use stay as they were.
    if (!settingsUsable(settings)) {
        return arTrackerFail(tracker, ArTrackerError::BadSettings,
                             "marker areas %d .. %d or this processor's kernels cannot be used",
                             settings.minMarkerArea, settings.maxMarkerArea);
    }
    tracker->settings = settings;
    // The kernels are refreshed so that a change of settings.kernel takes effect for the next
    // frame.
    tracker->kernels = pixelKernelsFor(settings.kernel);
    return 0;
}

const ArTrackerSettings& arTrackerSettings(const ArTracker* tracker) {
    return tracker->settings;
}

const PatternStore& arTrackerPatterns(const ArTracker* tracker) {
    return tracker->patterns;
}

const MarkerHistory& arTrackerHistory(const ArTracker* tracker) {
    return tracker->history;
}

ArTrackerError arTrackerLastError(const ArTracker* tracker) {
    return tracker->error;
}

const char* arTrackerErrorText(const ArTracker* tracker) {
    return tracker->errorText.data();
}

morun::Error arTrackerError(const ArTracker* tracker) {
    using morun::ErrorCode;
    // This default only covers an error value that no case below names.
    ErrorCode code = ErrorCode::InvalidArgument;
    switch (tracker->error) {
        // No error and bad settings both map to InvalidArgument.
        case ArTrackerError::None:
        case ArTrackerError::BadSettings:
            code = ErrorCode::InvalidArgument;
            break;
        case ArTrackerError::BadCamera:
            code = ErrorCode::BadCalibration;
            break;
        case ArTrackerError::BadFrame:
            code = ErrorCode::BadFrame;
            break;
        case ArTrackerError::FrameSizeMismatch:
            code = ErrorCode::FrameSizeMismatch;
            break;
        case ArTrackerError::TooManyComponents:
            code = ErrorCode::TooManyComponents;
            break;
        case ArTrackerError::OutOfMemory:
            code = ErrorCode::OutOfMemory;
            break;
        case ArTrackerError::PatternSlotsFull:
            code = ErrorCode::PatternSlotsFull;
            break;
        case ArTrackerError::PatternNotFound:
            // A missing pattern maps to FileNotFound, and both kinds of pattern read failure below
            // map to BadFile.
            code = ErrorCode::FileNotFound;
            break;
        case ArTrackerError::PatternReadError:
        case ArTrackerError::PatternByteOrderMark:
            code = ErrorCode::BadFile;
            break;
    }
    return morun::Error{code, tracker->errorText.data()};
}

const FrameNotes& arTrackerNotes(const ArTracker* tracker) {
    return tracker->notes;
}

morun::Diagnostics arTrackerDiagnostics(const ArTracker* tracker) {
    const FrameNotes& notes = tracker->notes;
    morun::Diagnostics diagnostics;
    // Each trace note becomes one GaveUp entry, located at its frame pixel, with its reason
    // spelled out.
    for (int i = 0; i < notes.traceCount; ++i) {
        const TraceNote& note = notes.traces[i];
        std::string detail = "contour tracing gave up on a shape: ";
        switch (note.reason) {
        case TraceGaveUp::NoStartPixel: detail += "no pixel to start from on its top row"; break;
        case TraceGaveUp::SinglePixel: detail += "a single pixel has no outline"; break;
        case TraceGaveUp::TooLong:
            detail += "its outline is longer than " + std::to_string(kMaxContourLength) + " points";
            break;
        }
        diagnostics.push_back({morun::DiagnosticKind::GaveUp,
                               "frame pixel (" + std::to_string(note.x) + ", " +
                                   std::to_string(note.y) + ")",
                               detail});
    }
    // Shapes counted in tracesLeftOut get no note of their own, only this single LimitReached
    // summary giving their number.
    if (notes.tracesLeftOut > 0) {
        diagnostics.push_back({morun::DiagnosticKind::LimitReached, "frame",
                               "contour tracing gave up on " +
                                   std::to_string(notes.tracesLeftOut) + " more shapes"});
    }
    return diagnostics;
}

bool arPixelKernelRunnable(PixelKernel kernel) {
    return pixelKernelRunnable(kernel);
}
