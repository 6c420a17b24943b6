// Detection runs once per frame and must not touch the heap once its storage
// is sized for the frame. Every allocation of this test binary, through
// operator new or malloc, is counted while a window is open.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "morun/detect.h"
#include "tests/detect/frames.h"
#include "tests/detect/pattern_fixtures.h"
#include "tests/support/stage_tracker.h"
#include "tests/support/test_support.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> mallocs{0};
}  // namespace

// malloc and its kin, counted, then passed to the C library's own. The
// sanitizer build replaces them itself, so there only operator new is counted.
#if !defined(__SANITIZE_ADDRESS__)
#define MORUN_COUNTS_MALLOC 1
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* malloc(size_t size) {
    if (counting) ++mallocs;
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    if (counting) ++mallocs;
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    if (counting) ++mallocs;
    return __libc_realloc(p, size);
}
}
#endif

void* operator new(size_t size) {
    if (counting) ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    return operator new(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (counting) ++allocations;
    return std::malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept {
    std::free(p);
}

TEST(DetectionBudget, NoHeapAllocationPerFrame) {
    using detecttest::Frame;
    // Markers, clutter and a frame of another camera size.
    Frame a(640, 480);
    a.fillPolygon(detecttest::turnedSquare(200, 200, 120, 20));
    a.fillPolygon(detecttest::turnedSquare(450, 300, 90, 50), detecttest::kLight);
    a.fillPolygon(detecttest::turnedSquare(450, 300, 150, 50));
    const Frame b = detecttest::randomFrame(7, 640, 480);
    const Frame big(1280, 720, detecttest::kDark);

    const detecttest::TrackerPtr tracker = detecttest::stageTracker();
    auto run = [&tracker](const Frame& f) {
        LabelingResult labeling;
        const MarkerCandidate* list = nullptr;
        int count = 0;
        if (arLabelComponents(tracker.get(), f.data(), 100, &labeling) != 0) return -1;
        arFindCandidates(tracker.get(), labeling, kMaxMarkerArea, kMinMarkerArea, 1.0, &list,
                         &count);
        return count;
    };
    counting = true;
    const int first = run(a);
    counting = false;
    EXPECT_GE(allocations.load(), 1) << "the counter sees the storage being sized";
    EXPECT_EQ(first, 2);

    allocations = 0;
    counting = true;
    for (int i = 0; i < 10; ++i) {
        run(a);
        run(b);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);

    // A larger camera sizes the storage once more, then no more.
    counting = true;
    run(big);
    counting = false;
    EXPECT_GE(allocations.load(), 1);
    allocations = 0;
    counting = true;
    for (int i = 0; i < 5; ++i) {
        run(big);
        run(a);
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
}

// The detection entry keeps its lists and history in its context, and edge
// fitting and identification keep their small matrices on the stack: over 300
// frames with markers, clutter and nothing, no operator new, no malloc, and the
// heap in use stays the same size.
TEST(DetectionBudget, FindMarkersKeepsTheHeapFlat) {
    using detecttest::Frame;
    testsupport::TempDir dir;
    const detecttest::TrackerPtr tracker = detecttest::stageTracker(detecttest::cameraOfSize(640, 480));
    for (uint32_t seed : {1u, 2u}) {
        const std::string path = dir.file("p" + std::to_string(seed));
        testsupport::writeText(path,
                               detecttest::patternText(detecttest::randomPattern(seed, 110, 250)));
        ASSERT_GE(arPatternLoad(tracker.get(), path.c_str()), 0);
    }
    Frame markers(640, 480);
    detecttest::drawMarker(&markers, 40, 40, 6, detecttest::randomPattern(1, 110, 250)[0]);
    detecttest::drawMarker(&markers, 300, 150, 8, detecttest::randomPattern(2, 110, 250)[1]);
    markers.fillPolygon(detecttest::turnedSquare(500, 80, 60, 30));
    const Frame clutter = detecttest::randomFrame(11, 640, 480);
    const Frame empty(640, 480);

    const DetectedMarker* list = nullptr;
    int count = 0;
    ASSERT_EQ(arFindMarkers(tracker.get(), markers.data(), 100, &list, &count), 0);  // sizes the labeling storage
    ASSERT_EQ(count, 3);
    EXPECT_GE(list[0].patternId, 0);

    const size_t inUse = mallinfo2().uordblks;
    allocations = 0;
    mallocs = 0;
    counting = true;
    const Frame* const frames[] = {&markers, &clutter, &empty};
    for (int i = 0; i < 100; ++i) {
        for (const Frame* f : frames) {
            arFindMarkers(tracker.get(), f->data(), 100, &list, &count);
            ASSERT_EQ(mallinfo2().uordblks, inUse) << "frame " << i;
        }
    }
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
#if defined(MORUN_COUNTS_MALLOC)
    EXPECT_EQ(mallocs.load(), 0);
    // The counter does see malloc.
    counting = true;
    void* volatile probe = std::malloc(16);
    counting = false;
    std::free(probe);
    EXPECT_EQ(mallocs.load(), 1);
#endif
}
