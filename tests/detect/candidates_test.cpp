#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "morun/console.h"
#include "morun/detect.h"
#include "tests/detect/frames.h"
#include "tests/support/console_capture.h"

namespace {

using detecttest::Frame;
using Point = std::array<double, 2>;

struct CandidateList {
    const MarkerCandidate* list = nullptr;
    int count = 0;
};

// Each test finds candidates on a context of its own.
class Candidates : public testing::Test {
protected:
    CandidateList findCandidates(const Frame& f, int maxArea = kMaxMarkerArea,
                                 int minArea = kMinMarkerArea) {
        LabelingResult labeling;
        EXPECT_EQ(arLabelComponents(tracker.get(), f.data(), 100, &labeling), 0);
        CandidateList c;
        EXPECT_EQ(
            arFindCandidates(tracker.get(), labeling, maxArea, minArea, 1.0, &c.list, &c.count), 0);
        return c;
    }
    detecttest::TrackerPtr tracker = detecttest::stageTracker();
};

Point cornerPoint(const MarkerCandidate& c, int i) {
    return {static_cast<double>(c.contourX[c.cornerIndex[i]]),
            static_cast<double>(c.contourY[c.cornerIndex[i]])};
}

// What every finished candidate promises its users.
void expectWellFormed(const MarkerCandidate& c) {
    const int n = c.contourLength;
    ASSERT_GE(n, 5);
    ASSERT_LE(n, kMaxContourLength);
    EXPECT_EQ(c.contourX[n - 1], c.contourX[0]);
    EXPECT_EQ(c.contourY[n - 1], c.contourY[0]);
    double twiceArea = 0.0;
    for (int i = 1; i < n; ++i) {
        const int dx = c.contourX[i] - c.contourX[i - 1], dy = c.contourY[i] - c.contourY[i - 1];
        ASSERT_TRUE(std::abs(dx) <= 1 && std::abs(dy) <= 1 && (dx || dy)) << "point " << i;
        twiceArea += static_cast<double>(c.contourX[i - 1]) * c.contourY[i] -
                     static_cast<double>(c.contourX[i]) * c.contourY[i - 1];
    }
    EXPECT_GT(twiceArea, 0.0) << "clockwise on the screen (y down)";
    EXPECT_EQ(c.cornerIndex[0], 0);
    for (int i = 0; i < 4; ++i) EXPECT_LT(c.cornerIndex[i], c.cornerIndex[i + 1]);
    EXPECT_EQ(c.cornerIndex[4], n - 1);
}

// The largest distance between the candidate's corners and `vertices` (in
// clockwise screen order) under the best cyclic pairing.
double cornerError(const MarkerCandidate& c, const std::vector<Point>& vertices) {
    double best = 1e9;
    for (int r = 0; r < 4; ++r) {
        double worst = 0.0;
        for (int i = 0; i < 4; ++i) {
            const Point p = cornerPoint(c, i), v = vertices[(i + r) % 4];
            worst = std::max(worst, std::hypot(p[0] - v[0], p[1] - v[1]));
        }
        best = std::min(best, worst);
    }
    return best;
}

// Collects what the console prints while it lives.
using testsupport::ConsoleCapture;

}  // namespace

TEST_F(Candidates, UprightSquareStartsBottomRightAndRunsClockwise) {
    // A filled square and a marker-like ring: the outer contour is the same.
    for (const bool ring : {false, true}) {
        SCOPED_TRACE(ring ? "ring" : "filled");
        Frame f(200, 150);
        f.fillRect(100, 50, 139, 89);
        if (ring) f.fillRect(110, 60, 129, 79, detecttest::kLight);
        const CandidateList c = findCandidates(f);
        ASSERT_EQ(c.count, 1);
        const MarkerCandidate& m = c.list[0];
        expectWellFormed(m);
        EXPECT_EQ(m.area, ring ? 1600 - 400 : 1600);
        EXPECT_DOUBLE_EQ(m.centre[0], 119.5);
        EXPECT_DOUBLE_EQ(m.centre[1], 69.5);
        EXPECT_EQ(m.contourLength, 4 * 39 + 1);
        const Point expected[4] = {{139, 89}, {100, 89}, {100, 50}, {139, 50}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(cornerPoint(m, i)[0], expected[i][0]) << "corner " << i;
            EXPECT_EQ(cornerPoint(m, i)[1], expected[i][1]) << "corner " << i;
        }
    }
}

TEST_F(Candidates, OfEquallyFarPointsTheContourStartsAtTheFirst) {
    // A kite symmetric about x = 100 with a one-pixel top: its two side corners
    // are equally far from the top pixel, and the walk meets the right one first.
    Frame f(200, 100);
    for (int y = 20; y <= 70; ++y) {
        const int half = y <= 60 ? y - 20 : 40 - 4 * (y - 60);
        f.fillRect(100 - half, y, 100 + half, y);
    }
    const CandidateList c = findCandidates(f);
    ASSERT_EQ(c.count, 1);
    EXPECT_EQ(c.list[0].contourX[0], 140);
    EXPECT_EQ(c.list[0].contourY[0], 60);
    expectWellFormed(c.list[0]);
}

TEST_F(Candidates, TurnedSquaresAndQuadrilateralsKeepTheirCorners) {
    std::vector<std::vector<Point>> shapes;
    for (int angle = 0; angle < 90; angle += 7)
        shapes.push_back(detecttest::turnedSquare(160, 120, 30 + angle * 1.3, angle + 0.3));
    // Quadrilaterals whose farthest point from point 0 is the next corner, and
    // the corner before it: the two ways the first split can come out uneven.
    shapes.push_back({{223, 131}, {81, 148}, {91, 80}, {180, 84}});
    shapes.push_back({{147, 165}, {100, 133}, {110, 80}, {186, 81}});
    shapes.push_back({{40, 30}, {250, 60}, {230, 200}, {70, 170}});
    std::set<int> farCornerSeen;
    for (size_t s = 0; s < shapes.size(); ++s) {
        SCOPED_TRACE(testing::Message() << "shape " << s);
        std::vector<Point> shifted = shapes[s];
        for (Point& p : shifted) p = {p[0] + 20, p[1] + 20};
        Frame f(320, 260);
        f.fillPolygon(shifted);
        const CandidateList c = findCandidates(f);
        ASSERT_EQ(c.count, 1);
        expectWellFormed(c.list[0]);
        EXPECT_LE(cornerError(c.list[0], shifted), 1.5);
        // Which corner is farthest from point 0 decides how the contour is split.
        const MarkerCandidate& m = c.list[0];
        int far = 1;
        double farthest = -1;
        for (int i = 1; i < m.contourLength - 1; ++i) {
            const double d =
                std::hypot(m.contourX[i] - m.contourX[0], m.contourY[i] - m.contourY[0]);
            if (d > farthest) farthest = d, far = i;
        }
        for (int i = 1; i < 4; ++i)
            if (m.cornerIndex[i] == far) farCornerSeen.insert(i);
    }
    EXPECT_EQ(farCornerSeen, (std::set<int>{1, 2, 3})) << "every split case is exercised";
}

TEST_F(Candidates, ShapesWithoutExactlyFourCornersAreDropped) {
    auto regular = [](int sides, double radius) {
        std::vector<Point> points;
        for (int i = 0; i < sides; ++i) {
            const double a = 2 * M_PI * i / sides + 0.2;
            points.push_back({160 + radius * std::cos(a), 120 + radius * std::sin(a)});
        }
        return points;
    };
    struct Case {
        const char* name;
        std::vector<Point> polygon;
    };
    const Case cases[] = {
        {"triangle", {{100, 60}, {220, 80}, {150, 180}}},
        {"pentagon", regular(5, 60)},
        {"hexagon", regular(6, 60)},
        {"disc", regular(200, 60)},
        {"eight-pointed star",
         [] {
             std::vector<Point> p;
             for (int i = 0; i < 16; ++i) {
                 const double r = i % 2 ? 30 : 90, a = M_PI * i / 8;
                 p.push_back({160 + r * std::cos(a), 120 + r * std::sin(a)});
             }
             return p;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(320, 240);
        f.fillPolygon(c.polygon);
        EXPECT_EQ(findCandidates(f).count, 0);
    }
}

TEST_F(Candidates, AreaLimitsAreInclusive) {
    struct Case {
        const char* name;
        int x0, y0, x1, y1;  // a filled rectangle
        bool hole;           // one light pixel inside: one pixel less, same outline
        bool bump;           // one dark pixel on the right side: one pixel more
        int maxArea;
        bool kept;
    };
    const Case cases[] = {
        {"69", 100, 100, 106, 109, true, false, kMaxMarkerArea, false},
        {"70", 100, 100, 106, 109, false, false, kMaxMarkerArea, true},
        {"100000", 100, 100, 499, 349, false, false, kMaxMarkerArea, true},
        {"100001", 100, 100, 499, 349, false, true, kMaxMarkerArea, false},
        {"100001 under a larger limit", 100, 100, 499, 349, false, true, 100001, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(640, 480);
        f.fillRect(c.x0, c.y0, c.x1, c.y1);
        if (c.hole) f.light(c.x0 + 3, c.y0 + 5);
        if (c.bump) f.dark(c.x1 + 1, (c.y0 + c.y1) / 2);
        const CandidateList found = findCandidates(f, c.maxArea);
        ASSERT_EQ(found.count, c.kept ? 1 : 0);
        if (c.kept) {
            EXPECT_EQ(found.list[0].area, std::atoi(c.name));
        }
    }
}

TEST_F(Candidates, ComponentsReachingTheOuterClassifiedRingAreDropped) {
    struct Case {
        int x0, y0;
        bool kept;
    };
    // A 30 x 30 square in a 100 x 80 frame: column 1, row 1, column 98 and row
    // 78 are the outermost classified ones.
    const Case cases[] = {{1, 20, false},  {2, 20, true},  {40, 1, false},  {40, 2, true},
                          {69, 20, false}, {68, 20, true}, {40, 49, false}, {40, 48, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0);
        Frame f(100, 80);
        f.fillRect(c.x0, c.y0, c.x0 + 29, c.y0 + 29);
        EXPECT_EQ(findCandidates(f).count, c.kept ? 1 : 0);
    }
}

TEST_F(Candidates, SmallerOfTwoCloseCandidatesGoesAndEqualOnesLoseTheEarlier) {
    Frame f(300, 160);
    // A 50 x 50 square outline with a 5-pixel border: 900 pixels.
    auto ring = [&](int x0, int y0) {
        f.fillRect(x0, y0, x0 + 49, y0 + 49);
        f.fillRect(x0 + 5, y0 + 5, x0 + 44, y0 + 44, detecttest::kLight);
    };
    // Components by first pixel: ring A, ring B, the smaller squares centred in
    // A and in B (removed one after the other), ring C, the square of C's area
    // centred in it (C, the earlier, goes), a lone square.
    ring(20, 10);
    ring(120, 12);
    f.fillRect(35, 25, 54, 44);    // 400 pixels, centre of A
    f.fillRect(135, 27, 154, 46);  // 400, centre of B
    ring(220, 80);
    f.fillRect(230, 90, 259, 119);  // 900, centre of C
    f.fillRect(40, 100, 69, 129);   // 900, far from everything
    const CandidateList c = findCandidates(f);
    ASSERT_EQ(c.count, 4);
    const Point expected[4] = {{44.5, 34.5}, {144.5, 36.5}, {244.5, 104.5}, {54.5, 114.5}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.list[i].area, 900) << i;
        EXPECT_DOUBLE_EQ(c.list[i].centre[0], expected[i][0]) << i;
        EXPECT_DOUBLE_EQ(c.list[i].centre[1], expected[i][1]) << i;
        expectWellFormed(c.list[i]);
    }
    // The kept inner square of C was traced as itself, not as C's outline.
    EXPECT_EQ(c.list[2].contourLength, 4 * 29 + 1);
}

TEST_F(Candidates, AtMostThirtyInComponentOrder) {
    // 7 x 5 squares of 144 pixels, 20 pixels apart: far enough not to overlap.
    Frame f(160, 120);
    for (int row = 0; row < 5; ++row)
        for (int col = 0; col < 7; ++col)
            f.fillRect(10 + 20 * col, 10 + 20 * row, 21 + 20 * col, 21 + 20 * row);
    const CandidateList c = findCandidates(f);
    ASSERT_EQ(c.count, kMaxCandidates);
    for (int i = 0; i < kMaxCandidates; ++i) {
        EXPECT_DOUBLE_EQ(c.list[i].centre[0], 15.5 + 20 * (i % 7)) << i;
        EXPECT_DOUBLE_EQ(c.list[i].centre[1], 15.5 + 20 * (i / 7)) << i;
    }
}

// Nothing is printed: why tracing gave up is in the context's notes for the
// frame, which the next frame's search empties.
TEST_F(Candidates, TracingFailuresAreNotedAndFreeTheSlot) {
    struct Case {
        const char* name;
        void (*draw)(Frame&);
        int minArea;
        TraceGaveUp reason;
        std::array<int32_t, 2> start;
    };
    const Case cases[] = {
        {"a single pixel has no neighbour", [](Frame& f) { f.dark(50, 20); }, 1,
         TraceGaveUp::SinglePixel, {50, 20}},
        {"a comb whose contour does not close within the limit",
         [](Frame& f) { detecttest::drawLongOutline(&f); },
         kMinMarkerArea, TraceGaveUp::TooLong, {20, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f(320, 320);
        c.draw(f);
        f.fillRect(150, 250, 189, 289);  // a later component that is a candidate
        ConsoleCapture console;
        const CandidateList found = findCandidates(f, kMaxMarkerArea, c.minArea);
        EXPECT_EQ(console.text(), "");
        const FrameNotes& notes = arTrackerNotes(tracker.get());
        ASSERT_EQ(notes.traceCount, 1);
        EXPECT_EQ(notes.traces[0].reason, c.reason);
        EXPECT_EQ(notes.traces[0].component, 1);
        EXPECT_EQ(notes.traces[0].x, c.start[0]);
        EXPECT_EQ(notes.traces[0].y, c.start[1]);
        const morun::Diagnostics diagnostics = arTrackerDiagnostics(tracker.get());
        ASSERT_EQ(diagnostics.size(), 1u);
        EXPECT_EQ(diagnostics[0].kind, morun::DiagnosticKind::GaveUp);
        EXPECT_EQ(diagnostics[0].place, "frame pixel (" + std::to_string(c.start[0]) + ", " +
                                            std::to_string(c.start[1]) + ")");
        ASSERT_EQ(found.count, 1);
        EXPECT_DOUBLE_EQ(found.list[0].centre[0], 169.5);
        expectWellFormed(found.list[0]);
    }
    // A frame where tracing gives up on nothing empties the notes.
    Frame clean(320, 320);
    clean.fillRect(150, 250, 189, 289);
    EXPECT_EQ(findCandidates(clean).count, 1);
    EXPECT_EQ(arTrackerNotes(tracker.get()).traceCount, 0);

    // A box whose top row holds no pixel of the component, or no such component.
    Frame f(100, 100);
    f.fillRect(30, 30, 59, 59);
    LabelingResult labeling;
    ASSERT_EQ(arLabelComponents(tracker.get(), f.data(), 100, &labeling), 0);
    ComponentBox box = labeling.componentBox[0];
    MarkerCandidate candidate;
    ConsoleCapture console;
    EXPECT_EQ(arTraceContour(tracker.get(), labeling, 1, box, &candidate), 0);
    box.yMin -= 1;
    EXPECT_EQ(arTraceContour(tracker.get(), labeling, 1, box, &candidate), -1);
    EXPECT_EQ(arTraceContour(tracker.get(), labeling, 2, labeling.componentBox[0], &candidate), -1);
    EXPECT_EQ(console.text(), "");
    const FrameNotes& notes = arTrackerNotes(tracker.get());
    ASSERT_EQ(notes.traceCount, 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(notes.traces[i].reason, TraceGaveUp::NoStartPixel);
        EXPECT_EQ(notes.traces[i].x, -1);
    }
    EXPECT_EQ(notes.traces[1].component, 2);
}

TEST_F(Candidates, SplitNeedsAPointStrictlyFartherThanTheThreshold) {
    // Eleven points on a line with point 5 lifted by h: its squared distance
    // from the chord is h^2.
    struct Case {
        double threshold;
        int h;
        bool split;
    };
    const double t400 = 400 / 0.75 * 0.01;  // a filled square of 400 pixels: about 5.33
    const Case cases[] = {
        {4.0, 2, false}, {3.99, 2, true}, {t400, 2, false}, {t400, 3, true}, {t400, -3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threshold << ", h " << c.h);
        int32_t xs[11], ys[11];
        for (int i = 0; i < 11; ++i) xs[i] = i, ys[i] = i == 5 ? c.h : 0;
        int found[kMaxSplitPoints], count = 0;
        ASSERT_EQ(arSplitEdge(tracker.get(), xs, ys, 0, 10, c.threshold, found, &count), 0);
        ASSERT_EQ(count, c.split ? 1 : 0);
        if (c.split) {
            EXPECT_EQ(found[0], 5);
        }
    }
}

TEST_F(Candidates, SplitCollectsAtMostSixPoints) {
    // A saw with `teeth` teeth of height 10: every tooth tip and every valley
    // between two teeth is a split point, 2 x teeth - 1 of them.
    for (int teeth = 1; teeth <= 4; ++teeth) {
        SCOPED_TRACE(testing::Message() << teeth << " teeth");
        std::vector<int32_t> xs, ys;
        for (int i = 0; i <= 2 * teeth; ++i) {
            xs.push_back(5 * i);
            ys.push_back(i % 2 ? 10 : 0);
        }
        int found[kMaxSplitPoints], count = 0;
        const int end = 2 * teeth;
        const int result = arSplitEdge(tracker.get(), xs.data(), ys.data(), 0, end, 4.0, found, &count);
        if (2 * teeth - 1 > kMaxSplitPoints) {
            EXPECT_EQ(result, -1);
            continue;
        }
        ASSERT_EQ(result, 0);
        ASSERT_EQ(count, 2 * teeth - 1);
        for (int i = 0; i < count; ++i) EXPECT_EQ(found[i], i + 1);
    }
    // A steep convex curve: every split lands near the end of its stretch, so
    // the points pile up on the way into the recursion before any is stored.
    std::vector<int32_t> xs, ys;
    for (int i = 0; i <= 20; ++i) {
        xs.push_back(i);
        ys.push_back(1 << i);
    }
    int found[kMaxSplitPoints], count = 0;
    EXPECT_EQ(arSplitEdge(tracker.get(), xs.data(), ys.data(), 0, 20, 1.0, found, &count), -1);
}

// The search for the point farthest from a chord runs four points a step where
// the processor can; every kernel must pick the same points, the first of
// equally far ones included (upright squares are full of them).
TEST_F(Candidates, EveryKernelSplitsContoursAlike) {
    std::vector<Frame> frames;
    for (int side = 12; side <= 140; side += 16) {
        Frame f(320, 240);
        f.fillRect(30, 20, 30 + side, 20 + side);
        frames.push_back(f);
    }
    for (int angle = 0; angle < 90; angle += 11) {
        Frame f(320, 260);
        f.fillPolygon(detecttest::turnedSquare(160, 130, 40 + angle, angle + 0.5));
        frames.push_back(f);
    }
    for (uint32_t seed = 300; seed < 340; ++seed)
        frames.push_back(detecttest::randomFrame(seed, 160 + seed % 3 * 80, 120 + seed % 4 * 40));
    struct Found {
        int area, contourLength;
        std::array<int32_t, 5> cornerIndex;
        bool operator==(const Found&) const = default;
    };
    auto found = [this](const Frame& f, PixelKernel kernel) {
        EXPECT_TRUE(detecttest::useKernel(tracker.get(), kernel));
        const CandidateList c = findCandidates(f);
        std::vector<Found> list;
        for (int i = 0; i < c.count; ++i)
            list.push_back({c.list[i].area, c.list[i].contourLength, c.list[i].cornerIndex});
        return list;
    };
    int candidates = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::vector<Found> plain = found(frames[i], PixelKernel::Scalar);
        candidates += static_cast<int>(plain.size());
        for (PixelKernel k : detecttest::runnableKernels()) {
            SCOPED_TRACE(testing::Message() << "frame " << i << ", " << detecttest::kernelName(k));
            EXPECT_TRUE(found(frames[i], k) == plain);
        }
    }
    EXPECT_GE(candidates, 30);

    // Equally far points on a plateau above the chord, in every lane of a step
    // and among the points left over: the first of them is the split point.
    for (int first = 1; first <= 6; ++first) {
        for (int plateau = 2; plateau <= 11; ++plateau) {
            std::vector<int32_t> xs, ys;
            const int last = first + plateau + 2;
            for (int i = 0; i <= last; ++i) {
                xs.push_back(i);
                ys.push_back(i >= first && i < first + plateau ? 9 : 0);
            }
            for (PixelKernel k : detecttest::runnableKernels()) {
                SCOPED_TRACE(testing::Message() << "plateau " << first << " + " << plateau << ", "
                                                << detecttest::kernelName(k));
                ASSERT_TRUE(detecttest::useKernel(tracker.get(), k));
                int found[kMaxSplitPoints], count = 0;
                // Squared distance 81 from the chord; no point nears 80 from
                // the chords either side of the split point.
                ASSERT_EQ(arSplitEdge(tracker.get(), xs.data(), ys.data(), 0, last, 80.0, found, &count), 0);
                ASSERT_EQ(count, 1);
                EXPECT_EQ(found[0], first);
            }
        }
    }
}
