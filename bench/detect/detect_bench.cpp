// Labeling, candidate finding and the whole detection entry on rendered
// frames of three sizes, and labeling on a worst case near the label limit.
// Every figure comes with its ratio to a memcpy of the same frame measured in
// the same run (x_memcpy), so figures from machines of different speed
// compare. Run from the repository root: the frames are rendered from Data/.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "detect/detect.h"
#include "tests/detect/frames.h"
#include "tests/detect/plain_labeling.h"
#include "tests/detect/rendered_frames.h"

namespace {

using Clock = std::chrono::steady_clock;

struct BenchFrame {
    CameraParam calib;
    std::vector<uint8_t> pixels;
    std::vector<SceneMarkerTruth> truth;  // empty for synthetic frames
};

// Both markers and clutter through the default calibration rescaled to the
// size (as the viewer does), the distances scaled with the width so that the
// markers keep their size in pixels and stay within the area limits.
const BenchFrame* renderedFrame(int width, int height, std::string* error) {
    static std::map<int, BenchFrame> cache;
    if (auto it = cache.find(width); it != cache.end()) return &it->second;
    CameraParam vga;
    if (arCameraParamLoad("Data/camera_calib.dat", 1, &vga) != 0) {
        *error = "Data/camera_calib.dat does not load (run from the repository root)";
        return nullptr;
    }
    std::vector<BgraImage> pictures;
    if (!detecttest::loadMarkerPictures(&pictures, error)) return nullptr;
    BenchFrame frame;
    arCameraParamResize(vga, width, height, &frame.calib);
    detecttest::RandomFrameOptions options;
    const double scale = width / 640.0;
    options.minMm = 300.0 * scale;
    options.maxMm = 700.0 * scale;
    options.maxTiltDeg = 40.0;
    options.markers = 2;
    options.clutter = 12;
    std::mt19937 rng(2024);
    detecttest::RenderedFrame rendered;
    if (!detecttest::renderRandomFrame(frame.calib, pictures, options, &rng, &rendered, error))
        return nullptr;
    if (rendered.truth.size() != 2) {
        *error = "the frame did not get both markers";
        return nullptr;
    }
    frame.pixels = std::move(rendered.image.pixels);
    frame.truth = std::move(rendered.truth);
    return &(cache[width] = std::move(frame));
}

// Near the label limit with a merge for almost every label: 103 bands of
// isolated dots closed by a bar, 32,754 provisional labels (14 short of the
// limit) and 32,651 merges; each band is a component of candidate size whose
// long contour is traced.
const BenchFrame* worstFrame(int bands = 103) {
    static std::map<int, BenchFrame> cache;
    if (auto it = cache.find(bands); it != cache.end()) return &it->second;
    BenchFrame frame;
    detecttest::useCameraOf(640, 480);
    frame.calib = arCurrentCamera;
    frame.pixels = detecttest::combFrame(640, 480, bands, 2).pixels;
    return &(cache[bands] = std::move(frame));
}

// Seconds for one memcpy of the frame: the best of a few, measured now.
double memcpySeconds(const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> copy(pixels.size());
    double best = 1e9;
    for (int i = 0; i < 50; ++i) {
        const auto start = Clock::now();
        std::memcpy(copy.data(), pixels.data(), pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// Times the loop body per iteration against the memcpy of `frame`.
void timeAgainstMemcpy(benchmark::State& state, const BenchFrame& frame,
                       const std::function<void()>& body) {
    const auto start = Clock::now();
    for (auto _ : state) body();
    const double perIteration =
        std::chrono::duration<double>(Clock::now() - start).count() / state.iterations();
    state.counters["x_memcpy"] = perIteration / memcpySeconds(frame.pixels);
    state.counters["pixels"] = static_cast<double>(frame.calib.width) * frame.calib.height;
}

// The check run once before timing: labeling must agree bit for bit with the
// plain table-rewriting design.
bool labelingIsRight(benchmark::State& state, const BenchFrame& frame) {
    arCameraSetCurrent(frame.calib);
    LabelingResult r;
    detecttest::PlainLabeling plain;
    const bool plainOk = detecttest::plainLabel(frame.pixels.data(), frame.calib.width,
                                                frame.calib.height, 100, &plain);
    if (arLabelComponents(frame.pixels.data(), 100, &r) != 0 || !plainOk ||
        r.componentCount != plain.componentCount ||
        std::memcmp(r.labelImage, plain.labelImage.data(),
                    plain.labelImage.size() * sizeof(LabelCell)) != 0 ||
        !std::equal(plain.area.begin(), plain.area.end(), r.componentArea) ||
        !std::equal(plain.labelToComponent.begin(), plain.labelToComponent.end(),
                    r.labelToComponent)) {
        state.SkipWithError("labeling differs from the plain design");
        return false;
    }
    state.counters["labels"] = r.labelCount;
    state.counters["components"] = r.componentCount;
    return true;
}

// Both markers found, each exactly once, every corner within 5 pixels.
bool candidatesAreRight(benchmark::State& state, const BenchFrame& frame,
                        const MarkerCandidate* list, int count) {
    for (const SceneMarkerTruth& truth : frame.truth) {
        int hits = 0;
        for (int i = 0; i < count; ++i) {
            for (int r = 0; r < 4; ++r) {
                bool near = true;
                for (int k = 0; k < 4; ++k) {
                    const ScenePoint& t = truth.corners[(k + r) % 4];
                    near =
                        near && std::hypot(list[i].contourX[list[i].cornerIndex[k]] - t[0],
                                           list[i].contourY[list[i].cornerIndex[k]] - t[1]) <= 5.0;
                }
                hits += near ? 1 : 0;
            }
        }
        if (hits != 1) {
            state.SkipWithError(("marker " + truth.name + " not found exactly once").c_str());
            return false;
        }
    }
    state.counters["candidates"] = count;
    return true;
}

void BM_Memcpy(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    std::vector<uint8_t> copy(frame->pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame->pixels.data(), frame->pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frame->pixels.size()));
}

void BM_LabelComponents(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    if (!labelingIsRight(state, *frame)) return;
    LabelingResult r;
    timeAgainstMemcpy(state, *frame, [&] {
        arLabelComponents(frame->pixels.data(), 100, &r);
        benchmark::DoNotOptimize(r);
    });
}

void BM_FindCandidates(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    arCameraSetCurrent(frame->calib);
    LabelingResult r;
    if (arLabelComponents(frame->pixels.data(), 100, &r) != 0)
        return state.SkipWithError("labeling failed");
    const MarkerCandidate* list = nullptr;
    int count = 0;
    arFindCandidates(r, kMaxMarkerArea, kMinMarkerArea, 1.0, &list, &count);
    if (!candidatesAreRight(state, *frame, list, count)) return;
    timeAgainstMemcpy(state, *frame, [&] {
        arFindCandidates(r, kMaxMarkerArea, kMinMarkerArea, 1.0, &list, &count);
        benchmark::DoNotOptimize(list);
    });
}

// Our two pattern files, loaded once into slots 0 (morun) and 1 (jinja): the
// renderer's marker ids.
bool patternsLoaded(benchmark::State& state) {
    static const bool loaded = [] {
        arPatternStoreReset();
        return arPatternLoad("Data/patt.morun") == 0 && arPatternLoad("Data/patt.jinja") == 1;
    }();
    if (!loaded) state.SkipWithError("Data/patt.morun and Data/patt.jinja do not load");
    return loaded;
}

// The whole detection of a frame, as the viewer runs it frame after frame
// (the marker history included). Checked once from an empty history: both
// markers identified with their own ids, each within 5 pixels of the truth.
void BM_FindMarkers(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    if (!patternsLoaded(state)) return;
    arCameraSetCurrent(frame->calib);
    arMarkerHistoryReset();
    const DetectedMarker* list = nullptr;
    int count = 0;
    if (arFindMarkers(frame->pixels.data(), 100, &list, &count) != 0)
        return state.SkipWithError("arFindMarkers failed");
    int identified = 0;
    for (int i = 0; i < count; ++i) identified += list[i].patternId >= 0 ? 1 : 0;
    for (const SceneMarkerTruth& truth : frame->truth) {
        double ix = 0.0, iy = 0.0;
        sceneObservedToIdeal(frame->calib.distortion, truth.corners[0][0], truth.corners[0][1], &ix,
                             &iy);
        bool right = false;
        for (int i = 0; i < count; ++i) {
            const DetectedMarker& m = list[i];
            if (m.patternId != truth.id || m.direction < 0) continue;
            const auto& topLeft = m.corner[(4 - m.direction) % 4];
            right = right || std::hypot(topLeft[0] - ix, topLeft[1] - iy) <= 5.0;
        }
        if (!right)
            return state.SkipWithError(("marker " + truth.name + " not identified").c_str());
    }
    if (identified != 2) return state.SkipWithError("clutter identified as a marker");
    state.counters["markers"] = count;
    timeAgainstMemcpy(state, *frame, [&] {
        arFindMarkers(frame->pixels.data(), 100, &list, &count);
        benchmark::DoNotOptimize(list);
    });
    arMarkerHistoryReset();
}

// The worst case at a growing number of bands: time per label stays flat.
void BM_LabelComponentsWorstCase(benchmark::State& state) {
    const BenchFrame* frame = worstFrame(static_cast<int>(state.range(0)));
    if (!labelingIsRight(state, *frame)) return;
    LabelingResult r;
    timeAgainstMemcpy(state, *frame, [&] {
        arLabelComponents(frame->pixels.data(), 100, &r);
        benchmark::DoNotOptimize(r);
    });
}

// The plain design on the same frames, for comparison: every merge scans the
// table, so the time grows with the square of the labels.
void BM_PlainTableRewriteWorstCase(benchmark::State& state) {
    const BenchFrame* frame = worstFrame(static_cast<int>(state.range(0)));
    detecttest::PlainLabeling plain;
    if (!detecttest::plainLabel(frame->pixels.data(), 640, 480, 100, &plain) ||
        plain.componentCount != state.range(0)) {
        return state.SkipWithError("the plain design miscounts the bands");
    }
    timeAgainstMemcpy(state, *frame, [&] {
        detecttest::plainLabel(frame->pixels.data(), 640, 480, 100, &plain);
        benchmark::DoNotOptimize(plain);
    });
}

void BM_FindCandidatesWorstCase(benchmark::State& state) {
    const BenchFrame* frame = worstFrame();
    arCameraSetCurrent(frame->calib);
    LabelingResult r;
    if (arLabelComponents(frame->pixels.data(), 100, &r) != 0 || r.componentCount != 103)
        return state.SkipWithError("labeling of the worst case failed");
    const MarkerCandidate* list = nullptr;
    int count = 0;
    timeAgainstMemcpy(state, *frame, [&] {
        arFindCandidates(r, kMaxMarkerArea, kMinMarkerArea, 1.0, &list, &count);
        benchmark::DoNotOptimize(list);
    });
    state.counters["candidates"] = count;
}

void frameSizes(benchmark::internal::Benchmark* b) {
    b->Args({640, 480})->Args({1280, 720})->Args({1920, 1080});
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(frameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelComponents)->Apply(frameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindCandidates)->Apply(frameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindMarkers)->Apply(frameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelComponentsWorstCase)->Arg(26)->Arg(52)->Arg(103)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainTableRewriteWorstCase)->Arg(26)->Arg(52)->Arg(103)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCandidatesWorstCase)->Unit(benchmark::kMicrosecond);
