// The tracker context: making one, its calibration and settings, why a call
// failed, and the default context that detection's stage functions use.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <new>

#include "morun/detect.h"
#include "tracker_state.h"

namespace {

bool settingsUsable(const ArTrackerSettings& settings) {
    return settings.minMarkerArea >= 1 && settings.minMarkerArea <= settings.maxMarkerArea &&
           pixelKernelRunnable(settings.kernel);
}

// The context the stage functions use when no other was chosen: the specified
// method, no calibration until arCameraSetCurrent gives one. Static storage,
// like the module state it replaces, so it cannot fail to be made.
ArTracker* builtInTracker() {
    static ArTracker* const tracker = [] {
        static ArTracker builtIn;
        arTrackerSettingsUseMethod(&builtIn.settings, TrackingMethod::Specified);
        builtIn.kernels = pixelKernelsFor(PixelKernel::Best);
        return &builtIn;
    }();
    return tracker;
}

ArTracker* chosenDefault = nullptr;  // set by arDefaultTrackerUse; null: the built-in one

}  // namespace

namespace {

void takeChoices(const morun::Settings& choices, ArTrackerSettings* settings) {
    settings->binarisation = choices.binarisation;
    settings->markerSizes = choices.markerSizes;
    settings->identification = choices.identification;
    settings->corners = choices.corners;
    settings->pose = choices.pose;
}

}  // namespace

void arTrackerSettingsUseMethod(ArTrackerSettings* settings, TrackingMethod method) {
    takeChoices(method == TrackingMethod::Specified ? morun::Settings::specified() : morun::Settings{},
                settings);
}

ArTrackerSettings arTrackerSettingsOf(const morun::Settings& settings) {
    ArTrackerSettings c;
    c.threshold = settings.threshold;
    c.minMarkerArea = settings.minMarkerArea;
    c.maxMarkerArea = settings.maxMarkerArea;
    takeChoices(settings, &c);
    return c;
}

int arSettingsMaxMarkerArea(const ArTrackerSettings& settings, int width, int height) {
    return settings.markerSizes == morun::MarkerSizes::FollowFrame
               ? std::max(settings.maxMarkerArea, arFrameMaxMarkerArea(width, height))
               : settings.maxMarkerArea;
}

ArTrackerSettings arSpecifiedSettings(int threshold) {
    ArTrackerSettings settings;
    arTrackerSettingsUseMethod(&settings, TrackingMethod::Specified);
    settings.threshold = threshold;
    return settings;
}

int arTrackerFail(ArTracker* tracker, ArTrackerError error, const char* format, ...) {
    tracker->error = error;
    va_list args;
    va_start(args, format);
    std::vsnprintf(tracker->errorText.data(), tracker->errorText.size(), format, args);
    va_end(args);
    return -1;
}

ArTracker* arTrackerCreate(const CameraParam& camera, const ArTrackerSettings& settings) {
    if (!arCameraParamIsUsable(camera) || !settingsUsable(settings)) return nullptr;
    ArTracker* tracker = new (std::nothrow) ArTracker();
    if (!tracker) return nullptr;
    tracker->camera = camera;
    tracker->settings = settings;
    tracker->kernels = pixelKernelsFor(settings.kernel);
    return tracker;
}

void arTrackerDestroy(ArTracker* tracker) {
    if (tracker == chosenDefault) chosenDefault = nullptr;
    delete tracker;
}

int arTrackerSetCamera(ArTracker* tracker, const CameraParam& camera) {
    if (!arCameraParamIsUsable(camera)) {
        return arTrackerFail(tracker, ArTrackerError::BadCamera,
                             "the calibration cannot be used (a size below 1, a value that is "
                             "not finite, or scale 0)");
    }
    if (camera.width != tracker->camera.width || camera.height != tracker->camera.height)
        arTrackerForgetHistory(tracker);
    tracker->camera = camera;
    return 0;
}

const CameraParam& arTrackerCamera(const ArTracker* tracker) {
    return tracker->camera;
}

int arTrackerSetSettings(ArTracker* tracker, const ArTrackerSettings& settings) {
    if (!settingsUsable(settings)) {
        return arTrackerFail(tracker, ArTrackerError::BadSettings,
                             "marker areas %d .. %d or this processor's kernels cannot be used",
                             settings.minMarkerArea, settings.maxMarkerArea);
    }
    tracker->settings = settings;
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

ArTracker* arDefaultTracker() {
    return chosenDefault ? chosenDefault : builtInTracker();
}

ArTracker* arDefaultTrackerUse(ArTracker* tracker) {
    ArTracker* const before = chosenDefault;
    chosenDefault = tracker;
    return before;
}

int arCameraSetCurrent(const CameraParam& param) {
    arDefaultTracker()->camera = param;
    return 0;
}

const CameraParam& arCameraCurrent() {
    return arDefaultTracker()->camera;
}

bool arDetectUseKernel(PixelKernel kernel) {
    const PixelKernels* kernels = pixelKernelsFor(kernel);
    if (!kernels) return false;
    ArTracker* tracker = arDefaultTracker();
    tracker->settings.kernel = kernel;
    tracker->kernels = kernels;
    return true;
}
