// Still images through stb: bounded decoding with a reason for every failure.
#include <cstring>

#include "tool_common.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_MAX_DIMENSIONS kMaxImageSide
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

constexpr size_t kMaxImageFileBytes = size_t{256} << 20;

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool imageRead(const std::string& path, BgraImage* image, std::string* error) {
    std::vector<uint8_t> file;
    if (!readFileBytes(path, kMaxImageFileBytes, &file, error)) return false;
    if (file.size() > static_cast<size_t>(INT32_MAX)) {
        *error = "cannot read " + path + ": the file is too large";
        return false;
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, 4);
    if (!rgba) {
        *error = "cannot read " + path + ": " + stbi_failure_reason();
        return false;
    }
    const size_t count = static_cast<size_t>(width) * height;
    image->width = width;
    image->height = height;
    image->pixels.resize(count * 4);
    for (size_t i = 0; i < count; ++i) {
        image->pixels[i * 4 + 0] = rgba[i * 4 + 2];
        image->pixels[i * 4 + 1] = rgba[i * 4 + 1];
        image->pixels[i * 4 + 2] = rgba[i * 4 + 0];
        image->pixels[i * 4 + 3] = rgba[i * 4 + 3];
    }
    stbi_image_free(rgba);
    return true;
}

bool imageWritePng(const std::string& path, const BgraImage& image, std::string* error) {
    if (image.width < 1 || image.height < 1 || image.width > kMaxImageSide ||
        image.height > kMaxImageSide ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
        *error = "cannot write " + path + ": bad image size";
        return false;
    }
    std::vector<uint8_t> rgba(image.pixels.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i + 0] = image.pixels[i + 2];
        rgba[i + 1] = image.pixels[i + 1];
        rgba[i + 2] = image.pixels[i + 0];
        rgba[i + 3] = image.pixels[i + 3];
    }
    std::vector<uint8_t> png;
    if (!stbi_write_png_to_func(appendBytes, &png, image.width, image.height, 4, rgba.data(),
                                image.width * 4)) {
        *error = "cannot write " + path + ": PNG encoding failed";
        return false;
    }
    return writeFileAtomic(path, png.data(), png.size(), error);
}
