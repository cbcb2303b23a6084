#include <windows.h>

#include <algorithm>

#include "capture/clock_counter.h"

// Missing from older mingw-w64 headers; documented value.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace glintora::clock_counter {

namespace {

// One high-resolution timer per thread that sleeps, made on its first sleep;
// systems before Windows 10 1803 refuse the flag and fall back to Sleep.
class ThreadTimer {
  public:
    ThreadTimer()
        : handle_(CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                         TIMER_ALL_ACCESS)) {}
    ~ThreadTimer() {
        if (handle_ != nullptr) {
            CloseHandle(handle_);
        }
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;

    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

std::int64_t frequency() {
    LARGE_INTEGER value{};
    if (!QueryPerformanceFrequency(&value)) {
        return 1;
    }
    return value.QuadPart;
}

std::int64_t read() {
    LARGE_INTEGER value{};
    if (!QueryPerformanceCounter(&value)) {
        return 0;
    }
    return value.QuadPart;
}

void sleep(std::int64_t hns) {
    thread_local ThreadTimer timer;
    if (timer.get() != nullptr) {
        LARGE_INTEGER due{};
        due.QuadPart = -hns;  // negative: relative to now
        if (SetWaitableTimer(timer.get(), &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer.get(), INFINITE) == WAIT_OBJECT_0) {
            return;
        }
    }
    // Whole milliseconds, rounded up so the wait is never shorter.
    const std::int64_t milliseconds = std::min<std::int64_t>((hns + 9'999) / 10'000, 0x7FFF'FFFF);
    Sleep(static_cast<DWORD>(milliseconds));
}

}  // namespace glintora::clock_counter
