// A fresh tracker context made the default one for as long as this lives, so a
// test of the stage functions starts clean: no calibration (every value 0), no
// pattern, no history, no storage, the best kernels.
#pragma once

#include <cstdlib>

#include "morun/detect.h"

namespace testsupport {

class FreshDefaultTracker {
public:
    FreshDefaultTracker() {
        // arTrackerCreate wants a usable calibration; the default starts at zero.
        ArTrackerSettings settings;
        arTrackerSettingsUseMethod(&settings, TrackingMethod::Specified);
        tracker_ = arTrackerCreate(arCameraParamOfSize(1, 1), settings);
        if (!tracker_) std::abort();  // never fall back to a used context
        before_ = arDefaultTrackerUse(tracker_);
        arCameraSetCurrent(CameraParam{});
    }
    ~FreshDefaultTracker() {
        arDefaultTrackerUse(before_);
        arTrackerDestroy(tracker_);
    }
    FreshDefaultTracker(const FreshDefaultTracker&) = delete;
    FreshDefaultTracker& operator=(const FreshDefaultTracker&) = delete;
    ArTracker* get() const { return tracker_; }

private:
    ArTracker* tracker_ = nullptr;
    ArTracker* before_ = nullptr;
};

}  // namespace testsupport

namespace testsupport {

// What the default context holds now.
inline const PatternStore& defaultPatterns() {
    return arTrackerPatterns(arDefaultTracker());
}
inline const MarkerHistory& defaultHistory() {
    return arTrackerHistory(arDefaultTracker());
}

}  // namespace testsupport

namespace testsupport {

// In a binary linked with fresh_tracker_per_test.cpp (every test starts with a
// fresh default context): gives the running test another fresh one.
void restartDefaultTracker();

}  // namespace testsupport
