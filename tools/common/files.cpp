#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tool_common.h"

bool writeFileAtomic(const std::string& path, const void* bytes, size_t size, std::string* error) {
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(bytes);
    size_t left = size;
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    ok = ok && fchmod(fd, 0644) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        std::remove(temporary.c_str());
    }
    return ok;
}

bool readFileBytes(const std::string& path, size_t maxBytes, std::vector<uint8_t>* bytes,
                   std::string* error) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *error = "cannot read " + path + ": no such file";
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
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
    std::fclose(file);
    if (tooLarge || failed) {
        *error = "cannot read " + path + (tooLarge ? ": the file is too large" : ": read error");
        return false;
    }
    *bytes = std::move(data);
    return true;
}
