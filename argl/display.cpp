// The display context and drawing a frame as the distortion-corrected
// background.
//
// The mesh maps texture coordinates at regular observed positions (texel units
// of the frame, y down) to vertices at the matching ideal positions, flipped to
// the background's y-up system: vertex = zoom x (idealX, height - idealY). So
// the frame's first row is shown at the top of the viewport.
#include <GL/glu.h>

#include <new>

#include "config.h"
#include "morun/argl.h"
#include "morun/console.h"

namespace {

constexpr int kMeshSteps = 20;  // cells per side of the mesh

constexpr char kRectangleMessage[] =
    "argl error: Your OpenGL implementation and/or hardware's texturing capabilities are "
    "insufficient to support rectangle textures.\n";
constexpr char kPow2Message[] =
    "argl error: Your OpenGL implementation and/or hardware's texturing capabilities are "
    "insufficient.\n";

// Position k of kMeshSteps along a side of `size` pixels: the product in
// integers, the division in floating point.
float gridPosition(int k, int size) {
    return static_cast<float>(k * size) / static_cast<float>(kMeshSteps);
}

// The vertex for observed frame position (x, y), with its texture coordinate:
// texels for a rectangle texture, normalised by the texture's size for a 2D
// one, so there the frame covers only the texture's corner (0.625 x 0.9375 for
// 640 x 480).
void meshCorner(const CameraParam& param, float zoom, const ArglBackgroundTexture& background,
                float observedX, float observedY) {
    if (background.target == GL_TEXTURE_RECTANGLE_NV) {
        glTexCoord2f(observedX, observedY);
    } else {
        glTexCoord2f(observedX / static_cast<float>(background.width),
                     observedY / static_cast<float>(background.height));
    }
    double idealX, idealY;
    arCameraObservedToIdeal(param.distortion, observedX, observedY, &idealX, &idealY);
    glVertex2d(zoom * idealX, zoom * (param.height - idealY));
}

// 20 horizontal bands of 20 cells: one quad strip per band for a rectangle
// texture, separate quads for a 2D one.
void drawMesh(const CameraParam& param, float zoom, const ArglBackgroundTexture& background) {
    const bool strips = background.target == GL_TEXTURE_RECTANGLE_NV;
    float y0 = 0.0f;
    for (int i = 1; i <= kMeshSteps; ++i) {
        const float y1 = gridPosition(i, param.height);
        if (strips) glBegin(GL_QUAD_STRIP);
        float x0 = 0.0f;
        for (int j = 0; j <= kMeshSteps; ++j) {
            const float x1 = gridPosition(j, param.width);
            if (strips) {
                meshCorner(param, zoom, background, x1, y0);
                meshCorner(param, zoom, background, x1, y1);
            } else if (j > 0) {
                glBegin(GL_QUADS);
                meshCorner(param, zoom, background, x0, y0);
                meshCorner(param, zoom, background, x1, y0);
                meshCorner(param, zoom, background, x1, y1);
                meshCorner(param, zoom, background, x0, y1);
                glEnd();
            }
            x0 = x1;
        }
        if (strips) glEnd();
        y0 = y1;
    }
}

void releaseBackground(ArglBackgroundTexture* background) {
    glDeleteTextures(1, &background->texture);
    glDeleteLists(background->list, 1);
    background->texture = 0;
    background->list = 0;
    background->attempted = 0;
    background->ready = 0;
}

// Whether a rectangle texture of the frame's size can be made. The extension
// is tested first: without it the size query is not a valid enum.
bool fitRectangleTexture(const CameraParam& param, const ArglContext& context,
                         ArglBackgroundTexture* background) {
    if (!arglHasGlFeature(0, "GL_NV_texture_rectangle") &&
        !arglHasGlFeature(0, "GL_EXT_texture_rectangle")) {
        return false;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE_NV, &maxSize);
    if (maxSize < param.width || maxSize < param.height) return false;
    glTexImage2D(GL_PROXY_TEXTURE_RECTANGLE_NV, 0, static_cast<GLint>(context.internalFormat),
                 param.width, param.height, 0, context.pixelFormat, context.pixelType, nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_RECTANGLE_NV, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    if (proxyWidth == 0) return false;
    background->width = param.width;
    background->height = param.height;
    background->wrapMode = GL_CLAMP_TO_EDGE;
    return true;
}

// Sizes the power-of-two texture and picks its wrap mode; false when no such
// texture can hold the frame.
bool fitPow2Texture(const CameraParam& param, const ArglContext& context,
                    ArglBackgroundTexture* background) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (param.width > maxSize || param.height > maxSize) return false;
    background->height = 1;
    background->width = 1;
    while (background->width < param.width) {
        background->width *= 2;
        if (background->width > maxSize) return false;
    }
    while (background->height < param.height) {
        background->height *= 2;
        if (background->height > maxSize) return false;
    }
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, static_cast<GLint>(context.internalFormat),
                 background->width, background->height, 0, context.pixelFormat,
                 context.pixelType, nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    if (proxyWidth == 0) return false;
    background->wrapMode = arglHasGlFeature(kArglVersion1_2, "GL_SGIS_texture_edge_clamp")
                               ? GL_CLAMP_TO_EDGE
                               : GL_REPEAT;
    return true;
}

// Both texture kinds: build the texture and its mesh when needed, then upload
// the frame into the texture's corner and call the mesh.
void drawBackground(const uint8_t* frame, const CameraParam& param, float zoom,
                    ArglContext* context) {
    ArglBackgroundTexture& background = context->background;
    const GLenum target = background.target;
    if (!background.ready || context->rebuildRequested) {
        context->rebuildRequested = 0;
        if (background.ready) releaseBackground(&background);
        // A failed attempt is final: no background of this kind for the rest
        // of the context's life, and the message only once.
        if (background.attempted) return;
        background.attempted = 1;
        if (target == GL_TEXTURE_RECTANGLE_NV) {
            if (!fitRectangleTexture(param, *context, &background)) {
                // For good: this frame and every later one use the power-of-two kind.
                consolePrintf("%s", kRectangleMessage);
                background = ArglBackgroundTexture{};
                background.target = GL_TEXTURE_2D;
                drawBackground(frame, param, zoom, context);
                return;
            }
        } else if (!fitPow2Texture(param, *context, &background)) {
            consolePrintf("%s", kPow2Message);
            return;
        }

        glGenTextures(1, &background.texture);
        glBindTexture(target, background.texture);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, static_cast<GLint>(background.wrapMode));
        glTexParameteri(target, GL_TEXTURE_WRAP_T, static_cast<GLint>(background.wrapMode));
        // Storage only: every frame, this one included, arrives by glTexSubImage2D.
        glTexImage2D(target, 0, static_cast<GLint>(context->internalFormat), background.width,
                     background.height, 0, context->pixelFormat, context->pixelType, nullptr);

        background.list = glGenLists(1);
        glNewList(background.list, GL_COMPILE);
        glEnable(target);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        drawMesh(param, zoom, background);
        glDisable(target);
        glEndList();

        context->builtHeight = param.height;
        context->builtWidth = param.width;
        context->builtZoom = zoom;
        background.ready = 1;
    }
    glBindTexture(target, background.texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(target, 0, 0, 0, param.width, param.height, context->pixelFormat,
                    context->pixelType, frame);
    glCallList(background.list);
    glBindTexture(target, 0);
}

}  // namespace

ArglContext* arglSetupContext() {
    auto* context = new (std::nothrow) ArglContext{};
    if (!context) return nullptr;
    if (!arglHasGlFeature(kArglPixelFormatMinVersion, kArglPixelFormatExtension)) {
        consolePrintf("Unknown default pixel format defined in config.h.\n");
        delete context;
        return nullptr;
    }
    context->internalFormat = kArglInternalFormat;
    context->pixelFormat = kArglPixelFormat;
    context->pixelType = kArglPixelType;
    context->rebuildRequested = 1;
    return context;
}

void arglCleanupContext(ArglContext* context) {
    if (!context) return;
    if (context->background.ready) releaseBackground(&context->background);
    delete context;
}

void arglDrawFrame(const ImageView& frame, const CameraParam& param, double zoom,
                   ArglContext* context) {
    // A size of 0 or less could never be drawn: it would only leave GL errors.
    if (!imageViewIsUsable(frame) || frame.format != PixelFormat::Bgra || !context ||
        param.width <= 0 || param.height <= 0 || frame.width != param.width ||
        frame.height != param.height) {
        return;
    }
    // Padded rows are uploaded in place: GL steps from row to row by the stride.
    const int rowPixels = frame.strideBytes / pixelFormatBytes(frame.format);
    if (rowPixels != frame.width) glPixelStorei(GL_UNPACK_ROW_LENGTH, rowPixels);

    GLint envMode = 0;
    glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &envMode);
    const bool envChanged = envMode != GL_REPLACE;
    if (envChanged) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    const bool lighting = glIsEnabled(GL_LIGHTING);
    if (lighting) glDisable(GL_LIGHTING);
    const bool depthTest = glIsEnabled(GL_DEPTH_TEST);
    if (depthTest) glDisable(GL_DEPTH_TEST);

    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0.0, param.width, 0.0, param.height);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    const float zf = static_cast<float>(zoom);
    if (zf != context->builtZoom || param.width != context->builtWidth ||
        param.height != context->builtHeight) {
        context->rebuildRequested = 1;
    }
    drawBackground(frame.data, param, zf, context);
    if (rowPixels != frame.width) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    if (depthTest) glEnable(GL_DEPTH_TEST);
    if (lighting) glEnable(GL_LIGHTING);
    if (envChanged) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
}
