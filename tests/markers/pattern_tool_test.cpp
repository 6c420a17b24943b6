// morun-pattern run as the user runs it, the pattern text reader, and the
// shipped marker pictures and pattern files.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "marker_tools.h"
#include "tests/markers/marker_fixtures.h"
#include "tests/support/test_support.h"

namespace {

using markerfixtures::Bgr;
using markerfixtures::fileValue;
using markerfixtures::readPatternFile;
using testsupport::runCommand;
using testsupport::TempDir;

const std::string kPatternTool = MORUN_PATTERN_TOOL;
const std::string kSource = MORUN_SOURCE_DIR;

// Sharp edges that fall inside cells for most sizes, and different planes.
Bgr mixedInner(double fx, double fy) {
    return {fx < 0.3 ? 20 : 230, static_cast<int>(fy * 255.0), fx + 2.0 * fy < 1.1 ? 0 : 255};
}

// The exact area mean of cell (r, c) of plane p by point sampling: a cell is
// side / 32 pixels wide, so side / gcd(side, 32) samples across it make each
// sample 1 / gcd(side, 32) pixel wide, every pixel edge falls on a sample edge
// and each sample lies wholly in one pixel.
double oracleCellMean(const BgraImage& picture, int r, int c, int p) {
    const int side = picture.width;
    // Side 48: gcd 16 gives 3 samples across a 1.5-pixel cell, each 0.5 pixel; side 37: gcd 1
    // gives 37 samples, each 1/32 pixel.
    const int samples = side / std::gcd(side, 32);  // per cell and axis
    double sum = 0.0;
    for (int j = 0; j < samples; ++j) {
        // The inner half starts side / 4 from the edge; this is the centre of sample j within cell
        // row r.
        const double y = side / 4.0 + (r + (j + 0.5) / samples) * side / 32.0;
        for (int i = 0; i < samples; ++i) {
            const double x = side / 4.0 + (c + (i + 0.5) / samples) * side / 32.0;
            // floor picks the pixel that holds the sample centre.
            const size_t index =
                static_cast<size_t>(std::floor(y)) * side + static_cast<size_t>(std::floor(x));
            sum += picture.pixels[index * 4 + p];
        }
    }
    return sum / (static_cast<double>(samples) * samples);
}

// Cosine of mean-free darkness with an exact mean, independent of the tools'
// integer arithmetic.
double oracleCorrelation(const std::vector<int>& a, int directionA, const std::vector<int>& b,
                         int directionB) {
    // Darkness is 255 minus the value, and both means are kept in double rather than integer.
    std::vector<double> va(768), vb(768);
    double meanA = 0.0, meanB = 0.0;
    for (int k = 0; k < 768; ++k) {
        va[k] = 255 - a[directionA * 768 + k];
        vb[k] = 255 - b[directionB * 768 + k];
        meanA += va[k] / 768;
        meanB += vb[k] / 768;
    }
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (int k = 0; k < 768; ++k) {
        dot += (va[k] - meanA) * (vb[k] - meanB);
        na += (va[k] - meanA) * (va[k] - meanA);
        nb += (vb[k] - meanB) * (vb[k] - meanB);
    }
    return dot / std::sqrt(na * nb);
}

}  // namespace

// Direction 0 of each written pattern must be within half a level of the exact area mean in every
// cell and plane, so it can differ only by rounding.
TEST(PatternTool, CellsAreAreaMeansOfTheInnerHalf) {
    // 32: one pixel a cell; 64, 512: whole pixels; 48, 100, 37: cells split pixels.
    TempDir dir;
    for (int side : {32, 64, 512, 48, 100, 37}) {
        SCOPED_TRACE(side);
        const BgraImage picture = markerfixtures::drawPicture(side, mixedInner);
        markerfixtures::writePicture(dir.file("m.png"), picture);
        const auto result = runCommand({kPatternTool, dir.file("m.png"), dir.file("m.patt")});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_TRUE(result.out.empty());
        const std::vector<int> values = readPatternFile(dir.file("m.patt"));
        ASSERT_EQ(values.size(), 3072u);
        for (int r = 0; r < 16; ++r)
            for (int c = 0; c < 16; ++c)
                for (int p = 0; p < 3; ++p)
                    ASSERT_NEAR(fileValue(values, 0, p, r, c), oracleCellMean(picture, r, c, p),
                                0.5 + 1e-9)
                        << "cell " << r << "," << c << " plane " << p;
    }
}

TEST(PatternTool, DirectionsTurnCounterClockwise) {
    // Black in cell (0, 0), grey in (0, 1), white elsewhere: the black cell goes
    // round top-left, bottom-left, bottom-right, top-right, the grey one after it.
    const BgraImage picture = markerfixtures::drawPicture(64, [](double fx, double fy) {
        if (fy >= 1.0 / 16) return Bgr{255, 255, 255};
        if (fx < 1.0 / 16) return Bgr{0, 0, 0};
        return fx < 2.0 / 16 ? Bgr{128, 128, 128} : Bgr{255, 255, 255};
    });
    TempDir dir;
    markerfixtures::writePicture(dir.file("m.png"), picture);
    ASSERT_EQ(runCommand({kPatternTool, dir.file("m.png"), dir.file("m.patt")}).exitCode, 0);
    const std::vector<int> values = readPatternFile(dir.file("m.patt"));
    ASSERT_EQ(values.size(), 3072u);
    struct Expected {
        int blackRow, blackColumn, greyRow, greyColumn;
    };
    constexpr Expected kDirections[] = {
        {0, 0, 0, 1}, {15, 0, 14, 0}, {15, 15, 15, 14}, {0, 15, 1, 15}};
    for (int o = 0; o < 4; ++o) {
        SCOPED_TRACE(o);
        const Expected& e = kDirections[o];
        for (int p = 0; p < 3; ++p) {
            for (int r = 0; r < 16; ++r) {
                for (int c = 0; c < 16; ++c) {
                    // Black, grey and white are equal in all three channels, so every plane
                    // expects the same value.
                    const int expected = (r == e.blackRow && c == e.blackColumn) ? 0
                                         : (r == e.greyRow && c == e.greyColumn) ? 128
                                                                                 : 255;
                    ASSERT_EQ(fileValue(values, o, p, r, c), expected) << r << "," << c;
                }
            }
        }
    }
}

TEST(PatternTool, TransparentPixelsLieOnWhitePaper) {
    BgraImage picture = markerfixtures::drawPicture(64, [](double, double) {
        return Bgr{0, 0, 0};
    });
    // Left half of the inner picture fully transparent, right half half-transparent black.
    for (int y = 16; y < 48; ++y)
        for (int x = 16; x < 48; ++x) picture.pixels[(y * 64 + x) * 4 + 3] = x < 32 ? 0 : 128;
    TempDir dir;
    markerfixtures::writePicture(dir.file("m.png"), picture);
    ASSERT_EQ(runCommand({kPatternTool, dir.file("m.png"), dir.file("m.patt")}).exitCode, 0);
    const std::vector<int> values = readPatternFile(dir.file("m.patt"));
    ASSERT_EQ(values.size(), 3072u);
    // Column 3 covers x = 22 and 23, in the fully transparent half, so it reads as white paper;
    // column 12 covers x = 40 and 41, in the half-transparent black.
    EXPECT_EQ(fileValue(values, 0, 1, 5, 3), 255);
    EXPECT_EQ(fileValue(values, 0, 1, 5, 12), 127);  // 255 x (1 - 128 / 255)
}

TEST(PatternTool, ShippedPatternsAreMadeFromTheShippedPictures) {
    TempDir dir;
    for (const std::string name : {"morun", "jinja"}) {
        SCOPED_TRACE(name);
        const std::string picture = kSource + "/Data/markers/" + name + ".png";
        const auto result = runCommand({kPatternTool, picture, dir.file("patt." + name)});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const auto shipped = testsupport::readFile(kSource + "/Data/patt." + name);
        ASSERT_FALSE(shipped.empty());
        // Compared byte for byte, so a shipped file must be exactly what the tool writes now.
        EXPECT_EQ(testsupport::readFile(dir.file("patt." + name)), shipped)
            << "regenerate Data/patt." << name << " with morun-pattern";

        // Every direction is the one before it turned: (r, c) reappears at (15 - c, r).
        const std::vector<int> values = readPatternFile(kSource + "/Data/patt." + name);
        ASSERT_EQ(values.size(), 3072u);
        for (int o = 1; o < 4; ++o)
            for (int p = 0; p < 3; ++p)
                for (int r = 0; r < 16; ++r)
                    for (int c = 0; c < 16; ++c)
                        ASSERT_EQ(fileValue(values, o, p, 15 - c, r),
                                  fileValue(values, o - 1, p, r, c));
    }
}

TEST(PatternTool, ShippedPatternsStayApartInEveryDirection) {
    const std::vector<std::string> files = {kSource + "/Data/patt.morun",
                                            kSource + "/Data/patt.jinja"};
    std::vector<std::vector<int>> values;
    for (const auto& f : files) {
        values.push_back(readPatternFile(f));
        ASSERT_EQ(values.back().size(), 3072u) << f;
    }
    const auto result = runCommand({kPatternTool, "--compare", files[0], files[1]});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    // Two files of four directions each give 8 rows; row a is file a / 4 in direction a % 4.
    ASSERT_EQ(report["correlation"].size(), 8u);

    double largest = -1.0;
    for (int a = 0; a < 8; ++a) {
        for (int b = 0; b < 8; ++b) {
            const double oracle = oracleCorrelation(values[a / 4], a % 4, values[b / 4], b % 4);
            // The tool takes the mean in integer division, as detection does.
            EXPECT_NEAR(report["correlation"][a][b].get<double>(), oracle, 2e-3) << a << "," << b;
            // Off-diagonal pairs include the same picture in another direction, which must also
            // stay apart.
            if (a != b) largest = std::max(largest, oracle);
        }
    }
    EXPECT_LT(largest, 0.5) << "two (picture, direction) pairs could be mistaken for each other";
    EXPECT_NEAR(report["largest"]["correlation"].get<double>(), largest, 2e-3);

    // The pictures themselves are whole markers.
    for (const std::string name : {"morun", "jinja"}) {
        BgraImage picture;
        std::string error;
        // The picture check is run on the shipped pictures directly.
        ASSERT_TRUE(imageRead(kSource + "/Data/markers/" + name + ".png", &picture, &error));
        EXPECT_TRUE(markerPictureCheck(picture, &error)) << name << ": " << error;
    }
}

TEST(PatternTool, BadInputWritesNothing) {
    TempDir dir;
    markerfixtures::writePicture(dir.file("good.png"), markerfixtures::drawPicture(64, mixedInner));
    BgraImage wide = markerfixtures::drawPicture(64, mixedInner);
    wide.height = 48;
    wide.pixels.resize(64 * 48 * 4);
    markerfixtures::writePicture(dir.file("wide.png"), wide);
    // A 31-pixel side is the "too small" case below.
    markerfixtures::writePicture(dir.file("tiny.png"), markerfixtures::drawPicture(31, mixedInner));
    BgraImage unframed = markerfixtures::drawPicture(64, mixedInner);
    for (size_t i = 0; i < unframed.pixels.size(); ++i) unframed.pixels[i] = 255;
    markerfixtures::writePicture(dir.file("unframed.png"), unframed);
    testsupport::writeText(dir.file("garbage.png"), "not a picture at all");
    testsupport::writeText(dir.file("keep.patt"), "the user's file");
    // The six files written above are good.png, wide.png, tiny.png, unframed.png, garbage.png and
    // keep.patt.
    const size_t filesBefore = 6;
    // 257 inputs after --compare, one more than 256.
    std::vector<std::string> tooMany(257, dir.file("good.png"));
    tooMany.insert(tooMany.begin(), "--compare");

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"missing picture", {dir.file("none.png"), dir.file("keep.patt")}},
        {"unreadable picture", {dir.file("garbage.png"), dir.file("keep.patt")}},
        {"not square", {dir.file("wide.png"), dir.file("keep.patt")}},
        {"too small", {dir.file("tiny.png"), dir.file("keep.patt")}},
        {"no dark border", {dir.file("unframed.png"), dir.file("keep.patt")}},
        {"output named like a picture", {dir.file("good.png"), dir.file("unframed.png")}},
        {"output in a missing folder", {dir.file("good.png"), dir.file("no/such/patt")}},
        {"compare a bad input", {"--compare", dir.file("good.png"), dir.file("garbage.png")}},
        {"no output", {dir.file("good.png")}},
        {"unknown option", {"--frame", dir.file("good.png"), dir.file("keep.patt")}},
        {"compare nothing", {"--compare"}},
        {"compare more than 256 inputs", tooMany},
        {"a picture as standard output's pattern, but unreadable", {dir.file("garbage.png"), "-"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> command = {kPatternTool};
        command.insert(command.end(), c.args.begin(), c.args.end());
        const auto result = runCommand(command);
        EXPECT_NE(result.exitCode, 0);
        EXPECT_FALSE(result.err.empty());
        EXPECT_TRUE(result.out.empty());
        // keep.patt is named as the output in most cases and must be left as the user wrote it.
        EXPECT_EQ(testsupport::readText(dir.file("keep.patt")), "the user's file");
    }
    BgraImage stillThere;
    std::string error;
    // unframed.png is named as an output in one case and must still read as a picture.
    EXPECT_TRUE(imageRead(dir.file("unframed.png"), &stillThere, &error)) << error;
    EXPECT_EQ(static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir.path()),
                                                std::filesystem::directory_iterator())),
              filesBefore)
        << "no stray files";
    // The unreadable picture with "-" as output must not create a file named "-".
    EXPECT_FALSE(std::filesystem::exists(dir.file("-")));
    const auto help = runCommand({kPatternTool, "--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: morun-pattern"), std::string::npos);
}

TEST(PatternText, ReadsWhatTheLoaderReads) {
    // Value i of the file is i % 256 (plane-major order), a cell's place in memory is
    // patternValueIndex.
    std::string oneLine, tabs;
    for (int i = 0; i < 3072; ++i) {
        oneLine += std::to_string(i % 256) + " ";
        // Every seventh value gets a leading '+', and every sixteenth ends a line.
        tabs += (i % 7 == 0 ? "+" : "") + std::to_string(i % 256) + (i % 16 == 15 ? "\n" : "\t");
    }
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    // "one value short" searches back from the final value's last digit, so it cuts at the space
    // before the closing "255" and leaves 3071 values; a leading "256", "-1", "12a" or an
    // overflowing number must be refused.
    const Case cases[] = {
        {"one line", oneLine, true},
        {"tabs, line breaks and plus signs", tabs, true},
        {"anything after the last value is ignored", oneLine + "\n# made by hand 999 x", true},
        {"one value short", oneLine.substr(0, oneLine.rfind(' ', oneLine.size() - 2)), false},
        {"empty", "", false},
        {"256", "256 " + oneLine, false},
        {"negative", "-1 " + oneLine, false},
        {"not a number", "12a " + oneLine, false},
        {"huge", "99999999999999999999 " + oneLine, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MarkerPattern pattern;
        // A marker value that must survive any rejected parse.
        pattern.directions[3][0] = 77;
        std::string error;
        ASSERT_EQ(markerPatternParse(c.text, "p.patt", &pattern, &error), c.accepted);
        if (!c.accepted) {
            EXPECT_NE(error.find("p.patt"), std::string::npos) << error;
            EXPECT_EQ(pattern.directions[3][0], 77) << "untouched on failure";
            continue;
        }
        for (int i = 0; i < 3072; ++i) {
            // File order is direction, plane, row, column; patternValueIndex gives where that
            // value lives in memory.
            const int o = i / 768, p = i / 256 % 3, r = i / 16 % 16, col = i % 16;
            ASSERT_EQ(pattern.directions[o][patternValueIndex(r, col, p)], i % 256) << i;
        }
        // And back: the writer's text reads as the same pattern.
        MarkerPattern again;
        // The text made by markerPatternFormat must parse back to equal directions.
        ASSERT_TRUE(markerPatternParse(markerPatternFormat(pattern), "q", &again, &error));
        EXPECT_EQ(again.directions, pattern.directions);
    }
}

TEST(PatternCorrelation, IsTheCosineOfMeanFreeDarkness) {
    PatternBlock ramp{}, brighter{}, inverted{}, flat{};
    for (int k = 0; k < kPatternBlockValues; ++k) {
        ramp[k] = static_cast<uint8_t>(k % 200);
        // k % 200 is at most 199, so the 55 offset stays within 254.
        brighter[k] = static_cast<uint8_t>(k % 200 + 55);  // a uniform offset
        inverted[k] = static_cast<uint8_t>(255 - k % 200);
        flat[k] = 90;
    }
    EXPECT_NEAR(markerPatternCorrelation(ramp, ramp), 1.0, 1e-12);
    EXPECT_NEAR(markerPatternCorrelation(ramp, brighter), 1.0, 1e-12);
    // Inverted darkness is negated about its mean, but for the integer mean (at most 1 off).
    EXPECT_NEAR(markerPatternCorrelation(ramp, inverted), -1.0, 1e-3);
    // A flat block has no spread, and the result is 0 rather than a division by zero.
    EXPECT_EQ(markerPatternCorrelation(ramp, flat), 0.0);
    EXPECT_EQ(markerPatternCorrelation(flat, flat), 0.0);
}

TEST(PatternTool, PathsAreBytesAndStandardOutputTakesThePattern) {
    TempDir dir;
    // The file name carries a raw 0xff byte.
    const std::string bad = dir.file("bad\xff.png");
    markerfixtures::writePicture(bad, markerfixtures::drawPicture(64, mixedInner));
    // The relative path to the shipped pattern is the same one the test itself reads below.
    const auto compared = runCommand({kPatternTool, "--compare", bad, "Data/patt.morun"});
    ASSERT_EQ(compared.exitCode, 0) << compared.err;
    const auto json = nlohmann::json::parse(compared.out);
    // The report lists the 0xff byte as the character U+00FF.
    EXPECT_EQ(json["inputs"][0], dir.file("bad\u00ff.png"));
    EXPECT_EQ(json["correlation"].size(), 8u);

    // "-" as the output prints the pattern to stdout, and it must match the file output.
    const auto printed = runCommand({kPatternTool, bad, "-"});
    ASSERT_EQ(printed.exitCode, 0) << printed.err;
    ASSERT_EQ(runCommand({kPatternTool, bad, dir.file("p.patt")}).exitCode, 0);
    EXPECT_EQ(printed.out, testsupport::readText(dir.file("p.patt")));

    // Prefixes the shipped pattern text with a UTF-8 byte-order mark, which --compare must refuse
    // with exit code 1.
    testsupport::writeText(dir.file("bom.patt"),
                           "\xef\xbb\xbf" + testsupport::readText("Data/patt.morun"));
    const auto bom = runCommand({kPatternTool, "--compare", dir.file("bom.patt")});
    EXPECT_EQ(bom.exitCode, 1);
    EXPECT_NE(bom.err.find("starts with a UTF-8 byte-order mark"), std::string::npos) << bom.err;
}
