// arPatternSample shares the projective map's work along rows and columns and
// maps several points a step; what it samples, with every pixel kernel, must
// stay byte for byte that of the plain point-by-point sampling
// (plain_patterns.h), and so must its status.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "morun/detect.h"
#include "tests/detect/frames.h"
#include "tests/detect/plain_patterns.h"
#include "tests/detect/rendered_frames.h"
#include "tests/support/stage_tracker.h"

namespace {

// Samples with the plain sampling and with every pixel kernel this processor
// can run, and compares; `what` names the case on failure.
void expectSameSample(ArTracker* tracker, const ImageView& frame, const int32_t* x,
                      const int32_t* y, const std::array<int32_t, 5>& cornerIndex,
                      const std::string& what) {
    static const std::vector<PixelKernel> kernels = detecttest::runnableKernels();
    PatternSample plain{};
    plain.fill(7);  // untouched alike when the map fails
    const int plainStatus = detecttest::plainPatternSample(frame, x, y, cornerIndex, &plain);
    for (PixelKernel k : kernels) {
        ASSERT_TRUE(detecttest::useKernel(tracker, k));
        PatternSample fast{};
        fast.fill(7);
        const int fastStatus = arPatternSample(tracker, frame, x, y, cornerIndex, &fast);
        ASSERT_EQ(fastStatus, plainStatus) << what << ", " << detecttest::kernelName(k);
        ASSERT_EQ(fast, plain) << what << ", " << detecttest::kernelName(k);
    }
    detecttest::useKernel(tracker, PixelKernel::Best);
}

// Matches with both and compares id, direction, confidence and status.
// Correlates with the plain matching and with every pixel kernel this
// processor can run (their dot products differ), and compares.
void expectSameMatch(ArTracker* tracker, const PatternSample& sample, const std::string& what) {
    static const std::vector<PixelKernel> kernels = detecttest::runnableKernels();
    int32_t plainId = 9, plainDirection = 9;
    double plainConfidence = 9.0;
    const int plainStatus =
        detecttest::plainPatternCorrelate(arTrackerPatterns(tracker), sample, &plainId,
                                          &plainDirection, &plainConfidence);
    for (PixelKernel k : kernels) {
        ASSERT_TRUE(detecttest::useKernel(tracker, k));
        int32_t id = 9, direction = 9;
        double confidence = 9.0;
        const int status = arPatternCorrelate(tracker, sample, &id, &direction, &confidence);
        ASSERT_EQ(status, plainStatus) << what << ", " << detecttest::kernelName(k);
        ASSERT_EQ(id, plainId) << what << ", " << detecttest::kernelName(k);
        ASSERT_EQ(direction, plainDirection) << what << ", " << detecttest::kernelName(k);
        // Exactly: the same dot products.
        ASSERT_EQ(confidence, plainConfidence) << what << ", " << detecttest::kernelName(k);
    }
    detecttest::useKernel(tracker, PixelKernel::Best);
}

// Our two patterns in slots 0 and 1, then patterns of random cells in every
// other slot: the most templates a sample is matched against.
void loadEveryPatternSlot(ArTracker* tracker) {
    ASSERT_EQ(arPatternLoad(tracker, "Data/patt.morun"), 0);
    ASSERT_EQ(arPatternLoad(tracker, "Data/patt.jinja"), 1);
    std::mt19937 rng(11);
    const std::string path =
        (std::filesystem::temp_directory_path() / "morun_patterns_equivalence.pat").string();
    for (int slot = 2; slot < kMaxPatterns; ++slot) {
        FILE* file = std::fopen(path.c_str(), "w");
        ASSERT_NE(file, nullptr);
        for (int i = 0; i < kPatternFileValues; ++i)
            std::fprintf(file, "%d\n", static_cast<int>(rng() % 256));
        ASSERT_EQ(std::fclose(file), 0);
        ASSERT_EQ(arPatternLoad(tracker, path.c_str()), slot);
    }
    std::remove(path.c_str());
}

// The candidates of rendered frames at the three frame sizes the viewer
// meets: near and far markers (4 to 64 sample points per cell side), tilted,
// with lens distortion.
TEST(PatternSampleEquivalence, CandidatesOfRenderedFramesSampleAndMatchAsPlain) {
    CameraParam vga;
    ASSERT_EQ(arCameraParamLoad("Data/camera_calib.dat", 1, &vga), 0);
    std::vector<BgraImage> pictures;
    std::string error;
    ASSERT_TRUE(detecttest::loadMarkerPictures(&pictures, &error)) << error;
    const detecttest::TrackerPtr tracker = detecttest::stageTracker(vga);
    loadEveryPatternSlot(tracker.get());
    std::mt19937 rng(31);
    int sampled = 0, goodMatches = 0;
    for (const auto& [width, height, frames] :
         {std::array<int, 3>{640, 480, 60}, {1280, 720, 10}, {1920, 1080, 6}}) {
        CameraParam calib;
        arCameraParamResize(vga, width, height, &calib);
        detecttest::RandomFrameOptions options;
        options.minMm *= width / 640.0;
        options.maxMm *= width / 640.0;
        for (int f = 0; f < frames; ++f) {
            detecttest::RenderedFrame rendered;
            ASSERT_TRUE(
                detecttest::renderRandomFrame(calib, pictures, options, &rng, &rendered, &error))
                << error;
            LabelingResult labels;
            ASSERT_EQ(
                arLabelComponents(tracker.get(), bgraImageView(rendered.image), 100, &labels), 0);
            const MarkerCandidate* list = nullptr;
            int count = 0;
            arFindCandidates(tracker.get(), labels, kMaxMarkerArea, kMinMarkerArea, 1.0, &list,
                             &count);
            for (int i = 0; i < count; ++i) {
                const std::string what = rendered.description + " candidate " + std::to_string(i);
                expectSameSample(tracker.get(), bgraImageView(rendered.image), list[i].contourX.data(),
                                 list[i].contourY.data(), list[i].cornerIndex, what);
                PatternSample sample;
                if (arPatternSample(tracker.get(), bgraImageView(rendered.image),
                                    list[i].contourX.data(), list[i].contourY.data(),
                                    list[i].cornerIndex, &sample) == 0) {
                    expectSameMatch(tracker.get(), sample, what);
                    int32_t id = -1, direction = -1;
                    double confidence = 0.0;
                    arPatternCorrelate(tracker.get(), sample, &id, &direction, &confidence);
                    goodMatches += confidence > 0.8 ? 1 : 0;
                }
            }
            sampled += count;
        }
    }
    EXPECT_GE(sampled, 76);      // at least every marker of every frame
    EXPECT_GE(goodMatches, 60);  // the markers' own patterns among the fifty
}

// Quadrilaterals of every shape over a noise frame: partly or wholly outside
// the frame (points that add nothing), folded, tiny and huge, all four corners on
// a line (no map), and sides long enough for 64 points per axis.
TEST(PatternSampleEquivalence, ArbitraryQuadrilateralsSampleAsPlain) {
    constexpr int kWidth = 320, kHeight = 240;
    const detecttest::TrackerPtr tracker =
        detecttest::stageTracker(detecttest::cameraOfSize(kWidth, kHeight));
    std::mt19937 rng(5);
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 4);
    for (uint8_t& byte : frame) byte = static_cast<uint8_t>(rng());
    std::uniform_int_distribution<int> x(-200, kWidth + 200), y(-200, kHeight + 200);
    const std::array<int32_t, 5> cornerIndex = {0, 1, 2, 3, 4};
    int failedMaps = 0;
    for (int c = 0; c < 4000; ++c) {
        std::array<int32_t, 5> px, py;
        for (int k = 0; k < 4; ++k) {
            px[k] = x(rng);
            py[k] = y(rng);
        }
        if (c % 10 == 0) {  // all four on one line: no map
            for (int k = 2; k < 4; ++k) {
                px[k] = px[0] + k * (px[1] - px[0]);
                py[k] = py[0] + k * (py[1] - py[0]);
            }
        }
        px[4] = px[0];
        py[4] = py[0];
        const ImageView view = imageViewPacked(frame.data(), kWidth, kHeight);
        expectSameSample(tracker.get(), view, px.data(), py.data(), cornerIndex,
                         "quadrilateral " + std::to_string(c));
        PatternSample s;
        failedMaps += arPatternSample(tracker.get(), view, px.data(), py.data(), cornerIndex, &s) < 0;
    }
    EXPECT_GE(failedMaps, 300);  // the collinear tenth fails in both alike
}

// Samples no marker gives: noise, uniform (no match at all), a single cell
// apart from the rest, and the extremes of the 0 .. 255 range, against every
// slot filled and against the same pattern in two slots (ties).
TEST(PatternCorrelateEquivalence, ArbitrarySamplesMatchAsPlain) {
    detecttest::TrackerPtr tracker = detecttest::stageTracker();
    loadEveryPatternSlot(tracker.get());
    std::mt19937 rng(3);
    std::vector<PatternSample> samples;
    for (int i = 0; i < 300; ++i) {
        PatternSample s;
        for (uint8_t& value : s) value = static_cast<uint8_t>(rng());
        samples.push_back(s);
    }
    for (int level : {0, 128, 255}) {
        PatternSample s;
        s.fill(static_cast<uint8_t>(level));
        samples.push_back(s);
        s[100] = static_cast<uint8_t>(255 - level);
        samples.push_back(s);
    }
    for (int i = 0; i < 50; ++i) {  // black and white only: the widest values
        PatternSample s;
        for (uint8_t& value : s) value = rng() % 2 ? 255 : 0;
        samples.push_back(s);
    }
    for (size_t i = 0; i < samples.size(); ++i)
        expectSameMatch(tracker.get(), samples[i], "sample " + std::to_string(i) + ", every slot");
    // Twins in slots 0 and 1: the lower slot wins their ties.
    tracker = detecttest::stageTracker();
    ASSERT_EQ(arPatternLoad(tracker.get(), "Data/patt.morun"), 0);
    ASSERT_EQ(arPatternLoad(tracker.get(), "Data/patt.morun"), 1);
    for (size_t i = 0; i < samples.size(); ++i)
        expectSameMatch(tracker.get(), samples[i], "sample " + std::to_string(i) + ", twin slots");
}

}  // namespace
