/*
 * Opens a path for reading only when it names a regular file. The open is non-blocking and fstat
 * checks the kind before anything is read. Blocking is then restored and the descriptor is wrapped
 * in a stdio FILE. Each failure closes the descriptor and leaves a short reason.
 */
#include "morun/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

const char* fileKindText(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device";
    if (S_ISSOCK(mode)) return "is a socket";
    return "is not a regular file";
}

FILE* fileOpenRegular(const char* path, const char* mode, const char** reason) {
    const char* ignored = nullptr;
    // Points reason at a local when the caller passes null, so every failure path can write
    // *reason without a check.
    if (!reason) reason = &ignored;
    // O_NONBLOCK makes opening a FIFO return at once; fstat then tells what the
    // descriptor is before anything is read from it.
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *reason = errno == ENOENT || errno == ENOTDIR ? "no such file" : std::strerror(errno);
        return nullptr;
    }
    struct stat info;
    if (fstat(fd, &info) != 0) {
        *reason = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        *reason = fileKindText(info.st_mode);
        ::close(fd);
        return nullptr;
    }
    // Restores blocking reads before stdio takes the descriptor.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        *reason = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    // No FILE owns the descriptor yet, so it is closed here; on success, closing the FILE closes
    // it.
    if (!file) {
        *reason = std::strerror(errno);
        ::close(fd);
    }
    return file;
}
