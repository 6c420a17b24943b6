// morun-marker run as the user runs it: where the marker lands on the sheet, at
// what size, and that it is still the same pattern there.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "calibrate.h"
#include "marker_tools.h"
#include "tests/markers/marker_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::runCommand;
using testsupport::TempDir;

const std::string kMarkerTool = MORUN_MARKER_TOOL;
const std::string kJinja = std::string(MORUN_SOURCE_DIR) + "/Data/markers/jinja.png";

// Reads a PNG into BGRA with EXPECT, not ASSERT, so a failed read is reported but the caller still
// gets an empty image back; the size assertions that follow are what stop the test.
BgraImage readImage(const std::string& path) {
    BgraImage image;
    std::string error;
    EXPECT_TRUE(imageRead(path, &image, &error)) << error;
    return image;
}

// Pixels per metre from the PNG's pHYs chunk, or -1 when it has none.
long pngPixelsPerMetre(const std::vector<unsigned char>& png) {
    // Walks the chunk list after the 8-byte signature; each chunk is a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC, hence the step of 12 plus length and the need for 12
    // bytes to remain.
    for (size_t at = 8; at + 12 <= png.size();) {
        const size_t length = (size_t{png[at]} << 24) | (size_t{png[at + 1]} << 16) |
                              (size_t{png[at + 2]} << 8) | png[at + 3];
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        // A pHYs chunk is 9 bytes: x and y pixels per unit as 32-bit big-endian values, then a
        // unit byte; the extra bound keeps all 9 reads inside the buffer.
        if (type == "pHYs" && length == 9 && at + 17 <= png.size()) {
            const unsigned char* d = &png[at + 8];
            const long x = (long{d[0]} << 24) | (d[1] << 16) | (d[2] << 8) | d[3];
            const long y = (long{d[4]} << 24) | (d[5] << 16) | (d[6] << 8) | d[7];
            // Unequal axes, or a unit byte other than 1 (the metre), give -2, which no case
            // expects, so such a file always fails the comparison.
            return (x == y && d[8] == 1) ? x : -2;
        }
        if (type == "IDAT") return -1;  // pHYs must come before the image data
        at += 12 + length;
    }
    return -1;
}

// Each character adds 6 bits, and a byte is emitted whenever 8 are pending; stopping at the first
// '=' drops the padding. For "TWE=", 18 bits yield 2 bytes and the 2 bits left over are dropped.
std::vector<unsigned char> base64Decode(const std::string& text) {
    const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<unsigned char> out;
    unsigned bits = 0;
    int count = 0;
    for (char ch : text) {
        if (ch == '=') break;
        bits = (bits << 6) | static_cast<unsigned>(digits.find(ch));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> count));
        }
    }
    return out;
}

// The value of attribute `name` in one SVG element's text; "" when absent.
std::string attribute(const std::string& element, const std::string& name) {
    const std::string key = name + "=\"";
    // A match must follow whitespace, so a name that is the tail of a longer one, such as width
    // inside stroke-width, is passed over; a match at position 0 is skipped for the same reason.
    for (size_t at = element.find(key); at != std::string::npos; at = element.find(key, at + 1)) {
        if (at == 0 || !std::isspace(static_cast<unsigned char>(element[at - 1]))) continue;
        const size_t start = at + key.size();
        // With no closing quote, find gives npos and the value runs to the end of the element
        // text.
        return element.substr(start, element.find('"', start) - start);
    }
    return "";
}

// White must be opaque as well, while isBlack below ignores alpha.
bool isWhite(const BgraImage& image, int x, int y) {
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
}

bool isBlack(const BgraImage& image, int x, int y) {
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

}  // namespace

// Each option set is run to a PNG, then checked for its pHYs resolution, its size, the marker's
// black corners, a white margin, and whether the cut-out marker yields the source picture's
// pattern.
TEST(MarkerSheet, PngHoldsTheMarkerAtItsPrintedSize) {
    struct Case {
        std::vector<std::string> options;
        int markerPixels, marginPixels;
        long pixelsPerMetre;
    };
    // Pixels are millimetres times dpi / 25.4, rounded to nearest: 80 mm at 300 dpi is 944.88, so
    // 945; 10 mm is 118.11, so 118; 300 dpi is 11811.02 per metre, so 11811; 50 mm at 72 dpi is
    // 141.7, so 142.
    const Case cases[] = {
        {{"--dpi", "254"}, 800, 100, 10000},  // 10 pixels a millimetre, 25 a cell
        {{}, 945, 118, 11811},                // 80 mm, 10 mm at 300 dpi
        {{"--width", "50", "--margin", "0", "--dpi", "72"}, 142, 0, 2835},
        {{"--width", "37.5", "--margin", "7", "--dpi", "300"}, 443, 83, 11811},  // both round up
    };
    const BgraImage picture = readImage(kJinja);
    const MarkerPattern original = markerPatternFromPicture(picture);
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> command = {kMarkerTool};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {kJinja, dir.file("sheet.png")});
        const auto result = runCommand(command);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(pngPixelsPerMetre(testsupport::readFile(dir.file("sheet.png"))),
                  c.pixelsPerMetre);

        const BgraImage sheet = readImage(dir.file("sheet.png"));
        // first and last are the marker's outermost pixel rows and columns on the sheet; in the
        // 254 dpi case, 100 and 899.
        const int first = c.marginPixels, last = c.marginPixels + c.markerPixels - 1;
        ASSERT_EQ(sheet.width, c.markerPixels + 2 * c.marginPixels);
        ASSERT_EQ(sheet.height, sheet.width);
        // With at taken from first and last, these reads are the four corner pixels of the marker
        // square, each reached twice.
        for (int at : {first, last}) {
            EXPECT_TRUE(isBlack(sheet, at, first) && isBlack(sheet, at, last) &&
                        isBlack(sheet, first, at) && isBlack(sheet, last, at))
                << "marker edge at " << at;
        }
        // A zero margin leaves no pixel outside the marker to test.
        if (c.marginPixels > 0) {
            for (int at : {first - 1, last + 1}) {
                // The pixel just past each side of the marker, taken at the sheet's middle row,
                // its middle column and its left edge; with a 100-pixel margin these are pixels 99
                // and 900.
                EXPECT_TRUE(isWhite(sheet, at, sheet.height / 2) &&
                            isWhite(sheet, sheet.width / 2, at) && isWhite(sheet, 0, at))
                    << "margin at " << at;
            }
        }

        // Cut out, the marker reads as the same pattern, upright and not mirrored.
        BgraImage marker;
        marker.width = marker.height = c.markerPixels;
        // Copies markerPixels BGRA pixels from each marker row of the sheet into a tightly packed
        // square image.
        for (int y = first; y <= last; ++y) {
            const auto row =
                sheet.pixels.begin() + (static_cast<size_t>(y) * sheet.width + first) * 4;
            marker.pixels.insert(marker.pixels.end(), row, row + c.markerPixels * 4);
        }
        std::string error;
        // The cut-out must pass the same picture check as an input before its pattern is compared.
        ASSERT_TRUE(markerPictureCheck(marker, &error)) << error;
        const MarkerPattern printed = markerPatternFromPicture(marker);
        // Direction 0 must match the source's upright direction, and every turned direction of the
        // source must stay below 0.5.
        EXPECT_GT(markerPatternCorrelation(printed.directions[0], original.directions[0]), 0.99);
        for (int o = 1; o < 4; ++o)
            EXPECT_LT(markerPatternCorrelation(printed.directions[0], original.directions[o]), 0.5);
        // Of these cases only the 800-pixel marker qualifies, at 25 pixels a cell.
        if (c.markerPixels % 32 == 0) {
            // Cells fall on whole sheet pixels: only the sheet's rounding remains.
            for (int k = 0; k < kPatternBlockValues; ++k)
                ASSERT_NEAR(printed.directions[0][k], original.directions[0][k], 1) << k;
        }
    }
}

// The root side is the marker width plus two margins in millimetres: 80 + 2 × 10 = 100 and 60 + 2
// × 12.5 = 85; the 72 dpi in the second case leaves the SVG sizes unchanged.
TEST(MarkerSheet, SvgIsLaidOutInMillimetres) {
    struct Case {
        std::vector<std::string> options;
        std::string side, margin, width;
    };
    const Case cases[] = {
        {{}, "100", "10", "80"},
        {{"--width", "60", "--margin", "12.5", "--dpi", "72"}, "85", "12.5", "60"},
    };
    const BgraImage picture = readImage(kJinja);
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::vector<std::string> command = {kMarkerTool};
        command.insert(command.end(), c.options.begin(), c.options.end());
        command.insert(command.end(), {kJinja, dir.file("sheet.svg")});
        const auto result = runCommand(command);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string svg = testsupport::readText(dir.file("sheet.svg"));

        const std::string root = "width=\"" + c.side + "mm\" height=\"" + c.side +
                                 "mm\" viewBox=\"0 0 " + c.side + " " + c.side + "\"";
        EXPECT_NE(svg.find(root), std::string::npos) << svg.substr(0, 300);
        const size_t imageAt = svg.find("<image ");
        ASSERT_NE(imageAt, std::string::npos);
        // The element's text runs from "<image " up to its first '>'.
        const std::string image = svg.substr(imageAt, svg.find('>', imageAt) - imageAt);
        EXPECT_EQ(attribute(image, "x"), c.margin);
        EXPECT_EQ(attribute(image, "y"), c.margin);
        EXPECT_EQ(attribute(image, "width"), c.width);
        EXPECT_EQ(attribute(image, "height"), c.width);
        const std::string dataPrefix = "data:image/png;base64,";
        const std::string href = attribute(image, "xlink:href");
        // rfind from position 0 can only match at the start, so this checks for a data-URI prefix.
        ASSERT_EQ(href.rfind(dataPrefix, 0), 0u) << href.substr(0, 40);

        // The embedded picture is the input, pixel for pixel.
        testsupport::writeFile(dir.file("embedded.png"),
                               base64Decode(href.substr(dataPrefix.size())));
        const BgraImage embedded = readImage(dir.file("embedded.png"));
        EXPECT_EQ(embedded.width, picture.width);
        EXPECT_EQ(embedded.height, picture.height);
        // Equal pixel buffers mean the picture is embedded as it is, with no resampling.
        EXPECT_TRUE(embedded.pixels == picture.pixels);
    }
}

// Every case must exit non-zero with a message on stderr and nothing on stdout, leaving the user's
// files, the copy and the directory listing as they were.
TEST(MarkerSheet, BadInputWritesNothing) {
    TempDir dir;
    BgraImage wide = markerfixtures::drawPicture(64, [](double, double) {
        return markerfixtures::Bgr{255, 255, 255};
    });
    // Cutting the 64-pixel drawing to 40 rows makes the picture non-square.
    wide.height = 40;
    wide.pixels.resize(64 * 40 * 4);
    markerfixtures::writePicture(dir.file("wide.png"), wide);
    BgraImage blank = markerfixtures::drawPicture(64, [](double, double) {
        return markerfixtures::Bgr{255, 255, 255};
    });
    // Overwrites the black border too, so blank.png is white throughout.
    std::fill(blank.pixels.begin(), blank.pixels.end(), 255);
    markerfixtures::writePicture(dir.file("blank.png"), blank);
    const std::string keep = dir.file("keep.png");
    testsupport::writeText(keep, "the user's file");
    const std::string keepSvg = dir.file("keep.svg");
    testsupport::writeText(keepSvg, "the user's file");
    const std::string copy = dir.file("copy.png");
    testsupport::writeFile(copy, testsupport::readFile(kJinja));
    // A set-up whose marker "a" has no picture and "b" is wider than a sheet.
    const std::string setUp = dir.file("viewer.json");
    testsupport::writeText(setUp,
                           "{\"markers\": [{\"name\": \"a\", \"pattern\": \"p\", "
                           "\"widthMm\": 60, \"model\": \"m\"}, {\"name\": \"b\", "
                           "\"pattern\": \"q\", \"widthMm\": 2000, \"model\": \"m\", "
                           "\"picture\": \"" +
                               kJinja + "\"}]}");
    const std::string shipped = std::string(MORUN_SOURCE_DIR) + "/Data/viewer.json";
    // The six files written above are wide.png, blank.png, keep.png, keep.svg, copy.png and
    // viewer.json; a failed run must not leave a seventh.
    const size_t filesBefore = 6;

    // Widths that are zero, negative, non-numeric, suffixed, non-finite, overflowing, empty or led
    // by a space are refused, as are a hexadecimal dpi, 20 mm at 10 dpi (7.87, so 8 pixels) and 86
    // mm at 4800 dpi (16251.97, so 16252 pixels).
    const std::vector<std::vector<std::string>> cases = {
        {"--width", "0", kJinja, keep},
        {"--width", "-5", kJinja, keepSvg},
        {"--width", "abc", kJinja, keep},
        {"--width", "80mm", kJinja, keep},
        {"--width", "nan", kJinja, keep},
        {"--width", "inf", kJinja, keep},
        {"--width", "1e400", kJinja, keep},
        {"--width", "", kJinja, keep},
        {"--width", " 80", kJinja, keep},
        {"--margin", "-1", kJinja, keepSvg},
        {"--dpi", "5", kJinja, keep},
        {"--dpi", "100000", kJinja, keep},
        {"--dpi", "4800", "--width", "1000", kJinja, keep},                 // 188977 pixels across
        {"--dpi", "10", "--width", "20", kJinja, keep},                     // an 8-pixel marker
        {"--dpi", "4800", "--width", "86", "--margin", "0", kJinja, keep},  // 16252 pixels
        {"--dpi", "600", "--width", "1e9", kJinja, keep},
        {"--dpi", "0x12c", kJinja, keep},
        {kJinja, "-.png"},
        {kJinja, keep, "--dpi"},
        {"--colour", "red", kJinja, keep},
        {kJinja, dir.file("sheet.jpg")},
        {kJinja},
        {dir.file("none.png"), keep},
        {dir.file("wide.png"), keepSvg},
        {dir.file("blank.png"), keep},
        {keep, dir.file("sheet.png")},  // not a picture
        {copy, copy},
        {kJinja, dir.file("no/such/sheet.svg")},
        {"--viewer-config", shipped, "cat", keep},  // no marker of that name
        {"--viewer-config", shipped, "--width", "60", "morun", keep},
        {"--viewer-config", setUp, "a", keep},
        {"--viewer-config", setUp, "b", keep},
        {"--viewer-config", dir.file("none.json"), "morun", keep},
        {"--viewer-config", shipped, "--checkerboard", "7x5", "--square", "20", keep},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::vector<std::string> command = {kMarkerTool};
        command.insert(command.end(), args.begin(), args.end());
        const auto result = runCommand(command);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_FALSE(result.err.empty());
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(testsupport::readText(keep), "the user's file");
        EXPECT_EQ(testsupport::readText(keepSvg), "the user's file");
    }
    // In the {copy, copy} case input and output are the same file; it must come through byte for
    // byte.
    EXPECT_EQ(testsupport::readFile(copy), testsupport::readFile(kJinja));
    // Counts directory entries, so a temporary file left by any failed run shows up here.
    EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                std::filesystem::directory_iterator())),
              filesBefore)
        << "no stray files";
    // --help exits 0, unlike every case above.
    EXPECT_EQ(runCommand({kMarkerTool, "--help"}).exitCode, 0);
}

TEST(MarkerSheet, LargestSheetAndStandardOutput) {
    TempDir dir;
    // 6000 pixels a side is the largest PNG sheet: 254 mm at 600 dpi.
    const auto largest =
        runCommand({kMarkerTool, "--width", "234", "--dpi", "600", kJinja, dir.file("big.png")});
    // 234 mm plus the default two 10 mm margins is the 254 mm sheet; 235 mm gives 255 mm, 6023.6
    // pixels at 600 dpi, which is refused with exit code 1.
    ASSERT_EQ(largest.exitCode, 0) << largest.err;
    EXPECT_EQ(readImage(dir.file("big.png")).width, 6000);
    const auto over =
        runCommand({kMarkerTool, "--width", "235", "--dpi", "600", kJinja, dir.file("over.png")});
    EXPECT_EQ(over.exitCode, 1);
    EXPECT_NE(over.err.find("at most 6000"), std::string::npos) << over.err;

    // "-" as the output sends the SVG to stdout; it must equal the file output, and no file named
    // "-" may appear in the working directory.
    const auto svg = runCommand({kMarkerTool, kJinja, "-"});
    ASSERT_EQ(svg.exitCode, 0) << svg.err;
    ASSERT_TRUE(runCommand({kMarkerTool, kJinja, dir.file("sheet.svg")}).exitCode == 0);
    EXPECT_EQ(svg.out, testsupport::readText(dir.file("sheet.svg")));
    EXPECT_FALSE(std::filesystem::exists("-"));
}

// The board sheet read back by the calibration's own corner finder: every
// inner corner where the square size at the sheet's resolution puts it.
TEST(MarkerSheet, CheckerboardPngHoldsItsCornersAtTrueSize) {
    TempDir dir;
    // 7x5 counts inner corners, so the board is 8 by 6 squares.
    const auto result = runCommand({kMarkerTool, "--checkerboard", "7x5", "--square", "20",
                                    "--margin", "10", "--dpi", "127", dir.file("board.png")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // 127 dpi is 5 pixels a mm: squares of 100 pixels, a margin of 50.
    const BgraImage sheet = readImage(dir.file("board.png"));
    EXPECT_EQ(sheet.width, 8 * 100 + 2 * 50);
    EXPECT_EQ(sheet.height, 6 * 100 + 2 * 50);
    // 127 dpi over 0.0254 m an inch is 5000 pixels per metre.
    EXPECT_EQ(pngPixelsPerMetre(testsupport::readFile(dir.file("board.png"))), 5000);
    // Pixel (50, 50) is the first pixel of the top-left square, and (150, 50) the first of the
    // square beside it.
    EXPECT_TRUE(isBlack(sheet, 50, 50));  // the top-left square
    EXPECT_TRUE(isWhite(sheet, 150, 50));
    EXPECT_TRUE(isWhite(sheet, 49, 49));  // the margin
    std::vector<CalibPoint> corners;
    std::string error;
    ASSERT_TRUE(calibFindCorners(sheet, CalibBoard{7, 5, 20.0}, &corners, &error)) << error;
    ASSERT_EQ(corners.size(), 35u);
    // Pixel centres sit on whole numbers, so the corner between pixels 149
    // and 150 is at 149.5.
    const bool reversed = corners[0][0] > 400;
    for (int j = 0; j < 5; ++j) {
        for (int i = 0; i < 7; ++i) {
            const auto& c = corners[reversed ? 34 - (j * 7 + i) : j * 7 + i];
            // Inner corner i comes after i + 1 squares: 50 + 100 × (i + 1) - 0.5 = 149.5 + 100i.
            EXPECT_NEAR(c[0], 149.5 + 100 * i, 0.1) << i << "," << j;
            EXPECT_NEAR(c[1], 149.5 + 100 * j, 0.1) << i << "," << j;
        }
    }
}

TEST(MarkerSheet, CheckerboardSvgIsLaidOutInMillimetres) {
    TempDir dir;
    const auto result =
        runCommand({kMarkerTool, "--checkerboard", "9x6", "--square", "25", dir.file("board.svg")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string svg = testsupport::readText(dir.file("board.svg"));
    // 10 x 7 squares of 25 mm and the default 10 mm margin.
    EXPECT_NE(svg.find("width=\"270mm\" height=\"195mm\" viewBox=\"0 0 270 195\""),
              std::string::npos);
    size_t black = 0;
    for (size_t at = svg.find("#000000"); at != std::string::npos; at = svg.find("#000000", at + 1))
        ++black;
    EXPECT_EQ(black, 35u);  // half of the 70 squares
    // The top-left square sits at the margin, and the one diagonally below it is also black, so
    // colours alternate.
    EXPECT_NE(svg.find("<rect x=\"10\" y=\"10\" width=\"25\" height=\"25\" fill=\"#000000\"/>"),
              std::string::npos);
    EXPECT_NE(svg.find("<rect x=\"35\" y=\"35\" width=\"25\" height=\"25\" fill=\"#000000\"/>"),
              std::string::npos);

    // No --square, a size without "x", --square without a board, --width with a board, a .txt
    // output, and 65 by 65 squares of 100 mm (6520 mm, far beyond 6000 pixels at 300 dpi) must
    // each exit 1 with the tool's prefix.
    for (const auto& bad : std::vector<std::vector<std::string>>{
             {"--checkerboard", "9x6", dir.file("b.svg")},
             {"--checkerboard", "9", "--square", "25", dir.file("b.svg")},
             {"--square", "25", dir.file("b.svg")},
             {"--checkerboard", "9x6", "--square", "25", "--width", "80", dir.file("b.svg")},
             {"--checkerboard", "9x6", "--square", "25", dir.file("b.txt")},
             {"--checkerboard", "64x64", "--square", "100", "--dpi", "300", dir.file("b.png")}}) {
        SCOPED_TRACE(testing::PrintToString(bad));
        std::vector<std::string> command = {kMarkerTool};
        command.insert(command.end(), bad.begin(), bad.end());
        const auto refused = runCommand(command);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find("morun-marker: "), std::string::npos);
    }
    // Only board.svg is in the directory, so none of the refused runs wrote a file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
