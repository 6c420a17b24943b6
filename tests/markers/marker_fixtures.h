// Fixtures shared by the marker tool tests: marker pictures drawn from a
// function, and pattern files read back the plain way, with "%d", value by value.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tool_common.h"

namespace markerfixtures {

using Bgr = std::array<int, 3>;

// A side x side picture: the outer quarter black, the inner half given by
// `inner` at each pixel centre, in fractions of the inner half (0..1, x right,
// y down).
inline BgraImage drawPicture(int side, const std::function<Bgr(double, double)>& inner) {
    BgraImage picture;
    picture.width = picture.height = side;
    picture.pixels.assign(static_cast<size_t>(side) * side * 4, 255);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double fx = (x + 0.5) / side, fy = (y + 0.5) / side;
            const bool border = fx < 0.25 || fx > 0.75 || fy < 0.25 || fy > 0.75;
            const Bgr bgr = border ? Bgr{0, 0, 0} : inner((fx - 0.25) * 2.0, (fy - 0.25) * 2.0);
            uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * side + x) * 4];
            for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(bgr[k]);
        }
    }
    return picture;
}

inline void writePicture(const std::string& path, const BgraImage& picture) {
    std::string error;
    ASSERT_TRUE(imageWritePng(path, picture, &error)) << error;
}

// The values of a pattern file in file order (direction, plane, row, column),
// read as detection's loader reads them; empty when fewer than 3072 are there.
inline std::vector<int> readPatternFile(const std::string& path) {
    std::vector<int> values;
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return values;
    int v = 0;
    while (values.size() < 3072 && std::fscanf(f, "%d", &v) == 1) values.push_back(v);
    std::fclose(f);
    if (values.size() < 3072) values.clear();
    return values;
}

inline int fileValue(const std::vector<int>& values, int direction, int plane, int row,
                     int column) {
    return values.at(direction * 768 + plane * 256 + row * 16 + column);
}

}  // namespace markerfixtures
