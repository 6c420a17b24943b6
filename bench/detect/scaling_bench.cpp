// How arFindMarkers grows with the number of markers in view (1 to 30, the
// candidate limit) and with the number of loaded patterns (2 to 50, every
// slot). Frame-size growth is in detect_bench. Every figure comes with its
// ratio to a memcpy of the same frame measured in the same run (x_memcpy).
// Run from the repository root: frames and patterns come from Data/.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/detect/bench_frames.h"
#include "morun/detect.h"
#include "tests/detect/plain_patterns.h"
#include "tests/detect/rendered_frames.h"

namespace {

using detectbench::BenchFrame;

constexpr int kColumns = 6;  // the grid the markers fill, row by row
constexpr int kRows = 5;
static_assert(kColumns * kRows == kMaxCandidates, "the full grid is the candidate limit");

// 640 x 480 through the shipped calibration with `count` markers on a grid of
// 6 x 5 cells, filled row by row: our two pictures in turn (ids 0 and 1),
// 900 mm away (a 60-pixel marker), spun and tilted a little, over a grey
// backdrop with mild blur and noise and no clutter.
const BenchFrame* gridFrame(int count, std::string* error) {
    static std::map<int, BenchFrame> cache;
    if (auto it = cache.find(count); it != cache.end()) return &it->second;
    BenchFrame frame;
    std::vector<BgraImage> pictures;
    if (!detectbench::benchCamera(640, 480, &frame.calib, error) ||
        !detecttest::loadMarkerPictures(&pictures, error)) {
        return nullptr;
    }
    const auto& p = frame.calib.projection;
    const double fx = p[0][0], fy = p[1][1], cx = p[0][2], cy = p[1][2];
    const double z = 900.0;
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    Scene scene;
    scene.calib = frame.calib;
    for (int m = 0; m < count; ++m) {
        const double u = (m % kColumns + 0.5) * 640.0 / kColumns;
        const double v = (m / kColumns + 0.5) * 480.0 / kRows;
        SceneMarker marker;
        marker.name = (m % 2 == 0 ? "morun#" : "jinja#") + std::to_string(m);
        marker.id = m % 2;
        marker.picture = pictures[m % 2];
        marker.pose = detecttest::markerPose(360.0 * unit(rng), 25.0 * unit(rng), 360.0 * unit(rng),
                                             {(u - cx) / fx * z, (v - cy) / fy * z, z});
        scene.markers.push_back(std::move(marker));
    }
    scene.options.supersample = 3;
    scene.options.background = {190.0, 195.0, 200.0};
    scene.options.blurSigmaPx = 0.4;
    scene.options.noiseSigma = 1.5;
    BgraImage image;
    if (!sceneValidate(scene, error) || !sceneRenderFrame(scene, 0, &image, &frame.truth, error)) {
        return nullptr;
    }
    frame.pixels = std::move(image.pixels);
    return &(cache[count] = std::move(frame));
}

// A pattern file of random cells, written once into the temporary folder.
bool writeRandomPattern(const std::string& path, unsigned seed) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) return false;
    std::mt19937 rng(seed);
    for (int i = 0; i < kPatternFileValues; ++i)
        std::fprintf(file, "%d%c", static_cast<int>(rng() % 256), i % 16 == 15 ? '\n' : ' ');
    return std::fclose(file) == 0;
}

// Our two patterns in slots 0 and 1, then patterns of random cells up to
// `count` slots. false (the benchmark skipped) when one does not load.
bool loadPatterns(benchmark::State& state, int count) {
    detectbench::benchFreshTracker();
    if (arPatternLoad(detectbench::benchStages(), "Data/patt.morun") != 0 || arPatternLoad(detectbench::benchStages(), "Data/patt.jinja") != 1) {
        state.SkipWithError("Data/patt.morun and Data/patt.jinja do not load");
        return false;
    }
    const std::string folder = std::filesystem::temp_directory_path().string();
    for (int slot = 2; slot < count; ++slot) {
        const std::string path = folder + "/morun_bench_random_" + std::to_string(slot) + ".pat";
        const bool written = writeRandomPattern(path, 1000 + slot);
        const bool loaded = written && arPatternLoad(detectbench::benchStages(), path.c_str()) == slot;
        std::remove(path.c_str());
        if (!loaded) {
            state.SkipWithError(
                ("random pattern " + std::to_string(slot) + " does not load").c_str());
            return false;
        }
    }
    return true;
}

// Checks one detection of `frame` from an empty history against its truth,
// then times detection as the viewer runs it, frame after frame.
void timeFindMarkers(benchmark::State& state, const BenchFrame& frame) {
    detectbench::benchUseCamera(frame.calib);
    arMarkerHistoryReset(detectbench::benchStages());
    const DetectedMarker* list = nullptr;
    int count = 0;
    if (arFindMarkers(detectbench::benchStages(), frame.view(), detectbench::trackingSettings().threshold, &list, &count) != 0)
        return state.SkipWithError("arFindMarkers failed");
    if (const std::string wrong = detectbench::markersMatchTruth(frame, list, count);
        !wrong.empty()) {
        return state.SkipWithError(wrong.c_str());
    }
    state.counters["markers"] = count;
    detectbench::timeAgainstMemcpy(state, frame, [&] {
        arFindMarkers(detectbench::benchStages(), frame.view(), detectbench::trackingSettings().threshold, &list, &count);
        benchmark::DoNotOptimize(list);
    });
    arMarkerHistoryReset(detectbench::benchStages());
}

void BM_FindMarkersByMarkersInView(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame = gridFrame(static_cast<int>(state.range(0)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    if (!loadPatterns(state, 2)) return;
    timeFindMarkers(state, *frame);
}

// The two-marker frame of detect_bench at 640 x 480.
void BM_FindMarkersByPatternsLoaded(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame = detectbench::renderedFrame(640, 480, &error);
    if (!frame) return state.SkipWithError(error.c_str());
    if (!loadPatterns(state, static_cast<int>(state.range(0)))) return;
    timeFindMarkers(state, *frame);
    detectbench::benchFreshTracker();
}

// Matching the samples of the two-marker frame's candidates against every
// slot filled, checked once bit for bit against the plain matching, and the
// plain matching itself for comparison (range(0) == 1).
void BM_PatternCorrelateEverySlot(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame = detectbench::renderedFrame(640, 480, &error);
    if (!frame) return state.SkipWithError(error.c_str());
    if (!loadPatterns(state, kMaxPatterns)) return;
    LabelingResult r;
    const MarkerCandidate* list = nullptr;
    int count = 0;
    if (!detectbench::candidatesOf(*frame, &r, &list, &count))
        return state.SkipWithError("labeling failed");
    std::vector<PatternSample> samples(count);
    for (int i = 0; i < count; ++i) {
        if (arPatternSample(detectbench::benchStages(), frame->view(), list[i].contourX.data(), list[i].contourY.data(),
                            list[i].cornerIndex, &samples[i]) != 0) {
            return state.SkipWithError("a candidate cannot be sampled");
        }
        int32_t id = 0, direction = 0, plainId = 0, plainDirection = 0;
        double confidence = 0.0, plainConfidence = 0.0;
        arPatternCorrelate(detectbench::benchStages(), samples[i], &id, &direction, &confidence);
        detecttest::plainPatternCorrelate(arTrackerPatterns(detectbench::benchStages()), samples[i], &plainId, &plainDirection, &plainConfidence);
        if (id != plainId || direction != plainDirection || confidence != plainConfidence)
            return state.SkipWithError("matching differs from the plain matching");
    }
    const bool usePlain = state.range(0) == 1;
    state.counters["candidates"] = count;
    detectbench::timeAgainstMemcpy(state, *frame, [&] {
        for (const PatternSample& sample : samples) {
            int32_t id = 0, direction = 0;
            double confidence = 0.0;
            if (usePlain) {
                detecttest::plainPatternCorrelate(arTrackerPatterns(detectbench::benchStages()), sample, &id, &direction, &confidence);
            } else {
                arPatternCorrelate(detectbench::benchStages(), sample, &id, &direction, &confidence);
            }
            benchmark::DoNotOptimize(confidence);
        }
    });
    detectbench::benchFreshTracker();
}

}  // namespace

BENCHMARK(BM_FindMarkersByMarkersInView)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Arg(30)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindMarkersByPatternsLoaded)
    ->Arg(2)
    ->Arg(5)
    ->Arg(10)
    ->Arg(20)
    ->Arg(50)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternCorrelateEverySlot)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
