// Calibration records: file loading, rescaling and the current camera.
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "morun/camera.h"

namespace {

uint64_t readBigEndian(const uint8_t* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

void writeBigEndian(uint64_t value, int count, uint8_t* bytes) {
    for (int i = count - 1; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value & 0xff);
        value >>= 8;
    }
}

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

struct FileCloser {
    FILE* file;
    ~FileCloser() {
        if (file) std::fclose(file);
    }
};

}  // namespace

void arCameraParamDecode(const uint8_t bytes[kCameraParamFileBytes], CameraParam* param) {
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
// record with a non-finite value would spread NaN into every later stage.
bool arCameraParamIsUsable(const CameraParam& param) {
    if (param.width <= 0 || param.height <= 0) return false;
    for (const auto& row : param.projection) {
        for (double value : row) {
            if (!std::isfinite(value)) return false;
        }
    }
    for (double value : param.distortion) {
        if (!std::isfinite(value)) return false;
    }
    return param.distortion[kDistScale] != 0.0;
}

int arCameraParamLoad(const char* path, int count, CameraParam* params) {
    if (count < 1) return -1;
    FileCloser file{std::fopen(path, "rb")};
    if (!file.file) return -1;
    for (int i = 0; i < count; ++i) {
        uint8_t bytes[kCameraParamFileBytes];
        if (std::fread(bytes, 1, sizeof bytes, file.file) != sizeof bytes) return -1;
        CameraParam record;
        arCameraParamDecode(bytes, &record);
        if (!arCameraParamIsUsable(record)) return -1;
        params[i] = record;
    }
    return 0;
}

int arCameraParamResize(const CameraParam& source, int width, int height, CameraParam* dest) {
    assert(dest != &source);
    assert(source.width > 0);  // the loader refuses any other width
    dest->width = width;
    dest->height = height;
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
