// A camera's calibration: the frame size it was made for, the projection from
// camera coordinates to pixels and the lens distortion.
//
// Camera coordinates: mm, x right, y down, z forward. Image coordinates:
// pixels, x right, y down, pixel (x, y) centred on integer (x, y). Observed =
// where the lens put a point in the frame; ideal = where a distortion-free
// camera would have.
//
// Files: the binary form (records of 136 bytes, one per frame size, as
// morun-calib writes them; Data/camera_calib.dat) and the JSON form
// ({"width", "height", "projection", "distortion": {"centreX", "centreY",
// "factor", "scale"}}, as `morun-calib show` prints it).
#pragma once

#include <array>
#include <string>

#include "morun/result.h"

namespace morun {

using Point2 = std::array<double, 2>;
// 3 rows x 4 columns, row-major: element [r][c].
using Matrix3x4 = std::array<std::array<double, 4>, 3>;

// The lens model: an observed point lies at centre + (1 - factor x 1e-8 x d^2)
// (ideal - centre) x scale, d being the distance of (ideal - centre) x scale
// from the centre in pixels.
struct LensDistortion {
    double centreX = 0.0;  // pixels
    double centreY = 0.0;
    double factor = 0.0;  // radial, x 1e-8 per squared pixel
    double scale = 1.0;
};

class Calibration {
public:
    // The first record of a calibration file, either form.
    static Result<Calibration> load(const std::string& path);
    // The calibration a frame of width x height needs from a file: its record
    // of exactly that size, else its first record rescaled (forFrame).
    static Result<Calibration> loadForFrame(const std::string& path, int width, int height);
    // A distortion-free camera of width x height pixels (1 .. 16384) whose focal
    // lengths are the width and whose principal point is the middle: for frames
    // that only need a size.
    static Result<Calibration> ideal(int width, int height);
    // A calibration from its values, checked as a file's are.
    static Result<Calibration> fromValues(int width, int height, const Matrix3x4& projection,
                                          const LensDistortion& distortion);

    // Writes the calibration to `path`: the JSON form when the name ends in
    // ".json", the binary one otherwise. The file is replaced whole or not at
    // all.
    Result<void> save(const std::string& path) const;

    // This calibration for frames of width x height, as the viewer rescales
    // it: by the width ratio alone. Refused when the frame's aspect ratio
    // differs from the calibration's by more than 1%, whose pictures a
    // rescaling cannot make right.
    Result<Calibration> forFrame(int width, int height) const;

    int width() const { return width_; }
    int height() const { return height_; }
    const Matrix3x4& projection() const { return projection_; }
    const LensDistortion& distortion() const { return distortion_; }

    Point2 idealToObserved(const Point2& ideal) const;
    Point2 observedToIdeal(const Point2& observed) const;

private:
    Calibration() = default;
    int width_ = 0;
    int height_ = 0;
    Matrix3x4 projection_{};
    LensDistortion distortion_{};
};

}  // namespace morun
