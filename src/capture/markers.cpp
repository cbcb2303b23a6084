#include "capture/markers.h"

#include <algorithm>

namespace glintora {

void MarkerLog::add(std::int64_t time, std::int64_t window_hns) {
    std::lock_guard guard(lock_);
    // Presses arrive in order, but a clock read on another thread may not.
    marks_.insert(std::upper_bound(marks_.begin(), marks_.end(), time), time);
    const std::int64_t oldest = marks_.back() - window_hns;
    marks_.erase(marks_.begin(), std::lower_bound(marks_.begin(), marks_.end(), oldest));
    if (marks_.size() > kMaxMarkers) {
        marks_.erase(marks_.begin(), marks_.end() - static_cast<std::ptrdiff_t>(kMaxMarkers));
    }
}

std::vector<std::int64_t> MarkerLog::marks() const {
    std::lock_guard guard(lock_);
    return marks_;
}

}  // namespace glintora
