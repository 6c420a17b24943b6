// Still images through stb: bounded decoding with a reason for every failure.
#include <algorithm>
#include <cstring>

#include "morun/jpeg_tables.h"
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

uint32_t le16(const uint8_t* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8;
}
uint32_t le32(const uint8_t* b) {
    return le16(b) | le16(b + 2) << 16;
}
uint32_t be32(const uint8_t* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

bool startsWith(const std::vector<uint8_t>& file, std::initializer_list<uint8_t> magic) {
    return file.size() >= magic.size() && std::equal(magic.begin(), magic.end(), file.begin());
}

// BMP: what the image library would otherwise take on trust. Its reader takes
// abs() of the height, undefined for INT_MIN, and pads missing rows with black.
const char* checkBmp(const std::vector<uint8_t>& file) {
    constexpr size_t kFileHeader = 14;
    if (file.size() < kFileHeader + 4) return "truncated BMP header";
    const uint32_t headerBytes = le32(&file[kFileHeader]);
    const bool core = headerBytes == 12;  // OS/2: 16-bit sizes, no compression field
    if (file.size() < kFileHeader + (core ? 12 : 20)) return "truncated BMP header";
    int64_t width, height;
    uint32_t bits, compression = 0;
    if (core) {
        width = le16(&file[18]);
        height = static_cast<int16_t>(le16(&file[20]));
        bits = le16(&file[24]);
    } else {
        width = static_cast<int32_t>(le32(&file[18]));
        height = static_cast<int32_t>(le32(&file[22]));
        bits = le16(&file[28]);
        compression = le32(&file[30]);
    }
    if (height == INT32_MIN || width <= 0 || height == 0) return "bad BMP size";
    height = height < 0 ? -height : height;
    if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels)
        return "too many pixels";
    const bool uncompressed = compression == 0 || compression == 3;  // plain, or bit fields
    if (uncompressed && bits >= 1 && bits <= 32) {
        const int64_t rowBytes = (width * bits + 31) / 32 * 4;
        const int64_t pixelOffset = std::max<int64_t>(le32(&file[10]), kFileHeader + headerBytes);
        if (pixelOffset + rowBytes * height > static_cast<int64_t>(file.size()))
            return "truncated BMP data";
    }
    return nullptr;
}

// TGA: stored pixels, or run-length packets walked to the last pixel, must lie
// inside the file; the image library pads what is missing with black.
const char* checkTga(const std::vector<uint8_t>& file, int64_t width, int64_t height) {
    constexpr size_t kHeader = 18;
    if (file.size() < kHeader) return "truncated TGA header";
    const int type = file[2];
    const int64_t mapEntries = le16(&file[5]);
    const int64_t mapBytes = file[1] == 1 ? mapEntries * ((file[7] + 7) / 8) : 0;
    const int64_t pixelBytes = (file[16] + 7) / 8;
    int64_t at = static_cast<int64_t>(kHeader) + file[0] + mapBytes;
    const int64_t size = static_cast<int64_t>(file.size());
    const int64_t pixels = width * height;
    if (type == 1 || type == 2 || type == 3) {
        return at + pixels * pixelBytes > size ? "truncated TGA data" : nullptr;
    }
    if (type == 9 || type == 10 || type == 11) {
        for (int64_t done = 0; done < pixels;) {
            if (at >= size) return "truncated TGA data";
            const int header = file[at++];
            const int64_t count = (header & 0x7f) + 1;
            at += (header & 0x80) ? pixelBytes : count * pixelBytes;
            done += count;
        }
        return at > size ? "truncated TGA data" : nullptr;
    }
    return nullptr;  // the decoder refuses the rest
}

// PNG: the chunks must follow one another to IEND inside the file.
const char* checkPng(const std::vector<uint8_t>& file) {
    size_t at = 8;
    while (at + 12 <= file.size()) {
        const uint32_t length = be32(&file[at]);
        const bool end = std::memcmp(&file[at + 4], "IEND", 4) == 0;
        if (length > file.size() - at - 12) break;
        if (end) return nullptr;
        at += 12 + size_t{length};
    }
    return "truncated PNG data";
}

// JPEG: the end-of-image marker after the first scan. Entropy-coded data never
// holds FF D9 (a data byte FF is followed by 00), so the search is exact.
const char* checkJpeg(const std::vector<uint8_t>& file) {
    static constexpr uint8_t kScan[] = {0xff, 0xda};
    static constexpr uint8_t kEnd[] = {0xff, 0xd9};
    const auto scan = std::search(file.begin(), file.end(), kScan, kScan + 2);
    if (scan == file.end() || std::search(scan, file.end(), kEnd, kEnd + 2) == file.end())
        return "truncated JPEG data";
    return nullptr;
}

// The image's size from its header, and every check that can be made before
// decoding. null when decoding may go ahead.
const char* checkBeforeDecoding(const std::vector<uint8_t>& file) {
    // A BMP's size is read here: the library's header reader gives a top-down
    // file's height negative and takes abs() of INT_MIN.
    if (startsWith(file, {'B', 'M'})) return checkBmp(file);
    // Before the library reads any of it: its header reader builds the tables.
    if (startsWith(file, {0xff, 0xd8}) && !jpegHuffmanTablesFit(file.data(), file.size()))
        return "a Huffman table holds more than 256 codes";
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(file.data(), static_cast<int>(file.size()), &width, &height,
                               &channels)) {
        return stbi_failure_reason();
    }
    if (width < 1 || height < 1) return "bad image size";
    if (int64_t{width} * height > kMaxImagePixels) return "too many pixels";
    if (startsWith(file, {0x89, 'P', 'N', 'G'})) return checkPng(file);
    if (startsWith(file, {0xff, 0xd8})) return checkJpeg(file);
    return checkTga(file, width, height);
}

}  // namespace

bool imageDecode(const std::vector<uint8_t>& file, const std::string& name, BgraImage* image,
                 std::string* error) {
    if (file.size() > static_cast<size_t>(INT32_MAX)) {
        *error = "cannot read " + name + ": the file is too large";
        return false;
    }
    if (const char* problem = checkBeforeDecoding(file)) {
        *error = "cannot read " + name + ": " + problem;
        if (std::strcmp(problem, "too many pixels") == 0) {
            *error += " (at most " + std::to_string(kMaxImagePixels >> 20) + " megapixels and " +
                      std::to_string(kMaxImageSide) + " a side)";
        }
        return false;
    }
    int width = 0, height = 0, channels = 0;
    stbi_uc* rgba = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &width,
                                          &height, &channels, 4);
    if (!rgba) {
        *error = "cannot read " + name + ": " + stbi_failure_reason();
        return false;
    }
    const size_t count = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < count; ++i) std::swap(rgba[i * 4 + 0], rgba[i * 4 + 2]);
    image->width = width;
    image->height = height;
    image->pixels.assign(rgba, rgba + count * 4);
    stbi_image_free(rgba);
    return true;
}

bool imageRead(const std::string& path, BgraImage* image, std::string* error) {
    std::vector<uint8_t> file;
    if (!readFileBytes(path, kMaxImageFileBytes, &file, error)) return false;
    return imageDecode(file, path, image, error);
}

bool imageEncodePng(const BgraImage& image, std::vector<uint8_t>* png, std::string* error) {
    if (image.width < 1 || image.height < 1 || image.width > kMaxImageSide ||
        image.height > kMaxImageSide ||
        image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
        *error = "bad image size";
        return false;
    }
    std::vector<uint8_t> rgba(image.pixels.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i + 0] = image.pixels[i + 2];
        rgba[i + 1] = image.pixels[i + 1];
        rgba[i + 2] = image.pixels[i + 0];
        rgba[i + 3] = image.pixels[i + 3];
    }
    std::vector<uint8_t> bytes;
    if (!stbi_write_png_to_func(appendBytes, &bytes, image.width, image.height, 4, rgba.data(),
                                image.width * 4)) {
        *error = "PNG encoding failed";
        return false;
    }
    *png = std::move(bytes);
    return true;
}

bool imageWritePng(const std::string& path, const BgraImage& image, std::string* error) {
    std::vector<uint8_t> png;
    if (!imageEncodePng(image, &png, error)) {
        *error = "cannot write " + path + ": " + *error;
        return false;
    }
    return writeOutputFile(path, png.data(), png.size(), OutputKind::kBinary, error);
}
