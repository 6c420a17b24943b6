// Where the programs look for their data files: the folders in order, the
// first that has a file, and the message naming every place tried.
#include "data_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;
using Folders = std::vector<std::string>;

// A DataEnvironment and the folders dataFolders must give for it; the cases fill the environment
// in field order: the --data choice, XDG_DATA_HOME, HOME, the program's own folder and the
// configured install folder.
struct FoldersCase {
    const char* name;
    DataEnvironment environment;
    Folders folders;
};

}  // namespace

// Order: Data, then XDG_DATA_HOME/morun or else ~/.local/share/morun, then share/morun beside the
// program's folder, then the configured folder; a later folder equal after normalising is dropped.
// In the last case /usr/local/../share/morun is /usr/share/morun, already given by the
// XDG_DATA_HOME of /usr/share/, so only the program's /usr/local/share/morun follows it.
TEST(DataFiles, FoldersComeInOrderFromTheEnvironment) {
    const FoldersCase cases[] = {
        {"every place",
         {"", "/x/data", "/home/u", "/opt/morun/bin", "/usr/local/share/morun"},
         {"Data", "/x/data/morun", "/opt/morun/share/morun", "/usr/local/share/morun"}},
        {"--data replaces them all",
         {"/d", "/x/data", "/home/u", "/opt/morun/bin", "/usr/local/share/morun"},
         {"/d"}},
        {"no XDG_DATA_HOME: ~/.local/share",
         {"", "", "/home/u", "/opt/morun/bin", "/usr/local/share/morun"},
         {"Data", "/home/u/.local/share/morun", "/opt/morun/share/morun",
          "/usr/local/share/morun"}},
        {"a relative XDG_DATA_HOME is not valid",
         {"", "rel/data", "/home/u", "/opt/morun/bin", "/usr/local/share/morun"},
         {"Data", "/home/u/.local/share/morun", "/opt/morun/share/morun",
          "/usr/local/share/morun"}},
        {"neither variable",
         {"", "", "", "/opt/morun/bin", "/usr/share/morun"},
         {"Data", "/opt/morun/share/morun", "/usr/share/morun"}},
        {"installed where configured: one folder, searched once",
         {"", "/x/data", "/home/u", "/usr/bin", "/usr/share/morun"},
         {"Data", "/x/data/morun", "/usr/share/morun"}},
        {"the same folder spelt another way",
         {"", "/usr/share/", "/home/u", "/usr/local/bin", "/usr/local/../share/morun"},
         {"Data", "/usr/share/morun", "/usr/local/share/morun"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dataFolders(c.environment), c.folders);
    }
}

// Folders a, b and c are searched in order: patt.morun, in both b and c, comes from b, and a link
// to nothing in a still counts as found there, leaving its loader to report the problem.
TEST(DataFiles, TheFirstFolderThatHasTheFileWins) {
    TempDir dir;
    const Folders folders = {dir.file("a"), dir.file("b"), dir.file("c")};
    for (const auto& folder : folders) std::filesystem::create_directory(folder);
    testsupport::writeText(dir.file("b/patt.morun"), "b");
    testsupport::writeText(dir.file("c/patt.morun"), "c");
    std::filesystem::create_directory(dir.file("c/markers"));
    testsupport::writeText(dir.file("c/markers/morun.png"), "c");
    // A link to nothing is there: its loader says what is wrong with it.
    std::filesystem::create_symlink(dir.file("nowhere"), dir.file("a/camera_calib.dat"));

    struct Case {
        const char* name;
        std::string path;  // empty: found nowhere
    };
    const Case cases[] = {
        {"patt.morun", dir.file("b/patt.morun")},
        {"markers/morun.png", dir.file("c/markers/morun.png")},
        {"camera_calib.dat", dir.file("a/camera_calib.dat")},
        {"viewer.json", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // path starts as untouched so a miss can be shown to leave it as it was; the error lists
        // every folder tried in search order.
        std::string path = "untouched", error;
        EXPECT_EQ(dataFindIn(folders, c.name, &path, &error), !c.path.empty());
        if (c.path.empty()) {
            EXPECT_EQ(path, "untouched");
            EXPECT_EQ(error, "no viewer.json in " + folders[0] + ", " + folders[1] + ", " +
                                 folders[2] + " (--data DIR chooses the folder)");
        } else {
            EXPECT_EQ(path, c.path);
        }
    }
}

// --data must name an existing folder: a missing path and a regular file are refused with their
// own messages, and neither is taken as the choice. The accepted folder then becomes the only one
// dataFolders gives for the process-wide environment.
TEST(DataFiles, DataMustBeAFolder) {
    TempDir dir;
    testsupport::writeText(dir.file("file"), "");
    std::string error;
    EXPECT_FALSE(dataChooseFolder(dir.file("none"), &error));
    EXPECT_EQ(error, "--data " + dir.file("none") + ": no such folder");
    EXPECT_FALSE(dataChooseFolder(dir.file("file"), &error));
    EXPECT_EQ(error, "--data " + dir.file("file") + ": is not a folder");
    EXPECT_EQ(dataEnvironment().chosen, "") << "a refused folder is not taken";
    ASSERT_TRUE(dataChooseFolder(dir.path().string(), &error));
    EXPECT_EQ(dataFolders(dataEnvironment()), Folders{dir.path().string()});
}
