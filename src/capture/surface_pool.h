// Which GPU input surface the next converted frame goes into. An encoder
// may hold on to its input samples (a queue of several frames), so a
// surface is reused only once the encoder has released the sample made of
// it; when every surface is still held the pool grows, up to a cap, and past
// the cap the frame is dropped (an encoder holding that many is far behind).
// Released from the encoder's threads, so it takes a lock.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

namespace glintora {

class SurfacePool {
  public:
    // Starts with `initial` surfaces (at least one) and grows to `cap`.
    SurfacePool(std::size_t initial, std::size_t cap);

    struct Lease {
        std::size_t index = 0;
        bool added = false;  // a new surface: the caller creates it
    };

    // A free surface, now in use; absent when all `cap` are held.
    std::optional<Lease> acquire();
    // The encoder let go of surface `index`. Unknown indexes are ignored.
    void release(std::size_t index);

    std::size_t size() const;
    std::size_t in_use() const;

  private:
    mutable std::mutex lock_;
    std::vector<bool> held_;
    std::size_t cap_;
};

}  // namespace glintora
