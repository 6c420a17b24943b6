// morun-calib: calibration files as JSON and back.
//   morun-calib show FILE.dat [--all]
//   morun-calib write FILE.json OUT.dat
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "morun/camera.h"
#include "morun/version.h"
#include "tool_common.h"

namespace {

constexpr size_t kMaxJsonBytes = 1 << 20;
constexpr size_t kMaxCalibBytes = 1 << 20;

constexpr const char* kUsage =
    "usage: morun-calib show FILE.dat [--all]\n"
    "       morun-calib write FILE.json OUT.dat\n"
    "\n"
    "show   prints the first calibration record of FILE.dat as JSON; with --all,\n"
    "       every whole record as a JSON array (bytes after the last are ignored).\n"
    "write  writes the calibration of FILE.json (one object, or an array of them)\n"
    "       as 136-byte big-endian records. Nothing is written when FILE.json is bad.\n"
    "       OUT.dat is replaced atomically, keeping its mode; a read-only file, a\n"
    "       directory, FIFO or device is refused, and so is - (the records are binary).\n"
    "       FILE.json may nest at most 64 levels.\n"
    "\n"
    "JSON: {\"width\": 640, \"height\": 480, \"projection\": [[fx, s, cx, 0], [0, fy, cy, 0], [0, "
    "0, 1, 0]],\n"
    "       \"distortion\": {\"centreX\": .., \"centreY\": .., \"factor\": .., \"scale\": ..}}\n";

int fail(const std::string& message) {
    std::fprintf(stderr, "morun-calib: %s\n", message.c_str());
    return 1;
}

// One key a line, in record order, each projection row on a line of its own.
std::string readableJson(const nlohmann::json& calib) {
    const auto& p = calib["projection"];
    return "{\n  \"width\": " + calib["width"].dump() +
           ",\n  \"height\": " + calib["height"].dump() + ",\n  \"projection\": [\n    " +
           p[0].dump() + ",\n    " + p[1].dump() + ",\n    " + p[2].dump() +
           "\n  ],\n  \"distortion\": " + calib["distortion"].dump() + "\n}";
}

int show(const std::string& path, bool all) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!readFileBytes(path, kMaxCalibBytes, &bytes, &error)) return fail(error);
    const size_t records = bytes.size() / kCameraParamFileBytes;
    if (records == 0) {
        return fail(path + ": shorter than one " + std::to_string(kCameraParamFileBytes) +
                    "-byte record");
    }
    std::string out = all ? "[\n" : "";
    for (size_t i = 0; i < (all ? records : 1); ++i) {
        CameraParam param;
        arCameraParamDecode(&bytes[i * kCameraParamFileBytes], &param);
        if (const char* problem = arCameraParamProblem(param)) {
            return fail(path + ": record " + std::to_string(i) + " is unusable: " + problem);
        }
        if (i > 0) out += ",\n";
        out += readableJson(calibToJson(param));
    }
    std::printf("%s%s\n", out.c_str(), all ? "\n]" : "");
    return 0;
}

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
    if (items.empty()) return fail(jsonPath + ": no calibration in the array");
    std::vector<uint8_t> bytes(items.size() * kCameraParamFileBytes);
    for (size_t i = 0; i < items.size(); ++i) {
        CameraParam param;
        if (!calibFromJson(items[i], &param, &error)) {
            return fail(jsonPath + (json.is_array() ? " [" + std::to_string(i) + "]" : "") + ": " +
                        error);
        }
        arCameraParamEncode(param, &bytes[i * kCameraParamFileBytes]);
    }
    if (!writeOutputFile(outPath, bytes.data(), bytes.size(), OutputKind::kBinary, &error))
        return fail(error);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const auto& arg : args) {
        if (arg == "--version") {
            std::printf("morun-calib %s\n", kMorunVersion);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (args.size() >= 2 && args[0] == "show") {
        const bool all = args.size() == 3 && args[2] == "--all";
        if (args.size() == 2 || all) return show(args[1], all);
    }
    if (args.size() == 3 && args[0] == "write") return write(args[1], args[2]);
    std::fputs(kUsage, stderr);
    return 2;
}
