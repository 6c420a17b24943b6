// morun::Tracker::find on rendered frames of both markers and clutter, in each
// pixel layout a user hands over, with a memcpy of the frame (in that layout)
// as the yardstick. A Bgra view is read in place; the other layouts are
// converted into the tracker's buffer first. Run from the repository root.
#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "morun/detect.h"
#include "morun/tracker.h"
#include "tests/detect/rendered_frames.h"

namespace {

// Times marker finding on rendered frames three ways: through the tracker API, through the tracker
// context beneath it, and as a plain copy of the same bytes. frameOf renders one frame per width
// and layout and caches it in a static map, so every benchmark with the same arguments reads
// identical bytes through the same pointer. Both find benchmarks build a tracker from that frame's
// calibration, load two patterns, and check once, outside the timed loop, that both markers are
// identified; otherwise they skip with an error. The second benchmark argument indexes kLayouts: 0
// is Bgra, 1 Bgr, 2 Grey.
constexpr morun::PixelLayout kLayouts[] = {morun::PixelLayout::Bgra, morun::PixelLayout::Bgr,
                                           morun::PixelLayout::Grey};

struct LayoutFrame {
    std::vector<uint8_t> bytes;
    morun::FrameView view;
    CameraParam calib;  // the shipped one rescaled by the width ratio, as the viewer does
};

// Both markers at distances that keep their size in pixels, in `layout`.
const LayoutFrame* frameOf(int width, morun::PixelLayout layout, std::string* error) {
    static std::map<std::pair<int, int>, LayoutFrame> cache;
    const auto key = std::make_pair(width, static_cast<int>(layout));
    if (auto it = cache.find(key); it != cache.end()) return &it->second;
    // Any width other than 640 gets 1080 rows, so 1920 gives 1920 x 1080 beside 640 x 480.
    const int height = width == 640 ? 480 : 1080;
    CameraParam vga, calib;
    std::vector<BgraImage> pictures;
    if (arCameraParamLoad("Data/camera_calib.dat", 1, &vga) != 0 ||
        !detecttest::loadMarkerPictures(&pictures, error)) {
        if (error->empty()) *error = "Data/camera_calib.dat does not load";
        return nullptr;
    }
    arCameraParamResize(vga, width, height, &calib);
    detecttest::RandomFrameOptions options;
    // The range grows with the width: 300 to 700 mm at 640, 900 to 2100 mm at 1920.
    options.minMm = 300.0 * width / 640.0;
    options.maxMm = 700.0 * width / 640.0;
    options.maxTiltDeg = 40.0;
    options.markers = 2;
    options.clutter = 12;
    // A fixed seed renders the same frame on every run, so timings from separate runs compare.
    std::mt19937 rng(2024);
    detecttest::RenderedFrame rendered;
    if (!detecttest::renderRandomFrame(calib, pictures, options, &rng, &rendered, error))
        return nullptr;
    // The entry is made only after rendering succeeds, so a failed call leaves nothing cached and
    // the next call tries again; std::map keeps element addresses across later inserts, so
    // returned pointers stay valid.
    LayoutFrame& out = cache[key];
    const int n = morun::bytesPerPixel(layout);
    out.bytes.resize(size_t(width) * height * n);
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        const uint8_t* p = &rendered.image.pixels[i * 4];
        if (n == 1) {
            // Grey is the plain mean of the first three bytes: 30, 60, 90 gives 60.
            out.bytes[i] = static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
        } else {
            // Bgr keeps the first three of each four rendered bytes; Bgra copies all four.
            std::memcpy(&out.bytes[i * n], p, n);
        }
    }
    out.view = morun::packedFrame(out.bytes.data(), width, height, layout);
    out.calib = calib;
    return &out;
}

// range(0): frame width (640 or 1920); range(1): index into kLayouts.
void BM_ApiFind(benchmark::State& state) {
    std::string error;
    const morun::PixelLayout layout = kLayouts[state.range(1)];
    const LayoutFrame* frame = frameOf(static_cast<int>(state.range(0)), layout, &error);
    if (!frame) {
        state.SkipWithError(error.c_str());
        return;
    }
    const CameraDistortion& d = frame->calib.distortion;
    auto calibration = morun::Calibration::fromValues(
        frame->calib.width, frame->calib.height, frame->calib.projection,
        {d[kDistCentreX], d[kDistCentreY], d[kDistFactor], d[kDistScale]});
    // A failed calibration's error is carried into a failed Result, so the one check below covers
    // both failures.
    auto tracker = calibration ? morun::Tracker::create(*calibration)
                               : morun::Result<morun::Tracker>(calibration.error());
    if (!tracker || !tracker->addPattern("Data/patt.morun") || !tracker->addPattern("Data/patt.jinja")) {
        state.SkipWithError("no tracker with Data/patt.morun and Data/patt.jinja");
        return;
    }
    // Checked once: both markers found, identified.
    auto markers = tracker->find(frame->view);
    int identified = 0;
    // Only markers with an id of 0 or more count as identified.
    if (markers)
        for (const morun::Marker& m : *markers) identified += m.id >= 0;
    if (identified != 2) {
        state.SkipWithError("the frame's two markers were not both found");
        return;
    }
    for (auto _ : state) {
        auto found = tracker->find(frame->view);
        // Keeps the result from being discarded, so the find is not optimised away.
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(layout == morun::PixelLayout::Bgra  ? "bgra"
                   : layout == morun::PixelLayout::Bgr ? "bgr"
                                                       : "grey");
}

// The same Bgra frame through the tracker context the API is a facade over:
// what the facade itself costs is the difference.
void BM_ContextFind(benchmark::State& state) {
    std::string error;
    const LayoutFrame* frame =
        frameOf(static_cast<int>(state.range(0)), morun::PixelLayout::Bgra, &error);
    if (!frame) {
        state.SkipWithError(error.c_str());
        return;
    }
    ArTracker* tracker = arTrackerCreate(frame->calib, ArTrackerSettings{});
    // The first load must return 0 and the second 1; any other value skips the benchmark.
    if (!tracker || arPatternLoad(tracker, "Data/patt.morun") != 0 ||
        arPatternLoad(tracker, "Data/patt.jinja") != 1) {
        arTrackerDestroy(tracker);
        state.SkipWithError("no context with Data/patt.morun and Data/patt.jinja");
        return;
    }
    // The context reads the Bgra bytes directly as a packed view, with no layout conversion.
    const ImageView view = imageViewPacked(frame->bytes.data(), frame->view.width, frame->view.height);
    const DetectedMarker* markers = nullptr;
    int count = 0;
    int identified = 0;
    if (arTrackerFind(tracker, view, &markers, &count) == 0)
        for (int i = 0; i < count; ++i) identified += markers[i].patternId >= 0;
    if (identified != 2) {
        arTrackerDestroy(tracker);
        state.SkipWithError("the frame's two markers were not both found");
        return;
    }
    for (auto _ : state) {
        // The return value goes unchecked here: correctness was checked once above, and the loop
        // only times.
        arTrackerFind(tracker, view, &markers, &count);
        benchmark::DoNotOptimize(markers);
    }
    arTrackerDestroy(tracker);
}

void BM_ApiMemcpy(benchmark::State& state) {
    std::string error;
    const LayoutFrame* frame =
        frameOf(static_cast<int>(state.range(0)), kLayouts[state.range(1)], &error);
    if (!frame) {
        state.SkipWithError(error.c_str());
        return;
    }
    // The destination is allocated before the loop, so only the copy is timed; ClobberMemory keeps
    // the writes from being dropped.
    std::vector<uint8_t> copy(frame->bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame->bytes.data(), copy.size());
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_ApiMemcpy)->ArgsProduct({{640, 1920}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ApiFind)->ArgsProduct({{640, 1920}, {0, 1, 2}})->Unit(benchmark::kMicrosecond);
// Only a width argument, since this benchmark always uses the Bgra frame.
BENCHMARK(BM_ContextFind)->Arg(640)->Arg(1920)->Unit(benchmark::kMicrosecond);
