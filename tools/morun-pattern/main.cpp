// morun-pattern: pattern files from marker pictures, and how alike detection
// finds them.
//   morun-pattern PICTURE OUT
//   morun-pattern --compare INPUT...
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "from_frame.h"
#include "marker_tools.h"
#include "morun/version.h"
#include "tool_common.h"
#include "tracking_options.h"

namespace {

constexpr size_t kMaxPatternFileBytes = 1 << 20;
// --compare prints a square of (inputs x 4)^2 correlations: 256 inputs give
// 1,048,576 of them, about 10 MB of text.
constexpr size_t kMaxCompareInputs = 256;

// The last line leads into trackingOptionsUsage(), which --help prints right after this text; the
// usage printed on bad arguments stops at this line.
constexpr const char* kUsage =
    "usage: morun-pattern PICTURE OUT\n"
    "       morun-pattern --frame PHOTO OUT [tracking settings]\n"
    "       morun-pattern --compare INPUT...\n"
    "\n"
    "PICTURE OUT      writes the pattern file OUT (- : standard output) from a\n"
    "                 fronto-parallel marker picture\n"
    "                 (PNG, JPEG, BMP or TGA): the whole marker, square, its black border\n"
    "                 a quarter of the width on every side. Each of the 16 x 16 cells of\n"
    "                 the inner half is averaged; the file holds that grid in blue, green\n"
    "                 and red, upright and in its three quarter turns counter-clockwise.\n"
    "--frame PHOTO OUT  writes the pattern file OUT from the largest marker found in a\n"
    "                 camera frame or photo (PNG, JPEG, BMP or TGA), sampled as detection\n"
    "                 samples it. Hold the marker upright: the side nearest the top of\n"
    "                 the photo becomes the picture's top.\n"
    "--compare INPUT  prints as JSON how alike detection finds every two different\n"
    "                 (input, direction) pairs: the cosine of their mean-free darkness.\n"
    "                 An INPUT ending in .png, .jpg, .jpeg, .bmp or .tga is a marker\n"
    "                 picture, anything else a pattern file. At most 256 inputs.\n"
    "                 Paths are bytes: each byte that is not valid UTF-8 is written\n"
    "                 as \\u00XX.\n"
    "\n"
    "Nothing is written when an input is bad. Tracking settings for --frame:\n";

// Prints the message to standard error and returns 1, which callers pass on as the exit status;
// usage and option errors in main use 2 instead.
int fail(const std::string& message) {
    std::fprintf(stderr, "morun-pattern: %s\n", message.c_str());
    return 1;
}

// Case-insensitive suffix test: "Marker.PNG" lowers to "marker.png" and matches. The strict size
// comparison means a bare ".png" is not treated as a picture.
bool isPicturePath(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (const char* extension : {".png", ".jpg", ".jpeg", ".bmp", ".tga"}) {
        const std::string e = extension;
        if (lower.size() > e.size() && lower.compare(lower.size() - e.size(), e.size(), e) == 0)
            return true;
    }
    return false;
}

// Only a failed markerPictureCheck gets the path prefixed here; imageRead's message is passed on
// as it is.
bool patternFromPicture(const std::string& path, MarkerPattern* pattern, std::string* error) {
    BgraImage picture;
    if (!imageRead(path, &picture, error)) return false;
    if (!markerPictureCheck(picture, error)) {
        *error = path + ": " + *error;
        return false;
    }
    *pattern = markerPatternFromPicture(picture);
    return true;
}

// Inputs are routed by extension alone. Anything that is not a picture is read as pattern-file
// text, capped at kMaxPatternFileBytes, and parsed under its path as the name.
bool patternFromInput(const std::string& path, MarkerPattern* pattern, std::string* error) {
    if (isPicturePath(path)) return patternFromPicture(path, pattern, error);
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, kMaxPatternFileBytes, &bytes, error)) return false;
    return markerPatternParse(std::string(bytes.begin(), bytes.end()), path, pattern, error);
}

bool patternFromFrame(const std::string& path, const ArTrackerSettings& settings,
                      MarkerPattern* pattern, std::string* error) {
    BgraImage frame;
    if (!imageRead(path, &frame, error)) return false;
    if (!markerPatternFromFrame(frame, settings, pattern, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

// From a marker picture, or with `frameSettings` from a camera frame or photo.
int write(const std::string& inputPath, const std::string& outPath,
          const ArTrackerSettings* frameSettings) {
    // Checked before any input is read, so swapping the arguments or naming a .png output fails
    // without touching the picture. "-" is not a picture path, so standard output still passes.
    if (isPicturePath(outPath)) {
        return fail(outPath +
                    ": the output would overwrite a picture; a pattern file is text, e.g. "
                    "Data/patt.NAME");
    }
    MarkerPattern pattern;
    std::string error;
    const bool read = frameSettings ? patternFromFrame(inputPath, *frameSettings, &pattern, &error)
                                    : patternFromPicture(inputPath, &pattern, &error);
    if (!read) return fail(error);
    const std::string text = markerPatternFormat(pattern);
    if (!writeOutputFile(outPath, text.data(), text.size(), OutputKind::kText, &error))
        return fail(error);
    return 0;
}

// Rounds to six decimals for the JSON, e.g. 0.12345678 becomes 0.123457. The search for the
// largest pair uses the unrounded values.
double rounded(double value) {
    return std::round(value * 1e6) / 1e6;
}

int compare(const std::vector<std::string>& inputs) {
    // The limit is checked before any input is read, so an oversized list does no loading.
    if (inputs.size() > kMaxCompareInputs) {
        return fail("--compare takes at most " + std::to_string(kMaxCompareInputs) +
                    " inputs, not " + std::to_string(inputs.size()));
    }
    std::vector<MarkerPattern> patterns(inputs.size());
    std::string error;
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (!patternFromInput(inputs[i], &patterns[i], &error)) return fail(error);
    }
    // Row and column i * 4 + o: input i in direction o.
    const size_t n = inputs.size() * kPatternDirections;
    // Maps a matrix index back to its block: with 3 inputs n is 12, and k = 5 is input 1 in
    // direction 1.
    auto block = [&](size_t k) -> const PatternBlock& {
        return patterns[k / kPatternDirections].directions[k % kPatternDirections];
    };
    nlohmann::json rows = nlohmann::json::array();
    // -2 is below any cosine, so the first pair with b > a always replaces it. One input already
    // gives n = 4, so first and second are always set by a real pair.
    double largest = -2.0;
    size_t first = 0, second = 0;
    for (size_t a = 0; a < n; ++a) {
        nlohmann::json row = nlohmann::json::array();
        for (size_t b = 0; b < n; ++b) {
            const double correlation = markerPatternCorrelation(block(a), block(b));
            row.push_back(rounded(correlation));
            // Only the upper triangle is searched. This skips each block against itself and the
            // mirrored duplicate of each pair, but it keeps directions of the same input, so a
            // symmetric pattern can come out as the largest.
            if (b > a && correlation > largest) {
                largest = correlation;
                first = a;
                second = b;
            }
        }
        rows.push_back(row);
    }
    auto pair = [&](size_t k) {
        return nlohmann::json{{"input", inputs[k / kPatternDirections]},
                              {"direction", k % kPatternDirections}};
    };
    const nlohmann::json largestJson = {
        {"correlation", rounded(largest)}, {"first", pair(first)}, {"second", pair(second)}};
    // The output is assembled by hand so that each row of the correlation matrix goes on a line of
    // its own.
    std::string out = "{\n  \"inputs\": " + jsonDump(nlohmann::json(inputs)) +
                      ",\n  \"largest\": " + jsonDump(largestJson) + ",\n  \"correlation\": [";
    for (size_t a = 0; a < n; ++a) out += (a ? ",\n    " : "\n    ") + jsonDump(rows[a]);
    out += "\n  ]\n}\n";
    std::fputs(out.c_str(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --version and --help are looked for anywhere in the arguments and win over every other form.
    for (const auto& arg : args) {
        if (arg == "--version") {
            std::printf("morun-pattern %s\n", MORUN_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(trackingOptionsUsage().c_str(), stdout);
            return 0;
        }
    }
    // "--compare" with no inputs does not match here and falls through to the usage message.
    if (args.size() >= 2 && args[0] == "--compare") {
        return compare(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    // OUT may be "-", standard output; anything else starting with '-' is an option.
    auto isOut = [](const std::string& arg) { return arg == "-" || arg.rfind("-", 0) != 0; };
    if (!args.empty() && args[0] == "--frame") {
        ArTrackerSettings settings;
        std::vector<std::string> paths;
        // Starts after "--frame". trackingOptionParse may advance i past an option's value; a
        // result of 0 means argv[i] is not a tracking option, so it is kept as a path.
        for (int i = 2; i < argc; ++i) {
            std::string error;
            const int tracking = trackingOptionParse(argc, argv, &i, &settings, &error);
            if (tracking < 0) {
                fail(error);
                return 2;
            }
            if (tracking == 0) paths.push_back(argv[i]);
        }
        // Any other number of paths falls through. The plain-form test below then fails because
        // args[0] is "--frame", and the usage is printed.
        if (paths.size() == 2 && paths[0].rfind("-", 0) != 0 && isOut(paths[1]))
            return write(paths[0], paths[1], &settings);
    }
    // The plain form takes exactly two arguments, the first not starting with '-'.
    if (args.size() == 2 && args[0].rfind("-", 0) != 0 && isOut(args[1]))
        return write(args[0], args[1], nullptr);
    // Every unrecognised command line ends here: usage goes to standard error and the exit status
    // is 2.
    std::fputs(kUsage, stderr);
    return 2;
}
