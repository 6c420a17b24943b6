/*
 * Checks that texture images of each supported kind decode to the pixels they were built from,
 * that bad images are refused with a single diagnostic, and that resampling keeps flat colours and
 * corners. It also checks that texture names from model files are matched to files on disk, and
 * that the texture pool gives out slots and handles correctly. The helpers above the fixture build
 * the test bytes in memory: palette and run-length BMPs, TGAs with run packets or a colour map,
 * and PNG or JPEG through stb_image_write. Each test writes its bytes into a fresh TempDir before
 * handing the path to the reader or the pool. The pool tests rely on RecordedPool logging every
 * upload and deletion, so they can check handles, pixels and call order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "morun/model.h"
#include "tests/model/model_fixtures.h"
#include "tests/support/test_support.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

using modeltest::bmpBytes;
using modeltest::makePicture;
using modeltest::Picture;
using modeltest::putLe16;
using modeltest::putLe32;
using modeltest::tgaBytes;
using testsupport::TempDir;

// Every pixel of `rgba` against the picture, top row first, within `tolerance`
// per channel; alpha is the picture's own when `ownAlpha`, else 255.
void expectPixels(const std::vector<unsigned char>& rgba, const Picture& p, bool ownAlpha,
                  int tolerance = 0) {
    // The size check comes first so that the indexing below never reads past `rgba`; ASSERT
    // returns from this helper on a mismatch.
    ASSERT_EQ(rgba.size(), static_cast<size_t>(p.width) * p.height * 4);
    int mismatches = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const unsigned char* got = &rgba[(y * p.width + x) * 4];
            const int want[4] = {p.at(x, y)[0], p.at(x, y)[1], p.at(x, y)[2],
                                 ownAlpha ? p.at(x, y)[3] : 255};
            for (int c = 0; c < 4; ++c) {
                // The post-increment compares the old count, so only the first three differing
                // channels are reported, while every mismatch is still counted for the check
                // below.
                if (std::abs(got[c] - want[c]) > tolerance && mismatches++ < 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": got "
                                  << int(got[c]) << ", want " << want[c];
                }
            }
        }
    }
    // This is what fails the test when mismatches went past the three reported ones.
    EXPECT_EQ(mismatches, 0);
}

// A picture of at most 16 colours (so it fits a palette), not square.
Picture fewColours(int width, int height) {
    Picture p{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only four colours occur. Index k is stored in red as 40k+10, so colourIndex can
            // recover it. For example, x=3, y=1 gives k=(3+2)%4=1, so the pixel is (50, 170, 61,
            // 255).
            const int k = (x + 2 * y) % 4;
            p.pixels.push_back({static_cast<uint8_t>(40 * k + 10),
                                static_cast<uint8_t>(200 - 30 * k), static_cast<uint8_t>(60 + k),
                                255});
        }
    }
    return p;
}

// This inverts the red channel that fewColours writes: red 50 gives (50-10)/40 = 1. It only holds
// for pictures built by fewColours.
int colourIndex(const Picture& p, int x, int y) {
    return (p.at(x, y)[0] - 10) / 40;
}

// A palette BMP of `fewColours`: 1, 4 or 8 bits, or RLE8 / RLE4 runs.
std::vector<unsigned char> paletteBmp(const Picture& p, int bits, int compression = 0) {
    // The palette holds 2^bits entries: 2, 16 or 256.
    const int entries = 1 << bits;
    std::vector<unsigned char> pixels;
    if (compression == 0) {
        // BMP rows are padded to a multiple of 4 bytes. A width of 7 at 4 bits is 28 bits, so the
        // stride is (28+31)/32*4 = 4 bytes; at 8 bits it is 56 bits and the stride is 8 bytes.
        const int stride = (p.width * bits + 31) / 32 * 4;
        pixels.assign(static_cast<size_t>(stride) * p.height, 0);
        for (int row = 0; row < p.height; ++row) {
            for (int x = 0; x < p.width; ++x) {
                // BMP rows run bottom to top, so file row 0 is the picture's last line. With 1
                // bit, only indexes 0 and 1 fit, so the index is taken mod 2, which is what
                // twoColours expects.
                const int index = bits == 1 ? colourIndex(p, x, p.height - 1 - row) % 2
                                            : colourIndex(p, x, p.height - 1 - row);
                const size_t bit = static_cast<size_t>(x) * bits;
                // Pixels are packed from the most significant bit down. At 4 bits, x=0 shifts by 4
                // into the high nibble and x=1 (bit 4) shifts by 0 into the low one; at 1 bit, x=0
                // lands in bit 7.
                pixels[row * stride + bit / 8] |= index << (8 - bits - bit % 8);
            }
        }
    } else {
        // One run per pixel pair, end of line after each row, end of picture.
        for (int row = 0; row < p.height; ++row) {
            // For an odd width, the last step covers one pixel. Width 7 gives steps at x=0, 2, 4
            // and 6.
            for (int x = 0; x < p.width; x += 2) {
                const int a = colourIndex(p, x, p.height - 1 - row);
                const int b = x + 1 < p.width ? colourIndex(p, x + 1, p.height - 1 - row) : a;
                // A lone last pixel makes a run of one, and `b` repeats `a` so that the RLE4 byte
                // stays well formed.
                const int count = x + 1 < p.width ? 2 : 1;
                // Compression 1 is RLE8: each pixel becomes its own run of length one holding a
                // full byte index.
                if (compression == 1) {
                    pixels.insert(pixels.end(), {1, static_cast<unsigned char>(a)});
                    if (count == 2) pixels.insert(pixels.end(), {1, static_cast<unsigned char>(b)});
                } else {
                    // RLE4 packs two indexes in one byte, and a run alternates high and low
                    // nibbles. A count of 2 with a<<4|b yields a then b; a count of 1 yields only
                    // a.
                    pixels.insert(pixels.end(), {static_cast<unsigned char>(count),
                                                 static_cast<unsigned char>(a << 4 | b)});
                }
            }
            // The escape pair 0,0 ends the line.
            pixels.insert(pixels.end(), {0, 0});
        }
        // The escape pair 0,1 ends the bitmap.
        pixels.insert(pixels.end(), {0, 1});
    }
    // The offset covers the 14-byte file header, the 40-byte info header and 4 bytes per palette
    // entry. For 8 bits that is 54 + 1024 = 1078.
    const int offset = 54 + 4 * entries;
    std::vector<unsigned char> b(offset, 0);
    b[0] = 'B';
    b[1] = 'M';
    // The header fields go at the data offset (10), header size (14), width (18), height (22,
    // positive for bottom-up rows), planes (26), bits (28) and compression (30). The colours-used
    // field at 46 stays zero, which by the BMP convention means a full 2^bits palette.
    putLe32(b, 10, offset);
    putLe32(b, 14, 40);
    putLe32(b, 18, p.width);
    putLe32(b, 22, p.height);
    putLe16(b, 26, 1);
    putLe16(b, 28, bits);
    putLe32(b, 30, compression);
    // Only four colours are used, so only the first four entries are filled, in blue, green, red
    // and reserved order; the rest of the palette stays zero.
    for (int k = 0; k < std::min(entries, 4); ++k) {
        b[54 + 4 * k] = static_cast<unsigned char>(60 + k);            // blue
        b[54 + 4 * k + 1] = static_cast<unsigned char>(200 - 30 * k);  // green
        b[54 + 4 * k + 2] = static_cast<unsigned char>(40 * k + 10);   // red
    }
    b.insert(b.end(), pixels.begin(), pixels.end());
    // The file size at offset 2 is written last because it has to include the pixel bytes appended
    // just above.
    putLe32(b, 2, static_cast<uint32_t>(b.size()));
    return b;
}

// The same picture as a 1-bit BMP shows: colours 0 and 1 only.
Picture twoColours(Picture p) {
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            // Index k keeps only its low bit, the same reduction paletteBmp applies at 1 bit, so
            // colours 2 and 3 become 0 and 1.
            const int k = colourIndex(p, x, y) % 2;
            p.pixels[y * p.width + x] = {static_cast<uint8_t>(40 * k + 10),
                                         static_cast<uint8_t>(200 - 30 * k),
                                         static_cast<uint8_t>(60 + k), 255};
        }
    }
    return p;
}

// A TGA of the picture: run-length packets (type 10, 24 bits, a raw packet per
// pixel pair after a run of the first pixel) or a colour map (type 1, 8 bits).
std::vector<unsigned char> packedTga(const Picture& p, bool palette) {
    std::vector<unsigned char> b(18, 0);
    // Byte 1 says whether a colour map is present. Byte 2 is the image type: 1 for colour-mapped,
    // 10 for run-length true colour.
    b[1] = palette ? 1 : 0;
    b[2] = palette ? 1 : 10;
    if (palette) {
        // The colour map length goes at offset 5 and its entry size in bits at 7; the first-entry
        // field at 3 stays zero.
        putLe16(b, 5, 4);  // four entries
        b[7] = 24;
    }
    putLe16(b, 12, p.width);
    putLe16(b, 14, p.height);
    b[16] = palette ? 8 : 24;
    b[17] = 0x20;  // top row first
    if (palette) {
        for (int k = 0; k < 4; ++k) {
            b.insert(b.end(),
                     {static_cast<unsigned char>(60 + k), static_cast<unsigned char>(200 - 30 * k),
                      static_cast<unsigned char>(40 * k + 10)});
        }
        // With the 0x20 origin bit set, the indexes follow the picture's own top-to-bottom order,
        // one byte per pixel.
        for (int y = 0; y < p.height; ++y) {
            for (int x = 0; x < p.width; ++x)
                b.push_back(static_cast<unsigned char>(colourIndex(p, x, y)));
        }
        return b;
    }
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {  // a run of one pixel each
            // Header 0x80 is a run packet whose count is (0x80 & 0x7f) + 1 = 1 pixel, followed by
            // that pixel in blue, green, red order.
            b.insert(b.end(), {0x80, p.at(x, y)[2], p.at(x, y)[1], p.at(x, y)[0]});
        }
    }
    return b;
}

std::vector<unsigned char> pngOrJpeg(const Picture& p, bool png) {
    std::vector<unsigned char> rgba;
    // The pixels are flattened into a tightly packed RGBA buffer, four bytes per pixel in picture
    // order, as stb_image_write expects.
    for (const auto& px : p.pixels) rgba.insert(rgba.end(), px.begin(), px.end());
    std::vector<unsigned char> out;
    // stb_image_write passes each chunk of encoded output to this callback, with `context` being
    // `&out`, so the whole file is collected in memory.
    const auto append = [](void* context, void* data, int size) {
        auto* bytes = static_cast<std::vector<unsigned char>*>(context);
        bytes->insert(bytes->end(), static_cast<unsigned char*>(data),
                      static_cast<unsigned char*>(data) + size);
    };
    if (png) {
        stbi_write_png_to_func(append, &out, p.width, p.height, 4, rgba.data(), p.width * 4);
    } else {
        // JPEG keeps no alpha and quality 100 is still lossy, which is why the JPEG case below
        // compares with a tolerance and expects alpha 255.
        stbi_write_jpg_to_func(append, &out, p.width, p.height, 4, rgba.data(), 100);
    }
    return out;
}

class TextureTest : public testing::Test {
protected:
    // The slot for the pair in `textures`' pool, -1 when refused.
    int pooled(const std::string& texture, const std::string* alpha = nullptr) {
        // A null alpha pointer is passed when there is no alpha file; refusals are written to the
        // fixture's shared `diagnostics`.
        return mqoSetTexturePool(&textures.pool, texture.c_str(), alpha ? alpha->c_str() : nullptr,
                                 &diagnostics);
    }
    // Every test writes its files here, so file names never clash between tests.
    TempDir dir;
    // This pool records each upload, with its pixels, its handle and whether it was deleted, so
    // tests can inspect what reached the uploader.
    modeltest::RecordedPool textures;
    morun::Diagnostics diagnostics;
};

// Every kind real files use, on pictures that are neither square nor of a
// power of two; the kind comes from the bytes, whatever the name's ending.
TEST_F(TextureTest, EveryKindReadsToThePixelsWritten) {
    const Picture p = makePicture(5, 3);
    const Picture few = fewColours(7, 3);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const Picture* picture;
        bool ownAlpha;
        int tolerance;
    };
    // A 1-bit BMP can only show colours 0 and 1, so that case is compared against this reduced
    // copy.
    const Picture two = twoColours(few);
    const Case cases[] = {
        {"BMP 24 bits", bmpBytes(p), &p, false, 0},
        {"BMP 32 bits, top row first", bmpBytes(p, {.bitsPerPixel = 32, .topDown = true}), &p,
         false, 0},
        {"BMP 8-bit palette", paletteBmp(few, 8), &few, false, 0},
        {"BMP 4-bit palette", paletteBmp(few, 4), &few, false, 0},
        {"BMP 1-bit palette", paletteBmp(few, 1), &two, false, 0},
        {"BMP RLE8", paletteBmp(few, 8, 1), &few, false, 0},
        {"BMP RLE4", paletteBmp(few, 4, 2), &few, false, 0},
        {"TGA 24 bits", tgaBytes(p), &p, false, 0},
        {"TGA 32 bits right to left", tgaBytes(p, {.bitsPerPixel = 32, .rightToLeft = true}), &p,
         true, 0},
        {"TGA run-length", packedTga(p, false), &p, false, 0},
        {"TGA colour map", packedTga(few, true), &few, false, 0},
        {"PNG with alpha", pngOrJpeg(p, true), &p, true, 0},
        {"JPEG", pngOrJpeg(few, false), &few, false, 12},
    };
    // Every case overwrites the same file, whose name has no image ending, so the reader has to
    // tell the kind from the contents alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir.file("image.dat"), c.bytes);
        MqoTextureImage image;
        ASSERT_EQ(mqoReadTextureImage(dir.file("image.dat").c_str(), nullptr, &image, &diagnostics),
                  0);
        EXPECT_EQ(image.width, c.picture->width);
        EXPECT_EQ(image.height, c.picture->height);
        expectPixels(image.rgba, *c.picture, c.ownAlpha, c.tolerance);
    }
}

// A line of RLE8 runs far longer than the picture (17 MB of 255-pixel runs,
// more pixels than a 32-bit column counter holds) stops at the line's end:
// the next line starts at its first column again and nothing is written
// outside the picture.
TEST_F(TextureTest, RleRunsPastTheLineEndStopThere) {
    const Picture p = fewColours(2, 2);
    std::vector<unsigned char> b = paletteBmp(p, 8, 1);
    // Cutting back to 54 + 4*256 = 1078 bytes drops the generated pixel data but keeps the 2x2,
    // RLE8 headers and the full 8-bit palette.
    b.resize(54 + 4 * 256);  // the headers and the palette alone
    // BMP rows run bottom-up, so the first data line is the picture's y=1.
    const unsigned char first = static_cast<unsigned char>(colourIndex(p, 0, 1));
    // Using a different colour means that any of the overlong runs that wrapped into the picture
    // would show up as a wrong colour.
    const unsigned char other = static_cast<unsigned char>((first + 1) % 4);
    b.insert(b.end(), {255, first});
    // 8,500,000 runs of 255 pixels is 2,167,500,000 pixels, past INT32_MAX (2,147,483,647). Added
    // to the first run, that is about 17 MB of file.
    for (int run = 0; run < 8'500'000; ++run) b.insert(b.end(), {255, other});
    b.insert(b.end(), {0, 0});  // end of the bottom line
    // The top line is written as two runs of one pixel with its true colours, followed by the
    // end-of-bitmap escape.
    b.insert(b.end(), {1, static_cast<unsigned char>(colourIndex(p, 0, 0)), 1,
                       static_cast<unsigned char>(colourIndex(p, 1, 0)), 0, 1});
    putLe32(b, 2, static_cast<uint32_t>(b.size()));
    testsupport::writeFile(dir.file("long.bmp"), b);
    MqoTextureImage image;
    ASSERT_EQ(mqoReadTextureImage(dir.file("long.bmp").c_str(), nullptr, &image, &diagnostics), 0);
    // In the top-first Picture, pixels 2 and 3 form the bottom line, and both must hold the first
    // run's colour.
    Picture want = p;  // the bottom line: the first run's colour twice
    want.pixels[2] = want.pixels[3] = p.at(0, 1);
    expectPixels(image.rgba, want, false);
}

TEST_F(TextureTest, AlphaImageReplacesTheAlpha) {
    const Picture colour = makePicture(6, 4);
    const Picture alpha = makePicture(6, 4, 9);
    testsupport::writeFile(dir.file("c.bmp"), bmpBytes(colour));
    testsupport::writeFile(dir.file("grey.tga"),
                           tgaBytes(alpha, {.bitsPerPixel = 8, .imageType = 3}));
    testsupport::writeFile(dir.file("own.png"), pngOrJpeg(alpha, true));
    testsupport::writeFile(dir.file("small.tga"),
                           tgaBytes(makePicture(3, 4), {.bitsPerPixel = 8, .imageType = 3}));
    for (const char* name : {"grey.tga", "own.png"}) {
        SCOPED_TRACE(name);
        MqoTextureImage image;
        ASSERT_EQ(mqoReadTextureImage(dir.file("c.bmp").c_str(), dir.file(name).c_str(), &image,
                                      &diagnostics),
                  0);
        // The picture is 6x4, so there are 24 texels. Alpha has to come from the second image and
        // red from the first.
        for (int i = 0; i < 24; ++i) {
            EXPECT_EQ(image.rgba[i * 4 + 3], alpha.pixels[i][3]) << i;
            EXPECT_EQ(image.rgba[i * 4], colour.pixels[i][0]) << i;
        }
    }
    EXPECT_TRUE(diagnostics.empty());
    MqoTextureImage image;
    // A 3x4 alpha image against a 6x4 colour image is refused, and the diagnostic names the alpha
    // file, not the colour file.
    EXPECT_EQ(mqoReadTextureImage(dir.file("c.bmp").c_str(), dir.file("small.tga").c_str(), &image,
                                  &diagnostics),
              -1)
        << "an alpha image of another size";
    EXPECT_EQ(
        modeltest::diagnosticLines(diagnostics),
        std::vector<std::string>{"BadFile|" + dir.file("small.tga") + "|" + kMqoAlphaSizeMismatch});
}

TEST_F(TextureTest, BadImagesGiveTheirReasonAndNoImage) {
    const auto bmp = bmpBytes(makePicture(4, 4));
    // A width and height of 20000 make 400 million pixels, while the file still holds only 4x4
    // worth of data.
    std::vector<unsigned char> huge = bmp;
    putLe32(huge, 18, 20000);
    putLe32(huge, 22, 20000);
    std::vector<unsigned char> minHeight = bmp;
    // 0x80000000 read as a signed height is INT32_MIN, whose negation does not fit in 32 bits.
    putLe32(minHeight, 22, 0x80000000u);
    std::vector<unsigned char> badPalette = paletteBmp(fewColours(4, 2), 8);
    // Offset 46 is the colours-used count; 100000 is more than the 256 entries that 8 bits can
    // address.
    putLe32(badPalette, 46, 100000);
    const auto png = pngOrJpeg(makePicture(4, 4), true);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* message;  // "read" or "format"
    };
    const Case cases[] = {
        {"truncated BMP rows", std::vector<unsigned char>(bmp.begin(), bmp.end() - 5), "read"},
        {"BMP of 400 megapixels", huge, "read"},
        {"BMP height INT32_MIN", minHeight, "read"},
        {"BMP palette larger than its bits", badPalette, "read"},
        {"truncated PNG", std::vector<unsigned char>(png.begin(), png.begin() + 40), "read"},
        {"text", std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l',
                                            'd', '!', '!', '!', '!', '!', '!', '!', '!', '!'},
         "format"},
        {"empty", {}, "read"},
        // The texture fuzzer's input that wrote past stb_image's Huffman arrays.
        {"JPEG Huffman table of more than 256 codes",
         {0xff, 0xd8, 0xff, 0xff, 0xc4, 0xfb, 0xff, 0x03, 0x24, 0x04, 0x02, 0x00,
          0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0xc1,
          0x00, 0x02, 0x00, 0x20, 0x28, 0x02, 0x00, 0x03, 0xfe, 0xff, 0xff, 0x00},
         "read"},
        {"JPEG Huffman table cut short by the end of the file",
         {0xff, 0xd8, 0xff, 0xff, 0xc4, 0xfb, 0x0a, 0x00, 0x00, 0x02, 0x00, 0x20, 0x00, 0x03, 0xfe,
          0xfe, 0xff, 0x00},
         "read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.bmp");
        testsupport::writeFile(path, c.bytes);
        // Each case gets fresh diagnostics, so exactly one line is expected per bad file.
        morun::Diagnostics said;
        MqoTextureImage image;
        EXPECT_EQ(mqoReadTextureImage(path.c_str(), nullptr, &image, &said), -1);
        // The "read" cases expect the unreadable reason and "format" expects the unsupported one;
        // the line names the path that was given.
        const char* detail =
            std::strcmp(c.message, "read") == 0 ? kMqoTextureUnreadable : kMqoTextureUnsupported;
        EXPECT_EQ(modeltest::diagnosticLines(said),
                  std::vector<std::string>{"BadFile|" + path + "|" + detail});
    }
}

TEST_F(TextureTest, ResamplingKeepsColoursAndCorners) {
    // This builds a 3x5 image of one flat RGBA colour; only the top-left red is then changed.
    MqoTextureImage image{3, 5, {}};
    for (int i = 0; i < 15; ++i) image.rgba.insert(image.rgba.end(), {10, 20, 30, 40});
    image.rgba[0] = 250;  // the top-left texel's red
    // The output is upscaled to 4x8, which is not a whole multiple of 3x5 on either axis.
    const MqoTextureImage out = mqoResampleRgba(image, 4, 8);
    ASSERT_EQ(out.rgba.size(), 4u * 8 * 4);
    // The index is row 7 (4 texels * 4 bytes per row), column 3, channel 1, so this is the
    // bottom-right texel's green.
    EXPECT_EQ(out.rgba[4 * 4 * 7 + 4 * 3 + 1], 20) << "a flat colour stays";
    // The changed top-left red has to survive near its own corner rather than be averaged away
    // toward 10.
    EXPECT_GT(out.rgba[0], 150) << "the top-left stays where it was";
    // The bottom-right red lies far from the changed texel, so it keeps the flat value of 10.
    EXPECT_EQ(out.rgba[4 * 4 * 7 + 4 * 3], 10);
}

// The names users' files hold, against files on disk.
TEST_F(TextureTest, TextureNamesAreFoundAsTheirAuthorsMeantThem) {
    namespace fs = std::filesystem;
    // The model directory ends in a slash, and every expected path is built by appending to it.
    const std::string model = dir.path().string() + "/models/";
    fs::create_directories(model + "Textures/Sub");
    const std::string utf8Name = "\xE8\xA1\xA8\xE9\x9D\xA2.png";  // 表面.png
    const std::string sjisName = "\x95\x5C\x96\xCA.png";          // the same in Shift_JIS
    for (const std::string& file : {model + "Textures/Sub/Skin.png", model + "plain.bmp",
                                    model + utf8Name, model + "legacy.bmp"}) {
        testsupport::writeText(file, "x");
    }
    struct Case {
        std::string name;
        std::string want;  // "" for not found
    };
    // The cases check backslashes, case-insensitive matching with the directory spelling fixed
    // from disk, absolute paths reduced to their last part, a legacy-encoded name matched to a
    // UTF-8 file, and another image ending found in place of a missing one. Unknown and empty
    // names are not found.
    const Case cases[] = {
        {"plain.bmp", model + "plain.bmp"},
        {"Textures/Sub/Skin.png", model + "Textures/Sub/Skin.png"},
        {"Textures\\Sub\\Skin.png", model + "Textures/Sub/Skin.png"},
        {"..\\models\\textures\\sub\\SKIN.PNG", model + "../models/Textures/Sub/Skin.png"},
        {"C:\\Users\\author\\Desktop\\PLAIN.BMP", model + "plain.bmp"},
        {"/home/author/plain.bmp", model + "plain.bmp"},
        {sjisName, model + utf8Name},
        {"legacy.gif", model + "legacy.bmp"},
        {"missing.png", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string found;
        // The return value says whether a file was found, and `found` must stay empty when none
        // was.
        EXPECT_EQ(mqoFindTextureFile(model, c.name, &found), !c.want.empty());
        EXPECT_EQ(found, c.want);
    }
    // A name in the legacy encoding is converted to its UTF-8 spelling.
    EXPECT_EQ(mqoReadableName(sjisName), utf8Name);
    // Bytes that cannot be decoded are shown as backslash-x hex escapes instead of being dropped.
    EXPECT_EQ(mqoReadableName("a\xFF\xFE.png"), "a\\xFF\\xFE.png");
}

TEST_F(TextureTest, PoolSharesEachPairOnce) {
    const Picture colour = makePicture(4, 4);
    const Picture alpha = makePicture(4, 4, 9);
    testsupport::writeFile(dir.file("t.bmp"), bmpBytes(colour));
    testsupport::writeFile(dir.file("a.tga"), tgaBytes(alpha, {.bitsPerPixel = 8, .imageType = 3}));
    auto registerPair = [&](MqoTexturePool* pool, const char* texture, const char* alphaFile) {
        std::string t = dir.file(texture);
        // `t.data()` gives a mutable char pointer into a local string that lives until the call
        // returns.
        std::string a = alphaFile ? dir.file(alphaFile) : "";
        return mqoSetTexturePool(pool, t.data(), alphaFile ? a.data() : nullptr, &diagnostics);
    };

    MqoTexturePool& pool = textures.pool;
    const int withAlpha = registerPair(&pool, "t.bmp", "a.tga");
    ASSERT_EQ(withAlpha, 0);
    // Registering the same texture and alpha pair again returns the first slot and decodes nothing
    // new.
    EXPECT_EQ(registerPair(&pool, "t.bmp", "a.tga"), withAlpha);
    // A request without alpha is answered by a slot that has one.
    EXPECT_EQ(registerPair(&pool, "t.bmp", nullptr), withAlpha)
        << "no alpha path matches any alpha";
    ASSERT_EQ(pool.textureCount, 1);
    const MqoTextureSlot& slot = pool.slots[0];
    EXPECT_EQ(slot.width, 4);
    EXPECT_EQ(slot.height, 4);
    // The tests use 255 as the level of a filled slot and 0 for one that was released or never
    // filled.
    EXPECT_EQ(slot.alphaLevel, 255);
    EXPECT_EQ(std::string(slot.texturePath.data()), dir.file("t.bmp"));
    EXPECT_EQ(std::string(slot.alphaPath.data()), dir.file("a.tga"));
    EXPECT_TRUE(slot.waiting.rgba.empty()) << "uploaded at once: no pixels kept";
    ASSERT_EQ(textures.uploads.size(), 1u);
    EXPECT_EQ(textures.uploads[0].textureHandle, slot.textureHandle);
    EXPECT_EQ(textures.uploads[0].width, 4);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(textures.uploads[0].rgba[4 * i + 3], alpha.pixels[i][3]) << i;
    }

    // The other order: a slot without alpha does not answer a request with one.
    modeltest::RecordedPool other;
    // Registered in this order, the plain slot cannot serve the alpha request, so a second slot is
    // made.
    const int plain = registerPair(&other.pool, "t.bmp", nullptr);
    const int second = registerPair(&other.pool, "t.bmp", "a.tga");
    EXPECT_NE(plain, second);
    EXPECT_EQ(other.pool.textureCount, 2);
    EXPECT_EQ(pool.textureCount, 1) << "pools share nothing";
    EXPECT_TRUE(diagnostics.empty());
}

// Every spelling of one file, a link to it included, is that file's slot: a
// model naming one large picture a hundred ways decodes it once.
TEST_F(TextureTest, PoolDecodesEachFileOnceWhateverItsSpelling) {
    testsupport::writeFile(dir.file("t.bmp"), bmpBytes(makePicture(4, 4)));
    testsupport::writeFile(dir.file("other.bmp"), bmpBytes(makePicture(4, 4, 3)));
    std::filesystem::create_directory(dir.file("sub"));
    // A symbolic link names the same file, so it has to resolve to the same slot.
    std::filesystem::create_symlink(dir.file("t.bmp"), dir.file("link.bmp"));
    const int first = pooled(dir.file("t.bmp"));
    ASSERT_EQ(first, 0);
    // Every spelling is joined to the absolute directory, so only `.`, `..`, doubled slashes and
    // the link differ from the first path.
    for (const char* spelling : {"./t.bmp", "././t.bmp", "sub/../t.bmp", "link.bmp", ".//t.bmp"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(pooled(dir.path().string() + "/" + spelling), first);
    }
    EXPECT_EQ(textures.pool.textureCount, 1);
    EXPECT_EQ(textures.uploads.size(), 1u);
    // Another file is another slot.
    EXPECT_EQ(pooled(dir.file("other.bmp")), 1);
    EXPECT_EQ(textures.pool.textureCount, 2);
}

TEST_F(TextureTest, PoolLimit) {
    // One file more than the limit is written, so that a refused registration still names a file
    // that exists.
    for (int i = 0; i <= kMqoMaxTextures; ++i) {
        testsupport::writeFile(dir.file("t" + std::to_string(i) + ".bmp"),
                               bmpBytes(makePicture(2, 2, i)));
    }
    for (int i = 0; i < kMqoMaxTextures; ++i) {
        ASSERT_EQ(pooled(dir.file("t" + std::to_string(i) + ".bmp")), i);
    }
    EXPECT_TRUE(diagnostics.empty());
    const std::string extra = dir.file("t100.bmp");
    EXPECT_EQ(pooled(extra), -1);
    EXPECT_EQ(modeltest::diagnosticLines(diagnostics),
              std::vector<std::string>{"LimitReached|" + extra + "|" + kMqoTexturePoolFull});
    // Once the pool is full, an already pooled pair is still found.
    EXPECT_EQ(pooled(dir.file("t42.bmp")), 42) << "a pooled pair still answers";
    // The recording uploader numbers handles from 1 in upload order, so slot 42 gets handle 43.
    EXPECT_EQ(textures.pool.slots[42].textureHandle, 43u);
    EXPECT_EQ(textures.pool.textureCount, kMqoMaxTextures);

    // Release deletes every uploaded texture and empties the pool.
    mqoTexturePoolRelease(&textures.pool);
    EXPECT_EQ(textures.pool.textureCount, 0);
    ASSERT_EQ(textures.uploads.size(), static_cast<size_t>(kMqoMaxTextures));
    for (const auto& upload : textures.uploads) EXPECT_TRUE(upload.deleted);
    EXPECT_EQ(textures.pool.slots[0].alphaLevel, 0);
}

// Pooled textures go to the pool's uploader, with the caller's pointer;
// without one the pool numbers them by slot.
TEST_F(TextureTest, TexturesGoToTheCallersUploader) {
    testsupport::writeFile(dir.file("a.bmp"), bmpBytes(makePicture(2, 2, 1)));
    testsupport::writeFile(dir.file("b.bmp"), bmpBytes(makePicture(4, 4, 2)));
    const std::string a = dir.file("a.bmp");
    const std::string b = dir.file("b.bmp");
    struct Seen {
        std::vector<int> sizes;
        std::vector<unsigned> released;
    } seen;
    MqoTexturePool counting;
    // The uploader is an upload function, a release function and a user pointer that is passed
    // back to both.
    counting.uploader = {
        [](void* user, const unsigned char*, int width, int) {
            auto* s = static_cast<Seen*>(user);
            s->sizes.push_back(width);
            // Handles count up from 41 across the pool's whole life, so a later upload after
            // release gets 43 rather than starting over.
            return 40u + static_cast<unsigned>(s->sizes.size());
        },
        [](void* user, unsigned name) { static_cast<Seen*>(user)->released.push_back(name); },
        &seen};
    const auto handleOf = [&](MqoTexturePool& pool, const std::string& path) {
        const int slot = mqoSetTexturePool(&pool, path.c_str(), nullptr, &diagnostics);
        // Zero stands for a refused registration.
        return slot < 0 ? 0u : pool.slots[slot].textureHandle;
    };
    EXPECT_EQ(handleOf(counting, a), 41u);
    EXPECT_EQ(handleOf(counting, b), 42u);
    mqoTexturePoolRelease(&counting);
    EXPECT_EQ(seen.sizes, (std::vector<int>{2, 4}));
    EXPECT_EQ(seen.released, (std::vector<unsigned>{41, 42}));
    // Release empties the slots but keeps the uploader, so this upload reaches `seen` again.
    EXPECT_EQ(handleOf(counting, a), 43u) << "release keeps the uploader";
    mqoTexturePoolRelease(&counting);

    MqoTexturePool bare;
    // With no uploader, the handle is the slot number plus one, whatever order the files come in:
    // here b takes slot 0 and gets 1.
    EXPECT_EQ(handleOf(bare, b), 1u);
    EXPECT_EQ(handleOf(bare, a), 2u);
    mqoTexturePoolRelease(&bare);
    EXPECT_EQ(seen.sizes.size(), 3u) << "nothing reaches another pool's uploader";
    EXPECT_EQ(seen.released, (std::vector<unsigned>{41, 42, 43}));
    EXPECT_TRUE(diagnostics.empty());
}

// A pool that uploads later keeps the decoded pixels and calls no uploader
// until mqoTexturePoolUpload; then every texture goes up, in slot order, with
// the pixels a pool uploading at once would have sent, and the models loaded
// meanwhile draw with the names they were given.
TEST_F(TextureTest, APoolThatUploadsLaterSendsWhatOneUploadingAtOnceWould) {
    const Picture colour = makePicture(4, 2);
    testsupport::writeFile(dir.file("t.bmp"), bmpBytes(colour));
    testsupport::writeFile(dir.file("u.tga"), tgaBytes(makePicture(2, 3, 7), {.bitsPerPixel = 32}));
    testsupport::writeFile(dir.file("a.tga"),
                           tgaBytes(makePicture(4, 2, 9), {.bitsPerPixel = 8, .imageType = 3}));
    // Materials a and c share the same texture and alpha pair, and b uses another file, so the
    // pool should hold two slots. Each face uses one material.
    const std::string text =
        "Material 3 {\n\t\"a\" col(1 1 1 1) tex(\"t.bmp\") aplane(\"a.tga\")\n"
        "\t\"b\" col(1 1 1 1) tex(\"u.tga\")\n\t\"c\" col(1 1 1 1) tex(\"t.bmp\") "
        "aplane(\"a.tga\")\n}\n"
        "Object \"o\" {\n\tvertex 3 {\n\t\t0 0 0\n\t\t0 1 0\n\t\t1 0 0\n\t}\n"
        "\tface 3 {\n\t\t3 V(0 1 2) M(0)\n\t\t3 V(0 1 2) M(1)\n\t\t3 V(0 1 2) M(2)\n\t}\n}\n";
    testsupport::writeText(dir.file("m.mqo"), text);

    // This load uploads at once into the fixture's recorded pool, and it is the reference the
    // later pool is compared with.
    modeltest::Loaded atOnce = modeltest::loadModel(dir.file("m.mqo"), &textures.pool);
    ASSERT_NE(atOnce.model, nullptr);

    modeltest::RecordedPool later;
    // This has to be set before loading; the pool then keeps decoded pixels in each slot's
    // `waiting` image instead of uploading them.
    later.pool.uploadLater = true;
    modeltest::Loaded waiting = modeltest::loadModel(dir.file("m.mqo"), &later.pool);
    ASSERT_NE(waiting.model, nullptr);
    EXPECT_EQ(waiting.diagnostics.size(), atOnce.diagnostics.size());
    EXPECT_TRUE(later.uploads.empty()) << "no uploader call before mqoTexturePoolUpload";
    ASSERT_EQ(later.pool.textureCount, 2);
    // Handle 0 means not uploaded yet; the u.tga slot keeps its 2x3 pixels waiting.
    EXPECT_EQ(later.pool.slots[0].textureHandle, 0u);
    EXPECT_EQ(later.pool.slots[1].waiting.width, 2);
    const std::vector<MqoBatch>& batches = waiting.model->objects[0].batches;
    ASSERT_EQ(batches.size(), 3u);
    for (const MqoBatch& batch : batches) {
        EXPECT_EQ(batch.textured, 1) << "textured before its texture exists";
        EXPECT_EQ(batch.textureHandle, 0u);
    }
    EXPECT_EQ(batches[0].textureSlot, 0);
    EXPECT_EQ(batches[1].textureSlot, 1);
    EXPECT_EQ(batches[2].textureSlot, 0);

    // The recording uploader writes into `later.uploads`, and the pool clears `uploadLater`
    // afterwards, as the loads below show.
    mqoTexturePoolUpload(&later.pool, mqoRecordingUploader(&later.uploads));
    ASSERT_EQ(later.uploads.size(), textures.uploads.size());
    for (size_t i = 0; i < later.uploads.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(later.uploads[i].width, textures.uploads[i].width);
        EXPECT_EQ(later.uploads[i].height, textures.uploads[i].height);
        EXPECT_EQ(later.uploads[i].rgba, textures.uploads[i].rgba);
        // Uploads go in slot order, so slot i gets recorded handle i + 1.
        EXPECT_EQ(later.pool.slots[i].textureHandle, i + 1);
        EXPECT_TRUE(later.pool.slots[i].waiting.rgba.empty()) << "the pixels go once uploaded";
    }
    // Batches copied their handles at load time, and uploading does not reach back into them.
    EXPECT_EQ(batches[1].textureHandle, 0u) << "a loaded model keeps its names until attached";
    // Attaching copies each batch's slot handle from the pool, after which it matches the model
    // loaded with at-once uploading.
    mqoModelAttachTextures(waiting.model.get(), later.pool);
    for (size_t b = 0; b < batches.size(); ++b) {
        EXPECT_EQ(batches[b].textureHandle, atOnce.model->objects[0].batches[b].textureHandle) << b;
    }

    // From now on the pool uploads at once.
    const modeltest::Loaded after = modeltest::loadModel(dir.file("m.mqo"), &later.pool);
    ASSERT_NE(after.model, nullptr);
    // u.tga is already pooled in slot 1 with handle 2, so this load reuses it and uploads nothing.
    EXPECT_EQ(after.model->objects[0].batches[1].textureHandle, 2u);
    testsupport::writeFile(dir.file("v.bmp"), bmpBytes(makePicture(2, 2, 4)));
    // A new file is uploaded at once into the next slot, adding a third recorded upload.
    EXPECT_EQ(mqoSetTexturePool(&later.pool, dir.file("v.bmp").c_str(), nullptr, &diagnostics), 2);
    EXPECT_EQ(later.uploads.size(), 3u);
    EXPECT_EQ(later.pool.slots[2].textureHandle, 3u);
}

TEST_F(TextureTest, FailedRegistrationLeavesNoTrace) {
    const std::string missing = dir.file("missing.bmp");
    // A file that cannot be read takes no slot, leaves the count and the slot's level at zero, and
    // reaches no uploader.
    EXPECT_EQ(pooled(missing), -1);
    EXPECT_EQ(textures.pool.textureCount, 0);
    EXPECT_EQ(textures.pool.slots[0].alphaLevel, 0);
    EXPECT_TRUE(textures.uploads.empty());
    EXPECT_EQ(modeltest::diagnosticLines(diagnostics),
              std::vector<std::string>{"BadFile|" + missing + "|" + kMqoTextureUnreadable});
}

}  // namespace
