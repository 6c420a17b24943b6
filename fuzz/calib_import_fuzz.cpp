// morun-calib import: any bytes as a calibration in OpenCV's file format
// (YAML or XML), through the checks that run before OpenCV's reader and then
// the reader and the fit. Nothing may crash, throw, hang or grow without bound;
// a calibration that comes back is usable and its fit error finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "calibrate.h"
#include "scratch_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::writeScratchFile("calib.yml", data, size);
    CameraParam param;
    double worstPx = -1.0;
    std::string error;
    if (calibImportOpenCv(path, &param, &worstPx, &error)) {
        if (!arCameraParamIsUsable(param) || !std::isfinite(worstPx) || worstPx < 0.0)
            std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    return 0;
}
