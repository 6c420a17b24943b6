// Scenes built in code for the renderer's tests: calibrations, marker pictures
// and poses whose truth the tests know without the renderer.
#pragma once

#include <cmath>
#include <string>
#include <vector>

#include "scene.h"

namespace scenetest {

// 640 x 480 with nothing symmetric to hide a swapped axis: fx != fy, the
// principal point and the distortion centre off the frame centre and apart.
inline CameraParam camera(double factor = 38.5, int width = 640, int height = 480) {
    CameraParam c;
    c.width = width;
    c.height = height;
    c.projection = {{{702.5, 0.0, 321.25, 0.0}, {0.0, 697.0, 238.5, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    c.distortion = {318.6, 243.3, factor, 0.9987};
    return c;
}

inline BgraImage solidPicture(int side, uint8_t b, uint8_t g, uint8_t r) {
    BgraImage image;
    image.width = image.height = side;
    for (int i = 0; i < side * side; ++i) image.pixels.insert(image.pixels.end(), {b, g, r, 255});
    return image;
}

// 8 x 8: a black border 2 pixels wide; inside, 2 x 2 blocks of red (top-left),
// green (top-right), blue (bottom-left) and white (bottom-right).
inline BgraImage quadrantPicture() {
    BgraImage image = solidPicture(8, 0, 0, 0);
    auto fill = [&](int x0, int y0, uint8_t b, uint8_t g, uint8_t r) {
        for (int y = y0; y < y0 + 2; ++y)
            for (int x = x0; x < x0 + 2; ++x) {
                uint8_t* p = &image.pixels[(y * 8 + x) * 4];
                p[0] = b;
                p[1] = g;
                p[2] = r;
            }
    };
    fill(2, 2, 0, 0, 255);
    fill(4, 2, 0, 255, 0);
    fill(2, 4, 255, 0, 0);
    fill(4, 4, 255, 255, 255);
    return image;
}

// Marker -> camera: rotations in degrees about the camera's x, y, z axes
// applied after turning the marker to face the camera upright (marker +y to
// camera -y, marker +z to camera -z), and about the marker's own normal first.
inline Transform3x4 facingPose(double tiltXDeg, double tiltYDeg, double spinDeg, double tx,
                               double ty, double tz) {
    auto rot = [](int axis, double deg) {
        const double c = std::cos(deg * M_PI / 180.0), s = std::sin(deg * M_PI / 180.0);
        Transform3x4 t{};
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        t[axis][axis] = 1.0;
        t[a][a] = c;
        t[a][b] = -s;
        t[b][a] = s;
        t[b][b] = c;
        return t;
    };
    const Transform3x4 facing = {{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}}};
    Transform3x4 pose = sceneCompose(
        rot(1, tiltYDeg), sceneCompose(rot(0, tiltXDeg), sceneCompose(facing, rot(2, spinDeg))));
    pose[0][3] = tx;
    pose[1][3] = ty;
    pose[2][3] = tz;
    return pose;
}

inline SceneMarker marker(const std::string& name, BgraImage picture, const Transform3x4& pose,
                          double widthMm = 80.0, double marginMm = 10.0) {
    SceneMarker m;
    m.name = name;
    m.picture = std::move(picture);
    m.pose = pose;
    m.widthMm = widthMm;
    m.marginMm = marginMm;
    return m;
}

// A sharp scene on white: only what the pictures draw is not white.
inline Scene sharpScene(const CameraParam& calib, std::vector<SceneMarker> markers) {
    Scene scene;
    scene.calib = calib;
    scene.markers = std::move(markers);
    scene.options.background = {255.0, 255.0, 255.0};
    return scene;
}

inline const uint8_t* pixel(const BgraImage& image, int x, int y) {
    return &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
}

// Ideal pixel of a marker point (mm), computed here from the projection alone.
inline ScenePoint idealOf(const CameraParam& calib, const Transform3x4& t, double mx, double my) {
    double cam[3], h[3];
    for (int r = 0; r < 3; ++r) cam[r] = t[r][0] * mx + t[r][1] * my + t[r][3];
    for (int r = 0; r < 3; ++r)
        h[r] = calib.projection[r][0] * cam[0] + calib.projection[r][1] * cam[1] +
               calib.projection[r][2] * cam[2] + calib.projection[r][3];
    return {h[0] / h[2], h[1] / h[2]};
}

inline ScenePoint observedOf(const CameraParam& calib, const Transform3x4& t, double mx,
                             double my) {
    const ScenePoint ideal = idealOf(calib, t, mx, my);
    ScenePoint o;
    arCameraIdealToObserved(calib.distortion, ideal[0], ideal[1], &o[0], &o[1]);
    return o;
}

}  // namespace scenetest
