// Labeling and candidate finding run once per frame and must not touch the heap
// once their storage is sized for the camera. Every allocation of this test
// binary is counted while a window is open.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "detect/detect.h"
#include "tests/detect/frames.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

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

    auto run = [](const Frame& f) {
        detecttest::useCameraOf(f.width, f.height);
        LabelingResult labeling;
        const MarkerCandidate* list = nullptr;
        int count = 0;
        if (arLabelComponents(f.data(), 100, &labeling) != 0) return -1;
        arFindCandidates(labeling, kMaxMarkerArea, kMinMarkerArea, 1.0, &list, &count);
        return count;
    };
    arLabelingReset();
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
