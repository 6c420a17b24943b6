// morun-model render: the model lit as the viewer lights it, seen from a chosen
// direction and framed automatically, drawn offscreen and saved as PNG.
//
// The GL context is a GLX one on an unmapped window of the display, drawing
// into a framebuffer object, so the picture's size does not depend on the
// screen and nothing shows. The picture is drawn kSupersample times larger and
// averaged down, which smooths the edges.
//
// Model coordinates: +y up (the marker's normal in the viewer), the front
// facing +z. The camera looks at the centre of the model's bounds from the
// direction (sin yaw cos pitch, sin pitch, cos yaw cos pitch).
#define GL_GLEXT_PROTOTYPES 1

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tool_common.h"
#include "model_tool.h"
// After the tool headers: Xlib defines macros (None, Bool, Status) that would
// clash with names in them.
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

namespace {

constexpr int kSupersample = 3;          // drawn this many times wider and taller
constexpr int kMaxDrawnSide = 6144;      // pixels; fewer samples above this
constexpr double kFieldOfViewY = 38.0;   // degrees; about our webcam's (fy 700 at 480 rows)
constexpr double kFill = 0.9;            // the framed model spans this much of the view
constexpr double kMarkerWidthMm = 80.0;  // the viewer's marker; its picture is the inner half
constexpr double kPi = 3.14159265358979323846;

using Vec3 = std::array<double, 3>;

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
Vec3 normalised(const Vec3& v) {
    const double length = std::sqrt(dot(v, v));
    return {v[0] / length, v[1] / length, v[2] / length};
}

// A GL context current on an unmapped window, drawing into a framebuffer
// object of the given size. Everything is released in reverse order.
class OffscreenGl {
public:
    ~OffscreenGl() {
        if (context_) {
            if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
            if (colour_) glDeleteRenderbuffers(1, &colour_);
            if (depth_) glDeleteRenderbuffers(1, &depth_);
            glXMakeCurrent(display_, None, nullptr);
            glXDestroyContext(display_, context_);
        }
        if (window_) XDestroyWindow(display_, window_);
        if (colormap_) XFreeColormap(display_, colormap_);
        if (display_) XCloseDisplay(display_);
    }

    bool open(int width, int height, std::string* error) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) {
            *error = "cannot open the X display (render needs one; Xvfb will do)";
            return false;
        }
        int attributes[] = {GLX_RGBA,       GLX_RED_SIZE, 8,   GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8,
                            GLX_DEPTH_SIZE, 24,           None};
        XVisualInfo* visual = glXChooseVisual(display_, DefaultScreen(display_), attributes);
        if (!visual) {
            *error = "the X display offers no GL visual with 8-bit colour and a depth buffer";
            return false;
        }
        const Window root = RootWindow(display_, visual->screen);
        colormap_ = XCreateColormap(display_, root, visual->visual, AllocNone);
        XSetWindowAttributes windowAttributes{};
        windowAttributes.colormap = colormap_;
        window_ = XCreateWindow(display_, root, 0, 0, 16, 16, 0, visual->depth, InputOutput,
                                visual->visual, CWColormap, &windowAttributes);
        context_ = glXCreateContext(display_, visual, nullptr, True);
        XFree(visual);
        if (!context_ || !glXMakeCurrent(display_, window_, context_)) {
            *error = "cannot create a GL context on the X display";
            return false;
        }
        GLint largest = 0;
        glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &largest);
        if (width > largest || height > largest) {
            *error = "the picture is larger than GL can draw offscreen (" +
                     std::to_string(largest) + " pixels)";
            return false;
        }
        glGenFramebuffers(1, &framebuffer_);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
        glGenRenderbuffers(1, &colour_);
        glBindRenderbuffer(GL_RENDERBUFFER, colour_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
        glGenRenderbuffers(1, &depth_);
        glBindRenderbuffer(GL_RENDERBUFFER, depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            *error = "cannot make an offscreen framebuffer of " + std::to_string(width) + " x " +
                     std::to_string(height) + " pixels";
            return false;
        }
        glDrawBuffer(GL_COLOR_ATTACHMENT0);
        glReadBuffer(GL_COLOR_ATTACHMENT0);
        return true;
    }

private:
    Display* display_ = nullptr;
    Colormap colormap_ = 0;
    Window window_ = 0;
    GLXContext context_ = nullptr;
    GLuint framebuffer_ = 0, colour_ = 0, depth_ = 0;
};

// Where the camera stands and what it sees: a camera at target + distance x
// direction, looking at target, with +y of the model up on the picture.
struct View {
    Vec3 target{};
    Vec3 direction{};  // from the target to the camera, unit length
    Vec3 right{}, up{};
    double distance = 1.0;
    double nearPlane = 0.1, farPlane = 10.0;
};

View cameraView(const RenderOptions& options) {
    View view;
    // Straight above or below, "up" on the picture would be undefined.
    const double pitch = std::clamp(options.pitchDegrees, -89.0, 89.0) * kPi / 180.0;
    const double yaw = options.yawDegrees * kPi / 180.0;
    view.direction = {std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                      std::cos(yaw) * std::cos(pitch)};
    const Vec3 forward = {-view.direction[0], -view.direction[1], -view.direction[2]};
    view.right = normalised(cross(forward, {0.0, 1.0, 0.0}));
    view.up = cross(view.right, forward);
    return view;
}

// Moves the camera back along its direction until every point lies within
// kFill of the unzoomed view, and sets the depth range around them.
void frame(const std::vector<Vec3>& points, double tanX, double tanY, View* view) {
    ModelBounds bounds;
    for (const Vec3& p : points) bounds.add(p[0], p[1], p[2]);
    for (int i = 0; i < 3; ++i) view->target[i] = (bounds.min[i] + bounds.max[i]) / 2.0;
    const Vec3 extent = {bounds.max[0] - bounds.min[0], bounds.max[1] - bounds.min[1],
                         bounds.max[2] - bounds.min[2]};
    const double size = std::max(std::sqrt(dot(extent, extent)), 1e-3);
    double distance = 0.0, nearest = -1e300, farthest = 1e300;
    for (const Vec3& p : points) {
        const Vec3 relative = {p[0] - view->target[0], p[1] - view->target[1],
                               p[2] - view->target[2]};
        const double x = dot(relative, view->right), y = dot(relative, view->up);
        const double z = dot(relative, view->direction);  // towards the camera
        distance = std::max(
            distance, z + std::max(std::abs(x) / (tanX * kFill), std::abs(y) / (tanY * kFill)));
        nearest = std::max(nearest, z);
        farthest = std::min(farthest, z);
    }
    // Never closer than a little in front of the nearest point.
    distance = std::max(distance, nearest + 0.05 * size);
    view->distance = distance;
    view->nearPlane = std::max((distance - nearest) * 0.5, 1e-4 * size);
    view->farPlane = (distance - farthest) * 1.5 + size;
}

// Light 0 as the viewer sets it: a point light at the camera.
void setUpLight() {
    const GLfloat diffuse[] = {0.9f, 0.9f, 0.9f, 1.0f};
    const GLfloat specular[] = {1.0f, 1.0f, 1.0f, 1.0f};
    const GLfloat ambient[] = {0.3f, 0.3f, 0.3f, 0.1f};
    const GLfloat position[] = {0.0f, 0.0f, 0.0f, 1.0f};
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, specular);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glEnable(GL_LIGHT0);
}

void loadViewMatrix(const View& view) {
    Vec3 eye;
    for (int i = 0; i < 3; ++i) eye[i] = view.target[i] + view.distance * view.direction[i];
    const Vec3& r = view.right;
    const Vec3& u = view.up;
    const Vec3& b = view.direction;  // camera +z: from the target towards the camera
    const GLdouble m[16] = {r[0], u[0], b[0], 0.0, r[1],         u[1],         b[1],         0.0,
                            r[2], u[2], b[2], 0.0, -dot(r, eye), -dot(u, eye), -dot(b, eye), 1.0};
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixd(m);
}

// The marker on y = 0 around the origin: black, its inner half white. Pushed
// back a little in depth so that a model standing on y = 0 stays in front.
void drawMarker() {
    glPushAttrib(GL_ENABLE_BIT | GL_DEPTH_BUFFER_BIT | GL_POLYGON_BIT | GL_CURRENT_BIT);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_POLYGON_OFFSET_FILL);
    for (const double half : {kMarkerWidthMm / 2, kMarkerWidthMm / 4}) {
        // The white inner half is pushed back less than the black, so it wins.
        const bool border = half == kMarkerWidthMm / 2;
        glPolygonOffset(border ? 2.0f : 1.0f, border ? 2.0f : 1.0f);
        const float shade = border ? 0.05f : 0.97f;
        glColor3f(shade, shade, shade);
        glBegin(GL_QUADS);
        glVertex3d(-half, 0, -half);
        glVertex3d(-half, 0, half);
        glVertex3d(half, 0, half);
        glVertex3d(half, 0, -half);
        glEnd();
    }
    glPopAttrib();
}

// The drawn pixels (bottom row first, BGRA) averaged down by `factor`, top row first.
BgraImage shrink(const std::vector<uint8_t>& drawn, int width, int height, int factor) {
    BgraImage image;
    image.width = width;
    image.height = height;
    image.pixels.resize(static_cast<size_t>(width) * height * 4);
    const size_t drawnWidth = static_cast<size_t>(width) * factor;
    const size_t drawnHeight = static_cast<size_t>(height) * factor;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned sum[4] = {};
            for (int j = 0; j < factor; ++j) {
                const size_t row = drawnHeight - 1 - (static_cast<size_t>(y) * factor + j);
                for (int i = 0; i < factor; ++i) {
                    const uint8_t* p = &drawn[(row * drawnWidth + x * factor + i) * 4];
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                }
            }
            uint8_t* out = &image.pixels[(static_cast<size_t>(y) * width + x) * 4];
            const unsigned samples = factor * factor;
            for (int c = 0; c < 4; ++c)
                out[c] = static_cast<uint8_t>((sum[c] + samples / 2) / samples);
            out[3] = 255;
        }
    }
    return image;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "morun-model: %s\n", message.c_str());
    return 1;
}

// Draws the loaded model into the current framebuffer and reads it back.
bool drawPreview(const MqoModel& model, const RenderOptions& options, int factor,
                 std::vector<uint8_t>* drawn) {
    const int drawnWidth = options.width * factor, drawnHeight = options.height * factor;
    const double tanY = std::tan(kFieldOfViewY * kPi / 360.0);
    const double tanX = tanY * options.width / options.height;

    std::vector<Vec3> points;
    for (const MqoModelObject& object : model.objects) {
        if (!object.visible) continue;
        for (const MqoBatch& batch : object.batches) {
            for (int k = 0; k < batch.vertexCount; ++k) {
                const MqoVec3& p = batch.textured ? batch.texturedVertices[k].position
                                                  : batch.plainVertices[k].position;
                points.push_back({p.x, p.y, p.z});
            }
        }
    }
    if (points.empty()) std::fprintf(stderr, "morun-model: the model has nothing visible\n");
    if (options.marker || points.empty()) {
        const double half = kMarkerWidthMm / 2;
        for (const double x : {-half, half}) {
            for (const double z : {-half, half}) points.push_back({x, 0.0, z});
        }
    }
    View view = cameraView(options);
    frame(points, tanX, tanY, &view);

    glViewport(0, 0, drawnWidth, drawnHeight);
    glClearColor(static_cast<float>(options.background[0]),
                 static_cast<float>(options.background[1]),
                 static_cast<float>(options.background[2]), 1.0f);
    glClearDepth(1.0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double n = view.nearPlane;
    glFrustum(-tanX * n / options.zoom, tanX * n / options.zoom, -tanY * n / options.zoom,
              tanY * n / options.zoom, n, view.farPlane);
    setUpLight();
    glEnable(GL_DEPTH_TEST);
    if (options.lighting) {
        glEnable(GL_LIGHTING);
    } else {
        glDisable(GL_LIGHTING);
    }
    loadViewMatrix(view);
    if (options.marker) drawMarker();
    mqoModelDraw(&model);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    glFinish();

    drawn->resize(static_cast<size_t>(drawnWidth) * drawnHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, drawnWidth, drawnHeight, GL_BGRA, GL_UNSIGNED_BYTE, drawn->data());
    return glGetError() == GL_NO_ERROR;
}

}  // namespace

int modelRender(const RenderOptions& options) {
    const int factor =
        std::clamp(kMaxDrawnSide / std::max(options.width, options.height), 1, kSupersample);
    OffscreenGl gl;
    std::string error;
    if (!gl.open(options.width * factor, options.height * factor, &error)) return fail(error);

    auto pool = std::make_unique<MqoTexturePool>();
    pool->uploader = modelToolUploader(/*useGl*/ true);
    const morun::Result<MqoLoadedModel> loaded = modelToolLoad(options.modelPath, pool.get());
    if (!loaded) return fail("cannot load " + loaded.error().reason);

    std::vector<uint8_t> drawn;
    const bool drewCleanly = drawPreview(loaded->model, options, factor, &drawn);
    mqoTexturePoolRelease(pool.get());
    if (!drewCleanly) return fail("GL reported an error while drawing");

    const BgraImage image = shrink(drawn, options.width, options.height, factor);
    if (!imageWritePng(options.outPath, image, &error)) return fail(error);
    return 0;
}
