// What the end-to-end tests of the viewer share: a plain model to stand on a
// marker, finding the viewer's window and reading it back from the screen.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "morun/camera.h"
#include "tests/support/process.h"
#include "tool_common.h"

namespace viewertest {

// A plain box `size` mm wide and tall standing on y = 0, in one colour
// ("r g b", each 0 to 1).
inline std::string boxModel(double size, const char* colour) {
    const double h = size / 2;
    std::string vertices;
    for (int i = 0; i < 8; ++i) {
        vertices += "\t\t" + std::to_string(i & 1 ? h : -h) + " " +
                    std::to_string(i & 2 ? size : 0.0) + " " + std::to_string(i & 4 ? h : -h) +
                    "\n";
    }
    return std::string("Material 1 {\n\t\"paint\" col(") + colour +
           " 1.000) dif(0.800) amb(0.600) emi(0.000) spc(0.000) power(5.00)\n}\n"
           "Object \"box\" {\n\tvisible 15\n\tshading 0\n\tfacet 59.5\n\tvertex 8 {\n" +
           vertices +
           "\t}\n\tface 6 {\n"
           "\t\t4 V(0 2 3 1) M(0)\n\t\t4 V(4 5 7 6) M(0)\n\t\t4 V(0 1 5 4) M(0)\n"
           "\t\t4 V(2 6 7 3) M(0)\n\t\t4 V(0 4 6 2) M(0)\n\t\t4 V(1 3 7 5) M(0)\n\t}\n}\nEof\n";
}

// The viewer's window id, once it is mapped; empty when none appears.
inline std::string findWindowOf(const testsupport::XvfbServer& x,
                                const testsupport::Process& viewer) {
    // --sync waits until the window exists; the viewer's own limit guards a hang.
    auto found = x.run({"timeout", "20", "xdotool", "search", "--sync", "--onlyvisible", "--pid",
                        std::to_string(viewer.pid())});
    const std::string id = found.out.substr(0, found.out.find('\n'));
    return found.exitCode == 0 ? id : "";
}

struct Screen {
    BgraImage image;
    int left = 0, top = 0;  // the window's origin on the screen
    // Mean colour (r, g, b) of the 7 x 7 window pixels around (x, y).
    std::array<double, 3> around(double x, double y) const {
        std::array<double, 3> sum{};
        int n = 0;
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                const int sx = static_cast<int>(std::lround(x)) + dx + left;
                const int sy = static_cast<int>(std::lround(y)) + dy + top;
                if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
                const uint8_t* p = &image.pixels[(static_cast<size_t>(sy) * image.width + sx) * 4];
                sum[0] += p[2], sum[1] += p[1], sum[2] += p[0];
                ++n;
            }
        }
        for (double& v : sum) v /= std::max(n, 1);
        return sum;
    }
};

// The whole screen, and where the window sits on it (without a window manager
// the window may sit partly off-screen).
inline bool takeScreenshot(const testsupport::XvfbServer& x, const std::string& window,
                           Screen* screen) {
    testsupport::TempDir dir;
    auto info = x.run({"xwininfo", "-id", window});
    auto number = [&](const std::string& label) {
        const size_t at = info.out.find(label);
        return at == std::string::npos ? 0 : std::atoi(info.out.c_str() + at + label.size());
    };
    screen->left = number("Absolute upper-left X:");
    screen->top = number("Absolute upper-left Y:");
    std::string error;
    return x.run({"import", "-window", "root", dir.file("s.png")}).exitCode == 0 &&
           imageRead(dir.file("s.png"), &screen->image, &error);
}

// Where a marker point (mm, z up from the face) appears in the window: the
// background is undistorted, so the ideal projection.
inline std::array<double, 2> windowPoint(const CameraParam& calib, const Transform3x4& t, double x,
                                         double y, double z) {
    double camera[3], pixel[3] = {};
    for (int r = 0; r < 3; ++r) camera[r] = t[r][0] * x + t[r][1] * y + t[r][2] * z + t[r][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) pixel[r] += calib.projection[r][c] * camera[c];
        pixel[r] += calib.projection[r][3];
    }
    return {pixel[0] / pixel[2], pixel[1] / pixel[2]};
}

}  // namespace viewertest
