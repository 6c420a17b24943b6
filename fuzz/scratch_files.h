// Scratch files for fuzz targets whose code under test reads a path: one
// private folder per process (in /dev/shm when there is one, so no disk is
// touched), removed at exit.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// The folder's name lives in static storage that is never destroyed, so the
// exit handler that removes the folder can still read it.
inline const char* scratchFolder() {
    static char folder[64] = {};
    if (folder[0] == '\0') {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::snprintf(folder, sizeof folder, "%s/morun-fuzz-XXXXXX", base);
        if (!mkdtemp(folder)) std::abort();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
    }
    return folder;
}

// Writes `size` bytes to `name` in the scratch folder and returns its path.
inline std::string writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = std::string(scratchFolder()) + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    return path;
}

}  // namespace fuzzsupport
