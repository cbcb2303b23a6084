#include "base/thread_priority.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace glintora {
namespace {

// Far enough above ordinary programs (a game, a build) to keep the capture
// fed, yet below what audio servers take.
constexpr int kWantedNice = -10;

// Nice values are per thread on Linux: PRIO_PROCESS with a thread id sets
// only that thread, and threads it starts afterwards inherit the value.
int set_thread_nice(pid_t thread, int value) {
    return setpriority(PRIO_PROCESS, static_cast<id_t>(thread), value);
}

}  // namespace

ThreadPriorityBoost boost_current_thread_priority() {
    const auto thread = static_cast<pid_t>(syscall(SYS_gettid));
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (before == -1 && errno != 0) {
        return ThreadPriorityBoost("unchanged (" + std::string(std::strerror(errno)) + ")");
    }
    if (before <= kWantedNice) {
        return ThreadPriorityBoost("unchanged (nice " + std::to_string(before) + ")");
    }
    // Without CAP_SYS_NICE a thread may go down to 20 - RLIMIT_NICE.
    int target = kWantedNice;
    if (set_thread_nice(thread, target) != 0) {
        rlimit limit{};
        const int floor = getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                              ? 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40))
                              : 20;
        target = std::max(kWantedNice, floor);
        if (target >= before || set_thread_nice(thread, target) != 0) {
            return ThreadPriorityBoost("unchanged (nice " + std::to_string(before) +
                                       "; RLIMIT_NICE allows no higher priority)");
        }
    }
    return ThreadPriorityBoost(
        "nice " + std::to_string(target) + " (was " + std::to_string(before) + ")",
        [thread, before] { (void)set_thread_nice(thread, before); });
}

}  // namespace glintora
