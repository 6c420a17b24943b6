// Finding data files in the data folders.
#include "data_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>

#ifndef MORUN_INSTALLED_DATA_DIR
#error "the build defines MORUN_INSTALLED_DATA_DIR, <prefix>/share/morun"
#endif

namespace {

namespace fs = std::filesystem;

// Set by --data DIR; empty for the usual search.
std::string chosenFolder;

// An unset variable gives "", which dataFolders treats like a set but empty one.
std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string executableFolder() {
    char buffer[PATH_MAX];
    // readlink does not add a terminator, so one byte is kept free for it. A failure gives "", and
    // the search then skips the folder beside the program.
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "";
    buffer[n] = '\0';
    return fs::path(buffer).parent_path().string();
}

}  // namespace

std::vector<std::string> dataFolders(const DataEnvironment& environment) {
    // A folder chosen with --data replaces the whole search.
    if (!environment.chosen.empty()) return {environment.chosen};
    // Relative, so it is resolved against the working directory each time a file is opened.
    std::vector<std::string> candidates = {"Data"};
    // The XDG rule: a relative value is not valid and is ignored.
    if (!environment.xdgDataHome.empty() && fs::path(environment.xdgDataHome).is_absolute()) {
        candidates.push_back((fs::path(environment.xdgDataHome) / kDataFolderName).string());
    } else if (!environment.home.empty()) {
        candidates.push_back(
            (fs::path(environment.home) / ".local" / "share" / kDataFolderName).string());
    }
    if (!environment.executableFolder.empty()) {
        const fs::path program(environment.executableFolder);
        // Goes up one level from the program's folder: a program in /usr/bin gives
        // /usr/share/morun.
        candidates.push_back((program.parent_path() / "share" / kDataFolderName).string());
    }
    if (!environment.installedFolder.empty()) candidates.push_back(environment.installedFolder);

    std::vector<std::string> folders;
    std::vector<fs::path> seen;
    for (const std::string& folder : candidates) {
        // /usr/bin/../share/morun and /usr/share/morun are one folder.
        const fs::path normal = fs::path(folder).lexically_normal();
        bool repeat = false;
        for (const fs::path& other : seen) repeat = repeat || other == normal;
        if (repeat) continue;
        seen.push_back(normal);
        // The first spelling is kept as written, not normalized, so messages show it as built.
        folders.push_back(folder);
    }
    return folders;
}

// The process state is read on every call, so a later dataChooseFolder takes effect for every
// later search.
DataEnvironment dataEnvironment() {
    DataEnvironment environment;
    environment.chosen = chosenFolder;
    environment.xdgDataHome = environmentValue("XDG_DATA_HOME");
    environment.home = environmentValue("HOME");
    environment.executableFolder = executableFolder();
    environment.installedFolder = MORUN_INSTALLED_DATA_DIR;
    return environment;
}

bool dataChooseFolder(const std::string& dir, std::string* error) {
    struct stat status;
    // stat follows links, so a symbolic link to a folder is accepted as --data.
    if (dir.empty() || stat(dir.c_str(), &status) != 0) {
        *error = "--data " + dir + ": no such folder";
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        *error = "--data " + dir + ": is not a folder";
        return false;
    }
    // Stored as given; a relative DIR keeps its meaning relative to the working directory.
    chosenFolder = dir;
    return true;
}

bool dataFindIn(const std::vector<std::string>& folders, const std::string& name, std::string* path,
                std::string* error) {
    std::string tried;
    for (const std::string& folder : folders) {
        const std::string candidate = (fs::path(folder) / name).string();
        struct stat status;
        // The first folder that has the name wins, so the order from dataFolders decides between
        // copies.
        if (lstat(candidate.c_str(), &status) == 0) {
            *path = candidate;
            return true;
        }
        // Only folders that lacked the file are listed, in the order they were tried.
        tried += (tried.empty() ? "" : ", ") + folder;
    }
    *error = "no " + name + " in " + tried + " (--data DIR chooses the folder)";
    return false;
}

bool dataFind(const std::string& name, std::string* path, std::string* error) {
    return dataFindIn(dataFolders(dataEnvironment()), name, path, error);
}

std::string dataUsage() {
    return std::string(
               "Data files that the command line does not name (calibration, patterns,\n"
               "set-up, capture config) are taken from the first of these folders that\n"
               "has them: ./Data, $XDG_DATA_HOME/morun (~/.local/share/morun when unset),\n"
               "../share/morun beside the program, ") +
           MORUN_INSTALLED_DATA_DIR +
           ".\n"
           "  --data DIR        take them from DIR alone\n";
}
