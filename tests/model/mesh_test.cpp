#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "model/mesh.h"
#include "morun/model.h"
#include "tests/model/model_fixtures.h"

namespace {

using modeltest::ConsoleCapture;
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

MqoMaterialEntry material(float r, bool textured = false, int textureHandle = 0) {
    MqoMaterialEntry m;
    m.baseColor = {r, 0.5f, 0.25f, 0.75f};
    m.diffuse = {r * 0.8f, 0.4f, 0.2f, 0.75f};
    m.ambient = {r * 0.6f, 0.3f, 0.15f, 0.75f};
    m.emission = {0.0f, 0.0f, 0.0f, 0.75f};
    m.specular = {r * 0.1f, 0.05f, 0.025f, 0.75f};
    m.specularPower = 5.0f;
    m.hasTexture = textured ? 1 : 0;
    m.textureHandle = textureHandle;
    return m;
}

// Builds one object the way loading does.
ModelPtr build(const std::vector<MqoParsedObject>& objects,
               const std::vector<MqoMaterialEntry>& materials, double scale = 1.0) {
    ModelPtr model(new MqoModel{});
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
        ASSERT_EQ(std::ssize(o.batches), materialOfB == -1 ? 1 : 2);
        ASSERT_EQ(o.batches[0].vertexCount, 3);
        expectVec(normalOf(o.batches[0], 0), kHalfway);
        expectVec(normalOf(o.batches[0], 1), kHalfway);
        if (materialOfB == 1) expectVec(normalOf(o.batches[1], 0), kHalfway);
    }
}

TEST(MeshBuild, DegenerateFaceAddsNoNormalAndMakesNoNaN) {
    expectVec(mqoTriangleNormal({0, 0, 0}, {0, 1, 0}, {0, 2, 0}), {0, 0, 0});
    expectVec(mqoTriangleNormal({1, 1, 1}, {1, 1, 1}, {1, 1, 1}), {0, 0, 0});

    // A faces +z; D = (S0, S1, R) is collinear; R belongs to D alone.
    std::vector<MqoVec3> vertices = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 2, 0}};
    const MqoParsedObject o =
        object(vertices, {face({0, 1, 2}, 0), face({0, 1, 3}, 0), face({3, 3, 3, 3}, 0)});
    const std::vector<MqoVec3> normals = mqoComputeVertexNormals(o, 1);
    expectVec(normals[0], kUpZ);
    expectVec(normals[1], kUpZ);
    expectVec(normals[3], {0, 0, 0});

    const auto model = build({o}, {material(1)});
    const MqoBatch& b = model->objects[0].batches[0];
    ASSERT_EQ(b.vertexCount, 12);
    for (int i = 0; i < b.vertexCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(isFinite(normalOf(b, i)));
    }
    // D's corners take their vertex normals even with facet 0.
    expectVec(normalOf(b, 3), kUpZ);
    expectVec(normalOf(b, 4), kUpZ);
    expectVec(normalOf(b, 5), {0, 0, 0});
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
        EXPECT_EQ(o.batches[1].textured, 1);
        EXPECT_EQ(o.batches[1].textureHandle, 0xffffffffu) << "a failed texture stays -1";
        EXPECT_TRUE(o.batches[1].plainVertices.empty());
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
    // No materials: white, untextured, no material colours to send.
    {
        const auto model = build({object(v, {face({0, 1, 2}, 0), face({0, 1, 2}, -1)})}, {});
        const MqoModelObject& o = model->objects[0];
        ASSERT_EQ(std::ssize(o.batches), 1);
        EXPECT_EQ(o.batches[0].vertexCount, 3);
        EXPECT_EQ(o.batches[0].hasMaterial, 0);
        EXPECT_EQ(o.batches[0].textured, 0);
        EXPECT_EQ(o.batches[0].baseColor, (MqoColour{1, 1, 1, 1}));
        EXPECT_EQ(o.batches[0].diffuse, (MqoColour{}));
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
    // Other corner counts read no corners, build nothing, yet raise the batch count.
    Face pentagon = face({}, 1);
    pentagon.cornerCount = 5;
    const auto model =
        build({object(kHinge, {face({0, 1, 2}, 0), pentagon})}, {material(1), material(2)});
    ASSERT_EQ(std::ssize(model->objects[0].batches), 2);
    EXPECT_EQ(model->objects[0].batches[1].vertexCount, 0);
}

TEST(MeshBuild, FacesBecomeTrianglesInOnePlace) {
    struct Case {
        int cornersRead;
        std::vector<MqoCornerTriangle> triangles;  // positions in the face's corner list
    };
    const Case cases[] = {
        {3, {{0, 1, 2}}},
        {4, {{0, 1, 2}, {0, 2, 3}}},
        {0, {}},  // a count whose corners were not read
        {5, {}},  // five corners are not built (yet)
    };
    std::vector<MqoCornerTriangle> triangles = {{9, 9, 9}};  // replaced, not appended to
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cornersRead);
        MqoFaceEntry entry;
        entry.cornerCount = c.cornersRead;
        entry.cornersRead = c.cornersRead;
        mqoFaceTriangles(entry, &triangles);
        EXPECT_EQ(triangles, c.triangles);
    }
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

TEST(MeshBuild, FiftiethObjectIsDroppedWithTheMessage) {
    const std::string message = "MQOファイル読み込み：　最大オブジェクト数を超えました[50]\n";
    std::vector<MqoParsedObject> objects;
    for (int i = 0; i < 52; ++i) {
        objects.push_back(object(kHinge, {face({0, 1, 2}, 0)}));
        std::snprintf(objects.back().name.data(), kMqoNameBytes, "\"o%d\"", i);
    }
    struct Case {
        size_t built;
        int messages;
    };
    for (const Case& c : {Case{49, 0}, Case{50, 1}, Case{52, 3}}) {
        SCOPED_TRACE(c.built);
        ConsoleCapture console;
        const auto model = build({objects.begin(), objects.begin() + c.built}, {material(1)});
        EXPECT_EQ(std::ssize(model->objects), kMqoMaxKeptObjects);
        EXPECT_STREQ(model->objects[48].name.data(), "\"o48\"");
        // The dropped objects are never built: nothing of them stays.
        std::string expected;
        for (int i = 0; i < c.messages; ++i) expected += message;
        EXPECT_EQ(console.text(), expected);
    }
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
