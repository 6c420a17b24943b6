// Marker candidates: components of plausible size, their outer contour and
// its four corners, and the removal of candidates lying on a larger one.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "morun/detect.h"
#include "tracker_state.h"

namespace {

// Contour steps, y down: index 0 is straight up, increasing indices turn
// clockwise on the screen.
constexpr int kStepX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
constexpr int kStepY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

int64_t squaredDistance(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    const int64_t dx = x1 - x0;
    const int64_t dy = y1 - y0;
    return dx * dx + dy * dy;
}

// Of contour points from .. to - 1, the one with the largest v^2, v =
// a x + b y + c, the first of equals, and that v^2 in *largest; -1 (and 0)
// when every v^2 is 0. Kernels differ only in how many points a step takes.
using FarthestFromLine = int (*)(const int32_t* xs, const int32_t* ys, int from, int to,
                                 const ChordLine& line, double* largest);

int farthestFromLineScalar(const int32_t* xs, const int32_t* ys, int from, int to,
                           const ChordLine& line, double* largest) {
    double most = 0.0;
    int farthest = -1;
    for (int i = from; i < to; ++i) {
        const double v = line.a * xs[i] + line.b * ys[i] + line.c;
        if (v * v > most) {
            most = v * v;
            farthest = i;
        }
    }
    *largest = most;
    return farthest;
}

#if defined(MORUN_HAVE_AVX2_KERNELS)
// Four contour coordinates from p on, as doubles (exact).
__attribute__((target("avx2"))) inline __m256d fourAsDoubles(const int32_t* p) {
    return _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// A four-lane search for the first point with the largest value. Point i goes
// to lane (i - first) % 4, four points a step; each lane keeps its strictly
// larger values (`most`) and their indices (`where`, -1 for none, exact as
// doubles), so its first of equals.
struct LargestByLane {
    __m256d most, where, index;
};

__attribute__((target("avx2"))) inline LargestByLane startLanesAt(int first) {
    return {_mm256_setzero_pd(), _mm256_set1_pd(-1.0),
            _mm256_setr_pd(first, first + 1, first + 2, first + 3)};
}

__attribute__((target("avx2"))) inline void keepLarger(LargestByLane& lanes, __m256d values) {
    const __m256d larger = _mm256_cmp_pd(values, lanes.most, _CMP_GT_OQ);
    lanes.most = _mm256_blendv_pd(lanes.most, values, larger);
    lanes.where = _mm256_blendv_pd(lanes.where, lanes.index, larger);
    lanes.index = _mm256_add_pd(lanes.index, _mm256_set1_pd(4.0));
}

// Of the lanes' results the largest, of equals the smallest index, which is
// the first point overall with the largest value. Its index, or -1 when no
// lane found a value above 0; the value in *largest.
__attribute__((target("avx2"))) int firstLargest(const LargestByLane& lanes, double* largest) {
    alignas(32) double laneMost[4], laneWhere[4];
    _mm256_store_pd(laneMost, lanes.most);
    _mm256_store_pd(laneWhere, lanes.where);
    double best = 0.0;
    int first = -1;
    for (int k = 0; k < 4; ++k) {
        const int at = static_cast<int>(laneWhere[k]);
        if (at < 0) continue;
        if (laneMost[k] > best || (laneMost[k] == best && at < first)) {
            best = laneMost[k];
            first = at;
        }
    }
    *largest = best;
    return first;
}

// Four points a step through LargestByLane; the points left over go one at a
// time after.
__attribute__((target("avx2"))) int farthestFromLineAvx2(const int32_t* xs, const int32_t* ys,
                                                         int from, int to, const ChordLine& line,
                                                         double* largest) {
    const __m256d a = _mm256_set1_pd(line.a), b = _mm256_set1_pd(line.b);
    const __m256d c = _mm256_set1_pd(line.c);
    LargestByLane lanes = startLanesAt(from);
    int i = from;
    for (; i + 4 <= to; i += 4) {
        const __m256d v = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(a, fourAsDoubles(xs + i)),
                                                      _mm256_mul_pd(b, fourAsDoubles(ys + i))),
                                        c);
        keepLarger(lanes, _mm256_mul_pd(v, v));
    }
    double best = 0.0;
    int farthest = firstLargest(lanes, &best);
    _mm256_zeroupper();  // the rest is SSE code
    for (; i < to; ++i) {
        const double v = line.a * xs[i] + line.b * ys[i] + line.c;
        if (v * v > best) {
            best = v * v;
            farthest = i;
        }
    }
    *largest = best;
    return farthest;
}
#endif

// Of contour points 1 .. count - 1, the one farthest from point 0, the first
// of equals; 0 when none is apart from it. Squared distances are integers, so
// they are exact as doubles too.
int farthestFromFirstScalar(const int32_t* xs, const int32_t* ys, int count) {
    int start = 0;
    int64_t farthest = 0;
    for (int i = 1; i < count; ++i) {
        const int64_t d2 = squaredDistance(xs[0], ys[0], xs[i], ys[i]);
        if (d2 > farthest) {
            farthest = d2;
            start = i;
        }
    }
    return start;
}

#if defined(MORUN_HAVE_AVX2_KERNELS)
__attribute__((target("avx2"))) int farthestFromFirstAvx2(const int32_t* xs, const int32_t* ys,
                                                          int count) {
    const __m256d x0 = _mm256_set1_pd(xs[0]), y0 = _mm256_set1_pd(ys[0]);
    LargestByLane lanes = startLanesAt(1);
    int i = 1;
    for (; i + 4 <= count; i += 4) {
        const __m256d dx = _mm256_sub_pd(fourAsDoubles(xs + i), x0);
        const __m256d dy = _mm256_sub_pd(fourAsDoubles(ys + i), y0);
        keepLarger(lanes, _mm256_add_pd(_mm256_mul_pd(dx, dx), _mm256_mul_pd(dy, dy)));
    }
    double best = 0.0;
    int start = firstLargest(lanes, &best);
    _mm256_zeroupper();  // the rest is SSE code
    if (start < 0) start = 0;
    for (; i < count; ++i) {
        const int64_t d2 = squaredDistance(xs[0], ys[0], xs[i], ys[i]);
        if (static_cast<double>(d2) > best) {
            best = static_cast<double>(d2);
            start = i;
        }
    }
    return start;
}
#endif

// `pending` is the number of enclosing calls that will each append their own
// split point once this one returns. When the points this call would add on top
// of those cannot fit, the top-level call is bound to fail: failing here keeps
// the recursion within kMaxSplitPoints levels whatever the contour looks like.
int splitEdge(FarthestFromLine farthestFromLine, const int32_t* contourX, const int32_t* contourY,
              int start, int end, double threshold, int* found, int* foundCount, int pending) {
    const double a = contourY[end] - contourY[start];
    const double b = contourX[start] - contourX[end];
    const double c = static_cast<double>(contourX[end]) * contourY[start] -
                     static_cast<double>(contourY[end]) * contourX[start];
    double largest = 0.0;
    const int farthest = farthestFromLine(contourX, contourY, start + 1, end, {a, b, c}, &largest);
    // No point off the chord (also when its two ends are the same pixel):
    // nothing to split.
    if (farthest < 0 || !(largest / (a * a + b * b) > threshold)) return 0;
    if (*foundCount + pending + 1 > kMaxSplitPoints) return -1;

    if (splitEdge(farthestFromLine, contourX, contourY, start, farthest, threshold, found,
                  foundCount, pending + 1) < 0) {
        return -1;
    }
    if (*foundCount > kMaxSplitPoints - 1) return -1;  // the check above makes this moot
    found[(*foundCount)++] = farthest;
    return splitEdge(farthestFromLine, contourX, contourY, farthest, end, threshold, found,
                     foundCount, pending);
}

// The used part of a candidate only: a full copy would move two 40 KB arrays.
void moveCandidate(const MarkerCandidate& from, MarkerCandidate* to) {
    to->area = from.area;
    to->centre = from.centre;
    to->contourLength = from.contourLength;
    const size_t bytes = static_cast<size_t>(from.contourLength) * sizeof(int32_t);
    std::memcpy(to->contourX.data(), from.contourX.data(), bytes);
    std::memcpy(to->contourY.data(), from.contourY.data(), bytes);
    to->cornerIndex = from.cornerIndex;
}

// Of two candidates whose centres are closer than a quarter of the larger area
// (squared pixels), the smaller goes; of two equal ones the earlier. Areas set
// to 0 take part in the later comparisons as 0. Sets stays[j] for each of the
// first `count` candidates that is kept. Largest first, that is already final
// for every candidate larger than any still to come: only a larger or equal
// one removes another.
void survivors(const MarkerCandidate* list, int count, bool* stays) {
    std::array<int32_t, kMaxCandidates> area;
    for (int j = 0; j < count; ++j) area[j] = list[j].area;
    for (int j = 0; j < count; ++j) {
        for (int k = j + 1; k < count; ++k) {
            const double dx = list[j].centre[0] - list[k].centre[0];
            const double dy = list[j].centre[1] - list[k].centre[1];
            const double d2 = dx * dx + dy * dy;
            if (area[j] > area[k]) {
                if (d2 < area[j] / 4) area[k] = 0;
            } else {
                if (d2 < area[k] / 4) area[j] = 0;
            }
        }
    }
    for (int j = 0; j < count; ++j) stays[j] = area[j] != 0;
}

// The candidates survivors keeps, moved to the front; their number.
int removeOverlaps(MarkerCandidate* list, int count) {
    std::array<bool, kMaxCandidates> stays;
    survivors(list, count, stays.data());
    int kept = 0;
    for (int j = 0; j < count; ++j) {
        if (!stays[j]) continue;
        if (kept != j) moveCandidate(list[j], &list[kept]);
        ++kept;
    }
    return kept;
}

// Whether a component of `area` pixels centred at `centre`, coming after the
// `count` candidates taken largest first, would be removed as an overlap by
// one of them that stays.
bool overlapsLarger(const MarkerCandidate* list, const bool* stays, int count, int area,
                    const std::array<double, 2>& centre) {
    for (int j = 0; j < count; ++j) {
        if (!stays[j] || list[j].area <= area) continue;
        const double dx = list[j].centre[0] - centre[0];
        const double dy = list[j].centre[1] - centre[1];
        if (dx * dx + dy * dy < list[j].area / 4) return true;
    }
    return false;
}

// Records why tracing gave up on a shape, for the frame's notes.
void noteGaveUp(ArTracker* tracker, TraceGaveUp reason, int component, int x, int y) {
    FrameNotes& notes = tracker->notes;
    if (notes.traceCount == kMaxTraceNotes) {
        ++notes.tracesLeftOut;
        return;
    }
    notes.traces[notes.traceCount++] = {reason, component, x, y};
}

}  // namespace

CandidateKernels candidateKernels() {
    CandidateKernels k{};
    k.fromFirstAvx2 = MORUN_AVX2_KERNEL(farthestFromFirstAvx2);
    k.fromFirstScalar = farthestFromFirstScalar;
    k.fromLineAvx2 = MORUN_AVX2_KERNEL(farthestFromLineAvx2);
    k.fromLineScalar = farthestFromLineScalar;
    return k;
}

int arTraceContour(ArTracker* tracker, const LabelingResult& labeling, int component,
                   const ComponentBox& box, MarkerCandidate* candidate) {
    const int width = labeling.width;
    const LabelCell* const image = labeling.labelImage;
    int32_t* const xs = candidate->contourX.data();
    int32_t* const ys = candidate->contourY.data();

    // Point 0: the component's first pixel on the box's top row.
    int startX = -1;
    const int y0 = box.yMin;
    if (image && component >= 1 && component <= labeling.componentCount && y0 >= 0 &&
        y0 < labeling.height) {
        const int xFrom = box.xMin < 0 ? 0 : box.xMin;
        const int xTo = box.xMax > width - 1 ? width - 1 : box.xMax;
        const LabelCell* const row = image + static_cast<size_t>(y0) * width;
        for (int x = xFrom; x <= xTo; ++x) {
            const int p = row[x];
            if (p > 0 && labeling.labelToComponent[p - 1] == component) {
                startX = x;
                break;
            }
        }
    }
    if (startX < 0) {
        noteGaveUp(tracker, TraceGaveUp::NoStartPixel, component, -1, -1);
        return -1;
    }

    // Walk the outer boundary with the component on the right-hand side. Every
    // point is a labeled pixel, so off the outer ring, and all its 8-neighbours
    // are inside the image; any labeled neighbour belongs to this component.
    std::array<ptrdiff_t, 8> cellStep;  // label image offset of each direction
    for (int i = 0; i < 8; ++i) cellStep[i] = static_cast<ptrdiff_t>(kStepY[i]) * width + kStepX[i];
    const LabelCell* cell = image + static_cast<size_t>(y0) * width + startX;
    xs[0] = startX;
    ys[0] = y0;
    int count = 1;
    unsigned d = 5;
    for (;;) {
        d = (d + 5) & 7;
        int tries = 0;
        for (; tries < 8 && cell[cellStep[d]] == 0; ++tries) d = (d + 1) & 7;
        if (tries == 8) {
            noteGaveUp(tracker, TraceGaveUp::SinglePixel, component, startX, y0);
            return -1;
        }
        cell += cellStep[d];
        xs[count] = xs[count - 1] + kStepX[d];
        ys[count] = ys[count - 1] + kStepY[d];
        if (xs[count] == xs[0] && ys[count] == ys[0]) break;
        if (++count >= kMaxContourLength) {
            noteGaveUp(tracker, TraceGaveUp::TooLong, component, startX, y0);
            return -1;
        }
    }

    // Start at the point farthest from the first pixel: for a square, a corner.
    const int start = tracker->kernels->farthestFromFirst(xs, ys, count);
    int32_t* const tx = tracker->candidates.scratchX.data();
    int32_t* const ty = tracker->candidates.scratchY.data();
    const int tail = count - start;
    std::memcpy(tx, xs + start, tail * sizeof(int32_t));
    std::memcpy(ty, ys + start, tail * sizeof(int32_t));
    std::memcpy(tx + tail, xs, start * sizeof(int32_t));
    std::memcpy(ty + tail, ys, start * sizeof(int32_t));
    std::memcpy(xs, tx, count * sizeof(int32_t));
    std::memcpy(ys, ty, count * sizeof(int32_t));
    xs[count] = xs[0];
    ys[count] = ys[0];
    candidate->contourLength = count + 1;
    return 0;
}

int arSplitEdge(const ArTracker* tracker, const int32_t* contourX, const int32_t* contourY,
                int start, int end, double threshold, int* found, int* foundCount) {
    return splitEdge(tracker->kernels->farthestFromLine, contourX, contourY, start, end, threshold,
                     found, foundCount, 0);
}

int arFindCorners(const ArTracker* tracker, int area, double splitFactor,
                  MarkerCandidate* candidate) {
    const int n = candidate->contourLength;
    const int32_t* const xs = candidate->contourX.data();
    const int32_t* const ys = candidate->contourY.data();
    if (n < 3) return -1;  // no point between point 0 and its closing copy

    // The point farthest from point 0, closing copy excluded.
    int far = 1;
    int64_t farthest = -1;
    for (int i = 1; i <= n - 2; ++i) {
        const int64_t d2 = squaredDistance(xs[0], ys[0], xs[i], ys[i]);
        if (d2 > farthest) {
            farthest = d2;
            far = i;
        }
    }

    const double threshold = (area / 0.75) * 0.01 * splitFactor;
    int p[kMaxSplitPoints];
    int q[kMaxSplitPoints];
    int pCount = 0;
    int qCount = 0;
    if (arSplitEdge(tracker, xs, ys, 0, far, threshold, p, &pCount) < 0 ||
        arSplitEdge(tracker, xs, ys, far, n - 1, threshold, q, &qCount) < 0) {
        return -1;
    }

    std::array<int32_t, 4> corners;
    if (pCount == 1 && qCount == 1) {
        corners = {0, p[0], far, q[0]};
    } else if (pCount > 1 && qCount == 0) {
        // `far` is the corner before point 0 on the way round: both others lie
        // between point 0 and it.
        const int mid = far / 2;
        pCount = 0;
        qCount = 0;
        if (arSplitEdge(tracker, xs, ys, 0, mid, threshold, p, &pCount) < 0 ||
            arSplitEdge(tracker, xs, ys, mid, far, threshold, q, &qCount) < 0 || pCount != 1 ||
            qCount != 1) {
            return -1;
        }
        corners = {0, p[0], q[0], far};
    } else if (pCount == 0 && qCount > 1) {
        const int mid = (far + n - 1) / 2;
        pCount = 0;
        qCount = 0;
        if (arSplitEdge(tracker, xs, ys, far, mid, threshold, p, &pCount) < 0 ||
            arSplitEdge(tracker, xs, ys, mid, n - 1, threshold, q, &qCount) < 0 || pCount != 1 ||
            qCount != 1) {
            return -1;
        }
        corners = {0, far, p[0], q[0]};
    } else {
        return -1;
    }
    for (int i = 0; i < 4; ++i) candidate->cornerIndex[i] = corners[i];
    candidate->cornerIndex[4] = n - 1;
    return 0;
}

int arFindCandidates(ArTracker* tracker, const LabelingResult& labeling, int maxArea, int minArea,
                     double splitFactor, CandidateOrder order, const MarkerCandidate** candidates,
                     int* count) {
    CandidateStorage& storage = tracker->candidates;
    tracker->notes.traceCount = 0;
    tracker->notes.tracesLeftOut = 0;
    const int width = labeling.width;
    const int height = labeling.height;
    // The components of candidate size that do not reach the outermost
    // classified row or column (they may be cut off by the frame edge).
    int eligible = 0;
    for (int k = 1; k <= labeling.componentCount; ++k) {
        const int area = labeling.componentArea[k - 1];
        if (area < minArea || area > maxArea) continue;
        const ComponentBox& box = labeling.componentBox[k - 1];
        if (box.xMin == 1 || box.xMax == width - 2 || box.yMin == 1 || box.yMax == height - 2) {
            continue;
        }
        storage.order[eligible++] = k;
    }
    int* const first = storage.order.data();
    if (order == CandidateOrder::LargestFirst) {
        std::stable_sort(first, first + eligible, [&](int a, int b) {
            return labeling.componentArea[a - 1] > labeling.componentArea[b - 1];
        });
    }
    // Largest first, a component that a larger candidate taken before it will
    // remove as an overlap (the dark ring round a sheet that bears a marker)
    // is not traced, and takes no place in the list.
    const bool largestFirst = order == CandidateOrder::LargestFirst;
    std::array<bool, kMaxCandidates> stays{};
    int taken = 0;
    for (int i = 0; i < eligible && taken < kMaxCandidates; ++i) {
        const int k = first[i];
        const int area = labeling.componentArea[k - 1];
        if (largestFirst && overlapsLarger(storage.list.data(), stays.data(), taken, area,
                                           labeling.componentCentroid[k - 1])) {
            continue;
        }
        MarkerCandidate& candidate = storage.list[taken];
        if (arTraceContour(tracker, labeling, k, labeling.componentBox[k - 1], &candidate) < 0)
            continue;
        if (arFindCorners(tracker, area, splitFactor, &candidate) < 0) continue;
        candidate.area = area;
        candidate.centre = labeling.componentCentroid[k - 1];
        ++taken;
        if (largestFirst) survivors(storage.list.data(), taken, stays.data());
    }
    storage.count = removeOverlaps(storage.list.data(), taken);
    *candidates = storage.list.data();
    *count = storage.count;
    return 0;
}

int arFindCandidates(ArTracker* tracker, const LabelingResult& labeling, int maxArea, int minArea,
                     double splitFactor, const MarkerCandidate** candidates, int* count) {
    return arFindCandidates(tracker, labeling, maxArea, minArea, splitFactor,
                            CandidateOrder::Component, candidates, count);
}
