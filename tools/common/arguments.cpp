// Strict parsing of numbers on the command line.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "tool_common.h"

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// digits [. digits] [e [-+] digits], with an optional leading '-'.
bool isDecimalNumber(const std::string& text) {
    // A leading minus is skipped. digits counts the integer and fraction parts together, so ".5"
    // and "5." pass while "." and "-" fail the check below.
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    // The exponent needs at least one digit, with an optional sign: "1e5" and "1E-3" pass, but
    // "1e" and "1e+" fail.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
        size_t exponent = 0;
        while (i < text.size() && isDigit(text[i])) ++i, ++exponent;
        if (exponent == 0) return false;
    }
    // Anything left over fails, such as "1.2.3", "3x" or a trailing space.
    return i == text.size();
}

std::string rangeMessage(const std::string& option, const std::string& text,
                         const std::string& low, const std::string& high) {
    return option + " " + text + ": out of range; it must be from " + low + " to " + high;
}

}  // namespace

// Six decimals, then trailing zeros and a bare point are trimmed: 0.5 gives "0.500000" and then
// "0.5", and 2 gives "2.000000", then "2." and finally "2". A tiny negative such as -1e-7 prints
// as "-0.000000" and becomes "-0" and then "0".
std::string formatDecimal(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    std::string s = text;
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

bool parseIntegerArgument(const std::string& option, const std::string& text, long long low,
                          long long high, long long* value, std::string* error) {
    // Only an optional '-' followed by at least one digit passes, so "", "-", "+5", " 5" and
    // "0x10" are all refused before strtoll sees them.
    size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
    bool digits = i < text.size();
    for (; i < text.size(); ++i) digits = digits && isDigit(text[i]);
    if (!digits) {
        *error = option + " " + text + ": not a decimal whole number";
        return false;
    }
    // strtoll sets errno only on overflow, so it is cleared first. "99999999999999999999" gives
    // ERANGE and takes the range message.
    errno = 0;
    const long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE || parsed < low || parsed > high) {
        *error = rangeMessage(option, text, std::to_string(low), std::to_string(high));
        return false;
    }
    *value = parsed;
    return true;
}

bool parseNumberArgument(const std::string& option, const std::string& text, double low,
                         double high, double* value, std::string* error) {
    if (!isDecimalNumber(text)) {
        *error = option + " " + text + ": not a decimal number";
        return false;
    }
    // The text passed isDecimalNumber, so strtod consumes all of it. "1e999" becomes infinity,
    // which isfinite turns away.
    const double parsed = std::strtod(text.c_str(), nullptr);  // overflow gives inf
    if (!std::isfinite(parsed) || parsed < low || parsed > high) {
        *error = rangeMessage(option, text, formatDecimal(low), formatDecimal(high));
        return false;
    }
    *value = parsed + 0.0;  // -0 becomes 0
    return true;
}

bool parseBoardSize(const std::string& option, const std::string& text, int* cols, int* rows,
                    std::string* error) {
    // The first 'x' splits the text: "9x6" becomes "9" and "6", while "9x6x2" leaves "6x2", which
    // fails. The inner messages are discarded so that the one COLSxROWS message is shown.
    const size_t x = text.find('x');
    long long c = 0, r = 0;
    std::string unused;
    if (x == std::string::npos ||
        !parseIntegerArgument(option, text.substr(0, x), 2, kBoardMaxInnerCorners, &c, &unused) ||
        !parseIntegerArgument(option, text.substr(x + 1), 2, kBoardMaxInnerCorners, &r, &unused)) {
        *error = option + " " + text + ": give the inner corners as COLSxROWS, such as 9x6, each 2 to " +
                 std::to_string(kBoardMaxInnerCorners);
        return false;
    }
    *cols = static_cast<int>(c);
    *rows = static_cast<int>(r);
    return true;
}
