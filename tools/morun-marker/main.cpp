// morun-marker: a printable sheet of a marker picture at an exact size.
//   morun-marker [--width MM] [--margin MM] [--dpi N] PICTURE OUT.svg|OUT.png
//   morun-marker --checkerboard COLSxROWS --square MM [--margin MM] [--dpi N] OUT
//
// The sheet is white, the marker centred on it with `margin` millimetres of
// white on every side. The SVG is laid out in millimetres (1 user unit = 1 mm)
// and holds the picture as an embedded PNG drawn with hard pixel edges. The PNG
// is rendered at `dpi`: the marker and the margin are each rounded to whole
// pixels (at most half a pixel off) and every pixel is the area average of the
// picture under it; its pHYs chunk records the resolution, so printing it at
// its own resolution gives the marker its width.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "marker_tools.h"
#include "morun/app.h"
#include "morun/version.h"
#include "tool_common.h"

namespace {

// Converts millimetres to inches for every dpi-based pixel count.
constexpr double kMmPerInch = 25.4;
// The same 1 to 1000 range also bounds --square and a width read from a viewer set-up file.
constexpr double kMinWidthMm = 1.0, kMaxWidthMm = 1000.0;
constexpr double kMaxMarginMm = 1000.0;
constexpr double kMinDpi = 10.0, kMaxDpi = 4800.0;
// A PNG marker narrower than this loses the cells detection reads.
constexpr int kMinMarkerPixels = kMinMarkerPictureSide;
// Largest PNG sheet, pixels a side: 36 megapixels, about 150 MB as pixels
// (e.g. 120 mm at 1200 dpi with the default margin). Rendering and encoding a
// larger one costs gigabytes and minutes.
constexpr long kMaxSheetSide = 6000;
// Compile-time guard that even the largest sheet side stays within kMaxImageSide.
static_assert(kMaxSheetSide <= kMaxImageSide, "the sheet is written as a PNG");

// Printed on stdout for --help, and on stderr with status 2 for an unknown option or a wrong
// number of paths in marker mode.
constexpr const char* kUsage =
    "usage: morun-marker [--width MM] [--margin MM] [--dpi N] PICTURE OUT.svg|OUT.png|-\n"
    "       morun-marker --viewer-config FILE [--margin MM] [--dpi N] NAME\n"
    "                    OUT.svg|OUT.png|-\n"
    "       morun-marker --checkerboard COLSxROWS --square MM [--margin MM] [--dpi N]\n"
    "                    OUT.svg|OUT.png|-\n"
    "\n"
    "Writes a printable sheet of a marker picture (PNG, JPEG, BMP or TGA: the whole\n"
    "marker, square, its black border a quarter of the width on every side): the\n"
    "marker --width millimetres wide (outer edge of the border) on white, with\n"
    "--margin millimetres of white on every side. OUT.svg is laid out in millimetres;\n"
    "OUT.png is rendered at --dpi dots per inch and records that resolution, at\n"
    "most 6000 pixels a side (margins included). OUT - writes the SVG to\n"
    "standard output.\n"
    "\n"
    "  --width MM    marker width, 1 to 1000 (default 80)\n"
    "  --margin MM   white margin, 0 to 1000 (default 10)\n"
    "  --dpi N       PNG resolution, 10 to 4800 (default 300)\n"
    "\n"
    "With --viewer-config, the picture and width are those of the marker called\n"
    "NAME in the viewer's set-up file (as Data/viewer.json).\n"
    "\n"
    "With --checkerboard, the sheet is a calibration board instead: COLSxROWS inner\n"
    "corners (as 9x6, what morun-calib calibrate --board takes), so (COLS + 1) x\n"
    "(ROWS + 1) squares of --square millimetres (1 to 1000), the top-left black,\n"
    "with --margin millimetres of white round them.\n"
    "\n"
    "Nothing is written when an input is bad.\n";

// The defaults match those in the usage text; parsing overwrites them in place through the
// NumberOption table in main.
struct SheetOptions {
    double widthMm = 80.0;
    double marginMm = 10.0;
    double dpi = 300.0;
};

// Every error path prints here and returns 1, apart from usage errors, which return 2.
int fail(const std::string& message) {
    std::fprintf(stderr, "morun-marker: %s\n", message.c_str());
    return 1;
}

// Returns the extension with its dot, lower-cased, so OUT.PNG gives ".png". A path with no
// extension gives an empty string, which the format checks then refuse.
std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    return extension;
}

// Standard base64 with '=' padding: each group of up to 3 bytes becomes 4 characters. For 4 bytes,
// reserve gives (4 + 2) / 3 * 4 = 8, and the last group has left == 1, so it ends in two '='.
std::string base64(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        const uint32_t chunk = (uint32_t{bytes[i]} << 16) |
                               (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                               (left > 2 ? uint32_t{bytes[i + 2]} : 0);
        out += kDigits[(chunk >> 18) & 63];
        out += kDigits[(chunk >> 12) & 63];
        out += left > 1 ? kDigits[(chunk >> 6) & 63] : '=';
        out += left > 2 ? kDigits[chunk & 63] : '=';
    }
    return out;
}

// The CRC-32 that PNG chunks carry, computed bit by bit without a table. (0u - (crc & 1u)) is all
// ones when the low bit is set and zero otherwise, so the polynomial is XORed in only on a set
// bit.
uint32_t crc32(const uint8_t* bytes, size_t size) {
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

// PNG stores its integers with the most significant byte first.
void appendBigEndian(std::vector<uint8_t>* out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

// Puts a pHYs chunk (pixels per metre on both axes) right after IHDR, where the
// PNG format wants it: before the image data.
bool addResolution(std::vector<uint8_t>* png, double dpi, std::string* error) {
    // 33 bytes: the 8-byte signature plus the 25-byte IHDR chunk. Checking the type at offsets 12
    // to 15 confirms that IHDR comes first before anything is inserted after it.
    constexpr size_t kAfterHeader =
        8 + 4 + 4 + 13 + 4;  // signature, then IHDR: length, type, data, CRC
    if (png->size() < kAfterHeader || std::string(png->begin() + 12, png->begin() + 16) != "IHDR") {
        *error = "PNG encoding gave an unexpected layout";
        return false;
    }
    // The default 300 dpi gives 300 / 25.4 * 1000 = 11811.02, so 11811 pixels per metre.
    const uint32_t perMetre = static_cast<uint32_t>(std::lround(dpi / kMmPerInch * 1000.0));
    std::vector<uint8_t> chunk;
    // The chunk's data length is 9 bytes: two 4-byte values plus the unit byte.
    appendBigEndian(&chunk, 9);
    const char type[] = "pHYs";
    chunk.insert(chunk.end(), type, type + 4);
    appendBigEndian(&chunk, perMetre);
    appendBigEndian(&chunk, perMetre);
    chunk.push_back(1);  // unit: metre
    // The CRC covers the type and the data but not the length, which is why it starts 4 bytes in.
    appendBigEndian(&chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    png->insert(png->begin() + kAfterHeader, chunk.begin(), chunk.end());
    return true;
}

// The sheet as a PNG that records its resolution.
int writeSheetPng(const BgraImage& sheet, double dpi, const std::string& outPath) {
    // Stops at the first failing step, so a failed encoding or a failed chunk insertion writes
    // nothing.
    std::vector<uint8_t> png;
    std::string error;
    if (!imageEncodePng(sheet, &png, &error) || !addResolution(&png, dpi, &error) ||
        !writeOutputFile(outPath, png.data(), png.size(), OutputKind::kBinary, &error)) {
        return fail(error);
    }
    return 0;
}

// The picture is embedded at its own pixel size and scaled by whatever renders the SVG. The sheet
// is a square of width + 2 * margin: 80 mm and 10 mm give 100 mm.
int writeSvg(const BgraImage& picture, const SheetOptions& options, const std::string& outPath) {
    std::vector<uint8_t> png;
    std::string error;
    if (!imageEncodePng(picture, &png, &error)) return fail(error);
    const std::string side = formatDecimal(options.widthMm + 2.0 * options.marginMm);
    const std::string margin = formatDecimal(options.marginMm);
    const std::string width = formatDecimal(options.widthMm);
    // The viewBox equals the size in mm, so one user unit is one millimetre and the margin and
    // width below are in mm.
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    svg += " width=\"" + side + "mm\" height=\"" + side + "mm\"";
    svg += " viewBox=\"0 0 " + side + " " + side + "\">\n";
    svg += "  <rect x=\"0\" y=\"0\" width=\"" + side + "\" height=\"" + side +
           "\" fill=\"#ffffff\"/>\n";
    // preserveAspectRatio none stretches the picture to exactly width by width, and the pixelated
    // rendering keeps the cells' hard edges.
    svg += "  <image x=\"" + margin + "\" y=\"" + margin + "\" width=\"" + width + "\"";
    svg += " height=\"" + width + "\" preserveAspectRatio=\"none\"";
    svg += " image-rendering=\"optimizeSpeed\" style=\"image-rendering:pixelated\"\n";
    svg += "         xlink:href=\"data:image/png;base64," + base64(png) + "\"/>\n";
    svg += "</svg>\n";
    if (!writeOutputFile(outPath, svg.data(), svg.size(), OutputKind::kText, &error))
        return fail(error);
    return 0;
}

// Sizes are rounded separately. At 300 dpi, 80 mm is 944.88, so 945 px, and a 10 mm margin is
// 118.11, so 118 px, giving a side of 945 + 2 * 118 = 1181.
int writePng(const BgraImage& picture, const SheetOptions& options, const std::string& outPath) {
    const long markerPixels = std::lround(options.widthMm / kMmPerInch * options.dpi);
    const long marginPixels = std::lround(options.marginMm / kMmPerInch * options.dpi);
    const long side = markerPixels + 2 * marginPixels;
    // Both limits are checked before the sheet buffer is allocated.
    if (markerPixels < kMinMarkerPixels) {
        return fail("at " + formatDecimal(options.dpi) + " dpi the marker would be " +
                    std::to_string(markerPixels) + " pixels wide; at least " +
                    std::to_string(kMinMarkerPixels) + " are needed: raise --dpi");
    }
    if (side > kMaxSheetSide) {
        return fail("the sheet would be " + std::to_string(side) + " pixels wide; at most " +
                    std::to_string(kMaxSheetSide) + ": lower --dpi or the sizes");
    }
    BgraImage sheet;
    sheet.width = sheet.height = static_cast<int>(side);
    // Every byte is 255, alpha included, so the margin is opaque white.
    sheet.pixels.assign(static_cast<size_t>(side) * side * 4, 255);
    // Sheet pixel x covers the stretch from x * step to (x + 1) * step of the picture, in
    // coordinates running from 0 to 1 across it, so the pixels tile the whole picture without
    // gaps.
    const double step = 1.0 / markerPixels;
    for (long y = 0; y < markerPixels; ++y) {
        for (long x = 0; x < markerPixels; ++x) {
            const std::array<double, 3> mean =
                markerPictureAverage(picture, x * step, y * step, (x + 1) * step, (y + 1) * step);
            // Offset by the margin on both axes, at 4 bytes a pixel. Only the first three bytes
            // are set, so alpha stays 255.
            const size_t index =
                (static_cast<size_t>(y + marginPixels) * side + (x + marginPixels)) * 4;
            for (int p = 0; p < 3; ++p)
                sheet.pixels[index + p] = static_cast<uint8_t>(std::lround(mean[p]));
        }
    }
    return writeSheetPng(sheet, options.dpi, outPath);
}

// cols and rows count inner corners, so the board has (cols + 1) x (rows + 1) squares.
struct BoardSheet {
    int cols = 0, rows = 0;  // inner corners
    double squareMm = 0.0;
};

// For 9x6 corners, 25 mm squares and a 10 mm margin, the sheet is 10 * 25 + 20 = 270 mm wide and 7
// * 25 + 20 = 195 mm high.
int writeBoardSvg(const BoardSheet& board, const SheetOptions& options,
                  const std::string& outPath) {
    const std::string width =
        formatDecimal((board.cols + 1) * board.squareMm + 2.0 * options.marginMm);
    const std::string height =
        formatDecimal((board.rows + 1) * board.squareMm + 2.0 * options.marginMm);
    const std::string square = formatDecimal(board.squareMm);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + width + "mm\" height=\"" +
           height + "mm\" viewBox=\"0 0 " + width + " " + height + "\">\n";
    svg += "  <rect x=\"0\" y=\"0\" width=\"" + width + "\" height=\"" + height +
           "\" fill=\"#ffffff\"/>\n";
    // col starts at row % 2 and steps by 2, so square (0,0) is black and each row is shifted by
    // one: row 1 draws columns 1, 3, 5 and so on. Only black squares are drawn over the white
    // background.
    for (int row = 0; row <= board.rows; ++row) {
        for (int col = row % 2; col <= board.cols; col += 2) {
            svg += "  <rect x=\"" + formatDecimal(options.marginMm + col * board.squareMm) +
                   "\" y=\"" + formatDecimal(options.marginMm + row * board.squareMm) +
                   "\" width=\"" + square + "\" height=\"" + square + "\" fill=\"#000000\"/>\n";
        }
    }
    svg += "</svg>\n";
    std::string error;
    if (!writeOutputFile(outPath, svg.data(), svg.size(), OutputKind::kText, &error))
        return fail(error);
    return 0;
}

// Square edges fall on whole pixels, each within half a pixel of where it
// belongs, so no square is blurred grey.
int writeBoardPng(const BoardSheet& board, const SheetOptions& options,
                  const std::string& outPath) {
    // Rounds a length in mm to whole pixels at the chosen dpi.
    auto pixels = [&](double mm) { return std::lround(mm / kMmPerInch * options.dpi); };
    const long margin = pixels(options.marginMm);
    // The size comes from rounding the whole board, not from adding up rounded squares, so the
    // outer edge stays within half a pixel too.
    const long width = pixels((board.cols + 1) * board.squareMm) + 2 * margin;
    const long height = pixels((board.rows + 1) * board.squareMm) + 2 * margin;
    // Below 4 pixels a square is refused, and the user is told to raise --dpi.
    if (pixels(board.squareMm) < 4) {
        return fail("at " + formatDecimal(options.dpi) +
                    " dpi a square would be under 4 pixels wide: raise --dpi");
    }
    if (width > kMaxSheetSide || height > kMaxSheetSide) {
        return fail("the sheet would be " + std::to_string(width) + " x " + std::to_string(height) +
                    " pixels; at most " + std::to_string(kMaxSheetSide) +
                    " a side: lower --dpi or the sizes");
    }
    BgraImage sheet;
    sheet.width = static_cast<int>(width);
    sheet.height = static_cast<int>(height);
    sheet.pixels.assign(static_cast<size_t>(width) * height * 4, 255);
    for (int row = 0; row <= board.rows; ++row) {
        for (int col = row % 2; col <= board.cols; col += 2) {
            // Edges are rounded from cumulative millimetres, so neighbouring squares share an
            // edge. At 300 dpi, 25 mm is 295.28 px, giving edges at 0, 295, 591 and 886, so
            // squares are 295 or 296 px wide. x1 never exceeds the rounded board width, so the
            // fill stays inside the sheet.
            const long x0 = margin + pixels(col * board.squareMm);
            const long x1 = margin + pixels((col + 1) * board.squareMm);
            const long y0 = margin + pixels(row * board.squareMm);
            const long y1 = margin + pixels((row + 1) * board.squareMm);
            for (long y = y0; y < y1; ++y) {
                uint8_t* line = &sheet.pixels[(static_cast<size_t>(y) * width) * 4];
                for (long x = x0; x < x1; ++x) std::memset(line + x * 4, 0, 3);
            }
        }
    }
    return writeSheetPng(sheet, options.dpi, outPath);
}

}  // namespace

// --version and --help are looked for anywhere in the arguments first and win over everything
// else. Board mode is chosen when --checkerboard or --square appears; otherwise the sheet is a
// marker.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--version") {
            std::printf("morun-marker %s\n", MORUN_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    SheetOptions options;
    BoardSheet board;
    bool widthGiven = false;
    std::string viewerConfigPath;
    std::vector<std::string> paths;
    // Maps each numeric option to its allowed range and to the field it fills.
    struct NumberOption {
        const char* name;
        double low, high;
        double* value;
    };
    const NumberOption known[] = {{"--width", kMinWidthMm, kMaxWidthMm, &options.widthMm},
                                  {"--margin", 0.0, kMaxMarginMm, &options.marginMm},
                                  {"--dpi", kMinDpi, kMaxDpi, &options.dpi}};
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const NumberOption* option = nullptr;
        for (const NumberOption& o : known) {
            if (arg == o.name) option = &o;
        }
        if (arg == "--viewer-config") {
            if (i + 1 == args.size()) return fail(arg + " needs a value");
            viewerConfigPath = args[++i];
        } else if (arg == "--checkerboard" || arg == "--square") {
            if (i + 1 == args.size()) return fail(arg + " needs a value");
            std::string error;
            if (arg == "--checkerboard"
                    ? !parseBoardSize(arg, args[i + 1], &board.cols, &board.rows, &error)
                    : !parseNumberArgument(arg, args[i + 1], kMinWidthMm, kMaxWidthMm,
                                           &board.squareMm, &error))
                return fail(error);
            ++i;
        } else if (option) {
            if (i + 1 == args.size()) return fail(arg + " needs a value");
            // Records an explicit --width, even one equal to the default, so that board mode and
            // --viewer-config can refuse it.
            widthGiven = widthGiven || arg == "--width";
            std::string error;
            if (!parseNumberArgument(arg, args[i + 1], option->low, option->high, option->value,
                                     &error)) {
                return fail(error);
            }
            ++i;
        } else if (arg.rfind("-", 0) == 0 && arg.size() > 1) {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            paths.push_back(arg);
        }
    }
    // Either board field being set means board mode, so --square given alone is reported here
    // rather than ignored.
    if (board.cols > 0 || board.squareMm > 0.0) {
        if (board.cols == 0) return fail("--square belongs with --checkerboard COLSxROWS");
        if (!viewerConfigPath.empty()) return fail("--viewer-config is for a marker, not a board");
        if (board.squareMm == 0.0) return fail("--checkerboard needs --square MM");
        if (widthGiven) return fail("--width is for a marker; a board's size is --square");
        if (paths.size() != 1) return fail("--checkerboard takes one output, OUT.svg or OUT.png");
        // "-" counts as SVG, the only format written to standard output.
        const std::string extension = paths[0] == "-" ? ".svg" : lowerExtension(paths[0]);
        if (extension == ".svg") return writeBoardSvg(board, options, paths[0]);
        if (extension == ".png") return writeBoardPng(board, options, paths[0]);
        return fail(paths[0] + ": the sheet is written as .svg or .png");
    }
    // Marker mode needs exactly two paths: a picture (or a marker name with --viewer-config) and
    // the output.
    if (paths.size() != 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string picturePath = paths[0];
    // With --viewer-config, paths[0] is a marker name looked up in the set-up file, not a file
    // path.
    if (!viewerConfigPath.empty()) {
        if (widthGiven) return fail("--width: the set-up file gives the marker's width");
        ViewerConfig config;
        std::string error;
        if (viewerConfigLoad(viewerConfigPath, &config, &error) < 0) return fail(error);
        const int index = viewerConfigFindMarker(config, paths[0]);
        if (index < 0) return fail(viewerConfigPath + ": no marker is called \"" + paths[0] + "\"");
        const ViewerMarker& marker = config.markers[static_cast<size_t>(index)];
        if (marker.picturePath.empty())
            return fail(viewerConfigEntry(config, index) + "no \"picture\" to print");
        // A width from the set-up file does not pass through parseNumberArgument, so the same
        // range as --width is checked here.
        if (marker.widthMm < kMinWidthMm || marker.widthMm > kMaxWidthMm) {
            return fail(viewerConfigEntry(config, index) + "a width of " +
                        formatDecimal(marker.widthMm) + " mm is not printable (1 to 1000)");
        }
        picturePath = marker.picturePath;
        options.widthMm = marker.widthMm;
    }
    const std::string& outPath = paths[1];
    const std::string extension = outPath == "-" ? ".svg" : lowerExtension(outPath);
    if (extension != ".svg" && extension != ".png") {
        return fail(outPath + ": the sheet is written as .svg or .png");
    }
    // The error_code overload does not throw; on an error it returns false, so an output that does
    // not exist yet passes the check.
    std::error_code ec;
    if (std::filesystem::equivalent(picturePath, outPath, ec)) {
        return fail(outPath + ": would overwrite the picture it is made from");
    }
    BgraImage picture;
    std::string error;
    if (!imageRead(picturePath, &picture, &error)) return fail(error);
    // The picture is read and checked before any output file is touched.
    if (!markerPictureCheck(picture, &error)) return fail(picturePath + ": " + error);
    return extension == ".svg" ? writeSvg(picture, options, outPath)
                               : writePng(picture, options, outPath);
}
