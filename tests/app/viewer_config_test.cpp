// The viewer's set-up file: what it reads, what it refuses and why, and the
// check that keeps two patterns detection would confuse apart.
#include <gtest/gtest.h>

#include <string>

#include "morun/app.h"
#include "tests/support/test_support.h"

namespace {

// The parser takes raw bytes with no terminator appended.
std::vector<uint8_t> bytes(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// One valid marker; `extra` is spliced in before the closing brace.
std::string marker(const std::string& name, const std::string& extra = "") {
    // For example, marker("cat") gives {"name": "cat", "pattern": "patt.cat", "widthMm": 60,
    // "model": "cat.mqo"}. Any `extra` must begin with a comma.
    return "{\"name\": \"" + name + "\", \"pattern\": \"patt." + name +
           "\", \"widthMm\": 60, \"model\": \"" + name + ".mqo\"" + extra + "}";
}

// `top` goes before "markers" and must end with ", ", as callers write it. For example, file("")
// gives {"markers": []}.
std::string file(const std::string& markers, const std::string& top = "") {
    return "{" + top + "\"markers\": [" + markers + "]}";
}

// Builds a tracker with default settings from the calibration file, or returns nullptr if the
// calibration fails to load. Callers check for nullptr and pass the tracker to arTrackerDestroy.
ArTracker* makeTracker() {
    CameraParam camera;
    if (arCameraParamLoad("Data/camera_calib.dat", 1, &camera) < 0) return nullptr;
    return arTrackerCreate(camera, ArTrackerSettings{});
}

}  // namespace

TEST(ViewerConfig, TheShippedFileStatesTheBuiltInSetUp) {
    ViewerConfig shipped;
    std::string error;
    ASSERT_EQ(viewerConfigLoad("Data/viewer.json", &shipped, &error), 0) << error;
    // Every field is compared except sourcePath, which only a file read sets.
    const ViewerConfig builtIn = viewerConfigBuiltIn();
    EXPECT_EQ(shipped.method, builtIn.method);
    EXPECT_EQ(shipped.calibPath, builtIn.calibPath);
    EXPECT_EQ(shipped.characterIndex, builtIn.characterIndex);
    ASSERT_EQ(shipped.markers.size(), builtIn.markers.size());
    for (size_t i = 0; i < shipped.markers.size(); ++i) {
        const ViewerMarker& a = shipped.markers[i];
        const ViewerMarker& b = builtIn.markers[i];
        SCOPED_TRACE(b.name);
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.patternPath, b.patternPath);
        EXPECT_EQ(a.picturePath, b.picturePath);
        EXPECT_EQ(a.modelPath, b.modelPath);
        EXPECT_EQ(a.widthMm, b.widthMm);
        EXPECT_EQ(a.offsetMm, b.offsetMm);
        EXPECT_EQ(a.turnsDeg, b.turnsDeg);
        EXPECT_EQ(a.scale, b.scale);
        EXPECT_EQ(a.character, b.character);
        EXPECT_EQ(a.collisionRadiusMm, b.collisionRadiusMm);
    }
}

TEST(ViewerConfig, ReadsEveryKeyAndResolvesPathsAgainstItsFolder) {
    const std::string text =
        file(marker("cat",
                    ", \"picture\": \"pictures/cat.png\", \"character\": true,"
                    " \"placement\": {\"offsetMm\": [1, -2, 3.5], \"turnsDeg\": [90, 0, -45],"
                    " \"scale\": 0.5}") +
                 "," + marker("dog", ", \"collisionRadiusMm\": 40") + "," +
                 "{\"name\": \"abs\", \"pattern\": \"/srv/patt.abs\", \"widthMm\": 120,"
                 " \"model\": \"../abs.mqo\"}",
             "\"tracking\": \"specified\", \"calibration\": \"cal/cam.dat\", ");
    ViewerConfig config;
    std::string error;
    // Relative paths are joined to the set-up file's folder "setups/", both for the calibration
    // and for each marker's files.
    ASSERT_EQ(viewerConfigParse(bytes(text), "setups/mine.json", &config, &error), 0) << error;
    EXPECT_EQ(config.method, TrackingMethod::Specified);
    EXPECT_EQ(config.calibPath, "setups/cal/cam.dat");
    // Index 0 because "cat" is the one marker with "character": true.
    EXPECT_EQ(config.characterIndex, 0);
    ASSERT_EQ(config.markers.size(), 3u);
    const ViewerMarker& cat = config.markers[0];
    EXPECT_EQ(cat.patternPath, "setups/patt.cat");
    EXPECT_EQ(cat.picturePath, "setups/pictures/cat.png");
    EXPECT_EQ(cat.modelPath, "setups/cat.mqo");
    EXPECT_EQ(cat.widthMm, 60.0);
    EXPECT_EQ(cat.offsetMm, (std::array<double, 3>{1, -2, 3.5}));
    EXPECT_EQ(cat.turnsDeg, (std::array<double, 3>{90, 0, -45}));
    EXPECT_EQ(cat.scale, 0.5);
    EXPECT_EQ(config.markers[1].collisionRadiusMm, 40.0);
    EXPECT_FALSE(config.markers[1].character);
    EXPECT_EQ(config.markers[1].picturePath, "") << "no picture given";
    EXPECT_EQ(config.markers[2].patternPath, "/srv/patt.abs") << "absolute paths stay";
    // ".." is kept as written, not collapsed, after joining.
    EXPECT_EQ(config.markers[2].modelPath, "setups/../abs.mqo");
    // A scenery marker without collisionRadiusMm gets the library's default.
    EXPECT_EQ(config.markers[2].collisionRadiusMm, kViewerDefaultCollisionRadiusMm);
    EXPECT_EQ(viewerConfigFindMarker(config, "dog"), 1);
    EXPECT_EQ(viewerConfigFindMarker(config, "cow"), -1);

    // Parsing into the same config replaces every field. A file in the working directory gets no
    // folder prefix, the default calibration name, enhanced tracking and no character.
    ASSERT_EQ(viewerConfigParse(bytes(file(marker("a"))), "here.json", &config, &error), 0);
    EXPECT_EQ(config.markers[0].patternPath, "patt.a") << "a file in the working directory";
    EXPECT_EQ(config.calibPath, "camera_calib.dat");
    EXPECT_EQ(config.method, TrackingMethod::Enhanced);
    EXPECT_EQ(config.characterIndex, -1) << "no character: nothing walks";
}

TEST(ViewerConfig, ABadFileGetsOneMessageNamingFileEntryAndFault) {
    std::string seventeen;
    // Seventeen markers, m0 to m16, one past the limit of 16.
    for (int i = 0; i < 17; ++i) seventeen += (i ? "," : "") + marker("m" + std::to_string(i));
    struct Case {
        std::string text;
        // The expected message is compared in full: file name, then the entry index and name where
        // there is one, then the fault.
        std::string message;  // the whole message
    };
    const Case cases[] = {
        {file(marker("a", ", \"modle\": \"x.mqo\"")),
         "v.json: markers[0] \"a\": unknown key \"modle\""},
        {file(marker("a"), "\"trackng\": \"specified\", "), "v.json: unknown key \"trackng\""},
        {file(marker("a", ", \"placement\": {\"offset\": [0, 0, 0]}")),
         "v.json: markers[0] \"a\": placement: unknown key \"offset\""},
        {file("{\"name\": \"a\", \"widthMm\": 60, \"model\": \"a.mqo\"}"),
         "v.json: markers[0] \"a\": \"pattern\" is missing"},
        {file(marker("a", ", \"character\": true") + "," + marker("b") + "," +
              marker("c", ", \"character\": true")),
         "v.json: markers[2] \"c\": a second character (markers[0] is one): at most one marker "
         "walks"},
        {file(marker("a") + "," + marker("a")),
         "v.json: markers[1] \"a\": the name is taken by markers[0]"},
        {file(seventeen), "v.json: markers: must be a list of 1 to 16 markers"},
        {file(""), "v.json: markers: must be a list of 1 to 16 markers"},
        {"{}", "v.json: \"markers\" is missing"},
        {"[]", "v.json: the file must hold one JSON object"},
        {file(marker("a"), "\"tracking\": \"best\", "),
         "v.json: tracking: \"best\" is not a method: enhanced or specified"},
        {file("{\"name\": \"a\", \"pattern\": \"p\", \"widthMm\": 0, \"model\": \"a.mqo\"}"),
         "v.json: markers[0] \"a\": \"widthMm\" must be a number above 0 to 1000000"},
        {file("{\"name\": \"a\", \"pattern\": \"p\", \"widthMm\": \"80\", \"model\": \"a.mqo\"}"),
         "v.json: markers[0] \"a\": \"widthMm\" must be a number above 0 to 1000000"},
        {file(marker("a", ", \"placement\": {\"turnsDeg\": [0, 90]}")),
         "v.json: markers[0] \"a\": placement: \"turnsDeg\" must be three numbers from -3600 to "
         "3600"},
        {file(marker("a", ", \"placement\": {\"scale\": 0}")),
         "v.json: markers[0] \"a\": placement: \"scale\" must be a number from 0.000001 to "
         "1000000"},
        {file(marker("a", ", \"character\": true, \"collisionRadiusMm\": 50")),
         "v.json: markers[0] \"a\": \"collisionRadiusMm\" is for scenery, not the character"},
        {file("{\"pattern\": \"p\", \"widthMm\": 80, \"model\": \"a.mqo\"}"),
         "v.json: markers[0]: \"name\" is missing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starting from the built-in set-up's two markers lets the last check show that a refused
        // file changes nothing.
        ViewerConfig config = viewerConfigBuiltIn();
        std::string error;
        EXPECT_EQ(viewerConfigParse(bytes(c.text), "v.json", &config, &error), -1);
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(config.markers.size(), 2u) << "the set-up is untouched";
    }
    ViewerConfig config;
    std::string error;
    // For malformed JSON only the file-name prefix is checked, because the rest is the parser's
    // own text.
    EXPECT_EQ(viewerConfigParse(bytes("{\"markers\": [}"), "v.json", &config, &error), -1);
    // rfind(prefix, 0) == 0 holds only when the error starts with "v.json".
    EXPECT_EQ(error.rfind("v.json", 0), 0u) << error;
}

TEST(ViewerConfig, PatternsLoadInOrderAndTwoTooAlikeAreRefused) {
    testsupport::TempDir dir;
    // Copying two patterns into the temp directory makes relative pattern paths resolve there. No
    // patt.cat exists, so that case fails to load.
    for (const char* name : {"morun", "jinja"})
        std::filesystem::copy_file(std::string("Data/patt.") + name,
                                   dir.file(std::string("patt.") + name));
    struct Case {
        std::string markers;
        std::string fault;  // after "<file>: "; empty when it loads
        // With whole false, the message must start with the fault text and be followed by a
        // reason.
        bool whole;         // the whole message; otherwise its start, then the reason
    };
    const Case cases[] = {
        {marker("morun") + "," + marker("jinja"), "", true},
        {marker("morun") + "," + marker("cat"),
         "markers[1] \"cat\": pattern: " + dir.file("patt.cat") + ": ", false},
        // The same picture under another name correlates 1 with itself.
        {marker("jinja") + "," + marker("morun") + "," +
             "{\"name\": \"again\", \"pattern\": \"patt.jinja\", \"widthMm\": 60, \"model\": "
             "\"x.mqo\"}",
         "markers[2] \"again\": pattern \"" + dir.file("patt.jinja") +
             "\" is too like markers[0]'s (correlation 1, 0.5 or more): detection would take "
             "one for the other",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.markers);
        ArTracker* tracker = makeTracker();
        ASSERT_NE(tracker, nullptr);
        ViewerConfig config;
        std::string error;
        const std::string path = dir.file("viewer.json");
        // Parsing against a path in the temp directory makes "patt.name" resolve to the copied
        // files.
        ASSERT_EQ(viewerConfigParse(bytes(file(c.markers)), path, &config, &error), 0) << error;
        std::vector<int> ids;
        const int status = viewerConfigLoadPatterns(config, tracker, &ids, &error);
        if (c.fault.empty()) {
            EXPECT_EQ(status, 0) << error;
            // Two markers that load give pattern ids 0 and 1, in list order.
            EXPECT_EQ(ids, (std::vector<int>{0, 1}));
        } else {
            EXPECT_EQ(status, -1);
            if (c.whole) {
                EXPECT_EQ(error, path + ": " + c.fault);
            } else {
                // A missing file's reason is detection's own text.
                EXPECT_EQ(error.rfind(path + ": " + c.fault, 0), 0u) << error;
                // The +2 covers the ": " after the path. Being strictly longer than the prefix
                // proves that a reason follows.
                EXPECT_GT(error.size(), path.size() + 2 + c.fault.size()) << error;
            }
        }
        arTrackerDestroy(tracker);
    }
}

TEST(ViewerConfig, SimilarityIsTheLargestCosineOverQuarterTurns) {
    ArTracker* tracker = makeTracker();
    ASSERT_NE(tracker, nullptr);
    const int morun = arPatternLoad(tracker, "Data/patt.morun");
    const int jinja = arPatternLoad(tracker, "Data/patt.jinja");
    ASSERT_GE(jinja, 0);
    const PatternStore& patterns = arTrackerPatterns(tracker);
    // morun-pattern --compare of the two pictures: 0.258, Morun upright against
    // the gate turned a quarter turn.
    EXPECT_NEAR(viewerPatternSimilarity(patterns, morun, jinja), 0.258, 0.0005);
    EXPECT_NEAR(viewerPatternSimilarity(patterns, jinja, morun), 0.258, 0.0005);
    // A pattern against itself has cosine 1, the value that makes the third case above too alike.
    EXPECT_NEAR(viewerPatternSimilarity(patterns, morun, morun), 1.0, 1e-9);
    arTrackerDestroy(tracker);
}
