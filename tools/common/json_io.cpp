// JSON in with a depth limit, JSON out with paths as bytes.
#include <cstdio>

#include "tool_common.h"

namespace {

// The deepest nesting of [ and { outside strings, stopping once past `limit`.
int nestingDepth(const std::vector<uint8_t>& bytes, int limit) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (const uint8_t c : bytes) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            if (deepest > limit) break;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// Length of the valid UTF-8 sequence at s[0 .. n), or 0 when s[0] starts none:
// no overlong forms, no surrogates, nothing above U+10FFFF (what dump() accepts).
size_t utf8SequenceLength(const uint8_t* s, size_t n) {
    const uint8_t c = s[0];
    if (c < 0x80) return 1;
    size_t length;
    uint8_t low = 0x80, high = 0xbf;  // range of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        length = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        length = 3;
        if (c == 0xe0) low = 0xa0;
        if (c == 0xed) high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        length = 4;
        if (c == 0xf0) low = 0x90;
        if (c == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (n < length || s[1] < low || s[1] > high) return 0;
    for (size_t k = 2; k < length; ++k) {
        if (s[k] < 0x80 || s[k] > 0xbf) return 0;
    }
    return length;
}

void appendString(const std::string& text, std::string* out) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    char escape[8];
    *out += '"';
    for (size_t i = 0; i < n;) {
        const uint8_t c = s[i];
        const size_t length = utf8SequenceLength(s + i, n - i);
        if (length == 0 || c < 0x20) {
            // A byte that is not UTF-8 is written as the code point of the same
            // number, as dump() writes a control character.
            const char* named = c == '\b' ? "\\b" : c == '\t' ? "\\t" : c == '\n' ? "\\n"
                              : c == '\f' ? "\\f" : c == '\r' ? "\\r" : nullptr;
            if (named) {
                *out += named;
            } else {
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                *out += escape;
            }
            ++i;
        } else if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
            ++i;
        } else {
            out->append(text, i, length);
            i += length;
        }
    }
    *out += '"';
}

void appendValue(const nlohmann::json& value, std::string* out) {
    if (value.is_string()) {
        appendString(value.get_ref<const std::string&>(), out);
    } else if (value.is_object()) {
        *out += '{';
        bool first = true;
        for (const auto& item : value.items()) {
            if (!first) *out += ',';
            first = false;
            appendString(item.key(), out);
            *out += ':';
            appendValue(item.value(), out);
        }
        *out += '}';
    } else if (value.is_array()) {
        *out += '[';
        for (size_t i = 0; i < value.size(); ++i) {
            if (i > 0) *out += ',';
            appendValue(value[i], out);
        }
        *out += ']';
    } else {
        *out += value.dump();  // numbers, booleans and null cannot throw
    }
}

}  // namespace

bool jsonParse(const std::vector<uint8_t>& bytes, const std::string& name, nlohmann::json* value,
               std::string* error) {
    if (nestingDepth(bytes, kMaxJsonDepth) > kMaxJsonDepth) {
        *error = name + ": JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
        return false;
    }
    nlohmann::json parsed;
    try {
        parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    } catch (const std::exception&) {
        parsed = nlohmann::json(nlohmann::json::value_t::discarded);
    }
    if (parsed.is_discarded()) {
        *error = name + ": not valid JSON";
        return false;
    }
    *value = std::move(parsed);
    return true;
}

std::string jsonDump(const nlohmann::json& value) {
    std::string out;
    appendValue(value, &out);
    return out;
}
