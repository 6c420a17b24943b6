// morun-accuracy: tracking accuracy of both methods on the rendered scene sets
// in tools/accuracy/scenes (run from the repository root), as Markdown tables.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "accuracy.h"
#include "tool_common.h"

namespace {

constexpr const char* kScenes = "tools/accuracy/scenes/";
const std::vector<std::string> kSets = {"standard",  "hard", "orbit",   "still",
                                        "detection", "easy", "clutter", "pictures"};

const char* const kUsage =
    "usage: morun-accuracy [--frames N] [SET ...]\n"
    "       morun-accuracy --picture OUT.png\n"
    "       morun-accuracy --detection-picture OUT.png\n"
    "Renders the scene sets and tracks them with the specified and the enhanced\n"
    "method. SET (default: all): pose sets (tools/accuracy/scenes) standard, hard,\n"
    "orbit, still; detection sets: detection (400 hard frames built in code),\n"
    "easy (the standard set's frames), clutter (200 frames without a marker),\n"
    "pictures (100 frames of pictures that are not markers). --frames N: the first\n"
    "N frames of each scene file or set only. Run from the repository root.\n"
    "--picture: a corner of the first standard frame, magnified, with the true\n"
    "edges (green), the specified method's corner (red) and the enhanced one's\n"
    "(blue). --detection-picture: three hard frames (dim, uneven light, low\n"
    "contrast) at half size side by side, the markers each method identified\n"
    "outlined: specified red and wide, enhanced blue and thin.\n";

// Returns the indices 0 to count - 1, so a count of 3 gives {0, 1, 2} and a count of 0 gives an
// empty list; callers pass a count already resolved from --frames or the set's default.
std::vector<int> firstFrames(int count) {
    std::vector<int> frames(count);
    for (int i = 0; i < count; ++i) frames[i] = i;
    return frames;
}

// Tracks the files in order, appending every file's markers to the same vector, and stops at the
// first failure after printing its error; markers from earlier files stay in the vector. `frames`
// counts leading frames per file, not in total.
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

// Prints one row per method, index 0 being the specified method and 1 the enhanced one. `both`
// goes straight to accuracyFigures; main passes true for the rows limited to markers both methods
// posed. Distance ratios are multiplied by 100 to print as percentages, and "%%" prints a literal
// percent sign.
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
    // The cross product of (p - a) with (b - a) divided by the segment's length. For p = (1, 1), a
    // = (0, 0) and b = (2, 0) this is |1 * 0 - 1 * 2| / 2 = 1. The line is unbounded, so points
    // beyond a or b still measure to its extension.
    const double dx = b[0] - a[0], dy = b[1] - a[1];
    return std::fabs((p[0] - a[0]) * dy - (p[1] - a[1]) * dx) / std::sqrt(dx * dx + dy * dy);
}

// A 12 x 12 pixel crop round the marker's top-left corner, each pixel drawn
// as a 40 x 40 square, the true edges through it as lines, each method's
// corner as a disc.
int writePicture(const std::string& out) {
    // The output is 12 * 40 = 480 pixels square.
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
    // The crop starts half its width before the rounded true corner, so the corner lands near the
    // middle. A corner at x = 100.4 rounds to 100, giving x0 = 94 and frame columns 94 to 105.
    const int x0 = static_cast<int>(std::lround(truth[0][0])) - kCrop / 2;
    const int y0 = static_cast<int>(std::lround(truth[0][1])) - kCrop / 2;
    BgraImage picture;
    picture.width = picture.height = kCrop * kScale;
    picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 4);
    // Each triple is copied over the first three bytes of an output pixel, in the same byte order
    // as the frame's pixels.
    const std::array<uint8_t, 3> red = {40, 40, 230}, blue = {230, 90, 20}, green = {40, 200, 40};
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            // The frame pixel under this one, and where this one is in the frame.
            const int fx = std::clamp(x0 + x / kScale, 0, frame.width - 1);
            const int fy = std::clamp(y0 + y / kScale, 0, frame.height - 1);
            const uint8_t* source = &frame.pixels[(static_cast<size_t>(fy) * frame.width + fx) * 4];
            uint8_t* p = &picture.pixels[(static_cast<size_t>(y) * picture.width + x) * 4];
            // Only the three colour bytes come from the frame; alpha is forced opaque.
            std::copy(source, source + 3, p);
            p[3] = 255;
            // This is the output pixel's centre in frame coordinates, where frame pixel f spans [f
            // - 0.5, f + 0.5]. Output column 0 maps to x0 - 0.4875 and column 39 to x0 + 0.4875.
            const std::array<double, 2> at = {x0 - 0.5 + (x + 0.5) / kScale,
                                              y0 - 0.5 + (y + 0.5) / kScale};
            auto paint = [&](const std::array<uint8_t, 3>& colour) {
                std::copy(colour.begin(), colour.end(), p);
            };
            // The two edges meeting at corner 0 (corners 0 to 1 and 3 to 0) are painted wherever a
            // pixel centre lies within 0.03 frame px of them. That is 1.2 output pixels either
            // side, about 2.4 output pixels wide.
            if (distanceToLine(at, truth[0], truth[1]) < 0.6 / kScale * 2 ||
                distanceToLine(at, truth[3], truth[0]) < 0.6 / kScale * 2) {
                paint(green);
            }
            // The discs have a radius of 0.12 frame px (4.8 output px) and are painted after the
            // edges, so they lie on top. The enhanced disc is painted second and covers the
            // specified one where they overlap.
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
    // Only corner 0 is printed, the corner the picture magnifies.
    std::printf(
        "corner of the picture's top-left: truth (%.3f, %.3f), specified (%.3f, %.3f), "
        "enhanced (%.3f, %.3f)\n",
        truth[0][0], truth[0][1], found[0][0][0], found[0][0][1], found[1][0][0], found[1][0][1]);
    return 0;
}

// ---- Detection ---------------------------------------------------------------

struct Bin {
    // The label printed in the bin's table row.
    std::string name;
    // Chooses which markers the row counts.
    std::function<bool(const DetectionMarker&)> keep;
};

// Half-open ranges [lo, hi) of one of a marker's values, the last closed.
std::vector<Bin> rangeBins(const char* what, const char* unit, std::vector<double> edges,
                           double DetectionMarker::*value) {
    // Edges {20, 40, 80, 160} give three bins, 20-40, 40-80 and 80-160, with only the last also
    // taking a value equal to 160. The lambda captures lo, hi, last and the member pointer by
    // value, so the bins outlive `edges`.
    std::vector<Bin> bins;
    for (size_t i = 0; i + 1 < edges.size(); ++i) {
        const double lo = edges[i], hi = edges[i + 1];
        const bool last = i + 2 == edges.size();
        // snprintf cuts any name longer than 95 characters.
        char name[96];
        std::snprintf(name, sizeof name, "%s %s-%s%s", what, formatDecimal(lo).c_str(),
                      formatDecimal(hi).c_str(), unit);
        bins.push_back({name, [=](const DetectionMarker& m) {
                            return m.*value >= lo && (m.*value < hi || (last && m.*value == hi));
                        }});
    }
    return bins;
}

// Each marker counts in "all" and in at most one bin of each group. A value outside every range of
// a group leaves it out of that group, as does a tilt above 75 deg. Because of this, the totals of
// different groups need not match.
std::vector<Bin> detectionBins() {
    std::vector<Bin> bins = {{"all", [](const DetectionMarker&) { return true; }}};
    auto add = [&](std::vector<Bin> more) { bins.insert(bins.end(), more.begin(), more.end()); };
    add({{"width < 20 px", [](const DetectionMarker& m) { return m.widthPx < 20.0; }}});
    add(rangeBins("width", " px", {20, 40, 80, 160}, &DetectionMarker::widthPx));
    add({{"width >= 160 px", [](const DetectionMarker& m) { return m.widthPx >= 160.0; }}});
    add(rangeBins("tilt", " deg", {0, 30, 60, 65, 75}, &DetectionMarker::tiltDeg));
    add({{"contrast < 0.35", [](const DetectionMarker& m) { return m.contrast < 0.35; }}});
    add(rangeBins("contrast", "", {0.35, 0.5, 0.75, 1}, &DetectionMarker::contrast));
    // "gradient none" tests for exactly zero, which is why the next bin starts strictly above
    // zero.
    add({{"gradient none", [](const DetectionMarker& m) { return m.gradientStrength == 0.0; }},
         {"gradient < 0.3",
          [](const DetectionMarker& m) {
              return m.gradientStrength > 0.0 && m.gradientStrength < 0.3;
          }},
         {"gradient >= 0.3", [](const DetectionMarker& m) { return m.gradientStrength >= 0.3; }},
         {"noise < 2", [](const DetectionMarker& m) { return m.noiseSigma < 2.0; }},
         {"noise 2-4",
          [](const DetectionMarker& m) { return m.noiseSigma >= 2.0 && m.noiseSigma < 4.0; }},
         {"noise >= 4", [](const DetectionMarker& m) { return m.noiseSigma >= 4.0; }},
         {"blur < 0.5", [](const DetectionMarker& m) { return m.blurSigmaPx < 0.5; }},
         {"blur 0.5-1",
          [](const DetectionMarker& m) { return m.blurSigmaPx >= 0.5 && m.blurSigmaPx < 1.0; }},
         {"blur >= 1", [](const DetectionMarker& m) { return m.blurSigmaPx >= 1.0; }}});
    return bins;
}

// An empty bin prints "-" instead of dividing by zero; 3 found of 8 prints "37.5%".
std::string percent(int found, int total) {
    if (total == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * found / total);
    return text;
}

void printDetection(const std::string& title, const DetectionRun& run, double seconds) {
    std::printf("\n%s: %d frames, %zu markers (found: the right id, every corner within %s px)\n",
                title.c_str(), run.frames, run.markers.size(),
                formatDecimal(kDetectionCornerTolerancePx).c_str());
    if (!run.markers.empty()) {
        std::printf(
            "\n| bin | markers | specified found | enhanced found |\n"
            "| --- | ---: | ---: | ---: |\n");
        // Each bin scans every marker. m.found[k] is added as a count, so each marker adds 0 or 1
        // per method.
        for (const Bin& bin : detectionBins()) {
            int total = 0;
            std::array<int, 2> found{};
            for (const DetectionMarker& m : run.markers) {
                if (!bin.keep(m)) continue;
                ++total;
                for (int k = 0; k < 2; ++k) found[k] += m.found[k];
            }
            std::printf("| %s | %d | %s | %s |\n", bin.name.c_str(), total,
                        percent(found[0], total).c_str(), percent(found[1], total).c_str());
        }
    }
    // This table prints even when there are no markers, as in the clutter and pictures sets.
    std::printf(
        "\n| method | identified | wrong ids | frames that failed whole |\n"
        "| --- | ---: | ---: | ---: |\n");
    for (int m = 0; m < 2; ++m)
        std::printf("| %s | %d | %d | %d |\n", m == 0 ? "specified" : "enhanced", run.identified[m],
                    run.wrongIds[m], run.failedFrames[m]);
    std::printf("\n(rendered and tracked in %.0f s)\n", seconds);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A detection set: its frames built in code, or the standard scene files.
bool runDetection(const std::string& set, int frames, const DetectionSources& sources) {
    // The timer covers building, rendering and detecting the set's frames; the sources are loaded
    // before this is called.
    const auto start = std::chrono::steady_clock::now();
    DetectionRun run;
    std::string error;
    bool ok = true;
    // The easy set is the first frames (100 by default) of each of the four standard files.
    // Through `ok &&`, a failure stops later files from loading, and `error` keeps the first
    // message.
    if (set == "easy") {
        for (const char* q : {"_1.json", "_2.json", "_3.json", "_4.json"}) {
            Scene scene;
            const std::string path = std::string(kScenes) + "standard" + q;
            ok = ok && sceneLoadFile(path, &scene, &error) &&
                 accuracyDetectScene(scene, path, firstFrames(frames < 0 ? 100 : frames), &run,
                                     &error);
        }
    } else {
        // Any name other than "detection" or "clutter" selects the pictures set; main only calls
        // this with the four detection set names.
        const DetectionSet which = set == "detection" ? DetectionSet::Hard
                                   : set == "clutter" ? DetectionSet::Clutter
                                                      : DetectionSet::Pictures;
        const int all = which == DetectionSet::Hard      ? kDetectionHardFrames
                        : which == DetectionSet::Clutter ? kDetectionClutterFrames
                                                         : kDetectionPicturesFrames;
        // The frame count is capped at the set's size. Each frame is built in code as its own
        // scene, detected at frame index 0, and labelled with the set and index for error
        // messages. The loop stops at the first failure.
        for (int i = 0; ok && i < std::min(all, frames < 0 ? all : frames); ++i)
            ok = accuracyDetectScene(accuracyDetectionScene(which, i, sources),
                                     set + " frame " + std::to_string(i), {0}, &run, &error);
    }
    if (!ok) {
        std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
        return false;
    }
    // Only the entry matching `set` prints, so a name without an entry would print nothing.
    const char* titles[][2] = {
        {"detection", "detection set (hard)"},
        {"easy", "easy set (the standard set's frames)"},
        {"clutter", "clutter set (no markers: every identification is wrong)"},
        {"pictures", "pictures set (no markers: every identification is wrong)"}};
    for (const auto& t : titles)
        if (set == t[0]) printDetection(t[1], run, secondsSince(start));
    return true;
}

// A line from a to b, `radius` px either side, over the picture's pixels.
void drawLine(BgraImage* image, int offsetX, const ScenePoint& a, const ScenePoint& b,
              double radius, const std::array<uint8_t, 3>& colour) {
    // The segment is sampled at about four points per pixel of length: a length of 10 gives 41
    // steps, or 42 samples. Around each sample, every pixel whose centre lies within `radius` is
    // painted. A radius of 0.6 makes r = 1, a 3 x 3 neighbourhood.
    const double length = std::hypot(b[0] - a[0], b[1] - a[1]);
    const int steps = static_cast<int>(length * 4.0) + 1;
    const int r = static_cast<int>(std::ceil(radius));
    for (int s = 0; s <= steps; ++s) {
        const double x = a[0] + (b[0] - a[0]) * s / steps, y = a[1] + (b[1] - a[1]) * s / steps;
        for (int dy = -r; dy <= r; ++dy)
            for (int dx = -r; dx <= r; ++dx) {
                const int px = static_cast<int>(std::lround(x)) + dx;
                const int py = static_cast<int>(std::lround(y)) + dy;
                // Pixels off the image are skipped; x is tested after the shift by offsetX.
                if (std::hypot(px - x, py - y) > radius || px < 0 || py < 0 ||
                    py >= image->height || px + offsetX >= image->width)
                    continue;
                uint8_t* p =
                    &image->pixels[(static_cast<size_t>(py) * image->width + px + offsetX) * 4];
                std::copy(colour.begin(), colour.end(), p);
            }
    }
}

// The showcase frames at half size (each pixel the mean of four) side by
// side, 4 px apart, each method's identified markers outlined: specified
// wide in red, enhanced thin in blue on top.
int writeDetectionPicture(const std::string& out) {
    constexpr int kGap = 4;
    DetectionSources sources;
    std::string error;
    if (!accuracyLoadDetectionSources(&sources, &error)) {
        std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
        return 1;
    }
    // Integer division drops the last row or column of an odd-sized frame.
    const int w = sources.calib.width / 2, h = sources.calib.height / 2;
    BgraImage row;
    row.width = kShowcaseScenes * w + (kShowcaseScenes - 1) * kGap;
    row.height = h;
    // Filling every byte with 255 leaves the gaps between frames white and opaque.
    row.pixels.assign(static_cast<size_t>(row.width) * h * 4, 255);
    const char* names[kShowcaseScenes] = {"dim", "uneven light", "low contrast"};
    // Indexed by method: specified first, then enhanced, with the same triples as the corner
    // picture.
    const std::array<std::array<uint8_t, 3>, 2> colours = {{{40, 40, 230}, {230, 90, 20}}};
    // Outline radii in half-size pixels, per method.
    const double radii[2] = {1.6, 0.6};
    std::printf("left to right; outlines: specified red (wide), enhanced blue (thin)\n");
    for (int i = 0; i < kShowcaseScenes; ++i) {
        const Scene scene = accuracyShowcaseScene(i, sources);
        BgraImage frame;
        std::array<std::vector<std::array<ScenePoint, 4>>, 2> corners;
        if (!accuracyIdentifiedCorners(scene, &frame, &corners, &error)) {
            std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
            return 1;
        }
        const int offset = i * (w + kGap);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    // k = 0 to 3 visits the offsets (0, 0), (1, 0), (0, 1) and (1, 1), and (sum +
                    // 2) / 4 rounds to nearest. Values 10, 11, 11, 11 give (43 + 2) / 4 = 11.
                    int sum = 0;
                    for (int k = 0; k < 4; ++k)
                        sum += frame.pixels[(static_cast<size_t>(2 * y + k / 2) * frame.width +
                                             2 * x + k % 2) *
                                                4 +
                                            c];
                    row.pixels[(static_cast<size_t>(y) * row.width + offset + x) * 4 + c] =
                        static_cast<uint8_t>((sum + 2) / 4);
                }
        // Pixel centres: frame pixel x covers half-size [x / 2 - 0.25, x / 2 + 0.25].
        auto half = [](const ScenePoint& p) -> ScenePoint {
            // Frame x = 101 maps to (101.5 / 2) - 0.5 = 50.25.
            return {(p[0] + 0.5) / 2.0 - 0.5, (p[1] + 0.5) / 2.0 - 0.5};
        };
        // Each identified marker is drawn as four edges, from corner k to k + 1, wrapping from
        // corner 3 back to 0.
        for (int m = 0; m < 2; ++m)
            for (const auto& c : corners[m])
                for (int k = 0; k < 4; ++k)
                    drawLine(&row, offset, half(c[k]), half(c[(k + 1) % 4]), radii[m], colours[m]);
        std::printf("%s: %zu markers; specified identified %zu, enhanced %zu\n", names[i],
                    scene.markers.size(), corners[0].size(), corners[1].size());
    }
    if (!imageWritePng(out, row, &error)) {
        std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// Arguments are read left to right. --help, --picture and --detection-picture act at once and
// return, ignoring any later arguments. --picture or --detection-picture without a following
// argument falls through to the unknown-argument error. A bad argument exits 2 and a failed run
// exits 1.
int main(int argc, char** argv) {
    // -1 means each set uses its own default frame count.
    int frames = -1;
    std::vector<std::string> sets;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--picture") == 0 && i + 1 < argc)
            return writePicture(argv[i + 1]);
        if (std::strcmp(argv[i], "--detection-picture") == 0 && i + 1 < argc)
            return writeDetectionPicture(argv[i + 1]);
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            long long n = 0;
            std::string error;
            // Only 1 to 10000 is accepted. The value applies to every set wherever it appears, and
            // a repeated --frames keeps the last value.
            if (!parseIntegerArgument("--frames", argv[++i], 1, 10000, &n, &error)) {
                std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
                return 2;
            }
            frames = static_cast<int>(n);
        } else if (std::find(kSets.begin(), kSets.end(), std::string(argv[i])) != kSets.end()) {
            // A set named twice runs twice.
            sets.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "morun-accuracy: unknown argument %s\n%s", argv[i], kUsage);
            return 2;
        }
    }
    if (sets.empty()) sets = kSets;
    const std::vector<std::string> quarters = {"_1.json", "_2.json", "_3.json", "_4.json"};
    DetectionSources sources;
    for (const std::string& set : sets) {
        std::vector<AccuracyMarker> markers;
        if (set == "detection" || set == "easy" || set == "clutter" || set == "pictures") {
            std::string error;
            // The detection sources load once, on the first detection set, with an empty
            // otherPictures taken as not yet loaded.
            if (sources.otherPictures.empty() && !accuracyLoadDetectionSources(&sources, &error)) {
                std::fprintf(stderr, "morun-accuracy: %s\n", error.c_str());
                return 1;
            }
            if (!runDetection(set, frames, sources)) return 1;
        } else if (set == "standard" || set == "hard") {
            std::vector<std::string> files;
            for (const std::string& q : quarters) files.push_back(set + q);
            // The standard and hard sets are each read from four files (suffixes _1 to _4), with a
            // default of 100 frames per file. They are printed twice: every marker, then only the
            // markers both methods posed.
            if (!track(files, frames < 0 ? 100 : frames, false, &markers)) return 1;
            printFigures((set + " set, every marker").c_str(), markers, false);
            printFigures((set + " set, markers both methods posed").c_str(), markers, true);
        } else if (set == "orbit") {
            // The orbit set is tracked as a clip of 300 frames by default, then each method's
            // frame-to-frame turns above 10 deg are counted.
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
            // Only "still" reaches here, since main accepts only names in kSets.
            if (!track({"still.json"}, frames < 0 ? 100 : frames, true, &markers)) return 1;
            printFigures("still marker", markers, false);
            for (int m = 0; m < 2; ++m) {
                double position = 0.0, rotation = 0.0;
                accuracyJitter(markers, m, &position, &rotation);
                std::printf("%s jitter: position %.3f mm RMS, rotation %.4f deg RMS\n",
                            m == 0 ? "specified" : "enhanced", position, rotation);
            }
        }
        // Flushing prints each set's tables as soon as the set finishes, even when stdout is
        // piped.
        std::fflush(stdout);
    }
    return 0;
}
