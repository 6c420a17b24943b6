// Detection on arbitrary 64 x 48 frames, with the shipped calibration rescaled
// to that size and the shipped patterns loaded.
// Input: byte 0 the threshold; byte 1 bit 0 set: the pixels follow as blue,
// green, red (3 bytes each), else as grey (1 byte each, copied to all three);
// pixels the input does not reach are white. Each frame goes through
// arFindMarkers twice from an empty history, so the history's carry-over runs
// too and every input gives the same result.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "morun/camera.h"
#include "morun/detect.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

void checkMarkers(const DetectedMarker* markers, int count) {
    if (count < 0 || count > kMaxMarkers || (count > 0 && !markers)) std::abort();
    for (int i = 0; i < count; ++i) {
        const DetectedMarker& m = markers[i];
        if (m.area <= 0 || m.area > kWidth * kHeight) std::abort();
        if (m.patternId < -1 || m.patternId >= kMaxPatterns) std::abort();
        if (m.direction < -1 || m.direction > 3) std::abort();
        if (!(m.confidence >= -1.0 - 1e-9 && m.confidence <= 1.0 + 1e-9)) std::abort();
        // The centroid of pixels of the frame lies inside it.
        if (!(m.centre[0] >= 0 && m.centre[0] <= kWidth - 1 && m.centre[1] >= 0 &&
              m.centre[1] <= kHeight - 1)) {
            std::abort();
        }
    }
}

// The context every input is found on (the history is forgotten before each).
ArTracker* tracker = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    CameraParam shipped;
    if (arCameraParamLoad(MORUN_SOURCE_DIR "/Data/camera_calib.dat", 1, &shipped) != 0) {
        std::abort();
    }
    CameraParam small;
    arCameraParamResize(shipped, kWidth, kHeight, &small);
    ArTrackerSettings settings;
    arTrackerSettingsUseMethod(&settings, TrackingMethod::Specified);
    tracker = arTrackerCreate(small, settings);
    if (!tracker || arPatternLoad(tracker, MORUN_SOURCE_DIR "/Data/patt.morun") != 0 ||
        arPatternLoad(tracker, MORUN_SOURCE_DIR "/Data/patt.jinja") != 1) {
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int threshold = data[0];
    const bool colour = data[1] & 1;
    const uint8_t* pixels = data + 2;
    const size_t pixelBytes = size - 2;
    static std::array<uint8_t, kWidth * kHeight * 4> frame;
    for (int i = 0; i < kWidth * kHeight; ++i) {
        uint8_t* out = &frame[i * 4];
        for (int c = 0; c < 3; ++c) {
            const size_t at = colour ? static_cast<size_t>(i) * 3 + c : static_cast<size_t>(i);
            out[c] = at < pixelBytes ? pixels[at] : 255;
        }
        out[3] = 255;
    }
    arMarkerHistoryReset(tracker);
    for (int pass = 0; pass < 2; ++pass) {
        const DetectedMarker* markers = nullptr;
        int count = -1;
        const int result = arFindMarkers(tracker, imageViewPacked(frame.data(), kWidth, kHeight), threshold,
                                         &markers, &count);
        if (result == -1) {
            if (count != 0) std::abort();
            continue;
        }
        if (result != 0) std::abort();
        checkMarkers(markers, count);
    }
    return 0;
}
