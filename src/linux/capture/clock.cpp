/*
 * Provides a monotonic counter in nanoseconds and a sleep in 100 ns units on the same clock, so
 * setting the system time disturbs neither.
 */
#include <time.h>

#include <cerrno>

#include "capture/clock_counter.h"

namespace glintora::clock_counter {

namespace {
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;
}

std::int64_t frequency() {
    return kNanosecondsPerSecond;
}

std::int64_t read() {
    timespec now{};
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) {
        return 0;
    }
    return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

void sleep(std::int64_t hns) {
    // An absolute deadline: a signal that interrupts the wait does not
    // stretch it when the wait resumes.
    timespec deadline{};
    if (clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) {
        return;
    }
    // The sum can pass one second and must carry, since tv_nsec has to stay below it. Sleeping
    // 15'000'000 units from 0.7 s gives 1'200'000'000 here, so the deadline is 2.2 s.
    const std::int64_t nanoseconds = deadline.tv_nsec + (hns % 10'000'000) * 100;
    deadline.tv_sec += static_cast<time_t>(hns / 10'000'000 + nanoseconds / kNanosecondsPerSecond);
    deadline.tv_nsec = static_cast<long>(nanoseconds % kNanosecondsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

}  // namespace glintora::clock_counter
