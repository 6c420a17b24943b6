// Random camera frames of our markers from the scene renderer, for the
// detection tests and benchmarks: one or two markers, each wholly inside the
// frame and on its own sheet, over a grey backdrop with clutter, blur and noise.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "scene.h"

namespace detecttest {

// Our two marker pictures, read from the working directory's Data/.
inline bool loadMarkerPictures(std::vector<BgraImage>* pictures, std::string* error) {
    for (const char* path : {"Data/markers/morun.png", "Data/markers/jinja.png"}) {
        BgraImage image;
        if (!imageRead(path, &image, error)) {
            *error = std::string(path) + ": " + *error;
            return false;
        }
        pictures->push_back(std::move(image));
    }
    return true;
}

// Marker -> camera. The marker faces the camera upright (marker x to camera x,
// marker y to camera -y, marker z to camera -z), is first spun about its
// normal, then tilted by tiltDeg about the in-plane axis at tiltAxisDeg, and
// its centre is put at `centre` (camera mm).
inline Transform3x4 markerPose(double spinDeg, double tiltDeg, double tiltAxisDeg,
                               const SceneVec3& centre) {
    auto rad = [](double deg) { return deg * M_PI / 180.0; };
    const double cs = std::cos(rad(spinDeg)), ss = std::sin(rad(spinDeg));
    const Transform3x4 spin = {{{cs, -ss, 0, 0}, {ss, cs, 0, 0}, {0, 0, 1, 0}}};
    // Rodrigues about the unit axis (ax, ay, 0).
    const double ax = std::cos(rad(tiltAxisDeg)), ay = std::sin(rad(tiltAxisDeg));
    const double c = std::cos(rad(tiltDeg)), s = std::sin(rad(tiltDeg)), k = 1 - c;
    const Transform3x4 tilt = {{{c + ax * ax * k, ax * ay * k, ay * s, 0},
                                {ax * ay * k, c + ay * ay * k, -ax * s, 0},
                                {-ay * s, ax * s, c, 0}}};
    const Transform3x4 facing = {{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}}};
    Transform3x4 pose = sceneCompose(facing, sceneCompose(tilt, spin));
    for (int r = 0; r < 3; ++r) pose[r][3] = centre[r];
    return pose;
}

struct RenderedFrame {
    BgraImage image;
    std::vector<SceneMarkerTruth> truth;
    std::string description;  // the random choices, for failure messages
};

// Observed pixels of marker points (mm, marker coordinates); false when one is
// behind the camera.
inline bool projectMarkerPoints(const CameraParam& calib, const Transform3x4& pose,
                                const std::vector<ScenePoint>& points,
                                std::vector<ScenePoint>* observed) {
    observed->clear();
    for (const ScenePoint& p : points) {
        SceneVec3 cam;
        for (int r = 0; r < 3; ++r) cam[r] = pose[r][0] * p[0] + pose[r][1] * p[1] + pose[r][3];
        ScenePoint o;
        if (!sceneProjectCameraPoint(calib, cam, &o[0], &o[1])) return false;
        observed->push_back(o);
    }
    return true;
}

struct RandomFrameOptions {
    double minMm = 250.0;  // marker distance range
    double maxMm = 1000.0;
    double maxTiltDeg = 60.0;
    int markers = 0;   // 1 or 2; 0: one or two at random
    int clutter = -1;  // dark distractors; -1: a random few
};

// One frame of the calibration's size with markers made from `pictures` (80 mm
// markers on sheets with a 10 mm margin). Poses are drawn until every marker
// lies at least 4 pixels inside the frame and no two sheets share a pixel; a
// second marker that finds no room is left out. false with a message.
inline bool renderRandomFrame(const CameraParam& calib, const std::vector<BgraImage>& pictures,
                              const RandomFrameOptions& options, std::mt19937* rng,
                              RenderedFrame* out, std::string* error) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    auto range = [&](double lo, double hi) { return lo + (hi - lo) * unit(*rng); };
    const int width = calib.width, height = calib.height;
    const double fx = calib.projection[0][0], fy = calib.projection[1][1];
    const double cx = calib.projection[0][2], cy = calib.projection[1][2];

    Scene scene;
    scene.calib = calib;
    const int markerCount =
        options.markers > 0 ? options.markers : 1 + static_cast<int>((*rng)() % 2);
    std::vector<std::array<double, 4>> sheetBoxes;  // x min, x max, y min, y max
    out->description.clear();
    for (int m = 0; m < markerCount; ++m) {
        bool placed = false;
        for (int attempt = 0; attempt < 1000 && !placed; ++attempt) {
            const double z = range(options.minMm, options.maxMm);
            const double u = range(0.0, width), v = range(0.0, height);
            const SceneVec3 centre = {(u - cx) / fx * z, (v - cy) / fy * z, z};
            const double spin = range(0.0, 360.0), tilt = range(0.0, options.maxTiltDeg),
                         axis = range(0.0, 360.0);
            const Transform3x4 pose = markerPose(spin, tilt, axis, centre);
            std::vector<ScenePoint> corners, sheet;
            const double h = 40.0, hs = 50.0;
            if (!projectMarkerPoints(calib, pose, {{-h, h}, {h, h}, {h, -h}, {-h, -h}}, &corners) ||
                !projectMarkerPoints(calib, pose, {{-hs, hs}, {hs, hs}, {hs, -hs}, {-hs, -hs}},
                                     &sheet)) {
                continue;
            }
            bool inside = true;
            for (const ScenePoint& p : corners)
                inside =
                    inside && p[0] >= 4 && p[0] <= width - 5 && p[1] >= 4 && p[1] <= height - 5;
            if (!inside) continue;
            std::array<double, 4> box = {1e9, -1e9, 1e9, -1e9};
            for (const ScenePoint& p : sheet)
                box = {std::min(box[0], p[0]), std::max(box[1], p[0]), std::min(box[2], p[1]),
                       std::max(box[3], p[1])};
            bool apart = true;
            for (const auto& other : sheetBoxes)
                apart = apart && (box[1] + 2 < other[0] || other[1] + 2 < box[0] ||
                                  box[3] + 2 < other[2] || other[3] + 2 < box[2]);
            if (!apart) continue;

            SceneMarker marker;
            marker.name = m == 0 ? "morun" : "jinja";
            marker.id = m;
            marker.picture = pictures[m % pictures.size()];
            marker.pose = pose;
            scene.markers.push_back(std::move(marker));
            sheetBoxes.push_back(box);
            char text[200];
            std::snprintf(text, sizeof text, "[%s z %.0f mm spin %.0f tilt %.0f about %.0f] ",
                          m == 0 ? "morun" : "jinja", z, spin, tilt, axis);
            out->description += text;
            placed = true;
        }
        if (!placed) break;  // no room for a second marker: one will do
    }
    if (scene.markers.empty()) {
        *error = "no pose puts a marker inside the frame";
        return false;
    }

    SceneOptions& o = scene.options;
    o.supersample = 3;
    const double grey = range(150.0, 235.0);
    o.background = {grey, grey * range(0.95, 1.05), grey * range(0.95, 1.05)};
    o.clutter = options.clutter >= 0 ? options.clutter : static_cast<int>((*rng)() % 8);
    o.seed = (*rng)();
    o.blurSigmaPx = range(0.0, 0.7);
    o.noiseSigma = range(0.0, 3.0);
    o.gradientStrength = range(0.0, 0.2);
    o.gradientAngleDeg = range(0.0, 360.0);
    return sceneValidate(scene, error) &&
           sceneRenderFrame(scene, 0, &out->image, &out->truth, error);
}

}  // namespace detecttest
