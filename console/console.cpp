/*
 * Turns UTF-8 messages into the console's encoding and writes them out. consoleInit reads the
 * locale's codeset into the shared state, consoleSetStream picks the output stream, and
 * consolePrintf formats a message, encodes it through consoleEncode, writes it and flushes. Until
 * consoleInit runs, the codeset stays UTF-8, so text passes through unchanged.
 */
#include "morun/console.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdarg>
#include <vector>

namespace {

// Shared by every call; only consoleInit and consoleSetStream change it.
struct ConsoleState {
    ConsoleCodeset codeset = ConsoleCodeset::kUtf8;
    FILE* stream = nullptr;  // null: standard output
};
ConsoleState state;

// Length of the UTF-8 sequence that starts with `lead`, 1 for a stray byte.
size_t utf8SequenceLength(unsigned char lead) {
    // Lead bytes 0xf8 and above fall to the next line and count as stray (1), as do continuation
    // bytes 0x80..0xbf.
    if (lead >= 0xf0 && lead < 0xf8) return 4;
    if (lead >= 0xe0) return lead < 0xf0 ? 3 : 1;
    if (lead >= 0xc0) return 2;
    return 1;
}

}  // namespace

ConsoleCodeset consoleCodesetFromName(const char* name) {
    if (!name) return ConsoleCodeset::kUtf8;
    // Dashes and underscores are dropped and letters lowered, so "Shift_JIS" and "SHIFT-JIS" both
    // become "shiftjis".
    std::string key;
    for (const char* c = name; *c; ++c) {
        if (*c != '-' && *c != '_')
            key += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
    }
    for (const char* cp932 : {"cp932", "shiftjis", "sjis", "windows31j", "mskanji", "ibm943"}) {
        if (key == cp932) return ConsoleCodeset::kCp932;
    }
    return ConsoleCodeset::kUtf8;
}

std::string consoleEncode(std::string_view utf8, ConsoleCodeset codeset) {
    if (codeset == ConsoleCodeset::kUtf8) return std::string(utf8);
    iconv_t cd = iconv_open("CP932", "UTF-8");
    // When the conversion cannot be opened, the text goes out as UTF-8 unchanged.
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(utf8);
    std::string out;
    std::vector<char> buffer(utf8.size() * 2 + 8);  // CP932 never needs more bytes than UTF-8
    size_t pos = 0;
    while (pos < utf8.size()) {
        char* in = const_cast<char*>(utf8.data() + pos);
        size_t inLeft = utf8.size() - pos;
        char* outPtr = buffer.data();
        size_t outLeft = buffer.size();
        const size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), outPtr - buffer.data());
        // iconv moved `in` past what it converted; pos follows it from the input left.
        pos = utf8.size() - inLeft;
        if (result == static_cast<size_t>(-1)) {
            // Unconvertible or malformed: one '?' for the sequence, then go on.
            size_t skip = utf8SequenceLength(static_cast<unsigned char>(utf8[pos]));
            out += '?';
            pos += std::min(skip, utf8.size() - pos);
            // Resets the conversion state before going on after the skipped sequence.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    iconv_close(cd);
    return out;
}

void consoleInit() {
    std::setlocale(LC_CTYPE, "");
    state.codeset = consoleCodesetFromName(nl_langinfo(CODESET));
}

void consoleSetStream(FILE* stream) {
    state.stream = stream;
}

void consolePrintf(const char* utf8Format, ...) {
    char small[512];
    va_list args;
    va_start(args, utf8Format);
    va_list again;
    va_copy(again, args);
    // Length is the full formatted size even when it did not fit; `again` is kept because this
    // pass uses up `args`.
    const int length = std::vsnprintf(small, sizeof small, utf8Format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    std::string text;
    if (static_cast<size_t>(length) < sizeof small) {
        text.assign(small, length);
    } else {
        // One more byte for vsnprintf's terminator, dropped after: length 600 gives 601, then 600.
        text.resize(length + 1);
        std::vsnprintf(text.data(), text.size(), utf8Format, again);
        text.resize(length);
    }
    va_end(again);
    const std::string encoded = consoleEncode(text, state.codeset);
    FILE* stream = state.stream ? state.stream : stdout;
    std::fwrite(encoded.data(), 1, encoded.size(), stream);
    // Flushed after each message so it shows at once.
    std::fflush(stream);
}
