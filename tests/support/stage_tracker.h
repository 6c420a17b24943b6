// A tracker context of a test's own, for the stage functions: each test makes
// the contexts it uses, so nothing one test does reaches another.
#pragma once

#include <cstdlib>
#include <memory>

#include "morun/detect.h"

namespace testsupport {

struct TrackerDeleter {
    void operator()(ArTracker* tracker) const { arTrackerDestroy(tracker); }
};
using TrackerPtr = std::unique_ptr<ArTracker, TrackerDeleter>;

// A camera without distortion for frames of width x height: focal length 700
// px, the principal point and the distortion centre in the middle.
inline CameraParam plainCamera(int width, int height) {
    CameraParam camera;
    camera.width = width;
    camera.height = height;
    camera.projection = {
        {{700.0, 0.0, width / 2.0, 0.0}, {0.0, 700.0, height / 2.0, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    camera.distortion = {width / 2.0, height / 2.0, 0.0, 1.0};
    return camera;
}

// A new context: the specified method at threshold 100, `camera`, no pattern,
// no history, `kernel` for its pixel work. Aborts when it cannot be made (a
// kernel this processor lacks is the caller's to check: arPixelKernelRunnable).
inline TrackerPtr stageTracker(const CameraParam& camera = plainCamera(640, 480),
                               PixelKernel kernel = PixelKernel::Best) {
    ArTrackerSettings settings;
    arTrackerSettingsUseMethod(&settings, TrackingMethod::Specified);
    settings.kernel = kernel;
    TrackerPtr tracker(arTrackerCreate(camera, settings));
    if (!tracker) std::abort();
    return tracker;
}

// The context's kernel for its pixel work; false (nothing changed) when this
// processor cannot run it.
inline bool useKernel(ArTracker* tracker, PixelKernel kernel) {
    ArTrackerSettings settings = arTrackerSettings(tracker);
    settings.kernel = kernel;
    return arTrackerSetSettings(tracker, settings) == 0;
}

}  // namespace testsupport
