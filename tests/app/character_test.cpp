// The character's per-display update with the real transform functions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "app.h"

namespace {

constexpr int kUp = 101, kLeft = 100, kRight = 102, kDown = 103;

// Identity rotation with the position in the last column, so the marker sits at (x, y, z) facing
// the camera straight on.
Transform3x4 translation(double x, double y, double z) {
    return {{{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}}};
}

// Marker 0 tilted and turned in front of the camera, marker 1 placed at
// `offset` in marker 0's coordinates, so the collision test has to undo a real
// rotation.
void placeMarkers(AppState& app, double offsetX, double offsetY, bool rotated) {
    // The rotated pose turns by 0.6 rad about z and then tilts with the 0.8/0.6 pair; each column
    // of the 3x3 part has unit length, so distances in marker 0's frame equal camera distances.
    const double c = std::cos(0.6), s = std::sin(0.6);
    const Transform3x4 first = rotated ? Transform3x4{{{c, -s, 0, 30},
                                                       {s * 0.8, c * 0.8, -0.6, -20},
                                                       {s * 0.6, c * 0.6, 0.8, 500}}}
                                       : translation(30, -20, 500);
    Transform3x4 second = first;
    // Marker 1 keeps marker 0's rotation, and its origin is marker 0's transform applied to
    // (offsetX, offsetY, 0); for example offsetY = -95 puts it 95 mm along marker 0's negative y.
    for (int r = 0; r < 3; ++r)
        second[r][3] = first[r][0] * offsetX + first[r][1] * offsetY + first[r][3];
    app.markerSlots[0].transform = first;
    app.markerSlots[1].transform = second;
    app.markerSlots[0].detected = 1;
    app.markerSlots[1].detected = 1;
}

// One call to appUpdateCharacter with the listed keys held; an empty Update is an idle update.
struct Update {
    std::vector<int> specialKeys;  // held during this update
    std::vector<unsigned char> letters;
};

struct CharacterCase {
    const char* name;
    std::function<void(AppState&)> setup;
    std::vector<Update> updates;
    // Expected state after all updates: heading of slot 0 in degrees, x and y of its position, and
    // app.characterSpeed.
    float heading, x, y, speed;
    int lightingEnabled;
};

// Keys are pressed before and released after each update, so an update sees only its own keys and
// nothing stays held into the next one.
void runUpdates(AppState& app, const std::vector<Update>& updates) {
    for (const auto& update : updates) {
        for (int key : update.specialKeys) appSpecialKey(app, key, true);
        for (unsigned char key : update.letters) appKeyboard(app, key, true);
        appUpdateCharacter(app);
        for (int key : update.specialKeys) appSpecialKey(app, key, false);
        for (unsigned char key : update.letters) appKeyboard(app, key, false);
    }
}

// Only marker 0 in view.
void alone(AppState& app) {
    app.markerSlots[0].detected = 1;
}

// Each idle update lets the speed step one towards zero while the character keeps moving.
std::vector<Update> idle(int count) {
    return std::vector<Update>(count);
}

std::vector<Update> concat(std::vector<Update> a, const std::vector<Update>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// The expectations show a key setting the speed to plus or minus 20 and an idle update stepping it
// one towards zero before moving, so down then idle gives 20 + 19 = 39 mm at speed -19. With
// marker 1 the limit is 90 mm and inclusive: a step towards a marker 110 mm away leaves exactly 90
// and is undone, while 111 mm leaves 91 and the step stands.
TEST(Character, UpdatesFromKeysMotionAndCollision) {
    const CharacterCase cases[] = {
        {"one forward update", alone, {{{kUp}, {}}}, 0, 0, -20, 20, 1},
        {"forward once, then glides 20+19+...+1 = 210 mm and stops", alone,
         concat({{{kUp}, {}}}, idle(20)), 0, 0, -210, 0, 1},
        {"backward", alone, {{{kDown}, {}}, {}}, 0, 0, 39, -19, 1},
        {"up wins over down", alone, {{{kUp, kDown}, {}}}, 0, 0, -20, 20, 1},
        {"left turns 20 degrees", alone, {{{kLeft}, {}}}, 20, 0, 0, 0, 1},
        {"left and right cancel", alone, {{{kLeft, kRight}, {}}}, 0, 0, 0, 0, 1},
        // At heading 180 the step uses sin(3.14) and cos(3.14), not pi: x moves by about +0.0319.
        {"a step at heading 180",
         [](AppState& app) {
             alone(app);
             app.markerSlots[0].heading = 180;
         },
         {{{kUp}, {}}},
         180,
         static_cast<float>(std::sin(3.14) * 20),
         static_cast<float>(-std::cos(3.14) * 20),
         20,
         1},
        {"bounce from 95 mm: the step is taken back",
         [](AppState& app) { placeMarkers(app, 0, -95, true); },
         {{{kUp}, {}}},
         0,
         0,
         0,
         0,
         1},
        {"bounce at exactly 90 mm after the step",
         [](AppState& app) { placeMarkers(app, 0, -110, false); },
         {{{kUp}, {}}},
         0,
         0,
         0,
         0,
         1},
        {"91 mm after the step: no bounce",
         [](AppState& app) { placeMarkers(app, 0, -111, false); },
         {{{kUp}, {}}},
         0,
         0,
         -20,
         20,
         1},
        {"no collision while marker 1 is not detected",
         [](AppState& app) {
             placeMarkers(app, 0, -95, true);
             // Marker 1 keeps its transform but is ignored, so the 75 mm gap after the step causes
             // no bounce.
             app.markerSlots[1].detected = 0;
         },
         {{{kUp}, {}}},
         0,
         0,
         -20,
         20,
         1},
        {"z while moving: back to the origin, still gliding",
         alone,
         {{{kLeft, kUp}, {}}, {{}, {'z'}}, {}},
         0,
         0,
         -18,
         18,
         1},
        {"c then x", alone, {{{}, {'c'}}}, 0, 0, 0, 0, 0},
        {"x and c together end off", alone, {{{}, {'x', 'c'}}}, 0, 0, 0, 0, 0},
        {"upper-case letters do nothing", alone, {{{}, {'C', 'Z'}}}, 0, 0, 0, 0, 1},
        {"nothing while marker 0 is not detected", [](AppState&) {}, {{{kUp, kLeft}, {'c'}}}, 0, 0, 0, 0, 1},
    };
    // Each case starts from a fresh AppState, so no speed, heading or lighting carries over
    // between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState app;
        c.setup(app);
        runUpdates(app, c.updates);
        // With the built-in configuration the character is marker slot 0.
        const MarkerSlot& character = app.markerSlots[0];
        EXPECT_FLOAT_EQ(character.heading, c.heading);
        EXPECT_NEAR(character.position[0], c.x, 1e-4);
        EXPECT_NEAR(character.position[1], c.y, 1e-4);
        // Movement stays in the marker's plane, so z must stay exactly zero.
        EXPECT_EQ(character.position[2], 0.0f);
        EXPECT_FLOAT_EQ(app.characterSpeed, c.speed);
        EXPECT_EQ(app.lightingEnabled, c.lightingEnabled);
    }
}

// Heading 180 steps by sin(3.14) * 20, about 0.0319, in x and by -cos(3.14) * 20, just under 20,
// in y, rather than exactly 0 and 20.
TEST(Character, HeadingAtOneEightyMovesXByTheApproximatePi) {
    AppState app;
    app.markerSlots[0].detected = 1;
    app.markerSlots[0].heading = 180;
    runUpdates(app, {{{kUp}, {}}});
    EXPECT_NEAR(app.markerSlots[0].position[0], 0.0319, 1e-4);
    EXPECT_NEAR(app.markerSlots[0].position[1], 20.0, 1e-3);
}

// A set-up of three markers: scenery with a 50 mm radius, the character (its
// model offset by `offsetY` mm along marker y), and scenery with a 120 mm radius
// placed at y = `farY` in the character marker's coordinates.
void threeMarkers(AppState& app, bool withCharacter, double offsetY, double nearY, double farY) {
    ViewerConfig config = viewerConfigBuiltIn();
    ViewerMarker scenery = config.markers[1];
    // The original first marker moves to index 1 and is flagged as the character below; copies of
    // the original second marker become the scenery at indices 0 and 2.
    config.markers = {scenery, config.markers[0], scenery};
    config.markers[0].collisionRadiusMm = 50;
    config.markers[1].offsetMm = {0, offsetY, 0};
    config.markers[1].character = withCharacter;
    config.markers[2].name = "far";
    config.markers[2].collisionRadiusMm = 120;
    // -1 leaves no character, which the last case checks stops all walking.
    config.characterIndex = withCharacter ? 1 : -1;
    app.config = config;
    // All three sit at the same x and z, so each gap is a difference in y: the character at -20
    // and the scenery at -20 + nearY and -20 + farY.
    app.markerSlots[1].transform = translation(30, -20, 500);
    app.markerSlots[0].transform = translation(30, -20 + nearY, 500);
    app.markerSlots[2].transform = translation(30, -20 + farY, 500);
    for (int i = 0; i < 3; ++i) app.markerSlots[i].detected = 1;
}

TEST(Character, TheSetUpChoosesWhoWalksAndEachSceneryItsRadius) {
    // One step forward takes the character from y = offset to offset - 20.
    struct Case {
        const char* name;
        bool withCharacter;
        double offsetY, nearY, farY;
        float walkedY;  // the character's position after the update
    };
    // Radii are inclusive: a gap equal to the radius bounces. In the offset case the model starts
    // at y = -30 and reaches -50, which is 120 mm from far scenery at -170.
    const Case cases[] = {
        {"near scenery 70 mm after the step, radius 50: walks", true, 0, -90, 1000, -20},
        {"near scenery 50 mm after the step: bounces", true, 0, -70, 1000, 0},
        {"far scenery 120 mm after the step: bounces", true, 0, 1000, -140, 0},
        {"far scenery 121 mm after the step: walks", true, 0, 1000, -141, -20},
        {"the offset counts: 150 mm from the origin is 120 mm from the model", true, -30, 1000,
         -170, 0},
        {"without a character nothing walks", false, 0, 1000, 1000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppState app;
        threeMarkers(app, c.withCharacter, c.offsetY, c.nearY, c.farY);
        // 'c' is held in the same update to show the lighting key acts whether or not anything
        // walks.
        runUpdates(app, {{{kUp}, {'c'}}});
        // The position is the marker-relative step without the model offset, so a walk reads -20
        // even when offsetY is -30.
        EXPECT_NEAR(app.markerSlots[1].position[1], c.walkedY, 1e-4);
        EXPECT_EQ(app.markerSlots[0].position[1], 0.0f) << "scenery never moves";
        EXPECT_EQ(app.markerSlots[2].position[1], 0.0f) << "scenery never moves";
        EXPECT_EQ(app.lightingEnabled, 0) << "c acts with or without a character";
    }
}

// The overlay toggles on the press only.
TEST(Character, HSwitchesTheStatusOverlayOnEachPress) {
    AppState app;
    EXPECT_EQ(app.statusVisible, 0) << "off at start";
    appKeyboard(app, 'h', true);
    EXPECT_EQ(app.statusVisible, 1);
    appKeyboard(app, 'h', false);
    EXPECT_EQ(app.statusVisible, 1) << "the release changes nothing";
    appKeyboard(app, 'h', true);
    EXPECT_EQ(app.statusVisible, 0);
}

TEST(StatusOverlay, RatesAndMarkerLines) {
    AppState app;
    // 30 frames a second of capture, 15 of drawing, for two seconds.
    for (int ms = 0; ms <= 2000; ms += 33) appCountFrame(&app.captureRate, ms);
    // 61 capture frames 33 ms apart and 31 drawing frames 66 ms apart match the 30.3 and 15.2 fps
    // expected below, 1000/33 and 1000/66 rounded to one decimal.
    for (int ms = 0; ms <= 2000; ms += 66) appCountFrame(&app.drawRate, ms);
    app.markerSlots[1].detected = 1;
    app.markerSlots[1].confidence = 0.874;
    // The distance shown is the length of the translation, sqrt(300² + 400²) = 500 mm, and
    // confidence 0.874 prints with two decimals as 0.87.
    app.markerSlots[1].transform = translation(300, 0, 400);
    // One line of rates, then one line per marker in slot order; slot 0 was never detected.
    const std::vector<std::string> expected = {"capture 30.3 fps, drawing 15.2 fps",
                                               "morun: not found",
                                               "jinja: found, confidence 0.87, 500 mm"};
    EXPECT_EQ(appStatusLines(app), expected);
}
