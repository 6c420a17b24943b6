#include "model/mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "morun/model.h"
#include "tests/model/model_fixtures.h"

namespace {

using modeltest::ModelPtr;

// A face as the parser reads it: its vertex indices, material and corner count.
struct Face {
    std::vector<int> corners;  // read: only for a count that is built
    int material = 0;
    int cornerCount = 0;  // as written
};

Face face(std::vector<int> corners, int material) {
    const int count = static_cast<int>(corners.size());
    return {std::move(corners), material, count};
}

// The faces go into the object's corner store in order, corner j at
// (0.1 (j + 1), 0.2 (j + 1)).
MqoParsedObject object(std::vector<MqoVec3> vertices, const std::vector<Face>& faces,
                       float facet = 0.0f) {
    MqoParsedObject o;
    std::strcpy(o.name.data(), "\"obj\"");
    o.visible = 15;
    o.shading = 1;
    o.facet = facet;
    o.vertices = std::move(vertices);
    for (const Face& f : faces) {
        MqoFaceEntry& entry = o.faces.emplace_back();
        entry.cornerCount = f.cornerCount;
        entry.material = f.material;
        entry.firstCorner = static_cast<int32_t>(o.corners.size());
        entry.cornersRead = static_cast<int32_t>(f.corners.size());
        for (size_t j = 0; j < f.corners.size(); ++j) {
            o.corners.push_back({f.corners[j], {0.1f * (j + 1), 0.2f * (j + 1)}});
        }
    }
    return o;
}

// A textured material's texture is in pool slot textureHandle - 1, as an
// uploader without functions names them.
MqoMaterialEntry material(float r, bool textured = false, int textureHandle = 0) {
    MqoMaterialEntry m;
    m.baseColor = {r, 0.5f, 0.25f, 0.75f};
    m.diffuse = {r * 0.8f, 0.4f, 0.2f, 0.75f};
    m.ambient = {r * 0.6f, 0.3f, 0.15f, 0.75f};
    m.emission = {0.0f, 0.0f, 0.0f, 0.75f};
    m.specular = {r * 0.1f, 0.05f, 0.025f, 0.75f};
    m.specularPower = 5.0f;
    m.hasTexture = textured ? 1 : 0;
    m.textureSlot = textured && textureHandle > 0 ? textureHandle - 1 : -1;
    m.textureHandle = static_cast<uint32_t>(textureHandle);
    return m;
}

// Builds one object the way loading does.
ModelPtr build(const std::vector<MqoParsedObject>& objects,
               const std::vector<MqoMaterialEntry>& materials, double scale = 1.0) {
    auto model = std::make_unique<MqoModel>();
    mqoBuildObjects(model.get(), materials, scale, objects);
    return model;
}

MqoVec3 positionOf(const MqoBatch& b, int i) {
    return b.textured ? b.texturedVertices[i].position : b.plainVertices[i].position;
}
MqoVec3 normalOf(const MqoBatch& b, int i) {
    return b.textured ? b.texturedVertices[i].surfaceNormal : b.plainVertices[i].surfaceNormal;
}

void expectVec(const MqoVec3& got, MqoVec3 want, float tolerance = 1e-6f) {
    EXPECT_NEAR(got.x, want.x, tolerance);
    EXPECT_NEAR(got.y, want.y, tolerance);
    EXPECT_NEAR(got.z, want.z, tolerance);
}

bool isFinite(const MqoVec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Two triangles at a right angle sharing the edge from S0 = vertex 0 to S1 =
// vertex 1: A = (S0, S1, P) faces +z, B = (S1, S0, Q) faces +x. At S0 and S1
// the vertex normal lies 45 degrees from either triangle's normal.
const std::vector<MqoVec3> kHinge = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
const MqoVec3 kUpZ{0, 0, 1};
const MqoVec3 kUpX{1, 0, 0};
const MqoVec3 kHalfway{static_cast<float>(M_SQRT1_2), 0, static_cast<float>(M_SQRT1_2)};

TEST(MeshBuild, QuadBecomesTwoClockwiseTriangles) {
    // Seen from +z (x right, y up) the corners run clockwise.
    const std::vector<MqoVec3> square = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    for (bool textured : {false, true}) {
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << "textured " << textured << ", scale " << scale);
            const auto model =
                build({object(square, {face({0, 1, 2, 3}, 0)})}, {material(1, textured, 4)}, scale);
            ASSERT_EQ(std::ssize(model->objects), 1);
            ASSERT_EQ(std::ssize(model->objects[0].batches), 1);
            const MqoBatch& b = model->objects[0].batches[0];
            ASSERT_EQ(b.vertexCount, 6);
            ASSERT_EQ(b.textured, textured ? 1 : 0);
            ASSERT_EQ(textured ? b.texturedVertices.size() : b.plainVertices.size(), 6u);
            const int corners[6] = {0, 1, 2, 0, 2, 3};
            for (int i = 0; i < 6; ++i) {
                const MqoVec3& p = square[corners[i]];
                const float s = static_cast<float>(scale);
                expectVec(positionOf(b, i), {p.x * s, p.y * s, p.z * s});
                expectVec(normalOf(b, i), kUpZ);
                if (textured) {
                    EXPECT_FLOAT_EQ(b.texturedVertices[i].texCoord[0], 0.1f * (corners[i] + 1));
                    EXPECT_FLOAT_EQ(b.texturedVertices[i].texCoord[1], 0.2f * (corners[i] + 1));
                }
            }
            // Counter-clockwise normal of each emitted triangle points away from
            // the front: the stored normal is its opposite.
            for (int t = 0; t < 2; ++t) {
                const MqoVec3 a = positionOf(b, 3 * t), c1 = positionOf(b, 3 * t + 1),
                              c2 = positionOf(b, 3 * t + 2);
                const float e1[3] = {c1.x - a.x, c1.y - a.y, c1.z - a.z};
                const float e2[3] = {c2.x - a.x, c2.y - a.y, c2.z - a.z};
                EXPECT_LT(e1[0] * e2[1] - e1[1] * e2[0], 0.0f) << "triangle " << t;
            }
            EXPECT_EQ(b.textureHandle, textured ? 4u : 0u);
            EXPECT_EQ(b.textureSlot, textured ? 3 : -1);
        }
    }
}

TEST(MeshBuild, FacetAngleChoosesVertexOrTriangleNormal) {
    struct Case {
        float facet;
        bool smooth;
    };
    const Case cases[] = {{0.0f, false}, {30.0f, false}, {44.0f, false},
                          {46.0f, true}, {59.5f, true},  {180.0f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.facet);
        const auto model = build(
            {object(kHinge, {face({0, 1, 2}, 0), face({1, 0, 3}, 0)}, c.facet)}, {material(1)});
        const MqoBatch& b = model->objects[0].batches[0];
        ASSERT_EQ(b.vertexCount, 6);
        // A = corners S0, S1, P; B = corners S1, S0, Q.
        const MqoVec3 sharedA = c.smooth ? kHalfway : kUpZ;
        const MqoVec3 sharedB = c.smooth ? kHalfway : kUpX;
        expectVec(normalOf(b, 0), sharedA);
        expectVec(normalOf(b, 1), sharedA);
        expectVec(normalOf(b, 2), kUpZ);  // P: only A touches it
        expectVec(normalOf(b, 3), sharedB);
        expectVec(normalOf(b, 4), sharedB);
        expectVec(normalOf(b, 5), kUpX);
    }
}

TEST(MeshBuild, SmoothingCrossesMaterialsAndFacesWithoutOne) {
    for (int materialOfB : {-1, 1}) {
        SCOPED_TRACE(materialOfB);
        const auto model =
            build({object(kHinge, {face({0, 1, 2}, 0), face({1, 0, 3}, materialOfB)}, 59.5f)},
                  {material(1), material(0.5f)});
        const MqoModelObject& o = model->objects[0];
        // Without a material B goes to the default batch after the two materials.
        const int batchOfB = materialOfB == -1 ? 2 : 1;
        ASSERT_EQ(std::ssize(o.batches), batchOfB + 1);
        ASSERT_EQ(o.batches[0].vertexCount, 3);
        expectVec(normalOf(o.batches[0], 0), kHalfway);
        expectVec(normalOf(o.batches[0], 1), kHalfway);
        ASSERT_EQ(o.batches[batchOfB].vertexCount, 3);
        expectVec(normalOf(o.batches[batchOfB], 0), kHalfway);
    }
}

TEST(MeshBuild, DegenerateFacesAreSkippedAndCounted) {
    expectVec(mqoTriangleNormal({0, 0, 0}, {0, 1, 0}, {0, 2, 0}), {0, 0, 0});
    expectVec(mqoTriangleNormal({1, 1, 1}, {1, 1, 1}, {1, 1, 1}), {0, 0, 0});

    // A faces +z; D = (S0, S1, R) is collinear, and so is a quad on one spot;
    // neither tilts the normals at S0 and S1 nor reaches a batch.
    std::vector<MqoVec3> vertices = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 2, 0}};
    const MqoParsedObject o = object(vertices, {face({0, 1, 2}, 0), face({0, 1, 3}, 0),
                                                face({3, 3, 3, 3}, 0), face({0, 1, 3, 1, 0}, 0)});
    const auto model = build({o}, {material(1)});
    const MqoModelObject& built = model->objects[0];
    const MqoBatch& b = built.batches[0];
    ASSERT_EQ(b.vertexCount, 3);
    for (int i = 0; i < b.vertexCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(isFinite(normalOf(b, i)));
        expectVec(normalOf(b, i), kUpZ);
    }
    EXPECT_EQ(built.faceStats.facesRead, 4);
    EXPECT_EQ(built.faceStats.trianglesMade, 1);
    EXPECT_EQ(built.faceStats.skippedDegenerate, 3);
}

TEST(MeshBuild, BatchesFollowMaterialIndices) {
    const std::vector<MqoVec3> v = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    // Materials 1, 0, 1: batch 0 holds the middle triangle, batch 1 the others in file order.
    {
        const auto model =
            build({object(v, {face({0, 1, 2}, 1), face({1, 3, 2}, 0), face({2, 1, 0}, 1)})},
                  {material(0.25f), material(0.5f, true, -1)});
        const MqoModelObject& o = model->objects[0];
        ASSERT_EQ(std::ssize(o.batches), 2);
        ASSERT_EQ(o.batches[0].vertexCount, 3);
        ASSERT_EQ(o.batches[1].vertexCount, 6);
        expectVec(positionOf(o.batches[0], 1), v[3]);
        expectVec(positionOf(o.batches[1], 0), v[0]);
        expectVec(positionOf(o.batches[1], 3), v[2]);
        const MqoBatch& plain = o.batches[0];
        EXPECT_EQ(plain.hasMaterial, 1);
        EXPECT_EQ(plain.textured, 0);
        EXPECT_EQ(plain.baseColor, (MqoColour{0.25f, 0.5f, 0.25f, 0.75f}));
        EXPECT_EQ(plain.diffuse, material(0.25f).diffuse);
        EXPECT_EQ(plain.ambient, material(0.25f).ambient);
        EXPECT_EQ(plain.specular, material(0.25f).specular);
        EXPECT_EQ(plain.emission, material(0.25f).emission);
        EXPECT_EQ(plain.specularPower, 5.0f);
        EXPECT_EQ(o.batches[1].textured, 0) << "a failed texture leaves the material's colour";
        EXPECT_EQ(o.batches[1].baseColor, material(0.5f).baseColor);
        EXPECT_TRUE(o.batches[1].texturedVertices.empty());
    }
    // Only material 2 used: two empty batches before it, with no arrays.
    {
        const auto model = build({object(v, {face({0, 1, 2}, 2)})},
                                 {material(0.1f), material(0.2f), material(0.3f)});
        const MqoModelObject& o = model->objects[0];
        ASSERT_EQ(std::ssize(o.batches), 3);
        for (int b : {0, 1}) {
            EXPECT_EQ(o.batches[b].vertexCount, 0);
            EXPECT_TRUE(o.batches[b].plainVertices.empty());
            EXPECT_TRUE(o.batches[b].texturedVertices.empty());
            EXPECT_EQ(o.batches[b].baseColor, (MqoColour{}));
        }
        EXPECT_EQ(o.batches[2].vertexCount, 3);
    }
    // No materials: white, untextured, no material colours to send; faces
    // with M(0) and without M( alike.
    {
        const auto model = build({object(v, {face({0, 1, 2}, 0), face({0, 1, 2}, -1)})}, {});
        const MqoModelObject& o = model->objects[0];
        ASSERT_EQ(std::ssize(o.batches), 1);
        EXPECT_EQ(o.batches[0].vertexCount, 6);
        EXPECT_EQ(o.batches[0].hasMaterial, 0);
        EXPECT_EQ(o.batches[0].textured, 0);
        EXPECT_EQ(o.batches[0].baseColor, (MqoColour{1, 1, 1, 1}));
        EXPECT_EQ(o.batches[0].diffuse, (MqoColour{}));
    }
    // Faces without a material beside materials: the default batch after
    // them, white and with GL's default material, so no colour of the batch
    // drawn before it stays on.
    {
        const auto model = build({object(v, {face({0, 1, 2}, -1), face({1, 3, 2}, 0)})},
                                 {material(0.25f, true, 3)});
        const MqoModelObject& o = model->objects[0];
        ASSERT_EQ(std::ssize(o.batches), 2);
        const MqoBatch& fallback = o.batches[1];
        ASSERT_EQ(fallback.vertexCount, 3);
        expectVec(positionOf(fallback, 0), v[0]);
        EXPECT_EQ(fallback.hasMaterial, 1);
        EXPECT_EQ(fallback.textured, 0);
        EXPECT_EQ(fallback.baseColor, (MqoColour{1, 1, 1, 1}));
        EXPECT_EQ(fallback.diffuse, (MqoColour{0.8f, 0.8f, 0.8f, 1}));
        EXPECT_EQ(fallback.ambient, (MqoColour{0.2f, 0.2f, 0.2f, 1}));
        EXPECT_EQ(fallback.specular, (MqoColour{0, 0, 0, 1}));
        EXPECT_EQ(fallback.emission, (MqoColour{0, 0, 0, 1}));
    }
}

TEST(MeshBuild, FacesNamingWhatDoesNotExistAreSkipped) {
    // Each bad face would tilt the normals at S0 and S1 if it were counted.
    struct Case {
        const char* name;
        Face bad;
        int materials;
    };
    const Case cases[] = {
        {"vertex index past the end", face({1, 0, 4}, 0), 1},
        {"negative vertex index", face({1, 0, -1}, -1), 1},
        {"fourth corner past the end", face({1, 0, 3, 9}, 0), 1},
        {"material past the end", face({1, 0, 3}, 1), 1},
        {"material 1 without a Material chunk", face({1, 0, 3}, 1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MqoMaterialEntry> materials(c.materials, material(1));
        const auto model = build({object(kHinge, {face({0, 1, 2}, 0), c.bad}, 180.0f)}, materials);
        const MqoModelObject& o = model->objects[0];
        ASSERT_EQ(std::ssize(o.batches), 1);
        ASSERT_EQ(o.batches[0].vertexCount, 3);
        expectVec(normalOf(o.batches[0], 0), kUpZ);
        expectVec(normalOf(o.batches[0], 1), kUpZ);
    }
    // A face whose line gave fewer indices than its count, and edges: no
    // batch, each counted under its reason.
    Face shortPentagon = face({0, 1, 2}, 1);
    shortPentagon.cornerCount = 5;
    Face edge = face({}, 1);
    edge.cornerCount = 2;
    const auto model = build({object(kHinge, {face({0, 1, 2}, 0), shortPentagon, edge})},
                             {material(1), material(2)});
    const MqoModelObject& o = model->objects[0];
    ASSERT_EQ(std::ssize(o.batches), 1);
    EXPECT_EQ(o.faceStats.facesRead, 3);
    EXPECT_EQ(o.faceStats.skippedBadIndex, 1);
    EXPECT_EQ(o.faceStats.skippedEdge, 1);
    EXPECT_EQ(o.faceStats.trianglesMade, 1);
}

// Twice the signed area of a triangle in the x, y plane.
double cross2(const MqoVec3& a, const MqoVec3& b, const MqoVec3& c) {
    return double{b.x - a.x} * (c.y - a.y) - double{b.y - a.y} * (c.x - a.x);
}

// Whether point p lies strictly inside triangle a, b, c of the x, y plane.
bool strictlyInside(const MqoVec3& p, const MqoVec3& a, const MqoVec3& b, const MqoVec3& c) {
    const double d1 = cross2(a, b, p), d2 = cross2(b, c, p), d3 = cross2(c, a, p);
    return (d1 > 1e-9 && d2 > 1e-9 && d3 > 1e-9) || (d1 < -1e-9 && d2 < -1e-9 && d3 < -1e-9);
}

// Outlines in the x, y plane (z from `bend` x x y for bent ones). A
// triangulation is right when it has n - 2 triangles, each turning the way the
// outline turns, their areas add up to the outline's, and no corner of the
// outline lies inside any of them: the independent checks of an ear cut.
TEST(MeshBuild, FacesOfAnyCornerCountBecomeTheirTriangles) {
    struct Case {
        const char* name;
        std::vector<std::array<float, 2>> outline;
        float bend;
        MqoFaceOutcome outcome;
    };
    const Case cases[] = {
        {"triangle", {{0, 0}, {0, 1}, {1, 0}}, 0, MqoFaceOutcome::kTriangles},
        {"convex quad", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}, 0, MqoFaceOutcome::kTriangles},
        {"dart: concave at corner 0",
         {{0.5f, 0.4f}, {0, 1}, {0.5f, 0}, {1, 1}},
         0,
         MqoFaceOutcome::kTriangles},
        {"dart: concave at corner 2",
         {{0.5f, 0}, {1, 1}, {0.5f, 0.4f}, {0, 1}},
         0,
         MqoFaceOutcome::kTriangles},
        {"dart: concave at corner 1",
         {{0, 1}, {0.5f, 0.4f}, {1, 1}, {0.5f, 0}},
         0,
         MqoFaceOutcome::kTriangles},
        {"regular hexagon",
         {{1, 0}, {0.5f, -0.87f}, {-0.5f, -0.87f}, {-1, 0}, {-0.5f, 0.87f}, {0.5f, 0.87f}},
         0,
         MqoFaceOutcome::kTriangles},
        {"L of six corners",
         {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}},
         0,
         MqoFaceOutcome::kTriangles},
        {"comb of eight corners",
         {{0, 0}, {0, 3}, {1, 3}, {1, 1}, {2, 1}, {2, 3}, {3, 3}, {3, 0}},
         0,
         MqoFaceOutcome::kTriangles},
        {"corners along a straight edge",
         {{0, 0}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {2, 0}},
         0,
         MqoFaceOutcome::kTriangles},
        {"counter-clockwise L",
         {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}},
         0,
         MqoFaceOutcome::kTriangles},
        {"bent L (non-planar)",
         {{0, 0}, {0, 2}, {1, 2}, {1, 1}, {2, 1}, {2, 0}},
         0.05f,
         MqoFaceOutcome::kTriangles},
        {"bow tie of unequal halves",
         {{0, 0}, {2, 2}, {2, 0}, {0, 1}},
         0,
         MqoFaceOutcome::kUntriangulable},
        {"pentagram",
         {{0, 1}, {0.59f, -0.81f}, {-0.95f, 0.31f}, {0.95f, 0.31f}, {-0.59f, -0.81f}},
         0,
         MqoFaceOutcome::kUntriangulable},
        {"bow tie of equal halves: no area",
         {{0, 0}, {1, 1}, {1, 0}, {0, 1}},
         0,
         MqoFaceOutcome::kDegenerate},
        {"all on one line",
         {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
         0,
         MqoFaceOutcome::kDegenerate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<MqoVec3> vertices;
        std::vector<MqoFaceCorner> corners;
        double area = 0;
        const size_t n = c.outline.size();
        for (size_t i = 0; i < n; ++i) {
            const auto [x, y] = c.outline[i];
            vertices.push_back({x, y, c.bend * x * y});
            // Vertices listed backwards, so corner i is not vertex i.
            corners.push_back({static_cast<int32_t>(n - 1 - i), {}});
            const auto [x2, y2] = c.outline[(i + 1) % n];
            area += double{x} * y2 - double{x2} * y;
        }
        std::reverse(vertices.begin(), vertices.end());
        std::vector<MqoCornerTriangle> triangles = {{9, 9, 9}};  // replaced, not appended to
        MqoTriangulationScratch scratch;
        ASSERT_EQ(mqoTriangulateFace(vertices, corners, &triangles, &scratch), c.outcome);
        if (c.outcome != MqoFaceOutcome::kTriangles) {
            EXPECT_TRUE(triangles.empty());
            continue;
        }
        ASSERT_EQ(triangles.size(), n - 2);
        double sum = 0;
        for (const MqoCornerTriangle& t : triangles) {
            const MqoVec3& a = vertices[corners[t[0]].vertexIndex];
            const MqoVec3& b = vertices[corners[t[1]].vertexIndex];
            const MqoVec3& d = vertices[corners[t[2]].vertexIndex];
            const double twice = cross2(a, b, d);
            EXPECT_GE(twice * area, 0.0) << "a triangle turned over";
            sum += twice;
            for (size_t i = 0; i < n; ++i) {
                EXPECT_FALSE(strictlyInside(vertices[i], a, b, d)) << "corner " << i;
            }
        }
        EXPECT_NEAR(sum, area, 1e-5);
    }
    // A convex face is the fan from corner 0, as quads always were.
    const std::vector<MqoVec3> square = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    const std::vector<MqoFaceCorner> quad = {{0, {}}, {1, {}}, {2, {}}, {3, {}}};
    std::vector<MqoCornerTriangle> triangles;
    MqoTriangulationScratch scratch;
    mqoTriangulateFace(square, quad, &triangles, &scratch);
    EXPECT_EQ(triangles, (std::vector<MqoCornerTriangle>{{0, 1, 2}, {0, 2, 3}}));
}

TEST(MeshBuild, ConcavePentagonKeepsItsUVsAndColourPerCorner) {
    // A square notched from the top down to corner 2, clockwise seen from +z;
    // the fan from corner 0 would cover the notch (its diagonal to corner 3
    // runs through it).
    const std::vector<MqoVec3> v = {{0, 0, 0}, {0, 2, 0}, {1, 0.5f, 0}, {2, 2, 0}, {2, 0, 0}};
    const auto model = build({object(v, {face({0, 1, 2, 3, 4}, 0)})}, {material(1, true, 2)});
    const MqoBatch& b = model->objects[0].batches[0];
    ASSERT_EQ(b.vertexCount, 9);
    double area = 0;
    for (int t = 0; t < 3; ++t) {
        for (int j = 0; j < 3; ++j) {
            const MqoVertexPNT& corner = b.texturedVertices[3 * t + j];
            // The corner's UV came with it: corner k has (0.1 (k + 1), 0.2 (k + 1)).
            int k = 0;
            while (k < 5 && (v[k].x != corner.position.x || v[k].y != corner.position.y)) ++k;
            ASSERT_LT(k, 5);
            EXPECT_FLOAT_EQ(corner.texCoord[0], 0.1f * (k + 1));
            EXPECT_FLOAT_EQ(corner.texCoord[1], 0.2f * (k + 1));
            expectVec(corner.surfaceNormal, kUpZ);
        }
        const double twice =
            cross2(b.texturedVertices[3 * t].position, b.texturedVertices[3 * t + 1].position,
                   b.texturedVertices[3 * t + 2].position);
        EXPECT_LT(twice, 0.0) << "clockwise seen from +z, as the face";
        area += twice;
    }
    EXPECT_NEAR(area, -2.5 * 2, 1e-6) << "the square's 4 less the notch's 1.5, twice";
}

TEST(MeshBuild, ObjectFields) {
    MqoParsedObject flat = object(kHinge, {});
    flat.shading = 0;
    flat.visible = 0;
    const auto model = build({object(kHinge, {face({0, 1, 2}, 0)}), flat}, {});
    EXPECT_STREQ(model->objects[0].name.data(), "\"obj\"");
    EXPECT_EQ(model->objects[0].visible, 15);
    EXPECT_EQ(model->objects[0].flatShading, 0);
    EXPECT_EQ(model->objects[1].visible, 0);
    EXPECT_EQ(model->objects[1].flatShading, 1);
    EXPECT_TRUE(model->objects[1].batches.empty());
}

TEST(MeshBuild, EveryObjectIsKept) {
    std::vector<MqoParsedObject> objects;
    for (int i = 0; i < 75; ++i) {
        objects.push_back(object(kHinge, {face({0, 1, 2}, 0)}));
        std::snprintf(objects.back().name.data(), kMqoNameBytes, "\"o%d\"", i);
    }
    const auto model = build(objects, {material(1)});
    ASSERT_EQ(std::ssize(model->objects), 75);
    EXPECT_STREQ(model->objects[74].name.data(), "\"o74\"");
    EXPECT_EQ(model->objects[74].batches[0].vertexCount, 3);
}

TEST(ModelFree, ReleasesBatchesAndKeepsTheObjectCount) {
    auto model = build({object(kHinge, {face({0, 1, 2}, 0)}), object(kHinge, {})}, {material(1)});
    mqoModelFree(model.get());
    EXPECT_EQ(std::ssize(model->objects), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(model->objects[i].batches.empty());
    }
    mqoModelFree(model.get());  // again: nothing left to release
    mqoModelFree(nullptr);
}

}  // namespace
