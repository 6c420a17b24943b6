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

// The vertex for observed frame position (x, y).
void meshVertex(const CameraParam& param, float zoom, float observedX, float observedY) {
    double idealX, idealY;
    arCameraObservedToIdeal(param.distortion, observedX, observedY, &idealX, &idealY);
    glVertex2d(zoom * idealX, zoom * (param.height - idealY));
}

// 20 horizontal bands, one quad strip each; texture coordinates in texels.
void drawRectangleMesh(const CameraParam& param, float zoom) {
    float y0 = 0.0f;
    for (int i = 1; i <= kMeshSteps; ++i) {
        const float y1 = gridPosition(i, param.height);
        glBegin(GL_QUAD_STRIP);
        for (int j = 0; j <= kMeshSteps; ++j) {
            const float x = gridPosition(j, param.width);
            glTexCoord2f(x, y0);
            meshVertex(param, zoom, x, y0);
            glTexCoord2f(x, y1);
            meshVertex(param, zoom, x, y1);
        }
        glEnd();
        y0 = y1;
    }
}

// 20 x 20 separate quads; texture coordinates normalised by the texture size,
// so the frame covers only the texture's corner (0.625 x 0.9375 for 640 x 480).
void drawPow2Mesh(const CameraParam& param, float zoom, int pow2Width, int pow2Height) {
    float y0 = 0.0f, ty0 = 0.0f;
    for (int i = 1; i <= kMeshSteps; ++i) {
        const float y1 = gridPosition(i, param.height);
        const float ty1 = y1 / static_cast<float>(pow2Height);
        float x0 = 0.0f, tx0 = 0.0f;
        for (int j = 1; j <= kMeshSteps; ++j) {
            const float x1 = gridPosition(j, param.width);
            const float tx1 = x1 / static_cast<float>(pow2Width);
            glBegin(GL_QUADS);
            glTexCoord2f(tx0, ty0);
            meshVertex(param, zoom, x0, y0);
            glTexCoord2f(tx1, ty0);
            meshVertex(param, zoom, x1, y0);
            glTexCoord2f(tx1, ty1);
            meshVertex(param, zoom, x1, y1);
            glTexCoord2f(tx0, ty1);
            meshVertex(param, zoom, x0, y1);
            glEnd();
            x0 = x1;
            tx0 = tx1;
        }
        y0 = y1;
        ty0 = ty1;
    }
}

void releaseRectangle(ArglContext* context) {
    glDeleteTextures(1, &context->rectTexture);
    glDeleteLists(context->rectList, 1);
    context->rectTexture = 0;
    context->rectList = 0;
    context->rectAttempted = 0;
    context->rectReady = 0;
}

void releasePow2(ArglContext* context) {
    glDeleteTextures(1, &context->pow2Texture);
    glDeleteLists(context->pow2List, 1);
    context->pow2Texture = 0;
    context->pow2List = 0;
    context->pow2Attempted = 0;
    context->pow2Ready = 0;
}

// Whether a rectangle texture of the frame's size can be made. The extension
// is tested first: without it the size query is not a valid enum.
bool rectangleTextureFits(const CameraParam& param, const ArglContext& context) {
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
    return proxyWidth != 0;
}

// Sizes the power-of-two texture and picks its wrap mode; false when no such
// texture can hold the frame.
bool fitPow2Texture(const CameraParam& param, ArglContext* context) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    if (param.width > maxSize || param.height > maxSize) return false;
    context->pow2Height = 1;
    context->pow2Width = 1;
    while (context->pow2Width < param.width) {
        context->pow2Width *= 2;
        if (context->pow2Width > maxSize) return false;
    }
    while (context->pow2Height < param.height) {
        context->pow2Height *= 2;
        if (context->pow2Height > maxSize) return false;
    }
    glTexImage2D(GL_PROXY_TEXTURE_2D, 0, static_cast<GLint>(context->internalFormat),
                 context->pow2Width, context->pow2Height, 0, context->pixelFormat,
                 context->pixelType, nullptr);
    GLint proxyWidth = 0;
    glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &proxyWidth);
    if (proxyWidth == 0) return false;
    context->wrapMode = arglHasGlFeature(kArglVersion1_2, "GL_SGIS_texture_edge_clamp")
                            ? GL_CLAMP_TO_EDGE
                            : GL_REPEAT;
    return true;
}

void drawPow2(const uint8_t* frame, const CameraParam& param, float zoom, ArglContext* context) {
    if (!context->pow2Ready || context->rebuildRequested) {
        context->rebuildRequested = 0;
        if (context->pow2Ready) releasePow2(context);
        // A failed attempt is final: no background for the rest of the
        // context's life, and the message only once.
        if (context->pow2Attempted) return;
        context->pow2Attempted = 1;
        if (!fitPow2Texture(param, context)) {
            consolePrintf("%s", kPow2Message);
            return;
        }

        glGenTextures(1, &context->pow2Texture);
        glBindTexture(GL_TEXTURE_2D, context->pow2Texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, static_cast<GLint>(context->wrapMode));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, static_cast<GLint>(context->wrapMode));
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(context->internalFormat),
                     context->pow2Width, context->pow2Height, 0, context->pixelFormat,
                     context->pixelType, nullptr);

        context->pow2List = glGenLists(1);
        glNewList(context->pow2List, GL_COMPILE);
        glEnable(GL_TEXTURE_2D);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        drawPow2Mesh(param, zoom, context->pow2Width, context->pow2Height);
        glDisable(GL_TEXTURE_2D);
        glEndList();

        context->builtHeight = param.height;
        context->builtWidth = param.width;
        context->builtZoom = zoom;
        context->pow2Ready = 1;
    }
    glBindTexture(GL_TEXTURE_2D, context->pow2Texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, param.width, param.height, context->pixelFormat,
                    context->pixelType, frame);
    glCallList(context->pow2List);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void drawRectangle(const uint8_t* frame, const CameraParam& param, float zoom,
                   ArglContext* context) {
    if (!context->rectReady || context->rebuildRequested) {
        context->rebuildRequested = 0;
        if (context->rectReady) releaseRectangle(context);
        if (context->rectAttempted) return;
        context->rectAttempted = 1;
        if (!rectangleTextureFits(param, *context)) {
            // For good: this frame and every later one use the power-of-two kind.
            consolePrintf("%s", kRectangleMessage);
            context->useRectangle = 0;
            drawPow2(frame, param, zoom, context);
            return;
        }

        glGenTextures(1, &context->rectTexture);
        glBindTexture(GL_TEXTURE_RECTANGLE_NV, context->rectTexture);
        glTexParameteri(GL_TEXTURE_RECTANGLE_NV, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_NV, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_RECTANGLE_NV, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_RECTANGLE_NV, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_RECTANGLE_NV, 0, static_cast<GLint>(context->internalFormat),
                     param.width, param.height, 0, context->pixelFormat, context->pixelType, frame);

        context->rectList = glGenLists(1);
        glNewList(context->rectList, GL_COMPILE);
        glEnable(GL_TEXTURE_RECTANGLE_NV);
        glMatrixMode(GL_TEXTURE);
        glLoadIdentity();
        glMatrixMode(GL_MODELVIEW);
        drawRectangleMesh(param, zoom);
        glDisable(GL_TEXTURE_RECTANGLE_NV);
        glEndList();

        context->builtHeight = param.height;
        context->builtWidth = param.width;
        context->builtZoom = zoom;
        context->rectReady = 1;
    }
    glBindTexture(GL_TEXTURE_RECTANGLE_NV, context->rectTexture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_RECTANGLE_NV, 0, 0, 0, param.width, param.height,
                    context->pixelFormat, context->pixelType, frame);
    glCallList(context->rectList);
    glBindTexture(GL_TEXTURE_RECTANGLE_NV, 0);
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
    context->useRectangle = 1;
    return context;
}

void arglCleanupContext(ArglContext* context) {
    if (!context) return;
    if (context->rectReady) releaseRectangle(context);
    if (context->pow2Ready) releasePow2(context);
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
    if (context->useRectangle) {
        drawRectangle(frame.data, param, zf, context);
    } else {
        drawPow2(frame.data, param, zf, context);
    }
    if (rowPixels != frame.width) glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);

    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    if (depthTest) glEnable(GL_DEPTH_TEST);
    if (lighting) glEnable(GL_LIGHTING);
    if (envChanged) glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, envMode);
}
