// The viewer's set-up file: parsing, path resolution and the pattern checks.
#include <cmath>
#include <filesystem>
#include <set>

#include "data_files.h"
#include "morun/app.h"
#include "tool_common.h"

namespace {

using nlohmann::json;

// Every marker's required and optional keys; anything else is a fault.
const std::set<std::string> kTopKeys = {"tracking", "calibration", "markers"};
// Which of these a marker must have is decided in readMarker: name, pattern, widthMm and model are
// required, and the others may be left out.
const std::set<std::string> kMarkerKeys = {"name",  "pattern",   "widthMm",   "picture",
                                           "model", "placement", "character", "collisionRadiusMm"};
// Every placement key is optional; a placement that is left out, in whole or in part, keeps the
// marker's own values.
const std::set<std::string> kPlacementKeys = {"offsetMm", "turnsDeg", "scale"};

// Placement limits, inclusive: each offset within ±1e6 mm, each turn within ±3600 degrees, and
// scale from 1e-6 to 1e6.
constexpr double kMaxOffsetMm = 1e6;
constexpr double kMaxTurnDeg = 3600.0;
constexpr double kMinScale = 1e-6, kMaxScale = 1e6;

// Reads one entry's values, stopping at the first fault with its message.
struct EntryReader {
    // Held by reference, so a reader must not outlive the JSON value it reads.
    const json& object;
    // Written only when a check fails, so after a false return it holds the first fault found. The
    // caller owns the string and may share it between readers, as readMarker does for the
    // placement.
    std::string* fault;

    // Returns true, meaning a fault, at the first key that is not allowed, in the order
    // nlohmann::json iterates the object. Only one unknown key is reported.
    bool unknownKeys(const std::set<std::string>& allowed) const {
        for (const auto& item : object.items()) {
            if (!allowed.count(item.key())) {
                *fault = "unknown key \"" + item.key() + "\"";
                return true;
            }
        }
        return false;
    }
    // An absent optional key returns true and leaves *value unchanged. A key that is present must
    // be a non-empty string, so "picture": "" is a fault rather than meaning no picture.
    bool text(const char* key, bool required, std::string* value) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            if (required) *fault = std::string("\"") + key + "\" is missing";
            return !required;
        }
        if (!it->is_string() || it->get_ref<const std::string&>().empty()) {
            *fault = std::string("\"") + key + "\" must be a non-empty string";
            return false;
        }
        *value = it->get<std::string>();
        return true;
    }
    // Both bounds are inclusive. Non-numbers, NaN and infinities are rejected, and *value is set
    // only on success.
    static bool inRange(const json& v, double low, double high, double* value) {
        if (!v.is_number()) return false;
        const double d = v.get<double>();
        if (!std::isfinite(d) || d < low || d > high) return false;
        *value = d;
        return true;
    }
    // With lowOpen the low end itself is refused: widthMm with low 0 accepts 0.5 but rejects 0.
    // The message then reads "above 0 to …" instead of "from 0 to …".
    bool number(const char* key, bool required, double low, double high, bool lowOpen,
                double* value) const {
        const auto it = object.find(key);
        if (it == object.end()) {
            if (required) *fault = std::string("\"") + key + "\" is missing";
            return !required;
        }
        double d = 0.0;
        if (!inRange(*it, low, high, &d) || (lowOpen && d == low)) {
            *fault = std::string("\"") + key + "\" must be a number " +
                     (lowOpen ? "above " : "from ") + formatDecimal(low) + " to " +
                     formatDecimal(high);
            return false;
        }
        *value = d;
        return true;
    }
    // Always optional. The three values go into a scratch array first, so *value changes only when
    // all three pass, and a bad second element leaves the marker's earlier values whole.
    bool triple(const char* key, double limit, std::array<double, 3>* value) const {
        const auto it = object.find(key);
        if (it == object.end()) return true;
        std::array<double, 3> read{};
        bool good = it->is_array() && it->size() == 3;
        // Stops at the first element that fails; good then stays false and the loop ends.
        for (size_t k = 0; good && k < 3; ++k) good = inRange((*it)[k], -limit, limit, &read[k]);
        if (!good) {
            *fault = std::string("\"") + key + "\" must be three numbers from " +
                     formatDecimal(-limit) + " to " + formatDecimal(limit);
            return false;
        }
        *value = read;
        return true;
    }
};

// Relative paths are taken from the set-up file's folder: folder "data" and "patt.a" give
// "data/patt.a". Absolute paths, and any path when the file was named with no folder, are kept as
// given.
std::string resolve(const std::filesystem::path& folder, const std::string& path) {
    const std::filesystem::path given(path);
    if (given.is_absolute() || folder.empty()) return path;
    return (folder / given).string();
}

// Fills *marker step by step, so after a false return it may be partly written. *fault then holds
// the reason, and the caller adds the entry's name to it.
bool readMarker(const json& entry, const std::filesystem::path& folder, ViewerMarker* marker,
                std::string* fault) {
    if (!entry.is_object()) {
        *fault = "must be an object";
        return false;
    }
    const EntryReader reader{entry, fault};
    if (reader.unknownKeys(kMarkerKeys)) return false;
    std::string pattern, picture, model;
    if (!reader.text("name", true, &marker->name) || !reader.text("pattern", true, &pattern) ||
        !reader.number("widthMm", true, 0.0, kViewerMaxWidthMm, true, &marker->widthMm) ||
        !reader.text("picture", false, &picture) || !reader.text("model", true, &model) ||
        !reader.number("collisionRadiusMm", false, 0.0, kViewerMaxWidthMm * 10, false,
                       &marker->collisionRadiusMm)) {
        return false;
    }
    // Paths are resolved only after all required keys have been read, so a fault never leaves a
    // half-resolved marker.
    marker->patternPath = resolve(folder, pattern);
    // An empty picture stays empty instead of resolving to the folder itself.
    marker->picturePath = picture.empty() ? "" : resolve(folder, picture);
    marker->modelPath = resolve(folder, model);
    if (const auto it = entry.find("character"); it != entry.end()) {
        if (!it->is_boolean()) {
            *fault = "\"character\" must be true or false";
            return false;
        }
        marker->character = it->get<bool>();
    }
    // Checked after "character" is read, so the marker's final flag decides it. Scenery may carry
    // a collision radius, but the walking character may not.
    if (marker->character && entry.contains("collisionRadiusMm")) {
        *fault = "\"collisionRadiusMm\" is for scenery, not the character";
        return false;
    }
    if (const auto it = entry.find("placement"); it != entry.end()) {
        if (!it->is_object()) {
            *fault = "\"placement\" must be an object";
            return false;
        }
        const EntryReader placement{*it, fault};
        if (placement.unknownKeys(kPlacementKeys) ||
            !placement.triple("offsetMm", kMaxOffsetMm, &marker->offsetMm) ||
            !placement.triple("turnsDeg", kMaxTurnDeg, &marker->turnsDeg) ||
            !placement.number("scale", false, kMinScale, kMaxScale, false, &marker->scale)) {
            *fault = "placement: " + *fault;
            return false;
        }
    }
    return true;
}

// Gives "markers[2]", or "markers[2] \"jinja\"" when the entry has a name.
std::string entryName(int index, const std::string& name) {
    std::string entry = "markers[" + std::to_string(index) + "]";
    if (!name.empty()) entry += " \"" + name + "\"";
    return entry;
}

}  // namespace

// The set-up used when no set-up file exists: the two markers morun and jinja, with morun as the
// character.
ViewerConfig viewerConfigBuiltIn(std::vector<std::string>* missing) {
    // Each file from the first data folder that has it; one that none has
    // stays in the first folder, where loading it fails and says so.
    const std::vector<std::string> folders = dataFolders(dataEnvironment());
    // The pictures are for morun-marker; the viewer does without them.
    auto find = [&](const std::string& name, bool needed = true) {
        std::string path, error;
        if (dataFindIn(folders, name, &path, &error)) return path;
        // missing may be null. Pictures are looked up with needed false, so their absence is never
        // reported.
        if (missing && needed) missing->push_back(error);
        // The fallback path uses folders[0], the first data folder.
        return (std::filesystem::path(folders[0]) / name).string();
    };
    ViewerConfig config;
    config.calibPath = find("camera_calib.dat");
    ViewerMarker morun;
    morun.name = "morun";
    morun.patternPath = find("patt.morun");
    morun.picturePath = find("markers/morun.png", false);
    morun.modelPath = find("morun.mqo");
    morun.character = true;
    ViewerMarker jinja;
    jinja.name = "jinja";
    jinja.patternPath = find("patt.jinja");
    jinja.picturePath = find("markers/jinja.png", false);
    jinja.modelPath = find("domain.mqo");
    config.markers = {morun, jinja};
    config.characterIndex = 0;
    return config;
}

// Parses into a local ViewerConfig and moves it into *config only at the end, so a failed parse
// leaves the caller's config untouched.
int viewerConfigParse(const std::vector<uint8_t>& bytes, const std::string& path,
                      ViewerConfig* config, std::string* error) {
    json root;
    std::string parseError;
    if (!jsonParse(bytes, path, &root, &parseError)) {
        *error = parseError;
        return -1;
    }
    // Messages take the form "path: entry: fault", for example "viewer.json: markers[1] \"jinja\":
    // \"widthMm\" is missing"; the entry part is dropped when it is empty.
    auto failWith = [&](const std::string& entry, const std::string& fault) {
        *error = path + ": " + (entry.empty() ? "" : entry + ": ") + fault;
        return -1;
    };
    if (!root.is_object()) return failWith("", "the file must hold one JSON object");
    ViewerConfig read;
    read.sourcePath = path;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::string fault;
    const EntryReader top{root, &fault};
    std::string method, calibration;
    if (top.unknownKeys(kTopKeys) || !top.text("tracking", false, &method) ||
        !top.text("calibration", false, &calibration)) {
        return failWith("", fault);
    }
    // An absent tracking key, or "enhanced", leaves read.method as ViewerConfig sets it; only
    // "specified" changes it.
    if (method == "specified") {
        read.method = TrackingMethod::Specified;
    } else if (!method.empty() && method != "enhanced") {
        return failWith("tracking", "\"" + method + "\" is not a method: enhanced or specified");
    }
    // The default calibration name is resolved against the set-up file's folder too, not against
    // the data folders.
    read.calibPath = resolve(folder, calibration.empty() ? "camera_calib.dat" : calibration);

    const auto markers = root.find("markers");
    if (markers == root.end()) return failWith("", "\"markers\" is missing");
    // Allows 1 to kMaxViewerMarkers entries; an empty list is a fault, not a set-up without
    // markers.
    if (!markers->is_array() || markers->empty() || markers->size() > kMaxViewerMarkers) {
        return failWith("markers",
                        "must be a list of 1 to " + std::to_string(kMaxViewerMarkers) + " markers");
    }
    for (size_t i = 0; i < markers->size(); ++i) {
        ViewerMarker marker;
        const int index = static_cast<int>(i);
        if (!readMarker((*markers)[i], folder, &marker, &fault)) {
            // Named in the message whenever it has a name, whatever else is wrong.
            const json& entry = (*markers)[i];
            const auto name = entry.is_object() ? entry.find("name") : entry.end();
            // The name is looked up in the raw JSON again because readMarker may have failed
            // before it read the name, or on the name itself.
            const bool named = entry.is_object() && name != entry.end() && name->is_string();
            return failWith(entryName(index, named ? name->get<std::string>() : ""), fault);
        }
        // Each entry's name is compared with every earlier one, and the message points back to the
        // first entry holding it.
        for (size_t k = 0; k < read.markers.size(); ++k) {
            if (read.markers[k].name == marker.name) {
                return failWith(entryName(index, marker.name),
                                "the name is taken by markers[" + std::to_string(k) + "]");
            }
        }
        if (marker.character) {
            // The first character keeps its index; any later one fails, and the message names the
            // index already taken.
            if (read.characterIndex >= 0) {
                return failWith(entryName(index, marker.name),
                                "a second character (markers[" +
                                    std::to_string(read.characterIndex) +
                                    "] is one): at most one marker walks");
            }
            read.characterIndex = index;
        }
        read.markers.push_back(marker);
    }
    *config = std::move(read);
    return 0;
}

int viewerConfigLoad(const std::string& path, ViewerConfig* config, std::string* error) {
    std::vector<uint8_t> bytes;
    // A file that cannot be read, or is larger than kViewerConfigMaxBytes, fails with
    // readFileBytes' message in *error.
    if (!readFileBytes(path, kViewerConfigMaxBytes, &bytes, error)) return -1;
    return viewerConfigParse(bytes, path, config, error);
}

// A linear search that returns the first matching index, or -1 when no marker has the name. A
// parsed set-up has unique names.
int viewerConfigFindMarker(const ViewerConfig& config, const std::string& name) {
    for (size_t i = 0; i < config.markers.size(); ++i) {
        if (config.markers[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// Gives a message prefix such as "built-in set-up: markers[0] \"morun\": ". index must be a valid
// marker index.
std::string viewerConfigEntry(const ViewerConfig& config, int index) {
    const std::string file = config.sourcePath.empty() ? "built-in set-up" : config.sourcePath;
    return file + ": " + entryName(index, config.markers[static_cast<size_t>(index)].name) + ": ";
}

double viewerPatternSimilarity(const PatternStore& patterns, int a, int b) {
    // The templates are darkness less its mean, with their norms beside them:
    // the cosine detection takes between a sample and a template.
    double largest = -1.0;
    // Tries every direction of a against every direction of b and keeps the largest cosine, so two
    // patterns that match only when one is rotated still count as alike.
    for (int da = 0; da < kPatternDirections; ++da) {
        for (int db = 0; db < kPatternDirections; ++db) {
            const PatternTemplate& ta = patterns.colourTemplate[a][da];
            const PatternTemplate& tb = patterns.colourTemplate[b][db];
            double dot = 0.0;
            for (size_t k = 0; k < ta.size(); ++k) dot += double(ta[k]) * double(tb[k]);
            largest =
                std::max(largest, dot / (patterns.colourNorm[a][da] * patterns.colourNorm[b][db]));
        }
    }
    return largest;
}

// Loads the patterns in set-up order and compares each new one with every pattern loaded before
// it. *patternIds is written only when all have loaded and none is too alike, in the same order as
// config.markers.
int viewerConfigLoadPatterns(const ViewerConfig& config, ArTracker* tracker,
                             std::vector<int>* patternIds, std::string* error) {
    std::vector<int> ids;
    for (size_t i = 0; i < config.markers.size(); ++i) {
        const ViewerMarker& marker = config.markers[i];
        const int id = arPatternLoad(tracker, marker.patternPath.c_str());
        if (id < 0) {
            // Detection's reason names the file.
            *error = viewerConfigEntry(config, static_cast<int>(i)) +
                     "pattern: " + arTrackerErrorText(tracker);
            return -1;
        }
        const PatternStore& patterns = arTrackerPatterns(tracker);
        for (size_t k = 0; k < ids.size(); ++k) {
            const double similarity = viewerPatternSimilarity(patterns, ids[k], id);
            // In the message the similarity is rounded to three decimals: 0.98765 becomes
            // round(987.65) / 1000 = 0.988.
            if (similarity >= kPatternsTooAlike) {
                *error = viewerConfigEntry(config, static_cast<int>(i)) + "pattern \"" +
                         marker.patternPath + "\" is too like markers[" + std::to_string(k) +
                         "]'s (correlation " + formatDecimal(std::round(similarity * 1000) / 1000) +
                         ", " + formatDecimal(kPatternsTooAlike) +
                         " or more): detection would take one for the other";
                return -1;
            }
        }
        ids.push_back(id);
    }
    *patternIds = ids;
    return 0;
}
