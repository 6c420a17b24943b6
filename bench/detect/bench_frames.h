// Frames and the memcpy yardstick shared by the detection benchmarks. Run from
// the repository root: the frames are rendered from Data/.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "morun/detect.h"
#include "tests/detect/rendered_frames.h"

namespace detectbench {

// The tracking settings the benchmarks run with: the defaults, or what the
// tracking options on the command line chose (bench_main.cpp).
ArTrackerSettings& trackingSettings();

using Clock = std::chrono::steady_clock;

struct BenchFrame {
    CameraParam calib;
    std::vector<uint8_t> pixels;
    std::vector<SceneMarkerTruth> truth;  // empty for synthetic frames
    ImageView view() const { return imageViewPacked(pixels.data(), calib.width, calib.height); }
};

// The context the benchmarks of detection's stage functions run on, this
// program's own: the settings chosen on the command line (the stage functions
// follow the specified method whatever they say; their kernel counts).
inline ArTracker*& benchStagesSlot() {
    static ArTracker* stages = nullptr;
    return stages;
}
// A fresh stage context (no pattern, no history) with `camera`, in place of
// the one before.
inline void benchFreshTracker(const CameraParam& camera = arCameraParamOfSize(640, 480)) {
    ArTracker* next = arTrackerCreate(camera, trackingSettings());
    if (!next) std::abort();
    arTrackerDestroy(benchStagesSlot());
    benchStagesSlot() = next;
}
inline ArTracker* benchStages() {
    if (!benchStagesSlot()) benchFreshTracker();
    return benchStagesSlot();
}
// The stage context's calibration: `camera` (a new size forgets its history).
inline void benchUseCamera(const CameraParam& camera) {
    if (arTrackerSetCamera(benchStages(), camera) != 0) std::abort();
}

// The shipped calibration rescaled to width x height, as the viewer does.
inline bool benchCamera(int width, int height, CameraParam* calib, std::string* error) {
    CameraParam vga;
    if (arCameraParamLoad("Data/camera_calib.dat", 1, &vga) != 0) {
        *error = "Data/camera_calib.dat does not load (run from the repository root)";
        return false;
    }
    arCameraParamResize(vga, width, height, calib);
    return true;
}

// Both markers and clutter through the default calibration rescaled to the
// size (as the viewer does), the distances scaled with the width so that the
// markers keep their size in pixels and stay within the area limits.
inline const BenchFrame* renderedFrame(int width, int height, std::string* error) {
    static std::map<int, BenchFrame> cache;
    if (auto it = cache.find(width); it != cache.end()) return &it->second;
    std::vector<BgraImage> pictures;
    BenchFrame frame;
    if (!benchCamera(width, height, &frame.calib, error) ||
        !detecttest::loadMarkerPictures(&pictures, error)) {
        return nullptr;
    }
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

// The calling thread's CPU time, seconds: on a shared, loaded machine it
// leaves out the time the thread waits for a core.
inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Which clock a ratio is taken on: the thread's CPU time for work done on the
// calling thread, the wall clock for work that other threads share (GL under
// llvmpipe rasterises on its own threads).
enum class RatioClock { threadCpu, wall };

inline double secondsNow(RatioClock clock) {
    return clock == RatioClock::threadCpu
               ? threadSeconds()
               : std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Seconds for one memcpy of `bytes` on `clock`, measured now: the best of 10
// batches of 20 copies, each batch between one pair of clock readings (reading
// the thread's CPU clock takes about a microsecond here, too much to put
// around a single copy).
inline double memcpySeconds(size_t bytes, RatioClock clock) {
    constexpr int kBatches = 10, kCopies = 20;
    std::vector<uint8_t> from(bytes, 1), copy(bytes);
    double best = 1e9;
    for (int batch = 0; batch < kBatches; ++batch) {
        const double start = secondsNow(clock);
        for (int i = 0; i < kCopies; ++i) {
            std::memcpy(copy.data(), from.data(), bytes);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        best = std::min(best, (secondsNow(clock) - start) / kCopies);
    }
    return best;
}

// Times the loop body per iteration against the memcpy of a frame of `bytes`,
// both on `clock`, the memcpy measured right after in the same run: counter
// x_memcpy, with memcpy_us beside it.
inline void timeAgainstMemcpy(benchmark::State& state, size_t bytes,
                              const std::function<void()>& body,
                              RatioClock clock = RatioClock::threadCpu) {
    const double start = secondsNow(clock);
    for (auto _ : state) body();
    const double perIteration = (secondsNow(clock) - start) / state.iterations();
    const double memcpy = memcpySeconds(bytes, clock);
    state.counters["x_memcpy"] = perIteration / memcpy;
    state.counters["memcpy_us"] = memcpy * 1e6;
}

inline void timeAgainstMemcpy(benchmark::State& state, const BenchFrame& frame,
                              const std::function<void()>& body,
                              RatioClock clock = RatioClock::threadCpu) {
    timeAgainstMemcpy(state, frame.pixels.size(), body, clock);
    state.counters["pixels"] = static_cast<double>(frame.calib.width) * frame.calib.height;
}

// Labels `frame` (making its camera current) and lists its candidates as the
// detection entry does. False when labeling fails. `labeling` and the list
// stay valid until the next labeling.
inline bool candidatesOf(const BenchFrame& frame, LabelingResult* labeling,
                         const MarkerCandidate** list, int* count) {
    benchUseCamera(frame.calib);
    if (arLabelComponents(benchStages(), frame.view(), detectbench::trackingSettings().threshold,
                          labeling) != 0)
        return false;
    arFindCandidates(benchStages(), *labeling, detectbench::trackingSettings().maxMarkerArea,
                     detectbench::trackingSettings().minMarkerArea, 1.0, list, count);
    return true;
}

// Every truth marker reported exactly once with its own id, its picture's
// top-left corner within 5 pixels (ideal coordinates); nothing else
// identified. An empty string, or what is wrong.
inline std::string markersMatchTruth(const BenchFrame& frame, const DetectedMarker* list,
                                     int count) {
    int identified = 0;
    for (int i = 0; i < count; ++i) identified += list[i].patternId >= 0 ? 1 : 0;
    for (const SceneMarkerTruth& truth : frame.truth) {
        double ix = 0.0, iy = 0.0;
        sceneObservedToIdeal(frame.calib.distortion, truth.corners[0][0], truth.corners[0][1], &ix,
                             &iy);
        int hits = 0;
        for (int i = 0; i < count; ++i) {
            const DetectedMarker& m = list[i];
            if (m.patternId != truth.id || m.direction < 0) continue;
            const auto& topLeft = m.corner[(4 - m.direction) % 4];
            hits += std::hypot(topLeft[0] - ix, topLeft[1] - iy) <= 5.0 ? 1 : 0;
        }
        if (hits != 1) return "marker " + truth.name + " not identified exactly once";
    }
    if (identified != static_cast<int>(frame.truth.size()))
        return std::to_string(identified) + " markers identified, " +
               std::to_string(frame.truth.size()) + " in view";
    return "";
}

}  // namespace detectbench
