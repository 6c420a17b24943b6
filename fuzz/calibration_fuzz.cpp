// Calibration files: any bytes, one to three records asked for. A record that
// loads must be usable everywhere after the loader: rescaled to the capture
// sizes the viewer meets, and through both directions of the lens model.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "fuzz/scratch_files.h"
#include "morun/camera.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::writeScratchFile("camera_calib.dat", data, size);
    const int count = 1 + static_cast<int>(size / kCameraParamFileBytes) % 3;
    CameraParam params[3];
    if (arCameraParamLoad(path.c_str(), count, params) != 0) return 0;
    // A record that loaded came from whole records on disk.
    if (size < static_cast<size_t>(count) * kCameraParamFileBytes) std::abort();
    for (int i = 0; i < count; ++i) {
        if (!arCameraParamIsUsable(params[i])) std::abort();
        constexpr int kSizes[][2] = {{64, 48}, {640, 480}, {1920, 1080}};
        for (const auto& capture : kSizes) {
            CameraParam resized;
            arCameraParamResize(params[i], capture[0], capture[1], &resized);
            double ix = 0, iy = 0, ox = 0, oy = 0;
            arCameraObservedToIdeal(resized.distortion, capture[0] / 3.0, capture[1] / 5.0, &ix,
                                    &iy);
            arCameraIdealToObserved(resized.distortion, ix, iy, &ox, &oy);
        }
    }
    return 0;
}
