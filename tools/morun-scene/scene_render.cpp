// Rendering: every sample of every pixel goes observed -> ideal -> back along
// the ray onto each marker's plane; the nearest hit in front of the camera
// gives the sample its colour. Then the frame goes through the lighting, the
// lens blur, the exposure and the sensor noise, in that order.
#include <algorithm>
#include <cmath>
#include <limits>

#include "scene.h"

namespace {

constexpr double kRigidTolerance = 1e-6;  // |R^T R - I| per entry, det(R) near 1
constexpr int kMaxNewtonSteps = 100;
constexpr int kTileSidePx = 32;  // frame-space shapes are binned in tiles of this size
constexpr double kSheetGrey = 255.0;
constexpr double kMidGrey = 127.5;
constexpr double kEdgeOnMm = 1e-6;  // a marker plane this close to the camera centre shows nothing

// The model of arCameraIdealToObserved, unpacked once per frame.
struct Distortion {
    double cx = 0.0, cy = 0.0;
    double p = 0.0;  // factor x 1e-8
    double s = 1.0;
    // Largest observed radius with an ideal preimage: a barrel distortion folds
    // back at r = 1 / sqrt(3p), where ro = r (1 - p r^2) stops growing.
    double foldRadius = std::numeric_limits<double>::infinity();
};

Distortion unpackDistortion(const CameraDistortion& dist) {
    Distortion d;
    d.cx = dist[kDistCentreX];
    d.cy = dist[kDistCentreY];
    d.p = dist[kDistFactor] / 100000000.0;  // the same expression as the camera model
    d.s = dist[kDistScale];
    if (d.p > 0.0) d.foldRadius = 2.0 / 3.0 / std::sqrt(3.0 * d.p);
    return d;
}

// Solves ro = r (1 - p r^2) for r by Newton's method until a step no longer
// moves r; f(r) = r - p r^3 - ro rises on [0, fold), so the root is unique there.
inline bool idealFromObserved(const Distortion& d, double observedX, double observedY,
                              double* idealX, double* idealY) {
    const double dx = observedX - d.cx;
    const double dy = observedY - d.cy;
    const double ro = std::sqrt(dx * dx + dy * dy);
    if (ro == 0.0) {
        *idealX = d.cx;
        *idealY = d.cy;
        return true;
    }
    if (!(ro <= d.foldRadius)) return false;
    // Start from the first-order inverse r = ro (1 + p ro^2): two or three steps
    // then suffice. For p > 0 it lies below the root, where the concave f makes
    // the steps rise monotonically; where it would pass the fold, start at ro.
    double r = ro * (1.0 + d.p * ro * ro);
    if (!(r > 0.0) || 3.0 * d.p * r * r >= 1.0) r = ro;
    for (int step = 0; step < kMaxNewtonSteps; ++step) {
        const double pr2 = d.p * r * r;
        const double slope = 1.0 - 3.0 * pr2;
        if (!(slope > 0.0)) return false;
        const double delta = (r * (1.0 - pr2) - ro) / slope;
        r -= delta;
        if (std::fabs(delta) <= 1e-14 * r) break;
    }
    const double k = r / (ro * d.s);
    *idealX = d.cx + dx * k;
    *idealY = d.cy + dy * k;
    return true;
}

// A filled polygon with its bounding box and two circles about the box centre
// that settle most points without walking the outline: everything beyond
// `outerSq` (squared distance) is outside, and, when the centre is inside,
// everything within `innerSq` is inside, since that disc crosses no edge.
struct Shape {
    const ScenePolygon* polygon = nullptr;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    double centreX = 0.0, centreY = 0.0;
    double outerSq = 0.0;
    double innerSq = -1.0;
};

// Even-odd rule: a ray to +x crosses the outline an odd number of times.
bool polygonContains(const std::vector<ScenePoint>& pts, double x, double y) {
    bool inside = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
        const double yi = pts[i][1], yj = pts[j][1];
        if ((yi > y) != (yj > y)) {
            const double crossX = pts[j][0] + (y - yj) / (yi - yj) * (pts[i][0] - pts[j][0]);
            if (x < crossX) inside = !inside;
        }
    }
    return inside;
}

double segmentDistanceSq(const ScenePoint& a, const ScenePoint& b, double x, double y) {
    const double ex = b[0] - a[0], ey = b[1] - a[1];
    const double lengthSq = ex * ex + ey * ey;
    double t = lengthSq > 0.0 ? ((x - a[0]) * ex + (y - a[1]) * ey) / lengthSq : 0.0;
    t = std::clamp(t, 0.0, 1.0);
    const double dx = a[0] + ex * t - x, dy = a[1] + ey * t - y;
    return dx * dx + dy * dy;
}

Shape makeShape(const ScenePolygon& polygon) {
    Shape shape;
    shape.polygon = &polygon;
    shape.minX = shape.minY = std::numeric_limits<double>::infinity();
    shape.maxX = shape.maxY = -std::numeric_limits<double>::infinity();
    for (const auto& p : polygon.points) {
        shape.minX = std::min(shape.minX, p[0]);
        shape.maxX = std::max(shape.maxX, p[0]);
        shape.minY = std::min(shape.minY, p[1]);
        shape.maxY = std::max(shape.maxY, p[1]);
    }
    shape.centreX = (shape.minX + shape.maxX) / 2.0;
    shape.centreY = (shape.minY + shape.maxY) / 2.0;
    const auto& pts = polygon.points;
    double inner = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < pts.size(); ++i) {
        const double dx = pts[i][0] - shape.centreX, dy = pts[i][1] - shape.centreY;
        shape.outerSq = std::max(shape.outerSq, dx * dx + dy * dy);
        inner = std::min(inner, segmentDistanceSq(pts[i], pts[(i + 1) % pts.size()], shape.centreX,
                                                  shape.centreY));
    }
    // Shrunk a little so a point on the circle never depends on rounding.
    if (polygonContains(pts, shape.centreX, shape.centreY)) shape.innerSq = inner * 0.999;
    return shape;
}

inline bool shapeContains(const Shape& shape, double x, double y) {
    if (x < shape.minX || x > shape.maxX || y < shape.minY || y > shape.maxY) return false;
    const double dx = x - shape.centreX, dy = y - shape.centreY;
    const double distanceSq = dx * dx + dy * dy;
    if (distanceSq < shape.innerSq) return true;
    if (distanceSq > shape.outerSq) return false;
    return polygonContains(shape.polygon->points, x, y);
}

// Frame-space shapes binned by the tile of the pixel centre. A shape's box is
// widened by half a pixel, so the list of a pixel's tile holds every shape any
// sample of that pixel can hit. Later shapes lie over earlier ones.
struct ShapeLayer {
    std::vector<Shape> shapes;
    int tilesX = 0, tilesY = 0;
    std::vector<std::vector<int>> tiles;  // shape indices, ascending

    void build(const std::vector<ScenePolygon>& polygons, int width, int height) {
        shapes.clear();
        for (const auto& p : polygons) shapes.push_back(makeShape(p));
        tilesX = (width + kTileSidePx - 1) / kTileSidePx;
        tilesY = (height + kTileSidePx - 1) / kTileSidePx;
        tiles.assign(static_cast<size_t>(tilesX) * tilesY, {});
        for (int i = 0; i < static_cast<int>(shapes.size()); ++i) {
            const Shape& s = shapes[i];
            if (s.maxX < -0.5 || s.minX > width - 0.5 || s.maxY < -0.5 || s.minY > height - 0.5)
                continue;
            const int x0 = tileOf(s.minX - 0.5, tilesX), x1 = tileOf(s.maxX + 0.5, tilesX);
            const int y0 = tileOf(s.minY - 0.5, tilesY), y1 = tileOf(s.maxY + 0.5, tilesY);
            for (int ty = y0; ty <= y1; ++ty)
                for (int tx = x0; tx <= x1; ++tx) tiles[ty * tilesX + tx].push_back(i);
        }
    }

    static int tileOf(double v, int count) {
        return static_cast<int>(std::clamp(std::floor(v / kTileSidePx), 0.0, count - 1.0));
    }

    const std::vector<int>& forPixel(int x, int y) const {
        return tiles[(y / kTileSidePx) * tilesX + x / kTileSidePx];
    }

    // The topmost shape of `list` at (x, y), or null.
    const ScenePolygon* at(const std::vector<int>& list, double x, double y) const {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (shapeContains(shapes[*it], x, y)) return shapes[*it].polygon;
        }
        return nullptr;
    }
};

// One marker, ready for sampling.
struct MarkerPlane {
    bool visible = false;  // false when the plane is seen edge-on
    // Observed-pixel box that holds everything of the marker, so samples away
    // from it skip the inverse distortion. Unbounded when part of the marker is
    // behind the camera or past the fold of the distortion.
    bool bounded = false;
    double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
    // Ideal pixel (homogeneous) -> marker plane (mx, my, 1) up to scale, and
    // the projective depth of a plane point: depthRow . (mx, my, 1).
    std::array<double, 9> toPlane{};
    std::array<double, 3> depthRow{};
    bool faceTowardsCamera = true;
    double halfWidthMm = 0.0;
    double sheetHalfMm = 0.0;
    double texelsPerMm = 0.0;
    int side = 0;
    std::vector<std::array<float, 3>> texels;  // side x side, top row first, over the sheet
    std::vector<Shape> occluders;
    // A checkerboard instead of a picture: squares of boardSquareMm (0: a
    // marker) over |mx| < boardHalfXMm, |my| < boardHalfYMm, the top-left black.
    double boardSquareMm = 0.0;
    double boardHalfXMm = 0.0, boardHalfYMm = 0.0;

    bool contains(double x, double y) const {
        return visible && (!bounded || (x >= minX && x <= maxX && y >= minY && y <= maxY));
    }
};

std::array<double, 9> inverse3x3(const std::array<double, 9>& m, double* det) {
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    *det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    const double k = 1.0 / *det;
    return {c00 * k, (m[2] * m[7] - m[1] * m[8]) * k, (m[1] * m[5] - m[2] * m[4]) * k,
            c01 * k, (m[0] * m[8] - m[2] * m[6]) * k, (m[2] * m[3] - m[0] * m[5]) * k,
            c02 * k, (m[1] * m[6] - m[0] * m[7]) * k, (m[0] * m[4] - m[1] * m[3]) * k};
}

// The camera centre in camera coordinates: the point the projection sends to
// (0, 0, 0). Zero for the usual K [I | 0].
SceneVec3 cameraCentre(const CameraParam& calib) {
    const auto& P = calib.projection;
    const std::array<double, 9> m = {P[0][0], P[0][1], P[0][2], P[1][0], P[1][1],
                                     P[1][2], P[2][0], P[2][1], P[2][2]};
    double det = 0.0;
    const auto inv = inverse3x3(m, &det);
    SceneVec3 c{};
    for (int r = 0; r < 3; ++r)
        c[r] = -(inv[r * 3] * P[0][3] + inv[r * 3 + 1] * P[1][3] + inv[r * 3 + 2] * P[2][3]);
    return c;
}

// The distortion is one-to-one inside its fold, so the image of the marker's
// outline (sheet and occluders) bounds the image of the marker. The outline is
// followed in small steps and the box padded for the curve between them.
void boundMarker(const SceneMarker& marker, const std::array<double, 9>& g,
                 const CameraDistortion& dist, MarkerPlane* plane) {
    constexpr int kStepsPerEdge = 128;
    constexpr double kPadPx = 2.0;
    const Distortion d = unpackDistortion(dist);
    const double foldIdeal = d.p > 0.0 ? 1.0 / std::sqrt(3.0 * d.p) : 0.0;
    double minX = std::numeric_limits<double>::infinity(), minY = minX, maxX = -minX, maxY = -minX;
    auto addEdge = [&](const ScenePoint& a, const ScenePoint& b) {
        for (int k = 0; k < kStepsPerEdge; ++k) {
            const double t = static_cast<double>(k) / kStepsPerEdge;
            const double mx = a[0] + (b[0] - a[0]) * t, my = a[1] + (b[1] - a[1]) * t;
            const double w = g[6] * mx + g[7] * my + g[8];
            if (!(w > 0.0)) return false;
            const double ix = (g[0] * mx + g[1] * my + g[2]) / w;
            const double iy = (g[3] * mx + g[4] * my + g[5]) / w;
            const double r = std::hypot(ix - d.cx, iy - d.cy) * std::fabs(d.s);
            if (!std::isfinite(r) || (d.p > 0.0 && r >= foldIdeal)) return false;
            double ox, oy;
            arCameraIdealToObserved(dist, ix, iy, &ox, &oy);
            minX = std::min(minX, ox);
            maxX = std::max(maxX, ox);
            minY = std::min(minY, oy);
            maxY = std::max(maxY, oy);
        }
        return true;
    };
    const double h = plane->sheetHalfMm;
    const ScenePoint sheet[4] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
    for (int k = 0; k < 4; ++k)
        if (!addEdge(sheet[k], sheet[(k + 1) % 4])) return;
    for (const auto& o : marker.occluders) {
        for (size_t k = 0; k < o.points.size(); ++k)
            if (!addEdge(o.points[k], o.points[(k + 1) % o.points.size()])) return;
    }
    plane->bounded = true;
    plane->minX = minX - kPadPx;
    plane->maxX = maxX + kPadPx;
    plane->minY = minY - kPadPx;
    plane->maxY = maxY + kPadPx;
}

MarkerPlane makeMarkerPlane(const SceneMarker& marker, const Transform3x4& cameraFromMarker,
                            const CameraParam& calib, const SceneVec3& centre) {
    MarkerPlane plane;
    const auto& P = calib.projection;
    const auto& T = cameraFromMarker;
    // Columns: the projections of the marker's x axis, y axis and origin.
    std::array<double, 9> g{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c)
            g[r * 3 + c] = P[r][0] * T[0][c] + P[r][1] * T[1][c] + P[r][2] * T[2][c];
        g[r * 3 + 2] = P[r][0] * T[0][3] + P[r][1] * T[1][3] + P[r][2] * T[2][3] + P[r][3];
    }
    double det = 0.0;
    plane.toPlane = inverse3x3(g, &det);
    plane.depthRow = {g[6], g[7], g[8]};
    // The camera sees the printed face when it sits on the +z side of the
    // marker. A plane through the camera centre is seen edge-on: every ray
    // meets it at the centre itself, so it shows nothing.
    double towards = 0.0;
    for (int r = 0; r < 3; ++r) towards += T[r][2] * (centre[r] - T[r][3]);
    plane.faceTowardsCamera = towards > 0.0;
    plane.visible = std::fabs(towards) > kEdgeOnMm && det != 0.0 && std::isfinite(det);

    plane.halfWidthMm = marker.widthMm / 2.0;
    plane.sheetHalfMm = plane.halfWidthMm + marker.marginMm;
    plane.side = marker.picture.width;
    plane.texelsPerMm = plane.side / marker.widthMm;
    plane.texels.resize(static_cast<size_t>(plane.side) * plane.side);
    for (size_t i = 0; i < plane.texels.size(); ++i) {
        const uint8_t* px = &marker.picture.pixels[i * 4];
        const double alpha = px[3] / 255.0;
        for (int c = 0; c < 3; ++c)
            plane.texels[i][c] = static_cast<float>(alpha * px[c] + (1.0 - alpha) * kSheetGrey);
    }
    for (const auto& o : marker.occluders) plane.occluders.push_back(makeShape(o));
    boundMarker(marker, g, calib.distortion, &plane);
    return plane;
}

// The colour of marker coordinates (mx, my) mm, or false when nothing of the
// marker is there.
inline bool markerColour(const MarkerPlane& plane, double mx, double my, SceneColour* colour) {
    for (auto it = plane.occluders.rbegin(); it != plane.occluders.rend(); ++it) {
        if (shapeContains(*it, mx, my)) {
            *colour = it->polygon->colour;
            return true;
        }
    }
    if (std::fabs(mx) > plane.sheetHalfMm || std::fabs(my) > plane.sheetHalfMm) return false;
    if (plane.boardSquareMm > 0.0) {
        // The sheet is the squares' rectangle with the margin all round.
        const double margin = plane.sheetHalfMm - std::max(plane.boardHalfXMm, plane.boardHalfYMm);
        if (std::fabs(mx) > plane.boardHalfXMm + margin || std::fabs(my) > plane.boardHalfYMm + margin)
            return false;
        const double u = mx + plane.boardHalfXMm, v = plane.boardHalfYMm - my;
        const double shade =
            plane.faceTowardsCamera && u >= 0.0 && v >= 0.0 && u < 2.0 * plane.boardHalfXMm &&
                    v < 2.0 * plane.boardHalfYMm &&
                    (static_cast<int64_t>(std::floor(u / plane.boardSquareMm)) +
                     static_cast<int64_t>(std::floor(v / plane.boardSquareMm))) % 2 == 0
                ? 0.0
                : kSheetGrey;
        *colour = {shade, shade, shade};
        return true;
    }
    if (!plane.faceTowardsCamera || std::fabs(mx) >= plane.halfWidthMm ||
        std::fabs(my) >= plane.halfWidthMm) {
        *colour = {kSheetGrey, kSheetGrey, kSheetGrey};
        return true;
    }
    // Picture column from the left edge, row from the top edge (marker y is up).
    const int last = plane.side - 1;
    const int col = std::clamp(
        static_cast<int>(std::floor((mx + plane.halfWidthMm) * plane.texelsPerMm)), 0, last);
    const int row = std::clamp(
        static_cast<int>(std::floor((plane.halfWidthMm - my) * plane.texelsPerMm)), 0, last);
    const auto& texel = plane.texels[static_cast<size_t>(row) * plane.side + col];
    *colour = {texel[0], texel[1], texel[2]};
    return true;
}

// The board drawn analytically, so edges are exact at any distance. The
// plane's square sheet bounds the board's rectangle of squares and margin.
MarkerPlane makeBoardPlane(const SceneCheckerboard& board, const Transform3x4& cameraFromBoard,
                           const CameraParam& calib, const SceneVec3& centre) {
    SceneMarker sheet;
    const double halfX = (board.cols + 1) * board.squareMm / 2.0;
    const double halfY = (board.rows + 1) * board.squareMm / 2.0;
    sheet.widthMm = 2.0 * std::max(halfX, halfY);
    sheet.marginMm = board.marginMm;
    MarkerPlane plane = makeMarkerPlane(sheet, cameraFromBoard, calib, centre);
    plane.boardSquareMm = board.squareMm;
    plane.boardHalfXMm = halfX;
    plane.boardHalfYMm = halfY;
    return plane;
}

struct Renderer {
    Distortion distortion;
    std::vector<MarkerPlane> markers;
    ShapeLayer clutter;
    ShapeLayer occluders;
    SceneColour background{};

    // `clutterHere` and `occludersHere` are the layers' lists for the pixel.
    SceneColour sample(double ox, double oy, const std::vector<int>& clutterHere,
                       const std::vector<int>& occludersHere) const {
        if (const ScenePolygon* top = occluders.at(occludersHere, ox, oy)) return top->colour;
        bool near = false;
        for (const auto& m : markers) near = near || m.contains(ox, oy);
        double ix, iy;
        if (near && idealFromObserved(distortion, ox, oy, &ix, &iy)) {
            double nearest = std::numeric_limits<double>::infinity();
            SceneColour hit{};
            bool any = false;
            for (const auto& m : markers) {
                if (!m.contains(ox, oy)) continue;
                const auto& h = m.toPlane;
                const double w = h[6] * ix + h[7] * iy + h[8];
                if (w == 0.0) continue;
                const double mx = (h[0] * ix + h[1] * iy + h[2]) / w;
                const double my = (h[3] * ix + h[4] * iy + h[5]) / w;
                const double depth = m.depthRow[0] * mx + m.depthRow[1] * my + m.depthRow[2];
                if (!(depth > 0.0) || depth >= nearest) continue;
                SceneColour c;
                if (markerColour(m, mx, my, &c)) {
                    nearest = depth;
                    hit = c;
                    any = true;
                }
            }
            if (any) return hit;
        }
        if (const ScenePolygon* shape = clutter.at(clutterHere, ox, oy)) return shape->colour;
        return background;
    }
};

// splitmix64: small, fast, and the same sequence on every platform.
struct Random {
    uint64_t state;
    explicit Random(uint64_t seed) : state(seed) {}
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }  // [0, 1)
    double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double gaussian() {  // Box-Muller, both values of each pair used
        if (hasSpare) {
            hasSpare = false;
            return spare;
        }
        const double radius = std::sqrt(-2.0 * std::log(1.0 - uniform()));
        const double angle = 2.0 * M_PI * uniform();
        spare = radius * std::sin(angle);
        hasSpare = true;
        return radius * std::cos(angle);
    }
    double spare = 0.0;
    bool hasSpare = false;
};

void addRotatedRect(std::vector<ScenePoint>* pts, double cx, double cy, double w, double h,
                    double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double corners[4][2] = {
        {-w / 2, -h / 2}, {w / 2, -h / 2}, {w / 2, h / 2}, {-w / 2, h / 2}};
    for (const auto& k : corners)
        pts->push_back({cx + k[0] * c - k[1] * s, cy + k[0] * s + k[1] * c});
}

// Dark distractors scattered over the backdrop: bars, discs, triangles and
// empty square frames (which look like marker borders to a detector). Sizes
// follow the frame so a large frame gets the same picture as a small one.
std::vector<ScenePolygon> makeClutter(const SceneOptions& options, int width, int height) {
    std::vector<ScenePolygon> shapes;
    Random random(options.seed * 0x2545f4914f6cdd1dull + 0x1234567);
    const double unit = std::min(width, height) / 480.0;
    for (int i = 0; i < options.clutter; ++i) {
        ScenePolygon shape;
        const double grey = random.range(0.0, 70.0);
        shape.colour = {grey, grey, grey};
        const double cx = random.range(0.0, width), cy = random.range(0.0, height);
        const double angle = random.range(0.0, M_PI);
        switch (random.next() % 4) {
            case 0:  // bar
                addRotatedRect(&shape.points, cx, cy, random.range(30.0, 120.0) * unit,
                               random.range(3.0, 14.0) * unit, angle);
                break;
            case 1: {  // disc
                const double radius = random.range(5.0, 30.0) * unit;
                for (int k = 0; k < 48; ++k) {
                    const double a = 2.0 * M_PI * k / 48;
                    shape.points.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
                }
                break;
            }
            case 2:  // triangle
                for (int k = 0; k < 3; ++k) {
                    const double a = angle + 2.0 * M_PI * k / 3 + random.range(-0.4, 0.4);
                    const double radius = random.range(12.0, 45.0) * unit;
                    shape.points.push_back({cx + radius * std::cos(a), cy + radius * std::sin(a)});
                }
                break;
            default: {  // empty square frame: outer ring, a seam, the inner ring
                const double side = random.range(24.0, 80.0) * unit;
                const double inner = side * random.range(0.5, 0.8);
                addRotatedRect(&shape.points, cx, cy, side, side, angle);
                shape.points.push_back(shape.points[0]);
                std::vector<ScenePoint> ring;
                addRotatedRect(&ring, cx, cy, inner, inner, angle);
                shape.points.insert(shape.points.end(), ring.begin(), ring.end());
                shape.points.push_back(ring[0]);
                break;
            }
        }
        shapes.push_back(std::move(shape));
    }
    return shapes;
}

// Dark text-like blocks on the backdrop: one to four lines of glyphs, each
// glyph one to three strokes (stems, bars, dots) of a common grey, the block
// turned as a whole. Strokes are polygons of their own, so crossing strokes
// stay dark under the even-odd rule. They come after the other distractors
// from a random sequence of their own, so a scene without them is drawn as
// before.
void addTextClutter(const SceneOptions& options, int width, int height,
                    std::vector<ScenePolygon>* shapes) {
    Random random(options.seed * 0x9e3779b97f4a7c15ull + 0x7e47);
    const double unit = std::min(width, height) / 480.0;
    for (int i = 0; i < options.textClutter; ++i) {
        const double grey = random.range(0.0, 70.0);
        const double glyphHeight = random.range(6.0, 24.0) * unit;
        const double glyphWidth = glyphHeight * random.range(0.45, 0.7);
        const double stroke = glyphHeight * random.range(0.1, 0.2);
        const double x0 = random.range(0.0, width), y0 = random.range(0.0, height);
        const double angle = random.range(-0.5, 0.5) + (random.uniform() < 0.2 ? M_PI / 2 : 0.0);
        const double c = std::cos(angle), s = std::sin(angle);
        const int lines = 1 + static_cast<int>(random.next() % 4);
        // A stroke from (u, v) in the block's frame (pixels along the line
        // and down the block), du wide and dv tall.
        auto addStroke = [&](double u, double v, double du, double dv) {
            ScenePolygon shape;
            shape.colour = {grey, grey, grey};
            addRotatedRect(&shape.points, x0 + (u + du / 2) * c - (v + dv / 2) * s,
                           y0 + (u + du / 2) * s + (v + dv / 2) * c, du, dv, angle);
            shapes->push_back(std::move(shape));
        };
        for (int line = 0; line < lines; ++line) {
            const double top = line * glyphHeight * 1.6;
            const int glyphs = 3 + static_cast<int>(random.next() % 12);
            double u = 0.0;
            for (int g = 0; g < glyphs; ++g) {
                if (random.uniform() < 0.15) {  // a space between words
                    u += glyphWidth;
                    continue;
                }
                const double tall = random.uniform() < 0.3 ? glyphHeight : glyphHeight * 0.65;
                const double v = top + glyphHeight - tall;
                addStroke(u, v, stroke, tall);  // the stem
                switch (random.next() % 4) {
                    case 0:  // a bar across the top
                        addStroke(u, v, glyphWidth, stroke);
                        break;
                    case 1:  // a bowl: bars top and bottom and a second stem
                        addStroke(u, v, glyphWidth, stroke);
                        addStroke(u, top + glyphHeight - stroke, glyphWidth, stroke);
                        addStroke(u + glyphWidth - stroke, v, stroke, tall);
                        break;
                    case 2:  // a bar through the middle
                        addStroke(u, v + tall / 2 - stroke / 2, glyphWidth, stroke);
                        break;
                    default:  // a dot beside the stem
                        addStroke(u + glyphWidth - stroke * 1.5, v, stroke * 1.5, stroke * 1.5);
                        break;
                }
                u += glyphWidth + stroke * 1.5;
            }
        }
    }
}

using Plane = std::vector<float>;  // width x height x 3, blue green red

void applyGradient(const SceneOptions& o, int width, int height, Plane* frame) {
    if (o.gradientStrength == 0.0) return;
    const double a = o.gradientAngleDeg * M_PI / 180.0;
    const double dx = std::cos(a), dy = std::sin(a);
    // The pixel centres at the two ends of the fall.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const double x : {0.0, width - 1.0})
        for (const double y : {0.0, height - 1.0}) {
            lo = std::min(lo, x * dx + y * dy);
            hi = std::max(hi, x * dx + y * dy);
        }
    const double span = hi - lo;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double t = span > 0.0 ? (x * dx + y * dy - lo) / span : 0.0;
            const float gain = static_cast<float>(1.0 - o.gradientStrength * t);
            float* px = &(*frame)[(static_cast<size_t>(y) * width + x) * 3];
            for (int c = 0; c < 3; ++c) px[c] *= gain;
        }
    }
}

// Separable Gaussian, edges clamped.
void applyBlur(double sigma, int width, int height, Plane* frame) {
    if (sigma <= 0.0) return;
    const int radius = static_cast<int>(std::ceil(3.0 * sigma));
    std::vector<float> kernel(2 * radius + 1);
    double sum = 0.0;
    for (int i = -radius; i <= radius; ++i) sum += std::exp(-0.5 * i * i / (sigma * sigma));
    for (int i = -radius; i <= radius; ++i)
        kernel[i + radius] = static_cast<float>(std::exp(-0.5 * i * i / (sigma * sigma)) / sum);
    Plane pass(frame->size());
    auto at = [width](int x, int y) { return (static_cast<size_t>(y) * width + x) * 3; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 0.0f;
                for (int k = -radius; k <= radius; ++k)
                    v += kernel[k + radius] * (*frame)[at(std::clamp(x + k, 0, width - 1), y) + c];
                pass[at(x, y) + c] = v;
            }
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                float v = 0.0f;
                for (int k = -radius; k <= radius; ++k)
                    v += kernel[k + radius] * pass[at(x, std::clamp(y + k, 0, height - 1)) + c];
                (*frame)[at(x, y) + c] = v;
            }
}

void applyExposureNoiseAndStore(const SceneOptions& o, int frameIndex, const Plane& frame,
                                BgraImage* image) {
    Random random(o.seed * 0x9e3779b97f4a7c15ull ^
                  (static_cast<uint64_t>(frameIndex) + 1) * 0xd1b54a32d192ed03ull);
    const size_t count = frame.size() / 3;
    for (size_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c) {
            double v = kMidGrey + (frame[i * 3 + c] - kMidGrey) * o.contrast + o.brightness;
            if (o.noiseSigma > 0.0) v += o.noiseSigma * random.gaussian();
            image->pixels[i * 4 + c] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
        image->pixels[i * 4 + 3] = 255;
    }
}

bool isRigid(const Transform3x4& t) {
    for (const auto& row : t)
        for (const double v : row)
            if (!std::isfinite(v)) return false;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            double dot = 0.0;
            for (int r = 0; r < 3; ++r) dot += t[r][a] * t[r][b];
            if (std::fabs(dot - (a == b ? 1.0 : 0.0)) > kRigidTolerance) return false;
        }
    const double det = t[0][0] * (t[1][1] * t[2][2] - t[1][2] * t[2][1]) -
                       t[0][1] * (t[1][0] * t[2][2] - t[1][2] * t[2][0]) +
                       t[0][2] * (t[1][0] * t[2][1] - t[1][1] * t[2][0]);
    return det > 0.0;
}

bool polygonsValid(const std::vector<ScenePolygon>& list, const std::string& where,
                   std::string* error) {
    if (list.size() > static_cast<size_t>(kSceneMaxShapes)) {
        *error = where + ": more than " + std::to_string(kSceneMaxShapes) + " occluders";
        return false;
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const auto& p = list[i];
        const std::string at = where + "[" + std::to_string(i) + "]";
        if (p.points.size() < 3 || p.points.size() > static_cast<size_t>(kSceneMaxPolygonPoints)) {
            *error =
                at + ": a polygon needs 3 to " + std::to_string(kSceneMaxPolygonPoints) + " points";
            return false;
        }
        for (const auto& pt : p.points) {
            if (!std::isfinite(pt[0]) || !std::isfinite(pt[1])) {
                *error = at + ": a point is not finite";
                return false;
            }
        }
        for (const double c : p.colour) {
            if (!(c >= 0.0 && c <= 255.0)) {
                *error = at + ": colour values run from 0 to 255";
                return false;
            }
        }
    }
    return true;
}

bool inRange(double v, double lo, double hi) {
    return v >= lo && v <= hi;
}

}  // namespace

bool sceneObservedToIdeal(const CameraDistortion& dist, double observedX, double observedY,
                          double* idealX, double* idealY) {
    return idealFromObserved(unpackDistortion(dist), observedX, observedY, idealX, idealY);
}

bool sceneProjectCameraPoint(const CameraParam& calib, const SceneVec3& point, double* observedX,
                             double* observedY) {
    const auto& P = calib.projection;
    double h[3];
    for (int r = 0; r < 3; ++r)
        h[r] = P[r][0] * point[0] + P[r][1] * point[1] + P[r][2] * point[2] + P[r][3];
    if (!(h[2] > 0.0)) return false;
    const double idealX = h[0] / h[2], idealY = h[1] / h[2];
    const Distortion d = unpackDistortion(calib.distortion);
    const double r = std::hypot(idealX - d.cx, idealY - d.cy) * std::fabs(d.s);
    if (!std::isfinite(r) || (d.p > 0.0 && r >= 1.0 / std::sqrt(3.0 * d.p))) return false;
    arCameraIdealToObserved(calib.distortion, idealX, idealY, observedX, observedY);
    return true;
}

bool sceneLookAt(const SceneVec3& eye, const SceneVec3& target, const SceneVec3& up,
                 Transform3x4* cameraFromWorld) {
    auto sub = [](const SceneVec3& a, const SceneVec3& b) {
        return SceneVec3{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    auto dot = [](const SceneVec3& a, const SceneVec3& b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    auto cross = [](const SceneVec3& a, const SceneVec3& b) {
        return SceneVec3{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                         a[0] * b[1] - a[1] * b[0]};
    };
    SceneVec3 forward = sub(target, eye);
    const double length = std::sqrt(dot(forward, forward));
    const double upLength = std::sqrt(dot(up, up));
    if (!(length > 1e-9) || !(upLength > 1e-9)) return false;
    for (double& v : forward) v /= length;
    // Camera y is down: minus the part of `up` across the view direction.
    const double along = dot(up, forward);
    SceneVec3 down{forward[0] * along - up[0], forward[1] * along - up[1],
                   forward[2] * along - up[2]};
    const double downLength = std::sqrt(dot(down, down));
    if (!(downLength > 1e-6 * upLength)) return false;
    for (double& v : down) v /= downLength;
    const SceneVec3 right = cross(down, forward);  // x = y cross z in a right-handed frame
    const SceneVec3* rows[3] = {&right, &down, &forward};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) (*cameraFromWorld)[r][c] = (*rows[r])[c];
        (*cameraFromWorld)[r][3] = -dot(*rows[r], eye);
    }
    return true;
}

Transform3x4 sceneCompose(const Transform3x4& a, const Transform3x4& b) {
    Transform3x4 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            double v = c == 3 ? a[r][3] : 0.0;
            for (int k = 0; k < 3; ++k) v += a[r][k] * b[k][c];
            out[r][c] = v;
        }
    }
    return out;
}

bool sceneCameraFromWorld(const Scene& scene, int frame, Transform3x4* cameraFromWorld) {
    const auto& path = scene.cameraPath;
    if (path.empty()) {
        *cameraFromWorld = {{{1.0, 0.0, 0.0, 0.0}, {0.0, 1.0, 0.0, 0.0}, {0.0, 0.0, 1.0, 0.0}}};
        return true;
    }
    size_t next = 0;
    while (next < path.size() && path[next].frame < frame) ++next;
    if (next == 0 || next == path.size()) {
        const auto& key = path[next == 0 ? 0 : path.size() - 1];
        return sceneLookAt(key.eye, key.target, key.up, cameraFromWorld);
    }
    const auto& a = path[next - 1];
    const auto& b = path[next];
    const double t = static_cast<double>(frame - a.frame) / (b.frame - a.frame);
    auto lerp = [t](const SceneVec3& u, const SceneVec3& v) {
        return SceneVec3{u[0] + (v[0] - u[0]) * t, u[1] + (v[1] - u[1]) * t,
                         u[2] + (v[2] - u[2]) * t};
    };
    return sceneLookAt(lerp(a.eye, b.eye), lerp(a.target, b.target), lerp(a.up, b.up),
                       cameraFromWorld);
}

bool sceneValidate(const Scene& scene, std::string* error) {
    const CameraParam& calib = scene.calib;
    if (!arCameraParamIsUsable(calib) || calib.width > kSceneMaxFrameSide ||
        calib.height > kSceneMaxFrameSide) {
        *error = "the calibration is unusable or the frame is larger than " +
                 std::to_string(kSceneMaxFrameSide) + " pixels a side";
        return false;
    }
    const auto& P = calib.projection;
    double det = 0.0;
    inverse3x3({P[0][0], P[0][1], P[0][2], P[1][0], P[1][1], P[1][2], P[2][0], P[2][1], P[2][2]},
               &det);
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) {
        *error = "the calibration's projection has no camera centre (its left 3x3 is singular)";
        return false;
    }
    if (int64_t{calib.width} * calib.height > kSceneMaxFramePixels) {
        *error = "the frame has more than " + std::to_string(kSceneMaxFramePixels) + " pixels";
        return false;
    }
    if (scene.markers.size() > static_cast<size_t>(kSceneMaxMarkers)) {
        *error = "more than " + std::to_string(kSceneMaxMarkers) + " markers";
        return false;
    }
    int64_t picturePixels = 0;
    for (const auto& m : scene.markers)
        picturePixels += int64_t{m.picture.width} * m.picture.height;
    if (picturePixels > kSceneMaxPicturePixels) {
        *error = "the pictures have more than " + std::to_string(kSceneMaxPicturePixels) +
                 " pixels together";
        return false;
    }
    for (size_t i = 0; i < scene.markers.size(); ++i) {
        const auto& m = scene.markers[i];
        const std::string where = "markers[" + std::to_string(i) + "] \"" + m.name + "\"";
        const auto& pic = m.picture;
        if (pic.width < 1 || pic.width != pic.height ||
            pic.pixels.size() != static_cast<size_t>(pic.width) * pic.height * 4) {
            *error = where + ": the picture must be square (the whole marker, border included)";
            return false;
        }
        if (pic.width > kSceneMaxPictureSide) {
            *error = where + ": the picture is larger than " +
                     std::to_string(kSceneMaxPictureSide) + " pixels a side";
            return false;
        }
        if (!(std::isfinite(m.widthMm) && m.widthMm > 0.0) ||
            !(std::isfinite(m.marginMm) && m.marginMm >= 0.0)) {
            *error = where + ": the width must be above 0 mm and the margin at least 0 mm";
            return false;
        }
        if (!isRigid(m.pose)) {
            *error = where + ": the pose is not a rotation and a translation";
            return false;
        }
        if (!polygonsValid(m.occluders, where + " occluders", error)) return false;
    }
    const SceneCheckerboard& board = scene.checkerboard;
    if (board.cols != 0) {
        if (board.cols < 2 || board.rows < 2 || board.cols > kBoardMaxInnerCorners ||
            board.rows > kBoardMaxInnerCorners) {
            *error = "checkerboard: 2 to " + std::to_string(kBoardMaxInnerCorners) +
                     " inner corners a side";
            return false;
        }
        if (!(std::isfinite(board.squareMm) && board.squareMm > 0.0) ||
            !(std::isfinite(board.marginMm) && board.marginMm >= 0.0)) {
            *error = "checkerboard: the square must be above 0 mm and the margin at least 0 mm";
            return false;
        }
        if (!isRigid(board.pose)) {
            *error = "checkerboard: the pose is not a rotation and a translation";
            return false;
        }
    }
    if (scene.frameCount < 1 || scene.frameCount > kSceneMaxFrames) {
        *error = "the clip needs 1 to " + std::to_string(kSceneMaxFrames) + " frames";
        return false;
    }
    for (size_t i = 0; i < scene.cameraPath.size(); ++i) {
        const int f = scene.cameraPath[i].frame;
        if (f < 0 || f >= scene.frameCount || (i > 0 && f <= scene.cameraPath[i - 1].frame)) {
            *error = "camera.keys[" + std::to_string(i) +
                     "].frame: key frames must increase and lie inside the clip";
            return false;
        }
    }
    if (!scene.cameraPath.empty()) {
        for (int f = 0; f < scene.frameCount; ++f) {
            Transform3x4 unused;
            if (!sceneCameraFromWorld(scene, f, &unused)) {
                *error = "the camera path is degenerate at frame " + std::to_string(f) +
                         " (the eye on the target, or up along the view)";
                return false;
            }
        }
    }
    const SceneOptions& o = scene.options;
    bool colourOk = true;
    for (const double c : o.background) colourOk = colourOk && inRange(c, 0.0, 255.0);
    struct Check {
        bool ok;
        const char* message;
    };
    const Check checks[] = {
        {o.supersample >= 1 && o.supersample <= kSceneMaxSupersample,
         "supersample must be from 1 to 16"},
        {colourOk, "background colour values run from 0 to 255"},
        {o.clutter >= 0 && o.clutter <= kSceneMaxShapes, "clutter must be from 0 to 1000"},
        {o.textClutter >= 0 && o.textClutter <= kSceneMaxShapes,
         "textClutter must be from 0 to 1000"},
        {inRange(o.blurSigmaPx, 0.0, kSceneMaxBlurSigmaPx), "blurSigmaPx must be from 0 to 20"},
        {inRange(o.noiseSigma, 0.0, 100.0), "noiseSigma must be from 0 to 100"},
        {inRange(o.contrast, 0.0, 10.0), "contrast must be from 0 to 10"},
        {inRange(o.brightness, -255.0, 255.0), "brightness must be from -255 to 255"},
        {inRange(o.gradientStrength, 0.0, 1.0), "gradient strength must be from 0 to 1"},
        {std::isfinite(o.gradientAngleDeg), "gradient angle must be a finite number"},
    };
    static_assert(
        kSceneMaxSupersample == 16 && kSceneMaxShapes == 1000 && kSceneMaxBlurSigmaPx == 20.0,
        "the messages above quote the limits");
    for (const auto& c : checks) {
        if (!c.ok) {
            *error = c.message;
            return false;
        }
    }
    if (!polygonsValid(o.occluders, "occluders", error)) return false;
    // Each factor is bounded above (2^23 pixels, 2^8 samples, and under 2^25
    // for the rest), so the product fits.
    int64_t perSample = 1 + static_cast<int64_t>(scene.markers.size()) +
                        (scene.checkerboard.cols != 0 ? 1 : 0);
    for (const auto& p : o.occluders) perSample += static_cast<int64_t>(p.points.size());
    for (const auto& m : scene.markers)
        for (const auto& p : m.occluders) perSample += static_cast<int64_t>(p.points.size());
    const int64_t samples = int64_t{calib.width} * calib.height * o.supersample * o.supersample;
    if (samples * perSample > kSceneMaxSampleWork) {
        *error =
            "the scene would cost too much to render: frame pixels x supersample^2 x (1 + "
            "markers + occluder points) is " +
            std::to_string(samples * perSample) + ", at most " +
            std::to_string(kSceneMaxSampleWork) +
            "; use fewer occluder points, a smaller supersample or a smaller frame";
        return false;
    }
    return true;
}

bool sceneFrameTruth(const Scene& scene, int frame, std::vector<SceneMarkerTruth>* truth,
                     std::string* error) {
    Transform3x4 cameraFromWorld;
    if (frame < 0 || frame >= scene.frameCount ||
        !sceneCameraFromWorld(scene, frame, &cameraFromWorld)) {
        *error = "frame " + std::to_string(frame) + " is not in the clip";
        return false;
    }
    truth->clear();
    for (const auto& m : scene.markers) {
        SceneMarkerTruth t;
        t.name = m.name;
        t.id = m.id;
        t.transform = sceneCompose(cameraFromWorld, m.pose);
        const double h = m.widthMm / 2.0;
        const double model[4][2] = {{-h, h}, {h, h}, {h, -h}, {-h, -h}};
        bool inFront = true;
        for (int k = 0; k < 4; ++k) {
            SceneVec3 p{};
            for (int r = 0; r < 3; ++r)
                p[r] = t.transform[r][0] * model[k][0] + t.transform[r][1] * model[k][1] +
                       t.transform[r][3];
            inFront = inFront &&
                      sceneProjectCameraPoint(scene.calib, p, &t.corners[k][0], &t.corners[k][1]);
        }
        if (inFront) truth->push_back(t);
    }
    return true;
}

bool sceneBoardCorners(const Scene& scene, int frame, std::vector<ScenePoint>* corners,
                       std::string* error) {
    Transform3x4 cameraFromWorld;
    if (frame < 0 || frame >= scene.frameCount ||
        !sceneCameraFromWorld(scene, frame, &cameraFromWorld)) {
        *error = "frame " + std::to_string(frame) + " is not in the clip";
        return false;
    }
    corners->clear();
    const SceneCheckerboard& b = scene.checkerboard;
    if (b.cols == 0) return true;
    const Transform3x4 t = sceneCompose(cameraFromWorld, b.pose);
    std::vector<ScenePoint> found;
    for (int j = 0; j < b.rows; ++j) {
        for (int i = 0; i < b.cols; ++i) {
            const double x = (i - (b.cols - 1) / 2.0) * b.squareMm;
            const double y = ((b.rows - 1) / 2.0 - j) * b.squareMm;
            SceneVec3 p{};
            for (int r = 0; r < 3; ++r) p[r] = t[r][0] * x + t[r][1] * y + t[r][3];
            ScenePoint q;
            if (!sceneProjectCameraPoint(scene.calib, p, &q[0], &q[1])) return true;
            found.push_back(q);
        }
    }
    *corners = std::move(found);
    return true;
}

bool sceneRenderFrame(const Scene& scene, int frame, BgraImage* image,
                      std::vector<SceneMarkerTruth>* truth, std::string* error) {
    if (!sceneValidate(scene, error)) return false;
    Transform3x4 cameraFromWorld;
    if (frame < 0 || frame >= scene.frameCount ||
        !sceneCameraFromWorld(scene, frame, &cameraFromWorld)) {
        *error = "frame " + std::to_string(frame) + " is not in the clip";
        return false;
    }
    const int width = scene.calib.width;
    const int height = scene.calib.height;
    const SceneOptions& o = scene.options;

    Renderer renderer;
    renderer.distortion = unpackDistortion(scene.calib.distortion);
    renderer.background = o.background;
    const SceneVec3 centre = cameraCentre(scene.calib);
    for (const auto& m : scene.markers)
        renderer.markers.push_back(
            makeMarkerPlane(m, sceneCompose(cameraFromWorld, m.pose), scene.calib, centre));
    if (scene.checkerboard.cols != 0)
        renderer.markers.push_back(makeBoardPlane(
            scene.checkerboard, sceneCompose(cameraFromWorld, scene.checkerboard.pose),
            scene.calib, centre));
    std::vector<ScenePolygon> clutter = makeClutter(o, width, height);
    addTextClutter(o, width, height, &clutter);
    renderer.clutter.build(clutter, width, height);
    renderer.occluders.build(o.occluders, width, height);

    // Box filter: n x n samples spread evenly over [x - 0.5, x + 0.5].
    const int n = o.supersample;
    std::vector<double> offsets(n);
    for (int k = 0; k < n; ++k) offsets[k] = (k + 0.5) / n - 0.5;
    const double weight = 1.0 / (n * n);
    Plane frameColours(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& clutterHere = renderer.clutter.forPixel(x, y);
            const auto& occludersHere = renderer.occluders.forPixel(x, y);
            double sum[3] = {0.0, 0.0, 0.0};
            for (const double sy : offsets) {
                for (const double sx : offsets) {
                    const SceneColour c =
                        renderer.sample(x + sx, y + sy, clutterHere, occludersHere);
                    for (int k = 0; k < 3; ++k) sum[k] += c[k];
                }
            }
            float* px = &frameColours[(static_cast<size_t>(y) * width + x) * 3];
            for (int k = 0; k < 3; ++k) px[k] = static_cast<float>(sum[k] * weight);
        }
    }
    applyGradient(o, width, height, &frameColours);
    applyBlur(o.blurSigmaPx, width, height, &frameColours);
    BgraImage out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 4);
    applyExposureNoiseAndStore(o, frame, frameColours, &out);
    std::vector<SceneMarkerTruth> markers;
    if (!sceneFrameTruth(scene, frame, &markers, error)) return false;
    *image = std::move(out);
    if (truth) *truth = std::move(markers);
    return true;
}
