// Mesh building: parsed objects become per-material triangle lists with scaled
// positions, copied texture coordinates and, per corner, the smooth vertex
// normal or the flat triangle normal, chosen by the object's smoothing angle.
// Faces are cut into triangles in one place, mqoFaceTriangles, for the vertex
// normals and the batches alike.
#include "mesh.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "morun/console.h"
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

// Every corner read names an existing vertex; a face whose corners were not
// read has none to check.
bool cornersAreUsable(const MqoParsedObject& object, const MqoFaceEntry& face) {
    const size_t vertexCount = object.vertices.size();
    for (const MqoFaceCorner& corner : mqoFaceCorners(object, face)) {
        if (corner.vertexIndex < 0 || static_cast<size_t>(corner.vertexIndex) >= vertexCount) {
            return false;
        }
    }
    return true;
}

// Faces naming a vertex or a material that does not exist are left out of the
// normals and the batches. Without a Material chunk, material 0 is the only one.
bool faceIsUsable(const MqoParsedObject& object, const MqoFaceEntry& face, int materialCount) {
    return face.material < std::max(materialCount, 1) && cornersAreUsable(object, face);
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

// The triangle's corners as vertex indices.
std::array<int, 3> triangleVertices(std::span<const MqoFaceCorner> corners,
                                    const MqoCornerTriangle& triangle) {
    return {corners[triangle[0]].vertexIndex, corners[triangle[1]].vertexIndex,
            corners[triangle[2]].vertexIndex};
}

}  // namespace

void mqoFaceTriangles(const MqoFaceEntry& face, std::vector<MqoCornerTriangle>* triangles) {
    // A fan from corner 0. Sized, then filled: the common sizes cost no
    // allocation and no capacity test per triangle.
    const int count = mqoFaceCornerCountIsBuilt(face.cornersRead) ? face.cornersRead - 2 : 0;
    triangles->resize(count);
    for (int k = 0; k < count; ++k) (*triangles)[k] = {0, k + 1, k + 2};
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

std::vector<MqoVec3> mqoComputeVertexNormals(const MqoParsedObject& object, int materialCount) {
    const std::vector<MqoVec3>& p = object.vertices;
    std::vector<MqoVec3> normals(p.size());
    std::vector<MqoCornerTriangle> triangles;
    for (const MqoFaceEntry& face : object.faces) {
        if (!faceIsUsable(object, face, materialCount)) continue;
        mqoFaceTriangles(face, &triangles);
        // Unweighted sums; a degenerate triangle adds (0, 0, 0).
        for (const MqoCornerTriangle& triangle : triangles) {
            const std::array<int, 3> v = triangleVertices(mqoFaceCorners(object, face), triangle);
            const MqoVec3 n = mqoTriangleNormal(p[v[0]], p[v[1]], p[v[2]]);
            for (int index : v) addTo(normals[index], n);
        }
    }
    for (MqoVec3& n : normals) {
        if (isZero(n)) continue;
        const double length = std::sqrt(double{n.x} * n.x + double{n.y} * n.y + double{n.z} * n.z);
        if (length == 0.0) continue;
        n = {static_cast<float>(n.x / length), static_cast<float>(n.y / length),
             static_cast<float>(n.z / length)};
    }
    return normals;
}

void mqoBuildObjects(MqoModel* model, std::span<const MqoMaterialEntry> materials, double scale,
                     std::span<const MqoParsedObject> objects) {
    for (const MqoParsedObject& object : objects) {
        // Past the limit nothing is built; mqoBuildObject prints the message.
        const std::vector<MqoVec3> normals =
            model->objects.size() < kMqoMaxKeptObjects
                ? mqoComputeVertexNormals(object, static_cast<int>(materials.size()))
                : std::vector<MqoVec3>();
        mqoBuildObject(model, object, normals, materials, scale);
    }
}

void mqoBuildObject(MqoModel* model, const MqoParsedObject& object,
                    std::span<const MqoVec3> vertexNormals,
                    std::span<const MqoMaterialEntry> materials, double scale) {
    if (model->objects.size() >= kMqoMaxKeptObjects) {
        consolePrintf("MQOファイル読み込み：　最大オブジェクト数を超えました[%d]\n",
                      kMqoMaxKeptObjects + 1);
        return;
    }
    const int materialCount = static_cast<int>(materials.size());
    const bool hasMaterials = materialCount > 0;
    MqoModelObject& target = model->objects.emplace_back();
    target.name = object.name;
    target.name.back() = '\0';
    target.visible = object.visible;
    target.flatShading = object.shading == 0 ? 1 : 0;

    // Vertices per material. Any corner count raises the batch count, but
    // only faces with triangles add vertices.
    std::vector<int> counters(std::max(materialCount, 1), 0);
    int batchCount = 0;
    std::vector<MqoCornerTriangle> triangles;
    for (const MqoFaceEntry& face : object.faces) {
        if (face.material < 0 || !faceIsUsable(object, face, materialCount)) {
            continue;
        }
        mqoFaceTriangles(face, &triangles);
        counters[face.material] += 3 * static_cast<int>(triangles.size());
        batchCount = std::max(batchCount, face.material + 1);
    }
    target.batches.resize(batchCount);

    constexpr MqoColour kWhite = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int b = 0; b < batchCount; ++b) {
        MqoBatch& batch = target.batches[b];
        batch.vertexCount = counters[b];
        batch.hasMaterial = hasMaterials ? 1 : 0;
        if (batch.vertexCount == 0) continue;
        const MqoColour* colour = &kWhite;
        if (hasMaterials) {
            const MqoMaterialEntry& material = materials[b];
            batch.diffuse = material.diffuse;
            batch.ambient = material.ambient;
            batch.specular = material.specular;
            batch.emission = material.emission;
            batch.specularPower = material.specularPower;
            batch.textured = material.hasTexture;
            colour = &material.baseColor;
            // -1 from a failed registration is kept as all bits set.
            if (batch.textured) batch.textureHandle = static_cast<uint32_t>(material.textureHandle);
        }
        if (batch.textured) {
            batch.texturedVertices.resize(batch.vertexCount);
        } else {
            batch.plainVertices.resize(batch.vertexCount);
        }
        mqoFillBatch(&batch, *colour, object, b, vertexNormals, object.facet, scale);
    }
}

void mqoFillBatch(MqoBatch* batch, const MqoColour& colour, const MqoParsedObject& object,
                  int material, std::span<const MqoVec3> vertexNormals, float facetDegrees,
                  double scale) {
    batch->baseColor = colour;
    const std::vector<MqoVec3>& p = object.vertices;
    if (vertexNormals.size() < p.size()) return;  // not this object's normals
    // The array that is used; the batch may have been sized for fewer faces.
    const size_t capacity =
        batch->textured ? batch->texturedVertices.size() : batch->plainVertices.size();
    size_t f = 0;
    std::vector<MqoCornerTriangle> triangles;
    for (const MqoFaceEntry& face : object.faces) {
        if (face.material != material || !cornersAreUsable(object, face)) continue;
        const std::span<const MqoFaceCorner> corners = mqoFaceCorners(object, face);
        mqoFaceTriangles(face, &triangles);
        for (const MqoCornerTriangle& triangle : triangles) {
            const std::array<int, 3> v = triangleVertices(corners, triangle);
            const MqoVec3 n = mqoTriangleNormal(p[v[0]], p[v[1]], p[v[2]]);
            for (int j = 0; j < 3 && f < capacity; ++j, ++f) {
                const MqoFaceCorner& corner = corners[triangle[j]];
                const MqoVec3& q = p[corner.vertexIndex];
                const MqoVec3 position{static_cast<float>(q.x * scale),
                                       static_cast<float>(q.y * scale),
                                       static_cast<float>(q.z * scale)};
                const MqoVec3 normal =
                    cornerNormal(n, vertexNormals[corner.vertexIndex], facetDegrees);
                if (batch->textured) {
                    batch->texturedVertices[f] = {position, normal, corner.uv};
                } else {
                    batch->plainVertices[f] = {position, normal};
                }
            }
        }
    }
}
