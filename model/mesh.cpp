// Mesh building: parsed objects become per-material triangle lists with scaled
// positions, copied texture coordinates and, per corner, the smooth vertex
// normal or the flat triangle normal, chosen by the object's smoothing angle.
//
// A quadrilateral (0, 1, 2, 3) is always cut into (0, 1, 2) and (0, 2, 3), in
// the vertex normals and in the batches alike.
#include <algorithm>
#include <cmath>
#include <new>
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

// A triangle or quadrilateral whose corners name existing vertices; other
// corner counts read no indices and have none to check.
bool cornersAreUsable(const MqoFaceEntry& face, size_t vertexCount) {
    if (face.cornerCount != 3 && face.cornerCount != 4) return true;
    for (int j = 0; j < face.cornerCount; ++j) {
        const int index = face.vertexIndex[j];
        if (index < 0 || static_cast<size_t>(index) >= vertexCount) return false;
    }
    return true;
}

// Faces naming a vertex or a material that does not exist are left out of the
// normals and the batches. Without a Material chunk, material 0 is the only one.
bool faceIsUsable(const MqoFaceEntry& face, size_t vertexCount, int materialCount) {
    return face.material < std::max(materialCount, 1) && cornersAreUsable(face, vertexCount);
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

void releaseObject(MqoModelObject& object) {
    for (int j = 0; j < object.batchCount; ++j) {
        delete[] object.batches[j].plainVertices;
        delete[] object.batches[j].texturedVertices;
    }
    delete[] object.batches;
    object = MqoModelObject{};
}

}  // namespace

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
    for (const MqoFaceEntry& face : object.faces) {
        if (!faceIsUsable(face, p.size(), materialCount)) continue;
        const auto& v = face.vertexIndex;
        // Unweighted sums; a degenerate triangle adds (0, 0, 0).
        if (face.cornerCount == 3 || face.cornerCount == 4) {
            const MqoVec3 n = mqoTriangleNormal(p[v[0]], p[v[1]], p[v[2]]);
            for (int j : {0, 1, 2}) addTo(normals[v[j]], n);
        }
        if (face.cornerCount == 4) {
            const MqoVec3 n = mqoTriangleNormal(p[v[0]], p[v[2]], p[v[3]]);
            for (int j : {0, 2, 3}) addTo(normals[v[j]], n);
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
        const std::vector<MqoVec3> normals =
            mqoComputeVertexNormals(object, static_cast<int>(materials.size()));
        mqoBuildObject(model, object, normals, materials, scale);
    }
}

void mqoBuildObject(MqoModel* model, const MqoParsedObject& object,
                    std::span<const MqoVec3> vertexNormals,
                    std::span<const MqoMaterialEntry> materials, double scale) {
    const int materialCount = static_cast<int>(materials.size());
    const bool hasMaterials = materialCount > 0;
    MqoModelObject& target = model->objects[model->objectCount];
    target = MqoModelObject{};
    target.name = object.name;
    target.name.back() = '\0';
    target.visible = object.visible;
    target.flatShading = object.shading == 0 ? 1 : 0;

    // Vertices per material. Any corner count raises batchCount, but only
    // triangles and quadrilaterals add vertices.
    std::vector<int> counters(std::max(materialCount, 1), 0);
    int batchCount = 0;
    for (const MqoFaceEntry& face : object.faces) {
        if (face.material < 0 || !faceIsUsable(face, object.vertices.size(), materialCount)) {
            continue;
        }
        if (face.cornerCount == 3) counters[face.material] += 3;
        if (face.cornerCount == 4) counters[face.material] += 6;
        batchCount = std::max(batchCount, face.material + 1);
    }
    if (batchCount > 0) {
        target.batches = new (std::nothrow) MqoBatch[batchCount]();
        target.batchCount = target.batches ? batchCount : 0;
    }

    constexpr MqoColour kWhite = {1.0f, 1.0f, 1.0f, 1.0f};
    for (int b = 0; b < target.batchCount; ++b) {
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
            batch.texturedVertices = new (std::nothrow) MqoVertexPNT[batch.vertexCount]();
            if (!batch.texturedVertices) batch.vertexCount = 0;
        } else {
            batch.plainVertices = new (std::nothrow) MqoVertexPN[batch.vertexCount]();
            if (!batch.plainVertices) batch.vertexCount = 0;
        }
        if (batch.vertexCount > 0) {
            mqoFillBatch(&batch, *colour, object, b, vertexNormals, object.facet, scale);
        }
    }

    ++model->objectCount;
    if (model->objectCount == kMqoObjectSlots) {
        consolePrintf("MQOファイル読み込み：　最大オブジェクト数を超えました[%d]\n",
                      model->objectCount);
        model->objectCount = kMqoMaxKeptObjects;
        // Nothing can reach the dropped object any more: release it now.
        releaseObject(model->objects[kMqoMaxKeptObjects]);
    }
}

void mqoFillBatch(MqoBatch* batch, const MqoColour& colour, const MqoParsedObject& object,
                  int material, std::span<const MqoVec3> vertexNormals, float facetDegrees,
                  double scale) {
    batch->baseColor = colour;
    const std::vector<MqoVec3>& p = object.vertices;
    if (vertexNormals.size() < p.size()) return;  // not this object's normals
    int f = 0;
    auto emit = [&](const MqoFaceEntry& face, int corner, const MqoVec3& triangleNormal) {
        if (f >= batch->vertexCount) return;  // the batch was sized for fewer faces
        const int index = face.vertexIndex[corner];
        const MqoVec3 position{static_cast<float>(p[index].x * scale),
                               static_cast<float>(p[index].y * scale),
                               static_cast<float>(p[index].z * scale)};
        const MqoVec3 normal = cornerNormal(triangleNormal, vertexNormals[index], facetDegrees);
        if (batch->textured) {
            batch->texturedVertices[f] = {position, normal, face.cornerUV[corner]};
        } else {
            batch->plainVertices[f] = {position, normal};
        }
        ++f;
    };
    for (const MqoFaceEntry& face : object.faces) {
        if (face.material != material || !cornersAreUsable(face, p.size())) continue;
        const auto& v = face.vertexIndex;
        if (face.cornerCount == 3 || face.cornerCount == 4) {
            const MqoVec3 n = mqoTriangleNormal(p[v[0]], p[v[1]], p[v[2]]);
            for (int j : {0, 1, 2}) emit(face, j, n);
        }
        if (face.cornerCount == 4) {
            const MqoVec3 n = mqoTriangleNormal(p[v[0]], p[v[2]], p[v[3]]);
            for (int j : {0, 2, 3}) emit(face, j, n);
        }
    }
}
