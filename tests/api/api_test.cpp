// The public API: a rendered frame's markers and poses against the renderer's
// truth in every pixel layout and every combination of the stage choices,
// calibrations through their files, patterns from pictures, and every misuse
// the types allow answered with an error and its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "api/frames.h"
#include "morun/detect.h"
#include "morun/pose.h"
#include "morun/tracker.h"
#include "tests/detect/rendered_frames.h"

namespace {

using morun::ErrorCode;
using morun::PixelLayout;

// The shipped calibration, read both through the public Calibration type and through
// arCameraParamLoad, so the API and the context paths see the same camera.
constexpr const char* kCalibPath = "Data/camera_calib.dat";
// Added in this order, the first file gets id 0 and the second id 1; the tests that compare ids
// against the context's patternId rely on that order.
constexpr const char* kPatternPaths[] = {"Data/patt.morun", "Data/patt.jinja"};
// Marker side passed to every pose call; translations are then compared directly with the
// renderer's transform, so both are taken in the same unit.
constexpr double kWidthMm = 80.0;
// Used to poison one value at a time: a focal length, a pose width, a pose centre and a corner.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A scratch folder removed with the test.
struct ScratchDir {
    // Filled in the constructor from mkdtemp, which replaces the trailing six X's with a unique
    // name and creates the folder.
    std::filesystem::path path;
    ScratchDir() {
        // Must be a writable array, not a string literal, because mkdtemp rewrites its last six
        // characters in place.
        char pattern[] = "/tmp/morun-api-XXXXXX";
        path = mkdtemp(pattern);
    }
    // Removes the folder and every file written into it, so the calibrations and broken files the
    // tests write go with the test.
    ~ScratchDir() { std::filesystem::remove_all(path); }
    // Joins a name under the folder and returns a plain string, so `dir / "c.dat"` can be passed
    // straight to calls that take a path.
    std::string operator/(const std::string& name) const { return (path / name).string(); }
};

// The failure is recorded with its reason before value() is called, because value() on an error
// stops the program, as the death test below shows.
morun::Calibration shippedCalibration() {
    auto calibration = morun::Calibration::load(kCalibPath);
    if (!calibration) ADD_FAILURE() << calibration.error().reason;
    return calibration.value();
}

// Patterns are added in kPatternPaths order, so the tracker has ids 0 and 1; each failure is
// recorded but does not stop the helper.
morun::Tracker trackerWithPatterns(const morun::Settings& settings = {}) {
    auto tracker = morun::Tracker::create(shippedCalibration(), settings);
    if (!tracker) ADD_FAILURE() << tracker.error().reason;
    for (const char* path : kPatternPaths) {
        auto id = tracker->addPattern(path);
        if (!id) ADD_FAILURE() << id.error().reason;
    }
    // Moves the tracker out of the result instead of copying it.
    return std::move(tracker).value();
}

// Frame `seed` of both markers, rendered through the shipped calibration.
detecttest::RenderedFrame renderedFrame(unsigned seed) {
    // EXPECT rather than ASSERT because the helper returns a value; on failure the test goes on
    // with whatever frame was left.
    CameraParam calib;
    std::string error;
    EXPECT_EQ(arCameraParamLoad(kCalibPath, 1, &calib), 0);
    std::vector<BgraImage> pictures;
    EXPECT_TRUE(detecttest::loadMarkerPictures(&pictures, &error)) << error;
    // Seeded from the argument, so each test that asks for a given seed gets the draws of that
    // seed.
    std::mt19937 rng(seed);
    detecttest::RandomFrameOptions options;
    // Two markers, up to 700 mm away and tilted up to 45 degrees;
    // MarkersAndPosesAreWhereTheRendererPutThem picks a truth entry as if there are exactly two.
    options.markers = 2;
    options.maxMm = 700.0;
    options.maxTiltDeg = 45.0;
    detecttest::RenderedFrame frame;
    EXPECT_TRUE(detecttest::renderRandomFrame(calib, pictures, options, &rng, &frame, &error))
        << error;
    return frame;
}

// `image` (packed Bgra) in `layout`, rows `padding` bytes longer than needed.
struct LaidOutFrame {
    // Owns the pixels that `view` points into, so the view is only good while this struct lives;
    // moving the vector on return keeps its buffer and the pointer stays valid.
    std::vector<uint8_t> bytes;
    morun::FrameView view;
};
// Converts the packed four-byte source into `layout` one pixel at a time; the stride is width ×
// bytes per pixel + padding, e.g. 640 Bgr pixels with padding 7 give rows of 1927 bytes.
LaidOutFrame layOut(const BgraImage& image, PixelLayout layout, int padding = 0) {
    const int n = morun::bytesPerPixel(layout);
    const ptrdiff_t stride = ptrdiff_t(image.width) * n + padding;
    LaidOutFrame out;
    // Padding bytes keep this fill instead of zero, so a reader that strays past a row's pixels
    // sees bytes that differ from real image data.
    out.bytes.assign(size_t(stride) * image.height, 0xA5);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
            uint8_t* q = &out.bytes[size_t(y) * stride + size_t(x) * n];
            switch (layout) {
                case PixelLayout::Grey:
                    // Integer mean of B, G and R, truncated: (10 + 20 + 31) / 3 = 20; greyCopy
                    // uses the same formula so the two greys match exactly.
                    q[0] = static_cast<uint8_t>((p[0] + p[1] + p[2]) / 3);
                    break;
                case PixelLayout::Bgr:
                case PixelLayout::Bgra:
                    q[0] = p[0], q[1] = p[1], q[2] = p[2];
                    break;
                case PixelLayout::Rgb:
                case PixelLayout::Rgba:
                    // Red and blue swap places; green stays in the middle.
                    q[0] = p[2], q[1] = p[1], q[2] = p[0];
                    break;
            }
            if (n == 4) q[3] = 0;  // padding, never read
        }
    }
    // Field order is data, width, height, stride in bytes, layout.
    out.view = {out.bytes.data(), image.width, image.height, stride, layout};
    return out;
}

// `image` made grey as layOut(Grey) makes it, kept as Bgra.
BgraImage greyCopy(const BgraImage& image) {
    BgraImage grey = image;
    for (size_t i = 0; i < grey.pixels.size(); i += 4) {
        // The same truncated mean as layOut(Grey), written into all three colour bytes so the
        // picture stays Bgra.
        const uint8_t g = static_cast<uint8_t>((grey.pixels[i] + grey.pixels[i + 1] + grey.pixels[i + 2]) / 3);
        grey.pixels[i] = grey.pixels[i + 1] = grey.pixels[i + 2] = g;
    }
    return grey;
}

// The angle of the rotation between `r` and the truth's 3×3 part: the sum of element-wise products
// is the trace of rᵀ·truth, and the angle is acos((trace − 1) / 2).
double rotationAngleDeg(const morun::Rotation& r, const Transform3x4& truth) {
    double trace = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) trace += r[i][j] * truth[i][j];
    // The clamp keeps rounding from pushing the cosine past ±1, where acos would give NaN; equal
    // rotations give trace 3 and 0 degrees, a quarter turn gives trace 1 and 90.
    return std::acos(std::clamp((trace - 1.0) / 2.0, -1.0, 1.0)) * 180.0 / M_PI;
}

// Exactly the identified markers of the truth, each corner (in its picture's
// order) within maxCornerPx of the truth's.
void expectMarkersAtTruth(const std::vector<morun::Marker>& markers,
                          const std::vector<SceneMarkerTruth>& truth, double maxCornerPx) {
    // Collects the ids of the identified markers; two reports of one id make this list longer than
    // the truth's and the final comparison fails.
    std::vector<int> seen;
    for (const morun::Marker& m : markers) {
        if (m.id < 0) continue;
        seen.push_back(m.id);
        // If the truth listed an id twice, the last entry is the one compared.
        const SceneMarkerTruth* t = nullptr;
        for (const auto& candidate : truth)
            if (candidate.id == m.id) t = &candidate;
        // ASSERT leaves only this helper, so the caller goes on after a marker that is not in the
        // frame.
        ASSERT_NE(t, nullptr) << "marker " << m.id << " is not in the frame";
        // Corners are compared index by index, so a marker turned by a quarter fails even when its
        // corners lie at the truth's points.
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(m.corners[k][0], t->corners[k][0], maxCornerPx) << "id " << m.id << " corner " << k;
            EXPECT_NEAR(m.corners[k][1], t->corners[k][1], maxCornerPx) << "id " << m.id << " corner " << k;
        }
    }
    std::sort(seen.begin(), seen.end());
    std::vector<int> expected;
    for (const auto& t : truth) expected.push_back(t.id);
    std::sort(expected.begin(), expected.end());
    // Unidentified markers are skipped, but every truth id has to be reported.
    EXPECT_EQ(seen, expected);
}

TEST(Api, MarkersAndPosesAreWhereTheRendererPutThem) {
    morun::Tracker tracker = trackerWithPatterns();
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        const detecttest::RenderedFrame frame = renderedFrame(seed);
        SCOPED_TRACE(frame.description);
        // Each seed's frame is unrelated to the previous one, so history from the last find is
        // dropped first.
        tracker.forgetHistory();
        const LaidOutFrame bgra = layOut(frame.image, PixelLayout::Bgra);
        auto markers = tracker.find(bgra.view);
        ASSERT_TRUE(markers) << markers.error().reason;
        expectMarkersAtTruth(*markers, frame.truth, 0.3);
        for (const morun::Marker& m : *markers) {
            if (m.id < 0) continue;
            auto pose = tracker.pose(m, kWidthMm);
            ASSERT_TRUE(pose) << pose.error().reason;
            // The frame holds two markers, so an id that is not the first entry's must be the
            // second's.
            const Transform3x4& truth = frame.truth[m.id == frame.truth[0].id ? 0 : 1].transform;
            const morun::PoseSolution& chosen = pose->chosen;
            const double depth = std::hypot(truth[0][3], truth[1][3], truth[2][3]);
            // Translation within 2% of the marker's distance: a marker 500 mm away may be off by
            // up to 10 mm.
            EXPECT_LT(std::hypot(chosen.translation[0] - truth[0][3], chosen.translation[1] - truth[1][3],
                                 chosen.translation[2] - truth[2][3]),
                      0.02 * depth);
            EXPECT_LT(rotationAngleDeg(chosen.rotation, truth), 3.0);
            EXPECT_GE(chosen.error, 0.0);
            EXPECT_TRUE(pose->hasOther);  // the default pose method gives both solutions
            if (pose->hasOther) {
                EXPECT_GE(pose->other.error, 0.0);
            }
            // Ideal and observed corners are the lens apart.
            for (int k = 0; k < 4; ++k) {
                // Mapping an ideal corner through the lens model gives back the reported observed
                // corner to within rounding.
                const morun::Point2 observed = tracker.calibration().idealToObserved(m.idealCorners[k]);
                EXPECT_NEAR(observed[0], m.corners[k][0], 1e-9);
                EXPECT_NEAR(observed[1], m.corners[k][1], 1e-9);
            }
        }
    }
}

// Every combination of the stage choices runs, finds both markers where they
// are, and poses them; the specified combination is the designed method's.
TEST(Api, EveryCombinationOfTheStageChoicesWorks) {
    const detecttest::RenderedFrame frame = renderedFrame(4);
    SCOPED_TRACE(frame.description);
    const LaidOutFrame bgra = layOut(frame.image, PixelLayout::Bgra);
    // Each of the five bits picks one of two choices for one stage; e.g. bits = 9 (01001) gives
    // Adaptive binarisation, fixed sizes, outline corners, subpixel edges and the rotation search.
    for (int bits = 0; bits < 32; ++bits) {
        morun::Settings s;
        s.binarisation = bits & 1 ? morun::Binarisation::Adaptive : morun::Binarisation::FixedThreshold;
        s.markerSizes = bits & 2 ? morun::MarkerSizes::FollowFrame : morun::MarkerSizes::Fixed;
        s.identification = bits & 4 ? morun::Identification::FittedCorners : morun::Identification::OutlineCorners;
        s.corners = bits & 8 ? morun::CornerMethod::SubpixelEdges : morun::CornerMethod::OutlineLines;
        s.pose = bits & 16 ? morun::PoseMethod::BothSolutions : morun::PoseMethod::RotationSearch;
        SCOPED_TRACE(bits);
        morun::Tracker tracker = trackerWithPatterns(s);
        auto markers = tracker.find(bgra.view);
        ASSERT_TRUE(markers) << markers.error().reason;
        // Subpixel edges are held to 0.3 px; corners from the outline's lines are allowed 1.5 px.
        expectMarkersAtTruth(*markers, frame.truth, s.corners == morun::CornerMethod::SubpixelEdges ? 0.3 : 1.5);
        for (const morun::Marker& m : *markers) {
            if (m.id < 0) continue;
            auto pose = tracker.pose(m, kWidthMm);
            ASSERT_TRUE(pose) << pose.error().reason;
            // Only BothSolutions returns a second solution.
            EXPECT_EQ(pose->hasOther, s.pose == morun::PoseMethod::BothSolutions);
        }
    }

    // The specified combination is bit for bit what the context's specified
    // method finds.
    ArTrackerSettings specified;
    // The context reads the packed image directly, while the tracker reads the laid-out copy of
    // the same pixels.
    arTrackerSettingsUseMethod(&specified, TrackingMethod::Specified);
    CameraParam calib;
    ASSERT_EQ(arCameraParamLoad(kCalibPath, 1, &calib), 0);
    ArTracker* context = arTrackerCreate(calib, specified);
    ASSERT_NE(context, nullptr);
    for (const char* path : kPatternPaths) ASSERT_GE(arPatternLoad(context, path), 0);
    const DetectedMarker* found = nullptr;
    int count = 0;
    ASSERT_EQ(arTrackerFind(context, bgraImageView(frame.image), &found, &count), 0);
    morun::Tracker tracker = trackerWithPatterns(morun::Settings::specified());
    auto markers = tracker.find(bgra.view);
    ASSERT_TRUE(markers);
    // Same count and order, so the two lists are compared position by position.
    ASSERT_EQ(static_cast<int>(markers->size()), count);
    for (int i = 0; i < count; ++i) {
        const morun::Marker& m = (*markers)[i];
        EXPECT_EQ(m.id, found[i].patternId);
        EXPECT_EQ(m.confidence, found[i].confidence);
        // The context keeps corners in the order they were found together with a direction, while
        // the API turns them into the picture's order: API corner k is context corner (k + 4 −
        // direction) % 4, so with direction 1 API corner 0 is context corner 3; unidentified
        // markers are not turned.
        const int turn = found[i].patternId >= 0 ? found[i].direction : 0;
        for (int k = 0; k < 4; ++k) EXPECT_EQ(m.idealCorners[k], found[i].corner[(k + 4 - turn) % 4]);
        if (m.id < 0) continue;
        Transform3x4 expected;
        // Error and translation must match exactly, not within a tolerance.
        const double error = arTrackerPose(context, found[i], {0.0, 0.0}, kWidthMm, &expected);
        auto pose = tracker.pose(m, kWidthMm);
        ASSERT_TRUE(pose);
        EXPECT_EQ(pose->chosen.error, error);
        for (int r = 0; r < 3; ++r) EXPECT_EQ(pose->chosen.translation[r], expected[r][3]);
    }
    arTrackerDestroy(context);
}

// Colour layouts are the same picture: the same markers, bit for bit. A grey
// frame gives the markers of its grey picture in Bgra.
TEST(Api, EveryPixelLayoutGivesTheSameMarkers) {
    const detecttest::RenderedFrame frame = renderedFrame(5);
    SCOPED_TRACE(frame.description);
    morun::Tracker tracker = trackerWithPatterns();
    // The reference is found with a fresh tracker on unpadded Bgra; every layout below is compared
    // with it.
    auto reference = tracker.find(layOut(frame.image, PixelLayout::Bgra).view);
    ASSERT_TRUE(reference);
    expectMarkersAtTruth(*reference, frame.truth, 0.3);
    struct LayoutCase {
        PixelLayout layout;
        int padding;
    };
    // Bgra with padding 4 keeps rows on whole pixels and is read in place; padding 3 forces a
    // copy, so both paths are checked.
    for (const LayoutCase& c : {LayoutCase{PixelLayout::Bgra, 4}, LayoutCase{PixelLayout::Bgra, 3},
                                LayoutCase{PixelLayout::Bgr, 0}, LayoutCase{PixelLayout::Bgr, 7},
                                LayoutCase{PixelLayout::Rgb, 1}, LayoutCase{PixelLayout::Rgba, 0}}) {
        SCOPED_TRACE(testing::Message() << "layout " << int(c.layout) << " padding " << c.padding);
        // Each layout starts with no history, as the reference did, so results can be compared
        // exactly.
        tracker.forgetHistory();
        auto markers = tracker.find(layOut(frame.image, c.layout, c.padding).view);
        ASSERT_TRUE(markers) << markers.error().reason;
        ASSERT_EQ(markers->size(), reference->size());
        for (size_t i = 0; i < markers->size(); ++i) {
            EXPECT_EQ((*markers)[i].id, (*reference)[i].id);
            EXPECT_EQ((*markers)[i].confidence, (*reference)[i].confidence);
            EXPECT_EQ((*markers)[i].corners, (*reference)[i].corners);
        }
    }

    const BgraImage grey = greyCopy(frame.image);
    tracker.forgetHistory();
    auto asBgra = tracker.find(layOut(grey, PixelLayout::Bgra).view);
    tracker.forgetHistory();
    // The grey layout, here with odd padding, against the grey picture kept as Bgra; they agree
    // only to 0.01 px, not bit for bit.
    auto asGrey = tracker.find(layOut(frame.image, PixelLayout::Grey, 5).view);
    ASSERT_TRUE(asBgra && asGrey);
    expectMarkersAtTruth(*asGrey, frame.truth, 0.3);
    ASSERT_EQ(asGrey->size(), asBgra->size());
    for (size_t i = 0; i < asGrey->size(); ++i) {
        const morun::Marker& g = (*asGrey)[i];
        const morun::Marker& b = (*asBgra)[i];
        EXPECT_EQ(g.id, b.id);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(g.corners[k][0], b.corners[k][0], 0.01);
            EXPECT_NEAR(g.corners[k][1], b.corners[k][1], 0.01);
        }
        EXPECT_NEAR(g.confidence, b.confidence, 1e-6);  // our patterns are grey themselves
    }
}

// A marker printed in colour, seen by a grey camera: matched against its
// pattern reduced to grey it is found with the confidence of a colour frame;
// its grey picture in a colour frame, against the colours, fits far worse.
TEST(Api, AGreyFrameIsMatchedAgainstThePatternsReducedToGrey) {
    // Black border, white inside with a red, a blue and a black square: unlike
    // itself under every quarter turn.
    BgraImage picture;
    picture.width = picture.height = 160;
    // Every byte 255: white, with alpha 255, before the squares are painted over it.
    picture.pixels.assign(160 * 160 * 4, 255);
    // Fills the half-open rectangle [x0, x1) × [y0, y1) with one colour, alpha untouched.
    auto fill = [&](int x0, int y0, int x1, int y1, uint8_t b, uint8_t g, uint8_t r) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                uint8_t* p = &picture.pixels[(size_t(y) * 160 + x) * 4];
                p[0] = b, p[1] = g, p[2] = r;
            }
    };
    fill(0, 0, 160, 160, 0, 0, 0);
    // A black border 40 px wide around an 80-pixel white inside.
    fill(40, 40, 120, 120, 255, 255, 255);
    fill(44, 44, 78, 78, 30, 30, 230);     // red
    fill(82, 82, 116, 116, 210, 90, 20);   // blue
    fill(90, 46, 114, 70, 0, 0, 0);        // black

    CameraParam calib;
    ASSERT_EQ(arCameraParamLoad(kCalibPath, 1, &calib), 0);
    // Seed 7 fixes this test's frame: one marker up to 500 mm away, tilted at most 30 degrees.
    std::mt19937 rng(7);
    detecttest::RandomFrameOptions options;
    options.markers = 1;
    options.maxMm = 500.0;
    options.maxTiltDeg = 30.0;
    detecttest::RenderedFrame frame;
    std::string error;
    ASSERT_TRUE(detecttest::renderRandomFrame(calib, {picture}, options, &rng, &frame, &error))
        << error;
    SCOPED_TRACE(frame.description);

    auto tracker = morun::Tracker::create(shippedCalibration());
    ASSERT_TRUE(tracker);
    // The tracker's first and only pattern, taken from the picture itself, gets id 0.
    ASSERT_EQ(tracker->addPattern(layOut(picture, PixelLayout::Bgra).view).value(), 0);
    // Three finds of one frame, each from scratch: in colour, as a grey layout, and as grey pixels
    // handed over as Bgra.
    auto colour = tracker->find(layOut(frame.image, PixelLayout::Bgra).view);
    tracker->forgetHistory();
    auto grey = tracker->find(layOut(frame.image, PixelLayout::Grey).view);
    tracker->forgetHistory();
    auto greyAsColour = tracker->find(layOut(greyCopy(frame.image), PixelLayout::Bgra).view);
    ASSERT_TRUE(colour && grey && greyAsColour);
    expectMarkersAtTruth(*colour, frame.truth, 0.3);
    expectMarkersAtTruth(*grey, frame.truth, 0.3);
    // Highest confidence among the markers found, 0 when there are none.
    auto confidence = [](const std::vector<morun::Marker>& markers) {
        double best = 0.0;
        for (const morun::Marker& m : markers) best = std::max(best, m.confidence);
        return best;
    };
    EXPECT_GT(confidence(*grey), 0.9);
    EXPECT_GT(confidence(*colour), 0.9);
    // Grey pixels passed as colour are matched against the coloured pattern and must score at
    // least 0.1 below the grey layout.
    EXPECT_LT(confidence(*greyAsColour), confidence(*grey) - 0.1);
}

// Every layout becomes the Bgra detection reads, pixel for pixel, whatever
// the width (the vector path's whole steps and its remainder) and the padding;
// a Bgra view whose rows start on whole pixels is read in place.
TEST(Api, FramesOfEveryLayoutBecomeBgraPixelForPixel) {
    // Fixed seed; random bytes fill the pixels and the padding alike.
    std::mt19937 rng(11);
    for (PixelLayout layout : {PixelLayout::Grey, PixelLayout::Bgr, PixelLayout::Rgb,
                               PixelLayout::Bgra, PixelLayout::Rgba}) {
        const int n = morun::bytesPerPixel(layout);
        for (int width = 1; width <= 37; ++width) {
            for (int padding : {0, 1, 5}) {
                SCOPED_TRACE(testing::Message() << "layout " << int(layout) << " width " << width
                                                << " padding " << padding);
                const int height = 3;
                const ptrdiff_t stride = ptrdiff_t(width) * n + padding;
                std::vector<uint8_t> bytes(size_t(stride) * height);
                for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
                const morun::FrameView frame{bytes.data(), width, height, stride, layout};
                // An empty problem string marks a valid frame.
                ASSERT_EQ(frameProblem(frame), "");
                std::vector<uint8_t> buffer;
                ImageView view;
                // The result either points into the caller's bytes or into `buffer`, which then
                // holds the converted pixels.
                ASSERT_TRUE(frameBgraView(frame, &buffer, &view));
                ASSERT_EQ(view.width, width);
                ASSERT_EQ(view.height, height);
                // In place only for Bgra rows whose stride is a multiple of 4: width 5 with
                // padding 1 gives 21 bytes and is copied.
                const bool inPlace = layout == PixelLayout::Bgra && stride % 4 == 0;
                EXPECT_EQ(view.data == bytes.data(), inPlace);
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const uint8_t* p = &bytes[size_t(y) * stride + size_t(x) * n];
                        const uint8_t* q = imageRow(view, y) + 4 * x;
                        const bool rgb = layout == PixelLayout::Rgb || layout == PixelLayout::Rgba;
                        // A grey byte goes to all three channels; Rgb and Rgba swap the first and
                        // third bytes.
                        const uint8_t want[3] = {p[n == 1 ? 0 : rgb ? 2 : 0], p[n == 1 ? 0 : 1],
                                                 p[n == 1 ? 0 : rgb ? 0 : 2]};
                        ASSERT_EQ(q[0], want[0]) << x << "," << y;
                        ASSERT_EQ(q[1], want[1]) << x << "," << y;
                        ASSERT_EQ(q[2], want[2]) << x << "," << y;
                        // Alpha is 255 only in a converted copy; in place it is whatever byte the
                        // input held.
                        if (!inPlace) {
                            ASSERT_EQ(q[3], 255);
                        }
                    }
                }
            }
        }
    }
}

TEST(Api, PatternsFromMarkerPicturesMatchTheirPatternFiles) {
    const detecttest::RenderedFrame frame = renderedFrame(6);
    SCOPED_TRACE(frame.description);
    auto tracker = morun::Tracker::create(shippedCalibration());
    ASSERT_TRUE(tracker);
    int id = 0;
    for (const char* path : {"Data/markers/morun.png", "Data/markers/jinja.png"}) {
        BgraImage picture;
        std::string error;
        ASSERT_TRUE(imageRead(path, &picture, &error)) << error;
        // As an RGB picture, to go through a conversion.
        auto added = tracker->addPattern(layOut(picture, PixelLayout::Rgb).view);
        ASSERT_TRUE(added) << added.error().reason;
        // Ids are given in the order patterns are added, starting at 0.
        EXPECT_EQ(*added, id++);
    }
    EXPECT_EQ(tracker->patternCount(), 2);
    auto fromPictures = tracker->find(layOut(frame.image, PixelLayout::Bgra).view);
    // Patterns loaded from the two pattern files, used as the reference for the ones made from
    // pictures.
    auto fromFiles = trackerWithPatterns().find(layOut(frame.image, PixelLayout::Bgra).view);
    ASSERT_TRUE(fromPictures && fromFiles);
    expectMarkersAtTruth(*fromPictures, frame.truth, 0.3);
    ASSERT_EQ(fromPictures->size(), fromFiles->size());
    for (size_t i = 0; i < fromFiles->size(); ++i)
        EXPECT_NEAR((*fromPictures)[i].confidence, (*fromFiles)[i].confidence, 0.02);
}

TEST(Api, CalibrationsRoundTripThroughBothFileForms) {
    const morun::Calibration shipped = shippedCalibration();
    ScratchDir dir;
    // The two names give the two file forms; each must load back with the same size, projection
    // and distortion.
    for (const char* name : {"c.json", "c.dat"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(shipped.save(dir / name));
        auto again = morun::Calibration::load(dir / name);
        ASSERT_TRUE(again) << again.error().reason;
        EXPECT_EQ(again->width(), shipped.width());
        EXPECT_EQ(again->height(), shipped.height());
        EXPECT_EQ(again->projection(), shipped.projection());
        EXPECT_EQ(again->distortion().factor, shipped.distortion().factor);
        EXPECT_EQ(again->distortion().centreX, shipped.distortion().centreX);
    }
    // The binary form is the shipped file's first record, byte for byte.
    std::ifstream a(kCalibPath, std::ios::binary), b(dir / "c.dat", std::ios::binary);
    std::vector<char> shippedBytes(kCameraParamFileBytes), savedBytes(kCameraParamFileBytes + 1);
    a.read(shippedBytes.data(), kCameraParamFileBytes);
    b.read(savedBytes.data(), kCameraParamFileBytes + 1);
    EXPECT_EQ(b.gcount(), kCameraParamFileBytes);
    savedBytes.resize(kCameraParamFileBytes);
    EXPECT_EQ(savedBytes, shippedBytes);

    // Rescaled by the width ratio for a frame of the same shape; the file's
    // own size as it is.
    auto doubled = morun::Calibration::loadForFrame(kCalibPath, 1280, 960);
    ASSERT_TRUE(doubled) << doubled.error().reason;
    EXPECT_DOUBLE_EQ(doubled->projection()[0][0], 2 * shipped.projection()[0][0]);
    EXPECT_DOUBLE_EQ(doubled->projection()[1][2], 2 * shipped.projection()[1][2]);
    auto same = morun::Calibration::loadForFrame(kCalibPath, 640, 480);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->projection(), shipped.projection());
    // Within 1% of the aspect ratio is the same shape.
    EXPECT_TRUE(shipped.forFrame(644, 480));
}

// Every misuse the types allow: an error with its kind and a reason, never a
// crash and never a success.
TEST(Api, MisuseIsAnErrorWithAReason) {
    ScratchDir dir;
    { std::ofstream(dir / "garbage.dat") << "not a calibration"; }
    { std::ofstream(dir / "bad.json") << "{\"width\": 640}"; }
    { std::ofstream(dir / "bad.patt") << "1 2 3"; }
    const morun::Calibration calibration = shippedCalibration();
    morun::Tracker tracker = trackerWithPatterns();
    // A flat grey frame of the calibration's size: valid, with nothing in it, so `find` succeeds.
    const std::vector<uint8_t> pixels(640 * 480 * 4, 200);
    const morun::FrameView good = morun::packedFrame(pixels.data(), 640, 480, PixelLayout::Bgra);
    auto found = tracker.find(good);
    ASSERT_TRUE(found);
    morun::Marker unidentified;
    unidentified.id = -1;
    // Sides are lines a·x + b·y + c = 0: {0, 1, −200} is y = 200 and {1, 0, −340} is x = 340, the
    // edges through these corners.
    morun::Marker identified;  // a plausible square, ideal pixels
    identified.id = 0;
    identified.idealCorners = {{{300, 200}, {340, 200}, {340, 240}, {300, 240}}};
    identified.idealSides = {{{0, 1, -200}, {1, 0, -340}, {0, 1, -240}, {1, 0, -300}}};
    morun::Marker notFinite = identified;
    notFinite.idealCorners[2][0] = kNaN;

    // Copies the valid frame, changes one field and finds on it, so each case breaks exactly one
    // thing.
    auto withFrame = [&](auto change) {
        morun::FrameView f = good;
        change(f);
        return tracker.find(f);
    };
    auto settingsWith = [](auto change) {
        morun::Settings s;
        change(s);
        return s;
    };
    struct Case {
        const char* what;
        ErrorCode code;
        std::function<morun::Error()> call;  // runs the misuse; fails the test on success
    };
    // A success becomes InvalidArgument with an empty reason; the empty reason fails the check
    // below even in cases that expect InvalidArgument.
    auto errorOf = [](auto&& result) -> morun::Error {
        if (result) return {ErrorCode::InvalidArgument, ""};  // an empty reason fails below
        return result.error();
    };
    const std::vector<Case> cases = {
        {"calibration: no path", ErrorCode::InvalidArgument, [&] { return errorOf(morun::Calibration::load("")); }},
        {"calibration: missing", ErrorCode::FileNotFound, [&] { return errorOf(morun::Calibration::load(dir / "none.dat")); }},
        {"calibration: a folder", ErrorCode::FileNotFound, [&] { return errorOf(morun::Calibration::load(dir.path.string())); }},
        {"calibration: short", ErrorCode::BadFile, [&] { return errorOf(morun::Calibration::load(dir / "garbage.dat")); }},
        {"calibration: JSON lacking keys", ErrorCode::BadFile, [&] { return errorOf(morun::Calibration::load(dir / "bad.json")); }},
        {"calibration: of size 0", ErrorCode::InvalidArgument, [&] { return errorOf(morun::Calibration::ideal(0, 480)); }},
        {"calibration: NaN focal length", ErrorCode::BadCalibration, [&] {
             morun::Matrix3x4 p = calibration.projection();
             p[0][0] = kNaN;
             return errorOf(morun::Calibration::fromValues(640, 480, p, calibration.distortion()));
         }},
        {"calibration: scale 0", ErrorCode::BadCalibration, [&] {
             morun::LensDistortion d = calibration.distortion();
             d.scale = 0.0;
             return errorOf(morun::Calibration::fromValues(640, 480, calibration.projection(), d));
         }},
        {"calibration: another aspect ratio", ErrorCode::AspectMismatch, [&] { return errorOf(calibration.forFrame(640, 360)); }},
        {"calibration: rescaled to 0", ErrorCode::InvalidArgument, [&] { return errorOf(calibration.forFrame(0, 0)); }},
        {"calibration: saved to no path", ErrorCode::InvalidArgument, [&] { return errorOf(calibration.save("")); }},
        {"calibration: saved into a missing folder", ErrorCode::WriteFailed, [&] { return errorOf(calibration.save(dir / "no/such.dat")); }},
        {"settings: areas out of order", ErrorCode::InvalidArgument, [&] {
             // Minimum area above maximum.
             return errorOf(morun::Tracker::create(calibration, settingsWith([](auto& s) { s.minMarkerArea = 500, s.maxMarkerArea = 100; })));
         }},
        {"settings: area 0", ErrorCode::InvalidArgument, [&] {
             return errorOf(morun::Tracker::create(calibration, settingsWith([](auto& s) { s.minMarkerArea = 0; })));
         }},
        {"settings: threshold 256", ErrorCode::InvalidArgument, [&] {
             return errorOf(morun::Tracker::create(calibration, settingsWith([](auto& s) { s.threshold = 256; })));
         }},
        {"settings: no such choice", ErrorCode::InvalidArgument, [&] {
             return errorOf(morun::Tracker::create(calibration, settingsWith([](auto& s) { s.pose = morun::PoseMethod(7); })));
         }},
        {"pattern: no path", ErrorCode::InvalidArgument, [&] { return errorOf(tracker.addPattern(std::string())); }},
        {"pattern: missing", ErrorCode::FileNotFound, [&] { return errorOf(tracker.addPattern(dir / "none.patt")); }},
        {"pattern: too few values", ErrorCode::BadFile, [&] { return errorOf(tracker.addPattern(dir / "bad.patt")); }},
        {"pattern: a picture that is no marker", ErrorCode::BadFrame, [&] { return errorOf(tracker.addPattern(good)); }},
        {"pattern: a picture without pixels", ErrorCode::BadFrame, [&] { return errorOf(tracker.addPattern(morun::FrameView{})); }},
        {"frame: null data", ErrorCode::BadFrame, [&] { return errorOf(withFrame([](auto& f) { f.data = nullptr; })); }},
        {"frame: width 0", ErrorCode::BadFrame, [&] { return errorOf(withFrame([](auto& f) { f.width = 0; })); }},
        {"frame: negative height", ErrorCode::BadFrame, [&] { return errorOf(withFrame([](auto& f) { f.height = -480; })); }},
        {"frame: rows too short", ErrorCode::BadFrame, [&] { return errorOf(withFrame([](auto& f) { f.strideBytes = 639 * 4; })); }},
        {"frame: negative stride", ErrorCode::BadFrame, [&] { return errorOf(withFrame([](auto& f) { f.strideBytes = -2560; })); }},
        {"frame: no such layout", ErrorCode::BadFrame, [&] { return errorOf(withFrame([](auto& f) { f.layout = PixelLayout(9); })); }},
        {"frame: another size", ErrorCode::FrameSizeMismatch, [&] {
             // A valid frame of another size than the calibration's gives its own code, not
             // BadFrame.
             return errorOf(withFrame([](auto& f) { f.width = 320, f.height = 240; }));
         }},
        {"pose: width 0", ErrorCode::InvalidArgument, [&] { return errorOf(tracker.pose(identified, 0.0)); }},
        {"pose: width NaN", ErrorCode::InvalidArgument, [&] { return errorOf(tracker.pose(identified, kNaN)); }},
        {"pose: width infinite", ErrorCode::InvalidArgument, [&] { return errorOf(tracker.pose(identified, HUGE_VAL)); }},
        {"pose: negative width", ErrorCode::InvalidArgument, [&] { return errorOf(tracker.pose(identified, -80.0)); }},
        {"pose: centre NaN", ErrorCode::InvalidArgument, [&] { return errorOf(tracker.pose(identified, 80.0, {kNaN, 0.0})); }},
        {"pose: corners NaN", ErrorCode::InvalidArgument, [&] { return errorOf(tracker.pose(notFinite, 80.0)); }},
        {"pose: no id", ErrorCode::NoPose, [&] { return errorOf(tracker.pose(unidentified, 80.0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each call runs on the same tracker, so a failed call must leave it unchanged for the
        // next.
        const morun::Error error = c.call();
        EXPECT_EQ(error.code, c.code);
        EXPECT_FALSE(error.reason.empty());
    }
    EXPECT_EQ(tracker.patternCount(), 2);  // no failed add took a slot
    // The identified square itself has a pose: the cases above fail for their
    // argument alone.
    EXPECT_TRUE(tracker.pose(identified, 80.0));
}

TEST(Api, AMovedFromTrackerAnswersWithAnError) {
    morun::Tracker tracker = trackerWithPatterns();
    // Moving hands over the patterns; the source is left empty and answers every call with
    // MovedFrom.
    morun::Tracker taken = std::move(tracker);
    EXPECT_EQ(taken.patternCount(), 2);
    const std::vector<uint8_t> pixels(640 * 480, 200);
    const morun::FrameView frame = morun::packedFrame(pixels.data(), 640, 480, PixelLayout::Grey);
    auto found = tracker.find(frame);  // NOLINT(bugprone-use-after-move): that is the point
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().code, ErrorCode::MovedFrom);
    EXPECT_EQ(tracker.addPattern(kPatternPaths[0]).error().code, ErrorCode::MovedFrom);
    morun::Marker marker;
    marker.id = 0;
    EXPECT_EQ(tracker.pose(marker, 80.0).error().code, ErrorCode::MovedFrom);
    // The moved-from tracker reports no patterns.
    EXPECT_EQ(tracker.patternCount(), 0);
    // Returns nothing, so it can only show that it does not crash on a moved-from tracker.
    tracker.forgetHistory();
    // The tracker that took the state still finds.
    EXPECT_TRUE(taken.find(frame));
}

TEST(Api, TheFiftyFirstPatternFindsNoSlot) {
    auto tracker = morun::Tracker::create(shippedCalibration());
    ASSERT_TRUE(tracker);
    // The two files alternate, and the ids run 0 to kMaxPatterns − 1 in order.
    for (int i = 0; i < kMaxPatterns; ++i) ASSERT_EQ(tracker->addPattern(kPatternPaths[i % 2]).value(), i);
    auto full = tracker->addPattern(kPatternPaths[0]);
    // One more pattern than the slots hold fails with its own code.
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, ErrorCode::PatternSlotsFull);
}

TEST(ApiDeathTest, TheValueOfAnErrorStopsTheProgram) {
    auto failed = morun::Calibration::load("");
    ASSERT_FALSE(failed);
    // An empty pattern matches any output, so only the program's stopping is checked.
    EXPECT_DEATH((void)failed.value(), "");
}

TEST(Api, TheVersionIsTheOneCompiledAgainst) {
    // The library's version string must equal the macro from the header the test was compiled
    // against.
    EXPECT_STREQ(morun::version(), MORUN_VERSION);
}

}  // namespace
