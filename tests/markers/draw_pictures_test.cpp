// The committed marker pictures are what their generator draws.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"
#include "tool_common.h"

// Runs the Python generator into a temporary folder and compares its morun and jinja pictures with
// those in Data/markers; the test is skipped when no Python 3 was found at configure time.
TEST(MarkerPictures, GeneratorRedrawsTheCommittedPictures) {
#ifndef MORUN_PYTHON3
    GTEST_SKIP() << "no Python 3 found at configure time";
#else
    const std::string source = MORUN_SOURCE_DIR;
    testsupport::TempDir dir;
    const auto result =
        testsupport::runCommand({MORUN_PYTHON3, source + "/tools/morun-marker/draw_pictures.py",
                                 "--out-dir", dir.path().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const std::string name : {"morun", "jinja"}) {
        SCOPED_TRACE(name);
        BgraImage drawn, committed;
        std::string error;
        ASSERT_TRUE(imageRead(dir.file(name + ".png"), &drawn, &error)) << error;
        ASSERT_TRUE(imageRead(source + "/Data/markers/" + name + ".png", &committed, &error))
            << error;
        EXPECT_EQ(drawn.width, committed.width);
        EXPECT_EQ(drawn.height, committed.height);
        // Exact comparison of the BGRA bytes, so any change in the generator's drawing fails the
        // test until the pictures are redrawn.
        EXPECT_TRUE(drawn.pixels == committed.pixels)
            << "redraw Data/markers with tools/morun-marker/draw_pictures.py";
    }
#endif
}
