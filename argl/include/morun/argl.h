// Video background: draws each captured frame as the window's
// background, corrected for lens distortion, so that 3D drawn afterwards with
// an ideal pinhole projection lines up with the picture.
//
// Frames are stretched over a 20 x 20 mesh kept in a display list: its texture
// coordinates sit at regular positions of the observed (distorted) frame, its
// vertices where an ideal camera would have seen those points
// (arCameraObservedToIdeal). Each frame costs one texture upload and one list
// call; the mesh is rebuilt only when the zoom or the frame size changes.
//
// Coordinates: frame pixels x right, y down, first row in memory at the top of
// the picture. The background is drawn in a width x height system (from the
// CameraParam) with y up, stretched over the caller's viewport.
//
// Two texture kinds: a rectangle texture of exactly the frame's size
// (GL_NV_texture_rectangle or GL_EXT_texture_rectangle), and, when the
// implementation cannot provide one, for good an ordinary 2D texture whose
// sides are the next powers of two.
//
// Every function needs the OpenGL context current that the ArglContext was set
// up in.
#pragma once

#include <GL/gl.h>

#include <cstdint>

#include "morun/camera.h"
#include "morun/image.h"

// ---- Display context and frame drawing ----

// The background's texture and the mesh drawn with it. One kind at a time: a
// rectangle texture of exactly the frame's size (target
// GL_TEXTURE_RECTANGLE_NV) until the implementation cannot make one, then for
// good a 2D texture whose sides are the next powers of two (GL_TEXTURE_2D).
// Invariant: ready implies attempted.
struct ArglBackgroundTexture {
    GLenum target = GL_TEXTURE_RECTANGLE_NV;
    int attempted = 0;  // 1 once a build of this kind was attempted; 0 again after a release
    int ready = 0;      // 1 when texture and list exist
    GLuint texture = 0;
    GLuint list = 0;      // the mesh, drawn with the texture bound
    int width = 0;        // texture size, texels: the frame's, or powers of two
    int height = 0;
    GLenum wrapMode = 0;  // GL_CLAMP_TO_EDGE, or GL_REPEAT for a 2D texture without it
};

// The video display context, one per OpenGL context.
struct ArglContext {
    ArglBackgroundTexture background;

    int rebuildRequested = 0;  // 1: the next draw rebuilds texture and mesh
    float builtZoom = 0.0f;    // zoom the current mesh was built for
    int builtWidth = 0;        // frame size the current mesh was built for, pixels
    int builtHeight = 0;

    GLenum internalFormat = 0;  // GL_RGBA
    GLenum pixelFormat = 0;     // GL_BGRA_EXT: the capture layer's byte order
    GLenum pixelType = 0;       // GL_UNSIGNED_BYTE
};

// A new context, or null (with "Unknown default pixel format defined in
// config.h.") when the implementation cannot take 4-byte BGRA pixels: neither
// OpenGL 1.2 nor GL_EXT_bgra. Creates no GL objects: the first frame does.
ArglContext* arglSetupContext();

// Deletes the context's textures and display lists and frees it. Null is
// ignored.
void arglCleanupContext(ArglContext* context);

// Draws `frame` (a Bgra view of param.width x param.height pixels, rows packed
// or padded) over the viewport the caller set, corrected for param.distortion
// and scaled by `zoom` about the bottom-left corner (1.0 fills the viewport).
// Drawn unlit, without depth test and with texture environment GL_REPLACE;
// lighting, depth test, texture environment and both matrices are as before
// afterwards, with the modelview matrix mode selected, unpack alignment 1,
// unpack row length 0 and texture 0 bound. A frame that is not usable or not
// of the calibration's size, a null context, or a size of 0 or less touches
// nothing.
void arglDrawFrame(const ImageView& frame, const CameraParam& param, double zoom,
                   ArglContext* context);

// ---- GL camera ----
//
// Camera coordinates (calibration, Transform3x4): x right, y down, z forward,
// millimetres. OpenGL eye coordinates: y up, looking along -z. OpenGL matrices
// are 16 doubles, column-major: element (row r, column c) at index r + 4c, ready
// for glLoadMatrixd.

// Splits a 3x4 camera matrix into an intrinsic part K = [[fx, skew, cx, 0],
// [0, fy, cy, 0], [0, 0, 1, 0]] (fx, fy not negative) and a rigid part
// E = [R | t] with orthonormal rows, such that the source (negated first when
// its [2][3] is negative) is s K E for some scale s. No checks: a zero row
// gives infinities or NaN. Always 0.
int arCameraDecompose(const Matrix3x4& source, Matrix3x4* intrinsic, Matrix3x4* rigid);

// The projection that reproduces the calibrated camera for a width x height
// viewport, clipping at nearMm and farMm.
void arglProjectionMatrix(const CameraParam& param, double nearMm, double farMm,
                          double projection[16]);

// The modelview matrix of a marker: `transform` turned into OpenGL's eye frame
// (rows 1 and 2 negated). A scale other than 0 multiplies the translation.
void arglMarkerViewMatrix(const Transform3x4& transform, double modelview[16], double scale);

double arVectorNorm3(double a, double b, double c);
double arVectorDot3(double a1, double a2, double a3, double b1, double b2, double b3);

// ---- Implementation features ----

// OpenGL versions packed one digit a nibble: 1.2 is 0x120, 2.1.2 is 0x212.
constexpr uint16_t kArglVersion1_2 = 0x120;

// The packed version at the start of a GL_VERSION string: its leading run of
// digits and dots, the first three digits a nibble each from the top; further
// digits add nothing ("1.10" reads as 0x110). 0 for null.
uint16_t arglVersionFromString(const char* version);

// True when `minVersion` > 0 and the current implementation's version is at
// least it, or when `extension` (may be null) is listed in its GL_EXTENSIONS.
bool arglHasGlFeature(uint16_t minVersion, const char* extension);

// The same test on given GL_VERSION and GL_EXTENSIONS strings (either may be
// null, which holds nothing).
bool arglHasGlFeatureIn(const char* version, const char* extensionList, uint16_t minVersion,
                        const char* extension);

// True when `name` occurs in the space-separated `list` as a whole word. An
// empty name, a name containing a space, or a null name or list: false.
bool arglExtensionListed(const char* name, const char* list);
