#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "morun/model.h"
#include "tests/model/model_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using modeltest::bmpBytes;
using modeltest::BmpOptions;
using modeltest::ConsoleCapture;
using modeltest::makePicture;
using modeltest::Picture;
using modeltest::tgaBytes;
using modeltest::TgaOptions;
using testsupport::TempDir;

constexpr int kOwnAlpha = -1;  // expected alpha: the picture's own

// Every pixel of `rgba` against the picture, top row first; alpha is `alpha`,
// or the picture's own for kOwnAlpha, or `alphaFrom`'s when given.
void expectPixels(const unsigned char* rgba, const Picture& p, int alpha,
                  const Picture* alphaFrom = nullptr) {
    int mismatches = 0;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const unsigned char* got = rgba + (y * p.width + x) * 4;
            const int wantAlpha = alphaFrom            ? alphaFrom->at(x, y)[3]
                                  : alpha == kOwnAlpha ? p.at(x, y)[3]
                                                       : alpha;
            const bool same = got[0] == p.at(x, y)[0] && got[1] == p.at(x, y)[1] &&
                              got[2] == p.at(x, y)[2] && got[3] == wantAlpha;
            if (!same && mismatches++ < 3) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": got " << int(got[0]) << " "
                              << int(got[1]) << " " << int(got[2]) << " " << int(got[3]);
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Reads through a writable copy of the paths, as the pool does.
std::unique_ptr<unsigned char[]> readImage(std::string texturePath, std::string alphaPath,
                                           int* size) {
    return mqoReadTextureImage(texturePath.data(), alphaPath.empty() ? nullptr : alphaPath.data(),
                               size);
}

class TextureTest : public testing::Test {
protected:
    void SetUp() override { modeltest::resetModelModule(); }
    void TearDown() override { modeltest::resetModelModule(); }
    TempDir dir;
};

TEST_F(TextureTest, ColourImagesGiveThePixelsWrittenTopRowFirst) {
    struct Case {
        const char* name;
        const char* file;
        std::vector<unsigned char> bytes;
        Picture picture;
        int alpha;
    };
    const Picture five = makePicture(5, 5);  // 15-byte rows padded to 16
    const Picture six = makePicture(6, 6, 3);
    const Picture four = makePicture(4, 4, 5);
    const Case cases[] = {
        {"24-bit BMP, padded rows, bottom-up", "a.bmp", bmpBytes(five), five, 255},
        {"24-bit BMP, padded rows, top-down", "a.bmp", bmpBytes(six, {.topDown = true}), six, 255},
        {"24-bit BMP, pixels after a gap", "a.bmp", bmpBytes(five, {.gapBytes = 70}), five, 255},
        {"32-bit BMP: the fourth byte is not alpha", "a.bmp", bmpBytes(four, {.bitsPerPixel = 32}),
         four, 255},
        {"32-bit BMP with bit fields", "a.bmp",
         bmpBytes(four, {.bitsPerPixel = 32, .compression = 3}), four, 255},
        {"24-bit TGA with an ID field, bottom-left origin", "a.tga",
         tgaBytes(five, {.id = "made by the test"}), five, 255},
        {"24-bit TGA, top-left origin", "a.tga", tgaBytes(six, {.topDown = true, .id = "x"}), six,
         255},
        {"32-bit TGA keeps its alpha", "a.tga", tgaBytes(four, {.bitsPerPixel = 32}), four,
         kOwnAlpha},
        {"32-bit TGA, top-right origin", "a.tga",
         tgaBytes(four, {.bitsPerPixel = 32, .topDown = true, .rightToLeft = true}), four,
         kOwnAlpha},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir.file(c.file), c.bytes);
        ConsoleCapture console;
        int size = 0;
        const auto rgba = readImage(dir.file(c.file), "", &size);
        ASSERT_NE(rgba, nullptr);
        EXPECT_EQ(size, c.picture.width);
        expectPixels(rgba.get(), c.picture, c.alpha);
        EXPECT_EQ(console.text(), "");
    }
}

TEST_F(TextureTest, AlphaImageReplacesTheAlpha) {
    const Picture colour = makePicture(4, 4);
    const Picture alpha = makePicture(4, 4, 9);  // other alpha values than `colour`
    testsupport::writeFile(dir.file("c.bmp"), bmpBytes(colour));
    testsupport::writeFile(dir.file("c32.tga"), tgaBytes(colour, {.bitsPerPixel = 32}));
    testsupport::writeFile(
        dir.file("grey.tga"),
        tgaBytes(alpha, {.bitsPerPixel = 8, .imageType = 3, .topDown = true, .id = "alpha"}));
    testsupport::writeFile(dir.file("rgba.tga"), tgaBytes(alpha, {.bitsPerPixel = 32}));
    for (const char* colourFile : {"c.bmp", "c32.tga"}) {
        for (const char* alphaFile : {"grey.tga", "rgba.tga"}) {
            SCOPED_TRACE(std::string(colourFile) + " + " + alphaFile);
            int size = 0;
            const auto rgba = readImage(dir.file(colourFile), dir.file(alphaFile), &size);
            ASSERT_NE(rgba, nullptr);
            EXPECT_EQ(size, 4);
            expectPixels(rgba.get(), colour, 0, &alpha);
        }
    }
}

TEST_F(TextureTest, UnusableAlphaImagesAreLeftOut) {
    const Picture colour = makePicture(4, 4);
    const Picture alpha = makePicture(4, 4, 9);
    testsupport::writeFile(dir.file("c.tga"), tgaBytes(colour, {.bitsPerPixel = 32}));
    testsupport::writeFile(dir.file("a.bmp"), bmpBytes(alpha));
    testsupport::writeFile(dir.file("a.png"), {0x89, 'P', 'N', 'G'});
    testsupport::writeFile(dir.file("a24.tga"), tgaBytes(alpha));
    testsupport::writeFile(dir.file("tall.tga"),
                           tgaBytes(alpha, {.bitsPerPixel = 8, .imageType = 3, .headerHeight = 5}));
    testsupport::writeFile(dir.file("short.tga"), {0, 0, 3});
    struct Case {
        const char* alphaFile;
        std::string message;  // "" for none
    };
    const Case cases[] = {
        {"a.bmp", "アルファのファイルに対応できない→" + dir.file("a.bmp") + "\n"},
        {"a.jpg", "アルファのファイルに対応できない→" + dir.file("a.jpg") + "\n"},
        {"a.gif", "アルファのファイルに対応できない→" + dir.file("a.bmp") + "\n"},
        {"missing.tga", ".\\GLMeshio:テクスチャ読み込みエラー[" + dir.file("missing.tga") + "]\n"},
        {"a.png", "このテクスチャは対応できないフォーマット→" + dir.file("a.png") + "\n"},
        {"a24.tga", ""},
        {"tall.tga", ""},
        {"short.tga", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alphaFile);
        ConsoleCapture console;
        int size = 0;
        const auto rgba = readImage(dir.file("c.tga"), dir.file(c.alphaFile), &size);
        ASSERT_NE(rgba, nullptr);
        expectPixels(rgba.get(), colour, kOwnAlpha);
        EXPECT_EQ(console.text(), c.message);
    }
}

TEST_F(TextureTest, AlphaImageOfAnotherSizeGivesNoTexture) {
    testsupport::writeFile(dir.file("c.bmp"), bmpBytes(makePicture(8, 8)));
    testsupport::writeFile(dir.file("a.tga"),
                           tgaBytes(makePicture(4, 4), {.bitsPerPixel = 8, .imageType = 3}));
    std::string texture = dir.file("c.bmp");
    std::string alpha = dir.file("a.tga");
    ConsoleCapture console;
    EXPECT_EQ(mqoSetTexturePool(texture.data(), alpha.data()), -1);
    EXPECT_EQ(mqoModule.textureCount, 0);
    EXPECT_TRUE(modeltest::recordedUploads.empty());
    EXPECT_EQ(console.text(), "");
}

TEST_F(TextureTest, RefusedColourImagesGiveTheirMessageAndNoImage) {
    const Picture square = makePicture(4, 4);
    std::vector<unsigned char> truncated = bmpBytes(square);
    truncated.resize(truncated.size() - 1);
    std::vector<unsigned char> huge = bmpBytes(square);
    modeltest::putLe32(huge, 18, 20000);  // 20000 x 20000 claimed by a small file
    modeltest::putLe32(huge, 22, 20000);
    // One pixel a side past the square that fills the 64-megapixel cap.
    std::vector<unsigned char> pastCap = bmpBytes(square);
    modeltest::putLe32(pastCap, 18, kMqoMaxTextureEdge + 1);
    modeltest::putLe32(pastCap, 22, kMqoMaxTextureEdge + 1);
    std::vector<unsigned char> notBm = bmpBytes(square);
    notBm[0] = 'X';
    struct Case {
        const char* name;
        const char* file;
        std::vector<unsigned char> bytes;
        bool formatMessage;  // else the read error
    };
    const Case cases[] = {
        {"non-square BMP", "a.bmp", bmpBytes(makePicture(4, 3)), false},
        {"BMP whose height says otherwise", "a.bmp", bmpBytes(square, {.headerHeight = 2}), false},
        {"palette BMP", "a.bmp", bmpBytes(square, {.bitsPerPixel = 8}), false},
        {"16-bit BMP", "a.bmp", bmpBytes(square, {.bitsPerPixel = 16}), false},
        {"run-length BMP", "a.bmp", bmpBytes(square, {.compression = 1}), false},
        {"BMP one byte short", "a.bmp", truncated, false},
        {"BMP larger than any texture", "a.bmp", huge, false},
        {"BMP past the pixel cap", "a.bmp", pastCap, false},
        {"not a BMP", "a.bmp", notBm, false},
        {"empty file", "a.bmp", {}, false},
        {"non-square TGA", "a.tga", tgaBytes(makePicture(4, 2)), false},
        {"palette TGA", "a.tga", tgaBytes(square, {.imageType = 1, .colourMapType = 1}), false},
        {"run-length TGA", "a.tga", tgaBytes(square, {.imageType = 10}), false},
        {"grey TGA as colour", "a.tga", tgaBytes(square, {.bitsPerPixel = 8, .imageType = 3}),
         false},
        {"16-bit TGA", "a.tga", tgaBytes(square, {.bitsPerPixel = 16}), false},
        {"PNG", "a.png", {0x89, 'P', 'N', 'G'}, true},
        {"JPG", "a.jpg", {0xff, 0xd8, 0xff}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir.file(c.file), c.bytes);
        ConsoleCapture console;
        int size = 77;
        EXPECT_EQ(readImage(dir.file(c.file), "", &size), nullptr);
        EXPECT_EQ(size, 77);
        const std::string expected =
            c.formatMessage ? "このテクスチャは対応できないフォーマット→" + dir.file(c.file) + "\n"
                            : ".\\GLMeshio:テクスチャ読み込みエラー[" + dir.file(c.file) + "]\n";
        EXPECT_EQ(console.text(), expected);
    }
}

TEST_F(TextureTest, MissingColourImageFailsEvenWithAnAlphaImage) {
    testsupport::writeFile(dir.file("a.tga"),
                           tgaBytes(makePicture(4, 4), {.bitsPerPixel = 8, .imageType = 3}));
    testsupport::writeFile(dir.file("c.png"), {0x89, 'P', 'N', 'G'});
    for (const char* colour : {"missing.bmp", "c.png"}) {
        SCOPED_TRACE(colour);
        ConsoleCapture console;
        int size = 0;
        EXPECT_EQ(readImage(dir.file(colour), dir.file("a.tga"), &size), nullptr);
        EXPECT_NE(console.text(), "");
    }
}

TEST_F(TextureTest, AFifoIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(dir.file("pipe.bmp").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.tga").c_str(), 0600), 0);
    testsupport::writeFile(dir.file("c.bmp"), bmpBytes(makePicture(4, 4)));
    ConsoleCapture console;
    int size = 0;
    EXPECT_EQ(readImage(dir.file("pipe.bmp"), "", &size), nullptr);
    EXPECT_EQ(console.text(),
              ".\\GLMeshio:テクスチャ読み込みエラー[" + dir.file("pipe.bmp") + "]\n");
    // An alpha image that is a FIFO is left out; the colour image stays.
    EXPECT_NE(readImage(dir.file("c.bmp"), dir.file("pipe.tga"), &size), nullptr);
    EXPECT_EQ(size, 4);
}

TEST_F(TextureTest, ExtensionRewrite) {
    const Picture p = makePicture(2, 2);
    testsupport::writeFile(dir.file("upper.bmp"), bmpBytes(p));
    testsupport::writeFile(dir.file("upper.TGA"), tgaBytes(p));
    struct Case {
        const char* named;
        const char* opened;  // the path after reading
        bool found;
    };
    const Case cases[] = {
        {"upper.BMP", "upper.bmp", true},
        {"upper.TGA", "upper.TGA", true},  // a known kind keeps its name
        {"upper.gif", "upper.bmp", true},
        {"pic.jpeg", "pic.jbmp", false},
        {"nothing", "nothbmp", false},  // no extension: the last three characters go
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        std::string path = dir.file(c.named);
        ConsoleCapture console;
        int size = 0;
        const auto rgba = mqoReadTextureImage(path.data(), nullptr, &size);
        const std::string opened = dir.file(c.opened);
        EXPECT_EQ(path, opened);
        EXPECT_EQ(rgba != nullptr, c.found);
        if (rgba) expectPixels(rgba.get(), p, 255);
        if (!c.found) {
            EXPECT_EQ(console.text(), ".\\GLMeshio:テクスチャ読み込みエラー[" + opened + "]\n");
        }
    }
}

TEST_F(TextureTest, PoolSharesEachPairOnce) {
    const Picture colour = makePicture(4, 4);
    const Picture alpha = makePicture(4, 4, 9);
    testsupport::writeFile(dir.file("t.bmp"), bmpBytes(colour));
    testsupport::writeFile(dir.file("a.tga"), tgaBytes(alpha, {.bitsPerPixel = 8, .imageType = 3}));
    auto registerPair = [&](const char* texture, const char* alphaFile) {
        std::string t = dir.file(texture);
        std::string a = alphaFile ? dir.file(alphaFile) : "";
        return mqoSetTexturePool(t.data(), alphaFile ? a.data() : nullptr);
    };

    const int withAlpha = registerPair("t.bmp", "a.tga");
    ASSERT_GT(withAlpha, 0);
    EXPECT_EQ(registerPair("t.bmp", "a.tga"), withAlpha);
    EXPECT_EQ(registerPair("t.bmp", nullptr), withAlpha) << "no alpha path matches any alpha";
    ASSERT_EQ(mqoModule.textureCount, 1);
    const MqoTextureSlot& slot = mqoModule.texturePool[0];
    EXPECT_EQ(slot.size, 4);
    EXPECT_EQ(slot.alphaLevel, 255);
    EXPECT_EQ(std::string(slot.texturePath.data()), dir.file("t.bmp"));
    EXPECT_EQ(std::string(slot.alphaPath.data()), dir.file("a.tga"));
    ASSERT_EQ(modeltest::recordedUploads.size(), 1u);
    EXPECT_EQ(modeltest::recordedUploads[0].textureHandle, static_cast<unsigned>(withAlpha));
    EXPECT_EQ(modeltest::recordedUploads[0].size, 4);
    expectPixels(modeltest::recordedUploads[0].rgba.data(), colour, 0, &alpha);

    // The other order: a slot without alpha does not answer a request with one.
    modeltest::resetModelModule();
    const int plain = registerPair("t.bmp", nullptr);
    const int second = registerPair("t.bmp", "a.tga");
    EXPECT_NE(plain, second);
    EXPECT_EQ(mqoModule.textureCount, 2);

    // A name rewritten on reading is stored rewritten, so it never matches again.
    modeltest::resetModelModule();
    EXPECT_GT(registerPair("t.BMP", nullptr), 0);
    EXPECT_GT(registerPair("t.BMP", nullptr), 0);
    EXPECT_EQ(mqoModule.textureCount, 2);
    EXPECT_EQ(std::string(mqoModule.texturePool[1].texturePath.data()), dir.file("t.bmp"));
}

TEST_F(TextureTest, PoolLimit) {
    for (int i = 0; i <= kMqoMaxTextures; ++i) {
        testsupport::writeFile(dir.file("t" + std::to_string(i) + ".bmp"),
                               bmpBytes(makePicture(2, 2, i)));
    }
    for (int i = 0; i < kMqoMaxTextures; ++i) {
        std::string path = dir.file("t" + std::to_string(i) + ".bmp");
        ASSERT_EQ(mqoSetTexturePool(path.data(), nullptr), i + 1);
    }
    ConsoleCapture console;
    std::string extra = dir.file("t100.bmp");
    EXPECT_EQ(mqoSetTexturePool(extra.data(), nullptr), -1);
    EXPECT_EQ(console.text(), ".\\GLMeshio:mqoSetTexturePool テクスチャ読み込み領域不足\n");
    std::string known = dir.file("t42.bmp");
    EXPECT_EQ(mqoSetTexturePool(known.data(), nullptr), 43) << "a pooled pair still answers";
    EXPECT_EQ(mqoModule.textureCount, kMqoMaxTextures);

    mqoModuleCleanup();
    EXPECT_EQ(mqoModule.textureCount, 0);
    ASSERT_EQ(modeltest::recordedUploads.size(), static_cast<size_t>(kMqoMaxTextures));
    for (const auto& upload : modeltest::recordedUploads) EXPECT_TRUE(upload.deleted);
    EXPECT_EQ(mqoModule.texturePool[0].alphaLevel, 0);
}

// Pooled textures go to the uploader the caller gave mqoModuleInit, with the
// caller's pointer, until the next mqoModuleInit; without one the pool numbers
// them by slot.
TEST_F(TextureTest, TexturesGoToTheCallersUploader) {
    testsupport::writeFile(dir.file("a.bmp"), bmpBytes(makePicture(2, 2, 1)));
    testsupport::writeFile(dir.file("b.bmp"), bmpBytes(makePicture(4, 4, 2)));
    std::string a = dir.file("a.bmp");
    std::string b = dir.file("b.bmp");
    struct Seen {
        std::vector<int> sizes;
        std::vector<unsigned> released;
    } seen;
    const MqoTextureUploader counting = {
        [](void* user, const unsigned char*, int size) {
            auto* s = static_cast<Seen*>(user);
            s->sizes.push_back(size);
            return 40u + static_cast<unsigned>(s->sizes.size());
        },
        [](void* user, unsigned name) { static_cast<Seen*>(user)->released.push_back(name); },
        &seen};
    mqoModuleCleanup();
    mqoModuleInit(counting);
    EXPECT_EQ(mqoSetTexturePool(a.data(), nullptr), 41);
    EXPECT_EQ(mqoSetTexturePool(b.data(), nullptr), 42);
    mqoModuleCleanup();
    EXPECT_EQ(seen.sizes, (std::vector<int>{2, 4}));
    EXPECT_EQ(seen.released, (std::vector<unsigned>{41, 42}));
    EXPECT_EQ(mqoSetTexturePool(a.data(), nullptr), 43) << "cleanup keeps the uploader";
    mqoModuleCleanup();

    mqoModuleInit();
    EXPECT_EQ(mqoSetTexturePool(b.data(), nullptr), 1);
    EXPECT_EQ(mqoSetTexturePool(a.data(), nullptr), 2);
    mqoModuleCleanup();
    EXPECT_EQ(seen.sizes.size(), 3u) << "nothing reaches the uploader given before";
    EXPECT_EQ(seen.released, (std::vector<unsigned>{41, 42, 43}));
    EXPECT_TRUE(modeltest::recordedUploads.empty());
}

TEST_F(TextureTest, FailedRegistrationLeavesNoTrace) {
    std::string missing = dir.file("missing.bmp");
    ConsoleCapture console;
    EXPECT_EQ(mqoSetTexturePool(missing.data(), nullptr), -1);
    EXPECT_EQ(mqoModule.textureCount, 0);
    EXPECT_EQ(mqoModule.texturePool[0].alphaLevel, 0);
    EXPECT_TRUE(modeltest::recordedUploads.empty());
}

}  // namespace
