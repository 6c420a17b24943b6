// Mesh building: parsed objects (mqo_records.h) become the model's objects,
// one triangle list per material.
//
// Every face reaches the vertex normals and the batches through one function,
// mqoFaceTriangles: a triangle (0, 1, 2) is itself, a quadrilateral
// (0, 1, 2, 3) is cut into (0, 1, 2) and (0, 2, 3).
#pragma once

#include <array>
#include <span>
#include <vector>

#include "mqo_records.h"
#include "morun/model.h"

// One triangle of a face: three positions in the face's corner list.
using MqoCornerTriangle = std::array<int, 3>;

// Replaces `triangles` with the face's triangles, in drawing order: (0, 1, 2)
// for a triangle, (0, 1, 2) and (0, 2, 3) for a quadrilateral, none for a face
// whose corners were not read. The vector's storage is reused from call to call.
void mqoFaceTriangles(const MqoFaceEntry& face, std::vector<MqoCornerTriangle>* triangles);

// Builds every parsed object into the model, in file order. `materials` is
// empty when the file had no Material chunk.
void mqoBuildObjects(MqoModel* model, std::span<const MqoMaterialEntry> materials, double scale,
                     std::span<const MqoParsedObject> objects);

// One unit normal per vertex: the unweighted sum of the normals of the
// triangles of the usable faces around it, normalised; (0, 0, 0) for a vertex
// no face touches.
std::vector<MqoVec3> mqoComputeVertexNormals(const MqoParsedObject& object, int materialCount);

// Builds one object and appends it to the model's objects. An object past
// kMqoMaxKeptObjects prints the limit message and is not built.
void mqoBuildObject(MqoModel* model, const MqoParsedObject& object,
                    std::span<const MqoVec3> vertexNormals,
                    std::span<const MqoMaterialEntry> materials, double scale);

// Fills the batch's vertex array (already sized) with the triangles of the
// faces of `material`. A corner takes its triangle's normal when that lies
// more than `facetDegrees` from the vertex normal, else the vertex normal.
void mqoFillBatch(MqoBatch* batch, const MqoColour& colour, const MqoParsedObject& object,
                  int material, std::span<const MqoVec3> vertexNormals, float facetDegrees,
                  double scale);

// Unit normal of triangle a, b, c: (a - b) x (c - b), which faces a viewer who
// sees a, b, c run clockwise. (0, 0, 0) for a degenerate triangle.
MqoVec3 mqoTriangleNormal(const MqoVec3& a, const MqoVec3& b, const MqoVec3& c);
