// Reading whole input files and writing output files for the tools.
#include "morun/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tool_common.h"

namespace {

std::string systemReason() {
    return std::strerror(errno);
}

// Every byte of `file` up to maxBytes; false with a message naming `path`.
bool readAll(FILE* file, const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
             std::string* error) {
    std::vector<uint8_t> data;
    uint8_t buffer[65536];
    size_t n;
    bool tooLarge = false;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        if (data.size() + n > maxBytes) {
            tooLarge = true;
            break;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    const bool failed = std::ferror(file);
    if (tooLarge || failed) {
        *error = "cannot read " + path + (tooLarge ? ": the file is too large" : ": read error");
        return false;
    }
    *bytes = std::move(data);
    return true;
}

bool writeAll(int fd, const uint8_t* p, size_t left) {
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Where writing `path` really goes: the regular file it names (through
// symbolic links), or a new name. Sets *exists and *info for an existing file.
// false with a message for anything that is not ours to replace.
bool resolveOutput(const std::string& path, std::string* target, bool* exists, struct stat* info,
                   std::string* error) {
    auto refuse = [&](const std::string& why) {
        *error = "cannot write " + path + ": " + why;
        return false;
    };
    struct stat link;
    if (::lstat(path.c_str(), &link) != 0) {
        if (errno != ENOENT) return refuse(systemReason());
        *target = path;
        *exists = false;
        return true;
    }
    *target = path;
    if (S_ISLNK(link.st_mode)) {
        if (::stat(path.c_str(), info) != 0) {
            return refuse(errno == ENOENT ? "a symbolic link to nothing (not writing through it)"
                                          : systemReason());
        }
        char* real = ::realpath(path.c_str(), nullptr);
        if (!real) return refuse(systemReason());
        *target = real;
        std::free(real);
    } else {
        *info = link;
    }
    if (!S_ISREG(info->st_mode)) return refuse(fileKindText(info->st_mode));
    // As cp does: a file nobody may write is not replaced. Root passes every
    // access() test, so the mode bits decide there.
    const bool writable =
        ::geteuid() == 0 ? (info->st_mode & 0222) != 0 : ::access(target->c_str(), W_OK) == 0;
    if (!writable) return refuse("the file is read-only");
    *exists = true;
    return true;
}

}  // namespace

bool checkInputFile(const std::string& path, std::string* error) {
    const char* reason = nullptr;
    FILE* file = fileOpenRegular(path.c_str(), "rb", &reason);
    if (!file) {
        *error = "cannot read " + path + ": " + reason;
        return false;
    }
    std::fclose(file);
    return true;
}

bool readFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* error) {
    const char* reason = nullptr;
    FILE* file = fileOpenRegular(path.c_str(), "rb", &reason);
    if (!file) {
        *error = "cannot read " + path + ": " + reason;
        return false;
    }
    const bool ok = readAll(file, path, maxBytes, bytes, error);
    std::fclose(file);
    return ok;
}

bool readStreamBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
                     std::string* error) {
    if (path == "-") return readAll(stdin, "standard input", maxBytes, bytes, error);
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) {
        *error = "cannot read " + path + ": " + (errno == ENOENT ? "no such file" : systemReason());
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = "cannot read " + path + ": is a directory";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot read " + path + ": " + systemReason();
        return false;
    }
    const bool ok = readAll(file, path, maxBytes, bytes, error);
    std::fclose(file);
    return ok;
}

bool writeOutputFile(const std::string& path, const void* bytes, size_t size, OutputKind kind,
                     std::string* error) {
    const auto* data = static_cast<const uint8_t*>(bytes);
    if (path == "-") {
        if (kind == OutputKind::kBinary) {
            *error = "cannot write binary data to standard output (-): give a file name";
            return false;
        }
        const bool ok = std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
        if (!ok) *error = "cannot write to standard output: " + systemReason();
        return ok;
    }
    std::string target;
    bool exists = false;
    struct stat info {};
    if (!resolveOutput(path, &target, &exists, &info, error)) return false;

    std::string temporary = target + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + systemReason();
        return false;
    }
    bool ok = writeAll(fd, data, size);
    if (ok && exists) {
        // The replacement keeps the file's mode, and its owner where we may set it.
        ok = ::fchmod(fd, info.st_mode & 07777) == 0;
        if (ok && (info.st_uid != ::geteuid() || info.st_gid != ::getegid())) {
            // Only root may hand the file back to its owner; anyone else's copy
            // stays theirs, as with any editor that saves by renaming.
            if (::fchown(fd, info.st_uid, info.st_gid) != 0) errno = 0;
        }
    } else if (ok) {
        ok = ::fchmod(fd, newFileMode()) == 0;
    }
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        *error = "cannot write " + path + ": " + systemReason();
        std::remove(temporary.c_str());
    }
    return ok;
}
