// Scene files: what a good one becomes, and a message for each way one is bad.
#include <gtest/gtest.h>

#include <cmath>

#include "scene.h"
#include "tests/scene/scene_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// A folder with a calibration record, a square and a non-square picture.
struct SceneFolder {
    // The folder's path is the base directory given to sceneFromJson, so relative names in the
    // JSON, such as calib.dat and black.png, resolve inside it.
    TempDir dir;
    SceneFolder() {
        // The calibration is encoded into a fixed-size byte record and written as calib.dat, the
        // file that minimalScene names.
        uint8_t bytes[kCameraParamFileBytes];
        arCameraParamEncode(scenetest::camera(), bytes);
        testsupport::writeFile(dir.file("calib.dat"),
                               std::vector<unsigned char>(bytes, bytes + sizeof bytes));
        std::string error;
        // black.png is a 4 x 4 opaque black square. Most scenes in these tests use it as a marker
        // picture.
        EXPECT_TRUE(
            imageWritePng(dir.file("black.png"), scenetest::solidPicture(4, 0, 0, 0), &error));
        // The 4 x 4 pixel buffer holds 16 pixels. Relabelling it 8 x 2 keeps the same 16 pixels,
        // so only its shape is wrong: the not-square case.
        BgraImage wide = scenetest::solidPicture(4, 0, 0, 0);
        wide.width = 8;
        wide.height = 2;
        EXPECT_TRUE(imageWritePng(dir.file("wide.png"), wide, &error));
    }
};

// The smallest scene that loads: one marker and a calibration given by file name. Frame, camera
// and render all take their defaults. Each bad case spoils one part of this.
nlohmann::json minimalScene() {
    return nlohmann::json::parse(R"({
        "calib": "calib.dat",
        "markers": [{"name": "m", "id": 0, "picture": "black.png",
                     "pose": {"translate": [0, 0, 400], "rotate": [180, 0, 0]}}]
    })");
}

}  // namespace

TEST(SceneFile, ReadsEveryPart) {
    SceneFolder folder;
    // The three markers cover the explicit 3 x 4 pose matrix, the translate-and-rotate form, and
    // rotate alone. The render block sets every option, so each parsed value can be checked.
    const auto json = nlohmann::json::parse(R"({
        "calib": "calib.dat",
        "frame": {"width": 320, "height": 240},
        "markers": [
            {"name": "matrix", "id": 3, "picture": "black.png", "widthMm": 60, "marginMm": 5,
             "pose": [[1, 0, 0, 10], [0, -1, 0, 20], [0, 0, -1, 400]],
             "occluders": [{"points": [[0, 0], [10, 0], [0, 10]], "colour": [255, 128, 0]}]},
            {"name": "angles", "id": 7, "picture": "black.png",
             "pose": {"translate": [10, 20, 400], "rotate": [180, 0, 0]}},
            {"name": "order", "id": 8, "picture": "black.png", "pose": {"rotate": [90, 0, 90]}}
        ],
        "camera": {"frames": 30, "keys": [
            {"frame": 0, "eye": [0, -300, 400], "target": [0, 0, 0]},
            {"frame": 29, "eye": [100, 0, 300], "target": [0, 0, 0], "up": [0, 0, 1]}]},
        "render": {"supersample": 2, "background": 90, "clutter": 12, "seed": 5,
                   "blurSigmaPx": 0.8, "noiseSigma": 3, "contrast": 0.8, "brightness": -10,
                   "gradient": {"strength": 0.4, "angleDeg": 30},
                   "occluders": [{"points": [[0, 0], [50, 0], [50, 50]]}]}
    })");
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneFromJson(json, folder.dir.path().string(), &scene, &error)) << error;

    // The 640 x 480 calibration follows the frame by the width ratio.
    const CameraParam vga = scenetest::camera();
    // The frame is 320 x 240 against a 640 x 480 calibration, a ratio of 1/2. So fx 702.5 becomes
    // 351.25, and the distortion factor 38.5 becomes 154, that is times 4.
    EXPECT_EQ(scene.calib.width, 320);
    EXPECT_EQ(scene.calib.height, 240);
    EXPECT_DOUBLE_EQ(scene.calib.projection[0][0], vga.projection[0][0] / 2);
    EXPECT_DOUBLE_EQ(scene.calib.distortion[kDistFactor], vga.distortion[kDistFactor] * 4);

    ASSERT_EQ(scene.markers.size(), 3u);
    const SceneMarker& m = scene.markers[0];
    EXPECT_EQ(m.name, "matrix");
    EXPECT_EQ(m.id, 3);
    // The width comes from black.png as read from disk, so the picture was loaded, not merely
    // named.
    EXPECT_EQ(m.picture.width, 4);
    EXPECT_EQ(m.widthMm, 60.0);
    EXPECT_EQ(m.marginMm, 5.0);
    ASSERT_EQ(m.occluders.size(), 1u);
    // The JSON colour is written red, green, blue as [255, 128, 0]. It is stored reversed, as {0,
    // 128, 255}.
    EXPECT_EQ(m.occluders[0].colour, (SceneColour{0, 128, 255}));  // stored blue, green, red
    // Both pose forms give the same transform; angles default to 0, so do widths.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(scene.markers[1].pose[r][c], m.pose[r][c], 1e-12) << r << "," << c;
    // The angles marker gives neither widthMm nor marginMm, so it shows the defaults of 80 and 10.
    EXPECT_EQ(scene.markers[1].widthMm, 80.0);
    EXPECT_EQ(scene.markers[1].marginMm, 10.0);
    // Rotations go about x first, then z: the marker's x axis ends on world y.
    const Transform3x4& order = scene.markers[2].pose;
    // Column 0 is where the marker's x axis goes. Rotating x by 90 about x leaves it as x, and
    // then 90 about z turns it to y, giving (0, 1, 0). The reverse order would give a different
    // column.
    EXPECT_NEAR(order[0][0], 0.0, 1e-12);
    EXPECT_NEAR(order[1][0], 1.0, 1e-12);
    EXPECT_NEAR(order[2][0], 0.0, 1e-12);

    EXPECT_EQ(scene.frameCount, 30);
    ASSERT_EQ(scene.cameraPath.size(), 2u);
    // The first key gives no "up", so it takes (0, 1, 0). The second key's explicit (0, 0, 1) is
    // kept.
    EXPECT_EQ(scene.cameraPath[0].up, (SceneVec3{0, 1, 0}));
    EXPECT_EQ(scene.cameraPath[1].frame, 29);
    EXPECT_EQ(scene.cameraPath[1].up, (SceneVec3{0, 0, 1}));

    const SceneOptions& o = scene.options;
    EXPECT_EQ(o.supersample, 2);
    // A single number for background is spread over all three channels.
    EXPECT_EQ(o.background, (SceneColour{90, 90, 90}));
    EXPECT_EQ(o.clutter, 12);
    EXPECT_EQ(o.seed, 5u);
    EXPECT_EQ(o.blurSigmaPx, 0.8);
    EXPECT_EQ(o.noiseSigma, 3.0);
    EXPECT_EQ(o.contrast, 0.8);
    EXPECT_EQ(o.brightness, -10.0);
    EXPECT_EQ(o.gradientStrength, 0.4);
    EXPECT_EQ(o.gradientAngleDeg, 30.0);
    ASSERT_EQ(o.occluders.size(), 1u);
    // A render occluder given without a colour is black.
    EXPECT_EQ(o.occluders[0].colour, (SceneColour{0, 0, 0}));
}

TEST(SceneFile, InlineCalibrationAndPathsFromTheFilesFolder) {
    SceneFolder folder;
    nlohmann::json json = minimalScene();
    // The calibration is inline, built by calibToJson from a 320 x 240 camera with distortion
    // factor 0. With no frame key, it is used at its own size.
    json["calib"] = calibToJson(scenetest::camera(0.0, 320, 240));
    testsupport::writeText(folder.dir.file("scene.json"), json.dump());
    Scene scene;
    std::string error;
    // Loaded from elsewhere: black.png is found beside the scene file.
    ASSERT_TRUE(sceneLoadFile(folder.dir.file("scene.json"), &scene, &error)) << error;
    EXPECT_EQ(scene.calib.width, 320);
    EXPECT_EQ(scene.calib.distortion[kDistFactor], 0.0);
    // With no "camera" key the scene has one frame and an empty camera path.
    EXPECT_EQ(scene.frameCount, 1);
    EXPECT_TRUE(scene.cameraPath.empty());

    // The file is cut off in the middle of an object. The reported error must say it is not valid
    // JSON.
    testsupport::writeText(folder.dir.file("broken.json"), "{\"calib\": ");
    EXPECT_FALSE(sceneLoadFile(folder.dir.file("broken.json"), &scene, &error));
    EXPECT_NE(error.find("not valid JSON"), std::string::npos) << error;
    // A scene file that does not exist also fails; its message is not checked.
    EXPECT_FALSE(sceneLoadFile(folder.dir.file("missing.json"), &scene, &error));
}

TEST(SceneFile, BadScenesNameWhatIsWrong) {
    SceneFolder folder;
    // spoil is a plain function pointer, so every case's lambda must be capture-less and work only
    // on the JSON it is given.
    struct Case {
        const char* name;
        void (*spoil)(nlohmann::json&);
        const char* message;  // a part of the error
    };
    using J = nlohmann::json;
    // Each case applies one change to minimalScene and names a fragment the error must contain.
    // Most fragments are the path of the offending key, such as markers[0].widthMm.
    const Case cases[] = {
        {"not an object", [](J& j) { j = J::array(); }, "must be a JSON object"},
        {"unknown key", [](J& j) { j["colour"] = 1; }, "unknown key \"colour\""},
        {"no markers", [](J& j) { j.erase("markers"); }, "missing \"markers\""},
        {"calibration file missing", [](J& j) { j["calib"] = "nope.dat"; },
         "nope.dat: no such file"},
        {"calibration file a folder", [](J& j) { j["calib"] = "."; }, "is a directory"},
        {"calibration of the wrong type", [](J& j) { j["calib"] = 3; }, "calib:"},
        {"inline calibration with scale 0",
         [](J& j) {
             j["calib"] = calibToJson(scenetest::camera());
             // The calibration is a valid inline record except for a distortion scale of 0, which
             // is reported as unusable.
             j["calib"]["distortion"]["scale"] = 0;
         },
         "unusable"},
        {"frame width 0",
         [](J& j) {
             // A width of 0 is rejected, and the error names frame.width.
             j["frame"] = {{"width", 0}, {"height", 480}};
         },
         "frame.width"},
        {"frame too large",
         [](J& j) {
             // A width of 8000 is above what frame.width accepts, and again frame.width is named.
             j["frame"] = {{"width", 8000}, {"height", 480}};
         },
         "frame.width"},
        {"picture missing", [](J& j) { j["markers"][0]["picture"] = "gone.png"; },
         "markers[0].picture"},
        {"picture not square", [](J& j) { j["markers"][0]["picture"] = "wide.png"; }, "not square"},
        {"width 0", [](J& j) { j["markers"][0]["widthMm"] = 0; }, "markers[0].widthMm"},
        {"negative margin", [](J& j) { j["markers"][0]["marginMm"] = -1; }, "markers[0].marginMm"},
        {"fractional id", [](J& j) { j["markers"][0]["id"] = 1.5; }, "markers[0].id"},
        {"empty name", [](J& j) { j["markers"][0]["name"] = ""; }, "markers[0].name"},
        {"names twice", [](J& j) { j["markers"].push_back(j["markers"][0]); }, "used twice"},
        {"scaled pose",
         [](J& j) { j["markers"][0]["pose"] = J::parse("[[2,0,0,0],[0,2,0,0],[0,0,2,0]]"); },
         "not a rotation"},
        {"mirrored pose",
         [](J& j) { j["markers"][0]["pose"] = J::parse("[[-1,0,0,0],[0,1,0,0],[0,0,1,0]]"); },
         "not a rotation"},
        {"short pose row",
         [](J& j) { j["markers"][0]["pose"] = J::parse("[[1,0,0],[0,1,0,0],[0,0,1,0]]"); },
         "markers[0].pose[0]"},
        {"unknown pose key", [](J& j) { j["markers"][0]["pose"]["scale"] = 2; },
         "unknown key \"scale\""},
        {"key past the clip",
         [](J& j) {
             // With 10 frames, numbered 0 to 9, a key at frame 10 lies past the clip.
             j["camera"] = J::parse(
                 R"({"frames": 10, "keys": [{"frame": 10, "eye": [0,0,400], "target": [0,0,0]}]})");
         },
         "key frames"},
        {"keys out of order",
         [](J& j) {
             // Keys must go in rising frame order. Frame 5 followed by frame 2 is rejected.
             j["camera"] = J::parse(R"({"frames": 10, "keys": [
                 {"frame": 5, "eye": [0,0,400], "target": [0,0,0]},
                 {"frame": 2, "eye": [0,0,400], "target": [0,0,0]}]})");
         },
         "key frames"},
        {"eye on the target",
         [](J& j) { j["camera"] = J::parse(R"({"keys": [{"eye": [0,0,0], "target": [0,0,0]}]})"); },
         "degenerate at frame 0"},
        {"path through the target",
         [](J& j) {
             // Frame 5 of 11 puts the eye on the target.
             j["camera"] = J::parse(R"({"frames": 11, "keys": [
                 {"frame": 0, "eye": [-100,0,0], "target": [0,0,0]},
                 {"frame": 10, "eye": [100,0,0], "target": [0,0,0]}]})");
         },
         "degenerate at frame 5"},
        {"up along the view",
         [](J& j) {
             // From (0, 0, 400) looking at the origin the view runs along -z, so an up of (0, 0,
             // 1) is parallel to it and leaves no sideways axis.
             j["camera"] =
                 J::parse(R"({"keys": [{"eye": [0,0,400], "target": [0,0,0], "up": [0,0,1]}]})");
         },
         "degenerate"},
        {"too many frames",
         [](J& j) { j["camera"] = J::parse(R"({"frames": 10001, "keys": []})"); }, "camera.frames"},
        {"supersample 0",
         [](J& j) {
             // A supersample of 0 is rejected, and the error names render.supersample.
             j["render"] = {{"supersample", 0}};
         },
         "render.supersample"},
        {"negative noise",
         [](J& j) {
             // A negative noise spread is rejected.
             j["render"] = {{"noiseSigma", -1}};
         },
         "render.noiseSigma"},
        {"gradient too strong",
         [](J& j) { j["render"] = J::parse(R"({"gradient": {"strength": 1.5}})"); },
         "render.gradient.strength"},
        {"colour out of range",
         [](J& j) {
             // A channel of 300 is out of the 0 to 255 range.
             j["render"] = {{"background", 300}};
         },
         "render.background"},
        {"board of one row",
         [](J& j) {
             // A "9x1" board has only one row and is rejected under checkerboard.board.
             j["checkerboard"] = J::parse(R"({"board": "9x1", "squareMm": 25, "pose": {}})");
         },
         "checkerboard.board"},
        {"board without a square size",
         [](J& j) { j["checkerboard"] = J::parse(R"({"board": "9x6", "pose": {}})"); },
         "squareMm"},
        {"two-point occluder",
         [](J& j) { j["render"] = J::parse(R"({"occluders": [{"points": [[0,0],[1,1]]}]})"); },
         "render.occluders[0].points"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json json = minimalScene();
        c.spoil(json);
        Scene scene;
        // 77 is a frame count no case produces. If a failed load wrote into the scene, this value
        // would change.
        scene.frameCount = 77;
        std::string error;
        EXPECT_FALSE(sceneFromJson(json, folder.dir.path().string(), &scene, &error));
        // Only a fragment is matched, so the wording around it can change without breaking the
        // test.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(scene.frameCount, 77) << "the scene is left as it was";
    }
}

// A board read from the file lands where its description says: the inner
// corners of a face-on board are a regular grid about the image of its centre.
TEST(SceneFile, CheckerboardCornersFollowTheBoardCoordinates) {
    SceneFolder folder;
    auto json = minimalScene();
    // An empty markers array is accepted when a checkerboard is given.
    json["markers"] = nlohmann::json::array();
    // A 5x4 board gives 20 inner corners, with squares of 20 mm. It is face-on at 500 mm.
    json["checkerboard"] = nlohmann::json::parse(
        R"({"board": "5x4", "squareMm": 20, "pose": {"translate": [0, 0, 500], "rotate": [180, 0, 0]}})");
    Scene scene;
    std::string error;
    ASSERT_TRUE(sceneFromJson(json, folder.dir.path().string(), &scene, &error)) << error;
    // Leaving marginMm out gives a margin of one square, 20 mm.
    EXPECT_EQ(scene.checkerboard.marginMm, 20.0) << "one square by default";
    std::vector<ScenePoint> corners;
    ASSERT_TRUE(sceneBoardCorners(scene, 0, &corners, &error));
    ASSERT_EQ(corners.size(), 20u);
    const Transform3x4& pose = scene.checkerboard.pose;
    for (int j = 0; j < 4; ++j) {
        for (int i = 0; i < 5; ++i) {
            // Corner (i, j) is at board coordinates x = (i - 2) * 20 and y = (1.5 - j) * 20. That
            // is x from -40 to 40 and y from 30 down to -30, so the grid is centred and row 0 is
            // the top row.
            const ScenePoint want =
                scenetest::observedOf(scene.calib, pose, (i - 2) * 20.0, (1.5 - j) * 20.0);
            // Corners come row by row, five to a row, so corner (i, j) is at index j * 5 + i.
            EXPECT_NEAR(corners[j * 5 + i][0], want[0], 1e-9);
            EXPECT_NEAR(corners[j * 5 + i][1], want[1], 1e-9);
        }
    }
    // Corner (0, 0) is the top-left of the picture; the square to its upper
    // left is black, the one to its right white.
    BgraImage image;
    // The truth output is passed as nullptr, so rendering must work without it.
    ASSERT_TRUE(sceneRenderFrame(scene, 0, &image, nullptr, &error)) << error;
    // shade reads channel 0, blue, at the rounded pixel. On a black-and-white board that channel
    // alone tells black (0) from white (255).
    const auto shade = [&](double x, double y) {
        return scenetest::pixel(image, static_cast<int>(std::lround(x)),
                                static_cast<int>(std::lround(y)))[0];
    };
    // step is the pixel spacing of two neighbouring corners. Half a step along both axes lands in
    // the middle of a neighbouring square.
    const double step = corners[1][0] - corners[0][0];
    EXPECT_EQ(shade(corners[0][0] - step / 2, corners[0][1] - step / 2), 0);
    EXPECT_EQ(shade(corners[0][0] + step / 2, corners[0][1] - step / 2), 255);
    // Diagonally below and right of corner 0 the square is black again, as on a checkerboard.
    EXPECT_EQ(shade(corners[0][0] + step / 2, corners[0][1] + step / 2), 0);
}

TEST(SceneValidate, PictureSizeLimit) {
    // The picture side is tried at the limit and one past it: the first must pass and the second
    // fail.
    for (const int side : {kSceneMaxPictureSide, kSceneMaxPictureSide + 1}) {
        SCOPED_TRACE(side);
        const Scene scene = scenetest::sharpScene(
            scenetest::camera(), {scenetest::marker("big", scenetest::solidPicture(side, 0, 0, 0),
                                                    scenetest::facingPose(0, 0, 0, 0, 0, 400))});
        std::string error;
        EXPECT_EQ(sceneValidate(scene, &error), side == kSceneMaxPictureSide) << error;
    }
}

TEST(SceneValidate, CostLimitsAreExactAndSaySo) {
    // 640 x 480 at supersample 16 is 78,643,200 samples a frame: with one marker,
    // 216 occluder points keep the work at 218 per sample, within 2^34; 217 do not.
    auto occluded = [](int points) {
        Scene scene = scenetest::sharpScene(
            scenetest::camera(), {scenetest::marker("m", scenetest::solidPicture(8, 0, 0, 0),
                                                    scenetest::facingPose(0, 0, 0, 0, 0, 400))});
        scene.options.supersample = 16;
        for (int left = points; left > 0;) {
            ScenePolygon polygon;
            // The last polygon takes what is left, so the total equals the requested number of
            // points exactly.
            const int n = std::min(left, kSceneMaxPolygonPoints);
            for (int k = 0; k < n; ++k)
                polygon.points.push_back({std::cos(k * 2 * M_PI / n), std::sin(k * 2 * M_PI / n)});
            left -= n;
            scene.markers[0].occluders.push_back(polygon);
        }
        return scene;
    };
    // 4096 x 2048 is 8,388,608 pixels, which is 2^23 and accepted. One more row, 4096 x 2049, goes
    // past it.
    auto framed = [](int width, int height) {
        return scenetest::sharpScene(scenetest::camera(38.5, width, height), {});
    };
    // pictured makes count pictures at the maximum side plus one of side extra. As the case names
    // have it, four at the maximum side make 2^24 pixels, and adding a 1 x 1 picture to four of
    // them tips the total over.
    auto pictured = [](int count, int extra) {
        std::vector<SceneMarker> markers;
        for (int i = 0; i < count; ++i)
            markers.push_back(scenetest::marker(
                "m" + std::to_string(i), scenetest::solidPicture(kSceneMaxPictureSide, 0, 0, 0),
                scenetest::facingPose(0, 0, 0, 0, 0, 400)));
        markers.push_back(scenetest::marker("small", scenetest::solidPicture(extra, 0, 0, 0),
                                            scenetest::facingPose(0, 0, 0, 0, 0, 400)));
        return scenetest::sharpScene(scenetest::camera(), std::move(markers));
    };
    struct Case {
        const char* name;
        Scene scene;
        const char* message;  // null: within the limits
    };
    const Case cases[] = {
        {"work at the limit", occluded(216), nullptr},
        {"work past the limit", occluded(217), "cost too much to render"},
        {"frame of 2^23 pixels", framed(4096, 2048), nullptr},
        {"frame past 2^23 pixels", framed(4096, 2049), "more than 8388608 pixels"},
        {"pictures of 2^24 pixels", pictured(3, kSceneMaxPictureSide), nullptr},
        {"pictures past 2^24 pixels", pictured(4, 1), "more than 16777216 pixels together"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        // A case passes validation exactly when it has no expected message. A failing case must
        // also contain its message in the error.
        EXPECT_EQ(sceneValidate(c.scene, &error), c.message == nullptr) << error;
        if (c.message) {
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
        }
    }
}
