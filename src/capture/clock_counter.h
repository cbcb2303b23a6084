// The platform half of the frame clock: the raw monotonic counter and the
// precise sleep (src/win/capture/clock.cpp, src/linux/capture/clock.cpp).
#pragma once

#include <cstdint>

namespace glintora::clock_counter {

// Counter ticks per second; may report less than 2 on a broken system.
std::int64_t frequency();

// The current counter value; 0 when it cannot be read.
std::int64_t read();

// Blocks for at least `hns` (> 0).
void sleep(std::int64_t hns);

}  // namespace glintora::clock_counter
