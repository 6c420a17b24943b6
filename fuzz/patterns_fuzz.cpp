// Pattern files: any bytes into an empty store (a fresh context each time). A pattern that loads
// must be usable by identification: its norms are positive and finite, and correlating a sample
// against it gives a confidence within -1..1.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "fuzz/scratch_files.h"
#include "morun/detect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::writeScratchFile("patt.fuzz", data, size);
    ArTracker* tracker = arTrackerCreate(arCameraParamOfSize(1, 1), ArTrackerSettings{});
    if (!tracker) std::abort();
    struct Destroy {
        ArTracker* tracker;
        ~Destroy() { arTrackerDestroy(tracker); }
    } destroy{tracker};
    const PatternStore& store = arTrackerPatterns(tracker);
    const int id = arPatternLoad(tracker, path.c_str());
    if (id == -1) {
        if (store.patternCount != 0 || store.slotUsed[0] != 0) std::abort();
        return 0;
    }
    if (id != 0 || store.patternCount != 1 || store.slotUsed[0] != 1) std::abort();
    for (double norm : store.colourNorm[0]) {
        if (!(norm > 0.0) || !std::isfinite(norm)) std::abort();
    }
    PatternSample sample;
    for (int k = 0; k < kPatternBlockValues; ++k) sample[k] = static_cast<uint8_t>(k * 7);
    int32_t pattern = 0, direction = 0;
    double confidence = 0.0;
    arPatternCorrelate(tracker, sample, &pattern, &direction, &confidence);
    if (!(confidence >= -1.0 - 1e-9 && confidence <= 1.0 + 1e-9)) std::abort();
    if (pattern < -1 || pattern > 0 || direction < -1 || direction > 3) std::abort();
    return 0;
}
