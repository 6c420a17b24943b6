// Texture images (uncompressed BMP and TGA, square) and the texture pool.
//
// Every header value is checked before it is used: the pixel offset, bits per
// pixel, row padding and row order come from the header, and the rows must lie
// inside the file before a pixel buffer is allocated. Buffers are RGBA, top row
// of the picture first.
#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <new>

#include "morun/console.h"
#include "morun/files.h"
#include "morun/model.h"

namespace {

constexpr const char* kUnitPath = ".\\GLMeshio";
constexpr int kBmpFileHeaderBytes = 14;
constexpr int kBmpInfoHeaderBytes = 40;  // the smallest header that has the fields below
constexpr int kBmpMaskBytes = 12;        // BI_BITFIELDS masks after the info header
constexpr int kTgaHeaderBytes = 18;
constexpr uint32_t kBmpUncompressed = 0;
constexpr uint32_t kBmpBitFields = 3;
static_assert(int64_t{kMqoMaxTextureEdge} * kMqoMaxTextureEdge * 4 <= (int64_t{1} << 28),
              "one pixel buffer stays within 256 MiB");

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

enum class ImageKind { kBmp, kTga, kPng, kJpg };

// Where the stored rows are and how to read them.
struct ImageLayout {
    int edge = 0;             // width = height, pixels
    int bytesPerPixel = 0;    // 1, 3 or 4
    int64_t pixelOffset = 0;  // file offset of the first stored row
    int64_t rowStride = 0;    // bytes from one stored row to the next, padding included
    bool topDown = false;     // the first stored row is the top of the picture
    bool rightToLeft = false;
};

struct TgaHeader {
    int idLength = 0;
    int colourMapType = 0;
    int imageType = 0;  // 2 uncompressed true colour, 3 uncompressed grey
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0;
    int descriptor = 0;  // bit 5: top row stored first; bit 4: rows stored right to left
};

uint32_t readLe16(const unsigned char* b) {
    return b[0] | b[1] << 8;
}
uint32_t readLe32(const unsigned char* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

int64_t fileLength(FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return info.st_size;
}

bool readAt(FILE* file, int64_t offset, unsigned char* bytes, size_t count) {
    return std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(bytes, 1, count, file) == count;
}

// The kind from the path's last three characters, compared lower-cased. Any
// other ending is rewritten in place to "bmp" and read as BMP: a.BMP becomes
// a.bmp, a.gif a.bmp, a.jpeg a.jbmp. A path of fewer than three characters has
// no ending to rewrite and is tried as BMP as it stands.
ImageKind imageKindFromPath(char* path) {
    const size_t length = std::strlen(path);
    if (length < 3) return ImageKind::kBmp;
    char* ending = path + length - 3;
    char lower[4] = {};
    for (int i = 0; i < 3; ++i) {
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(ending[i])));
    }
    if (std::strcmp(lower, "tga") == 0) return ImageKind::kTga;
    if (std::strcmp(lower, "png") == 0) return ImageKind::kPng;
    if (std::strcmp(lower, "jpg") == 0) return ImageKind::kJpg;
    std::memcpy(ending, "bmp", 3);
    return ImageKind::kBmp;
}

void printReadError(const char* path) {
    consolePrintf("%s:テクスチャ読み込みエラー[%s]\n", kUnitPath, path);
}

void printUnsupportedFormat(const char* path) {
    consolePrintf("このテクスチャは対応できないフォーマット→%s\n", path);
}

// True when `edge` x `edge` stored rows of `layout` lie inside the file.
bool rowsFitFile(const ImageLayout& layout, int64_t fileBytes) {
    return layout.pixelOffset + layout.rowStride * layout.edge <= fileBytes;
}

bool edgeIsUsable(int64_t width, int64_t height) {
    return width > 0 && width <= kMqoMaxTextureEdge && height == width;
}

// A colour BMP: "BM", an info header of 40 bytes or more, 24 or 32 bits per
// pixel, uncompressed (or 32-bit bit fields in the usual B, G, R byte order),
// square; a negative height stores the top row first.
bool readBmpLayout(FILE* file, int64_t fileBytes, ImageLayout* layout) {
    unsigned char h[kBmpFileHeaderBytes + kBmpInfoHeaderBytes + kBmpMaskBytes] = {};
    if (!readAt(file, 0, h, kBmpFileHeaderBytes + kBmpInfoHeaderBytes)) return false;
    if (h[0] != 'B' || h[1] != 'M') return false;
    const int64_t pixelOffset = readLe32(h + 10);
    const int64_t infoBytes = readLe32(h + 14);
    const int64_t width = static_cast<int32_t>(readLe32(h + 18));
    const int64_t height = static_cast<int32_t>(readLe32(h + 22));
    const uint32_t bitsPerPixel = readLe16(h + 28);
    const uint32_t compression = readLe32(h + 30);
    if (infoBytes < kBmpInfoHeaderBytes || pixelOffset < kBmpFileHeaderBytes + infoBytes) {
        return false;
    }
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return false;
    if (compression == kBmpBitFields && bitsPerPixel == 32) {
        if (!readAt(file, kBmpFileHeaderBytes + kBmpInfoHeaderBytes,
                    h + kBmpFileHeaderBytes + kBmpInfoHeaderBytes, kBmpMaskBytes)) {
            return false;
        }
        const unsigned char* masks = h + kBmpFileHeaderBytes + kBmpInfoHeaderBytes;
        if (readLe32(masks) != 0x00ff0000 || readLe32(masks + 4) != 0x0000ff00 ||
            readLe32(masks + 8) != 0x000000ff) {
            return false;
        }
    } else if (compression != kBmpUncompressed) {
        return false;
    }
    if (!edgeIsUsable(width, height < 0 ? -height : height)) return false;
    layout->edge = static_cast<int>(width);
    layout->bytesPerPixel = static_cast<int>(bitsPerPixel / 8);
    layout->pixelOffset = pixelOffset;
    layout->rowStride = (width * bitsPerPixel + 31) / 32 * 4;  // rows padded to 4 bytes
    layout->topDown = height < 0;
    layout->rightToLeft = false;
    return rowsFitFile(*layout, fileBytes);
}

bool readTgaHeader(FILE* file, TgaHeader* header) {
    unsigned char h[kTgaHeaderBytes];
    if (!readAt(file, 0, h, sizeof h)) return false;
    header->idLength = h[0];
    header->colourMapType = h[1];
    header->imageType = h[2];
    header->width = static_cast<int>(readLe16(h + 12));
    header->height = static_cast<int>(readLe16(h + 14));
    header->bitsPerPixel = h[16];
    header->descriptor = h[17];
    return true;
}

// Rows follow the header and the image ID field; only images without a colour
// map are read, so nothing else comes first.
bool tgaLayout(const TgaHeader& header, int64_t fileBytes, ImageLayout* layout) {
    if (header.colourMapType != 0 || !edgeIsUsable(header.width, header.height)) return false;
    layout->edge = header.width;
    layout->bytesPerPixel = header.bitsPerPixel / 8;
    layout->pixelOffset = kTgaHeaderBytes + header.idLength;
    layout->rowStride = int64_t{header.width} * layout->bytesPerPixel;
    layout->topDown = (header.descriptor & 0x20) != 0;
    layout->rightToLeft = (header.descriptor & 0x10) != 0;
    return rowsFitFile(*layout, fileBytes);
}

// Colour TGA: uncompressed true colour of 24 or 32 bits (the fourth byte is alpha).
bool readColourTgaLayout(FILE* file, int64_t fileBytes, ImageLayout* layout) {
    TgaHeader header;
    if (!readTgaHeader(file, &header)) return false;
    if (header.imageType != 2 || (header.bitsPerPixel != 24 && header.bitsPerPixel != 32)) {
        return false;
    }
    return tgaLayout(header, fileBytes, layout);
}

// Reads the stored rows into the RGBA buffer: colour rows fill R, G, B and A
// (255 unless the fourth byte is alpha), alpha rows fill A only. False when a
// row cannot be read.
bool readRows(FILE* file, const ImageLayout& layout, unsigned char* rgba, bool colour,
              bool alphaFromFourthByte) {
    std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[layout.rowStride]);
    if (!row || std::fseek(file, static_cast<long>(layout.pixelOffset), SEEK_SET) != 0) {
        return false;
    }
    const int edge = layout.edge;
    for (int y = 0; y < edge; ++y) {
        if (std::fread(row.get(), 1, layout.rowStride, file) !=
            static_cast<size_t>(layout.rowStride)) {
            return false;
        }
        const int destY = layout.topDown ? y : edge - 1 - y;
        for (int x = 0; x < edge; ++x) {
            const unsigned char* src = row.get() + int64_t{x} * layout.bytesPerPixel;
            const int destX = layout.rightToLeft ? edge - 1 - x : x;
            unsigned char* dest = rgba + (int64_t{destY} * edge + destX) * 4;
            if (colour) {  // stored B, G, R
                dest[0] = src[2];
                dest[1] = src[1];
                dest[2] = src[0];
                dest[3] = alphaFromFourthByte ? src[3] : 255;
            } else {  // alpha image: its grey byte or its fourth byte
                dest[3] = layout.bytesPerPixel == 1 ? src[0] : src[3];
            }
        }
    }
    return true;
}

enum class AlphaResult { kMerged, kLeftOut, kSizeMismatch };

// Replaces the alpha of `rgba` (edge x edge) with the alpha image's values.
AlphaResult mergeAlphaImage(char* alphaPath, int edge, unsigned char* rgba) {
    const ImageKind kind = imageKindFromPath(alphaPath);
    if (kind != ImageKind::kTga && kind != ImageKind::kPng) {
        consolePrintf("アルファのファイルに対応できない→%s\n", alphaPath);
        return AlphaResult::kLeftOut;
    }
    File file(fileOpenRegular(alphaPath, "rb", nullptr));
    if (!file) {
        printReadError(alphaPath);
        return AlphaResult::kLeftOut;
    }
    if (kind == ImageKind::kPng) {
        printUnsupportedFormat(alphaPath);
        return AlphaResult::kLeftOut;
    }
    TgaHeader header;
    if (!readTgaHeader(file.get(), &header)) return AlphaResult::kLeftOut;
    if (header.width != edge) return AlphaResult::kSizeMismatch;
    // Grey 8-bit or true colour 32-bit only; anything else is left out quietly.
    const bool grey = header.imageType == 3 && header.bitsPerPixel == 8;
    const bool trueColour = header.imageType == 2 && header.bitsPerPixel == 32;
    ImageLayout layout;
    if (!(grey || trueColour) || !tgaLayout(header, fileLength(file.get()), &layout)) {
        return AlphaResult::kLeftOut;
    }
    // The rows were checked to lie inside the file, so a failed read is an I/O
    // error; the alpha read so far stays.
    readRows(file.get(), layout, rgba, /*colour*/ false, false);
    return AlphaResult::kMerged;
}

}  // namespace

std::unique_ptr<unsigned char[]> mqoReadTextureImage(char* texturePath, char* alphaPath,
                                                     int* size) {
    // No colour image, no texture, even when an alpha image exists.
    if (!texturePath) return nullptr;
    const ImageKind kind = imageKindFromPath(texturePath);
    File file(fileOpenRegular(texturePath, "rb", nullptr));
    if (!file) {
        printReadError(texturePath);
        return nullptr;
    }
    if (kind == ImageKind::kPng || kind == ImageKind::kJpg) {
        printUnsupportedFormat(texturePath);
        return nullptr;
    }
    const int64_t fileBytes = fileLength(file.get());
    ImageLayout layout;
    const bool readable = kind == ImageKind::kTga
                              ? readColourTgaLayout(file.get(), fileBytes, &layout)
                              : readBmpLayout(file.get(), fileBytes, &layout);
    if (!readable) {
        printReadError(texturePath);
        return nullptr;
    }
    const size_t bytes = static_cast<size_t>(layout.edge) * layout.edge * 4;
    std::unique_ptr<unsigned char[]> rgba(new (std::nothrow) unsigned char[bytes]);
    if (!rgba) return nullptr;
    const bool alphaInFile = kind == ImageKind::kTga && layout.bytesPerPixel == 4;
    if (!readRows(file.get(), layout, rgba.get(), /*colour*/ true, alphaInFile)) {
        printReadError(texturePath);
        return nullptr;
    }
    file.reset();
    if (alphaPath &&
        mergeAlphaImage(alphaPath, layout.edge, rgba.get()) == AlphaResult::kSizeMismatch) {
        return nullptr;
    }
    *size = layout.edge;
    return rgba;
}

int mqoSetTexturePool(char* texturePath, char* alphaPath) {
    // A request without an alpha path also matches a slot loaded with one.
    for (int i = 0; i < mqoModule.textureCount; ++i) {
        const MqoTextureSlot& slot = mqoModule.texturePool[i];
        if (slot.alphaLevel != 255) continue;
        if (texturePath && std::strcmp(texturePath, slot.texturePath.data()) != 0) continue;
        if (alphaPath && std::strcmp(alphaPath, slot.alphaPath.data()) != 0) continue;
        return static_cast<int>(slot.textureHandle);
    }
    if (mqoModule.textureCount == kMqoMaxTextures) {
        consolePrintf("%s:mqoSetTexturePool テクスチャ読み込み領域不足\n", kUnitPath);
        return -1;
    }
    int size = 0;
    const std::unique_ptr<unsigned char[]> rgba =
        mqoReadTextureImage(texturePath, alphaPath, &size);
    if (!rgba) return -1;  // the pool keeps no trace of a failed registration

    MqoTextureSlot& slot = mqoModule.texturePool[mqoModule.textureCount];
    slot = MqoTextureSlot{};
    // The paths as opened, after the extension rewrite; cut to the slot's size.
    if (texturePath) std::strncpy(slot.texturePath.data(), texturePath, kMqoPoolPathBytes - 1);
    if (alphaPath) std::strncpy(slot.alphaPath.data(), alphaPath, kMqoPoolPathBytes - 1);
    slot.alphaLevel = 255;
    slot.size = size;
    const MqoTextureUploader& uploader = mqoModule.uploader;
    slot.textureHandle = uploader.upload ? uploader.upload(uploader.user, rgba.get(), size)
                                         : static_cast<uint32_t>(mqoModule.textureCount) + 1;
    ++mqoModule.textureCount;
    return static_cast<int>(slot.textureHandle);
}
