// Pattern files: made from a marker picture, written and read as text, and
// compared the way detection compares a sample with a template.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "marker_tools.h"

MarkerPattern markerPatternFromPicture(const BgraImage& picture) {
    // The inner half spans [1/4, 3/4] on both axes; each cell is 1/32 of the side.
    constexpr double kCell = 0.5 / kPatternGridSide;
    MarkerPattern pattern;
    PatternBlock& upright = pattern.directions[0];
    // Cell c spans [0.25 + c kCell, 0.25 + (c + 1) kCell], and row r spans the same on the other
    // axis. The last cell therefore ends at 0.25 + 0.5 = 0.75, the far edge of the inner half.
    for (int r = 0; r < kPatternGridSide; ++r) {
        for (int c = 0; c < kPatternGridSide; ++c) {
            const std::array<double, 3> mean =
                markerPictureAverage(picture, 0.25 + c * kCell, 0.25 + r * kCell,
                                     0.25 + (c + 1) * kCell, 0.25 + (r + 1) * kCell);
            // markerPictureAverage composites every pixel over white, so each mean lies in 0..255
            // and its rounded value fits a uint8_t.
            for (int p = 0; p < kPatternPlanes; ++p)
                upright[patternValueIndex(r, c, p)] = static_cast<uint8_t>(std::lround(mean[p]));
        }
    }
    // Each direction is built from the one before it, never from the picture again. Direction o is
    // therefore the upright block turned o times by markerPatternTurn.
    for (int o = 1; o < kPatternDirections; ++o)
        pattern.directions[o] = markerPatternTurn(pattern.directions[o - 1]);
    return pattern;
}

// A quarter turn counterclockwise: cell (r, c) moves to (kLast - c, r). The top-right cell (0,
// kLast) becomes the top-left (0, 0), and the top-left (0, 0) becomes the bottom-left (kLast, 0).
// Planes are carried along unchanged.
PatternBlock markerPatternTurn(const PatternBlock& block) {
    PatternBlock turned{};
    constexpr int kLast = kPatternGridSide - 1;
    for (int r = 0; r < kPatternGridSide; ++r)
        for (int c = 0; c < kPatternGridSide; ++c)
            for (int p = 0; p < kPatternPlanes; ++p)
                turned[patternValueIndex(kLast - c, r, p)] = block[patternValueIndex(r, c, p)];
    return turned;
}

// Writes the directions in order, each as its planes one after another. Each plane is
// kPatternGridSide rows of right-aligned values followed by a blank line. markerPatternParse reads
// values back in exactly this order.
std::string markerPatternFormat(const MarkerPattern& pattern) {
    std::string text;
    // An estimate of four characters a value (a space and three digits) plus some slack; the
    // string still grows past it if needed.
    text.reserve(kPatternFileValues * 4 + 64);
    char value[8];
    for (const PatternBlock& block : pattern.directions) {
        for (int p = 0; p < kPatternPlanes; ++p) {
            for (int r = 0; r < kPatternGridSide; ++r) {
                for (int c = 0; c < kPatternGridSide; ++c) {
                    // Value 7 is written as "  7" at the start of a row and "   7" after it. The
                    // longest piece, " 255" plus the terminator, fits the 8-byte buffer.
                    std::snprintf(value, sizeof value, c == 0 ? "%3d" : " %3d",
                                  block[patternValueIndex(r, c, p)]);
                    text += value;
                }
                text += '\n';
            }
            text += '\n';
        }
    }
    return text;
}

// Reads exactly kPatternFileValues whitespace-separated integers; text after the last one is not
// looked at. Values go into a local pattern, and *pattern is written only after every value
// passed, so a failure leaves it as it was.
bool markerPatternParse(const std::string& text, const std::string& name, MarkerPattern* pattern,
                        std::string* error) {
    // rfind starting at position 0 only tests whether the three bytes are a prefix.
    if (text.rfind("\xef\xbb\xbf", 0) == 0) {
        *error = name + ": starts with a UTF-8 byte-order mark; save it as plain text without one";
        return false;
    }
    MarkerPattern read;
    size_t at = 0;
    for (int i = 0; i < kPatternFileValues; ++i) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        const size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        const std::string token = text.substr(start, at - start);
        // Running out of text gives an empty token, and i is then the number of values already
        // read.
        if (token.empty()) {
            *error = name + ": " + std::to_string(i) + " values; a pattern file holds " +
                     std::to_string(kPatternFileValues);
            return false;
        }
        // An optional sign and at most a few digits: anything longer is out of range anyway.
        const size_t digits = (token[0] == '+' || token[0] == '-') ? 1 : 0;
        // A bare sign, or more than six digits after the sign, is not taken as an integer. Six
        // digits keep strtol far inside long range. "+7" passes, and "-0" passes and reads as 0.
        bool integer = token.size() > digits && token.size() - digits <= 6;
        for (size_t k = digits; integer && k < token.size(); ++k)
            integer = std::isdigit(static_cast<unsigned char>(token[k]));
        // -1 stands for a token that failed the digit check, so the range test below rejects both
        // cases with one message.
        const long value = integer ? std::strtol(token.c_str(), nullptr, 10) : -1;
        if (!integer || value < 0 || value > 255) {
            *error = name + ": value " + std::to_string(i + 1) + " is \"" + token.substr(0, 20) +
                     "\"; every value is an integer from 0 to 255";
            return false;
        }
        // Inverts the loop order of markerPatternFormat: i = block kPatternBlockValues + plane G²
        // + row G + column, with G = kPatternGridSide. Each value therefore lands where the writer
        // took it from.
        const int block = i / kPatternBlockValues;
        const int plane = i / (kPatternGridSide * kPatternGridSide) % kPatternPlanes;
        const int row = i / kPatternGridSide % kPatternGridSide;
        const int column = i % kPatternGridSide;
        read.directions[block][patternValueIndex(row, column, plane)] = static_cast<uint8_t>(value);
    }
    *pattern = read;
    return true;
}

// Normalised cross-correlation of the inverted values (255 - v, so dark counts high). Each block
// is centred on its own mean and scaled to unit length, and the result is the cosine between them,
// from -1 to 1. Identical blocks give 1; a block and its negative give -1.
double markerPatternCorrelation(const PatternBlock& a, const PatternBlock& b) {
    auto centre = [](const PatternBlock& block, std::array<int32_t, kPatternBlockValues>* v) {
        int32_t sum = 0;
        for (int k = 0; k < kPatternBlockValues; ++k) sum += 255 - block[k];
        // Integer division truncates: a sum of 10 over 4 values gives a mean of 2, not 2.5.
        const int32_t mean = sum / kPatternBlockValues;
        int32_t squares = 0;
        for (int k = 0; k < kPatternBlockValues; ++k) {
            (*v)[k] = 255 - block[k] - mean;
            squares += (*v)[k] * (*v)[k];
        }
        return std::sqrt(static_cast<double>(squares));
    };
    std::array<int32_t, kPatternBlockValues> va{}, vb{};
    const double na = centre(a, &va), nb = centre(b, &vb);
    // A uniform block centres to all zeros and has no direction, so the result is 0 rather than a
    // division by zero.
    if (na == 0.0 || nb == 0.0) return 0.0;
    int32_t dot = 0;
    for (int k = 0; k < kPatternBlockValues; ++k) dot += va[k] * vb[k];
    return dot / na / nb;
}
