// The detection frame sets, built in code from a seed per frame.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "accuracy.h"

namespace {

constexpr const char* kCalibFile = "Data/camera_calib.dat";
constexpr const char* kMarkerFiles[] = {"Data/markers/morun.png", "Data/markers/jinja.png"};
// Textures of our models, printed as pictures that are not markers.
constexpr const char* kTextureFiles[] = {"Data/textures/bark.tga",   "Data/textures/foliage.tga",
                                         "Data/textures/ground.bmp", "Data/textures/stone.tga",
                                         "Data/textures/wood.bmp",   "Data/textures/roof.tga"};
constexpr double kSheetMarginMm = 10.0;
constexpr int kPictureSide = 256;  // pixels of a picture made here
constexpr int kFrameMarginPx = 1;  // corners at least this far inside the frame

using Vec3 = std::array<double, 3>;

// Uniform numbers from a 64-bit Mersenne Twister, scaled by hand so every
// standard library gives the same sets.
struct SetRandom {
    std::mt19937_64 engine;
    explicit SetRandom(uint64_t seed) : engine(seed) {}
    double uniform() { return static_cast<double>(engine() >> 11) * 0x1.0p-53; }
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    int below(int n) { return static_cast<int>(engine() % static_cast<uint64_t>(n)); }
};

Vec3 scaled(const Vec3& a, double s) {
    return {a[0] * s, a[1] * s, a[2] * s};
}
Vec3 plus(const Vec3& a, const Vec3& b) {
    return {a[0] + b[0], a[1] + b[1], a[2] + b[2]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 unit(const Vec3& a) {
    return scaled(a, 1.0 / std::sqrt(dot(a, a)));
}

// Where a square sheet lies: the marker -> camera transform and the observed
// pixels of its picture's corners and of its sheet's corners.
struct Placement {
    Transform3x4 pose{};
    std::array<ScenePoint, 4> corners{}, sheet{};
};

// The observed pixels of the square of half side `half` mm about the origin of `pose`.
bool projectSquare(const CameraParam& calib, const Transform3x4& pose, double half,
                   std::array<ScenePoint, 4>* out) {
    const double model[4][2] = {{-half, half}, {half, half}, {half, -half}, {-half, -half}};
    for (int k = 0; k < 4; ++k) {
        SceneVec3 p{};
        for (int r = 0; r < 3; ++r)
            p[r] = pose[r][0] * model[k][0] + pose[r][1] * model[k][1] + pose[r][3];
        if (!sceneProjectCameraPoint(calib, p, &(*out)[k][0], &(*out)[k][1])) return false;
    }
    return true;
}

double meanSidePx(const std::array<ScenePoint, 4>& c) {
    double side = 0.0;
    for (int k = 0; k < 4; ++k)
        side += std::hypot(c[(k + 1) % 4][0] - c[k][0], c[(k + 1) % 4][1] - c[k][1]) / 4.0;
    return side;
}

// A marker `widthMm` wide whose picture's corners have a mean side of
// `sidePx`, seen at `tiltDeg` from its normal from the side `azimuth`, turned
// by `roll` about its normal, its centre on the ray of the observed pixel
// (`x`, `y`). The distance starts from the pinhole width and is corrected by
// the measured side until they agree. false when it does not project.
bool place(const CameraParam& calib, double widthMm, double sidePx, double tiltDeg, double azimuth,
           double roll, double x, double y, Placement* out) {
    double ix, iy;
    if (!sceneObservedToIdeal(calib.distortion, x, y, &ix, &iy)) return false;
    const auto& p = calib.projection;
    const double ry = (iy - p[1][2]) / p[1][1];
    const Vec3 ray = unit({(ix - p[0][2] - p[0][1] * ry) / p[0][0], ry, 1.0});
    // Two directions across the ray, then the normal tilted from the way back.
    const Vec3 across = unit(cross(ray, std::fabs(ray[1]) < 0.9 ? Vec3{0, 1, 0} : Vec3{1, 0, 0}));
    const Vec3 across2 = cross(ray, across);
    const double tilt = tiltDeg * M_PI / 180.0;
    const Vec3 normal =
        plus(scaled(ray, -std::cos(tilt)),
             scaled(plus(scaled(across, std::cos(azimuth)), scaled(across2, std::sin(azimuth))),
                    std::sin(tilt)));
    const Vec3 side0 =
        unit(cross(normal, std::fabs(normal[0]) < 0.9 ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
    const Vec3 xAxis =
        plus(scaled(side0, std::cos(roll)), scaled(cross(normal, side0), std::sin(roll)));
    const Vec3 yAxis = cross(normal, xAxis);
    double distance = p[0][0] * widthMm / sidePx;
    for (int pass = 0; pass < 4; ++pass) {
        for (int r = 0; r < 3; ++r) {
            out->pose[r][0] = xAxis[r];
            out->pose[r][1] = yAxis[r];
            out->pose[r][2] = normal[r];
            out->pose[r][3] = ray[r] * distance;
        }
        if (!projectSquare(calib, out->pose, widthMm / 2.0, &out->corners)) return false;
        distance *= meanSidePx(out->corners) / sidePx;
    }
    return projectSquare(calib, out->pose, widthMm / 2.0, &out->corners) &&
           projectSquare(calib, out->pose, widthMm / 2.0 + kSheetMarginMm, &out->sheet);
}

bool inside(const std::array<ScenePoint, 4>& corners, const CameraParam& calib) {
    for (const auto& c : corners)
        if (!(c[0] >= kFrameMarginPx && c[1] >= kFrameMarginPx &&
              c[0] <= calib.width - 1 - kFrameMarginPx &&
              c[1] <= calib.height - 1 - kFrameMarginPx))
            return false;
    return true;
}

// Whether two convex quadrilaterals are apart by more than `gapPx` along an
// edge normal of either (separating axes). The lens bends the sheets' edges
// by well under the gap.
bool apart(const std::array<ScenePoint, 4>& a, const std::array<ScenePoint, 4>& b, double gapPx) {
    for (const auto* quad : {&a, &b}) {
        for (int k = 0; k < 4; ++k) {
            const ScenePoint& p = (*quad)[k];
            const ScenePoint& q = (*quad)[(k + 1) % 4];
            const double nx = q[1] - p[1], ny = p[0] - q[0];
            const double length = std::hypot(nx, ny);
            auto span = [&](const std::array<ScenePoint, 4>& s, double* lo, double* hi) {
                *lo = 1e300;
                *hi = -1e300;
                for (const auto& c : s) {
                    const double v = (c[0] * nx + c[1] * ny) / length;
                    *lo = std::min(*lo, v);
                    *hi = std::max(*hi, v);
                }
            };
            double alo, ahi, blo, bhi;
            span(a, &alo, &ahi);
            span(b, &blo, &bhi);
            if (blo - ahi > gapPx || alo - bhi > gapPx) return true;
        }
    }
    return false;
}

// A sheet of `sidePx` (mean side of the picture) at a random pose with
// `maxTiltDeg`, inside the frame and apart from every sheet in `others`;
// tries several turns and places before giving up.
bool placeRandom(SetRandom& random, const CameraParam& calib, double sidePx, double tiltDeg,
                 const std::vector<Placement>& others, Placement* out) {
    for (int turn = 0; turn < 20; ++turn) {
        const double azimuth = random.range(0.0, 2.0 * M_PI);
        const double roll = random.range(0.0, 2.0 * M_PI);
        for (int where = 0; where < 20; ++where) {
            const double x = random.range(0.0, calib.width - 1.0);
            const double y = random.range(0.0, calib.height - 1.0);
            if (!place(calib, kAccuracyMarkerMm, sidePx, tiltDeg, azimuth, roll, x, y, out) ||
                !inside(out->corners, calib))
                continue;
            bool clear = true;
            for (const Placement& o : others) clear = clear && apart(o.sheet, out->sheet, 2.0);
            if (clear) return true;
        }
    }
    return false;
}

// The light, noise and blur of every generated frame, and its clutter.
void randomConditions(SetRandom& random, uint64_t seed, SceneOptions* o) {
    o->supersample = 4;
    o->seed = seed;
    o->contrast = random.range(0.25, 1.0);
    o->brightness = random.range(-80.0, 40.0);
    if (random.uniform() < 0.5) {
        o->gradientStrength = random.range(0.0, 0.6);
        o->gradientAngleDeg = random.range(0.0, 360.0);
    }
    o->noiseSigma = random.range(0.0, 6.0);
    o->blurSigmaPx = random.range(0.0, 1.5);
}

SceneMarker sheetWith(const BgraImage& picture, int id, const Placement& at) {
    SceneMarker m;
    m.name = id >= 0 ? "marker" : "picture";
    m.id = id;
    m.picture = picture;
    m.widthMm = kAccuracyMarkerMm;
    m.marginMm = kSheetMarginMm;
    m.pose = at.pose;
    return m;
}

// `source` resampled (nearest) into the square [x0, x0 + side) of `out`.
void paste(const BgraImage& source, int x0, int side, BgraImage* out) {
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int sx = x * source.width / side, sy = y * source.height / side;
            const uint8_t* s = &source.pixels[(static_cast<size_t>(sy) * source.width + sx) * 4];
            uint8_t* d = &out->pixels[(static_cast<size_t>(y + x0) * out->width + x + x0) * 4];
            std::copy(s, s + 3, d);
            d[3] = 255;
        }
    }
}

BgraImage blankPicture(uint8_t grey) {
    BgraImage p;
    p.width = p.height = kPictureSide;
    p.pixels.assign(static_cast<size_t>(kPictureSide) * kPictureSide * 4, grey);
    return p;
}

// A picture drawn by `shade(x, y)` (0..1 across, grey level out).
template <typename Shade>
BgraImage drawnPicture(Shade shade) {
    BgraImage p = blankPicture(255);
    for (int y = 0; y < kPictureSide; ++y)
        for (int x = 0; x < kPictureSide; ++x) {
            const uint8_t g = shade((x + 0.5) / kPictureSide, (y + 0.5) / kPictureSide);
            std::fill_n(&p.pixels[(static_cast<size_t>(y) * kPictureSide + x) * 4], 3, g);
        }
    return p;
}

// Pictures of our own that are not markers: blocks of random cells,
// concentric squares, stripes, a page of text-like lines, and a disc.
std::vector<BgraImage> madePictures() {
    std::vector<BgraImage> pictures;
    SetRandom random(24);
    std::array<uint8_t, 64> cells{};
    for (auto& c : cells) c = random.below(2) ? 20 : 235;
    pictures.push_back(drawnPicture([&](double u, double v) {
        return cells[static_cast<int>(v * 8) * 8 + static_cast<int>(u * 8)];
    }));
    pictures.push_back(drawnPicture([](double u, double v) -> uint8_t {
        const int ring = static_cast<int>(std::max(std::fabs(u - 0.5), std::fabs(v - 0.5)) * 10);
        return ring % 2 ? 30 : 225;
    }));
    pictures.push_back(drawnPicture([](double u, double v) -> uint8_t {
        return static_cast<int>((u + 2 * v) * 6) % 2 ? 40 : 230;
    }));
    pictures.push_back(drawnPicture([](double u, double v) -> uint8_t {
        const int line = static_cast<int>(v * 12);
        const bool ink = line % 2 == 1 && static_cast<int>(u * 37 + line * 5) % 5 != 0 && u < 0.95;
        return ink ? 35 : 245;
    }));
    pictures.push_back(drawnPicture([](double u, double v) -> uint8_t {
        return std::hypot(u - 0.4, v - 0.55) < 0.3 ? 25 : 240;
    }));
    return pictures;
}

// `inner` inside a black border a quarter of the side wide, as a marker is drawn.
BgraImage bordered(const BgraImage& inner) {
    BgraImage p = blankPicture(0);
    for (size_t i = 3; i < p.pixels.size(); i += 4) p.pixels[i] = 255;
    paste(inner, kPictureSide / 4, kPictureSide / 2, &p);
    return p;
}

BgraImage squared(const BgraImage& source) {
    BgraImage p = blankPicture(255);
    paste(source, 0, kPictureSide, &p);
    return p;
}

}  // namespace

bool accuracyLoadDetectionSources(DetectionSources* sources, std::string* error) {
    if (!calibLoadFile(kCalibFile, &sources->calib, error)) {
        *error = std::string(kCalibFile) + ": " + *error;
        return false;
    }
    for (int i = 0; i < 2; ++i)
        if (!imageRead(kMarkerFiles[i], &sources->markers[i], error)) return false;
    // Every picture twice: inside a marker's border, and printed without one.
    std::vector<BgraImage> plain = madePictures();
    for (const char* path : kTextureFiles) {
        BgraImage texture;
        if (!imageRead(path, &texture, error)) return false;
        plain.push_back(squared(texture));
    }
    sources->otherPictures.clear();
    for (const BgraImage& p : plain) {
        sources->otherPictures.push_back(bordered(p));
        sources->otherPictures.push_back(p);
    }
    return true;
}

Scene accuracyDetectionScene(DetectionSet set, int index, const DetectionSources& sources) {
    const uint64_t seed =
        (static_cast<uint64_t>(set) + 1) * 1000003u + static_cast<uint64_t>(index);
    SetRandom random(seed);
    Scene scene;
    scene.calib = sources.calib;
    randomConditions(random, seed, &scene.options);
    std::vector<Placement> placed;
    switch (set) {
        case DetectionSet::Hard: {
            scene.options.clutter = 12;
            scene.options.textClutter = 2;
            const int wanted = random.uniform() < 0.5 ? 2 : 1;
            while (static_cast<int>(placed.size()) < wanted) {
                const double side = random.range(12.0, 400.0);
                const double tilt = random.range(0.0, 75.0);
                const int id = random.below(2);
                Placement at;
                if (!placeRandom(random, scene.calib, side, tilt, placed, &at)) {
                    // The first marker is drawn again until it fits; a second
                    // that does not fit beside the first is left out.
                    if (placed.empty()) continue;
                    break;
                }
                placed.push_back(at);
                scene.markers.push_back(sheetWith(sources.markers[id], id, at));
            }
            break;
        }
        case DetectionSet::Clutter:
            scene.options.clutter = 15 + random.below(26);
            scene.options.textClutter = 3 + random.below(6);
            break;
        case DetectionSet::Pictures: {
            scene.options.clutter = 12;
            const int wanted = 1 + random.below(3);
            for (int i = 0; i < wanted; ++i) {
                const BgraImage& picture = sources.otherPictures[random.below(
                    static_cast<int>(sources.otherPictures.size()))];
                Placement at;
                if (!placeRandom(random, scene.calib, random.range(20.0, 300.0),
                                 random.range(0.0, 60.0), placed, &at))
                    continue;
                placed.push_back(at);
                scene.markers.push_back(sheetWith(picture, -1, at));
            }
            break;
        }
    }
    return scene;
}

Scene accuracyShowcaseScene(int which, const DetectionSources& sources) {
    struct Sheet {
        int id;
        double sidePx, tiltDeg, azimuthDeg, rollDeg, x, y;
    };
    struct Showcase {
        double contrast, brightness, gradient, gradientAngleDeg, noise, blur;
        std::array<Sheet, 2> sheets;
    };
    static const Showcase kShowcases[kShowcaseScenes] = {
        // Dim: the paper hardly lighter than the fixed threshold.
        {0.35,
         -80.0,
         0.0,
         0.0,
         3.0,
         0.8,
         {{{0, 70.0, 30.0, 40.0, 20.0, 170.0, 250.0},
           {1, 150.0, 50.0, 200.0, -15.0, 440.0, 230.0}}}},
        // Uneven: light falling off to the bottom right, one marker in the dark.
        {1.0,
         -30.0,
         0.6,
         35.0,
         3.0,
         0.6,
         {{{1, 60.0, 25.0, 120.0, 10.0, 150.0, 130.0},
           {0, 90.0, 40.0, 300.0, 35.0, 560.0, 410.0}}}},
        // Low contrast: the border as light as the fixed threshold.
        {0.28,
         12.0,
         0.0,
         0.0,
         4.0,
         1.0,
         {{{0, 130.0, 15.0, 80.0, -25.0, 220.0, 240.0},
           {1, 35.0, 45.0, 250.0, 5.0, 500.0, 160.0}}}},
    };
    const Showcase& s = kShowcases[std::clamp(which, 0, kShowcaseScenes - 1)];
    Scene scene;
    scene.calib = sources.calib;
    SceneOptions& o = scene.options;
    o.supersample = 4;
    o.seed = 2400 + static_cast<uint64_t>(which);
    o.clutter = 12;
    o.textClutter = 2;
    o.contrast = s.contrast;
    o.brightness = s.brightness;
    o.gradientStrength = s.gradient;
    o.gradientAngleDeg = s.gradientAngleDeg;
    o.noiseSigma = s.noise;
    o.blurSigmaPx = s.blur;
    for (const Sheet& sheet : s.sheets) {
        Placement at;
        if (place(scene.calib, kAccuracyMarkerMm, sheet.sidePx, sheet.tiltDeg,
                  sheet.azimuthDeg * M_PI / 180.0, sheet.rollDeg * M_PI / 180.0, sheet.x, sheet.y,
                  &at))
            scene.markers.push_back(sheetWith(sources.markers[sheet.id], sheet.id, at));
    }
    return scene;
}
