// Reading a marker's pattern out of a camera frame or photo: the largest
// marker-like square that detection finds, sampled as detection samples it and
// turned so that its side nearest the top of the frame is the picture's top.
#include "from_frame.h"

#include <algorithm>

#include "morun/camera.h"
#include "morun/detect.h"

namespace {

// A context of the frame's size with the caller's settings, made the one the
// stage functions use for as long as this lives: sampling is in observed
// pixels, so the calibration is only a size.
struct FrameTracker {
    ArTracker* tracker = nullptr;
    ArTracker* before = nullptr;
    FrameTracker(const BgraImage& frame, const ArTrackerSettings& settings) {
        tracker = arTrackerCreate(arCameraParamOfSize(frame.width, frame.height), settings);
        if (tracker) before = arDefaultTrackerUse(tracker);
    }
    ~FrameTracker() {
        if (tracker) arDefaultTrackerUse(before);
        arTrackerDestroy(tracker);
    }
    FrameTracker(const FrameTracker&) = delete;
    FrameTracker& operator=(const FrameTracker&) = delete;
};

}  // namespace

bool markerPatternFromFrame(const BgraImage& frame, const ArTrackerSettings& settings,
                            MarkerPattern* pattern, std::string* error) {
    FrameTracker context(frame, settings);
    if (!context.tracker) {
        *error = "cannot set up detection for this frame";
        return false;
    }
    LabelingResult labeling;
    if (arLabelComponents(bgraImageView(frame), settings.threshold, &labeling) < 0) {
        *error = std::string("cannot look for a marker: ") + arTrackerErrorText(context.tracker);
        return false;
    }
    const MarkerCandidate* candidates = nullptr;
    int count = 0;
    arFindCandidates(labeling, settings.maxMarkerArea, settings.minMarkerArea, 1.0, &candidates,
                     &count);
    const MarkerCandidate* largest = nullptr;
    for (int i = 0; i < count; ++i) {
        if (!largest || candidates[i].area > largest->area) largest = &candidates[i];
    }
    if (!largest) {
        *error = "no marker found (a square black border of " +
                 std::to_string(settings.minMarkerArea) + " to " +
                 std::to_string(settings.maxMarkerArea) + " dark pixels, fully inside the frame)";
        return false;
    }
    PatternSample sample;
    if (arPatternSample(bgraImageView(frame), largest->contourX.data(), largest->contourY.data(),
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
