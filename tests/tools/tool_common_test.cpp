// What the tools share: JSON with a depth limit and paths as bytes, image
// reading with its pixel cap and truncation checks, output files that are not
// ours to replace, inputs that are not regular files, and strict numbers.
#include "tool_common.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>

#include "progress.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;
using Bytes = std::vector<uint8_t>;

// The text's bytes unchanged, with no terminating zero.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Writes count bytes of value little-endian from at: putLe(&b, 10, 54, 4) stores 0x36, 0, 0, 0 at
// bytes 10 to 13.
void putLe(Bytes* b, size_t at, uint32_t value, int count) {
    for (int i = 0; i < count; ++i) (*b)[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A 24-bit uncompressed BMP header claiming width x height, followed by
// `dataBytes` bytes of pixels (a whole image needs rowBytes x |height|).
Bytes bmp(int32_t width, int32_t height, size_t dataBytes) {
    // 54 header bytes plus dataBytes of pixels, all 0x40 at first; the fields below overwrite the
    // first 30 and zero the rest, so bmp(5, 3, 48) is 102 bytes.
    Bytes b(54 + dataBytes, 0x40);
    b[0] = 'B';
    b[1] = 'M';
    // Offsets 2, 10, 14, 18, 22, 26 and 28 hold the file size, pixel offset 54, info header size
    // 40, width, height, one plane and 24 bits per pixel, the standard BMP layout.
    putLe(&b, 2, static_cast<uint32_t>(b.size()), 4);
    putLe(&b, 6, 0, 4);
    putLe(&b, 10, 54, 4);
    putLe(&b, 14, 40, 4);
    putLe(&b, 18, static_cast<uint32_t>(width), 4);
    // A negative height is written as its two's-complement bits, which is how the top-down case
    // and INT_MIN reach the decoder.
    putLe(&b, 22, static_cast<uint32_t>(height), 4);
    putLe(&b, 26, 1, 2);
    putLe(&b, 28, 24, 2);
    std::fill(b.begin() + 30, b.begin() + 54, 0);  // uncompressed, no palette
    return b;
}

// Rows are padded to a multiple of 4 bytes: width 5 gives 15 bytes, rounded up to 16, so a whole 5
// x 3 image needs 48.
size_t bmpRowBytes(int width) {
    return (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
}

// A 24-bit TGA, uncompressed (type 2) or run-length (type 10), with `data`.
Bytes tga(int type, int width, int height, const Bytes& data) {
    // The 18-byte header is zero except the image type at byte 2, width and height little-endian
    // at 12 and 14, and 24 bits per pixel at 16, so there is no image ID and no colour map.
    Bytes b(18 + data.size(), 0);
    b[2] = static_cast<uint8_t>(type);
    putLe(&b, 12, static_cast<uint32_t>(width), 2);
    putLe(&b, 14, static_cast<uint32_t>(height), 2);
    b[16] = 24;
    std::copy(data.begin(), data.end(), b.begin() + 18);
    return b;
}

// A PNG signature and an IHDR chunk claiming width x height, nothing more.
Bytes pngHeaderOnly(uint32_t width, uint32_t height) {
    // PNG stores numbers big-endian, so width and height are pushed most significant byte first
    // after the 13-byte IHDR length and type.
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});  // RGBA 8-bit, then the CRC
    return b;
}

// A real 7 x 5 PNG encoded by imageEncodePng from pixels whose bytes are all 90; an encoding
// failure is recorded as a test failure.
Bytes smallPng() {
    BgraImage image;
    image.width = 7;
    image.height = 5;
    image.pixels.assign(7 * 5 * 4, 90);
    Bytes png;
    std::string error;
    EXPECT_TRUE(imageEncodePng(image, &png, &error)) << error;
    return png;
}

// Start of image, a baseline frame header of 8 x 8 grey, the start of a scan,
// and no end-of-image marker: what a cut-off download looks like.
Bytes jpegWithoutEnd() {
    return {0xff, 0xd8, 0xff, 0xc0, 0, 11, 8, 0, 8, 0,  8, 1,    1,   0x11,
            0,    0xff, 0xda, 0,    8, 1,  1, 0, 0, 63, 0, 0x12, 0x34};
}

}  // namespace

// A document deeper than kMaxJsonDepth is refused before the parser sees it: 64 levels parse and
// 65 do not, and brackets inside a string, even after an escaped quote, do not count.
TEST(ToolJson, NestingIsLimitedBeforeParsing) {
    auto nested = [](const std::string& open, const std::string& close, int depth) {
        std::string text;
        for (int i = 0; i < depth; ++i) text += open;
        text += "1";
        for (int i = 0; i < depth; ++i) text += close;
        return text;
    };
    const std::string tooDeep = "f.json: JSON nested deeper than 64 levels";
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: parsed
    };
    const Case cases[] = {
        {"64 arrays", nested("[", "]", kMaxJsonDepth), ""},
        {"65 arrays", nested("[", "]", kMaxJsonDepth + 1), tooDeep},
        {"60000 objects", nested("{\"a\":", "}", 60000), tooDeep},
        {"100000 open brackets", std::string(100000, '['), tooDeep},
        {"brackets inside a string", "{\"a\": \"" + std::string(1000, '[') + "\\\"{\"}", ""},
        {"not JSON", "{\"a\": }", "f.json: not valid JSON"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nlohmann::json value;
        std::string error;
        // jsonParse returns true exactly when the case expects no error, and on success leaves the
        // error empty.
        EXPECT_EQ(jsonParse(bytesOf(c.text), "f.json", &value, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
    }
}

TEST(ToolJson, BytesThatAreNotUtf8AreEscapedOneByOne) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string written;  // between the quotes
    };
    const Case cases[] = {
        {"ASCII", "frame_0001.png", "frame_0001.png"},
        {"valid UTF-8 stays", "\xe7\x94\xbb\xe5\x83\x8f.png", "\xe7\x94\xbb\xe5\x83\x8f.png"},
        {"a stray byte", "bad\xff.png", "bad\\u00ff.png"},
        {"a cut-off sequence", "a\xe7\x94", "a\\u00e7\\u0094"},
        {"an overlong slash", "\xc0\xaf", "\\u00c0\\u00af"},
        {"a surrogate", "\xed\xa0\x80", "\\u00ed\\u00a0\\u0080"},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\\u00f4\\u0090\\u0080\\u0080"},
        {"controls and quotes", "\x01\t\"\\", "\\u0001\\t\\\"\\\\"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The same escapes must appear for a bare string and for a string inside an object.
        EXPECT_EQ(jsonDump(nlohmann::json(c.bytes)), "\"" + c.written + "\"");
        EXPECT_EQ(jsonDump(nlohmann::json{{"frame", c.bytes}}),
                  "{\"frame\":\"" + c.written + "\"}");
    }
    // Everything else is written exactly as dump() writes it.
    const auto line = nlohmann::json::parse(
        R"({"b": [1, 2.5, -0.125, null, true], "a": {"x": 1e300, "y": "\u00e9"}})");
    // Numbers, null, booleans, nesting and valid non-ASCII text must come out exactly as
    // nlohmann's dump() writes them.
    EXPECT_EQ(jsonDump(line), line.dump());
}

// imageDecode must refuse bad sizes, too many pixels and short data with a named reason and an
// empty image, while whole files in each format decode to width x height x 4 bytes.
TEST(ToolImages, HeadersAndTruncationAreCheckedBeforeDecoding) {
    const Bytes png = smallPng();
    // The PNG minus its last 20 bytes, which ends it early.
    Bytes cutPng(png.begin(), png.end() - 20);
    Bytes rle = {0x82, 1, 2, 3, 0x01, 4, 5, 6, 7, 8, 9};  // a run of 3, then 2 stored: 5 pixels
    struct Case {
        const char* what;
        Bytes file;
        const char* refusal;  // null: decodes
    };
    // Worked sizes: bmp(5, 3, 32) lacks one 16-byte row of the 48 a whole image needs; the TGA
    // missing a pixel has 21 of 24 bytes; the RLE TGA of width 6 asks for six pixels while its
    // packets hold five; bmp(16384, 16384, 48) claims 268,435,456 pixels in 102 bytes.
    const Case cases[] = {
        {"a whole PNG", png, nullptr},
        {"a whole BMP", bmp(5, 3, bmpRowBytes(5) * 3), nullptr},
        {"a top-down BMP", bmp(5, -3, bmpRowBytes(5) * 3), nullptr},
        {"a whole TGA", tga(2, 4, 2, Bytes(4 * 2 * 3, 7)), nullptr},
        {"a whole RLE TGA", tga(10, 5, 1, rle), nullptr},
        {"a BMP of 16384 x 16384 in 102 bytes", bmp(16384, 16384, 48), "too many pixels"},
        {"a BMP one pixel over 64 megapixels", bmp(8193, 8192, 0), "too many pixels"},
        {"a BMP of height INT_MIN", bmp(16, INT_MIN, 64), "bad BMP size"},
        {"a BMP of 0 x 0", bmp(0, 0, 0), "bad BMP size"},
        {"a BMP missing its last row", bmp(5, 3, bmpRowBytes(5) * 2), "truncated BMP data"},
        {"a TGA missing a pixel", tga(2, 4, 2, Bytes(4 * 2 * 3 - 3, 7)), "truncated TGA data"},
        {"an RLE TGA missing a packet", tga(10, 6, 1, rle), "truncated TGA data"},
        {"a PNG header of 16384 x 16384", pngHeaderOnly(16384, 16384), "too many pixels"},
        {"a PNG without its end", cutPng, "truncated PNG data"},
        {"a JPEG without its end", jpegWithoutEnd(), "truncated JPEG data"},
        // The texture fuzzer's input that wrote past the library's Huffman
        // arrays while its header was read.
        {"a JPEG Huffman table of more than 256 codes",
         {0xff, 0xd8, 0xff, 0xff, 0xc4, 0xfb, 0xff, 0x03, 0x24, 0x04, 0x02, 0x00,
          0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0xc1,
          0x00, 0x02, 0x00, 0x20, 0x28, 0x02, 0x00, 0x03, 0xfe, 0xff, 0xff, 0x00},
         "Huffman table holds more than 256 codes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        BgraImage image;
        std::string error;
        const bool decoded = imageDecode(c.file, "x", &image, &error);
        if (!c.refusal) {
            EXPECT_TRUE(decoded) << error;
            // Four bytes a pixel, as the BgraImage layout needs.
            EXPECT_EQ(image.pixels.size(), static_cast<size_t>(image.width) * image.height * 4);
        } else {
            EXPECT_FALSE(decoded);
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
            // A refusal must not leave part of an image behind.
            EXPECT_TRUE(image.pixels.empty());
        }
    }
}

// Each path that is not a regular file, and a missing one, must be refused by both readFileBytes
// and imageRead with its kind named.
TEST(ToolFiles, InputsThatAreNotRegularFilesAreNamedAndNeverWaitedOn) {
    TempDir dir;
    // Nothing writes to this FIFO, and a POSIX open for reading blocks until a writer appears, so
    // both calls must refuse it without such a wait; the five-second bound below limits each case.
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        const char* reason;
    };
    const Case cases[] = {{dir.file("fifo"), "is a FIFO"},
                          {dir.path().string(), "is a directory"},
                          {"/dev/null", "is a device"},
                          {dir.file("missing"), "no such file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto start = std::chrono::steady_clock::now();
        Bytes bytes;
        std::string error;
        EXPECT_FALSE(readFileBytes(c.path, 1000, &bytes, &error));
        EXPECT_EQ(error, "cannot read " + c.path + ": " + c.reason);
        BgraImage image;
        EXPECT_FALSE(imageRead(c.path, &image, &error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// Writing an output replaces a regular file's contents, through a symbolic link if one is given,
// keeps its permission bits, and refuses every other kind of target, leaving it unchanged and no
// temporary behind.
TEST(ToolFiles, OutputsReplaceOnlyRegularFilesAndKeepTheirMode) {
    TempDir dir;
    const std::string file = dir.file("out.txt");
    // Every write puts the 3 bytes new; only the path and the output kind vary.
    auto write = [&](const std::string& path, OutputKind kind, std::string* error) {
        return writeOutputFile(path, "new", 3, kind, error);
    };
    std::string error;

    // A new name, then a 0600 file that stays 0600.
    ASSERT_TRUE(write(file, OutputKind::kText, &error)) << error;
    // Mode 0600 is set before the second write, which must keep it rather than give the file a new
    // mode.
    ASSERT_EQ(chmod(file.c_str(), 0600), 0);
    testsupport::writeText(file, "old");
    ASSERT_TRUE(write(file, OutputKind::kBinary, &error)) << error;
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(testsupport::readText(file), "new");

    // A symbolic link: the file it names is replaced, the link stays.
    const std::string target = dir.file("target.txt"), link = dir.file("link.txt");
    testsupport::writeText(target, "old");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_TRUE(write(link, OutputKind::kText, &error)) << error;
    EXPECT_EQ(testsupport::readText(target), "new");
    struct stat linkInfo;
    ASSERT_EQ(lstat(link.c_str(), &linkInfo), 0);
    EXPECT_TRUE(S_ISLNK(linkInfo.st_mode));

    // What is refused, and is still what it was afterwards.
    const std::string readOnly = dir.file("ro.txt"), fifo = dir.file("fifo"),
                      dangling = dir.file("dangling"), device = dir.file("null");
    testsupport::writeText(readOnly, "old");
    ASSERT_EQ(chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(dir.file("nothing").c_str(), dangling.c_str()), 0);
    // A device node of our own (as /dev/null) where we may make one.
    const bool haveDevice = mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    struct Refusal {
        std::string path;
        OutputKind kind;
        const char* reason;
    };
    std::vector<Refusal> refusals = {
        {readOnly, OutputKind::kText, "read-only"},
        {fifo, OutputKind::kText, "is a FIFO"},
        {dir.path().string(), OutputKind::kText, "is a directory"},
        {dangling, OutputKind::kText, "link to nothing"},
        {"-", OutputKind::kBinary, "standard output"},
    };
    if (haveDevice) refusals.push_back({device, OutputKind::kBinary, "is a device"});
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.path);
        struct stat before, after;
        // For paths that exist, mode and inode are taken with lstat before and after: the same
        // inode shows the entry was not replaced, and lstat sees a link itself, not its target.
        const bool existed = lstat(r.path.c_str(), &before) == 0;
        EXPECT_FALSE(write(r.path, r.kind, &error));
        EXPECT_NE(error.find(r.reason), std::string::npos) << error;
        if (existed) {
            ASSERT_EQ(lstat(r.path.c_str(), &after), 0);
            EXPECT_EQ(before.st_mode, after.st_mode);
            EXPECT_EQ(before.st_ino, after.st_ino);
        }
    }
    EXPECT_EQ(testsupport::readText(readOnly), "old");
    // The dangling link's target must not have been created through it.
    EXPECT_FALSE(std::filesystem::exists(dir.file("nothing")));
    // No temporary was left beside anything.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
}

TEST(ToolArguments, NumbersAreDecimalAndRangesAreNamed) {
    struct Case {
        const char* text;
        bool integer;
        const char* error;  // null: accepted
        double value;
    };
    const Case cases[] = {
        {"16", true, nullptr, 16},
        {"-3", true, "out of range", 0},
        {"0x10", true, "not a decimal whole number", 0},
        {"+5", true, "not a decimal whole number", 0},
        {" 5", true, "not a decimal whole number", 0},
        {"1e2", true, "not a decimal whole number", 0},
        {"99999999999999999999", true, "out of range", 0},
        {"", true, "not a decimal whole number", 0},
        {"80", false, nullptr, 80},
        {"2.5e1", false, nullptr, 25},
        {"1e9", false, "out of range; it must be from 0.001 to 1000000", 0},
        {"1e400", false, "out of range", 0},
        {"0x10", false, "not a decimal number", 0},
        {"inf", false, "not a decimal number", 0},
        {"nan", false, "not a decimal number", 0},
        {".", false, "not a decimal number", 0},
        {"5e", false, "not a decimal number", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        bool ok;
        double value = -1;
        if (c.integer) {
            long long whole = -1;
            // whole and value start at -1, so an accepted case has to have written the parsed
            // number to match c.value.
            ok = parseIntegerArgument("--n", c.text, 0, 255, &whole, &error);
            value = static_cast<double>(whole);
        } else {
            ok = parseNumberArgument("--n", c.text, 1e-3, 1e6, &value, &error);
        }
        EXPECT_EQ(ok, c.error == nullptr) << error;
        if (ok) {
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// Worked rates: 100 frames in 4 s is 25 fps, and 200 left at 25 fps take 8 s, so 0:08; with the
// fraction 0.01 after 2 s the whole takes 200 s, leaving 198 s, 3:18; 999,990 frames at 10 fps
// take 99,999 s, 27:46:39. With nothing done in 0 s no rate is shown.
TEST(ToolProgress, LineSaysFramesRateAndTimeLeftWhenKnown) {
    struct Case {
        long long done, total;
        double elapsedSeconds, fractionDone;
        const char* text;
    };
    const Case cases[] = {
        {0, 300, 0.0, -1.0, "0/300 frames"},
        {100, 300, 4.0, -1.0, "100/300 frames, 25.0 fps, 0:08 left"},
        {300, 300, 10.0, -1.0, "300/300 frames, 30.0 fps, 0:00 left"},
        {50, -1, 2.0, -1.0, "50 frames, 25.0 fps"},             // a camera: no end known
        {50, -1, 2.0, 0.01, "50 frames, 25.0 fps, 3:18 left"},  // a file of known duration
        {10, 1000000, 1.0, -1.0, "10/1000000 frames, 10.0 fps, 27:46:39 left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A fraction of -1 leaves the time left to the frame counts, so with no total known only
        // frames and rate are given.
        EXPECT_EQ(progressText(c.done, c.total, c.elapsedSeconds, c.fractionDone), c.text);
    }
}
