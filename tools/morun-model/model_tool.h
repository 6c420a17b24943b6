// morun-model: what the loader makes of an MQO model (info) and a lit preview
// of it (render). The two commands share the loader; only render has a GL
// context, so only its uploader makes GL textures; info's hands out numbered
// stand-ins (tool_model.cpp). The loader's diagnostics go to standard error in
// plain English, one line each after "morun-model: ".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "morun/model.h"

// ---- The tool's texture uploader ---------------------------------------------

// Counts what each upload holds (modelToolTextures); with useGl, which needs a
// current context, uploads also become GL textures. Hand it to the pool.
MqoTextureUploader modelToolUploader(bool useGl);

// What the uploader saw of one upload (in pool order: slot i is upload i).
struct ToolTexture {
    unsigned textureHandle = 0;
    int width = 0;  // pixels
    int height = 0;
    int translucent = 0;  // texels whose alpha is below 255
};
extern std::vector<ToolTexture> modelToolTextures;

// ---- Loading ----------------------------------------------------------------

// mqoModelLoad(path, 1.0, pool), its diagnostics written to standard error in
// the user's encoding; the error's reason is left to the caller.
morun::Result<MqoLoadedModel> modelToolLoad(const std::string& path, MqoTexturePool* pool);

// One diagnostic as one line: "place: detail" (UTF-8).
std::string modelToolDiagnosticLine(const morun::Diagnostic& diagnostic);

// Axis-aligned bounds of the vertices of a model, model units.
struct ModelBounds {
    bool empty = true;
    std::array<double, 3> min{};
    std::array<double, 3> max{};
    void add(double x, double y, double z);
    void add(const ModelBounds& other);
};
ModelBounds objectBounds(const MqoModelObject& object);

// ---- Commands ---------------------------------------------------------------

// Prints the model as JSON on standard output. 0, or 1 when it cannot be loaded.
int modelInfo(const std::string& path);

struct RenderOptions {
    std::string modelPath;
    std::string outPath;
    int width = 640;  // output picture, pixels
    int height = 480;
    double yawDegrees = 30.0;    // camera turned about the model's +y from its front (+z)
    double pitchDegrees = 20.0;  // camera raised above the model's horizon
    double zoom = 1.0;           // > 1 narrows the view around the framed model
    bool lighting = true;        // the viewer's light; false: base colours unlit
    bool marker = false;         // the 80 mm marker on y = 0 under the model
    std::array<double, 3> background = {0.62, 0.63, 0.65};  // clear colour, R, G, B
};

// Renders a preview PNG. 0, or 1 with a message on standard error.
int modelRender(const RenderOptions& options);
