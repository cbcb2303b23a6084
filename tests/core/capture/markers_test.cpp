#include "capture/markers.h"

#include <gtest/gtest.h>

namespace glintora {
namespace {

constexpr std::int64_t kSecond = 10'000'000;

TEST(MarkerLog, KeepsTheMarksOfOneWindowInOrder) {
    MarkerLog log;
    log.add(10 * kSecond, 60 * kSecond);
    log.add(5 * kSecond, 60 * kSecond);  // a clock read late on another thread
    log.add(40 * kSecond, 60 * kSecond);
    EXPECT_EQ(log.marks(), (std::vector<std::int64_t>{5 * kSecond, 10 * kSecond, 40 * kSecond}));
    // A mark at 68 s: those older than 8 s are of no more use.
    log.add(68 * kSecond, 60 * kSecond);
    EXPECT_EQ(log.marks(), (std::vector<std::int64_t>{10 * kSecond, 40 * kSecond, 68 * kSecond}));
}

TEST(MarkerLog, HoldsAtMostItsCapOfTheNewestMarks) {
    MarkerLog log;
    for (std::size_t i = 0; i < kMaxMarkers + 10; ++i) {
        log.add(static_cast<std::int64_t>(i), 60 * kSecond);
    }
    const auto marks = log.marks();
    ASSERT_EQ(marks.size(), kMaxMarkers);
    EXPECT_EQ(marks.front(), 10);
}

}  // namespace
}  // namespace glintora
