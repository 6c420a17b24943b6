// The renderer against truths found without it: edges of a black square fitted
// in the frame, widths from the projection, colours where a picture puts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/scene/scene_fixtures.h"
#include "scene.h"

namespace {

using namespace scenetest;

BgraImage render(const Scene& scene, int frame = 0,
                 std::vector<SceneMarkerTruth>* truth = nullptr) {
    BgraImage image;
    std::vector<SceneMarkerTruth> unused;
    std::string error;
    EXPECT_TRUE(sceneRenderFrame(scene, frame, &image, truth ? truth : &unused, &error)) << error;
    return image;
}

double level(const BgraImage& image, int x, int y, int channel = 1) {
    return pixel(image, x, y)[channel];
}

// Sub-pixel points on the edges of dark shapes on white, on rows and on columns.
// Where a row crosses an edge, the darkness summed over a window that starts
// fully dark and ends fully white (or the other way) is the dark length of the
// row's strip, exact for a straight edge with box-filtered pixels; a Gaussian
// blur keeps it exact, since it moves darkness along the row without losing any
// and blurs a straight edge's linear profile across rows into itself.
std::vector<ScenePoint> edgePoints(const BgraImage& image, int halfWindow = 3) {
    constexpr double kMid = 127.5;
    std::vector<ScenePoint> points;
    auto scan = [&](int lines, int length, auto at, auto store) {
        for (int line = 0; line < lines; ++line)
            for (int i = 0; i + 1 < length; ++i) {
                const double a = at(line, i), b = at(line, i + 1);
                if ((a - kMid) * (b - kMid) >= 0.0) continue;
                const int lo = i - halfWindow + 1, hi = i + halfWindow;
                if (lo < 0 || hi >= length) continue;
                const bool darkFirst = at(line, lo) <= 5 && at(line, hi) >= 250;
                const bool lightFirst = at(line, lo) >= 250 && at(line, hi) <= 5;
                if (!darkFirst && !lightFirst) continue;
                double dark = 0.0;
                for (int k = lo; k <= hi; ++k) dark += (255.0 - at(line, k)) / 255.0;
                store(line, darkFirst ? lo - 0.5 + dark : hi + 0.5 - dark);
            }
    };
    scan(
        image.height, image.width, [&](int y, int x) { return level(image, x, y); },
        [&](int y, double x) {
            points.push_back({x, 1.0 * y});
        });
    scan(
        image.width, image.height, [&](int x, int y) { return level(image, x, y); },
        [&](int x, double y) {
            points.push_back({1.0 * x, y});
        });
    return points;
}

// Dark length of row y and of column x: with one dark convex shape crossing
// them, the shape's extent along each.
double darkAlongRow(const BgraImage& image, int y) {
    double dark = 0.0;
    for (int x = 0; x < image.width; ++x) dark += (255.0 - level(image, x, y)) / 255.0;
    return dark;
}
double darkAlongColumn(const BgraImage& image, int x) {
    double dark = 0.0;
    for (int y = 0; y < image.height; ++y) dark += (255.0 - level(image, x, y)) / 255.0;
    return dark;
}

struct Line {
    ScenePoint point, direction;
};

// Total least squares: through the mean, along the main axis of the spread.
Line fitLine(const std::vector<ScenePoint>& pts) {
    double mx = 0, my = 0;
    for (const auto& p : pts) {
        mx += p[0];
        my += p[1];
    }
    mx /= pts.size();
    my /= pts.size();
    double sxx = 0, sxy = 0, syy = 0;
    for (const auto& p : pts) {
        sxx += (p[0] - mx) * (p[0] - mx);
        sxy += (p[0] - mx) * (p[1] - my);
        syy += (p[1] - my) * (p[1] - my);
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    return {{mx, my}, {std::cos(angle), std::sin(angle)}};
}

ScenePoint intersect(const Line& a, const Line& b) {
    const double det = a.direction[0] * -b.direction[1] + b.direction[0] * a.direction[1];
    const double dx = b.point[0] - a.point[0], dy = b.point[1] - a.point[1];
    const double t = (dx * -b.direction[1] + b.direction[0] * dy) / det;
    return {a.point[0] + t * a.direction[0], a.point[1] + t * a.direction[1]};
}

double segmentDistance(const ScenePoint& a, const ScenePoint& b, const ScenePoint& p) {
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double t =
        std::clamp(((p[0] - a[0]) * ex + (p[1] - a[1]) * ey) / (ex * ex + ey * ey), 0.0, 1.0);
    return std::hypot(a[0] + t * ex - p[0], a[1] + t * ey - p[1]);
}

// The corners of the one dark quadrilateral in `image`, found from its edges:
// edge points undistorted with the camera model's own inverse, a line fitted
// to each side in ideal pixels, the lines intersected and distorted again.
// Points are grouped by the nearest side of the expected square (ideal
// pixels), away from its corners; a point near no side is a stray and fails.
std::array<ScenePoint, 4> cornersFromEdges(const BgraImage& image, const CameraParam& calib,
                                           const std::array<ScenePoint, 4>& expectedIdeal,
                                           int halfWindow) {
    const double cornerGapPx = 2.0 * halfWindow + 2.0;
    std::array<std::vector<ScenePoint>, 4> sides;
    int strays = 0;
    for (const auto& p : edgePoints(image, halfWindow)) {
        ScenePoint ideal;
        arCameraObservedToIdeal(calib.distortion, p[0], p[1], &ideal[0], &ideal[1]);
        int best = -1;
        double bestDistance = 3.0;
        bool nearCorner = false;
        for (int k = 0; k < 4; ++k) {
            nearCorner = nearCorner || std::hypot(ideal[0] - expectedIdeal[k][0],
                                                  ideal[1] - expectedIdeal[k][1]) < cornerGapPx;
            const double d = segmentDistance(expectedIdeal[k], expectedIdeal[(k + 1) % 4], ideal);
            if (d < bestDistance) {
                bestDistance = d;
                best = k;
            }
        }
        if (best < 0) {
            ++strays;
        } else if (!nearCorner) {
            sides[best].push_back(ideal);
        }
    }
    EXPECT_EQ(strays, 0) << "dark edges away from the square";
    std::array<ScenePoint, 4> corners{};
    for (int k = 0; k < 4; ++k) {
        EXPECT_GT(sides[k].size(), 20u) << "side " << k;
        if (sides[k].size() < 2 || sides[(k + 3) % 4].size() < 2) return corners;
        // Corner k joins side k-1 (ending there) and side k (starting there).
        const ScenePoint ideal = intersect(fitLine(sides[(k + 3) % 4]), fitLine(sides[k]));
        arCameraIdealToObserved(calib.distortion, ideal[0], ideal[1], &corners[k][0],
                                &corners[k][1]);
    }
    return corners;
}

}  // namespace

TEST(SceneObservedToIdeal, ConvergesWhereThreeStepsFallShort) {
    struct Case {
        const char* name;
        double factor;
    };
    const Case cases[] = {{"our webcam", 38.5}, {"strong barrel", 80.0}, {"pincushion", -80.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraDistortion dist = camera(c.factor).distortion;
        double worst = 0.0, worstThreeStep = 0.0;
        for (int y = 0; y < 480; y += 7) {
            for (int x = 0; x < 640; x += 9) {
                double ix, iy, ox, oy;
                ASSERT_TRUE(sceneObservedToIdeal(dist, x, y, &ix, &iy));
                arCameraIdealToObserved(dist, ix, iy, &ox, &oy);
                worst = std::max(worst, std::hypot(ox - x, oy - y));
                arCameraObservedToIdeal(dist, x, y, &ix, &iy);
                arCameraIdealToObserved(dist, ix, iy, &ox, &oy);
                worstThreeStep = std::max(worstThreeStep, std::hypot(ox - x, oy - y));
            }
        }
        EXPECT_LT(worst, 1e-9);
        if (c.factor == 80.0) {
            EXPECT_GT(worstThreeStep, 1e-3);
        }
    }
    // Past the fold of a barrel distortion no ideal point is observed there.
    CameraDistortion folded = {320.0, 240.0, 1000.0, 1.0};  // fold at 2/3 / sqrt(3e-5) = 121.7 px
    double ix, iy;
    EXPECT_TRUE(sceneObservedToIdeal(folded, 320.0 + 121.0, 240.0, &ix, &iy));
    EXPECT_FALSE(sceneObservedToIdeal(folded, 320.0 + 123.0, 240.0, &ix, &iy));
}

TEST(SceneRender, TruthCornersSitOnTheEdgesOfABlackSquare) {
    struct Case {
        const char* name;
        double factor;
        Transform3x4 pose;
        double blur;
    };
    const Case cases[] = {
        {"face-on", 38.5, facingPose(0, 0, 0, 0, 0, 400), 0.0},
        {"tilted and spun", 38.5, facingPose(40, -25, 30, 60, -40, 450), 0.0},
        {"near the top-left corner", 38.5, facingPose(-20, 30, 10, -175, -120, 420), 0.0},
        {"steep", 38.5, facingPose(65, 0, -15, 20, 10, 380), 0.0},
        {"small and far", 38.5, facingPose(10, 10, 45, 30, 20, 1100), 0.0},
        {"strong barrel, bottom-right", 80.0, facingPose(15, 20, 5, 170, 110, 430), 0.0},
        {"blurred", 38.5, facingPose(30, 20, 20, -40, 30, 420), 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CameraParam calib = camera(c.factor);
        Scene scene = sharpScene(calib, {marker("black", solidPicture(4, 0, 0, 0), c.pose)});
        scene.options.blurSigmaPx = c.blur;
        // Box filtering places an edge to within half a sample: 1/16 pixel here.
        scene.options.supersample = 8;
        std::vector<SceneMarkerTruth> truth;
        const BgraImage image = render(scene, 0, &truth);
        ASSERT_EQ(truth.size(), 1u);
        const double h = 40.0;
        const std::array<ScenePoint, 4> expectedIdeal = {
            idealOf(calib, c.pose, -h, h), idealOf(calib, c.pose, h, h),
            idealOf(calib, c.pose, h, -h), idealOf(calib, c.pose, -h, -h)};
        const int halfWindow = 3 + static_cast<int>(std::ceil(3.0 * c.blur));
        const auto found = cornersFromEdges(image, calib, expectedIdeal, halfWindow);
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(k);
            const auto& t = truth[0].corners[k];
            EXPECT_LT(std::hypot(found[k][0] - t[0], found[k][1] - t[1]), 0.05)
                << "found " << found[k][0] << "," << found[k][1] << " truth " << t[0] << ","
                << t[1];
        }
    }
}

TEST(SceneRender, FaceOnWidthIsTheProjectedWidth) {
    // No distortion: a marker w mm wide at depth Z spans fx w / Z pixels across
    // and fy w / Z down, centred on the projection of its centre. fx and fy
    // differ, so swapped axes show.
    CameraParam calib = camera(0.0, 320, 240);
    calib.projection = {
        {{702.5, 0.0, 158.25, 0.0}, {0.0, 655.0, 121.5, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
    calib.distortion[kDistScale] = 1.0;
    const double fx = calib.projection[0][0], fy = calib.projection[1][1];
    const double cx = calib.projection[0][2], cy = calib.projection[1][2];
    struct Case {
        double widthMm, tx, ty, z;
    };
    const Case cases[] = {
        {80.0, 0.0, 0.0, 400.0}, {80.0, 10.0, -5.0, 300.0}, {60.0, -50.0, 40.0, 900.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.widthMm << " mm at " << c.z);
        Scene scene = sharpScene(calib, {marker("black", solidPicture(4, 0, 0, 0),
                                                facingPose(0, 0, 0, c.tx, c.ty, c.z), c.widthMm)});
        // Edges parallel to the pixel grid are placed to half a sample: 1/32 pixel.
        scene.options.supersample = 16;
        const BgraImage image = render(scene);
        const double centreX = cx + fx * c.tx / c.z, centreY = cy + fy * c.ty / c.z;
        const int row = static_cast<int>(std::lround(centreY));
        const int col = static_cast<int>(std::lround(centreX));
        EXPECT_NEAR(darkAlongRow(image, row), fx * c.widthMm / c.z, 0.07);
        EXPECT_NEAR(darkAlongColumn(image, col), fy * c.widthMm / c.z, 0.07);
        // The centre: the mean position of the darkness along that row and column.
        double sx = 0.0, sy = 0.0;
        for (int x = 0; x < image.width; ++x) sx += x * (255.0 - level(image, x, row)) / 255.0;
        for (int y = 0; y < image.height; ++y) sy += y * (255.0 - level(image, col, y)) / 255.0;
        EXPECT_NEAR(sx / darkAlongRow(image, row), centreX, 0.05);
        EXPECT_NEAR(sy / darkAlongColumn(image, col), centreY, 0.05);
    }
}

TEST(SceneRender, PictureIsNeitherMirroredNorTurned) {
    // Where each coloured block of the picture lands, as signs of its centroid
    // from the marker centre: -1 left or above, +1 right or below.
    struct Case {
        const char* name;
        double spinDeg;
        int red[2], green[2], blue[2], white[2];
    };
    const Case cases[] = {
        {"upright", 0, {-1, -1}, {1, -1}, {-1, 1}, {1, 1}},
        // A quarter turn anticlockwise on screen takes the top-left block to the bottom-left.
        {"quarter turn", 90, {-1, 1}, {-1, -1}, {1, 1}, {1, -1}},
        {"half turn", 180, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}},
    };
    const CameraParam calib = camera();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Transform3x4 pose = facingPose(0, 0, c.spinDeg, 0, 0, 350);
        std::vector<SceneMarkerTruth> truth;
        const BgraImage image =
            render(sharpScene(calib, {marker("quadrants", quadrantPicture(), pose)}), 0, &truth);
        const ScenePoint centre = observedOf(calib, pose, 0, 0);
        struct Blob {
            const char* name;
            uint8_t b, g, r;
            const int* expected;
            double sx = 0, sy = 0;
            int n = 0;
        };
        Blob blobs[] = {{"red", 0, 0, 255, c.red},
                        {"green", 0, 255, 0, c.green},
                        {"blue", 255, 0, 0, c.blue},
                        {"white", 255, 255, 255, c.white}};
        // Inside the circle the marker's border encloses: no sheet white there.
        const double insideBorder =
            0.95 *
            std::hypot(truth[0].corners[0][0] - centre[0], truth[0].corners[0][1] - centre[1]) /
            std::sqrt(2.0);
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) {
                const uint8_t* p = pixel(image, x, y);
                if (std::hypot(x - centre[0], y - centre[1]) > insideBorder) continue;
                for (auto& blob : blobs) {
                    if (std::abs(p[0] - blob.b) < 8 && std::abs(p[1] - blob.g) < 8 &&
                        std::abs(p[2] - blob.r) < 8) {
                        blob.sx += x;
                        blob.sy += y;
                        ++blob.n;
                    }
                }
            }
        for (const auto& blob : blobs) {
            SCOPED_TRACE(blob.name);
            ASSERT_GT(blob.n, 100);
            const double dx = blob.sx / blob.n - centre[0], dy = blob.sy / blob.n - centre[1];
            EXPECT_EQ(dx > 0 ? 1 : -1, blob.expected[0]);
            EXPECT_EQ(dy > 0 ? 1 : -1, blob.expected[1]);
            EXPECT_GT(std::min(std::fabs(dx), std::fabs(dy)), 10.0);
        }
        // The truth's top-left corner is the one nearest the red block.
        const double redX = blobs[0].sx / blobs[0].n, redY = blobs[0].sy / blobs[0].n;
        int nearest = 0;
        for (int k = 1; k < 4; ++k) {
            if (std::hypot(truth[0].corners[k][0] - redX, truth[0].corners[k][1] - redY) <
                std::hypot(truth[0].corners[nearest][0] - redX,
                           truth[0].corners[nearest][1] - redY))
                nearest = k;
        }
        EXPECT_EQ(nearest, 0);
    }
}

TEST(SceneRender, BackOfTheSheetIsPlainWhite) {
    // Marker +z along camera +z: the camera looks at the back of the sheet.
    const Transform3x4 away = {{{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 1, 400}}};
    const BgraImage image = render(sharpScene(camera(), {marker("m", quadrantPicture(), away)}));
    for (size_t i = 0; i < image.pixels.size(); ++i) ASSERT_EQ(image.pixels[i], 255) << i;
}

TEST(SceneRender, NearerMarkerHidesTheFartherWhateverTheOrder) {
    const CameraParam calib = camera();
    const SceneMarker nearBlack =
        marker("near", solidPicture(2, 0, 0, 0), facingPose(0, 0, 0, 0, 0, 400), 40.0);
    const SceneMarker farRed =
        marker("far", solidPicture(2, 0, 0, 255), facingPose(0, 0, 0, 0, 0, 600), 160.0);
    const ScenePoint centre = observedOf(calib, nearBlack.pose, 0, 0);
    const ScenePoint redOnly = observedOf(calib, farRed.pose, 60, 0);
    for (const bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst ? "near listed first" : "far listed first");
        const Scene scene = sharpScene(
            calib, nearFirst ? std::vector{nearBlack, farRed} : std::vector{farRed, nearBlack});
        const BgraImage image = render(scene);
        const uint8_t* c = pixel(image, std::lround(centre[0]), std::lround(centre[1]));
        EXPECT_EQ(c[0] + c[1] + c[2], 0);
        const uint8_t* r = pixel(image, std::lround(redOnly[0]), std::lround(redOnly[1]));
        EXPECT_EQ(r[2], 255);
        EXPECT_EQ(r[0] + r[1], 0);
    }
}

TEST(SceneRender, ExposureLightingAndNoise) {
    // A frame of plain background, 320 x 240.
    Scene scene;
    scene.calib = camera(38.5, 320, 240);
    scene.options.background = {200.0, 200.0, 200.0};
    struct Case {
        const char* name;
        void (*set)(SceneOptions&);
        double left, centre, right, top, bottom;  // expected level at the frame's edges and centre
    };
    const Case cases[] = {
        {"plain", [](SceneOptions&) {}, 200, 200, 200, 200, 200},
        {"contrast halved", [](SceneOptions& o) { o.contrast = 0.5; }, 163.75, 163.75, 163.75,
         163.75, 163.75},
        {"brightness -40", [](SceneOptions& o) { o.brightness = -40; }, 160, 160, 160, 160, 160},
        {"light falls to the right", [](SceneOptions& o) { o.gradientStrength = 0.5; }, 200, 150,
         100, 150, 150},
        {"light falls downwards",
         [](SceneOptions& o) {
             o.gradientStrength = 0.5;
             o.gradientAngleDeg = 90;
         },
         150, 150, 150, 200, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s = scene;
        c.set(s.options);
        const BgraImage image = render(s);
        auto at = [&](int x, int y) { return level(image, x, y); };
        EXPECT_NEAR(at(0, 120), c.left, 0.51);
        EXPECT_NEAR(at(319, 120), c.right, 0.51);
        EXPECT_NEAR(at(0, 0) + at(319, 239), 2 * c.centre, 1.1);
        EXPECT_NEAR(at(160, 0), c.top, 0.51);
        EXPECT_NEAR(at(160, 239), c.bottom, 0.51);
    }

    // Noise: the asked spread, independent channels, the same for the same frame.
    scene.options.noiseSigma = 6.0;
    const BgraImage a = render(scene, 0), again = render(scene, 0);
    scene.frameCount = 2;
    const BgraImage b = render(scene, 1);
    EXPECT_EQ(a.pixels, again.pixels);
    EXPECT_NE(a.pixels, b.pixels);
    double sum = 0, sumSq = 0;
    int sameChannels = 0;
    const int n = a.width * a.height;
    for (int i = 0; i < n; ++i) {
        const double v = a.pixels[i * 4 + 1];
        sum += v;
        sumSq += v * v;
        sameChannels += a.pixels[i * 4] == a.pixels[i * 4 + 2];
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 200.0, 0.2);
    EXPECT_NEAR(std::sqrt(sumSq / n - mean * mean), 6.0, 0.2);
    EXPECT_LT(sameChannels, n / 5);
}

TEST(SceneRender, BlurSoftensEdgesWithoutMovingThem) {
    const CameraParam calib = camera();
    Scene scene =
        sharpScene(calib, {marker("m", solidPicture(4, 0, 0, 0), facingPose(0, 0, 0, 0, 0, 400))});
    auto profile = [&](double sigma) {
        scene.options.blurSigmaPx = sigma;
        const BgraImage image = render(scene);
        const int row =
            static_cast<int>(std::lround(observedOf(calib, scene.markers[0].pose, 0, 0)[1]));
        int grey = 0;
        for (int x = 0; x < image.width; ++x) {
            const double v = level(image, x, row);
            grey += v > 10 && v < 245;
        }
        std::vector<ScenePoint> crossings;
        for (const auto& p : edgePoints(image, 3 + static_cast<int>(std::ceil(3.0 * sigma))))
            if (p[1] == row) crossings.push_back(p);
        EXPECT_EQ(crossings.size(), 2u);
        return std::make_pair(grey, crossings);
    };
    const auto sharp = profile(0.0);
    const auto soft = profile(2.0);
    EXPECT_LE(sharp.first, 4);
    EXPECT_GE(soft.first, 10);
    ASSERT_EQ(sharp.second.size(), soft.second.size());
    for (size_t k = 0; k < sharp.second.size(); ++k)
        EXPECT_NEAR(sharp.second[k][0], soft.second[k][0], 0.05);
}

TEST(SceneRender, ClutterStaysBehindTheSheetsAndFollowsTheSeed) {
    const CameraParam calib = camera();
    const Transform3x4 pose = facingPose(20, 10, 0, 0, 0, 380);
    Scene scene = sharpScene(calib, {marker("m", solidPicture(4, 255, 255, 255), pose, 80, 20)});
    scene.options.background = {190.0, 190.0, 190.0};
    scene.options.clutter = 60;
    const BgraImage a = render(scene);
    // Dark shapes on the backdrop, none on the white sheet.
    int dark = 0, darkOnSheet = 0;
    const ScenePoint c = observedOf(calib, pose, 0, 0);
    const double sheetRadius = std::hypot(observedOf(calib, pose, 55, 0)[0] - c[0],
                                          observedOf(calib, pose, 55, 0)[1] - c[1]);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const bool isDark = level(a, x, y) < 100;
            dark += isDark;
            darkOnSheet += isDark && std::hypot(x - c[0], y - c[1]) < sheetRadius * 0.9;
        }
    EXPECT_GT(dark, a.width * a.height / 50);
    EXPECT_EQ(darkOnSheet, 0);
    EXPECT_EQ(render(scene).pixels, a.pixels);
    scene.options.seed = 2;
    EXPECT_NE(render(scene).pixels, a.pixels);
}

TEST(SceneRender, OccludersCoverTheFrameOrRideOnTheMarker) {
    const CameraParam calib = camera();
    SceneMarker m = marker("m", solidPicture(4, 0, 0, 0), facingPose(0, 0, 0, 0, 0, 400));
    // A grey patch on the marker's top-right quarter, reaching past the sheet.
    m.occluders.push_back({{{0, 0}, {70, 0}, {70, 70}, {0, 70}}, {128, 128, 128}});
    Scene scene = sharpScene(calib, {m});
    // A red bar across the frame's top-left, over everything.
    scene.options.occluders.push_back({{{0, 0}, {200, 0}, {200, 40}, {0, 40}}, {0, 0, 255}});
    scene.frameCount = 2;
    scene.cameraPath = {{0, {0, 0, 0}, {0, 0, 1}, {0, -1, 0}},
                        {1, {-60, 0, 0}, {-60, 0, 1}, {0, -1, 0}}};
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        std::vector<SceneMarkerTruth> truth;
        const BgraImage image = render(scene, frame, &truth);
        const Transform3x4& t = truth[0].transform;
        auto colourAt = [&](const ScenePoint& p) {
            const uint8_t* px = pixel(image, std::lround(p[0]), std::lround(p[1]));
            return std::array<int, 3>{px[0], px[1], px[2]};
        };
        EXPECT_EQ(colourAt(observedOf(calib, t, 20, 20)), (std::array<int, 3>{128, 128, 128}));
        EXPECT_EQ(colourAt(observedOf(calib, t, 60, 60)), (std::array<int, 3>{128, 128, 128}));
        EXPECT_EQ(colourAt(observedOf(calib, t, -20, 20)), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(colourAt(observedOf(calib, t, 20, -20)), (std::array<int, 3>{0, 0, 0}));
        EXPECT_EQ(colourAt({100, 20}), (std::array<int, 3>{0, 0, 255}));
        EXPECT_EQ(colourAt({100, 60}), (std::array<int, 3>{255, 255, 255}));
    }
}

TEST(SceneCameraPath, LookAtAndInterpolation) {
    // A camera 500 mm above a marker lying in the world's x-y plane, world +y
    // up in the frame: the marker is seen face-on and upright.
    Transform3x4 t;
    ASSERT_TRUE(sceneLookAt({0, 0, 500}, {0, 0, 0}, {0, 1, 0}, &t));
    const Transform3x4 expected = {{{1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 500}}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(t[r][c], expected[r][c], 1e-12) << r << c;
    EXPECT_FALSE(sceneLookAt({0, 0, 500}, {0, 0, 500}, {0, 1, 0}, &t));
    EXPECT_FALSE(sceneLookAt({0, 0, 500}, {0, 0, 0}, {0, 0, 1}, &t));

    // Keys at frames 2 and 6 of 9: held before and after, linear between.
    CameraParam calib = camera(0.0);
    calib.distortion[kDistScale] = 1.0;
    Scene scene = sharpScene(calib, {marker("m", solidPicture(4, 0, 0, 0),
                                            {{{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 0}}})});
    scene.frameCount = 9;
    scene.cameraPath = {{2, {0, 0, 400}, {0, 0, 0}, {0, 1, 0}},
                        {6, {100, 0, 400}, {100, 0, 0}, {0, 1, 0}}};
    struct Case {
        int frame;
        double eyeX;
    };
    for (const Case c :
         {Case{0, 0}, Case{2, 0}, Case{3, 25}, Case{5, 75}, Case{6, 100}, Case{8, 100}}) {
        SCOPED_TRACE(c.frame);
        std::vector<SceneMarkerTruth> truth;
        std::string error;
        ASSERT_TRUE(sceneFrameTruth(scene, c.frame, &truth, &error)) << error;
        ASSERT_EQ(truth.size(), 1u);
        // Marker centre (10, 20, 0) in the world; the camera at (eyeX, 0, 400) looking down -z.
        const Transform3x4& m = truth[0].transform;
        EXPECT_NEAR(m[0][3], 10 - c.eyeX, 1e-9);
        EXPECT_NEAR(m[1][3], -20, 1e-9);
        EXPECT_NEAR(m[2][3], 400, 1e-9);
        EXPECT_NEAR(m[1][1], -1, 1e-12);
    }
    // The rendered square sits where the truth of that frame puts it (seen
    // face-on without distortion, its centroid is its centre's projection).
    std::vector<SceneMarkerTruth> truth;
    const BgraImage image = render(scene, 5, &truth);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const double dark = (255.0 - level(image, x, y)) / 255.0;
            sx += x * dark;
            sy += y * dark;
            n += dark;
        }
    const ScenePoint centre = observedOf(scene.calib, truth[0].transform, 0, 0);
    ASSERT_GT(n, 100.0);
    EXPECT_NEAR(sx / n, centre[0], 0.1);
    EXPECT_NEAR(sy / n, centre[1], 0.1);
}

TEST(SceneRender, MarkersOutOfSightHaveNoTruthAndNoPixels) {
    const CameraParam calib = camera();
    // Far off to the side, past the fold of the barrel distortion: the lens
    // model would bring its corners back into the frame on the other side.
    const Transform3x4 offAxis = facingPose(0, 0, 0, 900, 0, 400);
    const ScenePoint folded = observedOf(calib, offAxis, 40, 0);
    ASSERT_TRUE(folded[0] > 0 && folded[0] < 640) << folded[0];
    Scene scene = sharpScene(
        calib,
        {marker("behind", solidPicture(4, 0, 0, 0), facingPose(0, 0, 0, 0, 0, -300)),
         marker("straddling", solidPicture(4, 0, 0, 0), facingPose(90, 0, 0, 0, 0, 20), 80, 0),
         marker("seen", solidPicture(4, 0, 0, 0), facingPose(0, 0, 0, 0, 0, 2000), 20),
         marker("off axis", solidPicture(4, 0, 0, 0), offAxis)});
    std::vector<SceneMarkerTruth> truth;
    const BgraImage image = render(scene, 0, &truth);
    ASSERT_EQ(truth.size(), 1u);
    EXPECT_EQ(truth[0].name, "seen");
    int dark = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) dark += level(image, x, y) < 128;
    // The straddling marker stands on edge through the camera's centre and the
    // one off axis is out of view: only the small far one shows (20 mm at 2 m:
    // about 7 x 7 pixels).
    EXPECT_GT(dark, 30);
    EXPECT_LT(dark, 70);
}
