// Scene files (JSON) and the ground truth written beside each frame. Every key
// is checked: an unknown key, a wrong type or a value out of range is a message
// naming where it is, never a guess.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "scene.h"

namespace {

// 16 << 20 is 16,777,216 bytes, the largest scene file sceneLoadFile will read.
constexpr size_t kMaxSceneFileBytes = 16 << 20;
constexpr size_t kMaxNameBytes = 64;
constexpr double kMaxMarkerId = 1000000.0;
constexpr double kMaxLengthMm = 1e7;  // far beyond any scene; keeps the arithmetic finite

using nlohmann::json;

// Parsing state: the first failure keeps its message, later checks see `ok`
// false and do nothing, so each reader can be called without testing first.
struct Reader {
    // Where the first message goes; it must point at a string for the whole parse.
    std::string* error;
    bool ok = true;

    // Returns false so a reader can end with return r.fail(...). Only the first call writes
    // *error; later calls just keep ok false.
    bool fail(const std::string& where, const std::string& what) {
        if (ok) *error = where + ": " + what;
        ok = false;
        return false;
    }

    // Only the listed keys; `required` of them must be there.
    bool keys(const json& object, const std::string& where,
              std::initializer_list<const char*> allowed,
              std::initializer_list<const char*> required) {
        // After a failure every check returns false at once. Unknown keys are reported before
        // missing ones, and only the first of either.
        if (!ok) return false;
        if (!object.is_object()) return fail(where, "must be a JSON object");
        for (const auto& item : object.items()) {
            bool known = false;
            for (const char* key : allowed) known = known || item.key() == key;
            if (!known) return fail(where, "unknown key \"" + item.key() + "\"");
        }
        for (const char* key : required) {
            if (!object.contains(key)) return fail(where, "missing \"" + std::string(key) + "\"");
        }
        return true;
    }

    bool number(const json& v, const std::string& where, double lo, double hi, double* out) {
        if (!ok) return false;
        // is_number accepts integers and floats alike. A value that is not finite is refused as
        // well.
        if (!v.is_number() || !std::isfinite(v.get<double>()))
            return fail(where, "must be a number");
        const double d = v.get<double>();
        // Both ends are allowed: a range of 0 to 255 accepts 0 and 255.
        if (d < lo || d > hi) return fail(where, "must be from " + show(lo) + " to " + show(hi));
        *out = d;
        return true;
    }

    bool integer(const json& v, const std::string& where, double lo, double hi, int64_t* out) {
        if (!ok) return false;
        // Only JSON integers pass: 3 does, but 3.0 does not, because the parser stores it as a
        // float. The value is then range-checked as a double and cast, which keeps it exactly
        // since it is whole and within the limits used here.
        if (!v.is_number_integer()) return fail(where, "must be a whole number");
        double d = 0.0;
        if (!number(v, where, lo, hi, &d)) return false;
        *out = static_cast<int64_t>(d);
        return true;
    }

    bool vector(const json& v, const std::string& where, size_t size, double limit, double* out) {
        if (!ok) return false;
        // Requires exactly size elements. Messages name each element by its index, as
        // markers[0].pose.translate[2].
        if (!v.is_array() || v.size() != size)
            return fail(where, "must be an array of " + std::to_string(size) + " numbers");
        for (size_t i = 0; i < size; ++i)
            if (!number(v[i], where + "[" + std::to_string(i) + "]", -limit, limit, &out[i]))
                return false;
        return true;
    }

    // A grey level, or [red, green, blue]; stored blue, green, red.
    bool colour(const json& v, const std::string& where, SceneColour* out) {
        if (!ok) return false;
        // A single number is a grey level copied to all three planes.
        if (v.is_number()) {
            double grey = 0.0;
            if (!number(v, where, 0.0, 255.0, &grey)) return false;
            *out = {grey, grey, grey};
            return true;
        }
        if (!v.is_array() || v.size() != 3)
            return fail(where, "must be a grey level or [red, green, blue], each 0 to 255");
        double rgb[3];
        // The file lists red first, but colours are stored blue first, so [255, 0, 0] is stored as
        // {0, 0, 255}: pure red.
        for (int i = 0; i < 3; ++i)
            if (!number(v[i], where + "[" + std::to_string(i) + "]", 0.0, 255.0, &rgb[i]))
                return false;
        *out = {rgb[2], rgb[1], rgb[0]};
        return true;
    }

    static std::string show(double v) {
        char text[32];
        // %g keeps limits short in messages: 1e7 prints as 1e+07.
        std::snprintf(text, sizeof text, "%g", v);
        return text;
    }
};

// A 3x4 matrix, or {"translate": [x, y, z], "rotate": [ax, ay, az]} with the
// angles in degrees about x, then y, then z (R = Rz Ry Rx); both default to 0.
// Rigidity is checked later with the rest of the scene.
bool readPose(Reader& r, const json& v, const std::string& where, Transform3x4* pose) {
    if (!r.ok) return false;
    // A matrix pose is taken as written, each entry within kMaxLengthMm; sceneValidate checks
    // later that it is rigid.
    if (v.is_array()) {
        if (v.size() != 3) return r.fail(where, "a matrix pose must be 3 rows of 4 numbers");
        for (int row = 0; row < 3; ++row)
            if (!r.vector(v[row], where + "[" + std::to_string(row) + "]", 4, kMaxLengthMm,
                          (*pose)[row].data()))
                return false;
        return true;
    }
    // An empty object is allowed and gives the identity pose.
    if (!r.keys(v, where, {"translate", "rotate"}, {})) return false;
    double t[3] = {0.0, 0.0, 0.0}, a[3] = {0.0, 0.0, 0.0};
    if (v.contains("translate") &&
        !r.vector(v["translate"], where + ".translate", 3, kMaxLengthMm, t))
        return false;
    // Angles may reach 36000 degrees, a hundred turns, either way.
    if (v.contains("rotate") && !r.vector(v["rotate"], where + ".rotate", 3, 36000.0, a))
        return false;
    // For rotate [0, 0, 90], cz = 0 and sz = 1, so rz takes the x axis onto the y axis.
    const double cx = std::cos(a[0] * M_PI / 180.0), sx = std::sin(a[0] * M_PI / 180.0);
    const double cy = std::cos(a[1] * M_PI / 180.0), sy = std::sin(a[1] * M_PI / 180.0);
    const double cz = std::cos(a[2] * M_PI / 180.0), sz = std::sin(a[2] * M_PI / 180.0);
    const Transform3x4 rx = {{{1, 0, 0, 0}, {0, cx, -sx, 0}, {0, sx, cx, 0}}};
    const Transform3x4 ry = {{{cy, 0, sy, 0}, {0, 1, 0, 0}, {-sy, 0, cy, 0}}};
    const Transform3x4 rz = {{{cz, -sz, 0, 0}, {sz, cz, 0, 0}, {0, 0, 1, 0}}};
    *pose = sceneCompose(rz, sceneCompose(ry, rx));
    // The translation is set after the rotations are composed, so the pose maps p to R p + t with
    // t itself unrotated.
    for (int row = 0; row < 3; ++row) (*pose)[row][3] = t[row];
    return true;
}

// Appends to *out without clearing it. Each polygon needs 3 to kSceneMaxPolygonPoints points, and
// points have the same bound whether they are pixels or mm. A polygon without a colour keeps the
// black of ScenePolygon.
bool readPolygons(Reader& r, const json& v, const std::string& where,
                  std::vector<ScenePolygon>* out) {
    if (!r.ok) return false;
    if (!v.is_array()) return r.fail(where, "must be an array of polygons");
    // At most kSceneMaxShapes polygons per list.
    if (v.size() > static_cast<size_t>(kSceneMaxShapes))
        return r.fail(where, "more than " + std::to_string(kSceneMaxShapes) + " polygons");
    for (size_t i = 0; i < v.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (!r.keys(v[i], at, {"points", "colour"}, {"points"})) return false;
        ScenePolygon polygon;
        const json& points = v[i]["points"];
        if (!points.is_array() || points.size() < 3 ||
            points.size() > static_cast<size_t>(kSceneMaxPolygonPoints))
            return r.fail(at + ".points", "must be 3 to " + std::to_string(kSceneMaxPolygonPoints) +
                                              " points [x, y]");
        for (size_t k = 0; k < points.size(); ++k) {
            ScenePoint p{};
            if (!r.vector(points[k], at + ".points[" + std::to_string(k) + "]", 2, kMaxLengthMm,
                          p.data()))
                return false;
            polygon.points.push_back(p);
        }
        if (v[i].contains("colour") && !r.colour(v[i]["colour"], at + ".colour", &polygon.colour))
            return false;
        out->push_back(std::move(polygon));
    }
    return true;
}

std::string resolve(const std::string& baseDir, const std::string& path) {
    const std::filesystem::path p(path);
    // Absolute paths are kept as they are. A scene file named without a folder gives an empty
    // baseDir, so its relative paths stay as written and are taken from the current folder.
    if (p.is_absolute() || baseDir.empty()) return path;
    return (std::filesystem::path(baseDir) / p).string();
}

bool readCalib(Reader& r, const json& root, const std::string& baseDir, CameraParam* calib) {
    // calib is present here because sceneFromJson requires it before calling.
    const json& v = root["calib"];
    if (v.is_string()) {
        const std::string path = resolve(baseDir, v.get<std::string>());
        std::string why;
        if (!calibLoadFile(path, calib, &why)) return r.fail("calib", why);
    } else if (v.is_object()) {
        std::string message;
        if (!calibFromJson(v, calib, &message)) return r.fail("calib", message);
    } else {
        return r.fail("calib", "must be the path of a .dat file or a calibration object");
    }
    // Without a frame object the calibration keeps its own frame size.
    if (!root.contains("frame")) return true;
    const json& frame = root["frame"];
    if (!r.keys(frame, "frame", {"width", "height"}, {"width", "height"})) return false;
    int64_t width = 0, height = 0;
    if (!r.integer(frame["width"], "frame.width", 1, kSceneMaxFrameSide, &width) ||
        !r.integer(frame["height"], "frame.height", 1, kSceneMaxFrameSide, &height))
        return false;
    // As the viewer does: the calibration follows the capture by the width ratio.
    const CameraParam source = *calib;
    // Copying first keeps the resize's input and output separate objects.
    arCameraParamResize(source, static_cast<int>(width), static_cast<int>(height), calib);
    return true;
}

// Reads one marker: a name of 1 to 64 bytes, an id of 0 to 1,000,000, a square picture of at most
// kSceneMaxPictureSide a side, and a pose. Width and margin are optional (80 mm and 10 mm by
// default), and so are occluders.
bool readMarker(Reader& r, const json& v, const std::string& where, const std::string& baseDir,
                SceneMarker* marker) {
    if (!r.keys(v, where, {"name", "id", "picture", "widthMm", "marginMm", "pose", "occluders"},
                {"name", "id", "picture", "pose"}))
        return false;
    const json& name = v["name"];
    if (!name.is_string() || name.get<std::string>().empty() ||
        name.get<std::string>().size() > kMaxNameBytes)
        return r.fail(where + ".name", "must be a text of 1 to 64 bytes");
    marker->name = name.get<std::string>();
    int64_t id = 0;
    // The bound keeps the id well inside int for the cast below.
    if (!r.integer(v["id"], where + ".id", 0, kMaxMarkerId, &id)) return false;
    marker->id = static_cast<int>(id);
    if (!v["picture"].is_string()) return r.fail(where + ".picture", "must be a path");
    std::string message;
    const std::string path = resolve(baseDir, v["picture"].get<std::string>());
    // The picture is read here, so a missing or unreadable file is reported with the marker's
    // place in the list.
    if (!imageRead(path, &marker->picture, &message)) return r.fail(where + ".picture", message);
    if (marker->picture.width != marker->picture.height)
        return r.fail(where + ".picture",
                      path + " is not square (a marker picture is the whole marker)");
    if (marker->picture.width > kSceneMaxPictureSide)
        return r.fail(
            where + ".picture",
            path + " is larger than " + std::to_string(kSceneMaxPictureSide) + " pixels a side");
    // The width must be at least 0.001 mm, so the marker has a positive size; the margin may be 0.
    if (v.contains("widthMm") &&
        !r.number(v["widthMm"], where + ".widthMm", 1e-3, kMaxLengthMm, &marker->widthMm))
        return false;
    if (v.contains("marginMm") &&
        !r.number(v["marginMm"], where + ".marginMm", 0.0, kMaxLengthMm, &marker->marginMm))
        return false;
    if (!readPose(r, v["pose"], where + ".pose", &marker->pose)) return false;
    if (v.contains("occluders") &&
        !readPolygons(r, v["occluders"], where + ".occluders", &marker->occluders))
        return false;
    return true;
}

// board, squareMm and pose are required. The margin defaults to one square, replacing the struct's
// 25 mm: squareMm 30 gives a 30 mm margin unless marginMm is given.
bool readCheckerboard(Reader& r, const json& v, SceneCheckerboard* board) {
    if (!r.keys(v, "checkerboard", {"board", "squareMm", "marginMm", "pose"},
                {"board", "squareMm", "pose"}))
        return false;
    if (!v["board"].is_string()) return r.fail("checkerboard.board", "must be COLSxROWS, as \"9x6\"");
    std::string message;
    // The text must be COLSxROWS; parseBoardSize writes both counts or gives the message.
    if (!parseBoardSize("checkerboard.board", v["board"].get<std::string>(), &board->cols,
                        &board->rows, &message))
        return r.fail("checkerboard.board", message);
    if (!r.number(v["squareMm"], "checkerboard.squareMm", 1e-3, kMaxLengthMm, &board->squareMm))
        return false;
    board->marginMm = board->squareMm;
    if (v.contains("marginMm") &&
        !r.number(v["marginMm"], "checkerboard.marginMm", 0.0, kMaxLengthMm, &board->marginMm))
        return false;
    return readPose(r, v["pose"], "checkerboard.pose", &board->pose);
}

// frames sets the clip length, which otherwise stays 1 from Scene. Keys are appended in file
// order, and a key without frame sits at frame 0. Key frames are not compared here with each other
// or with camera.frames.
bool readCamera(Reader& r, const json& v, Scene* scene) {
    if (!r.keys(v, "camera", {"frames", "keys"}, {"keys"})) return false;
    if (v.contains("frames")) {
        int64_t frames = 0;
        if (!r.integer(v["frames"], "camera.frames", 1, kSceneMaxFrames, &frames)) return false;
        scene->frameCount = static_cast<int>(frames);
    }
    const json& keys = v["keys"];
    // Between 1 and kSceneMaxFrames keys.
    if (!keys.is_array() || keys.empty() || keys.size() > static_cast<size_t>(kSceneMaxFrames))
        return r.fail("camera.keys", "must be an array of 1 or more keys");
    for (size_t i = 0; i < keys.size(); ++i) {
        const std::string at = "camera.keys[" + std::to_string(i) + "]";
        if (!r.keys(keys[i], at, {"frame", "eye", "target", "up"}, {"eye", "target"})) return false;
        SceneCameraKey key;
        int64_t frame = 0;
        if (keys[i].contains("frame") &&
            !r.integer(keys[i]["frame"], at + ".frame", 0, kSceneMaxFrames - 1, &frame))
            return false;
        key.frame = static_cast<int>(frame);
        if (!r.vector(keys[i]["eye"], at + ".eye", 3, kMaxLengthMm, key.eye.data()) ||
            !r.vector(keys[i]["target"], at + ".target", 3, kMaxLengthMm, key.target.data()))
            return false;
        // Without up, the key keeps (0, 1, 0).
        if (keys[i].contains("up") &&
            !r.vector(keys[i]["up"], at + ".up", 3, kMaxLengthMm, key.up.data()))
            return false;
        scene->cameraPath.push_back(key);
    }
    return true;
}

// Every setting is optional; only those present overwrite the defaults in SceneOptions.
bool readRender(Reader& r, const json& v, SceneOptions* o) {
    if (!r.keys(v, "render",
                {"supersample", "background", "clutter", "textClutter", "seed", "blurSigmaPx",
                 "noiseSigma", "contrast", "brightness", "gradient", "occluders"},
                {}))
        return false;
    int64_t whole = 0;
    if (v.contains("supersample")) {
        if (!r.integer(v["supersample"], "render.supersample", 1, kSceneMaxSupersample, &whole))
            return false;
        o->supersample = static_cast<int>(whole);
    }
    if (v.contains("background") && !r.colour(v["background"], "render.background", &o->background))
        return false;
    if (v.contains("clutter")) {
        if (!r.integer(v["clutter"], "render.clutter", 0, kSceneMaxShapes, &whole)) return false;
        o->clutter = static_cast<int>(whole);
    }
    if (v.contains("textClutter")) {
        if (!r.integer(v["textClutter"], "render.textClutter", 0, kSceneMaxShapes, &whole))
            return false;
        o->textClutter = static_cast<int>(whole);
    }
    if (v.contains("seed")) {
        // The seed is any 32-bit unsigned value, 0 to 4,294,967,295.
        if (!r.integer(v["seed"], "render.seed", 0, 4294967295.0, &whole)) return false;
        o->seed = static_cast<uint64_t>(whole);
    }
    struct Field {
        const char* key;
        double lo, hi;
        double* out;
    };
    // The plain number settings share one range check through this table, each pointer writing
    // straight into *o.
    const Field fields[] = {
        {"blurSigmaPx", 0.0, kSceneMaxBlurSigmaPx, &o->blurSigmaPx},
        {"noiseSigma", 0.0, 100.0, &o->noiseSigma},
        {"contrast", 0.0, 10.0, &o->contrast},
        {"brightness", -255.0, 255.0, &o->brightness},
    };
    for (const auto& f : fields) {
        if (v.contains(f.key) &&
            !r.number(v[f.key], std::string("render.") + f.key, f.lo, f.hi, f.out))
            return false;
    }
    if (v.contains("gradient")) {
        const json& g = v["gradient"];
        // A gradient needs a strength from 0 to 1. Its angle stays 0 (left bright, right dark)
        // when left out.
        if (!r.keys(g, "render.gradient", {"strength", "angleDeg"}, {"strength"})) return false;
        if (!r.number(g["strength"], "render.gradient.strength", 0.0, 1.0, &o->gradientStrength))
            return false;
        if (g.contains("angleDeg") && !r.number(g["angleDeg"], "render.gradient.angleDeg", -36000.0,
                                                36000.0, &o->gradientAngleDeg))
            return false;
    }
    if (v.contains("occluders") &&
        !readPolygons(r, v["occluders"], "render.occluders", &o->occluders))
        return false;
    return true;
}

}  // namespace

// Reads the sections in a fixed order (calib, markers, checkerboard, camera, render) into a local
// Scene and runs sceneValidate. The result is moved into *scene only on success, so a failed read
// leaves *scene untouched.
bool sceneFromJson(const json& root, const std::string& baseDir, Scene* scene, std::string* error) {
    Reader r{error};
    if (!r.keys(root, "scene", {"calib", "frame", "markers", "checkerboard", "camera", "render"},
                {"calib", "markers"}))
        return false;
    Scene result;
    if (!readCalib(r, root, baseDir, &result.calib)) return false;
    const json& markers = root["markers"];
    if (!markers.is_array()) return r.fail("markers", "must be an array");
    // At most kSceneMaxMarkers markers.
    if (markers.size() > static_cast<size_t>(kSceneMaxMarkers))
        return r.fail("markers", "more than " + std::to_string(kSceneMaxMarkers) + " markers");
    std::set<std::string> names;
    int64_t picturePixels = 0;
    for (size_t i = 0; i < markers.size(); ++i) {
        SceneMarker marker;
        const std::string where = "markers[" + std::to_string(i) + "]";
        if (!readMarker(r, markers[i], where, baseDir, &marker)) return false;
        // Checked as the pictures arrive, so a long list stops at the first one
        // over the limit rather than after all are in memory.
        picturePixels += int64_t{marker.picture.width} * marker.picture.height;
        // Four pictures of 2048 x 2048 are 4 x 4,194,304 = 16,777,216 pixels, exactly the limit
        // and allowed; any picture after them fails.
        if (picturePixels > kSceneMaxPicturePixels)
            return r.fail(where + ".picture", "the pictures have more than " +
                                                  std::to_string(kSceneMaxPicturePixels) +
                                                  " pixels together");
        // insert reports false for a name already in the set, so each marker name is used once.
        if (!names.insert(marker.name).second)
            return r.fail(where + ".name", "\"" + marker.name + "\" is used twice");
        result.markers.push_back(std::move(marker));
    }
    if (root.contains("checkerboard") &&
        !readCheckerboard(r, root["checkerboard"], &result.checkerboard))
        return false;
    if (root.contains("camera") && !readCamera(r, root["camera"], &result)) return false;
    if (root.contains("render") && !readRender(r, root["render"], &result.options)) return false;
    // sceneValidate writes *error itself; the Reader's checks are finished by now.
    if (!sceneValidate(result, error)) return false;
    *scene = std::move(result);
    return true;
}

bool sceneLoadFile(const std::string& path, Scene* scene, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!readFileBytes(path, kMaxSceneFileBytes, &bytes, error)) return false;
    json root;
    if (!jsonParse(bytes, path, &root, error)) return false;
    // Relative paths inside the file are taken from the file's own folder. For a bare "scene.json"
    // parent_path is empty, and resolve then leaves them as written.
    const std::string baseDir = std::filesystem::path(path).parent_path().string();
    // Only sceneFromJson's messages get the file path put in front here.
    if (!sceneFromJson(root, baseDir, scene, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

std::string sceneFrameName(int frame) {
    char name[32];
    // %04d pads to four digits: 7 gives frame_0007 and 123 gives frame_0123. A clip of at most
    // 10000 frames keeps every name at four digits.
    std::snprintf(name, sizeof name, "frame_%04d", frame);
    return name;
}

json sceneTruthToJson(const std::string& frameName, const CameraParam& calib,
                      const std::vector<SceneMarkerTruth>& truth) {
    json markers = json::array();
    for (const auto& t : truth) {
        json transform = json::array();
        // Each row of the 3x4 transform becomes an array of four numbers, and each corner an [x,
        // y] pair.
        for (const auto& row : t.transform) transform.push_back(row);
        json corners = json::array();
        for (const auto& c : t.corners) corners.push_back(c);
        markers.push_back(
            {{"name", t.name}, {"id", t.id}, {"transform", transform}, {"corners", corners}});
    }
    return {{"frame", frameName}, {"calib", calibToJson(calib)}, {"markers", markers}};
}

std::string sceneTruthToText(const std::string& frameName, const CameraParam& calib,
                             const std::vector<SceneMarkerTruth>& truth) {
    // The JSON is built once and each piece dumped on its own, so the layout (one marker to a few
    // lines) is set here while jsonDump formats the values.
    const json all = sceneTruthToJson(frameName, calib, truth);
    // Names set in code need not be UTF-8; they must not stop the writing.
    auto dump = [](const json& v) { return jsonDump(v); };
    std::string text = "{\n  \"frame\": " + dump(all["frame"]) +
                       ",\n  \"calib\": " + dump(all["calib"]) + ",\n  \"markers\": [";
    const json& markers = all["markers"];
    for (size_t i = 0; i < markers.size(); ++i) {
        const json& m = markers[i];
        text += std::string(i == 0 ? "" : ",") + "\n    {\"name\": " + dump(m["name"]) +
                ", \"id\": " + dump(m["id"]) + ",\n     \"transform\": " + dump(m["transform"]) +
                ",\n     \"corners\": " + dump(m["corners"]) + "}";
    }
    // An empty list closes on the same line, giving "markers": [].
    return text + (markers.empty() ? "]\n}\n" : "\n  ]\n}\n");
}
