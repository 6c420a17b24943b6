// Mesh building: parsed objects become per-material triangle lists with scaled
// positions, copied texture coordinates and, per corner, the smooth vertex
// normal or the flat triangle normal, chosen by the object's smoothing angle.
// Faces are cut into triangles in one place, mqoTriangulateFace, for the
// vertex normals and the batches alike.
#include "mesh.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <numbers>

#include "morun/model.h"

namespace {

bool isZero(const MqoVec3& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

void addTo(MqoVec3& sum, const MqoVec3& v) {
    sum.x += v.x;
    sum.y += v.y;
    sum.z += v.z;
}

// The corner's normal: the triangle's when it lies more than `facetDegrees` from
// the vertex normal, else the vertex normal. A degenerate triangle has no normal
// of its own, and a dot product outside [-1, 1] (rounding) has no angle: both
// take the vertex normal.
MqoVec3 cornerNormal(const MqoVec3& triangleNormal, const MqoVec3& vertexNormal,
                     float facetDegrees) {
    if (isZero(triangleNormal)) return vertexNormal;
    const double dot = double{triangleNormal.x} * vertexNormal.x +
                       double{triangleNormal.y} * vertexNormal.y +
                       double{triangleNormal.z} * vertexNormal.z;
    if (!(dot >= -1.0 && dot <= 1.0)) return vertexNormal;
    const double angleDegrees = std::acos(dot) * 180.0 / std::numbers::pi;
    return angleDegrees > facetDegrees ? triangleNormal : vertexNormal;
}

// Twice the signed area of the projected triangle a, b, c: positive when it
// turns the way the whole outline does.
double turn(const MqoTriangulationScratch& s, int a, int b, int c) {
    return (s.u[b] - s.u[a]) * (s.v[c] - s.v[a]) - (s.v[b] - s.v[a]) * (s.u[c] - s.u[a]);
}

// Whether two edges of the projected outline cross at a point inside both.
bool edgesCross(const MqoTriangulationScratch& s, int a, int b, int c, int d, double tolerance) {
    const double o1 = turn(s, a, b, c), o2 = turn(s, a, b, d);
    const double o3 = turn(s, c, d, a), o4 = turn(s, c, d, b);
    const auto opposite = [tolerance](double x, double y) {
        return (x > tolerance && y < -tolerance) || (x < -tolerance && y > tolerance);
    };
    return opposite(o1, o2) && opposite(o3, o4);
}

// An outline whose edges cross has no triangulation that covers it once.
bool outlineCrossesItself(const MqoTriangulationScratch& s, int n, double tolerance) {
    for (int i = 0; i < n; ++i) {
        for (int j = i + 2; j < n; ++j) {
            if (i == 0 && j == n - 1) continue;  // neighbours share a corner
            if (edgesCross(s, i, (i + 1) % n, j, (j + 1) % n, tolerance)) return true;
        }
    }
    return false;
}

// Whether p lies inside or on triangle a, b, c (which turns positively).
bool inTriangle(const MqoTriangulationScratch& s, int a, int b, int c, int p, double tolerance) {
    return turn(s, a, b, p) >= -tolerance && turn(s, b, c, p) >= -tolerance &&
           turn(s, c, a, p) >= -tolerance;
}

bool samePoint(const MqoTriangulationScratch& s, int a, int b) {
    return s.u[a] == s.u[b] && s.v[a] == s.v[b];
}

// Corner `i` is an ear when it turns with the outline and no other corner left
// lies in its triangle. Only corners that do not turn with the outline (reflex
// or straight) can lie inside; corners at the same spot as the ear's own are
// not in its way. With `allowStraight`, a corner on a straight line is cut too
// (a zero-area triangle), which finishes outlines with corners along edges.
bool isEar(const MqoTriangulationScratch& s, int i, double tolerance, bool allowStraight) {
    const int a = s.prev[i];
    const int c = s.next[i];
    const double t = turn(s, a, i, c);
    if (allowStraight ? t < -tolerance : t <= tolerance) return false;
    if (allowStraight && t <= tolerance) return true;
    for (int p = s.next[c]; p != a; p = s.next[p]) {
        if (turn(s, s.prev[p], p, s.next[p]) > tolerance) continue;  // convex: never inside
        if (samePoint(s, p, a) || samePoint(s, p, i) || samePoint(s, p, c)) continue;
        if (inTriangle(s, a, i, c, p, tolerance)) return false;
    }
    return true;
}

// Corner triangles in the order the corners are listed, from positions that
// are all valid.
MqoFaceOutcome clipEars(std::span<const MqoVec3> vertices, std::span<const MqoFaceCorner> corners,
                        std::vector<MqoCornerTriangle>* triangles,
                        MqoTriangulationScratch* scratch) {
    const int n = static_cast<int>(corners.size());
    // Best-fit plane by Newell's sums around the centroid, in double.
    double cx = 0, cy = 0, cz = 0;
    for (const MqoFaceCorner& corner : corners) {
        const MqoVec3& p = vertices[corner.vertexIndex];
        cx += p.x;
        cy += p.y;
        cz += p.z;
    }
    cx /= n;
    cy /= n;
    cz /= n;
    double nx = 0, ny = 0, nz = 0, extent = 0;
    for (int i = 0; i < n; ++i) {
        const MqoVec3& p = vertices[corners[i].vertexIndex];
        const MqoVec3& q = vertices[corners[(i + 1) % n].vertexIndex];
        const double px = p.x - cx, py = p.y - cy, pz = p.z - cz;
        const double qx = q.x - cx, qy = q.y - cy, qz = q.z - cz;
        nx += py * qz - pz * qy;
        ny += pz * qx - px * qz;
        nz += px * qy - py * qx;
        extent = std::max({extent, std::abs(px), std::abs(py), std::abs(pz)});
    }
    const double length = std::sqrt(nx * nx + ny * ny + nz * nz);
    if (!std::isfinite(length) || !(length > 1e-12 * extent * extent)) {
        return MqoFaceOutcome::kDegenerate;
    }
    // Project on the two axes across the normal's largest component: exact,
    // and it keeps the outline simple when the face is nearly flat.
    const double ax = std::abs(nx), ay = std::abs(ny), az = std::abs(nz);
    const int drop = ax >= ay && ax >= az ? 0 : (ay >= az ? 1 : 2);
    MqoTriangulationScratch& s = *scratch;
    s.u.resize(n);
    s.v.resize(n);
    s.next.resize(n);
    s.prev.resize(n);
    double area = 0;
    for (int i = 0; i < n; ++i) {
        const MqoVec3& p = vertices[corners[i].vertexIndex];
        const double coordinates[3] = {p.x - cx, p.y - cy, p.z - cz};
        s.u[i] = coordinates[(drop + 1) % 3];
        s.v[i] = coordinates[(drop + 2) % 3];
        s.next[i] = (i + 1) % n;
        s.prev[i] = (i + n - 1) % n;
    }
    for (int i = 0; i < n; ++i) area += s.u[i] * s.v[(i + 1) % n] - s.v[i] * s.u[(i + 1) % n];
    if (area < 0) {  // make the outline turn positively
        for (double& v : s.v) v = -v;
    }
    const double tolerance = 1e-12 * extent * extent;
    if (outlineCrossesItself(s, n, tolerance)) return MqoFaceOutcome::kUntriangulable;

    // Cut from corner 1 on, so a convex face gives the fan from corner 0.
    int remaining = n;
    int cursor = 1;
    while (remaining > 3) {
        int ear = -1;
        for (int pass = 0; pass < 2 && ear < 0; ++pass) {
            int i = cursor;
            for (int k = 0; k < remaining; ++k, i = s.next[i]) {
                if (isEar(s, i, tolerance, pass == 1)) {
                    ear = i;
                    break;
                }
            }
        }
        if (ear < 0) return MqoFaceOutcome::kUntriangulable;
        triangles->push_back({s.prev[ear], ear, s.next[ear]});
        s.next[s.prev[ear]] = s.next[ear];
        s.prev[s.next[ear]] = s.prev[ear];
        cursor = s.next[ear];
        --remaining;
    }
    triangles->push_back({s.prev[cursor], cursor, s.next[cursor]});
    return MqoFaceOutcome::kTriangles;
}

// Rotation of the object's local frame: heading about y, pitch about x, bank
// about z, applied bank first. Row-major.
std::array<double, 9> localRotation(const std::array<float, 3>& hpbDegrees) {
    const double k = std::numbers::pi / 180.0;
    const double ch = std::cos(hpbDegrees[0] * k), sh = std::sin(hpbDegrees[0] * k);
    const double cp = std::cos(hpbDegrees[1] * k), sp = std::sin(hpbDegrees[1] * k);
    const double cb = std::cos(hpbDegrees[2] * k), sb = std::sin(hpbDegrees[2] * k);
    // Ry(h) * Rx(p) * Rz(b)
    return {ch * cb + sh * sp * sb,  -ch * sb + sh * sp * cb, sh * cp, cp * sb, cp * cb, -sp,
            -sh * cb + ch * sp * sb, sh * sb + ch * sp * cb,  ch * cp};
}

// Adds the mirrored copies of the object's triangles. Each non-empty set of
// the flagged axes reflects the object once; an odd number of reflections
// turns the winding over, so the copies' corners are listed backwards.
void addMirroredCopies(const MqoParsedObject& object, MqoObjectMesh* mesh) {
    const int axes = object.mirrorAxis & 7;
    if (object.mirror == 0 || axes == 0 || mesh->triangles.empty()) return;
    const std::array<double, 9> r = localRotation(object.rotation);
    const std::array<float, 3>& t = object.translation;
    const size_t originals = object.vertices.size();
    const size_t ownTriangles = mesh->triangles.size();
    std::vector<int32_t> copyOf(originals);
    for (int set = 1; set < 8; ++set) {
        if ((set & axes) != set) continue;
        for (size_t i = 0; i < originals; ++i) {
            const MqoVec3& p = object.vertices[i];
            const double d[3] = {p.x - t[0], p.y - t[1], p.z - t[2]};
            // Local coordinates: the rotation's transpose.
            double local[3];
            for (int a = 0; a < 3; ++a) local[a] = r[a] * d[0] + r[3 + a] * d[1] + r[6 + a] * d[2];
            bool moved = false;
            for (int a = 0; a < 3; ++a) {
                if (!(set & (1 << a))) continue;
                // A joined mirror keeps the vertices near the plane where they are.
                if (object.mirror == 2 && std::abs(local[a]) <= object.mirrorDistance) continue;
                local[a] = -local[a];
                moved = true;
            }
            if (!moved) {
                copyOf[i] = static_cast<int32_t>(i);
                continue;
            }
            copyOf[i] = static_cast<int32_t>(mesh->positions.size());
            MqoVec3 q;
            q.x = static_cast<float>(t[0] + r[0] * local[0] + r[1] * local[1] + r[2] * local[2]);
            q.y = static_cast<float>(t[1] + r[3] * local[0] + r[4] * local[1] + r[5] * local[2]);
            q.z = static_cast<float>(t[2] + r[6] * local[0] + r[7] * local[1] + r[8] * local[2]);
            mesh->positions.push_back(q);
        }
        const bool reversed = std::popcount(static_cast<unsigned>(set)) % 2 == 1;
        for (size_t k = 0; k < ownTriangles; ++k) {
            MqoMeshTriangle copy = mesh->triangles[k];
            for (int32_t& v : copy.vertex) v = copyOf[v];
            if (reversed) {
                std::swap(copy.vertex[1], copy.vertex[2]);
                std::swap(copy.corner[1], copy.corner[2]);
            }
            mesh->triangles.push_back(copy);
        }
    }
}

}  // namespace

MqoFaceOutcome mqoTriangulateFace(std::span<const MqoVec3> vertices,
                                  std::span<const MqoFaceCorner> corners,
                                  std::vector<MqoCornerTriangle>* triangles,
                                  MqoTriangulationScratch* scratch) {
    triangles->clear();
    if (corners.size() < 3) return MqoFaceOutcome::kEdge;
    for (const MqoFaceCorner& corner : corners) {
        if (corner.vertexIndex < 0 || static_cast<size_t>(corner.vertexIndex) >= vertices.size()) {
            return MqoFaceOutcome::kBadIndex;
        }
    }
    if (corners.size() > static_cast<size_t>(kMqoMaxFaceCorners)) {
        return MqoFaceOutcome::kUntriangulable;
    }
    if (corners.size() == 3) {  // the common case, without the plane
        const MqoVec3 n =
            mqoTriangleNormal(vertices[corners[0].vertexIndex], vertices[corners[1].vertexIndex],
                              vertices[corners[2].vertexIndex]);
        if (isZero(n)) return MqoFaceOutcome::kDegenerate;
        triangles->push_back({0, 1, 2});
        return MqoFaceOutcome::kTriangles;
    }
    const MqoFaceOutcome outcome = clipEars(vertices, corners, triangles, scratch);
    if (outcome != MqoFaceOutcome::kTriangles) triangles->clear();
    return outcome;
}

MqoVec3 mqoTriangleNormal(const MqoVec3& a, const MqoVec3& b, const MqoVec3& c) {
    const MqoVec3 u{a.x - b.x, a.y - b.y, a.z - b.z};
    const MqoVec3 w{c.x - b.x, c.y - b.y, c.z - b.z};
    const MqoVec3 n{u.y * w.z - u.z * w.y, u.z * w.x - u.x * w.z, u.x * w.y - u.y * w.x};
    // The length in double, so tiny but valid triangles do not underflow to 0.
    const double length = std::sqrt(double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z);
    if (!(length > 0.0) || !std::isfinite(length)) return MqoVec3{};  // degenerate
    return {static_cast<float>(n.x / length), static_cast<float>(n.y / length),
            static_cast<float>(n.z / length)};
}

MqoObjectMesh mqoTriangulateObject(const MqoParsedObject& object, int materialCount) {
    MqoObjectMesh mesh;
    mesh.positions = object.vertices;
    MqoTriangulationScratch scratch;
    std::vector<MqoCornerTriangle> triangles;
    for (const MqoFaceEntry& face : object.faces) {
        ++mesh.stats.facesRead;
        if (face.cornerCount < 3) {
            ++mesh.stats.skippedEdge;
            continue;
        }
        if (face.cornerCount > kMqoMaxFaceCorners) {
            ++mesh.stats.skippedUntriangulable;
            continue;
        }
        // No material: the default one, after the file's. Without a Material
        // chunk material 0 is that default too.
        const int batch = face.material < 0 ? materialCount : face.material;
        const bool materialExists = face.material < std::max(materialCount, 1);
        if (!materialExists || face.cornersRead < face.cornerCount) {
            ++mesh.stats.skippedBadIndex;
            continue;
        }
        const std::span<const MqoFaceCorner> corners = mqoFaceCorners(object, face);
        switch (mqoTriangulateFace(object.vertices, corners, &triangles, &scratch)) {
            case MqoFaceOutcome::kTriangles:
                break;
            case MqoFaceOutcome::kEdge:
                ++mesh.stats.skippedEdge;
                continue;
            case MqoFaceOutcome::kDegenerate:
                ++mesh.stats.skippedDegenerate;
                continue;
            case MqoFaceOutcome::kBadIndex:
                ++mesh.stats.skippedBadIndex;
                continue;
            case MqoFaceOutcome::kUntriangulable:
                ++mesh.stats.skippedUntriangulable;
                continue;
        }
        for (const MqoCornerTriangle& triangle : triangles) {
            MqoMeshTriangle& out = mesh.triangles.emplace_back();
            for (int j = 0; j < 3; ++j) {
                out.corner[j] = face.firstCorner + triangle[j];
                out.vertex[j] = corners[triangle[j]].vertexIndex;
            }
            out.batch = batch;
        }
    }
    addMirroredCopies(object, &mesh);
    mesh.stats.trianglesMade = static_cast<int64_t>(mesh.triangles.size());
    return mesh;
}

std::vector<MqoVec3> mqoComputeVertexNormals(const MqoObjectMesh& mesh) {
    const std::vector<MqoVec3>& p = mesh.positions;
    std::vector<MqoVec3> normals(p.size());
    // Unweighted sums; a degenerate triangle adds (0, 0, 0).
    for (const MqoMeshTriangle& triangle : mesh.triangles) {
        const std::array<int32_t, 3>& v = triangle.vertex;
        const MqoVec3 n = mqoTriangleNormal(p[v[0]], p[v[1]], p[v[2]]);
        for (int32_t index : v) addTo(normals[index], n);
    }
    for (MqoVec3& n : normals) {
        if (isZero(n)) continue;
        const double length = std::sqrt(double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z);
        if (length == 0.0 || !std::isfinite(length)) continue;
        n = {static_cast<float>(n.x / length), static_cast<float>(n.y / length),
             static_cast<float>(n.z / length)};
    }
    return normals;
}

void mqoBuildObjects(MqoModel* model, std::span<const MqoMaterialEntry> materials, double scale,
                     std::span<const MqoParsedObject> objects) {
    model->objects.reserve(model->objects.size() + objects.size());
    for (const MqoParsedObject& object : objects) {
        mqoBuildObject(model, object, materials, scale);
    }
}

void mqoBuildObject(MqoModel* model, const MqoParsedObject& object,
                    std::span<const MqoMaterialEntry> materials, double scale) {
    const int materialCount = static_cast<int>(materials.size());
    const bool hasMaterials = materialCount > 0;
    MqoModelObject& target = model->objects.emplace_back();
    target.name = object.name;
    target.name.back() = '\0';
    target.visible = object.visible;
    target.flatShading = object.shading == 0 ? 1 : 0;

    const MqoObjectMesh mesh = mqoTriangulateObject(object, materialCount);
    target.faceStats = mesh.stats;
    const std::vector<MqoVec3> normals = mqoComputeVertexNormals(mesh);

    // Vertices per batch: the file's materials, then the default one.
    std::vector<int64_t> counters(materialCount + 1, 0);
    int batchCount = 0;
    for (const MqoMeshTriangle& triangle : mesh.triangles) {
        counters[triangle.batch] += 3;
        batchCount = std::max(batchCount, triangle.batch + 1);
    }
    target.batches.resize(batchCount);

    constexpr MqoColour kWhite = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int b = 0; b < batchCount; ++b) {
        MqoBatch& batch = target.batches[b];
        // A batch holds at most what an int counts; a larger one stays empty.
        batch.vertexCount = counters[b] <= INT32_MAX - 2 ? static_cast<int32_t>(counters[b]) : 0;
        batch.hasMaterial = hasMaterials ? 1 : 0;
        if (batch.vertexCount == 0) continue;
        batch.baseColor = kWhite;
        if (b < materialCount) {
            const MqoMaterialEntry& material = materials[b];
            batch.diffuse = material.diffuse;
            batch.ambient = material.ambient;
            batch.specular = material.specular;
            batch.emission = material.emission;
            batch.specularPower = material.specularPower;
            batch.baseColor = material.baseColor;
            // Only a texture that was found and read: otherwise the material's colour.
            batch.textured = material.hasTexture && material.textureSlot >= 0 ? 1 : 0;
            if (batch.textured) {
                batch.textureSlot = material.textureSlot;
                batch.textureHandle = material.textureHandle;
            }
        } else if (hasMaterials) {
            // Faces without a material beside faces with one: GL's own default
            // material, sent like any other so no colour of the batch before
            // it stays on them.
            batch.diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
            batch.ambient = {0.2f, 0.2f, 0.2f, 1.0f};
            batch.specular = {0.0f, 0.0f, 0.0f, 1.0f};
            batch.emission = {0.0f, 0.0f, 0.0f, 1.0f};
        }
        if (batch.textured) {
            batch.texturedVertices.resize(batch.vertexCount);
        } else {
            batch.plainVertices.resize(batch.vertexCount);
        }
    }

    // Fill every batch in one pass over the triangles, in file order.
    std::vector<int32_t> filled(batchCount, 0);
    const std::vector<MqoVec3>& p = mesh.positions;
    for (const MqoMeshTriangle& triangle : mesh.triangles) {
        MqoBatch& batch = target.batches[triangle.batch];
        int32_t& f = filled[triangle.batch];
        if (f + 3 > batch.vertexCount) continue;
        const std::array<int32_t, 3>& v = triangle.vertex;
        const MqoVec3 n = mqoTriangleNormal(p[v[0]], p[v[1]], p[v[2]]);
        for (int j = 0; j < 3; ++j, ++f) {
            const MqoVec3& q = p[v[j]];
            const MqoVec3 position{static_cast<float>(q.x * scale), static_cast<float>(q.y * scale),
                                   static_cast<float>(q.z * scale)};
            const MqoVec3 normal = cornerNormal(n, normals[v[j]], object.facet);
            if (batch.textured) {
                batch.texturedVertices[f] = {position, normal,
                                             object.corners[triangle.corner[j]].uv};
            } else {
                batch.plainVertices[f] = {position, normal};
            }
        }
    }
}
