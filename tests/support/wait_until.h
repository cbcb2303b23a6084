// Polling for a condition that other threads bring about, with a limit so
// a broken test fails instead of hanging.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace glintora::test {

// Polls `done` every 5 ms for up to `limit`; false when it never held.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace glintora::test
