#include "capture/clock.h"

#include <algorithm>
#include <limits>

#include "capture/clock_counter.h"

namespace glintora {
namespace {

struct ClockBase {
    std::int64_t frequency;
    std::int64_t origin;
};

// A function-local static: exactly one thread initialises it, concurrent
// first callers wait, and later calls only check the guard.
const ClockBase& clock_base() {
    static const ClockBase base = [] {
        std::int64_t frequency = clock_counter::frequency();
        if (frequency < 2) {
            frequency = 1;
        }
        return ClockBase{frequency, hns_from_counter(clock_counter::read(), frequency)};
    }();
    return base;
}

// value × numerator / denominator truncated toward zero, split so that the
// product never exceeds numerator × denominator: with value = q·d + r (r of
// the same sign as value), the result is q·n + r·n/d exactly.
std::int64_t scale(std::int64_t value, std::int64_t numerator, std::int64_t denominator) {
    const std::int64_t quotient = value / denominator;
    const std::int64_t remainder = value % denominator;
    return quotient * numerator + remainder * numerator / denominator;
}

class ProcessClock final : public Clock {
  public:
    std::int64_t now() override { return frame_clock::now(); }
    void sleep(std::int64_t hns) override { frame_clock::sleep(hns); }
};

}  // namespace

std::int64_t hns_from_counter(std::int64_t counter, std::int64_t frequency) {
    return scale(counter, kHnsPerSecond, frequency);
}

// 48,000 / 10,000,000 reduces to 6 / 1250 and its inverse to 1250 / 6, which
// keeps every intermediate product small.
std::int64_t mix_frames_from_hns(std::int64_t hns) {
    return scale(hns, 6, 1250);
}

std::int64_t hns_from_mix_frames(std::int64_t frames) {
    return scale(frames, 1250, 6);
}

namespace frame_clock {

std::int64_t now() {
    const ClockBase& base = clock_base();
    return hns_from_counter(clock_counter::read(), base.frequency) - base.origin;
}

std::int64_t origin() {
    return clock_base().origin;
}

void sleep(std::int64_t hns) {
    if (hns > 0) {
        clock_counter::sleep(hns);
    }
}

}  // namespace frame_clock

Clock& process_clock() {
    static ProcessClock clock;
    return clock;
}

FrameSchedule::FrameSchedule(std::uint32_t fps)
    : interval_(static_cast<std::uint32_t>(kHnsPerSecond / std::max<std::uint32_t>(fps, 1))) {}

void FrameSchedule::start(std::int64_t now) {
    deadline_ = now;
    have_image_ = false;
}

int FrameSchedule::wait_timeout(std::int64_t now) const {
    const std::int64_t milliseconds = (deadline_ - now) / kHnsPerMillisecond;
    return static_cast<int>(std::clamp<std::int64_t>(milliseconds, 0, 50));
}

FrameSchedule::Due FrameSchedule::advance(std::int64_t now) {
    const auto interval = static_cast<std::int64_t>(interval_);
    std::int64_t due = deadline_;
    std::uint32_t skipped = 0;
    // Behind by a whole interval or more (a slow or stalled encoder): skip the
    // missed deadlines instead of producing them in a burst of old pictures.
    if (now - due >= interval) {
        const std::int64_t missed = (now - due) / interval;
        due += missed * interval;
        skipped = static_cast<std::uint32_t>(
            std::min<std::int64_t>(missed, std::numeric_limits<std::uint32_t>::max()));
    }
    deadline_ = due + interval;
    return Due{due, have_image_, skipped};
}

}  // namespace glintora
