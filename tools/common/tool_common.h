// What the command-line tools share: calibrations as JSON, JSON read with a
// depth limit and written with paths as bytes, still images in and out, and
// reading and writing files so that a failure never leaves a half-written one.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "morun/camera.h"
#include "morun/image.h"

// {"width": 640, "height": 480, "projection": [[4] x 3],
//  "distortion": {"centreX": .., "centreY": .., "factor": .., "scale": ..}}
nlohmann::json calibToJson(const CameraParam& param);

// Reads the object above; every key is required and no other is allowed. The
// record must be loadable (arCameraParamIsUsable). false with a message in
// *error otherwise.
bool calibFromJson(const nlohmann::json& json, CameraParam* param, std::string* error);

// The first record of a calibration file, as arCameraParamLoad reads it, with
// a message saying what is wrong: not a regular file, shorter than a record,
// or which plausibility check the record fails.
bool calibLoadFile(const std::string& path, CameraParam* param, std::string* error);

// The first maxRecords (1 to kCameraMaxRecords) whole records of a
// calibration file, fewer when it holds fewer, each checked as calibLoadFile
// checks the first; bytes after them are ignored.
bool calibLoadRecords(const std::string& path, int maxRecords, std::vector<CameraParam>* params,
                      std::string* error);

// ---- JSON ----------------------------------------------------------------

// Deepest nesting of arrays and objects a JSON input may have. Our files need
// four or five levels; a deep file would otherwise cost a tree the recursive
// copy and destruction of which can overflow the stack.
constexpr int kMaxJsonDepth = 64;

// Parses `bytes` as JSON. Nesting past kMaxJsonDepth is refused by a scan of
// the bytes before any tree is built. false with a message naming `name`.
bool jsonParse(const std::vector<uint8_t>& bytes, const std::string& name, nlohmann::json* value,
               std::string* error);

// `value` as json::dump() writes it (compact), except that a string's bytes
// that are not valid UTF-8 are written as \u00XX, one escape a byte: paths are
// bytes, and dump() would throw on them. Valid UTF-8 is written as it is.
std::string jsonDump(const nlohmann::json& value);

// ---- Images ----------------------------------------------------------------

// A still image, 4 bytes a pixel in the frame order blue, green, red, alpha,
// rows packed top row first: the layout capture hands to detection.
struct BgraImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // width x height x 4
};

// The image as a view, for detection and drawing.
inline ImageView bgraImageView(const BgraImage& image) {
    return imageViewPacked(image.pixels.data(), image.width, image.height);
}

// Largest image the tools read, per side, so width x height x 4 cannot overflow.
constexpr int kMaxImageSide = 16384;
static_assert(kMaxImageSide <= kCameraMaxFrameSide, "every image can have a calibration");
// Largest image the tools read in pixels (64 megapixels: 256 MiB as BGRA),
// checked from the header before anything is decoded.
constexpr int64_t kMaxImagePixels = kImageMaxPixels;
static_assert(kMaxImagePixels <= int64_t{kMaxImageSide} * kMaxImageSide);

// PNG, JPEG, BMP or TGA. Grey images come back with the grey in blue, green
// and red; alpha is 255 where the file has none. Refused, with a message: a
// file that is not a regular file, more than kMaxImagePixels pixels or a side
// of 0 or above kMaxImageSide (from the header, before decoding), truncated
// data (uncompressed BMP and TGA rows checked against the file's size, RLE TGA
// packets, PNG chunks up to IEND, a JPEG without its end marker), and anything
// the decoder refuses.
bool imageRead(const std::string& path, BgraImage* image, std::string* error);

// The same checks on bytes in memory; `name` goes into the message.
bool imageDecode(const std::vector<uint8_t>& file, const std::string& name, BgraImage* image,
                 std::string* error);

// The PNG (RGBA) bytes of `image`.
bool imageEncodePng(const BgraImage& image, std::vector<uint8_t>* png, std::string* error);

// Writes a PNG (RGBA) through writeOutputFile (binary: "-" is refused).
bool imageWritePng(const std::string& path, const BgraImage& image, std::string* error);

// ---- Files -----------------------------------------------------------------

enum class OutputKind { kText, kBinary };

// Writes `bytes` to `path`:
//   "-"                   standard output for kText; refused for kBinary
//   a new name            a new file (mode 0666 less the umask)
//   a regular file        replaced atomically, keeping its mode (and owner, as root):
//                         the bytes go to a temporary beside it renamed over it, so a
//                         failed write leaves what was there untouched
//   a symbolic link       followed to the regular file it names, which is replaced;
//                         the link stays
// Refused with a message: a read-only file (as cp refuses it; as root the mode
// bits decide), a directory, FIFO, device or socket, a link to nothing.
bool writeOutputFile(const std::string& path, const void* bytes, size_t size, OutputKind kind,
                     std::string* error);

// The whole file, or false with a message; refuses files above maxBytes and
// anything but a regular file (opened without blocking: a FIFO is refused, not
// waited on), saying what it is.
bool readFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* error);

// Like readFileBytes, for the inputs that may be streams: "-" is standard
// input, and a FIFO or pipe is read to its end; a directory is refused.
bool readStreamBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
                     std::string* error);

// true when `path` opens as a regular file; false with a message saying what
// it is otherwise ("cannot read X: is a directory").
bool checkInputFile(const std::string& path, std::string* error);

// ---- Arguments -------------------------------------------------------------

// The whole of `text` as a decimal whole number (digits, an optional leading
// '-'; no sign '+', spaces, hex or exponent) from low to high. false with a
// message naming `option` otherwise: "not a whole number" or the range.
bool parseIntegerArgument(const std::string& option, const std::string& text, long long low,
                          long long high, long long* value, std::string* error);

// The whole of `text` as a finite decimal number (digits with an optional
// fraction and exponent, an optional leading '-'; no hex, inf or nan) from low
// to high. false with a message naming `option`: "not a number" or the range.
bool parseNumberArgument(const std::string& option, const std::string& text, double low,
                         double high, double* value, std::string* error);

// A checkerboard's size as COLSxROWS ("9x6"): inner corners along a row and
// along a column, each 2 to kBoardMaxInnerCorners. The same meaning wherever a
// board size is given. false with a message naming `option` otherwise.
constexpr int kBoardMaxInnerCorners = 64;
bool parseBoardSize(const std::string& option, const std::string& text, int* cols, int* rows,
                    std::string* error);

// A number as messages write limits: up to six decimals, no trailing zeros.
std::string formatDecimal(double value);
