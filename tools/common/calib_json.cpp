/*
 * Converts a camera calibration between CameraParam and a JSON object holding width, height, a 3x4
 * projection and four named distortion values, and loads calibrations from record files.
 * calibToJson writes exactly the layout that calibFromJson accepts. calibFromJson rejects extra or
 * missing keys at both levels, checks every value's type and range, and builds the result in a
 * local CameraParam. Only once arCameraParamProblem finds nothing wrong is the result copied out,
 * so *param is left untouched on every failure. calibLoadFile is calibLoadRecords limited to one
 * record.
 */
#include <algorithm>
#include <cmath>

#include "tool_common.h"

namespace {

// Indexed by the kDist constants; the static_assert below keeps this order and those indices in
// step, so writing and reading put each value under the same key.
constexpr const char* kDistortionNames[4] = {"centreX", "centreY", "factor", "scale"};
static_assert(kDistCentreX == 0 && kDistCentreY == 1 && kDistFactor == 2 && kDistScale == 3);

bool readNumber(const nlohmann::json& value, const std::string& where, double* out,
                std::string* error) {
    if (!value.is_number()) {
        *error = where + " must be a number";
        return false;
    }
    *out = value.get<double>();
    return true;
}

// Unknown keys are reported before missing ones, so {"width":1,"foo":2} is answered with "unknown
// key \"foo\"".
bool onlyKeys(const nlohmann::json& object, std::initializer_list<const char*> keys,
              const std::string& where, std::string* error) {
    for (const auto& item : object.items()) {
        bool known = false;
        for (const char* key : keys) known = known || item.key() == key;
        if (!known) {
            *error = where + ": unknown key \"" + item.key() + "\"";
            return false;
        }
    }
    for (const char* key : keys) {
        if (!object.contains(key)) {
            *error = where + ": missing \"" + key + "\"";
            return false;
        }
    }
    return true;
}

}  // namespace

nlohmann::json calibToJson(const CameraParam& param) {
    nlohmann::json projection = nlohmann::json::array();
    // Each row goes out as a JSON array of four numbers, the shape the reader demands.
    for (const auto& row : param.projection) projection.push_back(row);
    nlohmann::json distortion = nlohmann::json::object();
    for (int i = 0; i < 4; ++i) distortion[kDistortionNames[i]] = param.distortion[i];
    return {{"width", param.width},
            {"height", param.height},
            {"projection", projection},
            {"distortion", distortion}};
}

bool calibFromJson(const nlohmann::json& json, CameraParam* param, std::string* error) {
    if (!json.is_object()) {
        *error = "a calibration must be a JSON object";
        return false;
    }
    if (!onlyKeys(json, {"width", "height", "projection", "distortion"}, "calibration", error))
        return false;
    CameraParam result;
    for (const char* key : {"width", "height"}) {
        // onlyKeys has already made sure every key is present, which these const operator[]
        // lookups rely on.
        const auto& value = json[key];
        // is_number_integer rejects 640.0, and the 1..kMaxImageSide check comes before the int32_t
        // reads below, so those reads cannot truncate.
        if (!value.is_number_integer() || value.get<int64_t>() < 1 ||
            value.get<int64_t>() > kMaxImageSide) {
            *error = std::string(key) + " must be a whole number from 1 to " +
                     std::to_string(kMaxImageSide);
            return false;
        }
    }
    result.width = json["width"].get<int32_t>();
    result.height = json["height"].get<int32_t>();
    const auto& projection = json["projection"];
    if (!projection.is_array() || projection.size() != 3) {
        *error = "projection must be 3 rows of 4 numbers";
        return false;
    }
    for (int r = 0; r < 3; ++r) {
        if (!projection[r].is_array() || projection[r].size() != 4) {
            *error = "projection must be 3 rows of 4 numbers";
            return false;
        }
        for (int c = 0; c < 4; ++c) {
            const std::string where =
                "projection[" + std::to_string(r) + "][" + std::to_string(c) + "]";
            // The position goes into the message, for example "projection[1][3] must be a number".
            if (!readNumber(projection[r][c], where, &result.projection[r][c], error)) return false;
        }
    }
    const auto& distortion = json["distortion"];
    if (!distortion.is_object()) {
        *error = "distortion must be an object with centreX, centreY, factor and scale";
        return false;
    }
    if (!onlyKeys(distortion, {"centreX", "centreY", "factor", "scale"}, "distortion", error))
        return false;
    for (int i = 0; i < 4; ++i) {
        const std::string where = std::string("distortion.") + kDistortionNames[i];
        if (!readNumber(distortion[kDistortionNames[i]], where, &result.distortion[i], error))
            return false;
    }
    // A matrix or distortion that passes every shape check can still be refused here with the
    // library's reason.
    if (const char* problem = arCameraParamProblem(result)) {
        *error = std::string("the calibration is unusable: ") + problem;
        return false;
    }
    *param = result;
    return true;
}

bool calibLoadRecords(const std::string& path, int maxRecords, std::vector<CameraParam>* params,
                      std::string* error) {
    // The reason from the library's error is passed on as the message.
    morun::Result<std::vector<CameraParam>> records = arCameraParamRead(path.c_str(), maxRecords);
    if (!records) {
        *error = records.error().reason;
        return false;
    }
    *params = std::move(records.value());
    return true;
}

bool calibLoadFile(const std::string& path, CameraParam* param, std::string* error) {
    std::vector<CameraParam> records;
    // Asks for at most one record and takes the first.
    if (!calibLoadRecords(path, 1, &records, error)) return false;
    *param = records[0];
    return true;
}
