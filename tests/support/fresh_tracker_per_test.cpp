// Linked into a test binary, gives every test a fresh default tracker context:
// each starts with no calibration, pattern, history or storage, whatever the
// tests before it did.
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/fresh_tracker.h"

namespace {

std::optional<testsupport::FreshDefaultTracker> current;

class FreshTrackerPerTest : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { current.emplace(); }
    void OnTestEnd(const testing::TestInfo&) override { current.reset(); }
};

const bool installed = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new FreshTrackerPerTest);
    return true;
}();

}  // namespace

void testsupport::restartDefaultTracker() {
    current.reset();
    current.emplace();
}
