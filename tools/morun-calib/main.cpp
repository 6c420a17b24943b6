// morun-calib: calibration files as JSON and back, and calibrating a camera
// from pictures of a checkerboard.
//   morun-calib show FILE.dat [--all]
//   morun-calib write FILE.json OUT.dat
//   morun-calib calibrate --board COLSxROWS --square MM --out OUT.dat [--json OUT.json]
//                         [--append] IMAGE...|--capture [CONF]
//   morun-calib import FILE.yml|FILE.xml --out OUT.dat
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "calibrate.h"
#include "cli.h"
#include "data_files.h"
#include "morun/camera.h"
#include "morun/version.h"
#include "tool_common.h"

namespace {

// Caps on how many bytes readFileBytes will load, 1 MiB (1 << 20) each: the first for a JSON
// input, the second for a .dat calibration file.
constexpr size_t kMaxJsonBytes = 1 << 20;
constexpr size_t kMaxCalibBytes = 1 << 20;

// Goes to stdout for --help and to stderr, with status 2, when the command line matches no
// subcommand.
constexpr const char* kUsage =
    "usage: morun-calib show FILE.dat [--all]\n"
    "       morun-calib write FILE.json OUT.dat\n"
    "       morun-calib calibrate --board COLSxROWS --square MM --out OUT.dat\n"
    "                             [--json OUT.json] [--append] [--data DIR]\n"
    "                             IMAGE...|--capture [CONF]\n"
    "       morun-calib import FILE.yml|FILE.xml --out OUT.dat\n"
    "\n"
    "show   prints the first calibration record of FILE.dat as JSON; with --all,\n"
    "       every whole record as a JSON array (bytes after the last are ignored).\n"
    "write  writes the calibration of FILE.json (one object, or an array of them)\n"
    "       as 136-byte big-endian records. Nothing is written when FILE.json is bad.\n"
    "       OUT.dat is replaced atomically, keeping its mode; a read-only file, a\n"
    "       directory, FIFO or device is refused, and so is - (the records are binary).\n"
    "       FILE.json may nest at most 64 levels.\n"
    "calibrate  fits the camera to pictures of a printed checkerboard (PNG, JPEG, BMP\n"
    "       or TGA, all of one size): COLSxROWS counts the inner corners, as 9x6; MM is\n"
    "       the side of one square. Pictures where the whole board is not found are\n"
    "       skipped, saying which. Prints each picture's and the overall RMS\n"
    "       reprojection error in pixels and how much of the frame the corners\n"
    "       reached, then writes OUT.dat (and OUT.json with --json). --append keeps\n"
    "       the records already in OUT.dat and adds this one, replacing a record of\n"
    "       the same size. At least 3 views are needed, some with the board tilted.\n"
    "       --capture takes the views from the capture source of CONF (a capture\n"
    "       config file, as the viewer's; default capture.conf of the data folders,\n"
    "       below) in a window\n"
    "       showing the picture, the corners found, the views taken and the\n"
    "       coverage. A view is taken by itself when every corner has stayed\n"
    "       within 2 px for half a second and the pose is new: against every view\n"
    "       taken so far, the board is turned by at least 15 degrees or its\n"
    "       centre has moved by at least 10% of the frame's diagonal. Space takes\n"
    "       the frame on screen whatever its pose; Enter fits and writes OUT.dat\n"
    "       (a refused fit leaves the window open for more views); Escape quits\n"
    "       without writing (status 1). At the end of a file the last frame stays.\n"
    "import  reads a calibration in OpenCV's file format (camera_matrix,\n"
    "       distortion_coefficients k1 k2 p1 p2 [k3], image_width, image_height),\n"
    "       fits our model to it over the whole frame, prints the largest\n"
    "       disagreement in pixels and writes OUT.dat.\n"
    "\n"
    "JSON: {\"width\": 640, \"height\": 480, \"projection\": [[fx, s, cx, 0], [0, fy, cy, 0], [0, "
    "0, 1, 0]],\n"
    "       \"distortion\": {\"centreX\": .., \"centreY\": .., \"factor\": .., \"scale\": ..}}\n";

// Every error path prints here, prefixed with the tool's name, and returns 1, so a caller can
// write `return fail(...)` and keep 1 for failures apart from 2 for usage.
int fail(const std::string& message) {
    std::fprintf(stderr, "morun-calib: %s\n", message.c_str());
    return 1;
}

// One key a line, in record order, each projection row on a line of its own.
std::string readableJson(const nlohmann::json& calib) {
    // calib must already hold width, height, a three-row projection and distortion, as calibToJson
    // gives. Only the projection is split one row per line; distortion is dumped whole on one
    // line.
    const auto& p = calib["projection"];
    return "{\n  \"width\": " + calib["width"].dump() +
           ",\n  \"height\": " + calib["height"].dump() + ",\n  \"projection\": [\n    " +
           p[0].dump() + ",\n    " + p[1].dump() + ",\n    " + p[2].dump() +
           "\n  ],\n  \"distortion\": " + calib["distortion"].dump() + "\n}";
}

// Records are counted by integer division, so trailing bytes that do not make a whole record are
// ignored: 300 bytes of 136-byte records is 2 records. Without --all only record 0 is decoded.
int show(const std::string& path, bool all) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readFileBytes(path, kMaxCalibBytes, &bytes, &error)) return fail(error);
    const size_t records = bytes.size() / kCameraParamFileBytes;
    // Also catches an empty file, which has zero whole records.
    if (records == 0) {
        return fail(path + ": shorter than one " + std::to_string(kCameraParamFileBytes) +
                    "-byte record");
    }
    // With --all the objects are wrapped in a JSON array; the closing bracket comes in the final
    // printf.
    std::string out = all ? "[\n" : "";
    for (size_t i = 0; i < (all ? records : 1); ++i) {
        CameraParam param;
        arCameraParamDecode(&bytes[i * kCameraParamFileBytes], &param);
        // The text is collected in out and printed only at the end, so an unusable record at any
        // index fails the command with nothing on stdout.
        if (const char* problem = arCameraParamProblem(param)) {
            return fail(path + ": record " + std::to_string(i) + " is unusable: " + problem);
        }
        if (i > 0) out += ",\n";
        out += readableJson(calibToJson(param));
    }
    std::printf("%s%s\n", out.c_str(), all ? "\n]" : "");
    return 0;
}

// A top-level array gives one record per element, and any other JSON value is taken as a single
// calibration object. Every item is converted before writeOutputFile runs, so a bad item leaves
// outPath untouched.
int write(const std::string& jsonPath, const std::string& outPath) {
    std::vector<uint8_t> text;
    std::string error;
    if (!readFileBytes(jsonPath, kMaxJsonBytes, &text, &error)) return fail(error);
    nlohmann::json json;
    if (!jsonParse(text, jsonPath, &json, &error)) return fail(error);
    std::vector<nlohmann::json> items;
    if (json.is_array()) {
        items.assign(json.begin(), json.end());
    } else {
        items.push_back(json);
    }
    // An empty array [] would give a zero-byte file, which show and --append refuse.
    if (items.empty()) return fail(jsonPath + ": no calibration in the array");
    // Sized up front; record i is encoded at offset i * kCameraParamFileBytes, in array order.
    std::vector<uint8_t> bytes(items.size() * kCameraParamFileBytes);
    for (size_t i = 0; i < items.size(); ++i) {
        CameraParam param;
        if (!calibFromJson(items[i], &param, &error)) {
            // The array index is named only when the input was an array, as "cal.json [2]: ...",
            // so the message points at the bad element.
            return fail(jsonPath + (json.is_array() ? " [" + std::to_string(i) + "]" : "") + ": " +
                        error);
        }
        arCameraParamEncode(param, &bytes[i * kCameraParamFileBytes]);
    }
    if (!writeOutputFile(outPath, bytes.data(), bytes.size(), OutputKind::kBinary, &error))
        return fail(error);
    return 0;
}

// The records already in `path` for --append, all of them checked.
bool readRecords(const std::string& path, std::vector<CameraParam>* records, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, kMaxCalibBytes, &bytes, error)) {
        *error = "--append: " + *error;
        return false;
    }
    if (bytes.empty() || bytes.size() % kCameraParamFileBytes != 0) {
        *error = "--append: " + path + " is not a calibration file (not whole " +
                 std::to_string(kCameraParamFileBytes) + "-byte records)";
        return false;
    }
    for (size_t i = 0; i < bytes.size() / kCameraParamFileBytes; ++i) {
        CameraParam param;
        arCameraParamDecode(&bytes[i * kCameraParamFileBytes], &param);
        if (const char* problem = arCameraParamProblem(param)) {
            *error =
                "--append: " + path + ": record " + std::to_string(i) + " is unusable: " + problem;
            return false;
        }
        records->push_back(param);
    }
    return true;
}

}  // namespace

// Has external linkage, unlike the helpers in the anonymous namespaces around it. records is taken
// by value, so the caller's vector is left as it was. When the fit is refused, it returns false
// before anything is printed or written.
bool calibrateFitAndWrite(const CalibrateOptions& o, const std::vector<CalibView>& views, int width,
                          int height, std::vector<CameraParam> records, std::string* error) {
    CalibFit fit;
    if (!calibFitViews(o.board, width, height, views, &fit, error)) return false;
    for (size_t v = 0; v < views.size(); ++v)
        std::printf("%s: RMS %.3f px, board tilted %.0f degrees\n", views[v].name.c_str(),
                    fit.viewRmsPx[v], fit.viewTiltDeg[v]);
    std::printf("overall RMS %.3f px over %zu views\n%s\n", fit.rmsPx, views.size(),
                calibCoverageSummary(views, width, height).c_str());

    // Only the first record whose width and height match is replaced; later records of that size
    // stay. For example, with 640x480 and 1280x720 records, a 1280x720 fit replaces the second and
    // the file keeps 2 records, while an 800x600 fit becomes a third. Without --append, records is
    // empty and the file holds only the new fit.
    bool replaced = false;
    for (auto& r : records) {
        if (!replaced && r.width == width && r.height == height) {
            r = fit.param;
            replaced = true;
        }
    }
    if (!replaced) records.push_back(fit.param);
    std::vector<uint8_t> bytes(records.size() * kCameraParamFileBytes);
    for (size_t i = 0; i < records.size(); ++i)
        arCameraParamEncode(records[i], &bytes[i * kCameraParamFileBytes]);
    // The JSON holds only the new fit, not the other records. It is written before the .dat, so a
    // failed JSON write leaves OUT.dat untouched.
    if (!o.json.empty()) {
        const std::string text = readableJson(calibToJson(fit.param)) + "\n";
        if (!writeOutputFile(o.json, text.data(), text.size(), OutputKind::kText, error))
            return false;
    }
    if (!writeOutputFile(o.out, bytes.data(), bytes.size(), OutputKind::kBinary, error))
        return false;
    // The suffix is shown only with --append, where it tells a replaced record from an appended
    // one.
    std::printf("wrote %s: %d x %d%s\n", o.out.c_str(), width, height,
                o.append ? (replaced ? ", replacing the record of that size" : ", appended") : "");
    // Flushed so the report appears at once even when stdout is a pipe and the process carries on.
    std::fflush(stdout);
    return true;
}

namespace {

// Existing records are read first, so a bad OUT.dat with --append fails before any picture is read
// or any capture starts. Capture mode hands the records over to calibrateLive and returns its
// status.
int calibrate(const CalibrateOptions& o) {
    std::string error;
    std::vector<CameraParam> records;
    if (o.append && !readRecords(o.out, &records, &error)) return fail(error);
    if (o.capture) return calibrateLive(o, records);
    std::vector<CalibView> views;
    int width = 0, height = 0;
    for (const auto& path : o.images) {
        BgraImage image;
        if (!imageRead(path, &image, &error)) return fail(error);
        // width 0 means no picture has been read yet, so the first picture fixes the size, and
        // every later one must match it exactly.
        if (width == 0) {
            width = image.width;
            height = image.height;
        } else if (image.width != width || image.height != height) {
            return fail(path + " is " + std::to_string(image.width) + " x " +
                        std::to_string(image.height) + ", the first picture " +
                        std::to_string(width) + " x " + std::to_string(height) +
                        ": calibrate one capture size at a time");
        }
        CalibView view;
        view.name = path;
        // A false result with an empty error means the board was not found, and that picture is
        // skipped. A non-empty error, such as a broken grid argument or a bad image, aborts the
        // whole command.
        if (!calibFindCorners(image, o.board, &view.corners, &error)) {
            if (!error.empty()) return fail(path + ": " + error);
            std::printf("%s: no whole %dx%d board found, skipped\n", path.c_str(), o.board.cols,
                        o.board.rows);
            continue;
        }
        views.push_back(std::move(view));
    }
    // Skipped pictures are absent from views, so calibFitViews sees only the pictures where the
    // whole board was found.
    if (!calibrateFitAndWrite(o, views, width, height, records, &error)) return fail(error);
    return 0;
}

// args[0] is "import"; only the exact form FILE --out OUT is accepted, in that order and with
// nothing else.
int importMain(const std::vector<std::string>& args) {
    if (args.size() != 4 || args[2] != "--out")
        return fail("usage: import FILE.yml|FILE.xml --out OUT.dat");
    CameraParam param;
    double worstPx = 0.0;
    std::string error;
    if (!calibImportOpenCv(args[1], &param, &worstPx, &error)) return fail(error);
    // Import always writes one record, so it cannot be combined with records already in OUT.dat.
    uint8_t bytes[kCameraParamFileBytes];
    arCameraParamEncode(param, bytes);
    if (!writeOutputFile(args[3], bytes, sizeof bytes, OutputKind::kBinary, &error))
        return fail(error);
    // Printed only after the write succeeded; worstPx is the largest disagreement
    // calibImportOpenCv reported.
    std::printf("%d x %d: our model lands within %.3f px of the imported one over the frame\n",
                param.width, param.height, worstPx);
    return 0;
}

// Options and picture paths may come in any order, and a repeated option overwrites the earlier
// value. --data calls dataChooseFolder as soon as it is read, before the options after it.
int calibrateMain(const std::vector<std::string>& args) {
    CalibrateOptions o;
    std::string error;
    bool haveBoard = false, haveSquare = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--append") {
            o.append = true;
        } else if (arg == "--capture") {
            o.capture = true;
            // CONF is optional: the next word when it is not an option.
            if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
                o.captureConfig = args[++i];
        } else if (arg == "--data") {
            if (i + 1 == args.size()) return fail(arg + " needs a value");
            if (!dataChooseFolder(args[++i], &error)) return fail(error);
        } else if (arg == "--board" || arg == "--square" || arg == "--out" || arg == "--json") {
            if (i + 1 == args.size()) return fail(arg + " needs a value");
            const std::string& value = args[++i];
            if (arg == "--board") {
                if (!parseBoardSize(arg, value, &o.board.cols, &o.board.rows, &error))
                    return fail(error);
                haveBoard = true;
            } else if (arg == "--square") {
                if (!parseNumberArgument(arg, value, 0.1, 1000.0, &o.board.squareMm, &error))
                    return fail(error);
                haveSquare = true;
            } else {
                (arg == "--out" ? o.out : o.json) = value;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return fail("unknown option " + arg);
        } else {
            o.images.push_back(arg);
        }
    }
    // Checked after the loop so the order of the options does not matter.
    if (!haveBoard) return fail("calibrate needs --board COLSxROWS (inner corners, as 9x6)");
    if (!haveSquare) return fail("calibrate needs --square MM (the side of one square)");
    if (o.out.empty()) return fail("calibrate needs --out OUT.dat");
    // Exactly one source of views is allowed: picture paths or --capture, never both and never
    // neither.
    if (o.capture && !o.images.empty())
        return fail("calibrate takes pictures or --capture [CONF], not both");
    if (!o.capture && o.images.empty())
        return fail("calibrate needs pictures of the board, or --capture [CONF]");
    return calibrate(o);
}

}  // namespace

// --version and --help are looked for anywhere in the arguments first, so they win over any
// subcommand, even in the place of a file name.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& arg : args) {
        if (arg == "--version") {
            std::printf("morun-calib %s\n", MORUN_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(("\n" + dataUsage()).c_str(), stdout);
            return 0;
        }
    }
    // show accepts only FILE or FILE --all; any other tail, such as "show F --foo", falls through
    // to the usage and status 2.
    if (args.size() >= 2 && args[0] == "show") {
        const bool all = args.size() == 3 && args[2] == "--all";
        if (args.size() == 2 || all) return show(args[1], all);
    }
    if (args.size() == 3 && args[0] == "write") return write(args[1], args[2]);
    if (!args.empty() && args[0] == "calibrate") return calibrateMain(args);
    if (!args.empty() && args[0] == "import") return importMain(args);
    // Status 2 marks a command line that matches no form, apart from the 1 that fail returns.
    std::fputs(kUsage, stderr);
    return 2;
}
