// Reading a marker's pattern out of a camera frame or photo: the largest
// marker-like square that detection finds, sampled as detection samples it and
// turned so that its side nearest the top of the frame is the picture's top.
#include "from_frame.h"

#include <algorithm>
#include <memory>

#include "morun/camera.h"
#include "morun/detect.h"

namespace {

struct TrackerDeleter {
    void operator()(ArTracker* tracker) const { arTrackerDestroy(tracker); }
};

}  // namespace

bool markerPatternFromFrame(const BgraImage& frame, const ArTrackerSettings& settings,
                            MarkerPattern* pattern, std::string* error) {
    // Sampling is in observed pixels, so the calibration is only a size; the
    // marker is found as morun-track finds it with the same settings.
    const std::unique_ptr<ArTracker, TrackerDeleter> context(
        arTrackerCreate(arCameraParamOfSize(frame.width, frame.height), settings));
    if (!context) {
        *error = "cannot set up detection for this frame";
        return false;
    }
    const MarkerCandidate* candidates = nullptr;
    int count = 0;
    if (arTrackerFindCandidates(context.get(), bgraImageView(frame), &candidates, &count) < 0) {
        *error = std::string("cannot look for a marker: ") + arTrackerErrorText(context.get());
        return false;
    }
    const MarkerCandidate* largest = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!largest || candidates[i].area > largest->area) largest = &candidates[i];
    }
    if (!largest) {
        const int maxArea = arSettingsMaxMarkerArea(settings, frame.width, frame.height);
        *error = "no marker found (a square black border of " +
                 std::to_string(settings.minMarkerArea) + " to " + std::to_string(maxArea) +
                 " dark pixels, fully inside the frame)";
        return false;
    }
    PatternSample sample;
    if (arPatternSample(context.get(), bgraImageView(frame), largest->contourX.data(),
                        largest->contourY.data(),
                        largest->cornerIndex, &sample) < 0) {
        *error = "the marker found cannot be sampled (its corners are degenerate)";
        return false;
    }
    // The sample's row 0 lies along the side from corner 0 to corner 1. The
    // side from corner k to corner k + 1 with the highest middle is the top, so
    // k quarter turns counter-clockwise put it along row 0.
    int top = 0;
    double topY = 0.0;
    for (int k = 0; k < 4; ++k) {
        const double middleY = largest->contourY[largest->cornerIndex[k]] +
                               largest->contourY[largest->cornerIndex[(k + 1) % 4]];
        if (k == 0 || middleY < topY) {
            top = k;
            topY = middleY;
        }
    }
    PatternBlock block;
    std::copy(sample.begin(), sample.end(), block.begin());
    for (int turn = 0; turn < top; ++turn) block = markerPatternTurn(block);
    pattern->directions[0] = block;
    for (int o = 1; o < kPatternDirections; ++o)
        pattern->directions[o] = markerPatternTurn(pattern->directions[o - 1]);
    return true;
}
