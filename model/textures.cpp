// Texture images and the texture pool.
//
// The kind of an image comes from its first bytes. BMP is read here, with
// every header value checked before it is used (palette size and place, pixel
// offset, row padding and order, RLE runs that stay inside the picture); PNG,
// JPEG and TGA go through stb_image after their size has been checked from the
// header. Buffers are RGBA, top row of the picture first.
#include <sys/stat.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include "morun/files.h"
#include "morun/jpeg_tables.h"
#include "morun/model.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#define STBI_MAX_DIMENSIONS kMqoMaxTextureSide
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

constexpr size_t kBmpFileHeaderBytes = 14;
constexpr size_t kBmpInfoHeaderBytes = 40;  // the smallest header that has the fields below
constexpr size_t kTgaHeaderBytes = 18;
constexpr size_t kMaxImageFileBytes = size_t{256} << 20;

struct Decoded {
    MqoTextureImage image;
    bool hasAlpha = false;  // the file stores alpha (else A is 255)
};

enum class ReadResult { kRead, kReadError, kUnsupported };

uint32_t le16(const unsigned char* b) {
    return b[0] | b[1] << 8;
}
uint32_t le32(const unsigned char* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

void note(morun::Diagnostics* diagnostics, const char* path, const char* detail) {
    diagnostics->push_back({morun::DiagnosticKind::BadFile, mqoReadableName(path), detail});
}

bool sizeIsUsable(int64_t width, int64_t height) {
    return width > 0 && height > 0 && width <= kMqoMaxTextureSide && height <= kMqoMaxTextureSide &&
           width * height <= kMqoMaxTexturePixels;
}

bool readWholeFile(const char* path, std::vector<unsigned char>* bytes) {
    FILE* file = fileOpenRegular(path, "rb", nullptr);
    if (!file) return false;
    struct stat info;
    bool ok = fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode) &&
              static_cast<uint64_t>(info.st_size) <= kMaxImageFileBytes;
    if (ok) {
        bytes->resize(static_cast<size_t>(info.st_size));
        ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    }
    std::fclose(file);
    return ok;
}

// The value of `mask`'s bits in `pixel`, scaled to 0..255; 255 without a mask.
unsigned char maskedChannel(uint32_t pixel, uint32_t mask, unsigned char none) {
    if (mask == 0) return none;
    const int shift = std::countr_zero(mask);
    const uint32_t top = mask >> shift;
    return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / top);
}

// RLE8 or RLE4 runs into palette indices, `indices` width x height with row 0
// the bottom row. Runs and deltas that leave the picture stop there: the
// column never passes the width, however many runs a line has, so neither
// the counter nor the time spent can grow with the file beyond its bytes.
bool decodeBmpRle(const std::vector<unsigned char>& f, size_t at, int width, int height, bool four,
                  std::vector<unsigned char>* indices) {
    int x = 0, y = 0;  // 0 <= x <= width, 0 <= y < height
    // Puts `count` indices, index(i) for i = 0 .. count - 1, from column x on.
    const auto put = [&](int count, auto index) {
        const int inside = std::min(count, width - x);
        unsigned char* row = indices->data() + static_cast<size_t>(y) * width;
        for (int i = 0; i < inside; ++i) row[x + i] = index(i);
        x += inside;
    };
    while (at + 2 <= f.size()) {
        const int count = f[at], value = f[at + 1];
        at += 2;
        if (count > 0) {  // a run: one index, or two nibbles taking turns
            put(count, [&](int i) {
                return static_cast<unsigned char>(four ? ((i % 2 == 0) ? value >> 4 : value & 15)
                                                       : value);
            });
        } else if (value == 0) {  // end of line
            x = 0;
            ++y;
        } else if (value == 1) {  // end of picture
            return true;
        } else if (value == 2) {  // delta
            if (at + 2 > f.size()) return false;
            x = std::min(width, x + f[at]);
            y += f[at + 1];
            at += 2;
        } else {  // `value` indices as they stand, padded to whole 16-bit words
            const size_t bytes = four ? (value + 1) / 2 : value;
            if (at + bytes > f.size()) return false;
            put(value, [&](int i) {
                return static_cast<unsigned char>(
                    four ? ((i % 2 == 0) ? f[at + i / 2] >> 4 : f[at + i / 2] & 15) : f[at + i]);
            });
            at += bytes + (bytes & 1);
        }
        if (y >= height) return true;
    }
    return true;  // a file that ends without its end marker keeps what it had
}

ReadResult decodeBmp(const std::vector<unsigned char>& f, Decoded* out) {
    if (f.size() < kBmpFileHeaderBytes + kBmpInfoHeaderBytes) return ReadResult::kReadError;
    const size_t pixelOffset = le32(&f[10]);
    const size_t infoBytes = le32(&f[14]);
    const int64_t width = static_cast<int32_t>(le32(&f[18]));
    const int64_t rawHeight = static_cast<int32_t>(le32(&f[22]));
    const int bits = static_cast<int>(le16(&f[28]));
    const uint32_t compression = le32(&f[30]);
    const uint32_t coloursUsed = le32(&f[46]);
    if (infoBytes < kBmpInfoHeaderBytes || infoBytes > f.size()) return ReadResult::kUnsupported;
    const bool topDown = rawHeight < 0;
    const int64_t height = topDown ? -rawHeight : rawHeight;
    if (!sizeIsUsable(width, height)) return ReadResult::kReadError;
    const bool rle = compression == 1 || compression == 2;
    const bool bitFields = compression == 3 || compression == 6;
    const bool knownBits =
        bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
    if (!knownBits || (compression == 1 && bits != 8) || (compression == 2 && bits != 4) ||
        (bitFields && bits != 16 && bits != 32) || (!rle && !bitFields && compression != 0) ||
        (rle && topDown)) {
        return ReadResult::kUnsupported;
    }
    // Channel masks: from the header (or after it) for bit fields, else 5-5-5
    // for 16 bits and bytes B, G, R for 32.
    uint32_t masks[3] = {0x7c00, 0x03e0, 0x001f};
    if (bits == 32) {
        masks[0] = 0x00ff0000;
        masks[1] = 0x0000ff00;
        masks[2] = 0x000000ff;
    }
    size_t afterHeader = kBmpFileHeaderBytes + infoBytes;
    if (bitFields) {
        const size_t at = kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
        if (at + 12 > f.size()) return ReadResult::kReadError;
        for (int i = 0; i < 3; ++i) masks[i] = le32(&f[at + 4 * i]);
        if (infoBytes == kBmpInfoHeaderBytes) afterHeader += 12;
    }
    // The palette: coloursUsed entries, or all the bits can name.
    std::array<std::array<unsigned char, 3>, 256> palette{};
    if (bits <= 8) {
        const size_t entries = coloursUsed == 0 ? size_t{1} << bits : coloursUsed;
        if (entries > (size_t{1} << bits) || afterHeader + 4 * entries > f.size()) {
            return ReadResult::kReadError;
        }
        for (size_t i = 0; i < entries; ++i) {
            const unsigned char* e = &f[afterHeader + 4 * i];
            palette[i] = {e[2], e[1], e[0]};
        }
    }
    if (pixelOffset >= f.size()) return ReadResult::kReadError;

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    MqoTextureImage& image = out->image;
    image.width = w;
    image.height = h;
    image.rgba.assign(static_cast<size_t>(w) * h * 4, 255);
    const auto store = [&](int x, int fileRow, const std::array<unsigned char, 3>& rgb) {
        const int y = topDown ? fileRow : h - 1 - fileRow;
        unsigned char* d = &image.rgba[(static_cast<size_t>(y) * w + x) * 4];
        d[0] = rgb[0];
        d[1] = rgb[1];
        d[2] = rgb[2];
    };
    if (rle) {
        std::vector<unsigned char> indices(static_cast<size_t>(w) * h, 0);
        if (!decodeBmpRle(f, pixelOffset, w, h, compression == 2, &indices)) {
            return ReadResult::kReadError;
        }
        for (int row = 0; row < h; ++row) {
            for (int x = 0; x < w; ++x)
                store(x, row, palette[indices[static_cast<size_t>(row) * w + x]]);
        }
        return ReadResult::kRead;
    }
    const size_t stride = (static_cast<size_t>(w) * bits + 31) / 32 * 4;
    if (pixelOffset + stride * h > f.size()) return ReadResult::kReadError;
    for (int row = 0; row < h; ++row) {
        const unsigned char* r = &f[pixelOffset + stride * row];
        for (int x = 0; x < w; ++x) {
            if (bits <= 8) {
                const size_t bit = static_cast<size_t>(x) * bits;
                const int index = (r[bit / 8] >> (8 - bits - bit % 8)) & ((1 << bits) - 1);
                store(x, row, palette[index]);
            } else if (bits == 24) {
                store(x, row, {r[3 * x + 2], r[3 * x + 1], r[3 * x]});
            } else {
                const uint32_t pixel = bits == 16 ? le16(r + 2 * x) : le32(r + 4 * x);
                store(x, row,
                      {maskedChannel(pixel, masks[0], 0), maskedChannel(pixel, masks[1], 0),
                       maskedChannel(pixel, masks[2], 0)});
            }
        }
    }
    return ReadResult::kRead;
}

// A TGA's stored pixels, or its run-length packets walked to the last pixel,
// must lie inside the file: stb_image would pad what is missing with black.
bool tgaDataFits(const std::vector<unsigned char>& f, int64_t pixels) {
    const int type = f[2];
    const int64_t mapBytes = f[1] == 1 ? int64_t{le16(&f[5])} * ((f[7] + 7) / 8) : 0;
    const int64_t pixelBytes = (f[16] + 7) / 8;
    int64_t at = static_cast<int64_t>(kTgaHeaderBytes) + f[0] + mapBytes;
    const int64_t size = static_cast<int64_t>(f.size());
    if (type == 1 || type == 2 || type == 3) return at + pixels * pixelBytes <= size;
    for (int64_t done = 0; done < pixels;) {
        if (at >= size) return false;
        const int header = f[at++];
        const int64_t count = (header & 0x7f) + 1;
        at += (header & 0x80) ? pixelBytes : count * pixelBytes;
        done += count;
    }
    return at <= size;
}

ReadResult decodeWithStb(const std::vector<unsigned char>& f, bool tga, Decoded* out) {
    if (f.size() > static_cast<size_t>(INT32_MAX)) return ReadResult::kReadError;
    if (tga) {
        if (f.size() < kTgaHeaderBytes) return ReadResult::kReadError;
        const int type = f[2];
        const bool known =
            type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
        if (!known || f[1] > 1) return ReadResult::kUnsupported;
    }
    if (!tga && f[0] == 0xff && !jpegHuffmanTablesFit(f.data(), f.size()))
        return ReadResult::kReadError;
    int width = 0, height = 0, channels = 0;
    const int size = static_cast<int>(f.size());
    if (!stbi_info_from_memory(f.data(), size, &width, &height, &channels)) {
        return tga ? ReadResult::kUnsupported : ReadResult::kReadError;
    }
    if (!sizeIsUsable(width, height)) return ReadResult::kReadError;
    if (tga && !tgaDataFits(f, int64_t{width} * height)) return ReadResult::kReadError;
    stbi_uc* rgba = stbi_load_from_memory(f.data(), size, &width, &height, &channels, 4);
    if (!rgba) return ReadResult::kReadError;
    out->image.width = width;
    out->image.height = height;
    out->image.rgba.assign(rgba, rgba + static_cast<size_t>(width) * height * 4);
    out->hasAlpha = channels == 2 || channels == 4;
    stbi_image_free(rgba);
    // stb_image honours a TGA's row order but not its column order (bit 4).
    if (tga && (f[17] & 0x10)) {
        for (int y = 0; y < height; ++y) {
            unsigned char* row = &out->image.rgba[static_cast<size_t>(y) * width * 4];
            for (int x = 0; x < width / 2; ++x) {
                std::swap_ranges(row + 4 * x, row + 4 * x + 4, row + 4 * (width - 1 - x));
            }
        }
    }
    return ReadResult::kRead;
}

// Any image we read, by its first bytes.
ReadResult decodeImageFile(const char* path, Decoded* out) {
    std::vector<unsigned char> f;
    if (!readWholeFile(path, &f)) return ReadResult::kReadError;
    const auto startsWith = [&f](std::initializer_list<unsigned char> magic) {
        return f.size() >= magic.size() && std::equal(magic.begin(), magic.end(), f.begin());
    };
    if (startsWith({'B', 'M'})) return decodeBmp(f, out);
    if (startsWith({0x89, 'P', 'N', 'G'}) || startsWith({0xff, 0xd8, 0xff})) {
        return decodeWithStb(f, /*tga*/ false, out);
    }
    return decodeWithStb(f, /*tga*/ true, out);  // TGA has no mark of its own
}

}  // namespace

int mqoReadTextureImage(const char* texturePath, const char* alphaPath, MqoTextureImage* image,
                        morun::Diagnostics* diagnostics) {
    // No colour image, no texture, even when an alpha image exists.
    if (!texturePath) return -1;
    Decoded colour;
    switch (decodeImageFile(texturePath, &colour)) {
        case ReadResult::kRead:
            break;
        case ReadResult::kReadError:
            note(diagnostics, texturePath, kMqoTextureUnreadable);
            return -1;
        case ReadResult::kUnsupported:
            note(diagnostics, texturePath, kMqoTextureUnsupported);
            return -1;
    }
    if (alphaPath) {
        Decoded alpha;
        const ReadResult read = decodeImageFile(alphaPath, &alpha);
        if (read == ReadResult::kReadError) note(diagnostics, alphaPath, kMqoAlphaUnreadable);
        if (read == ReadResult::kUnsupported) note(diagnostics, alphaPath, kMqoAlphaUnsupported);
        if (read == ReadResult::kRead) {
            if (alpha.image.width != colour.image.width ||
                alpha.image.height != colour.image.height) {
                note(diagnostics, alphaPath, kMqoAlphaSizeMismatch);
                return -1;
            }
            // Its own alpha when it has one, else its grey.
            std::vector<unsigned char>& d = colour.image.rgba;
            const std::vector<unsigned char>& a = alpha.image.rgba;
            for (size_t i = 0; i < d.size(); i += 4) {
                d[i + 3] = alpha.hasAlpha ? a[i + 3]
                                          : static_cast<unsigned char>(
                                                (a[i] * 77 + a[i + 1] * 150 + a[i + 2] * 29) >> 8);
            }
        }
    }
    *image = std::move(colour.image);
    return 0;
}

MqoTextureImage mqoResampleRgba(const MqoTextureImage& image, int width, int height) {
    MqoTextureImage out;
    out.width = width;
    out.height = height;
    out.rgba.resize(static_cast<size_t>(width) * height * 4);
    const auto sample = [&image](int x, int y, int c) {
        x = std::clamp(x, 0, image.width - 1);
        y = std::clamp(y, 0, image.height - 1);
        return static_cast<double>(image.rgba[(static_cast<size_t>(y) * image.width + x) * 4 + c]);
    };
    for (int y = 0; y < height; ++y) {
        // Texel centres map to texel centres.
        const double sy = (y + 0.5) * image.height / height - 0.5;
        const int y0 = static_cast<int>(std::floor(sy));
        const double fy = sy - y0;
        for (int x = 0; x < width; ++x) {
            const double sx = (x + 0.5) * image.width / width - 0.5;
            const int x0 = static_cast<int>(std::floor(sx));
            const double fx = sx - x0;
            for (int c = 0; c < 4; ++c) {
                const double top = sample(x0, y0, c) * (1 - fx) + sample(x0 + 1, y0, c) * fx;
                const double bottom =
                    sample(x0, y0 + 1, c) * (1 - fx) + sample(x0 + 1, y0 + 1, c) * fx;
                out.rgba[(static_cast<size_t>(y) * width + x) * 4 + c] =
                    static_cast<unsigned char>(std::lround(top * (1 - fy) + bottom * fy));
            }
        }
    }
    return out;
}

namespace {

MqoFileIdentity fileIdentity(const char* path) {
    struct stat info;
    if (!path || ::stat(path, &info) != 0) return {};
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Whether a request for `path` (naming `file`) is the slot's `slotPath`
// (naming `slotFile`): one file, or one spelling where no file is known.
bool sameFile(const char* path, const MqoFileIdentity& file, const char* slotPath,
              const MqoFileIdentity& slotFile) {
    if (file.inode != 0 || slotFile.inode != 0)
        return file.device == slotFile.device && file.inode == slotFile.inode;
    return std::strcmp(path, slotPath) == 0;
}

// The name of slot `index`'s texture once `uploader` has it.
uint32_t upload(const MqoTextureUploader& uploader, int index, const MqoTextureImage& image) {
    return uploader.upload
               ? uploader.upload(uploader.user, image.rgba.data(), image.width, image.height)
               : static_cast<uint32_t>(index) + 1;
}

}  // namespace

int mqoSetTexturePool(MqoTexturePool* pool, const char* texturePath, const char* alphaPath,
                      morun::Diagnostics* diagnostics) {
    // A slot answers every spelling of its files, so each file is decoded
    // once however a model names it. A request without an alpha path also
    // matches a slot loaded with one.
    const MqoFileIdentity textureFile = fileIdentity(texturePath);
    const MqoFileIdentity alphaFile = fileIdentity(alphaPath);
    for (int i = 0; i < pool->textureCount; ++i) {
        const MqoTextureSlot& slot = pool->slots[i];
        if (slot.alphaLevel != 255) continue;
        if (texturePath &&
            !sameFile(texturePath, textureFile, slot.texturePath.data(), slot.textureFile))
            continue;
        if (alphaPath && !sameFile(alphaPath, alphaFile, slot.alphaPath.data(), slot.alphaFile))
            continue;
        return i;
    }
    const char* path = texturePath ? texturePath : alphaPath;
    if (pool->textureCount == kMqoMaxTextures) {
        diagnostics->push_back({morun::DiagnosticKind::LimitReached,
                                path ? mqoReadableName(path) : std::string(), kMqoTexturePoolFull});
        return -1;
    }
    // Paths the slot cannot hold could never match it again.
    if ((texturePath && std::strlen(texturePath) >= kMqoPoolPathBytes) ||
        (alphaPath && std::strlen(alphaPath) >= kMqoPoolPathBytes)) {
        note(diagnostics, path, kMqoTexturePathTooLong);
        return -1;
    }
    MqoTextureImage image;
    if (mqoReadTextureImage(texturePath, alphaPath, &image, diagnostics) != 0) return -1;

    const int index = pool->textureCount;
    MqoTextureSlot& slot = pool->slots[index];
    slot = MqoTextureSlot{};
    if (texturePath) std::strncpy(slot.texturePath.data(), texturePath, kMqoPoolPathBytes - 1);
    if (alphaPath) std::strncpy(slot.alphaPath.data(), alphaPath, kMqoPoolPathBytes - 1);
    slot.textureFile = textureFile;
    slot.alphaFile = alphaFile;
    slot.alphaLevel = 255;
    slot.width = image.width;
    slot.height = image.height;
    ++pool->textureCount;
    if (pool->uploadLater) {
        slot.waiting = std::move(image);
    } else {
        slot.textureHandle = upload(pool->uploader, index, image);
    }
    return index;
}

void mqoTexturePoolUpload(MqoTexturePool* pool, const MqoTextureUploader& uploader) {
    pool->uploader = uploader;
    pool->uploadLater = false;
    for (int i = 0; i < pool->textureCount; ++i) {
        MqoTextureSlot& slot = pool->slots[i];
        if (slot.textureHandle != 0) continue;  // uploaded as it was pooled
        slot.textureHandle = upload(uploader, i, slot.waiting);
        slot.waiting = MqoTextureImage{};  // the pixels' memory goes now
    }
}

void mqoTexturePoolRelease(MqoTexturePool* pool) {
    const MqoTextureUploader& uploader = pool->uploader;
    for (int i = 0; i < pool->textureCount; ++i) {
        const uint32_t name = pool->slots[i].textureHandle;
        if (uploader.release && name != 0) uploader.release(uploader.user, name);
    }
    pool->slots.fill(MqoTextureSlot{});
    pool->textureCount = 0;
}
