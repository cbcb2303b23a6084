/*
 * Checks the time arithmetic, the real process clock and the schedule that hands out frame times.
 * Times are in hns, units of 100 ns. The conversion and schedule tests pass in made-up times, so
 * their results are exact, while the real clock is held only to lower bounds and order. A schedule
 * is used in a fixed order: start it, report an image, then advance it at each wake-up to learn
 * which frame is due.
 */
#include "capture/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

namespace glintora {
namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(ClockArithmetic, CounterTicksBecomeHnsTruncatedTowardZero) {
    struct Case {
        std::int64_t counter;
        std::int64_t frequency;
        std::int64_t hns;
    };
    // Negative counters tell truncation from flooring: -1/3 of a second gives -3'333'333, where
    // flooring would give -3'333'334.
    const Case cases[] = {
        {3, 3, 10'000'000},
        {1, 3, 3'333'333},
        {-1, 3, -3'333'333},
        {1'000'000'000, 1'000'000'000, 10'000'000},
        {123'456'789, 1'000'000'000, 1'234'567},
        // A product of 10^7 with these counters overflows 64 bits.
        {kMax, 10'000'000, kMax},
        {9'000'000'000'000'000'001, 3'000'000'000, 30'000'000'000'000'000},
        {9'000'000'000'000'000'000 + 2'999'999'999, 3'000'000'000, 30'000'000'009'999'999},
    };
    // The large rows pass if whole seconds and the remainder are converted apart. In the last row
    // 9 * 10^18 ticks are 3 * 10^9 seconds, and the other 2'999'999'999 ticks add 9'999'999 hns
    // after truncation.
    for (const auto& c : cases) {
        EXPECT_EQ(hns_from_counter(c.counter, c.frequency), c.hns)
            << c.counter << "/" << c.frequency;
    }
}

TEST(ClockArithmetic, HnsAndMixFramesConvertExactlyBothWays) {
    struct Case {
        std::int64_t hns;
        std::int64_t frames;
    };
    // hns → frames, truncating toward zero.
    for (const Case c : {Case{10'000'000, 48'000}, Case{208, 0}, Case{209, 1}, Case{-209, -1},
                         Case{5'000'000, 24'000}, Case{kMax, 44'272'185'776'902'923}}) {
        EXPECT_EQ(mix_frames_from_hns(c.hns), c.frames) << c.hns;
    }
    // frames → hns: a block at 1024 starts at 213,333.33 hns.
    for (const Case c : {Case{10'000'000, 48'000}, Case{213'333, 1024}, Case{208, 1},
                         Case{-208, -1}, Case{20'000'000'000'000'000, 96'000'000'000'000}}) {
        EXPECT_EQ(hns_from_mix_frames(c.frames), c.hns) << c.frames;
    }
}

TEST(ProcessClock, NeverRunsBackwardsAndSleepsAtLeastAsLongAsAsked) {
    Clock& clock = process_clock();
    const std::int64_t first = clock.now();
    EXPECT_GE(first, 0);
    std::int64_t previous = first;
    for (int i = 0; i < 1000; ++i) {
        const std::int64_t reading = clock.now();
        // Equal readings are allowed, since two calls may fall within one tick of the clock.
        ASSERT_GE(reading, previous);
        previous = reading;
    }
    for (const std::int64_t wanted : {std::int64_t{1'000}, std::int64_t{25'000}}) {
        const std::int64_t before = clock.now();
        clock.sleep(wanted);
        // Only the lower bound is checked, because the system may wake a thread late by any
        // amount.
        EXPECT_GE(clock.now() - before, wanted);
    }
    // Nothing to wait for.
    clock.sleep(0);
    // Zero and negative waits must simply return; no reading is compared.
    clock.sleep(-5);
}

TEST(ClockConcurrency, FirstUseFromManyThreadsFixesOneOrigin) {
    std::vector<std::int64_t> readings(8);
    std::vector<std::int64_t> origins(8);
    {
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < readings.size(); ++t) {
            // Each thread writes only its own slot, so the vectors need no lock; the joins below
            // make the values visible to the main thread.
            threads.emplace_back([&, t] {
                readings[t] = frame_clock::now();
                origins[t] = frame_clock::origin();
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    for (std::size_t t = 0; t < readings.size(); ++t) {
        EXPECT_GE(readings[t], 0);
        EXPECT_EQ(origins[t], origins[0]);
    }
    // A reading taken after the joins may not lie behind one taken on another thread.
    EXPECT_GE(frame_clock::now(), *std::max_element(readings.begin(), readings.end()));
}

TEST(FrameSchedule, FrameTimesAreExactIntervalsApart) {
    // Intervals are 10'000'000 / fps, truncated, and a rate of 0 gives one second instead of a
    // division by zero.
    for (const auto& [fps, interval] : {std::pair{60u, 166'666u}, std::pair{144u, 69'444u},
                                        std::pair{30u, 333'333u}, std::pair{0u, 10'000'000u}}) {
        FrameSchedule schedule(fps);
        EXPECT_EQ(schedule.interval(), interval) << fps;
        const std::int64_t start = 7'000'000;
        schedule.start(start);
        schedule.image_captured();
        std::int64_t now = start;
        for (std::int64_t n = 0; n < 50; ++n) {
            // The thread wakes a little after each deadline.
            now = schedule.deadline() + 3'000;
            const auto due = schedule.advance(now);
            EXPECT_TRUE(due.encode);
            EXPECT_EQ(due.time, start + n * interval) << fps;
        }
    }
}

TEST(FrameSchedule, WaitTimeoutIsWholeMillisecondsClampedToFifty) {
    FrameSchedule schedule(60);
    schedule.start(1'000'000);
    struct Case {
        std::int64_t now;
        int milliseconds;
    };
    // The first deadline is the start time itself, so these readings lie before it. 125'000 hns
    // are 12.5 ms and give 12; rounding down avoids sleeping past the deadline, and anything from
    // 50 ms up gives 50.
    for (const Case c : {Case{1'000'000 - 4'000, 0}, Case{1'000'000 - 1'200'000, 50},
                         Case{1'000'000 - 125'000, 12}, Case{1'000'000 - 500'000, 50},
                         Case{1'000'000 - 499'999, 49}, Case{1'000'000 - 1, 0}}) {
        EXPECT_EQ(schedule.wait_timeout(c.now), c.milliseconds) << c.now;
    }
}

TEST(FrameSchedule, FallingBehindSkipsTheMissedDeadlinesAndStaysOnTheGrid) {
    constexpr std::int64_t kInterval = 166'666;
    struct Case {
        std::int64_t late_by;  // how far past the deadline the thread wakes
        std::int64_t due;      // the frame it is given
        std::uint32_t skipped;
    };
    for (const Case c :
         {Case{0, kInterval, 0}, Case{kInterval - 1, kInterval, 0},
          Case{kInterval, 2 * kInterval, 1}, Case{5 * kInterval + 1, 6 * kInterval, 5},
          // A clock jumping a second ahead: no burst of old frames.
          Case{10'000'000, 60 * kInterval + kInterval, 60}}) {
        FrameSchedule schedule(60);
        schedule.start(0);
        schedule.image_captured();
        // This takes frame 0 and moves the deadline to one interval, which the lateness below is
        // measured from.
        EXPECT_EQ(schedule.advance(10).time, 0);
        // The newest deadline already reached is given out. In the last case the thread wakes at
        // 10'166'666, and 61 intervals make 10'166'626, so frame 61 is due and frames 1 to 60
        // count as skipped.
        const auto due = schedule.advance(kInterval + c.late_by);
        EXPECT_EQ(due.time, c.due) << c.late_by;
        EXPECT_EQ(due.skipped, c.skipped) << c.late_by;
        EXPECT_TRUE(due.encode);
        // The next deadline is one interval after the frame given, on the grid.
        EXPECT_EQ(schedule.deadline(), c.due + kInterval) << c.late_by;
        EXPECT_GT(schedule.deadline(), kInterval + c.late_by) << c.late_by;
    }
}

TEST(FrameSchedule, NothingIsEncodedBeforeTheFirstImageOfAStart) {
    FrameSchedule schedule(30);
    schedule.start(0);
    for (int n = 0; n < 3; ++n) {
        // Deadlines are used up even without an image, so the times go on as 0, 333'333 and
        // 666'666 while nothing is encoded.
        const auto due = schedule.advance(schedule.deadline());
        EXPECT_FALSE(due.encode);
        EXPECT_EQ(due.time, n * 333'333);
    }
    schedule.image_captured();
    EXPECT_TRUE(schedule.advance(schedule.deadline()).encode);
    // A restart waits for a new image again.
    schedule.start(5'000'000);
    EXPECT_FALSE(schedule.have_image());
    EXPECT_FALSE(schedule.advance(5'000'000).encode);
}

}  // namespace
}  // namespace glintora
