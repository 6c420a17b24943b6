// Calibration records: reading and writing the file's records, their checks and rescaling.
#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "morun/camera.h"
#include "morun/files.h"

namespace {

// Converts calibration records between CameraParam and a fixed byte layout, checks that a decoded
// record could come from a camera, reads consecutive records from a file and fits one to a capture
// size. A record is two 4-byte sizes, then the projection's twelve doubles row by row, then the
// four distortion values; every number is stored most significant byte first, each double as its 8
// IEEE bits. arCameraParamRead decodes records until maxRecords or a short read and refuses the
// whole file at the first record arCameraParamProblem rejects; the Load wrappers reduce its Result
// to 0 or -1. arCameraParamForCapture picks the record of the capture's size, or else the first,
// and rescales it with arCameraParamResize.
uint64_t readBigEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

// Fills from the last byte backwards, so the lowest byte of value lands at bytes[count - 1]; bits
// above count bytes are dropped.
void writeBigEndian(uint64_t value, int count, uint8_t* bytes) {
    for (int i = count - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value & 0xff);
        value >>= 8;
    }
}

// memcpy moves the bits into the double without breaking aliasing rules; for example the bytes 3F
// F0 00 00 00 00 00 00 give 1.0.
double readDouble(const uint8_t* bytes) {
    const uint64_t bits = readBigEndian(bytes, 8);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void writeDouble(double value, uint8_t* bytes) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    writeBigEndian(bits, 8, bytes);
}

// Closes the file on every return path of arCameraParamRead, the error returns included; a null
// file is left alone.
struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

}  // namespace

void arCameraParamDecode(const uint8_t bytes[kCameraParamFileBytes], CameraParam* param) {
    // Read as unsigned and then cast, so a size whose top bit is set becomes negative, which
    // arCameraParamProblem refuses.
    param->width = static_cast<int32_t>(static_cast<uint32_t>(readBigEndian(bytes, 4)));
    param->height = static_cast<int32_t>(static_cast<uint32_t>(readBigEndian(bytes + 4, 4)));
    const uint8_t* p = bytes + 8;
    for (auto& row : param->projection) {
        for (double& value : row) {
            value = readDouble(p);
            p += 8;
        }
    }
    for (double& value : param->distortion) {
        value = readDouble(p);
        p += 8;
    }
}

// The exact inverse of arCameraParamDecode, in the same field order; a negative size is written as
// its two's complement bits.
void arCameraParamEncode(const CameraParam& param, uint8_t bytes[kCameraParamFileBytes]) {
    writeBigEndian(static_cast<uint32_t>(param.width), 4, bytes);
    writeBigEndian(static_cast<uint32_t>(param.height), 4, bytes + 4);
    uint8_t* p = bytes + 8;
    for (const auto& row : param.projection) {
        for (double value : row) {
            writeDouble(value, p);
            p += 8;
        }
    }
    for (double value : param.distortion) {
        writeDouble(value, p);
        p += 8;
    }
}

// Rescaling divides by the width and the distortion inverse by the scale; a
// record with a non-finite value would spread NaN into every later stage. The
// rest asks for a record a camera could have: a frame of at most
// kCameraMaxFrameSide pixels a side, positive focal lengths and the principal
// point within one frame size of the frame (so bytes that are not a
// calibration, such as a text file, and an all-zero projection are refused).
const char* arCameraParamProblem(const CameraParam& param) {
    if (param.width <= 0 || param.height <= 0 || param.width > kCameraMaxFrameSide ||
        param.height > kCameraMaxFrameSide) {
        return "width and height must be 1 to 16384";
    }
    static_assert(kCameraMaxFrameSide == 16384, "the message states the limit");
    for (const auto& row : param.projection) {
        for (double value : row) {
            if (!std::isfinite(value)) return "a projection value is not finite";
        }
    }
    for (double value : param.distortion) {
        if (!std::isfinite(value)) return "a distortion value is not finite";
    }
    const Matrix3x4& p = param.projection;
    // Also refuses an all-zero projection, which would otherwise pass the finiteness checks above.
    if (!(p[0][0] > 0.0 && p[1][1] > 0.0)) return "the focal lengths must be positive";
    const double cx = p[0][2], cy = p[1][2];
    // For a 640 x 480 record, cx must lie in -640 to 1280 and cy in -480 to 960.
    if (cx < -param.width || cx > 2.0 * param.width || cy < -param.height ||
        cy > 2.0 * param.height) {
        return "the principal point lies more than a frame size outside the frame";
    }
    if (param.distortion[kDistScale] == 0.0) return "the distortion scale must not be 0";
    return nullptr;
}

bool arCameraParamIsUsable(const CameraParam& param) {
    return arCameraParamProblem(param) == nullptr;
}

morun::Result<std::vector<CameraParam>> arCameraParamRead(const char* path, int maxRecords) {
    using morun::Error;
    using morun::ErrorCode;
    if (!path || !*path) return Error{ErrorCode::InvalidArgument, "no calibration file named"};
    if (maxRecords < 1 || maxRecords > kCameraMaxRecords) {
        return Error{ErrorCode::InvalidArgument,
                     "a calibration file holds 1 to " + std::to_string(kCameraMaxRecords) +
                         " records"};
    }
    const char* reason = nullptr;
    FileCloser file{fileOpenRegular(path, "rb", &reason)};
    if (!file.file)
        return Error{ErrorCode::FileNotFound, std::string("cannot read ") + path + ": " + reason};
    std::vector<CameraParam> records;
    // At most maxRecords whole records are read; bytes after the last whole record are ignored
    // without an error.
    while (static_cast<int>(records.size()) < maxRecords) {
        uint8_t bytes[kCameraParamFileBytes];
        if (std::fread(bytes, 1, sizeof bytes, file.file) != sizeof bytes) break;
        CameraParam record;
        arCameraParamDecode(bytes, &record);
        if (const char* problem = arCameraParamProblem(record)) {
            // The first record is named by the path alone and later ones by index, so a bad second
            // record reads "path record 1: ...".
            const std::string which =
                records.empty() ? "" : " record " + std::to_string(records.size());
            return Error{ErrorCode::BadCalibration,
                         path + which + ": not a usable calibration: " + problem};
        }
        records.push_back(record);
    }
    // An empty file, or one shorter than a record, ends here rather than returning an empty list.
    if (records.empty()) {
        return Error{ErrorCode::BadFile, std::string(path) + ": shorter than one " +
                                             std::to_string(kCameraParamFileBytes) +
                                             "-byte record"};
    }
    return records;
}

int arCameraParamLoad(const char* path, int count, CameraParam* params) {
    // Succeeds only when the file holds at least count records; on failure params is not written.
    if (count < 1 || count > kCameraMaxRecords) return -1;
    const morun::Result<std::vector<CameraParam>> records = arCameraParamRead(path, count);
    if (!records || static_cast<int>(records->size()) < count) return -1;
    std::copy(records->begin(), records->end(), params);
    return 0;
}

int arCameraParamLoadAll(const char* path, CameraParam* params, int capacity, int* count) {
    // The request is clamped to kCameraMaxRecords, so params receives at most that many records
    // even for a larger capacity; count is set only on success.
    if (capacity < 1) return -1;
    const morun::Result<std::vector<CameraParam>> records =
        arCameraParamRead(path, std::min(capacity, kCameraMaxRecords));
    if (!records) return -1;
    std::copy(records->begin(), records->end(), params);
    *count = static_cast<int>(records->size());
    return 0;
}

int arCameraParamForCapture(const CameraParam* records, int count, int width, int height,
                            CameraParam* dest, bool* aspectDiffers) {
    assert(count >= 1);
    const CameraParam* chosen = &records[0];
    // The first record of matching size wins; with no match the first record of the file is used.
    for (int i = 0; i < count; ++i) {
        if (records[i].width == width && records[i].height == height) {
            chosen = &records[i];
            break;
        }
    }
    // Compared by cross-multiplying whole numbers: 640 x 480 and 320 x 240 agree.
    *aspectDiffers = int64_t{chosen->width} * height != int64_t{chosen->height} * width;
    // Only the width ratio drives the rescaling, so a different aspect ratio is reported through
    // aspectDiffers but not corrected.
    if (chosen->width == width && chosen->height == height) {
        *dest = *chosen;
    } else {
        arCameraParamResize(*chosen, width, height, dest);
    }
    return 0;
}

int arCameraParamResize(const CameraParam& source, int width, int height, CameraParam* dest) {
    assert(dest != &source);
    assert(source.width > 0);  // the loader refuses any other width
    dest->width = width;
    dest->height = height;
    // Rescaling a 640-wide record to 1280 x 720 gives k = 2: the focal lengths and principal point
    // double, the third projection row stays as it is, the distortion centre doubles, the factor
    // is divided by 4 and the scale is kept.
    const double k = static_cast<double>(width) / source.width;
    for (int c = 0; c < 4; ++c) {
        dest->projection[0][c] = k * source.projection[0][c];
        dest->projection[1][c] = k * source.projection[1][c];
        dest->projection[2][c] = source.projection[2][c];
    }
    dest->distortion[kDistCentreX] = k * source.distortion[kDistCentreX];
    dest->distortion[kDistCentreY] = k * source.distortion[kDistCentreY];
    dest->distortion[kDistFactor] = source.distortion[kDistFactor] / (k * k);
    dest->distortion[kDistScale] = source.distortion[kDistScale];
    return 0;
}

// An ideal camera with no distortion factor: for 640 x 480, fx = fy = 640, principal point (320,
// 240), distortion centre the same, scale 1, which passes arCameraParamProblem for any allowed
// size.
CameraParam arCameraParamOfSize(int width, int height) {
    CameraParam param;
    param.width = width;
    param.height = height;
    param.projection = {{{static_cast<double>(width), 0.0, width / 2.0, 0.0},
                         {0.0, static_cast<double>(width), height / 2.0, 0.0},
                         {0.0, 0.0, 1.0, 0.0}}};
    param.distortion = {width / 2.0, height / 2.0, 0.0, 1.0};
    return param;
}
