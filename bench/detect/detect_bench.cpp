// Labeling, candidate finding and the whole detection entry on rendered
// frames of three sizes, and labeling on a worst case near the label limit.
// Every figure comes with its ratio to a memcpy of the same frame measured in
// the same run, both on the thread's CPU time (x_memcpy), so figures from
// loaded machines or machines of different speed compare. Run from the repository root: the frames
// are rendered from Data/.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/detect/bench_frames.h"
#include "morun/detect.h"
#include "morun/pose.h"
#include "tests/detect/frames.h"
#include "tests/detect/plain_labeling.h"
#include "tests/detect/plain_patterns.h"
#include "tests/detect/rendered_frames.h"

namespace {

using detectbench::BenchFrame;
using detectbench::renderedFrame;
using detectbench::timeAgainstMemcpy;

// Near the label limit with a merge for almost every label: 103 bands of
// isolated dots closed by a bar, 32,754 provisional labels (14 short of the
// limit) and 32,651 merges; each band is a component of candidate size whose
// long contour is traced.
const BenchFrame* worstFrame(int bands = 103) {
    static std::map<int, BenchFrame> cache;
    if (auto it = cache.find(bands); it != cache.end()) return &it->second;
    BenchFrame frame;
    frame.calib = detecttest::cameraOfSize(640, 480);
    frame.pixels = detecttest::combFrame(640, 480, bands, 2).pixels;
    return &(cache[bands] = std::move(frame));
}

// The check run once before timing: labeling must agree bit for bit with the
// plain table-rewriting design.
bool labelingIsRight(benchmark::State& state, const BenchFrame& frame) {
    detectbench::benchUseCamera(frame.calib);
    LabelingResult r;
    detecttest::PlainLabeling plain;
    const bool plainOk =
        detecttest::plainLabel(frame.pixels.data(), frame.calib.width, frame.calib.height,
                               detectbench::trackingSettings().threshold, &plain);
    if (arLabelComponents(detectbench::benchStages(), frame.view(), detectbench::trackingSettings().threshold, &r) != 0 ||
        !plainOk || r.componentCount != plain.componentCount ||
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
        arLabelComponents(detectbench::benchStages(), frame->view(), detectbench::trackingSettings().threshold, &r);
        benchmark::DoNotOptimize(r);
    });
}

// The part of labeling no frame content changes: a frame with no dark pixel
// still has every pixel classified and the label image cleared. Labeling a
// real frame cannot get below this without faster classification.
void BM_LabelComponentsLightFrame(benchmark::State& state) {
    std::string error;
    const BenchFrame* rendered =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!rendered) return state.SkipWithError(error.c_str());
    BenchFrame light = *rendered;
    std::fill(light.pixels.begin(), light.pixels.end(), uint8_t{255});
    if (!labelingIsRight(state, light)) return;
    LabelingResult r;
    timeAgainstMemcpy(state, light, [&] {
        arLabelComponents(detectbench::benchStages(), light.view(), detectbench::trackingSettings().threshold, &r);
        benchmark::DoNotOptimize(r);
    });
}

void BM_FindCandidates(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    LabelingResult r;
    const MarkerCandidate* list = nullptr;
    int count = 0;
    if (!detectbench::candidatesOf(*frame, &r, &list, &count))
        return state.SkipWithError("labeling failed");
    if (!candidatesAreRight(state, *frame, list, count)) return;
    timeAgainstMemcpy(state, *frame, [&] {
        arFindCandidates(detectbench::benchStages(), r, detectbench::trackingSettings().maxMarkerArea,
                         detectbench::trackingSettings().minMarkerArea, 1.0, &list, &count);
        benchmark::DoNotOptimize(list);
    });
}

// Our two pattern files, loaded once into slots 0 (morun) and 1 (jinja): the
// renderer's marker ids.
bool patternsLoaded(benchmark::State& state) {
    static const bool loaded = [] {
        detectbench::benchFreshTracker();
        return arPatternLoad(detectbench::benchStages(), "Data/patt.morun") == 0 && arPatternLoad(detectbench::benchStages(), "Data/patt.jinja") == 1;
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
    detectbench::benchUseCamera(frame->calib);
    arMarkerHistoryReset(detectbench::benchStages());
    const DetectedMarker* list = nullptr;
    int count = 0;
    if (arFindMarkers(detectbench::benchStages(), frame->view(), detectbench::trackingSettings().threshold, &list, &count) != 0)
        return state.SkipWithError("arFindMarkers failed");
    if (const std::string wrong = detectbench::markersMatchTruth(*frame, list, count);
        !wrong.empty()) {
        return state.SkipWithError(wrong.c_str());
    }
    state.counters["markers"] = count;
    timeAgainstMemcpy(state, *frame, [&] {
        arFindMarkers(detectbench::benchStages(), frame->view(), detectbench::trackingSettings().threshold, &list, &count);
        benchmark::DoNotOptimize(list);
    });
    arMarkerHistoryReset(detectbench::benchStages());
}

// A tracker context for the frame of range(0) x range(1) with both patterns,
// following the specified method (range(2) == 0) or the enhanced one, that
// has been checked once against the frame's truth; null after
// SkipWithError.
ArTracker* checkedTracker(benchmark::State& state, const BenchFrame** frame) {
    std::string error;
    *frame =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!*frame) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    ArTrackerSettings settings = detectbench::trackingSettings();
    arTrackerSettingsUseMethod(&settings, state.range(2) == 0 ? TrackingMethod::Specified
                                                                : TrackingMethod::Enhanced);
    ArTracker* tracker = arTrackerCreate((*frame)->calib, settings);
    if (!tracker || arPatternLoad(tracker, "Data/patt.morun") != 0 ||
        arPatternLoad(tracker, "Data/patt.jinja") != 1) {
        arTrackerDestroy(tracker);
        state.SkipWithError("no context with Data/patt.morun and Data/patt.jinja");
        return nullptr;
    }
    const DetectedMarker* list = nullptr;
    int count = 0;
    if (arTrackerFind(tracker, (*frame)->view(), &list, &count) != 0) {
        arTrackerDestroy(tracker);
        state.SkipWithError("arTrackerFind failed");
        return nullptr;
    }
    if (const std::string wrong = detectbench::markersMatchTruth(**frame, list, count);
        !wrong.empty()) {
        arTrackerDestroy(tracker);
        state.SkipWithError(wrong.c_str());
        return nullptr;
    }
    state.counters["markers"] = count;
    return tracker;
}

// Frames tracked on a tracker context, by either method (range(2): 0
// specified, 1 enhanced: the threshold that follows the light, sub-pixel
// edges, identification at the marker's size, both poses), with or without
// the pose of each identified marker. Checked once like BM_FindMarkers.
void trackFrames(benchmark::State& state, bool withPoses) {
    const BenchFrame* frame = nullptr;
    ArTracker* tracker = checkedTracker(state, &frame);
    if (!tracker) return;
    const DetectedMarker* list = nullptr;
    int count = 0;
    timeAgainstMemcpy(state, *frame, [&] {
        arTrackerFind(tracker, frame->view(), &list, &count);
        benchmark::DoNotOptimize(list);
        for (int i = 0; withPoses && i < count; ++i) {
            if (list[i].patternId < 0) continue;
            MarkerPoses poses;
            benchmark::DoNotOptimize(arTrackerPoses(tracker, list[i], {0.0, 0.0}, 80.0, &poses));
        }
    });
    arTrackerDestroy(tracker);
}

// Detection alone.
void BM_TrackerFind(benchmark::State& state) {
    trackFrames(state, false);
}

// What the viewer does with a frame: detection and the pose of each
// identified marker.
void BM_TrackAndPose(benchmark::State& state) {
    trackFrames(state, true);
}

// Sampling the inside of every candidate of the frame (the identification's
// costly half), checked once byte for byte against the plain sampling, and the
// plain sampling itself for comparison (range(2) == 1).
void BM_PatternSample(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    LabelingResult r;
    const MarkerCandidate* list = nullptr;
    int count = 0;
    if (!detectbench::candidatesOf(*frame, &r, &list, &count))
        return state.SkipWithError("labeling failed");
    PatternSample sample{}, plain{};
    for (int i = 0; i < count; ++i) {
        const int status = arPatternSample(detectbench::benchStages(), frame->view(), list[i].contourX.data(),
                                           list[i].contourY.data(), list[i].cornerIndex, &sample);
        const int plainStatus =
            detecttest::plainPatternSample(frame->view(), list[i].contourX.data(),
                                           list[i].contourY.data(), list[i].cornerIndex, &plain);
        if (status != plainStatus || sample != plain)
            return state.SkipWithError("sampling differs from the plain sampling");
    }
    const bool usePlain = state.range(2) == 1;
    state.counters["candidates"] = count;
    timeAgainstMemcpy(state, *frame, [&] {
        for (int i = 0; i < count; ++i) {
            if (usePlain) {
                detecttest::plainPatternSample(frame->view(), list[i].contourX.data(),
                                               list[i].contourY.data(), list[i].cornerIndex,
                                               &sample);
            } else {
                arPatternSample(detectbench::benchStages(), frame->view(), list[i].contourX.data(), list[i].contourY.data(),
                                list[i].cornerIndex, &sample);
            }
            benchmark::DoNotOptimize(sample);
        }
    });
}

// The divisions of `points` sample points and nothing else: x / w and y / w
// of two points a step (SSE2) or of four (AVX2), as sampling does them.
double divisionsSse2(int points) {
    __m128d numerator = _mm_set_pd(1.25, 3.5), w = _mm_set1_pd(1.0), sum = _mm_setzero_pd();
    for (int j = 0; j < points; j += 2) {
        sum = _mm_add_pd(sum, _mm_div_pd(numerator, w));
        sum = _mm_add_pd(sum, _mm_div_pd(_mm_add_pd(numerator, w), w));
        numerator = _mm_add_pd(numerator, _mm_set1_pd(0.5));
        w = _mm_add_pd(w, _mm_set1_pd(0.25));
    }
    return _mm_cvtsd_f64(sum);
}

__attribute__((target("avx2"))) double divisionsAvx2(int points) {
    __m256d numerator = _mm256_set_pd(1.25, 3.5, 2.0, 7.0), w = _mm256_set1_pd(1.0);
    __m256d sum = _mm256_setzero_pd();
    for (int j = 0; j < points; j += 4) {
        sum = _mm256_add_pd(sum, _mm256_div_pd(numerator, w));
        sum = _mm256_add_pd(sum, _mm256_div_pd(_mm256_add_pd(numerator, w), w));
        numerator = _mm256_add_pd(numerator, _mm256_set1_pd(0.5));
        w = _mm256_add_pd(w, _mm256_set1_pd(0.25));
    }
    const double first = _mm256_cvtsd_f64(sum);
    _mm256_zeroupper();
    return first;
}

// What sampling cannot get below while every sample point stays where the
// exact map puts it: the two correctly rounded divisions of each point, with
// the widest vectors sampling uses here, for as many points as the frame's
// candidates are sampled with.
void BM_PatternSampleDivisionFloor(benchmark::State& state) {
    std::string error;
    const BenchFrame* frame =
        renderedFrame(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), &error);
    if (!frame) return state.SkipWithError(error.c_str());
    LabelingResult r;
    const MarkerCandidate* list = nullptr;
    int count = 0;
    if (!detectbench::candidatesOf(*frame, &r, &list, &count))
        return state.SkipWithError("labeling failed");
    // Sampling's own rule: per axis the smallest of 16, 32, 64 points whose
    // square reaches a quarter of the longer squared side.
    auto axisPoints = [](int squaredSide) {
        int n = 16;
        while (n * n < squaredSide / 4) n *= 2;
        return std::min(n, 64);
    };
    int points = 0;
    for (int i = 0; i < count; ++i) {
        int x[4], y[4];
        for (int k = 0; k < 4; ++k) {
            x[k] = list[i].contourX[list[i].cornerIndex[k]];
            y[k] = list[i].contourY[list[i].cornerIndex[k]];
        }
        auto side = [&](int a, int b) {
            return (x[b] - x[a]) * (x[b] - x[a]) + (y[b] - y[a]) * (y[b] - y[a]);
        };
        points += axisPoints(std::max(side(0, 1), side(2, 3))) *
                  axisPoints(std::max(side(1, 2), side(3, 0)));
    }
    state.counters["points"] = points;
    const bool wide = __builtin_cpu_supports("avx2");
    state.SetLabel(wide ? "avx2" : "sse2");
    timeAgainstMemcpy(state, *frame, [&] {
        benchmark::DoNotOptimize(wide ? divisionsAvx2(points) : divisionsSse2(points));
    });
}

// The worst case at a growing number of bands: time per label stays flat.
void BM_LabelComponentsWorstCase(benchmark::State& state) {
    const BenchFrame* frame = worstFrame(static_cast<int>(state.range(0)));
    if (!labelingIsRight(state, *frame)) return;
    LabelingResult r;
    timeAgainstMemcpy(state, *frame, [&] {
        arLabelComponents(detectbench::benchStages(), frame->view(), detectbench::trackingSettings().threshold, &r);
        benchmark::DoNotOptimize(r);
    });
}

// The plain design on the same frames, for comparison: every merge scans the
// table, so the time grows with the square of the labels.
void BM_PlainTableRewriteWorstCase(benchmark::State& state) {
    const BenchFrame* frame = worstFrame(static_cast<int>(state.range(0)));
    detecttest::PlainLabeling plain;
    if (!detecttest::plainLabel(frame->pixels.data(), 640, 480,
                                detectbench::trackingSettings().threshold, &plain) ||
        plain.componentCount != state.range(0)) {
        return state.SkipWithError("the plain design miscounts the bands");
    }
    timeAgainstMemcpy(state, *frame, [&] {
        detecttest::plainLabel(frame->pixels.data(), 640, 480,
                               detectbench::trackingSettings().threshold, &plain);
        benchmark::DoNotOptimize(plain);
    });
}

void BM_FindCandidatesWorstCase(benchmark::State& state) {
    const BenchFrame* frame = worstFrame();
    detectbench::benchUseCamera(frame->calib);
    LabelingResult r;
    if (arLabelComponents(detectbench::benchStages(), frame->view(), detectbench::trackingSettings().threshold, &r) != 0 ||
        r.componentCount != 103)
        return state.SkipWithError("labeling of the worst case failed");
    const MarkerCandidate* list = nullptr;
    int count = 0;
    timeAgainstMemcpy(state, *frame, [&] {
        arFindCandidates(detectbench::benchStages(), r, detectbench::trackingSettings().maxMarkerArea,
                         detectbench::trackingSettings().minMarkerArea, 1.0, &list, &count);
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
BENCHMARK(BM_LabelComponentsLightFrame)->Apply(frameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindCandidates)->Apply(frameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindMarkers)->Apply(frameSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackerFind)
    ->ArgsProduct({{640}, {480}, {0, 1}})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrackAndPose)
    ->ArgsProduct({{640}, {480}, {0, 1}})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternSample)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PatternSampleDivisionFloor)
    ->Args({640, 480})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LabelComponentsWorstCase)->Arg(26)->Arg(52)->Arg(103)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainTableRewriteWorstCase)->Arg(26)->Arg(52)->Arg(103)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindCandidatesWorstCase)->Unit(benchmark::kMicrosecond);
