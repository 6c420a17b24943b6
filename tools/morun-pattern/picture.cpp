// Marker pictures: the checks every tool makes before using one, and area
// averages over parts of it.
#include <algorithm>
#include <cmath>

#include "marker_tools.h"

namespace {

// Plane p (0 blue, 1 green, 2 red) of pixel `index`, laid on white paper.
double onWhite(const BgraImage& picture, size_t index, int plane) {
    // Composites over white. A value of 0 with alpha 128 gives 0 x 0.502 + 255 x 0.498, about 127.
    // Full alpha keeps the value, and zero alpha gives 255.
    const double alpha = picture.pixels[index * 4 + 3] / 255.0;
    return picture.pixels[index * 4 + plane] * alpha + 255.0 * (1.0 - alpha);
}

}  // namespace

// Rejects a picture that is not square, is smaller than kMinMarkerPictureSide, or whose border
// ring has too small a share of dark pixels. On failure *error gives the measured size or dark
// share.
bool markerPictureCheck(const BgraImage& picture, std::string* error) {
    if (picture.width != picture.height) {
        *error = "the picture is " + std::to_string(picture.width) + " x " +
                 std::to_string(picture.height) +
                 " pixels; a marker picture is square (the whole marker, border included)";
        return false;
    }
    const int side = picture.width;
    if (side < kMinMarkerPictureSide) {
        *error = "the picture is " + std::to_string(side) + " pixels across; at least " +
                 std::to_string(kMinMarkerPictureSide) + " are needed";
        return false;
    }
    // The border: pixels whose centre (i + 0.5) / side lies below 1/4 or above 3/4 on some axis.
    auto inBorder = [side](int i) {
        // The centre test multiplied through by 4 side to stay in integers: (i + 0.5) / side < 1/4
        // becomes 4 (2i + 1) < 2 side. For side 8, pixels 0, 1, 6 and 7 are border and pixels 2 to
        // 5 are not.
        return 4 * (2 * i + 1) < 2 * side || 4 * (2 * i + 1) > 6 * side;
    };
    long border = 0, dark = 0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            if (!inBorder(x) && !inBorder(y)) continue;
            const size_t index = static_cast<size_t>(y) * side + x;
            const double sum = onWhite(picture, index, 0) + onWhite(picture, index, 1) +
                               onWhite(picture, index, 2);
            ++border;
            // A pixel is dark when the mean of its three composited planes is at most
            // kMarkerDarkThreshold.
            if (sum <= 3.0 * kMarkerDarkThreshold) ++dark;
        }
    }
    if (dark < kMinDarkBorderShare * border) {
        *error = "the outer quarter of the picture is not a dark border (" +
                 std::to_string(static_cast<int>(100.0 * dark / border)) +
                 "% dark); a marker picture is the whole marker, its black border a quarter of the "
                 "width on every side";
        return false;
    }
    return true;
}

// Area-weighted mean colour of a rectangle given as fractions of the width and height; pixels cut
// by an edge count by the part inside it. With width 10 and x from 0.25 to 0.5 (pixels 2.5 to 5),
// pixel 2 weighs 0.5 and pixels 3 and 4 weigh 1. A rectangle wholly outside the picture returns
// zeros.
std::array<double, 3> markerPictureAverage(const BgraImage& picture, double x0, double y0,
                                           double x1, double y1) {
    // In pixel units: pixel i spans [i, i + 1].
    const double px0 = x0 * picture.width, px1 = x1 * picture.width;
    const double py0 = y0 * picture.height, py1 = y1 * picture.height;
    // Clamping keeps the loops inside the picture when the rectangle reaches past its edges.
    const int firstX = std::max(0, static_cast<int>(std::floor(px0)));
    const int lastX = std::min(picture.width, static_cast<int>(std::ceil(px1)));
    const int firstY = std::max(0, static_cast<int>(std::floor(py0)));
    const int lastY = std::min(picture.height, static_cast<int>(std::ceil(py1)));
    std::array<double, 3> sum{};
    double weightSum = 0.0;
    for (int y = firstY; y < lastY; ++y) {
        const double wy = std::min(py1, y + 1.0) - std::max(py0, static_cast<double>(y));
        // Skips rows the floor and ceil bounds include that only touch the rectangle at an edge
        // and so carry no area.
        if (wy <= 0.0) continue;
        for (int x = firstX; x < lastX; ++x) {
            const double wx = std::min(px1, x + 1.0) - std::max(px0, static_cast<double>(x));
            if (wx <= 0.0) continue;
            const size_t index = static_cast<size_t>(y) * picture.width + x;
            for (int p = 0; p < 3; ++p) sum[p] += wx * wy * onWhite(picture, index, p);
            weightSum += wx * wy;
        }
    }
    if (weightSum > 0.0) {
        for (double& s : sum) s /= weightSum;
    }
    return sum;
}
