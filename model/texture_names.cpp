// Texture names as users' files write them, turned into files on this disk:
// Windows separators, another letter case, an absolute path from the author's
// machine, a Shift_JIS name for a file whose name on disk is UTF-8.
#include <dirent.h>
#include <iconv.h>
#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "morun/model.h"

namespace {

// Empty paths are refused before stat. Because stat follows symbolic links, a link to a regular
// file counts, while folders and other kinds do not.
bool isRegularFile(const std::string& path) {
    struct stat info;
    return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A Windows drive ("C:..."), a UNC or root path ("\\..." or "/...").
bool isAbsoluteName(const std::string& name) {
    // A drive-relative name such as "C:tex.bmp" also counts, since any letter followed by a colon
    // does.
    return (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
           (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) &&
            name[1] == ':');
}

std::string withSlashes(std::string name) {
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

// `relative` below `base` (a folder with its trailing separator, or empty for
// the working folder), each component matched exactly or else without regard
// to ASCII letter case.
bool findIgnoringCase(const std::string& base, const std::string& relative, std::string* found) {
    // Example: base "models/" and relative "Tex/Skin.BMP". If "models/Tex" does not exist, the
    // folder "models/" is listed and an entry such as "tex" is taken. The path becomes
    // "models/tex/", and "Skin.BMP" is then resolved the same way.
    std::string path = base;
    size_t start = 0;
    // The loop runs with `start` equal to the size, so the component after the last slash is
    // handled. Empty parts and "." are skipped, so "a//b" reads as "a/b".
    while (start <= relative.size()) {
        size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string part = relative.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        const bool last = end == relative.size();
        struct stat info;
        // ".." is appended unchecked. Any part whose exact spelling already exists is kept as
        // written, without listing the folder.
        if (part == ".." || stat((path + part).c_str(), &info) == 0) {
            path += part;
        } else {
            DIR* folder = opendir(path.empty() ? "." : path.c_str());
            if (!folder) return false;
            std::string match;
            // The first entry that matches without regard to case wins, in the order readdir
            // yields them.
            while (const dirent* entry = readdir(folder)) {
                if (strcasecmp(entry->d_name, part.c_str()) == 0) {
                    match = entry->d_name;
                    break;
                }
            }
            closedir(folder);
            if (match.empty()) return false;
            path += match;
        }
        if (!last) path += '/';
    }
    // Every component may resolve and the result can still be a folder, so the final path must be
    // a regular file.
    if (!isRegularFile(path)) return false;
    *found = path;
    return true;
}

bool isUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = text[i];
        // Only the length from the lead byte and the continuation bits are checked. Example: 0xE3
        // gives length 3, and the next two bytes must each be 10xxxxxx.
        const size_t length = c < 0x80         ? 1
                              : (c >> 5) == 6  ? 2
                              : (c >> 4) == 14 ? 3
                              : (c >> 3) == 30 ? 4
                                               : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// Shift_JIS (CP932) to UTF-8; false when the bytes are not CP932.
bool shiftJisToUtf8(const std::string& text, std::string* utf8) {
    iconv_t converter = iconv_open("UTF-8", "CP932");
    if (converter == reinterpret_cast<iconv_t>(-1)) return false;
    std::vector<char> in(text.begin(), text.end());
    // Each CP932 byte yields at most three UTF-8 bytes, since one-byte half-width kana and
    // two-byte characters each become three at most.
    std::vector<char> out(text.size() * 3 + 4);
    char* inPointer = in.data();
    size_t inLeft = in.size();
    char* outPointer = out.data();
    size_t outLeft = out.size();
    // Success needs every input byte converted in one call. On failure `utf8` is left as it was.
    const bool ok =
        iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft) != static_cast<size_t>(-1) &&
        inLeft == 0;
    iconv_close(converter);
    if (ok) utf8->assign(out.data(), outPointer - out.data());
    return ok;
}

// Every way of reading one spelling of the name, in order.
bool findSpelling(const std::string& folder, const std::string& name, std::string* found) {
    const bool absolute = isAbsoluteName(name);
    const auto tryPath = [found](const std::string& path) {
        if (!isRegularFile(path)) return false;
        *found = path;
        return true;
    };
    // Order: the name as written, then with backslashes made slashes, then matched without regard
    // to case. Absolute "/" names are searched from the root. Finally, an absolute name falls back
    // to its last component inside the model folder.
    if (tryPath(absolute ? name : folder + name)) return true;
    const std::string slashed = withSlashes(name);
    if (tryPath(absolute ? slashed : folder + slashed)) return true;
    if (!absolute && findIgnoringCase(folder, slashed, found)) return true;
    if (absolute && slashed[0] == '/' && findIgnoringCase("/", slashed.substr(1), found))
        return true;
    if (absolute) {
        // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so `last` is the whole
        // name. "C:tex.bmp" then becomes "tex.bmp" below.
        const std::string last = slashed.substr(slashed.find_last_of('/') + 1);
        const std::string lastAfterDrive =
            last.size() >= 2 && last[1] == ':' ? last.substr(2) : last;
        if (!lastAfterDrive.empty() && findIgnoringCase(folder, lastAfterDrive, found)) return true;
    }
    return false;
}

bool knownImageEnding(const std::string& name) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos) return false;
    std::string ending = name.substr(dot + 1);
    for (char& c : ending) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ending == "bmp" || ending == "tga" || ending == "png" || ending == "jpg" ||
           ending == "jpeg";
}

}  // namespace

bool mqoFindTextureFile(const std::string& modelFolder, const std::string& name,
                        std::string* found) {
    if (name.empty()) return false;
    if (findSpelling(modelFolder, name, found)) return true;
    std::string utf8;
    // The CP932 reading is tried only for a name that is not already valid UTF-8.
    const bool converted = !isUtf8(name) && shiftJisToUtf8(name, &utf8);
    if (converted && findSpelling(modelFolder, utf8, found)) return true;
    // Last: an ending we do not read may stand for a BMP of the same name.
    const std::string& spelling = converted ? utf8 : name;
    // The last three characters are replaced, so "skin.sph" is retried as "skin.bmp". This uses
    // the converted spelling when there is one.
    if (spelling.size() >= 3 && !knownImageEnding(spelling)) {
        const std::string bmp = spelling.substr(0, spelling.size() - 3) + "bmp";
        if (findSpelling(modelFolder, bmp, found)) return true;
    }
    return false;
}

// Readable for diagnostics: UTF-8 as it stands, else CP932 converted, else each byte of 0x80 or
// above is written as an escape, e.g. 0x93 as "\x93".
std::string mqoReadableName(const std::string& name) {
    if (isUtf8(name)) return name;
    std::string utf8;
    if (shiftJisToUtf8(name, &utf8)) return utf8;
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = name[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}
