// The detection entry point: labeling, candidates, edge fitting and
// identification of one frame, steadied by a short history of the markers
// identified in the frames before.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "morun/camera.h"
#include "morun/detect.h"
#include "tracker_state.h"

namespace {

// A history entry and a marker are the same marker when the entry's area over
// the marker's lies in this range (both ends included) ...
constexpr double kMinAreaRatio = 0.7;
constexpr double kMaxAreaRatio = 1.43;
// ... and their centres' squared distance over the marker's area is below this.
constexpr double kDistanceLimit = 0.5;
// Markers identified with a lower confidence lose their pattern id.
constexpr double kMinConfidence = 0.5;
// The corner-rotation search replaces only sums of squared corner distances
// (squared pixels) below this.
constexpr double kCornerErrorStart = 100000000.0;
// A fitted corner this far from its contour point (pixels, plus a share of
// the mean side) is not trusted for sampling.
constexpr double kFittedCornerSlackPx = 3.0;
constexpr double kFittedCornerSlackSide = 0.05;
// An entry whose age reaches this is forgotten: a marker recorded in frame t
// and missing afterwards is still reported in frames t + 1 and t + 2.
constexpr int kHistoryAgeLimit = 4;

// Whether history marker h and marker m are the same marker; *distance gets
// their squared centre distance over m's area (pixels).
bool sameMarker(const DetectedMarker& h, const DetectedMarker& m, double* distance) {
    const double ratio = static_cast<double>(h.area) / m.area;
    const double dx = m.centre[0] - h.centre[0];
    const double dy = m.centre[1] - h.centre[1];
    *distance = (dx * dx + dy * dy) / m.area;
    return ratio >= kMinAreaRatio && ratio <= kMaxAreaRatio && *distance < kDistanceLimit;
}

// Whether some remembered marker is at m's place and size.
bool remembered(const MarkerHistory& history, const DetectedMarker& m) {
    for (int e = 0; e < history.count; ++e) {
        double distance = 0.0;
        if (sameMarker(history.entries[e].marker, m, &distance)) return true;
    }
    return false;
}

// Step A for one remembered marker h: the nearest matching fresh marker, when
// it was read with a lower confidence, takes h's id and confidence, and a
// direction that keeps the same physical corner the picture's top-left even
// when its contour starts at another corner than h's did.
void lendFromHistory(const DetectedMarker& h, DetectedMarker* fresh, int freshCount) {
    int nearest = -1;
    double nearestDistance = 0.0;
    for (int i = 0; i < freshCount; ++i) {
        double distance = 0.0;
        if (!sameMarker(h, fresh[i], &distance)) continue;
        if (nearest < 0 || distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    if (nearest < 0 || !(h.confidence > fresh[nearest].confidence)) return;

    DetectedMarker& m = fresh[nearest];
    m.confidence = h.confidence;
    m.patternId = h.patternId;
    // Rotation r pairs h's corner j with m's corner (r + j) mod 4.
    double bestError = kCornerErrorStart;
    int rotation = -1;
    for (int r = 0; r < 4; ++r) {
        double error = 0.0;
        for (int j = 0; j < 4; ++j) {
            const double dx = h.corner[j][0] - m.corner[(r + j) % 4][0];
            const double dy = h.corner[j][1] - m.corner[(r + j) % 4][1];
            error += dx * dx + dy * dy;
        }
        if (error < bestError) {
            bestError = error;
            rotation = r;
        }
    }
    // An unknown remembered direction stays unknown rather than turning into
    // some valid-looking one.
    m.direction = rotation < 0 || h.direction < 0 ? -1 : (h.direction - rotation + 4) % 4;
}

// Where the enhanced method samples a marker's inside: its fitted corners in
// the frame, sharper than the contour's whole-pixel corner points, unless the
// fit went astray (a lens model pushed past where it holds): then the
// contour's points.
MarkerCorners sampledCorners(const CameraDistortion& dist, const MarkerCandidate& c,
                             const DetectedMarker& m) {
    MarkerCorners fitted, contour;
    double perimeter = 0.0;
    for (int k = 0; k < 4; ++k) {
        arCameraIdealToObserved(dist, m.corner[k][0], m.corner[k][1], &fitted[k][0], &fitted[k][1]);
        contour[k] = {static_cast<double>(c.contourX[c.cornerIndex[k]]),
                      static_cast<double>(c.contourY[c.cornerIndex[k]])};
    }
    for (int k = 0; k < 4; ++k) {
        perimeter += std::hypot(contour[(k + 1) % 4][0] - contour[k][0],
                                contour[(k + 1) % 4][1] - contour[k][1]);
    }
    const double allowed = kFittedCornerSlackPx + kFittedCornerSlackSide * perimeter / 4.0;
    for (int k = 0; k < 4; ++k) {
        if (!(std::hypot(fitted[k][0] - contour[k][0], fitted[k][1] - contour[k][1]) <= allowed))
            return contour;
    }
    return fitted;
}

}  // namespace

void arMarkerHistoryReset(ArTracker* tracker) {
    tracker->history = MarkerHistory{};
    tracker->poses = {};
}

RememberedPose* arTrackerRememberedPose(ArTracker* tracker, int patternId) {
    if (patternId < 0 || patternId >= kMaxPatterns) return nullptr;
    return &tracker->poses[patternId];
}

int64_t arTrackerFrameNumber(const ArTracker* tracker) {
    return tracker->frameNumber;
}

int arBuildMarkers(ArTracker* tracker, const ArTrackerSettings& settings, const ImageView& frame,
                   const MarkerCandidate* candidates, int candidateCount, DetectedMarker* markers,
                   int* count) {
    const bool fittedCorners = settings.identification == morun::Identification::FittedCorners;
    const bool subpixelEdges = settings.corners == morun::CornerMethod::SubpixelEdges;
    int taken = 0;
    for (int i = 0; i < candidateCount; ++i) {
        const MarkerCandidate& c = candidates[i];
        DetectedMarker& m = markers[taken];
        m.area = c.area;
        m.centre = c.centre;
        if (arFitMarkerEdges(tracker, c.contourX.data(), c.contourY.data(), c.contourLength, c.cornerIndex,
                             tracker->camera.distortion, &m.edgeLine, &m.corner) < 0) {
            continue;  // the slot goes to the next candidate
        }
        if (fittedCorners) {
            MarkerCorners observed = sampledCorners(tracker->camera.distortion, c, m);
            arPatternIdentifyAt(tracker, frame, observed, &m.patternId, &m.direction,
                                &m.confidence);
        } else {
            arPatternIdentify(tracker, frame, c.contourX.data(), c.contourY.data(), c.cornerIndex,
                              &m.patternId, &m.direction, &m.confidence);
        }
        // Sub-pixel edges: the sides found again on the frame, for the markers
        // that will have a pose: those identified, and those the history may
        // lend an id to. Other shapes keep the contour's corners.
        if (subpixelEdges &&
            (m.confidence >= kMinConfidence || remembered(tracker->history, m))) {
            arRefineMarkerEdges(*tracker->kernels, frame, tracker->camera.distortion, &m.edgeLine,
                                &m.corner);
        }
        ++taken;
    }
    *count = taken;
    return 0;
}

int arBuildMarkers(ArTracker* tracker, const ImageView& frame, const MarkerCandidate* candidates,
                   int candidateCount, DetectedMarker* markers, int* count) {
    return arBuildMarkers(tracker, arSpecifiedSettings(100), frame, candidates, candidateCount,
                          markers, count);
}

int arUpdateMarkerHistory(ArTracker* tracker, DetectedMarker* markers, int freshCount, int capacity,
                          int* count) {
    assert(freshCount >= 0 && freshCount <= capacity);
    MarkerHistory& history = tracker->history;

    // A. Lend, from the history as the previous frame left it.
    for (int e = 0; e < history.count; ++e)
        lendFromHistory(history.entries[e].marker, markers, freshCount);

    // B.
    for (int i = 0; i < freshCount; ++i)
        if (markers[i].confidence < kMinConfidence) markers[i].patternId = -1;

    // C. Age, keeping the order.
    int kept = 0;
    for (int e = 0; e < history.count; ++e) {
        MarkerHistoryEntry& entry = history.entries[e];
        if (++entry.age >= kHistoryAgeLimit) continue;
        if (kept != e) history.entries[kept] = entry;
        ++kept;
    }
    history.count = kept;

    // D. Record the identified markers, one entry per pattern id: of two
    // markers of one id the later one stays.
    for (int i = 0; i < freshCount; ++i) {
        const DetectedMarker& m = markers[i];
        if (m.patternId < 0) continue;
        int e = 0;
        while (e < history.count && history.entries[e].marker.patternId != m.patternId) ++e;
        if (e == history.count) {
            // Ids are pattern slots, so the history has room for every one.
            if (history.count == kMaxMarkerHistory) continue;
            ++history.count;
        }
        history.entries[e].marker = m;
        history.entries[e].age = 1;
    }

    // E. Carry over the remembered markers that nothing in the list matches,
    // markers carried over just now included.
    int listed = freshCount;
    for (int e = 0; e < history.count; ++e) {
        const DetectedMarker& h = history.entries[e].marker;
        bool found = false;
        for (int i = 0; i < listed && !found; ++i) {
            double distance = 0.0;
            found = sameMarker(h, markers[i], &distance);
        }
        if (!found && listed < capacity) markers[listed++] = h;
    }
    *count = listed;
    return 0;
}

namespace {

// Labeling and candidates of `frame` by the binarisation and marker sizes of
// `settings`.
int findCandidates(ArTracker* tracker, const ArTrackerSettings& settings, const ImageView& frame,
                   const MarkerCandidate** candidates, int* count) {
    *count = 0;
    const int minArea = settings.minMarkerArea;
    LabelingResult labeling;
    if ((settings.binarisation == morun::Binarisation::Adaptive
             ? arLabelComponentsAdaptive(tracker, frame, minArea, &labeling)
             : arLabelComponents(tracker, frame, settings.threshold, &labeling)) < 0) {
        return -1;
    }
    const bool followFrame = settings.markerSizes == morun::MarkerSizes::FollowFrame;
    const int maxArea = arSettingsMaxMarkerArea(settings, frame.width, frame.height);
    return arFindCandidates(tracker, labeling, maxArea, minArea, 1.0,
                            followFrame ? CandidateOrder::LargestFirst : CandidateOrder::Component,
                            candidates, count);
}

}  // namespace

int arTrackerFindCandidates(ArTracker* tracker, const ImageView& frame,
                            const MarkerCandidate** candidates, int* count) {
    return findCandidates(tracker, tracker->settings, frame, candidates, count);
}

int arFindMarkers(ArTracker* tracker, const ArTrackerSettings& settings, const ImageView& frame,
                  const DetectedMarker** markers, int* count) {
    *count = 0;
    const MarkerCandidate* candidates = nullptr;
    int candidateCount = 0;
    if (findCandidates(tracker, settings, frame, &candidates, &candidateCount) < 0) return -1;
    MarkerList& list = tracker->markers;
    int fresh = 0;
    arBuildMarkers(tracker, settings, frame, candidates, candidateCount, list.markers.data(),
                   &fresh);
    arUpdateMarkerHistory(tracker, list.markers.data(), fresh, kMaxMarkers, &list.count);
    *markers = list.markers.data();
    *count = list.count;
    return 0;
}

int arFrameMaxMarkerArea(int width, int height) {
    const int64_t side = std::min(width, height);
    return static_cast<int>(std::min<int64_t>(side * side, INT32_MAX));
}

int arFindMarkers(ArTracker* tracker, const ImageView& frame, int threshold,
                  const DetectedMarker** markers, int* count) {
    return arFindMarkers(tracker, arSpecifiedSettings(threshold), frame, markers, count);
}

int arTrackerFind(ArTracker* tracker, const ImageView& frame, const DetectedMarker** markers,
                  int* count) {
    *count = 0;
    ++tracker->frameNumber;
    const CameraParam& camera = tracker->camera;
    if (imageViewIsUsable(frame) &&
        (frame.width != camera.width || frame.height != camera.height)) {
        return arTrackerFail(tracker, ArTrackerError::FrameSizeMismatch,
                             "the frame is %d x %d pixels, the calibration is for %d x %d",
                             frame.width, frame.height, camera.width, camera.height);
    }
    return arFindMarkers(tracker, tracker->settings, frame, markers, count);
}

int arTrackerFind(ArTracker* tracker, const ImageView& frame, FrameColours colours,
                  const DetectedMarker** markers, int* count) {
    tracker->colours = colours;
    const int status = arTrackerFind(tracker, frame, markers, count);
    tracker->colours = FrameColours::Colour;
    return status;
}
