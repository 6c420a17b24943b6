// What the OpenGL implementation offers: its version and extension strings.
#include <cstring>

#include "morun/argl.h"

uint16_t arglVersionFromString(const char* version) {
    if (!version) return 0;
    uint16_t packed = 0;
    int shift = 8;  // first digit in the top nibble of the three
    for (const char* c = version; (*c >= '0' && *c <= '9') || *c == '.'; ++c) {
        if (*c == '.') continue;
        if (shift >= 0) packed = static_cast<uint16_t>(packed + ((*c - '0') << shift));
        shift -= 4;
    }
    return packed;
}

bool arglExtensionListed(const char* name, const char* list) {
    if (!name || !list || name[0] == '\0' || std::strchr(name, ' ')) return false;
    const size_t length = std::strlen(name);
    for (const char* at = std::strstr(list, name); at; at = std::strstr(at + length, name)) {
        const bool startsWord = at == list || at[-1] == ' ';
        const bool endsWord = at[length] == ' ' || at[length] == '\0';
        if (startsWord && endsWord) return true;
    }
    return false;
}

bool arglHasGlFeatureIn(const char* version, const char* extensionList, uint16_t minVersion,
                        const char* extension) {
    if (minVersion > 0 && arglVersionFromString(version) >= minVersion) return true;
    return extension && arglExtensionListed(extension, extensionList);
}

bool arglHasGlFeature(uint16_t minVersion, const char* extension) {
    // Both strings are null without a current context (and GL_EXTENSIONS in a
    // core profile): nothing is offered then.
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const auto* extensions =
        extension ? reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)) : nullptr;
    return arglHasGlFeatureIn(version, extensions, minVersion, extension);
}
