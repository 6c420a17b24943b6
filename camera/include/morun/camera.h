// Camera model: the calibration record, its binary file, rescaling to the
// capture size, and the lens-distortion model. No state: which calibration a
// tracker uses is the tracker's (morun/detect.h).
//
// Image coordinates: pixels, x right, y down, pixel (x, y) centred on integer
// (x, y). Observed = where the lens put a point in the frame; ideal = where a
// distortion-free camera would have put it.
//
// Calibration file: records of exactly kCameraParamFileBytes bytes, no header;
// every field big-endian: width (int32), height (int32), projection (12 doubles,
// row-major), distortion (4 doubles: centreX, centreY, factor, scale).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "morun/result.h"

constexpr int kCameraParamFileBytes = 4 + 4 + 12 * 8 + 4 * 8;
static_assert(kCameraParamFileBytes == 136, "the calibration record is 136 bytes on disk");

// Largest frame a calibration can be for, pixels per side.
constexpr int kCameraMaxFrameSide = 16384;

// Indices into CameraParam::distortion.
constexpr int kDistCentreX = 0;  // distortion centre, pixels
constexpr int kDistCentreY = 1;
constexpr int kDistFactor = 2;  // radial coefficient, applied as factor x 1e-8 per squared pixel
constexpr int kDistScale = 3;   // dimensionless scale between ideal and observed offsets

using CameraDistortion = std::array<double, 4>;

// 3 rows x 4 columns of doubles, row-major: element [r][c].
using Matrix3x4 = std::array<std::array<double, 4>, 3>;

// A rigid transform, 3 rows x 4 columns, row-major: rotation R in the left 3x3
// block, translation t in the last column. Maps a point p in marker coordinates
// (mm, origin at the marker centre, z out of the marker face) to R p + t in
// camera coordinates (mm, x right, y down, z forward).
using Transform3x4 = Matrix3x4;

struct CameraParam {
    int32_t width = 0;  // pixels the calibration is valid for
    int32_t height = 0;
    // Maps homogeneous camera coordinates (x right, y down, z forward, mm) to
    // image pixels; row 2 gives the depth term.
    Matrix3x4 projection{};
    CameraDistortion distortion{};
};

// Most records a calibration file may hold: one per capture size is plenty.
constexpr int kCameraMaxRecords = 64;

// The records of the calibration file at `path`, in order: every whole record,
// at most `maxRecords` (1 .. kCameraMaxRecords); bytes after the last record
// read are ignored. An error names the file and says why: FileNotFound (it does
// not open, or is not a regular file: a FIFO or device is refused without
// blocking), BadFile (not one whole record), BadCalibration (a record that is
// not usable, which one and which check, arCameraParamProblem),
// InvalidArgument (no path, or maxRecords out of range).
morun::Result<std::vector<CameraParam>> arCameraParamRead(const char* path, int maxRecords);

// Reads `count` consecutive records from `path` into params[0..count-1], as
// arCameraParamRead: 0, or -1 (params untouched) when it fails or the file
// holds fewer than `count` records.
int arCameraParamLoad(const char* path, int count, CameraParam* params);

// Reads every record of `path` into params[0..*count-1]: at least one, at most
// `capacity`, as arCameraParamRead. -1 (params untouched) when it fails.
int arCameraParamLoadAll(const char* path, CameraParam* params, int capacity, int* count);

// The calibration for a capture of width x height out of records[0..count-1]:
// the first record of exactly that size, or else the first record rescaled
// (arCameraParamResize). *aspectDiffers says whether the record used is for
// another aspect ratio than the capture's, whose picture the rescaling cannot
// make right (the caller says so once). Always 0.
int arCameraParamForCapture(const CameraParam* records, int count, int width, int height,
                            CameraParam* dest, bool* aspectDiffers);

// A usable, distortion-free calibration of width x height pixels (1 ..
// kCameraMaxFrameSide): focal lengths of the width, the principal point and
// the distortion centre in the middle. For frames that only need a size, such
// as a pattern read from a photo.
CameraParam arCameraParamOfSize(int width, int height);

// Rescales `source` to a capture of width x height into `dest` (not `source`).
// Only the width ratio is used: a capture with another aspect ratio keeps the
// width's scale on both axes. Always 0.
int arCameraParamResize(const CameraParam& source, int width, int height, CameraParam* dest);

// Observed -> ideal: inverts ro = r (1 - p r^2) by exactly three Newton steps
// from r = ro, so a round trip comes back close to, not onto, the start.
int arCameraObservedToIdeal(const CameraDistortion& dist, double observedX, double observedY,
                            double* idealX, double* idealY);

// Ideal -> observed, in closed form. Inline: pose refinement calls it for
// every corner of every candidate rotation.
inline int arCameraIdealToObserved(const CameraDistortion& dist, double idealX, double idealY,
                                   double* observedX, double* observedY) {
    const double cx = dist[kDistCentreX];
    const double cy = dist[kDistCentreY];
    const double p = dist[kDistFactor] / 100000000.0;
    const double s = dist[kDistScale];
    const double x = (idealX - cx) * s;
    const double y = (idealY - cy) * s;
    if (x == 0.0 && y == 0.0) {
        *observedX = cx;
        *observedY = cy;
        return 0;
    }
    const double d = 1.0 - p * (x * x + y * y);
    *observedX = cx + x * d;
    *observedY = cy + y * d;
    return 0;
}

// The 136 on-disk bytes of one record, and back. Decoding checks nothing;
// arCameraParamIsUsable says whether a record can be loaded: width and height
// 1 .. kCameraMaxFrameSide, every value finite, focal lengths (projection[0][0],
// projection[1][1]) positive, the principal point (projection[0][2],
// projection[1][2]) within one frame size of the frame (-width .. 2 width,
// -height .. 2 height), and scale not 0.
void arCameraParamEncode(const CameraParam& param, uint8_t bytes[kCameraParamFileBytes]);
void arCameraParamDecode(const uint8_t bytes[kCameraParamFileBytes], CameraParam* param);
bool arCameraParamIsUsable(const CameraParam& param);
// Why a record is not usable, in a few words for a message; null when it is.
const char* arCameraParamProblem(const CameraParam& param);
