// morun-model: what the loader makes of an MQO model, and a preview of it.
//   morun-model info FILE.mqo
//   morun-model render FILE.mqo --out X.png [options]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "model_tool.h"
#include "morun/console.h"
#include "morun/version.h"
#include "tool_common.h"

namespace {

// These limits apply to each side of --size and are passed to parseIntegerArgument.
constexpr int kMinSide = 16;  // preview size limits, pixels
constexpr int kMaxSide = 4096;
constexpr double kMaxYawDegrees = 360.0;
// --zoom is checked against these bounds; --yaw is checked against plus or minus kMaxYawDegrees.
constexpr double kMinZoom = 0.01, kMaxZoom = 100.0;

constexpr const char* kUsage =
    "usage: morun-model info FILE.mqo\n"
    "       morun-model render FILE.mqo --out X.png [options]\n"
    "\n"
    "info    prints what the loader made of the model as JSON: objects with their\n"
    "        batches (one per material) and vertex counts, bounds in model units, the\n"
    "        materials the faces use, the pooled textures, and the loader's messages.\n"
    "render  draws the model as the viewer does (its light, its materials and\n"
    "        textures) into a PNG. Needs an X display; Xvfb will do.\n"
    "\n"
    "render options:\n"
    "  --out X.png        the picture to write (required)\n"
    "  --size WxH         picture size in pixels, 16 to 4096 a side (default 640x480)\n"
    "  --yaw DEG          camera turned about the model's +y axis, from the front\n"
    "                     (+z) towards +x, -360 to 360 (default 30)\n"
    "  --pitch DEG        camera raised above the horizon, -89 to 89 (default 20)\n"
    "  --zoom F           magnification of the automatic framing, 0.01 to 100\n"
    "                     (default 1)\n"
    "  --unlit            draw with lighting off: the materials' base colours\n"
    "  --marker           draw the 80 mm marker on y = 0 under the model\n"
    "  --background RGB   background colour as six hex digits (default 9ea1a6)\n"
    "\n"
    "Messages go to standard error; nothing is written when the model cannot be\n"
    "loaded or an argument is bad.\n";

// Argument errors exit with 2, while load or render failures exit with 1, so a caller can tell
// them apart.
int usageError(const std::string& message) {
    std::fprintf(stderr, "morun-model: %s\n%s", message.c_str(), kUsage);
    return 2;
}

bool parseSize(const std::string& text, int* width, int* height, std::string* error) {
    // The text is split at the first 'x': "640x480" gives "640" and "480".
    const size_t x = text.find('x');
    long long w = 0, h = 0;
    if (x == std::string::npos) {
        *error = "--size " + text + ": not WxH";
        return false;
    }
    // width and height are written only after both parts pass the range check, so on failure the
    // defaults stay.
    if (!parseIntegerArgument("--size width", text.substr(0, x), kMinSide, kMaxSide, &w, error) ||
        !parseIntegerArgument("--size height", text.substr(x + 1), kMinSide, kMaxSide, &h, error))
        return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// Each pair of hex digits is one channel over 255. For example, the default "9ea1a6" starts with
// 0x9e = 158, and 158 / 255 is about 0.62.
bool parseColour(const std::string& text, std::array<double, 3>* colour) {
    if (text.size() != 6) return false;
    for (int i = 0; i < 3; ++i) {
        const std::string pair = text.substr(i * 2, 2);
        char* end = nullptr;
        const long value = std::strtol(pair.c_str(), &end, 16);
        // strtol would accept a leading sign or space, so those are refused here; a non-hex
        // character such as in "9g" leaves end short of the terminator.
        if (*end != '\0' || pair[0] == '-' || pair[0] == '+' || pair[0] == ' ') return false;
        (*colour)[i] = value / 255.0;
    }
    return true;
}

int render(const std::vector<std::string>& args) {
    RenderOptions options;
    // args[0] is "render" itself. Options and the model path may come in any order, and a repeated
    // option keeps its last value.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--unlit") {
            options.lighting = false;
        } else if (arg == "--marker") {
            options.marker = true;
        } else if (arg == "--out" || arg == "--size" || arg == "--yaw" || arg == "--pitch" ||
                   arg == "--zoom" || arg == "--background") {
            // The value is taken even when it starts with '-', so "--yaw -30" works.
            if (i + 1 >= args.size()) return usageError(arg + " needs a value");
            const std::string& value = args[++i];
            bool good = true;
            // parseSize and the number parsers may replace this message; parseColour leaves it as
            // it is.
            std::string error = "bad value for " + arg + ": " + value;
            if (arg == "--out") {
                good = !value.empty();
                options.outPath = value;
            } else if (arg == "--size") {
                good = parseSize(value, &options.width, &options.height, &error);
            } else if (arg == "--yaw") {
                good = parseNumberArgument(arg, value, -kMaxYawDegrees, kMaxYawDegrees,
                                           &options.yawDegrees, &error);
            } else if (arg == "--pitch") {
                good = parseNumberArgument(arg, value, -89.0, 89.0, &options.pitchDegrees, &error);
            } else if (arg == "--zoom") {
                good = parseNumberArgument(arg, value, kMinZoom, kMaxZoom, &options.zoom, &error);
            } else {
                good = parseColour(value, &options.background);
            }
            if (!good) return usageError(error);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option " + arg);
        } else if (options.modelPath.empty()) {
            options.modelPath = arg;
        } else {
            return usageError("more than one model file");
        }
    }
    if (options.modelPath.empty()) return usageError("render needs a model file");
    if (options.outPath.empty()) return usageError("render needs --out X.png");
    return modelRender(options);
}

}  // namespace

int main(int argc, char** argv) {
    // Console messages go to standard error, so standard output carries only the JSON or the
    // version text.
    consoleSetStream(stderr);
    const std::vector<std::string> args(argv + 1, argv + argc);
    // --version and --help are checked anywhere in the arguments before the command, so "info
    // x.mqo --help" prints the usage and exits 0.
    for (const auto& arg : args) {
        if (arg == "--version") {
            std::printf("morun-model %s\n", MORUN_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (args.empty()) return usageError("no command");
    if (args[0] == "info") {
        // info takes exactly one model file and accepts no options.
        if (args.size() != 2) return usageError("info takes one model file");
        return modelInfo(args[1]);
    }
    if (args[0] == "render") return render(args);
    return usageError("unknown command " + args[0]);
}
