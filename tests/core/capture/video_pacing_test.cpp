#include "capture/video_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace glintora {
namespace {

constexpr std::int64_t kSecond = kHnsPerSecond;

// The "dropping frames" note: it shows only after the loss held for the
// hold time, and goes only after keeping up held as long; answers that
// flip every second never move it.
TEST(SteadyFlag, TakesAnAnswerOnlyOnceItHeld) {
    struct Step {
        std::int64_t time;
        bool answer;
        bool value;
    };
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"holds, then shows",
         {{0, true, false}, {2 * kSecond, true, false}, {3 * kSecond, true, true}}},
        {"flips every second",
         {{0, true, false},
          {kSecond, false, false},
          {2 * kSecond, true, false},
          {3 * kSecond, false, false},
          {4 * kSecond, true, false},
          {6 * kSecond, true, false},
          {7 * kSecond, true, true}}},
        {"clears only after keeping up held",
         {{0, true, false},
          {3 * kSecond, true, true},
          {4 * kSecond, false, true},
          {5 * kSecond, true, true},
          {6 * kSecond, false, true},
          {9 * kSecond - 1, false, true},
          {9 * kSecond, false, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SteadyFlag flag(kDroppingNoteHold);
        for (const Step& step : c.steps) {
            EXPECT_EQ(flag.update(step.answer, step.time), step.value) << step.time;
        }
    }
}

// A thread that was stopped for a while passes over every deadline of the
// pause at once: that is a pause in recording, not frames lost.
TEST(DropMeter, APauseIsNoLoss) {
    DropMeter meter(30);
    const std::int64_t frame = kSecond / 30;
    std::int64_t t = 0;
    for (; t < 3 * kSecond; t += frame) {
        meter.record(t, 0, true);
    }
    t += 40 * kSecond;
    meter.record(t, 40 * 30, true);
    EXPECT_FALSE(meter.dropping());
    // A real loss still counts: half the frames gone.
    for (std::int64_t end = t + 3 * kSecond; t < end; t += 2 * frame) {
        meter.record(t, 1, true);
    }
    EXPECT_TRUE(meter.dropping());
}

}  // namespace
}  // namespace glintora
