// The tools' JSON: any bytes through the depth-limited parser and the
// calibration reader, and any string back out through the byte-escaping
// writer. Nothing may throw or crash; a parsed tree is never deeper than the
// limit; what the writer makes is JSON that reads back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tool_common.h"

namespace {

int depthOf(const nlohmann::json& value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) deepest = std::max(deepest, depthOf(item));
        ++deepest;
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    nlohmann::json value;
    std::string error;
    if (jsonParse(bytes, "fuzz.json", &value, &error)) {
        if (depthOf(value) > kMaxJsonDepth) std::abort();
        CameraParam param;
        if (calibFromJson(value, &param, &error) && !arCameraParamIsUsable(param)) std::abort();
        if (nlohmann::json::parse(jsonDump(value), nullptr, false).is_discarded()) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    // The bytes as a path: any bytes make a string that reads back as JSON.
    const std::string path(bytes.begin(), bytes.end());
    const nlohmann::json back =
        nlohmann::json::parse(jsonDump(nlohmann::json{{"frame", path}}), nullptr, false);
    if (back.is_discarded() || !back["frame"].is_string()) std::abort();
    return 0;
}
