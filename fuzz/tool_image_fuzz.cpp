// The tools' image reader on any bytes: the header checks and the pixel cap
// hold before the decoder runs, so nothing decoded is larger than the cap, and
// a refused file never leaves an image behind.
#include <cstdint>
#include <cstdlib>

#include "tool_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    BgraImage image;
    std::string error;
    if (!imageDecode(file, "fuzz", &image, &error)) {
        if (error.empty() || !image.pixels.empty()) std::abort();
        return 0;
    }
    const int64_t pixels = int64_t{image.width} * image.height;
    if (image.width < 1 || image.height < 1 || pixels > kMaxImagePixels ||
        image.pixels.size() != static_cast<size_t>(pixels) * 4) {
        std::abort();
    }
    return 0;
}
