// Texture images: a colour image of any kind we read (BMP, TGA, PNG, JPEG,
// told apart by their bytes) and optionally an alpha image.
// Input: one byte of flags (bit 1: an alpha image follows), with an alpha image
// two more bytes giving the colour image's length (little-endian), then the
// colour image bytes and the alpha image bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/scratch_files.h"
#include "morun/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool withAlpha = data[0] & 2;
    size_t at = 1;
    size_t colourBytes = size - at;
    if (withAlpha) {
        if (size < 3) return 0;
        colourBytes = std::min<size_t>(data[1] | data[2] << 8, size - 3);
        at = 3;
    }
    std::string colourPath = fuzzsupport::writeScratchFile("c.img", data + at, colourBytes);
    std::string alphaPath;
    if (withAlpha) {
        alphaPath = fuzzsupport::writeScratchFile("a.tga", data + at + colourBytes,
                                                  size - at - colourBytes);
    }
    MqoTextureImage image;
    morun::Diagnostics diagnostics;
    if (mqoReadTextureImage(colourPath.c_str(), withAlpha ? alphaPath.c_str() : nullptr, &image,
                            &diagnostics) != 0) {
        if (diagnostics.empty()) std::abort();  // a refusal always says why
        return 0;
    }
    if (image.width < 1 || image.height < 1 || image.width > kMqoMaxTextureSide ||
        image.height > kMqoMaxTextureSide ||
        int64_t{image.width} * image.height > kMqoMaxTexturePixels ||
        image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        std::abort();
    }
    volatile unsigned sum = 0;
    for (const unsigned char byte : image.rgba) sum = sum + byte;
    return 0;
}
