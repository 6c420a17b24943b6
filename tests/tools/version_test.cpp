// Every tool and the viewer print the project's one version number.
#include "morun/version.h"

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

TEST(Version, EveryProgramPrintsTheProjectsVersionAndExits) {
    const std::pair<const char*, const char*> programs[] = {
        {"morun", MORUN_VIEWER},
        {"morun-track", MORUN_TRACK_TOOL},
        {"morun-pattern", MORUN_PATTERN_TOOL},
        {"morun-marker", MORUN_MARKER_TOOL},
        {"morun-scene", MORUN_SCENE_TOOL},
        {"morun-model", MORUN_MODEL_TOOL},
        {"morun-calib", MORUN_CALIB_TOOL},
    };
    // A folder without Data/: the viewer would fail at once if it opened anything.
    testsupport::TempDir empty;
    for (const auto& [name, path] : programs) {
        SCOPED_TRACE(name);
        const auto result = testsupport::runCommand({path, "--version"}, empty.path().string());
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, std::string(name) + " " + MORUN_VERSION + "\n");
        EXPECT_EQ(result.err, "");
    }
}
