/*
 * Hands out surface indexes by marking slots in held_, reusing the lowest free one before growing;
 * slots are never removed, so an index stays valid for the pool's life.
 */
#include "capture/surface_pool.h"

#include <algorithm>

namespace glintora {

// A cap below the starting size is raised to it: initial 4 with cap 2 gives four surfaces and no
// growth, and initial 0 counts as 1.
SurfacePool::SurfacePool(std::size_t initial, std::size_t cap)
    : held_(std::max<std::size_t>(initial, 1), false),
      cap_(std::max(cap, std::max<std::size_t>(initial, 1))) {}

std::optional<SurfacePool::Lease> SurfacePool::acquire() {
    std::lock_guard guard(lock_);
    const auto free = std::find(held_.begin(), held_.end(), false);
    if (free != held_.end()) {
        *free = true;
        return Lease{static_cast<std::size_t>(free - held_.begin()), false};
    }
    if (held_.size() >= cap_) {
        return std::nullopt;
    }
    held_.push_back(true);
    return Lease{held_.size() - 1, true};
}

void SurfacePool::release(std::size_t index) {
    std::lock_guard guard(lock_);
    if (index < held_.size()) {
        held_[index] = false;
    }
}

std::size_t SurfacePool::size() const {
    std::lock_guard guard(lock_);
    return held_.size();
}

std::size_t SurfacePool::in_use() const {
    std::lock_guard guard(lock_);
    return static_cast<std::size_t>(std::count(held_.begin(), held_.end(), true));
}

}  // namespace glintora
