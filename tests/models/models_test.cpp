// The models we ship, Data/morun.mqo and Data/domain.mqo, loaded as the viewer
// loads them: their objects, materials and textures, their size and pose on the
// marker (millimetres, y = 0 the marker plane, the front towards +z), surfaces
// that face outwards, and the generator that makes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "morun/model.h"
#include "tests/model/model_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using modeltest::ModelPtr;

// What each shipped model has to be. Sizes are in mm, over every vertex.
struct Range {
    double low, high;
};
struct ShippedModel {
    const char* path;
    std::vector<std::string> objects;  // in file order, quotes included as the loader keeps them
    Range triangles;
    Range height;     // y extent
    Range width;      // x extent
    double maxDepth;  // z extent
};

const ShippedModel kMorun = {
    .path = "Data/morun.mqo",
    .objects = {"\"body\"", "\"eyes\"", "\"limbs\"", "\"sprout\""},
    .triangles = {1500, 3000},
    .height = {55.0, 65.0},  // a character about 60 mm tall
    .width = {30.0, 80.0},
    .maxDepth = 80.0,
};
const ShippedModel kDomain = {
    .path = "Data/domain.mqo",
    .objects = {"\"ground\"", "\"platform\"", "\"shrine\"", "\"roof\"", "\"ridge\"", "\"torii\"",
                "\"lanterns\"", "\"trees\"", "\"foliage\"", "\"ropes\"", "\"charms\""},
    .triangles = {3000, 5000},
    .height = {40.0, 100.0},
    .width = {150.0, 170.0},  // on a base about 160 mm wide
    .maxDepth = 170.0,
};
const ShippedModel* const kShipped[] = {&kMorun, &kDomain};
constexpr int kMaxTrianglesInAll = 7000;  // a few thousand for both models together

using modeltest::Loaded;

// The diagnostics of loads, one per line, for a failure message.
std::string said(const Loaded& loaded) {
    std::string text;
    for (const std::string& line : modeltest::diagnosticLines(loaded.diagnostics))
        text += line + "\n";
    return text;
}

struct Triangle {
    std::array<MqoVec3, 3> corner;  // as drawn: the front face sees them clockwise
};

std::vector<Triangle> objectTriangles(const MqoModelObject& object) {
    std::vector<Triangle> triangles;
    for (int b = 0; b < std::ssize(object.batches); ++b) {
        const MqoBatch& batch = object.batches[b];
        for (int v = 0; v + 2 < batch.vertexCount; v += 3) {
            Triangle t;
            for (int k = 0; k < 3; ++k) {
                t.corner[k] = batch.textured ? batch.texturedVertices[v + k].position
                                             : batch.plainVertices[v + k].position;
            }
            triangles.push_back(t);
        }
    }
    return triangles;
}

struct Box {
    std::array<double, 3> min{1e300, 1e300, 1e300};
    std::array<double, 3> max{-1e300, -1e300, -1e300};
    void add(const MqoVec3& p) {
        const double q[3] = {p.x, p.y, p.z};
        for (int i = 0; i < 3; ++i) {
            min[i] = std::min(min[i], q[i]);
            max[i] = std::max(max[i], q[i]);
        }
    }
    double size(int axis) const { return max[axis] - min[axis]; }
    double centre(int axis) const { return (max[axis] + min[axis]) / 2; }
};

Box objectBox(const MqoModelObject& object) {
    Box box;
    for (const Triangle& t : objectTriangles(object)) {
        for (const MqoVec3& p : t.corner) box.add(p);
    }
    return box;
}

Box modelBox(const MqoModel& model) {
    Box box;
    for (int i = 0; i < std::ssize(model.objects); ++i) {
        const Box part = objectBox(model.objects[i]);
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], part.min[a]);
            box.max[a] = std::max(box.max[a], part.max[a]);
        }
    }
    return box;
}

const MqoModelObject* findObject(const MqoModel& model, const char* name) {
    for (int i = 0; i < std::ssize(model.objects); ++i) {
        if (std::strcmp(model.objects[i].name.data(), name) == 0) return &model.objects[i];
    }
    return nullptr;
}

int triangleCount(const MqoModel& model) {
    int count = 0;
    for (int i = 0; i < std::ssize(model.objects); ++i)
        count += static_cast<int>(objectTriangles(model.objects[i]).size());
    return count;
}

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// How the surfaces of one object are turned. Corners are matched by position
// (the file writes shared corners with the same digits, so they load to the
// same floats); parts are triangles joined through shared edges.
struct SurfaceReport {
    int degenerate = 0;    // triangles without area
    int flippedEdges = 0;  // edges of exactly two triangles that run the same way in both
    int closedParts = 0;   // parts with no edge of a single triangle
    int inwardParts = 0;   // closed parts that enclose a negative volume
};

SurfaceReport checkSurfaces(const std::vector<Triangle>& triangles) {
    std::map<std::array<float, 3>, int> points;
    const auto pointId = [&points](const MqoVec3& p) {
        return points.try_emplace({p.x, p.y, p.z}, static_cast<int>(points.size())).first->second;
    };
    struct Use {
        int triangle;
        bool forward;  // runs from the lower point id to the higher
    };
    std::map<std::pair<int, int>, std::vector<Use>> edges;
    SurfaceReport report;
    std::vector<double> volume(triangles.size(), 0.0);
    for (size_t t = 0; t < triangles.size(); ++t) {
        const auto& c = triangles[t].corner;
        const double a[3] = {c[0].x, c[0].y, c[0].z}, b[3] = {c[1].x, c[1].y, c[1].z},
                     d[3] = {c[2].x, c[2].y, c[2].z};
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double w[3] = {d[0] - a[0], d[1] - a[1], d[2] - a[2]};
        const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2],
                             u[0] * w[1] - u[1] * w[0]};
        if (std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) < 1e-6) ++report.degenerate;
        // The front face sees a, b, c clockwise, so outward-facing triangles
        // enclose a positive volume taken as a, c, b.
        volume[t] = (a[0] * (d[1] * b[2] - d[2] * b[1]) + a[1] * (d[2] * b[0] - d[0] * b[2]) +
                     a[2] * (d[0] * b[1] - d[1] * b[0])) /
                    6.0;
        const int id[3] = {pointId(c[0]), pointId(c[1]), pointId(c[2])};
        for (int k = 0; k < 3; ++k) {
            const int from = id[k], to = id[(k + 1) % 3];
            edges[{std::min(from, to), std::max(from, to)}].push_back(
                {static_cast<int>(t), from < to});
        }
    }

    std::vector<int> parent(triangles.size());
    std::iota(parent.begin(), parent.end(), 0);
    const auto root = [&parent](int t) {
        while (parent[t] != t) t = parent[t] = parent[parent[t]];
        return t;
    };
    for (const auto& [key, uses] : edges) {
        for (const Use& use : uses) parent[root(use.triangle)] = root(uses[0].triangle);
        if (uses.size() == 2 && uses[0].forward == uses[1].forward) ++report.flippedEdges;
    }
    std::map<int, bool> open;
    std::map<int, double> partVolume;
    for (const auto& [key, uses] : edges) {
        if (uses.size() == 1) open[root(uses[0].triangle)] = true;
    }
    for (size_t t = 0; t < triangles.size(); ++t)
        partVolume[root(static_cast<int>(t))] += volume[t];
    for (const auto& [part, enclosed] : partVolume) {
        if (open.count(part)) continue;
        ++report.closedParts;
        if (enclosed <= 0.0) ++report.inwardParts;
    }
    return report;
}

// The models loaded into one pool, as the viewer loads them.
class ShippedModels : public testing::Test {
protected:
    Loaded load(const std::string& path) { return modeltest::loadModel(path, &textures.pool); }
    modeltest::RecordedPool textures;
};

TEST_F(ShippedModels, LoadWithTheirObjectsAtTheirSizeWithoutMessages) {
    int allTriangles = 0;
    for (const ShippedModel* shipped : kShipped) {
        SCOPED_TRACE(shipped->path);
        const Loaded loaded = load(shipped->path);
        ASSERT_NE(loaded.model, nullptr);
        EXPECT_EQ(said(loaded), "");
        const MqoModel& model = *loaded.model;
        ASSERT_EQ(std::ssize(model.objects), static_cast<int>(shipped->objects.size()));
        for (int i = 0; i < std::ssize(model.objects); ++i) {
            EXPECT_EQ(model.objects[i].name.data(), shipped->objects[i]);
            EXPECT_NE(model.objects[i].visible, 0) << shipped->objects[i];
        }
        const int triangles = triangleCount(model);
        EXPECT_GE(triangles, shipped->triangles.low);
        EXPECT_LE(triangles, shipped->triangles.high);
        allTriangles += triangles;

        // Standing on the marker plane, centred on the marker.
        const Box box = modelBox(model);
        EXPECT_NEAR(box.min[1], 0.0, 1e-3);
        EXPECT_GE(box.size(1), shipped->height.low);
        EXPECT_LE(box.size(1), shipped->height.high);
        EXPECT_GE(box.size(0), shipped->width.low);
        EXPECT_LE(box.size(0), shipped->width.high);
        EXPECT_LE(box.size(2), shipped->maxDepth);
        EXPECT_NEAR(box.centre(0), 0.0, 5.0);
        EXPECT_NEAR(box.centre(2), 0.0, 5.0);
    }
    EXPECT_LE(allTriangles, kMaxTrianglesInAll);
}

TEST_F(ShippedModels, CharacterStandsOnItsFeetAndFacesPlusZ) {
    const Loaded loaded = load(kMorun.path);
    ASSERT_NE(loaded.model, nullptr);
    const MqoModel& model = *loaded.model;
    const MqoModelObject* body = findObject(model, "\"body\"");
    const MqoModelObject* eyes = findObject(model, "\"eyes\"");
    const MqoModelObject* limbs = findObject(model, "\"limbs\"");
    const MqoModelObject* sprout = findObject(model, "\"sprout\"");
    ASSERT_TRUE(body && eyes && limbs && sprout);
    const Box all = modelBox(model), bodyBox = objectBox(*body), eyeBox = objectBox(*eyes);
    // The eyes are a pair on the front of the body, in its upper half.
    EXPECT_GT(eyeBox.min[2], bodyBox.centre(2) + 0.5 * bodyBox.size(2) / 2);
    EXPECT_NEAR(eyeBox.centre(0), bodyBox.centre(0), 0.5);
    EXPECT_GT(eyeBox.centre(1), bodyBox.centre(1));
    // The feet carry it; the sprout is the top.
    EXPECT_NEAR(objectBox(*limbs).min[1], 0.0, 1e-3);
    EXPECT_GT(bodyBox.min[1], 0.0);
    EXPECT_EQ(objectBox(*sprout).max[1], all.max[1]);
}

TEST_F(ShippedModels, SceneHasItsGateInFrontAndItsShrineBehind) {
    const Loaded loaded = load(kDomain.path);
    ASSERT_NE(loaded.model, nullptr);
    const MqoModel& model = *loaded.model;
    const MqoModelObject* ground = findObject(model, "\"ground\"");
    const MqoModelObject* torii = findObject(model, "\"torii\"");
    const MqoModelObject* shrine = findObject(model, "\"shrine\"");
    ASSERT_TRUE(ground && torii && shrine);
    EXPECT_EQ(objectBox(*ground).size(0), modelBox(model).size(0));  // the plate is the base
    EXPECT_GT(objectBox(*torii).min[2], 0.0);
    EXPECT_LT(objectBox(*shrine).max[2], 0.0);
}

TEST_F(ShippedModels, UseTexturedAndPlainMaterialsBmpTgaAndOneAlphaImage) {
    // Loaded together, sharing the texture pool, as the viewer loads them.
    const Loaded morun = load(kMorun.path), domain = load(kDomain.path);
    ASSERT_NE(morun.model, nullptr);
    ASSERT_NE(domain.model, nullptr);
    EXPECT_EQ(said(morun) + said(domain), "");

    int flatObjects = 0, smoothObjects = 0;
    for (const MqoModel* model : {morun.model.get(), domain.model.get()}) {
        int textured = 0, plain = 0;
        for (int i = 0; i < std::ssize(model->objects); ++i) {
            const MqoModelObject& object = model->objects[i];
            (object.flatShading ? flatObjects : smoothObjects) += 1;
            for (int b = 0; b < std::ssize(object.batches); ++b) {
                const MqoBatch& batch = object.batches[b];
                if (batch.vertexCount == 0) continue;
                EXPECT_EQ(batch.hasMaterial, 1);
                if (!batch.textured) {
                    ++plain;
                    continue;
                }
                ++textured;
                const MqoTexturePool& pool = textures.pool;
                const auto slot =
                    std::find_if(pool.slots.begin(), pool.slots.begin() + pool.textureCount,
                                 [&batch](const MqoTextureSlot& s) {
                                     return s.textureHandle == batch.textureHandle;
                                 });
                EXPECT_NE(slot, pool.slots.begin() + pool.textureCount)
                    << "a textured batch without a pooled texture in " << object.name.data();
            }
        }
        EXPECT_GT(textured, 0);
        EXPECT_GT(plain, 0);
    }
    EXPECT_GT(flatObjects, 0);
    EXPECT_GT(smoothObjects, 0);

    int bmp = 0, tga = 0, alpha = 0;
    ASSERT_EQ(textures.uploads.size(), static_cast<size_t>(textures.pool.textureCount));
    for (int i = 0; i < textures.pool.textureCount; ++i) {
        const MqoTextureSlot& slot = textures.pool.slots[i];
        const std::string path = slot.texturePath.data(), alphaPath = slot.alphaPath.data();
        SCOPED_TRACE(path);
        bmp += endsWith(path, ".bmp");
        tga += endsWith(path, ".tga");
        EXPECT_TRUE(endsWith(path, ".bmp") || endsWith(path, ".tga"));
        // Square sides of a power of two: what every GL takes.
        const MqoUploadRecord& upload = textures.uploads[i];
        EXPECT_GE(upload.width, 16);
        EXPECT_EQ(upload.width, upload.height);
        EXPECT_EQ(upload.width & (upload.width - 1), 0);
        int clear = 0, opaque = 0;
        for (size_t p = 3; p < upload.rgba.size(); p += 4) {
            clear += upload.rgba[p] == 0;
            opaque += upload.rgba[p] == 255;
        }
        const int texels = upload.width * upload.height;
        if (alphaPath.empty()) {
            EXPECT_EQ(opaque, texels);
        } else {
            ++alpha;
            EXPECT_TRUE(endsWith(alphaPath, ".tga")) << alphaPath;
            // A cut-out: a good share of the picture clear, a good share solid.
            EXPECT_GT(clear, texels / 5);
            EXPECT_GT(opaque, texels / 5);
        }
    }
    EXPECT_GT(bmp, 0);
    EXPECT_GT(tga, 0);
    EXPECT_EQ(alpha, 1);
}

TEST_F(ShippedModels, EverySurfaceFacesOutwards) {
    for (const ShippedModel* shipped : kShipped) {
        const Loaded loaded = load(shipped->path);
        ASSERT_NE(loaded.model, nullptr) << shipped->path;
        int closedParts = 0;
        for (int i = 0; i < std::ssize(loaded.model->objects); ++i) {
            const MqoModelObject& object = loaded.model->objects[i];
            SCOPED_TRACE(std::string(shipped->path) + " " + object.name.data());
            const SurfaceReport report = checkSurfaces(objectTriangles(object));
            EXPECT_EQ(report.degenerate, 0);
            EXPECT_EQ(report.flippedEdges, 0);
            EXPECT_EQ(report.inwardParts, 0);
            closedParts += report.closedParts;
        }
        // Most parts are closed solids, so the volume check has something to see.
        EXPECT_GE(closedParts, 10) << shipped->path;
    }
}

// The check above on a box we turn ourselves: a faithful box passes, one
// flipped side and a box turned inside out are both seen.
TEST(SurfaceCheck, SeesAFlippedSideAndAnInsideOutPart) {
    // Unit cube, each side as two triangles listed clockwise seen from outside.
    const MqoVec3 p[8] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                          {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const int sides[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4},
                             {3, 7, 6, 2}, {0, 4, 7, 3}, {1, 2, 6, 5}};
    const auto cube = [&](int flippedSide, bool insideOut) {
        std::vector<Triangle> triangles;
        for (int s = 0; s < 6; ++s) {
            int q[4] = {sides[s][0], sides[s][1], sides[s][2], sides[s][3]};
            // Counter-clockwise from outside as listed; the loader's front is clockwise.
            const bool reverse = (s == flippedSide) != insideOut;
            if (!reverse) std::swap(q[1], q[3]);
            triangles.push_back({{p[q[0]], p[q[1]], p[q[2]]}});
            triangles.push_back({{p[q[0]], p[q[2]], p[q[3]]}});
        }
        return checkSurfaces(triangles);
    };
    const SurfaceReport good = cube(-1, false);
    EXPECT_EQ(good.closedParts, 1);
    EXPECT_EQ(good.flippedEdges, 0);
    EXPECT_EQ(good.inwardParts, 0);
    EXPECT_EQ(good.degenerate, 0);
    EXPECT_EQ(cube(2, false).flippedEdges, 4);
    const SurfaceReport insideOut = cube(-1, true);
    EXPECT_EQ(insideOut.flippedEdges, 0);
    EXPECT_EQ(insideOut.inwardParts, 1);
}

TEST_F(ShippedModels, LoadFromAnotherWorkingDirectory) {
    // Texture paths are composed from the model's own folder, not the
    // working directory.
    const std::string source = MORUN_SOURCE_DIR;
    testsupport::TempDir elsewhere;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(elsewhere.path());
    const Loaded morun = load(source + "/Data/morun.mqo");
    const Loaded domain = load(source + "/Data/domain.mqo");
    std::filesystem::current_path(before);
    ASSERT_NE(morun.model, nullptr);
    ASSERT_NE(domain.model, nullptr);
    EXPECT_EQ(said(morun) + said(domain), "");
    EXPECT_EQ(textures.pool.textureCount, 9);  // ten pictures: the alpha image shares its slot
    for (int i = 0; i < textures.pool.textureCount; ++i) {
        EXPECT_EQ(std::string(textures.pool.slots[i].texturePath.data())
                      .rfind(source + "/Data/textures/", 0),
                  0u)
            << textures.pool.slots[i].texturePath.data();
    }
}

TEST(ModelGenerator, RemakesTheCommittedFilesByteForByte) {
#ifndef MORUN_PYTHON3
    GTEST_SKIP() << "no Python 3 found at configure time";
#else
    const std::string source = MORUN_SOURCE_DIR;
    testsupport::TempDir dir;
    const auto result =
        testsupport::runCommand({MORUN_PYTHON3, source + "/tools/model-gen/make_models.py",
                                 "--out-dir", dir.path().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Everything it makes is committed as it makes it ...
    int made = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(entry.path(), dir.path()).string();
        SCOPED_TRACE(relative);
        ++made;
        EXPECT_TRUE(testsupport::readFile(entry.path().string()) ==
                    testsupport::readFile(source + "/Data/" + relative))
            << "remake Data/ with tools/model-gen/make_models.py";
    }
    EXPECT_EQ(made, 12);  // two models, ten pictures
    // ... and no committed texture is left over from an older version.
    for (const auto& entry : std::filesystem::directory_iterator(source + "/Data/textures")) {
        EXPECT_TRUE(std::filesystem::exists(dir.path() / "textures" / entry.path().filename()))
            << entry.path().filename() << " is not made by the generator";
    }
#endif
}

}  // namespace
