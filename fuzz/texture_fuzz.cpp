// Texture images: a colour image, BMP or TGA, and optionally a TGA alpha image.
// Input: one byte of flags (bit 0: colour image is TGA, bit 1: an alpha image
// follows), with an alpha image two more bytes giving the colour image's length
// (little-endian), then the colour image bytes and the alpha image bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/scratch_files.h"
#include "morun/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool tga = data[0] & 1;
    const bool withAlpha = data[0] & 2;
    size_t at = 1;
    size_t colourBytes = size - at;
    if (withAlpha) {
        if (size < 3) return 0;
        colourBytes = std::min<size_t>(data[1] | data[2] << 8, size - 3);
        at = 3;
    }
    std::string colourPath =
        fuzzsupport::writeScratchFile(tga ? "c.tga" : "c.bmp", data + at, colourBytes);
    std::string alphaPath;
    if (withAlpha) {
        alphaPath = fuzzsupport::writeScratchFile("a.tga", data + at + colourBytes,
                                                  size - at - colourBytes);
    }
    int edge = -1;
    std::unique_ptr<unsigned char[]> rgba =
        mqoReadTextureImage(colourPath.data(), withAlpha ? alphaPath.data() : nullptr, &edge);
    if (!rgba) return 0;
    if (edge < 1 || edge > kMqoMaxTextureEdge) std::abort();
    // Every pixel of the picture came from the file: no more than the file holds.
    if (static_cast<size_t>(edge) * edge * 3 > colourBytes) std::abort();
    volatile unsigned sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(edge) * edge * 4; ++i) sum = sum + rgba[i];
    return 0;
}
