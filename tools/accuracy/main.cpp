// morun-accuracy: tracking accuracy of both methods on the rendered scene sets
// in tools/accuracy/scenes (run from the repository root), as Markdown tables.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "accuracy.h"
#include "tool_common.h"

namespace {

constexpr const char* kScenes = "tools/accuracy/scenes/";

const char* const kUsage =
    "usage: morun-accuracy [--frames N] [SET ...]\n"
    "       morun-accuracy --picture OUT.png\n"
    "Renders the scene sets of tools/accuracy/scenes and tracks them with the\n"
    "specified and the enhanced method. SET: standard, hard, orbit, still (default:\n"
    "all). --frames N: the first N frames of each scene file only. Run from the\n"
    "repository root. --picture: a corner of the first standard frame, magnified,\n"
    "with the true edges (green), the specified method's corner (red) and the\n"
    "enhanced one's (blue).\n";

std::vector<int> firstFrames(int count) {
    std::vector<int> frames(count);
    for (int i = 0; i < count; ++i) frames[i] = i;
    return frames;
}

bool track(const std::vector<std::string>& files, int frames, bool clip,
           std::vector<AccuracyMarker>* markers) {
    for (const std::string& file : files) {
        std::string error;
        if (!accuracyTrackScene(kScenes + file, firstFrames(frames), clip, markers, &error)) {
            std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
            return false;
        }
    }
    return true;
}

void printFigures(const char* title, const std::vector<AccuracyMarker>& markers, bool both) {
    std::printf("\n%s\n\n", title);
    std::printf(
        "| method | markers | found | corner RMS px | rotation median / p90 / max deg "
        "| distance median / p90 %% |\n| --- | ---: | ---: | ---: | ---: | ---: |\n");
    for (int m = 0; m < 2; ++m) {
        const AccuracyFigures f = accuracyFigures(markers, m, both);
        std::printf("| %s | %d | %d | %.3f | %.3f / %.3f / %.2f | %.3f / %.3f |\n",
                    m == 0 ? "specified" : "enhanced", f.markers, f.found, f.cornerRmsPx,
                    f.medianRotationDeg, f.p90RotationDeg, f.maxRotationDeg,
                    100.0 * f.medianDistanceRatio, 100.0 * f.p90DistanceRatio);
    }
}

// Distance from point p to the line through a and b, pixels.
double distanceToLine(const std::array<double, 2>& p, const std::array<double, 2>& a,
                      const std::array<double, 2>& b) {
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    return std::fabs((p[0] - a[0]) * dy - (p[1] - a[1]) * dx) / std::sqrt(dx * dx + dy * dy);
}

// A 12 x 12 pixel crop round the marker's top-left corner, each pixel drawn
// as a 40 x 40 square, the true edges through it as lines, each method's
// corner as a disc.
int writePicture(const std::string& out) {
    constexpr int kCrop = 12, kScale = 40;
    BgraImage frame;
    std::array<std::array<double, 2>, 4> truth;
    std::array<std::array<std::array<double, 2>, 4>, 2> found;
    std::string error;
    if (!accuracyFrameCorners(std::string(kScenes) + "standard_1.json", 0, &frame, &truth, &found,
                              &error)) {
        std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
        return 1;
    }
    const int x0 = static_cast<int>(std::lround(truth[0][0])) - kCrop / 2;
    const int y0 = static_cast<int>(std::lround(truth[0][1])) - kCrop / 2;
    BgraImage picture;
    picture.width = picture.height = kCrop * kScale;
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 4);
    const std::array<uint8_t, 3> red = {40, 40, 230}, blue = {230, 90, 20}, green = {40, 200, 40};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // The frame pixel under this one, and where this one is in the frame.
            const int fx = std::clamp(x0 + x / kScale, 0, frame.width - 1);
            const int fy = std::clamp(y0 + y / kScale, 0, frame.height - 1);
            const uint8_t* source = &frame.pixels[(static_cast<size_t>(fy) * frame.width + fx) * 4];
            uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
            std::copy(source, source + 3, p);
            p[3] = 255;
            const std::array<double, 2> at = {x0 - 0.5 + (x + 0.5) / kScale,
                                              y0 - 0.5 + (y + 0.5) / kScale};
            auto paint = [&](const std::array<uint8_t, 3>& colour) {
                std::copy(colour.begin(), colour.end(), p);
            };
            if (distanceToLine(at, truth[0], truth[1]) < 0.6 / kScale * 2 ||
                distanceToLine(at, truth[3], truth[0]) < 0.6 / kScale * 2) {
                paint(green);
            }
            for (int m = 0; m < 2; ++m) {
                const double dx = at[0] - found[m][0][0], dy = at[1] - found[m][0][1];
                if (dx * dx + dy * dy < 0.12 * 0.12) paint(m == 0 ? red : blue);
            }
        }
    }
    if (!imageWritePng(out, picture, &error)) {
        std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "corner of the picture's top-left: truth (%.3f, %.3f), specified (%.3f, %.3f), "
        "enhanced (%.3f, %.3f)\n",
        truth[0][0], truth[0][1], found[0][0][0], found[0][0][1], found[1][0][0], found[1][0][1]);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int frames = -1;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--picture") == 0 && i + 1 < argc)
            return writePicture(argv[i + 1]);
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            long long n = 0;
            std::string error;
            if (!parseIntegerArgument("--frames", argv[++i], 1, 10000, &n, &error)) {
                std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
                return 2;
            }
            frames = static_cast<int>(n);
        } else if (std::strcmp(argv[i], "standard") == 0 || std::strcmp(argv[i], "hard") == 0 ||
                   std::strcmp(argv[i], "orbit") == 0 || std::strcmp(argv[i], "still") == 0) {
            sets.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "morun-accuracy: unknown argument %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (sets.empty()) sets = {"standard", "hard", "orbit", "still"};
    const std::vector<std::string> quarters = {"_1.json", "_2.json", "_3.json", "_4.json"};
    for (const std::string& set : sets) {
        std::vector<AccuracyMarker> markers;
        if (set == "standard" || set == "hard") {
            std::vector<std::string> files;
            for (const std::string& q : quarters) files.push_back(set + q);
            if (!track(files, frames < 0 ? 100 : frames, false, &markers)) return 1;
            printFigures((set + " set, every marker").c_str(), markers, false);
            printFigures((set + " set, markers both methods posed").c_str(), markers, true);
        } else if (set == "orbit") {
            if (!track({"orbit.json"}, frames < 0 ? 300 : frames, true, &markers)) return 1;
            printFigures("orbit clip", markers, false);
            for (int m = 0; m < 2; ++m) {
                int jumps = 0;
                double largest = 0.0;
                accuracyRotationJumps(markers, m, 10.0, &jumps, &largest);
                std::printf(
                    "%s: %d frames turn more than 10 deg from the one before; largest "
                    "turn %.2f deg\n",
                    m == 0 ? "specified" : "enhanced", jumps, largest);
            }
        } else {
            if (!track({"still.json"}, frames < 0 ? 100 : frames, true, &markers)) return 1;
            printFigures("still marker", markers, false);
            for (int m = 0; m < 2; ++m) {
                double position = 0.0, rotation = 0.0;
                accuracyJitter(markers, m, &position, &rotation);
                std::printf("%s jitter: position %.3f mm RMS, rotation %.4f deg RMS\n",
                            m == 0 ? "specified" : "enhanced", position, rotation);
            }
        }
        std::fflush(stdout);
    }
    return 0;
}
