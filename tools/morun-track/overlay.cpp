// Drawing what tracking found, and writing the drawn frames.
#include "overlay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

// Draws tracking results into a BGRA image (marker outlines, pose axes and an id and confidence
// label) and writes the drawn frames either as numbered PNG files in a folder or as one VP8
// Matroska video. overlayDraw works through line clipping, line rasterisation and a small built-in
// bitmap font, and every pixel goes through setPixel, which drops anything outside the image. For
// output, overlayOutputOpen checks and prepares the target and overlayOutputAdd writes each frame.
// In video mode the first frame opens the writer and fixes the video size, overlayOutputClose
// renames the finished partial file over the target, and overlayOutputDiscard drops it.
struct Colour {
    uint8_t b, g, r;
};
// Fields are in b, g, r order, the byte order of a BGRA pixel; this colour outlines markers whose
// id is zero or more.
constexpr Colour kIdentified = {0, 255, 255};  // yellow
// Outline colour for markers with a negative id.
constexpr Colour kUnidentified = {160, 160, 160};
// Indexed by the axis number 0 to 2 that overlayDraw projects.
constexpr Colour kAxisColours[3] = {
    {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};  // x red, y green, z blue
constexpr Colour kTextColour = {255, 255, 255};
constexpr Colour kTextBackground = {0, 0, 0};
// Side of the square pen drawLine stamps at each step; clipSegment's margin is derived from it.
constexpr int kLineWidth = 2;  // pixels
// At scale 2 a glyph covers 10 x 14 pixels and each character advances 12.
constexpr int kTextScale = 2;  // screen pixels per font pixel

// 5 x 7 glyphs, one byte a row, bit 4 the leftmost column.
constexpr int kGlyphWidth = 5, kGlyphHeight = 7;
// drawText searches for c linearly, and a character with no entry is skipped, leaving only its
// background box.
struct Glyph {
    char c;
    uint8_t rows[kGlyphHeight];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

// Out-of-range coordinates are dropped silently, so callers may draw partly or wholly outside the
// image; alpha is always set opaque.
void setPixel(BgraImage* image, int x, int y, Colour colour) {
    if (x < 0 || y < 0 || x >= image->width || y >= image->height) return;
    // Rows are packed at 4 bytes a pixel with no padding; converting to size_t before multiplying
    // keeps large offsets from overflowing int.
    uint8_t* p = &image->pixels[(static_cast<size_t>(y) * image->width + x) * 4];
    p[0] = colour.b;
    p[1] = colour.g;
    p[2] = colour.r;
    p[3] = 255;
}

void fillRect(BgraImage* image, int x0, int y0, int width, int height, Colour colour) {
    // Bounds are clamped to the image first, so a huge rectangle only loops over visible pixels.
    for (int y = std::max(y0, 0); y < std::min(y0 + height, image->height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x0 + width, image->width); ++x)
            setPixel(image, x, y, colour);
    }
}

// Clips the segment to the image grown by a margin (Liang-Barsky), so a point
// projected far away costs no more than the image's own pixels.
bool clipSegment(double* x0, double* y0, double* x1, double* y1, int width, int height) {
    // The pen's width plus one pixel, so a line ending just outside the image still stamps its
    // edge pixels.
    const double margin = kLineWidth + 1.0;
    const double lo[2] = {-margin, -margin}, hi[2] = {width + margin, height + margin};
    // t0 and t1 bound the surviving part of start + t * delta; it is empty once t0 exceeds t1.
    double t0 = 0.0, t1 = 1.0;
    const double start[2] = {*x0, *y0}, delta[2] = {*x1 - *x0, *y1 - *y0};
    for (int axis = 0; axis < 2; ++axis) {
        for (const double bound : {lo[axis], hi[axis]}) {
            const bool lower = bound == lo[axis];
            // Each bound is the inequality p * t <= q. Example: x from -100 to 50 with margin 3
            // gives p = -150 and q = -97 at the lower bound, so t0 = 0.647 and the clipped start
            // is x = -3.
            const double p = lower ? -delta[axis] : delta[axis];
            const double q = lower ? start[axis] - bound : bound - start[axis];
            // A segment parallel to this bound is either wholly inside it or, when q is negative,
            // wholly outside.
            if (p == 0.0) {
                if (q < 0.0) return false;
                continue;
            }
            const double t = q / p;
            // Negative p means the segment enters across this bound, raising the start; positive p
            // means it leaves, lowering the end.
            if (p < 0.0) {
                t0 = std::max(t0, t);
            } else {
                t1 = std::min(t1, t);
            }
        }
    }
    if (t0 > t1) return false;
    *x1 = start[0] + t1 * delta[0];
    *y1 = start[1] + t1 * delta[1];
    *x0 = start[0] + t0 * delta[0];
    *y0 = start[1] + t0 * delta[1];
    return true;
}

void drawLine(BgraImage* image, double x0, double y0, double x1, double y1, Colour colour) {
    // NaN or infinite coordinates would make the clipping and lround meaningless, so such a line
    // is not drawn.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1))
        return;
    if (!clipSegment(&x0, &y0, &x1, &y1, image->width, image->height)) return;
    // One step per pixel of the longer axis: (0,0) to (10,3) takes 10 steps and 11 stamps, and a
    // zero-length segment takes one stamp.
    const int steps = static_cast<int>(std::ceil(std::max(std::abs(x1 - x0), std::abs(y1 - y0))));
    for (int i = 0; i <= steps; ++i) {
        const double t = steps == 0 ? 0.0 : static_cast<double>(i) / steps;
        const int x = static_cast<int>(std::lround(x0 + t * (x1 - x0)));
        const int y = static_cast<int>(std::lround(y0 + t * (y1 - y0)));
        // A square pen of kLineWidth pixels centred on the point.
        for (int dy = 0; dy < kLineWidth; ++dy) {
            for (int dx = 0; dx < kLineWidth; ++dx)
                setPixel(image, x + dx - kLineWidth / 2, y + dy - kLineWidth / 2, colour);
        }
    }
}

// `text` with its top-left at (x, y), on a dark box so it reads on any picture.
void drawText(BgraImage* image, int x, int y, const std::string& text) {
    // One blank font column separates glyphs.
    const int advance = (kGlyphWidth + 1) * kTextScale;
    // The box reaches kTextScale past the text on the left and top and spans seven font rows plus
    // one above and one below.
    fillRect(image, x - kTextScale, y - kTextScale,
             static_cast<int>(text.size()) * advance + kTextScale, (kGlyphHeight + 2) * kTextScale,
             kTextBackground);
    for (size_t i = 0; i < text.size(); ++i) {
        const Glyph* glyph = nullptr;
        for (const Glyph& g : kGlyphs) {
            // Keeps the last match; each character appears once in the table.
            if (g.c == text[i]) glyph = &g;
        }
        if (!glyph) continue;
        for (int row = 0; row < kGlyphHeight; ++row) {
            for (int column = 0; column < kGlyphWidth; ++column) {
                // 0x10 >> column picks bit 4 for column 0 down to bit 0 for column 4.
                if (!(glyph->rows[row] & (0x10 >> column))) continue;
                fillRect(image, x + static_cast<int>(i) * advance + column * kTextScale,
                         y + row * kTextScale, kTextScale, kTextScale, kTextColour);
            }
        }
    }
}

// A marker point (mm) in observed pixels; false when it is not in front of the camera.
bool projectMarkerPoint(const CameraParam& camera, const Transform3x4& transform, double mx,
                        double my, double mz, double* x, double* y) {
    double c[3];
    // Rotates and translates the marker point into camera coordinates using the transform's three
    // rows.
    for (int r = 0; r < 3; ++r)
        c[r] = transform[r][0] * mx + transform[r][1] * my + transform[r][2] * mz + transform[r][3];
    // Points at or behind the camera plane are rejected before the projective divide.
    if (c[2] <= 1e-6) return false;
    const auto& p = camera.projection;
    const double w = p[2][0] * c[0] + p[2][1] * c[1] + p[2][2] * c[2] + p[2][3];
    if (std::abs(w) < 1e-12) return false;
    const double ix = (p[0][0] * c[0] + p[0][1] * c[1] + p[0][2] * c[2] + p[0][3]) / w;
    const double iy = (p[1][0] * c[0] + p[1][1] * c[1] + p[1][2] * c[2] + p[1][3]) / w;
    // Ideal projected coordinates are mapped through the distortion model to observed pixel
    // positions; any non-zero return counts as failure.
    return arCameraIdealToObserved(camera.distortion, ix, iy, x, y) == 0;
}

bool endsWithMkv(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    // Case-insensitive, so ".MKV" also chooses video.
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".mkv";
}

std::string describe(const VideoError& error) {
    std::string text;
    // Joins the lines with newlines and leaves no trailing newline.
    for (const std::string& line : videoErrorLines(error))
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

}  // namespace

void overlayDraw(const CameraParam& camera, const OverlayMarker* markers, int count,
                 BgraImage* image) {
    for (int i = 0; i < count; ++i) {
        const OverlayMarker& m = markers[i];
        const Colour outline = m.id >= 0 ? kIdentified : kUnidentified;
        for (int k = 0; k < 4; ++k) {
            const auto& a = m.corners[k];
            const auto& b = m.corners[(k + 1) % 4];
            drawLine(image, a[0], a[1], b[0], b[1], outline);
        }
        // Axes need a pose and a projectable origin, and each axis of length widthMm is drawn only
        // when its end projects too.
        if (m.hasPose) {
            double ox, oy;
            if (projectMarkerPoint(camera, m.transform, 0.0, 0.0, 0.0, &ox, &oy)) {
                for (int axis = 0; axis < 3; ++axis) {
                    double end[3] = {0.0, 0.0, 0.0};
                    end[axis] = m.widthMm;
                    double ex, ey;
                    if (projectMarkerPoint(camera, m.transform, end[0], end[1], end[2], &ex, &ey))
                        drawLine(image, ox, oy, ex, ey, kAxisColours[axis]);
                }
            }
        }
        // The label sits above the outline's highest corner, clear of the outline.
        char label[48];
        // The id and confidence to two decimals, truncated to 47 characters if longer.
        std::snprintf(label, sizeof label, "%d %.2f", m.id, m.confidence);
        // Minima are taken over all corners separately, so the anchor need not be an actual
        // corner.
        double left = m.corners[0][0], top = m.corners[0][1];
        for (const auto& c : m.corners) {
            left = std::min(left, c[0]);
            top = std::min(top, c[1]);
        }
        // The range check keeps the int conversions below in range; corners that are non-finite or
        // far off get no label.
        if (std::isfinite(left) && std::isfinite(top) && std::abs(left) < 1e6 &&
            std::abs(top) < 1e6) {
            // Text starts 20 pixels above the top, so its box, 18 pixels high from 2 above the
            // text, ends 4 pixels above the outline.
            drawText(image, static_cast<int>(left),
                     static_cast<int>(top) - (kGlyphHeight + 3) * kTextScale, label);
        }
    }
}

bool overlayOutputOpen(const std::string& path, int framesPerSecond, OverlayOutput* output,
                       std::string* error) {
    // Filled locally and moved into *output only on success, so a failure leaves *output as it
    // was.
    OverlayOutput result;
    result.path = path;
    result.framesPerSecond = framesPerSecond;
    // The .mkv suffix alone chooses between video and folder mode.
    result.video = endsWithMkv(path);
    std::error_code ec;
    // With ec a failed lookup yields a status for which exists() is false instead of throwing.
    const auto status = std::filesystem::status(path, ec);
    if (result.video) {
        if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
            *error = "--overlay " + path + ": exists and is not a regular file";
            return false;
        }
        // As root, access() allows everything: the mode bits decide, as cp's do.
        struct stat info;
        // A failed stat, such as for a file not yet there, counts as writable; with effective uid
        // 0 any write bit suffices.
        const bool writable =
            ::stat(path.c_str(), &info) != 0 ||
            (::geteuid() == 0 ? (info.st_mode & 0222) != 0 : ::access(path.c_str(), W_OK) == 0);
        if (!writable) {
            *error = "--overlay " + path + ": is read-only";
            return false;
        }
    } else {
        if (path == "-") {
            *error = "--overlay -: overlay frames are PNG files in a folder or a .mkv video";
            return false;
        }
        if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
            *error =
                "--overlay " + path + ": exists and is not a folder (a video must end in .mkv)";
            return false;
        }
        // Succeeds when the folder already exists.
        std::filesystem::create_directories(path, ec);
        if (ec) {
            *error = "--overlay " + path + ": cannot make the folder: " + ec.message();
            return false;
        }
    }
    *output = std::move(result);
    return true;
}

bool overlayOutputAdd(OverlayOutput* output, const BgraImage& frame, long long index,
                      std::string* error) {
    // The index, zero-padded to six digits, names the file, e.g. 42 gives frame_000042.png; a
    // repeated index overwrites that file.
    if (!output->video) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06lld.png", index);
        return imageWritePng((std::filesystem::path(output->path) / name).string(), frame, error);
    }
    if (!output->writer) {
        // Written beside the target under a name of its own, renamed over it
        // when complete: a failed run leaves what was there.
        std::string partial = output->path + ".XXXXXX";
        // mkstemp fills in XXXXXX in place and creates the file, reserving the name; the
        // descriptor is closed because the writer opens the path itself.
        const int fd = mkstemp(partial.data());
        if (fd < 0) {
            *error = "--overlay " + output->path + ": cannot write beside it";
            return false;
        }
        close(fd);
        VideoError videoError;
        // The first argument is an encoder-to-muxer pipeline: VP8 encoding with the given
        // settings, then Matroska muxing.
        output->writer = videoWriterOpen(
            "vp8enc deadline=1 cpu-used=8 target-bitrate=4000000 ! "
            "matroskamux",
            partial.c_str(), frame.width, frame.height, output->framesPerSecond, &videoError);
        if (!output->writer) {
            std::remove(partial.c_str());
            *error = "cannot write the video " + output->path + ":\n" + describe(videoError);
            return false;
        }
        // The first frame's size holds for every later frame of this video.
        output->partialPath = partial;
        output->width = frame.width;
        output->height = frame.height;
    }
    if (frame.width != output->width || frame.height != output->height) {
        *error = "--overlay " + output->path + ": a video takes frames of one size (" +
                 std::to_string(output->width) + " x " + std::to_string(output->height) +
                 "); write frames of several sizes to a folder";
        return false;
    }
    if (videoWriterAdd(output->writer, bgraImageView(frame)) < 0) {
        // The reason comes with the close.
        std::string closeError;
        overlayOutputClose(output, &closeError);
        *error = "cannot write the video " + output->path + ":\n" + closeError;
        return false;
    }
    return true;
}

void overlayOutputDiscard(OverlayOutput* output) {
    // Without a writer no partial file exists, in folder mode or before any frame.
    if (!output->writer) return;
    videoWriterClose(output->writer, nullptr);
    output->writer = nullptr;
    std::remove(output->partialPath.c_str());
}

bool overlayOutputClose(OverlayOutput* output, std::string* error) {
    // Folder mode and a video that never got a frame need nothing here; the target stays
    // untouched.
    if (!output->writer) return true;
    VideoError videoError;
    const int closed = videoWriterClose(output->writer, &videoError);
    // Cleared before the result is checked, so a later Close or Discard does not close the writer
    // twice.
    output->writer = nullptr;
    if (closed < 0) {
        std::remove(output->partialPath.c_str());
        *error = describe(videoError);
        return false;
    }
    // The new file gets the mode a new file gets (mkstemp made it 0600).
    const mode_t mask = umask(0);
    umask(mask);
    chmod(output->partialPath.c_str(), 0666 & ~mask);
    // The partial file sits beside the target, so the rename replaces it in one step.
    if (std::rename(output->partialPath.c_str(), output->path.c_str()) != 0) {
        std::remove(output->partialPath.c_str());
        *error = "cannot write the video " + output->path;
        return false;
    }
    return true;
}
