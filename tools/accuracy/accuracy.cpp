// Tracking accuracy against the scene renderer's ground truth.
#include "accuracy.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "morun/pose.h"
#include "scene.h"

namespace {

constexpr const char* kPatternFiles[] = {"Data/patt.morun", "Data/patt.jinja"};

// Lets TrackerHandle free its tracker with arTrackerDestroy when the handle is reset or goes out
// of scope; a handle holding null calls nothing.
struct TrackerDeleter {
    void operator()(ArTracker* t) const { arTrackerDestroy(t); }
};
using TrackerHandle = std::unique_ptr<ArTracker, TrackerDeleter>;

// Takes the vector by value so sorting leaves the caller's order alone, then picks the rounded
// nearest rank q·(n−1): for n = 10 and q = 0.9, 8.1 + 0.5 truncates to index 8. For n = 11 and q =
// 0.5 it is index 5. An empty input gives 0.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(q * (values.size() - 1) + 0.5)];
}

double norm3(double x, double y, double z) {
    return std::sqrt(x * x + y * y + z * z);
}

// Rotation vector (axis times angle, radians) of the left 3 x 3 of m.
std::array<double, 3> rotationVector(const Transform3x4& m) {
    // For a rotation the trace is 1 + 2 cos θ, so θ comes from the trace. The clamp keeps rounding
    // from pushing acos outside its domain.
    const double trace = m[0][0] + m[1][1] + m[2][2];
    const double angle = std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0));
    // The skew-symmetric part is 2 sin θ times the unit axis; normalising it removes the 2 sin θ
    // factor.
    std::array<double, 3> axis = {m[2][1] - m[1][2], m[0][2] - m[2][0], m[1][0] - m[0][1]};
    const double n = norm3(axis[0], axis[1], axis[2]);
    // When the skew part vanishes, as for the identity, the zero vector is returned.
    if (n < 1e-12) return {0.0, 0.0, 0.0};
    return {axis[0] / n * angle, axis[1] / n * angle, axis[2] / n * angle};
}

// a b^T of the left 3 x 3 parts.
Transform3x4 relative(const Transform3x4& a, const Transform3x4& b) {
    // m[i][j] sums a[i][k]·b[j][k], which is a·bᵀ. For rotations this is the turn that takes b to
    // a. The translation column is left zero.
    Transform3x4 m{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = a[i][0] * b[j][0] + a[i][1] * b[j][1] + a[i][2] * b[j][2];
    return m;
}

// Mean of the four truth corners, each divided by 4 as it is added.
std::array<double, 2> truthCentre(const SceneMarkerTruth& t) {
    std::array<double, 2> c{};
    for (const auto& corner : t.corners) {
        c[0] += corner[0] / 4.0;
        c[1] += corner[1] / 4.0;
    }
    return c;
}

// Mean of the four side lengths; (k + 1) % 4 closes the square from corner 3 back to corner 0.
double meanSide(const SceneMarkerTruth& t) {
    double side = 0.0;
    for (int k = 0; k < 4; ++k)
        side += std::hypot(t.corners[(k + 1) % 4][0] - t.corners[k][0],
                           t.corners[(k + 1) % 4][1] - t.corners[k][1]) /
                4.0;
    return side;
}

// A reported marker's corners in observed pixels, the picture's top-left
// first (as reported for a marker without a direction).
std::array<ScenePoint, 4> observedCorners(const DetectedMarker& m, const CameraDistortion& dist) {
    // Rotates the start index by the reported direction so that corner 0 is the picture's
    // top-left. For direction 1, first is 3, so the output starts at m.corner[3]. Direction 0, or
    // no direction, keeps the reported order. Each corner is then taken from ideal to observed
    // pixels with the camera's distortion.
    const int first = m.direction >= 0 ? (4 - m.direction) % 4 : 0;
    std::array<ScenePoint, 4> corners{};
    for (int k = 0; k < 4; ++k) {
        const auto& c = m.corner[(first + k) % 4];
        arCameraIdealToObserved(dist, c[0], c[1], &corners[k][0], &corners[k][1]);
    }
    return corners;
}

// What a method made of the truth marker `t`, `side` pixels wide (as counts()
// measured it), among the detected markers;
// `corners` (may be null) gets the corners in observed pixels, the picture's order.
AccuracyResult score(ArTracker* tracker, const SceneMarkerTruth& t, double side,
                     const DetectedMarker* markers, int count,
                     std::array<std::array<double, 2>, 4>* corners = nullptr) {
    // The default result has found and posed false, and it is returned unchanged when no reported
    // marker matches.
    AccuracyResult r;
    const auto [cx, cy] = truthCentre(t);
    const DetectedMarker* best = nullptr;
    // Candidates must carry the truth's id and a known direction, and lie strictly nearer than one
    // mean side to the truth centre. The nearest such candidate wins.
    double bestDistance = side;  // a marker farther than a side away is another one
    for (int i = 0; i < count; ++i) {
        const DetectedMarker& m = markers[i];
        if (m.patternId != t.id || m.direction < 0) continue;
        const double d = std::hypot(m.centre[0] - cx, m.centre[1] - cy);
        if (d < bestDistance) {
            bestDistance = d;
            best = &m;
        }
    }
    if (!best) return r;
    r.found = true;
    // Corner k is compared with truth corner k. This relies on observedCorners putting the
    // picture's top-left first, in the same order the truth uses.
    const std::array<ScenePoint, 4> observed =
        observedCorners(*best, arTrackerCamera(tracker).distortion);
    if (corners) *corners = observed;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
        const auto [x, y] = observed[k];
        sum += (x - t.corners[k][0]) * (x - t.corners[k][0]) +
               (y - t.corners[k][1]) * (y - t.corners[k][1]);
    }
    // RMS over the four corners is the square root of the summed squared distances divided by 4.
    r.cornerRmsPx = std::sqrt(sum / 4.0);
    MarkerPoses poses;
    // A non-negative return from arTrackerPoses is taken as success; poses.chosen then supplies
    // both the stored pose and the errors.
    if (arTrackerPoses(tracker, *best, {0.0, 0.0}, kAccuracyMarkerMm, &poses) >= 0.0) {
        r.posed = true;
        r.pose = poses.chosen;
        r.rotationErrorDeg = accuracyRotationAngleDeg(poses.chosen, t.transform);
        const double found = norm3(poses.chosen[0][3], poses.chosen[1][3], poses.chosen[2][3]);
        const double truth = norm3(t.transform[0][3], t.transform[1][3], t.transform[2][3]);
        // Compares only lengths of the translations. For example, a found length of 505 mm against
        // a true 500 mm gives 0.01.
        r.distanceErrorRatio = std::fabs(found - truth) / truth;
    }
    return r;
}

// The line of sight to the marker's centre against its z axis, degrees.
double tiltDeg(const Transform3x4& t) {
    // Column 2 is the marker's z axis in camera coordinates, and −t/|t| points from the marker
    // back to the camera. A marker whose z axis points straight at the camera gives cosine 1, or
    // 0°.
    const double d = norm3(t[0][3], t[1][3], t[2][3]);
    const double cosine = -(t[0][2] * t[0][3] + t[1][2] * t[1][3] + t[2][2] * t[2][3]) / d;
    return std::acos(std::clamp(cosine, -1.0, 1.0)) * 180.0 / M_PI;
}

bool counts(const SceneMarkerTruth& t, int width, int height, double* side) {
    *side = meanSide(t);
    for (const auto& c : t.corners)
        if (!(c[0] >= 0.0 && c[1] >= 0.0 && c[0] <= width - 1 && c[1] <= height - 1)) return false;
    return *side >= kAccuracyMinWidthPx;
}

}  // namespace

double accuracyRotationAngleDeg(const Transform3x4& a, const Transform3x4& b) {
    // The angle of a·bᵀ is the rotation between the two poses. The clamp guards acos against
    // traces just past 3 or −1.
    const Transform3x4 m = relative(a, b);
    const double trace = m[0][0] + m[1][1] + m[2][2];
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

bool accuracyTrackScene(const std::string& scenePath, const std::vector<int>& frames, bool clip,
                        std::vector<AccuracyMarker>* markers, std::string* error) {
    Scene scene;
    // The path serves both for load messages and, through the overload, as AccuracyMarker::scene.
    if (!sceneLoadFile(scenePath, &scene, error)) return false;
    return accuracyTrackScene(scene, scenePath, frames, clip, markers, error);
}

namespace {

// Trackers of both methods for the scene's calibration, with our two patterns.
bool makeTrackers(const Scene& scene, const std::string& scenePath,
                  std::array<TrackerHandle, 2>* trackers, std::string* error) {
    // One tracker per entry of kAccuracyMethods, so tracker index m matches result[m] and found[m]
    // everywhere.
    for (size_t m = 0; m < kAccuracyMethods.size(); ++m) {
        ArTrackerSettings settings;
        arTrackerSettingsUseMethod(&settings, kAccuracyMethods[m]);
        (*trackers)[m].reset(arTrackerCreate(scene.calib, settings));
        if (!(*trackers)[m]) {
            *error = scenePath + ": the calibration cannot be tracked with";
            // On failure, trackers already created stay owned by the caller's handles and are
            // destroyed with them.
            return false;
        }
        // Both pattern files are loaded into every tracker, in kPatternFiles order; any load
        // failure stops with the tracker's error text.
        for (const char* path : kPatternFiles) {
            if (arPatternLoad((*trackers)[m].get(), path) < 0) {
                *error = std::string(path) + ": " + arTrackerErrorText((*trackers)[m].get());
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool accuracyFrameCorners(const std::string& scenePath, int frame, BgraImage* image,
                          std::array<std::array<double, 2>, 4>* truthCorners,
                          std::array<std::array<std::array<double, 2>, 4>, 2>* found,
                          std::string* error) {
    Scene scene;
    std::array<TrackerHandle, 2> trackers;
    std::vector<SceneMarkerTruth> truth;
    if (!sceneLoadFile(scenePath, &scene, error) ||
        !makeTrackers(scene, scenePath, &trackers, error) ||
        !sceneRenderFrame(scene, frame, image, &truth, error)) {
        return false;
    }
    // Only the first truth marker that counts is used: the loop returns after it, or with an error
    // if a method misses it.
    for (const SceneMarkerTruth& t : truth) {
        double side = 0.0;
        if (!counts(t, image->width, image->height, &side)) continue;
        for (size_t m = 0; m < trackers.size(); ++m) {
            const DetectedMarker* markers = nullptr;
            int count = 0;
            // A failed find and a find that misses the marker both end the call with the same
            // message. Through score's last argument, (*found)[m] receives that method's observed
            // corners.
            if (arTrackerFind(trackers[m].get(), bgraImageView(*image), &markers, &count) < 0 ||
                !score(trackers[m].get(), t, side, markers, count, &(*found)[m]).found) {
                *error = scenePath + ": a method did not find the marker";
                return false;
            }
        }
        for (int k = 0; k < 4; ++k) (*truthCorners)[k] = t.corners[k];
        return true;
    }
    *error = scenePath + ": no marker in the frame";
    return false;
}

bool accuracyTrackScene(const Scene& scene, const std::string& scenePath,
                        const std::vector<int>& frames, bool clip,
                        std::vector<AccuracyMarker>* markers, std::string* error) {
    // Trackers live across all frames. With clip their history carries from frame to frame;
    // otherwise it is reset before each find.
    std::array<TrackerHandle, 2> trackers;
    if (!makeTrackers(scene, scenePath, &trackers, error)) return false;
    for (int frame : frames) {
        BgraImage image;
        std::vector<SceneMarkerTruth> truth;
        if (!sceneRenderFrame(scene, frame, &image, &truth, error)) return false;
        std::array<const DetectedMarker*, 2> found{};
        std::array<int, 2> count{};
        for (size_t m = 0; m < trackers.size(); ++m) {
            if (!clip) arMarkerHistoryReset(trackers[m].get());
            // A failed find counts as finding nothing, so each truth marker of the frame scores as
            // not found instead of aborting the run.
            if (arTrackerFind(trackers[m].get(), bgraImageView(image), &found[m], &count[m]) < 0)
                count[m] = 0;
        }
        for (const SceneMarkerTruth& t : truth) {
            AccuracyMarker a;
            // Markers that do not count are skipped; counts also fills widthPx, which score then
            // uses as its match radius.
            if (!counts(t, image.width, image.height, &a.widthPx)) continue;
            a.scene = scenePath;
            a.frame = frame;
            a.id = t.id;
            a.truth = t.transform;
            a.tiltDeg = tiltDeg(t.transform);
            for (size_t m = 0; m < trackers.size(); ++m)
                a.result[m] = score(trackers[m].get(), t, a.widthPx, found[m], count[m]);
            markers->push_back(a);
        }
    }
    return true;
}

AccuracyFigures accuracyFigures(const std::vector<AccuracyMarker>& markers, int method,
                                bool onlyFoundByBoth) {
    AccuracyFigures f;
    std::vector<double> rotation, distance;
    double cornerSum = 0.0;
    for (const AccuracyMarker& a : markers) {
        // The filter looks at both methods' posed flags, whatever `method` is, so each method's
        // figures cover the same markers.
        if (onlyFoundByBoth && !(a.result[0].posed && a.result[1].posed)) continue;
        ++f.markers;
        const AccuracyResult& r = a.result[method];
        if (!r.found) continue;
        ++f.found;
        // Squared RMS values are summed per marker. Since each marker has four corners, sqrt(sum /
        // found) is the RMS over all found corners.
        cornerSum += r.cornerRmsPx * r.cornerRmsPx;
        if (!r.posed) continue;
        ++f.posed;
        rotation.push_back(r.rotationErrorDeg);
        distance.push_back(r.distanceErrorRatio);
    }
    if (f.found > 0) f.cornerRmsPx = std::sqrt(cornerSum / f.found);
    // Percentiles cover only posed markers; with none posed, every figure stays 0.
    f.medianRotationDeg = quantile(rotation, 0.5);
    f.p90RotationDeg = quantile(rotation, 0.9);
    f.maxRotationDeg = rotation.empty() ? 0.0 : *std::max_element(rotation.begin(), rotation.end());
    f.medianDistanceRatio = quantile(distance, 0.5);
    f.p90DistanceRatio = quantile(distance, 0.9);
    return f;
}

void accuracyRotationJumps(const std::vector<AccuracyMarker>& markers, int method, double limitDeg,
                           int* jumps, double* largestDeg) {
    *jumps = 0;
    *largestDeg = 0.0;
    // Compares each posed entry only with the entry just before it in the vector. Any unposed
    // entry breaks the chain.
    const AccuracyMarker* previous = nullptr;
    for (const AccuracyMarker& a : markers) {
        if (!a.result[method].posed) {
            previous = nullptr;
            continue;
        }
        // A turn is measured only when that neighbour is the same id in the directly preceding
        // frame.
        if (previous && previous->frame + 1 == a.frame && previous->id == a.id) {
            const double turn =
                accuracyRotationAngleDeg(previous->result[method].pose, a.result[method].pose);
            *largestDeg = std::max(*largestDeg, turn);
            if (turn > limitDeg) ++*jumps;
        }
        previous = &a;
    }
}

void accuracyJitter(const std::vector<AccuracyMarker>& markers, int method, double* positionMm,
                    double* rotationDeg) {
    *positionMm = 0.0;
    *rotationDeg = 0.0;
    // Uses every posed pose in `markers`, so the caller supplies one still marker's poses.
    std::vector<const Transform3x4*> poses;
    for (const AccuracyMarker& a : markers)
        if (a.result[method].posed) poses.push_back(&a.result[method].pose);
    // With fewer than two poses the spread stays 0.
    if (poses.size() < 2) return;
    // Rotations as small turns from the first, positions as they are.
    std::array<double, 3> meanTurn{}, meanPosition{};
    std::vector<std::array<double, 3>> turns;
    for (const Transform3x4* p : poses) {
        // Rotations are taken as rotation vectors of p·p0ᵀ, small turns from the first pose, so
        // they can be averaged componentwise.
        turns.push_back(rotationVector(relative(*p, *poses[0])));
        for (int i = 0; i < 3; ++i) {
            // Dividing each term by the pose count while summing yields the mean directly.
            meanTurn[i] += turns.back()[i] / poses.size();
            meanPosition[i] += (*p)[i][3] / poses.size();
        }
    }
    double turnSum = 0.0, positionSum = 0.0;
    for (size_t k = 0; k < poses.size(); ++k) {
        for (int i = 0; i < 3; ++i) {
            turnSum += (turns[k][i] - meanTurn[i]) * (turns[k][i] - meanTurn[i]);
            positionSum +=
                ((*poses[k])[i][3] - meanPosition[i]) * ((*poses[k])[i][3] - meanPosition[i]);
        }
    }
    *positionMm = std::sqrt(positionSum / poses.size());
    *rotationDeg = std::sqrt(turnSum / poses.size()) * 180.0 / M_PI;
}

DetectionScore accuracyScoreDetection(const std::vector<SceneMarkerTruth>& truth,
                                      const DetectedMarker* markers, int count,
                                      const CameraDistortion& dist) {
    DetectionScore score;
    // found starts false for every truth marker and is only ever set true, so two reports of one
    // truth marker still mark it once.
    score.found.assign(truth.size(), false);
    for (int i = 0; i < count; ++i) {
        const DetectedMarker& m = markers[i];
        // Unidentified reports are ignored; every identified one adds to identified, whether or
        // not it matches a truth marker.
        if (m.patternId < 0) continue;
        ++score.identified;
        const std::array<ScenePoint, 4> corners = observedCorners(m, dist);
        std::array<double, 2> centre{};
        for (const auto& c : corners) {
            centre[0] += c[0] / 4.0;
            centre[1] += c[1] / 4.0;
        }
        bool atItsPlace = false;
        for (size_t t = 0; t < truth.size(); ++t) {
            if (truth[t].id != m.patternId) continue;
            const std::array<double, 2> c = truthCentre(truth[t]);
            // The place test needs only id and centre, so a report without a direction can still
            // avoid counting as a wrong id.
            if (std::hypot(centre[0] - c[0], centre[1] - c[1]) <= meanSide(truth[t]) / 2.0)
                atItsPlace = true;
            // Finding needs a direction, because the corner order only matches the truth's once it
            // is known.
            if (m.direction < 0) continue;
            bool close = true;
            for (int k = 0; k < 4; ++k)
                close = close && std::hypot(corners[k][0] - truth[t].corners[k][0],
                                            corners[k][1] - truth[t].corners[k][1]) <=
                                     kDetectionCornerTolerancePx;
            if (close) score.found[t] = true;
        }
        if (!atItsPlace) ++score.wrongIds;
    }
    return score;
}

bool accuracyDetectScene(const Scene& scene, const std::string& name,
                         const std::vector<int>& frames, DetectionRun* run, std::string* error) {
    std::array<TrackerHandle, 2> trackers;
    // Fresh trackers for this scene; history is reset before every find, so each frame is tracked
    // on its own.
    if (!makeTrackers(scene, name, &trackers, error)) return false;
    for (int frame : frames) {
        BgraImage image;
        std::vector<SceneMarkerTruth> truth;
        if (!sceneRenderFrame(scene, frame, &image, &truth, error)) {
            *error = name + ": " + *error;
            return false;
        }
        std::array<DetectionScore, 2> scores;
        for (size_t m = 0; m < trackers.size(); ++m) {
            arMarkerHistoryReset(trackers[m].get());
            const DetectedMarker* found = nullptr;
            int count = 0;
            if (arTrackerFind(trackers[m].get(), bgraImageView(image), &found, &count) < 0) {
                // A failed frame is counted per method and scored as reporting nothing.
                ++run->failedFrames[m];
                count = 0;
            }
            scores[m] = accuracyScoreDetection(truth, found, count,
                                               arTrackerCamera(trackers[m].get()).distortion);
            // Identified and wrong-id totals cover every report of the frame, including those near
            // truth markers that do not count below.
            run->identified[m] += scores[m].identified;
            run->wrongIds[m] += scores[m].wrongIds;
        }
        ++run->frames;
        for (size_t t = 0; t < truth.size(); ++t) {
            DetectionMarker d;
            // Picture sheets, with id below 0, are skipped before counts, so only our markers
            // enter run->markers.
            if (truth[t].id < 0 || !counts(truth[t], image.width, image.height, &d.widthPx))
                continue;
            d.scene = name;
            d.frame = frame;
            d.id = truth[t].id;
            d.tiltDeg = tiltDeg(truth[t].transform);
            d.contrast = scene.options.contrast;
            d.gradientStrength = scene.options.gradientStrength;
            d.noiseSigma = scene.options.noiseSigma;
            d.blurSigmaPx = scene.options.blurSigmaPx;
            for (size_t m = 0; m < trackers.size(); ++m) d.found[m] = scores[m].found[t];
            run->markers.push_back(d);
        }
    }
    return true;
}

bool accuracyIdentifiedCorners(const Scene& scene, BgraImage* image,
                               std::array<std::vector<std::array<ScenePoint, 4>>, 2>* corners,
                               std::string* error) {
    std::array<TrackerHandle, 2> trackers;
    // Renders frame 0 without asking for truth, and tracks it with fresh trackers, so no history
    // applies.
    if (!makeTrackers(scene, "the scene", &trackers, error) ||
        !sceneRenderFrame(scene, 0, image, nullptr, error))
        return false;
    for (size_t m = 0; m < trackers.size(); ++m) {
        (*corners)[m].clear();
        const DetectedMarker* found = nullptr;
        int count = 0;
        if (arTrackerFind(trackers[m].get(), bgraImageView(*image), &found, &count) < 0) count = 0;
        for (int i = 0; i < count; ++i)
            if (found[i].patternId >= 0)
                (*corners)[m].push_back(
                    observedCorners(found[i], arTrackerCamera(trackers[m].get()).distortion));
    }
    return true;
}
