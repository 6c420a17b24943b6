// Fixtures for the model tests: pictures with known pixels written as BMP and
// TGA bytes, a texture pool that records its uploads, and loading.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "morun/model.h"

namespace modeltest {

using Rgba = std::array<uint8_t, 4>;

// A picture with a distinct value in every channel of every pixel; row 0 is the top.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;  // row-major, top row first
    const Rgba& at(int x, int y) const { return pixels[y * width + x]; }
};

inline Picture makePicture(int width, int height, int seed = 0) {
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            p.pixels.push_back({static_cast<uint8_t>(10 + x * 20 + seed),
                                static_cast<uint8_t>(20 + y * 20 + seed),
                                static_cast<uint8_t>(200 - x * 7 - y * 11 + seed),
                                static_cast<uint8_t>(30 + x * 5 + y * 17 + seed)});
        }
    }
    return p;
}

inline void putLe16(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    b[at] = v & 0xff;
    b[at + 1] = (v >> 8) & 0xff;
}
inline void putLe32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
    putLe16(b, at, v & 0xffff);
    putLe16(b, at + 2, v >> 16);
}

struct BmpOptions {
    int bitsPerPixel = 24;     // 24 or 32 are written as pixels; others only in the header
    bool topDown = false;      // negative height
    int gapBytes = 0;          // junk between the headers and the pixels
    uint32_t compression = 0;  // 3: bit fields, masks written after the header
    int headerHeight = 0;      // 0: the picture's height
};

// A BMP of the picture: B, G, R (and a junk fourth byte at 32 bits), rows padded
// to four bytes, bottom row first unless topDown.
inline std::vector<unsigned char> bmpBytes(const Picture& p, const BmpOptions& o = {}) {
    const int bytesPerPixel = o.bitsPerPixel / 8;
    const int stride = (p.width * o.bitsPerPixel + 31) / 32 * 4;
    const int masks = o.compression == 3 ? 12 : 0;
    const int offset = 54 + masks + o.gapBytes;
    std::vector<unsigned char> b(offset + static_cast<size_t>(stride) * p.height, 0xee);
    b[0] = 'B';
    b[1] = 'M';
    putLe32(b, 2, static_cast<uint32_t>(b.size()));
    putLe32(b, 6, 0);
    putLe32(b, 10, offset);
    putLe32(b, 14, 40);
    putLe32(b, 18, p.width);
    const int height = o.headerHeight ? o.headerHeight : p.height;
    putLe32(b, 22, static_cast<uint32_t>(o.topDown ? -height : height));
    putLe16(b, 26, 1);
    putLe16(b, 28, o.bitsPerPixel);
    putLe32(b, 30, o.compression);
    for (int i = 34; i < 54; ++i) b[i] = 0;
    if (masks) {
        putLe32(b, 54, 0x00ff0000);
        putLe32(b, 58, 0x0000ff00);
        putLe32(b, 62, 0x000000ff);
    }
    for (int row = 0; row < p.height; ++row) {
        const int y = o.topDown ? row : p.height - 1 - row;
        for (int x = 0; x < p.width && bytesPerPixel >= 3; ++x) {
            unsigned char* d = &b[offset + static_cast<size_t>(row) * stride + x * bytesPerPixel];
            d[0] = p.at(x, y)[2];
            d[1] = p.at(x, y)[1];
            d[2] = p.at(x, y)[0];
            if (bytesPerPixel == 4) d[3] = 7;  // not alpha in a BMP
        }
    }
    return b;
}

struct TgaOptions {
    int bitsPerPixel = 24;  // 24, 32 (B, G, R, A) or 8 (the picture's alpha as grey)
    int imageType = 2;
    bool topDown = false;      // descriptor bit 5
    bool rightToLeft = false;  // descriptor bit 4
    const char* id = "";       // image ID field
    int colourMapType = 0;
    int headerHeight = 0;  // 0: the picture's height
};

inline std::vector<unsigned char> tgaBytes(const Picture& p, const TgaOptions& o = {}) {
    const int bytesPerPixel = o.bitsPerPixel / 8;
    std::vector<unsigned char> b(18, 0);
    b[0] = static_cast<unsigned char>(std::strlen(o.id));
    b[1] = static_cast<unsigned char>(o.colourMapType);
    b[2] = static_cast<unsigned char>(o.imageType);
    putLe16(b, 12, p.width);
    putLe16(b, 14, o.headerHeight ? o.headerHeight : p.height);
    b[16] = static_cast<unsigned char>(o.bitsPerPixel);
    b[17] = static_cast<unsigned char>((o.topDown ? 0x20 : 0) | (o.rightToLeft ? 0x10 : 0) |
                                       (o.bitsPerPixel == 32 ? 8 : 0));
    for (const char* c = o.id; *c; ++c) b.push_back(static_cast<unsigned char>(*c));
    for (int row = 0; row < p.height; ++row) {
        const int y = o.topDown ? row : p.height - 1 - row;
        for (int col = 0; col < p.width; ++col) {
            const int x = o.rightToLeft ? p.width - 1 - col : col;
            const Rgba& c = p.at(x, y);
            if (bytesPerPixel == 1) {
                b.push_back(c[3]);
            } else {
                b.insert(b.end(), {c[2], c[1], c[0]});
                if (bytesPerPixel == 4) b.push_back(c[3]);
            }
        }
    }
    return b;
}

// A fresh texture pool whose uploads are recorded: names 1, 2, 3 ... in order.
struct RecordedPool {
    std::vector<MqoUploadRecord> uploads;
    MqoTexturePool pool;
    RecordedPool() { pool.uploader = mqoRecordingUploader(&uploads); }
    RecordedPool(const RecordedPool&) = delete;
    RecordedPool& operator=(const RecordedPool&) = delete;
};

using ModelPtr = std::unique_ptr<MqoModel>;

// What one load gave: the model (null when the load failed), its diagnostics
// and, on failure, the error.
struct Loaded {
    ModelPtr model;
    morun::Diagnostics diagnostics;
    morun::Error error;
};

inline Loaded loadModel(const std::string& path, MqoTexturePool* pool, double scale = 1.0) {
    morun::Result<MqoLoadedModel> result = mqoModelLoad(path.c_str(), scale, pool);
    Loaded loaded;
    if (!result) {
        loaded.error = result.error();
        return loaded;
    }
    loaded.model = std::make_unique<MqoModel>(std::move(result->model));
    loaded.diagnostics = std::move(result->diagnostics);
    return loaded;
}

// The diagnostics as "kind|place|detail" lines, for comparing whole lists.
inline std::string diagnosticKindName(morun::DiagnosticKind kind) {
    switch (kind) {
        case morun::DiagnosticKind::FileNotFound:
            return "FileNotFound";
        case morun::DiagnosticKind::BadFile:
            return "BadFile";
        case morun::DiagnosticKind::Skipped:
            return "Skipped";
        case morun::DiagnosticKind::GaveUp:
            return "GaveUp";
        case morun::DiagnosticKind::LimitReached:
            return "LimitReached";
    }
    return "?";
}
inline std::vector<std::string> diagnosticLines(const morun::Diagnostics& diagnostics) {
    std::vector<std::string> lines;
    for (const morun::Diagnostic& d : diagnostics)
        lines.push_back(diagnosticKindName(d.kind) + "|" + d.place + "|" + d.detail);
    return lines;
}

}  // namespace modeltest
