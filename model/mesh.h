// Mesh building: parsed objects (mqo_records.h) become the model's objects,
// one triangle list per material.
//
// Every face reaches the vertex normals and the batches through one function,
// mqoTriangulateFace: a face of n corners becomes n - 2 triangles by ear
// clipping in its best-fit plane, so concave and slightly bent faces come out
// as their author drew them. A convex face gives the fan from corner 0:
// (0, 1, 2), (0, 2, 3) ...; every triangle keeps the face's winding.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "morun/model.h"
#include "mqo_records.h"

// One triangle of a face: three positions in the face's corner list.
using MqoCornerTriangle = std::array<int, 3>;

enum class MqoFaceOutcome { kTriangles, kEdge, kDegenerate, kBadIndex, kUntriangulable };

// Working storage of mqoTriangulateFace, reused from face to face.
struct MqoTriangulationScratch {
    std::vector<double> u, v;     // corners projected on the best-fit plane
    std::vector<int> next, prev;  // the polygon still to cut, as a ring
};

// Replaces `triangles` with the face's triangles in drawing order, or empties
// it and says why the face gives none: fewer than three corners (an edge), a
// corner naming no vertex (bad index), no area (degenerate), no ear left to cut
// (untriangulable: the outline crosses itself).
MqoFaceOutcome mqoTriangulateFace(std::span<const MqoVec3> vertices,
                                  std::span<const MqoFaceCorner> corners,
                                  std::vector<MqoCornerTriangle>* triangles,
                                  MqoTriangulationScratch* scratch);

// One triangle of an object, ready to emit: its vertices (into the object's
// positions, mirrored copies after the file's own) and the corners whose
// texture coordinates it takes (into the object's corner store).
struct MqoMeshTriangle {
    std::array<int32_t, 3> vertex{};
    std::array<int32_t, 3> corner{};
    int32_t batch = 0;
};

struct MqoObjectMesh {
    std::vector<MqoVec3> positions;  // the file's vertices, then mirrored copies
    std::vector<MqoMeshTriangle> triangles;
    MqoFaceStats stats;
};

// Every usable face of the object as triangles, with the mirrored copies the
// object's mirror settings ask for; the batch of a face is its material, or
// `materialCount` for a face without one.
MqoObjectMesh mqoTriangulateObject(const MqoParsedObject& object, int materialCount);

// Builds every parsed object into the model, in file order. `materials` is
// empty when the file had no Material chunk.
void mqoBuildObjects(MqoModel* model, std::span<const MqoMaterialEntry> materials, double scale,
                     std::span<const MqoParsedObject> objects);

// One unit normal per position: the unweighted sum of the normals of the
// triangles around it, normalised; (0, 0, 0) for a position no triangle touches.
std::vector<MqoVec3> mqoComputeVertexNormals(const MqoObjectMesh& mesh);

// Builds one object and appends it to the model's objects.
void mqoBuildObject(MqoModel* model, const MqoParsedObject& object,
                    std::span<const MqoMaterialEntry> materials, double scale);

// Unit normal of triangle a, b, c: (a - b) x (c - b), which faces a viewer who
// sees a, b, c run clockwise. (0, 0, 0) for a degenerate triangle.
MqoVec3 mqoTriangleNormal(const MqoVec3& a, const MqoVec3& b, const MqoVec3& c);
