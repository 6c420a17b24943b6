// morun-model info: the loaded model as JSON.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "model_tool.h"
#include "tool_common.h"

namespace {

using Json = nlohmann::ordered_json;

// Floats as the file wrote them (0.8, not 0.800000011920929): six significant
// digits are all a 32-bit float holds reliably.
double tidy(float value) {
    // NaN and the infinities have nothing to round, so they go back unchanged.
    if (!std::isfinite(value)) return value;
    char text[32];
    // For example, 0.8f widened to double is 0.800000011920929; "%.6g" prints "0.8", and strtod
    // turns that back into the double nearest 0.8. Even the longest result, such as
    // "-1.23457e+38", fits in the 32 bytes.
    std::snprintf(text, sizeof text, "%.6g", value);
    return std::strtod(text, nullptr);
}

// The four channels are written in index order 0 to 3, and each one is tidied.
Json colour(const MqoColour& c) {
    return Json::array({tidy(c[0]), tidy(c[1]), tidy(c[2]), tidy(c[3])});
}

// Bounds with no point added become JSON null instead of arrays. Otherwise each size is max - min
// per axis, so x from -10 to 30 gives 40. The doubles go through float, so only about six
// significant digits survive.
Json boundsJson(const ModelBounds& bounds) {
    if (bounds.empty) return nullptr;
    Json size = Json::array();
    for (int i = 0; i < 3; ++i)
        size.push_back(tidy(static_cast<float>(bounds.max[i] - bounds.min[i])));
    return Json{{"min", Json::array({tidy(static_cast<float>(bounds.min[0])),
                                     tidy(static_cast<float>(bounds.min[1])),
                                     tidy(static_cast<float>(bounds.min[2]))})},
                {"max", Json::array({tidy(static_cast<float>(bounds.max[0])),
                                     tidy(static_cast<float>(bounds.max[1])),
                                     tidy(static_cast<float>(bounds.max[2]))})},
                {"size", size}};
}

// This gives the "kind" string of each diagnostic.
const char* kindName(morun::DiagnosticKind kind) {
    switch (kind) {
        case morun::DiagnosticKind::FileNotFound:
            return "fileNotFound";
        case morun::DiagnosticKind::BadFile:
            return "badFile";
        case morun::DiagnosticKind::Skipped:
            return "skipped";
        case morun::DiagnosticKind::GaveUp:
            return "gaveUp";
        case morun::DiagnosticKind::LimitReached:
            return "limitReached";
    }
    // This is reached only for a kind value that matches none of the cases above.
    return "";
}

// A batch's material as the model keeps it: batch k of any object is
// material k, so the first non-empty batch k tells material k.
Json materialJson(int index, const MqoBatch& batch) {
    // The flags are compared with zero so that the JSON shows true and false instead of integers.
    Json material = {{"index", index}, {"hasMaterial", batch.hasMaterial != 0}};
    // baseColor is written for every batch; the lit colours and specularPower are written only
    // when the batch has a material.
    material["baseColor"] = colour(batch.baseColor);
    if (batch.hasMaterial) {
        material["diffuse"] = colour(batch.diffuse);
        material["ambient"] = colour(batch.ambient);
        material["emission"] = colour(batch.emission);
        material["specular"] = colour(batch.specular);
        material["specularPower"] = tidy(batch.specularPower);
    }
    material["textured"] = batch.textured != 0;
    if (batch.textured) {
        // A textured batch with a negative slot has no pooled texture, and its slot is written as
        // null.
        material["textureSlot"] = batch.textureSlot >= 0 ? Json(batch.textureSlot) : Json(nullptr);
    }
    return material;
}

// JSON indented by two spaces per level, with arrays of plain values (colours,
// bounds) kept on one line. Bytes that are not UTF-8 in names, paths and
// messages are written as \u00XX (jsonDump).
void writeReadable(const Json& value, int depth, std::string* out) {
    // Plain means a scalar: a string, number, boolean or null.
    const auto plain = [](const Json& v) { return !v.is_object() && !v.is_array(); };
    const std::string indent(2 * (depth + 1), ' ');
    const std::string closing(2 * depth, ' ');
    // An object of at most three scalars stays on one line. For example, a diagnostic's kind,
    // place and detail are one line, while the four-member "skipped" counts of faces are spread
    // out.
    const bool smallPlainObject =
        value.is_object() && value.size() <= 3 && std::all_of(value.begin(), value.end(), plain);
    // Empty objects and arrays fall through to the one-line branch and print as {} and [].
    if (value.is_object() && !value.empty() && !smallPlainObject) {
        *out += "{\n";
        size_t i = 0;
        for (const auto& [key, item] : value.items()) {
            *out += indent + jsonDump(Json(key)) + ": ";
            writeReadable(item, depth + 1, out);
            *out += ++i < value.size() ? ",\n" : "\n";
        }
        *out += closing + "}";
    } else if (value.is_array() && !value.empty() &&
               !std::all_of(value.begin(), value.end(), plain)) {
        *out += "[\n";
        // An array with any object or array element gets one element per line; an array of scalars
        // only, such as a colour, stays on one line.
        for (size_t i = 0; i < value.size(); ++i) {
            *out += indent;
            writeReadable(value[i], depth + 1, out);
            *out += i + 1 < value.size() ? ",\n" : "\n";
        }
        *out += closing + "]";
    } else {
        const std::string line = jsonDump(value);
        // A space after each comma and colon outside strings, as people write them.
        bool inString = false, escaped = false;
        // The compact dump is copied one character at a time, so {"a":[1,2]} becomes {"a": [1,
        // 2]}. Commas and colons inside names and paths are left alone.
        for (const char c : line) {
            *out += c;
            if (inString) {
                // A quote ends the string only when it is not escaped. In "a\"b" the backslash
                // sets escaped, the next quote keeps the string open and clears escaped, and only
                // the last quote closes it.
                inString = escaped || c != '"';
                escaped = !escaped && c == '\\';
            } else if (c == '"') {
                inString = true;
            } else if (c == ',' || c == ':') {
                *out += ' ';
            }
        }
    }
}

}  // namespace

int modelInfo(const std::string& path) {
    // A pool of this model alone, so its slots are the model's textures.
    auto pool = std::make_unique<MqoTexturePool>();
    // Without GL, uploads are only counted into modelToolTextures, and no texture object is made.
    pool->uploader = modelToolUploader(/*useGl*/ false);
    morun::Result<MqoLoadedModel> loaded = modelToolLoad(path, pool.get());
    if (!loaded) {
        // On failure nothing goes to standard output; the exit status is 1.
        std::fprintf(stderr, "morun-model: cannot load %s\n", loaded.error().reason.c_str());
        return 1;
    }
    const MqoModel* model = &loaded->model;
    Json messages = Json::array();
    Json diagnostics = Json::array();
    // Each diagnostic is listed twice: once as its readable line, and once split into kind, place
    // and detail.
    for (const morun::Diagnostic& d : loaded->diagnostics) {
        messages.push_back(modelToolDiagnosticLine(d));
        diagnostics.push_back(
            {{"kind", kindName(d.kind)}, {"place", d.place}, {"detail", d.detail}});
    }

    Json objects = Json::array();
    // Entries are keyed by batch index, and std::map keeps them in index order for the output.
    std::map<int, Json> materials;
    // all takes every object and visible takes only visible objects. Either one left empty is
    // written as null.
    ModelBounds all, visible;
    int batchTotal = 0, vertexTotal = 0;
    const int objectCount = static_cast<int>(model->objects.size());
    for (int i = 0; i < objectCount; ++i) {
        const MqoModelObject& object = model->objects[i];
        const int batchCount = static_cast<int>(object.batches.size());
        Json batches = Json::array();
        int vertices = 0;
        for (int j = 0; j < batchCount; ++j) {
            const MqoBatch& batch = object.batches[j];
            // Empty batches are left out of the batch list, the totals and the material entries.
            // The object's batchCount still counts them, while the top-level batchCount does not.
            if (batch.vertexCount <= 0) continue;
            batches.push_back({{"material", j},
                               {"vertexCount", batch.vertexCount},
                               {"triangleCount", batch.vertexCount / 3}});
            vertices += batch.vertexCount;
            // The first object with a non-empty batch j describes material j, and later objects
            // never replace it.
            if (!materials.count(j)) materials[j] = materialJson(j, batch);
        }
        const ModelBounds bounds = objectBounds(object);
        all.add(bounds);
        // Hidden objects still count in the overall bounds and in every total.
        if (object.visible) visible.add(bounds);
        batchTotal += static_cast<int>(batches.size());
        vertexTotal += vertices;
        const MqoFaceStats& stats = object.faceStats;
        const Json faces = {{"read", stats.facesRead},
                            {"triangles", stats.trianglesMade},
                            {"skipped",
                             {{"edge", stats.skippedEdge},
                              {"degenerate", stats.skippedDegenerate},
                              {"badIndex", stats.skippedBadIndex},
                              {"untriangulable", stats.skippedUntriangulable}}}};
        objects.push_back({{"index", i},
                           {"name", object.name.data()},
                           {"visible", object.visible},
                           {"shading", object.flatShading ? "flat" : "smooth"},
                           {"batchCount", batchCount},
                           {"vertexCount", vertices},
                           {"triangleCount", vertices / 3},
                           {"faces", faces},
                           {"bounds", boundsJson(bounds)},
                           {"batches", batches}});
    }

    Json textures = Json::array();
    // Slot i is compared with upload i of modelToolTextures. A slot with no upload record gets no
    // translucentTexels field.
    for (int i = 0; i < pool->textureCount; ++i) {
        const MqoTextureSlot& slot = pool->slots[i];
        Json texture = {{"slot", i},
                        {"texturePath", slot.texturePath.data()},
                        {"alphaPath", slot.alphaPath[0] ? Json(slot.alphaPath.data()) : Json()},
                        {"width", slot.width},
                        {"height", slot.height}};
        if (i < static_cast<int>(modelToolTextures.size())) {
            texture["translucentTexels"] = modelToolTextures[i].translucent;
        }
        textures.push_back(texture);
    }
    // Every material of the file, with the texture it asks for and the file
    // found for it (null when none was); then the default material of faces
    // without one, when a batch uses it.
    const int fileMaterials = static_cast<int>(model->materials.size());
    for (int k = 0; k < fileMaterials; ++k) {
        const MqoMaterialReport& report = model->materials[k];
        // operator[] also creates entries for file materials that no batch used, so those
        // materials appear too, with only their index and the fields below.
        Json& material = materials[k];
        if (material.is_null()) material = {{"index", k}};
        material["name"] = report.name;
        const auto orNull = [](const std::string& text) {
            return text.empty() ? Json() : Json(text);
        };
        material["textureAsked"] = orNull(report.textureName);
        material["textureFound"] = orNull(report.texturePath);
        if (!report.alphaName.empty()) {
            material["alphaAsked"] = report.alphaName;
            material["alphaFound"] = orNull(report.alphaPath);
        }
    }
    // The index just past the file's materials is the default material. For example, with 3 file
    // materials, a non-empty batch 3 makes entry 3, which is marked default; without such a batch,
    // no default entry exists.
    if (materials.count(fileMaterials)) materials[fileMaterials]["default"] = true;
    Json materialList = Json::array();
    // The map yields its entries in ascending index, so the list is sorted by material index.
    for (auto& [index, material] : materials) materialList.push_back(material);

    const Json info = {{"file", path},
                       {"opacity", model->opacity},
                       {"objectCount", objectCount},
                       {"batchCount", batchTotal},
                       {"vertexCount", vertexTotal},
                       {"triangleCount", vertexTotal / 3},
                       {"bounds", boundsJson(all)},
                       {"visibleBounds", boundsJson(visible)},
                       {"objects", objects},
                       {"materials", materialList},
                       {"textures", textures},
                       {"messages", messages},
                       {"diagnostics", diagnostics}};
    std::string text;
    writeReadable(info, 0, &text);
    std::printf("%s\n", text.c_str());
    // The pool is released only after the JSON has been printed.
    mqoTexturePoolRelease(pool.get());
    return 0;
}
