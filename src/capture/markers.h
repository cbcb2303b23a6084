// Moments the user marked ("Mark the moment") while recording, kept beside
// the replay buffer on the recorder's clock. A save carries those inside
// its span, as times from the clip's first frame (markers_in_clip); the
// media never changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace glintora {

// Marks older than the buffer are of no use; this many is far more than a
// replay's worth of presses.
inline constexpr std::size_t kMaxMarkers = 256;

class MarkerLog {
  public:
    // A press at `time` (hns, recorder clock); marks older than
    // `time - window_hns` are forgotten.
    void add(std::int64_t time, std::int64_t window_hns);
    // Every mark held, oldest first.
    std::vector<std::int64_t> marks() const;

  private:
    mutable std::mutex lock_;
    std::vector<std::int64_t> marks_;
};

}  // namespace glintora
