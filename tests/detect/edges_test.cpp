// Edge fitting on contours drawn in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "morun/detect.h"
#include "tests/detect/frames.h"

namespace {

// No lens distortion: observed = ideal.
const CameraDistortion kNoDistortion = {320.0, 240.0, 0.0, 1.0};

// The closed contour of a side x side square with its top-left point at
// (x0, y0), as tracing gives it: clockwise on the screen from the bottom-right
// corner, each side `side` steps long, the closing copy of point 0 last.
struct Contour {
    std::vector<int32_t> x, y;
    std::array<int32_t, 5> corners{};
};

Contour squareContour(int x0, int y0, int side) {
    Contour c;
    const int x1 = x0 + side, y1 = y0 + side;
    auto add = [&](int x, int y) {
        c.x.push_back(x);
        c.y.push_back(y);
    };
    for (int x = x1; x > x0; --x) add(x, y1);  // bottom, leftwards
    for (int y = y1; y > y0; --y) add(x0, y);  // left, upwards
    for (int x = x0; x < x1; ++x) add(x, y0);  // top, rightwards
    for (int y = y0; y < y1; ++y) add(x1, y);  // right, downwards
    add(x1, y1);
    c.corners = {0, side, 2 * side, 3 * side, 4 * side};
    return c;
}

int fit(const Contour& c, MarkerEdgeLines* lines, MarkerCorners* corners,
        const CameraDistortion& distortion = kNoDistortion) {
    const detecttest::TrackerPtr tracker = detecttest::stageTracker();
    return arFitMarkerEdges(tracker.get(), c.x.data(), c.y.data(), static_cast<int>(c.x.size()),
                            c.corners, distortion, lines, corners);
}

// Distance of (x, y) from the line, which must have a unit normal.
double offLine(const std::array<double, 3>& l, double x, double y) {
    EXPECT_NEAR(l[0] * l[0] + l[1] * l[1], 1.0, 1e-12);
    return std::fabs(l[0] * x + l[1] * y + l[2]);
}

}  // namespace

// An upright square traced from a frame: the lines run exactly along the pixel
// centres of its sides, corner 0 bottom-right, then clockwise on the screen.
TEST(EdgeFitting, UprightSquareGivesLinesThroughThePixelCentres) {
    const detecttest::TrackerPtr tracker =
        detecttest::stageTracker(detecttest::cameraOfSize(200, 160));
    detecttest::Frame f(200, 160);
    f.fillRect(50, 40, 109, 99);
    LabelingResult labeling;
    ASSERT_EQ(arLabelComponents(tracker.get(), f.data(), 100, &labeling), 0);
    const MarkerCandidate* list = nullptr;
    int count = 0;
    arFindCandidates(tracker.get(), labeling, kMaxMarkerArea, kMinMarkerArea, 1.0, &list, &count);
    ASSERT_EQ(count, 1);
    MarkerEdgeLines lines;
    MarkerCorners corners;
    ASSERT_EQ(
        arFitMarkerEdges(tracker.get(), list[0].contourX.data(), list[0].contourY.data(),
                         list[0].contourLength, list[0].cornerIndex,
                         arTrackerCamera(tracker.get()).distortion, &lines, &corners),
        0);
    const MarkerCorners expected = {{{109, 99}, {50, 99}, {50, 40}, {109, 40}}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(corners[i][0], expected[i][0], 1e-9);
        EXPECT_NEAR(corners[i][1], expected[i][1], 1e-9);
        // Edge i runs from corner i to corner i + 1.
        EXPECT_NEAR(offLine(lines[i], expected[i][0], expected[i][1]), 0.0, 1e-9);
        EXPECT_NEAR(offLine(lines[i], expected[(i + 1) % 4][0], expected[(i + 1) % 4][1]), 0.0,
                    1e-9);
    }
    // Bottom and top are horizontal, left and right vertical.
    for (int i : {0, 2}) EXPECT_NEAR(lines[i][0], 0.0, 1e-12);
    for (int i : {1, 3}) EXPECT_NEAR(lines[i][1], 0.0, 1e-12);
}

// About 5% of a side's points are left out at each end: of a 41-point side
// (corner to corner, points 0 to 40) the fit uses points 2 to 37, so points 1
// and 38 may lie anywhere, while moving point 2 or 37 moves the line.
TEST(EdgeFitting, TrimsTheEndsOfEachSide) {
    struct Case {
        int moved;  // contour index of the point pushed off the bottom side
        bool lineMoves;
    };
    for (const Case c : {Case{1, false}, Case{38, false}, Case{2, true}, Case{37, true}}) {
        SCOPED_TRACE(c.moved);
        Contour square = squareContour(100, 100, 40);
        square.y[c.moved] += 6;
        MarkerEdgeLines lines;
        MarkerCorners corners;
        ASSERT_EQ(fit(square, &lines, &corners), 0);
        const double off = std::max(offLine(lines[0], 100, 140), offLine(lines[0], 140, 140));
        if (c.lineMoves) {
            EXPECT_GT(off, 0.01);
        } else {
            EXPECT_NEAR(off, 0.0, 1e-9);
        }
    }
}

// A side needs two points after trimming: two steps from corner to corner
// keep two, one step keeps one.
TEST(EdgeFitting, ASideOfOneStepCannotBeFitted) {
    Contour square = squareContour(100, 100, 40);
    MarkerEdgeLines lines;
    MarkerCorners corners;
    for (const auto& [steps, status] : {std::pair{2, 0}, std::pair{1, -1}}) {
        SCOPED_TRACE(steps);
        Contour c = square;
        c.corners[1] = steps;  // the bottom side ends `steps` points after corner 0
        EXPECT_EQ(fit(c, &lines, &corners), status);
    }
}

// Adjacent lines exactly parallel have no corner.
TEST(EdgeFitting, ParallelAdjacentSidesFail) {
    Contour c;
    for (int x = 0; x < 20; ++x) {
        c.x.push_back(100 + x);
        c.y.push_back(50);
    }
    for (int x = 0; x < 20; ++x) {
        c.x.push_back(100 + x);
        c.y.push_back(80);
    }
    for (int y = 0; y < 41; ++y) {
        c.x.push_back(90);
        c.y.push_back(50 + y);
    }
    c.corners = {0, 19, 39, 60, 80};
    MarkerEdgeLines lines;
    MarkerCorners corners;
    EXPECT_EQ(fit(c, &lines, &corners), -1);
}

// Points are fitted in ideal coordinates: contour points placed where the lens
// puts a straight ideal line give back that straight line.
TEST(EdgeFitting, FitsInIdealCoordinates) {
    const CameraDistortion barrel = {320.0, 240.0, 30.0, 1.0};
    // An ideal square 100..300 x 60..260: every side's points taken to the
    // observed pixel nearest to them. The rounding stays within half a pixel;
    // the distortion itself moves the points by up to 7 pixels, so fitting
    // the observed points as they are would put the corners pixels off.
    const Contour ideal = squareContour(100, 60, 200);
    Contour observed = ideal;
    double bowed = 0.0;
    for (size_t i = 0; i < ideal.x.size(); ++i) {
        double ox = 0.0, oy = 0.0;
        arCameraIdealToObserved(barrel, ideal.x[i], ideal.y[i], &ox, &oy);
        observed.x[i] = static_cast<int32_t>(std::lround(ox));
        observed.y[i] = static_cast<int32_t>(std::lround(oy));
        bowed = std::max(bowed, std::hypot(ox - ideal.x[i], oy - ideal.y[i]));
    }
    ASSERT_GT(bowed, 4.0);
    MarkerEdgeLines lines;
    MarkerCorners corners;
    ASSERT_EQ(fit(observed, &lines, &corners, barrel), 0);
    const MarkerCorners expected = {{{300, 260}, {100, 260}, {100, 60}, {300, 60}}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(corners[i][0], expected[i][0], 0.5);
        EXPECT_NEAR(corners[i][1], expected[i][1], 0.5);
    }
}

// The lens correction edge fitting uses must be arCameraObservedToIdeal, bit for
// bit, with every pixel kernel: counts that leave points over, points on the
// distortion centre (in any lane of a step), the whole frame and beyond it,
// several lenses.
TEST(ContourToIdeal, EveryKernelIsBitIdenticalToPointByPoint) {
    const CameraDistortion lenses[] = {{309.5, 238.25, 38.5, 0.9987},
                                       {320.0, 240.0, 60.0, 1.0},
                                       {300.0, 200.0, 0.0, 0.5},
                                       {321.5, 239.25, -45.0, 0.98}};
    for (const CameraDistortion& dist : lenses) {
        std::vector<int32_t> xs, ys;
        for (int y = -40; y < 520; y += 7)
            for (int x = -60; x < 700; x += 5) {
                xs.push_back(x);
                ys.push_back(y);
            }
        // The centre in each lane of a step and among the points left over.
        for (int k = 0; k < 5; ++k) {
            xs.push_back(320);
            ys.push_back(240);
            for (int pad = 0; pad < k; ++pad) {
                xs.push_back(17);
                ys.push_back(400);
            }
        }
        auto cases = [](int all) {
            std::vector<std::pair<PixelKernel, int>> list;
            for (PixelKernel k : detecttest::runnableKernels())
                for (int count : {0, 1, 2, 3, 5, all, all - 1, all - 2, all - 3})
                    list.push_back({k, count});
            return list;
        };
        for (const auto& [kernel, count] : cases(static_cast<int>(xs.size()))) {
            SCOPED_TRACE(testing::Message()
                         << "lens " << dist[0] << "," << dist[1] << "," << dist[2] << "; " << count
                         << " points, " << detecttest::kernelName(kernel));
            const detecttest::TrackerPtr tracker =
                detecttest::stageTracker(detecttest::cameraOfSize(640, 480), kernel);
            std::vector<double> batch(2 * static_cast<size_t>(count) + 2, -7.0);
            arContourToIdeal(tracker.get(), dist, xs.data(), ys.data(), count, batch.data());
            int differing = 0;
            for (int j = 0; j < count; ++j) {
                double x, y;
                arCameraObservedToIdeal(dist, xs[j], ys[j], &x, &y);
                differing += std::memcmp(&x, &batch[2 * j], sizeof x) != 0 ||
                             std::memcmp(&y, &batch[2 * j + 1], sizeof y) != 0;
            }
            EXPECT_EQ(differing, 0);
            EXPECT_EQ(batch[2 * count], -7.0);  // nothing written past the last point
        }
    }
}
