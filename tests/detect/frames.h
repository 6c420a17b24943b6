// Frames drawn in code for the detection tests and benchmarks: a known truth,
// dark shapes on a light background, in the capture layout (blue, green, red,
// fourth byte; rows packed top row first).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "morun/camera.h"
#include "morun/detect.h"
#include "tests/support/stage_tracker.h"

namespace detecttest {

constexpr uint8_t kLight = 255;
constexpr uint8_t kDark = 0;

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Frame(int w, int h, uint8_t grey = kLight)
        : width(w), height(h), pixels(static_cast<size_t>(w) * h * 4, grey) {}

    // The frame as detection takes it.
    ImageView data() const { return imageViewPacked(pixels.data(), width, height); }
    void set(int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t fourth = 255) {
        uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = fourth;
    }
    void grey(int x, int y, uint8_t value) { set(x, y, value, value, value); }
    void dark(int x, int y) { grey(x, y, kDark); }
    void light(int x, int y) { grey(x, y, kLight); }
    bool isDark(int x, int y, int threshold = 100) const {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        return p[0] + p[1] + p[2] <= 3 * threshold;
    }
    // x0..x1, y0..y1 inclusive.
    void fillRect(int x0, int y0, int x1, int y1, uint8_t value = kDark) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) grey(x, y, value);
    }
    // Pixels whose centre lies inside the polygon (even-odd rule).
    void fillPolygon(const std::vector<std::array<double, 2>>& points, uint8_t value = kDark) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                bool inside = false;
                for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
                    const double xi = points[i][0], yi = points[i][1];
                    const double xj = points[j][0], yj = points[j][1];
                    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi)
                        inside = !inside;
                }
                if (inside) grey(x, y, value);
            }
        }
    }
};

// A frame from rows of text: '#' dark, anything else light.
inline Frame frameFromArt(const std::vector<std::string>& rows) {
    Frame f(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            if (rows[y][x] == '#') f.dark(x, y);
    return f;
}

using testsupport::stageTracker;
using testsupport::TrackerPtr;
using testsupport::useKernel;

// A camera without distortion for frames of width x height.
inline CameraParam cameraOfSize(int width, int height) {
    return testsupport::plainCamera(width, height);
}

// The corners of a square of side `side` pixels centred at (cx, cy), turned by
// `angleDeg` clockwise on the screen; the first corner is the top-left one
// before turning.
inline std::vector<std::array<double, 2>> turnedSquare(double cx, double cy, double side,
                                                       double angleDeg) {
    const double a = angleDeg * M_PI / 180.0, c = std::cos(a), s = std::sin(a), h = side / 2;
    std::vector<std::array<double, 2>> points;
    for (const auto& p : {std::array<double, 2>{-h, -h}, {h, -h}, {h, h}, {-h, h}})
        points.push_back({cx + c * p[0] - s * p[1], cy + s * p[0] + c * p[1]});
    return points;
}

// Random frames with different textures: salt-and-pepper at several densities,
// random rectangles and lines, or both. Deterministic for a seed.
inline Frame randomFrame(uint32_t seed, int width, int height) {
    std::mt19937 rng(seed);
    Frame f(width, height);
    const int kind = static_cast<int>(rng() % 3);
    if (kind != 1) {
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double density = 0.05 + 0.6 * unit(rng);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (unit(rng) < density) f.grey(x, y, static_cast<uint8_t>(rng() % 101));
    }
    if (kind != 0) {
        const int shapes = 5 + static_cast<int>(rng() % 40);
        for (int i = 0; i < shapes; ++i) {
            const int x0 = static_cast<int>(rng() % width), y0 = static_cast<int>(rng() % height);
            const int w = 1 + static_cast<int>(rng() % (width / 3));
            const int h = 1 + static_cast<int>(rng() % (height / 3));
            if (rng() % 2) {
                f.fillRect(x0, y0, std::min(width - 1, x0 + w), std::min(height - 1, y0 + h));
            } else {
                // A thin diagonal line: corner-touching pixels only.
                const int dir = rng() % 2 ? 1 : -1;
                for (int t = 0; t < w; ++t) {
                    const int x = x0 + t * dir, y = y0 + t;
                    if (x >= 0 && x < width && y < height) f.dark(x, y);
                }
            }
        }
        // Holes so that rectangles become rings, U and V shapes.
        const int holes = static_cast<int>(rng() % 20);
        for (int i = 0; i < holes; ++i) {
            const int x0 = static_cast<int>(rng() % width), y0 = static_cast<int>(rng() % height);
            f.fillRect(x0, y0, std::min(width - 1, x0 + 1 + static_cast<int>(rng() % 20)),
                       std::min(height - 1, y0 + 1 + static_cast<int>(rng() % 20)), kLight);
        }
    }
    return f;
}

// A comb whose outline contour tracing gives up on: 30 teeth of 200 pixels
// hanging from a bar at (20, 10) .. (80, 11), each adding about 400 contour
// points, more than kMaxContourLength in all.
inline void drawLongOutline(Frame* f) {
    f->fillRect(20, 10, 80, 11);
    for (int x = 20; x <= 80; x += 2) f->fillRect(x, 12, x, 211);
}

// Isolated dark pixels on every other column of every other row of a 640 x
// 480 frame: 319 x 239 components, more provisional labels than the table holds.
inline Frame dotsFrame() {
    Frame f(640, 480);
    for (int y = 1; y < 479; y += 2)
        for (int x = 1; x < 639; x += 2) f.dark(x, y);
    return f;
}

// The worst case for merging: bands of a row of isolated dots (each a new
// label) closed by a full row beneath that merges them all, one merge per dot.
// `bands` bands of 3 rows from row 1, columns first .. width - 1 - first; each
// band creates (width - 2 * first) / 2 labels (rounded up).
inline Frame combFrame(int width, int height, int bands, int first = 1) {
    Frame f(width, height);
    for (int band = 0; band < bands && 3 * band + 2 < height - 1; ++band) {
        const int y = 1 + 3 * band;
        for (int x = first; x <= width - 1 - first; x += 2) f.dark(x, y);
        for (int x = first; x <= width - 1 - first; ++x) f.dark(x, y + 1);
    }
    return f;
}

// The pixel kernels this processor can run.
inline std::vector<PixelKernel> runnableKernels() {
    std::vector<PixelKernel> kernels;
    for (PixelKernel k : {PixelKernel::Avx2, PixelKernel::Sse2, PixelKernel::Scalar})
        if (arPixelKernelRunnable(k)) kernels.push_back(k);
    return kernels;
}

inline const char* kernelName(PixelKernel k) {
    return k == PixelKernel::Avx2 ? "avx2" : k == PixelKernel::Sse2 ? "sse2" : "scalar";
}

}  // namespace detecttest
