// Stretches where recording stopped although time went on: a suspended
// machine, a stopped process, a clock that jumped. Two successive video
// frames further apart than kRecordingGapHns mark one. A clip closes them
// up: the media before a gap is moved later so that it ends where the media
// after it starts, and whatever lies inside (the silence the mixer filled
// in) is left out, so a clip holds recorded time only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

namespace glintora {

// Frames further apart than this are a pause in recording, not a slow frame.
inline constexpr std::int64_t kRecordingGapHns = 10'000'000;

struct RecordingGap {
    std::int64_t start = 0;  // where the last frame before it ends
    std::int64_t end = 0;    // the first frame after it

    std::int64_t length() const { return end - start; }
    bool contains(std::int64_t pts) const { return pts >= start && pts < end; }
};

// The gaps among the frames a buffer holds, oldest first.
class RecordingGaps {
  public:
    // A frame at `pts` following one at `previous` that lasts `frame_hns`:
    // the gap it opens, if any (also remembered).
    std::optional<RecordingGap> note_frame(std::int64_t previous, std::int64_t pts,
                                           std::int64_t frame_hns);
    // Forgets the gaps that end at or before `oldest`, the oldest frame kept.
    void forget_before(std::int64_t oldest);
    void clear() { gaps_.clear(); }

    // Recorded time from `from` to `to` (from <= to): the gaps wholly
    // inside do not count.
    std::int64_t recorded_between(std::int64_t from, std::int64_t to) const;
    // The earliest time whose recorded time up to `to` is `recorded`.
    std::int64_t recorded_back_from(std::int64_t to, std::int64_t recorded) const;
    // The gap (ending at or before `limit`) that `pts` lies inside.
    std::optional<RecordingGap> containing(std::int64_t pts, std::int64_t limit) const;
    // How much later media at `pts` moves once the gaps after it that end
    // at or before `limit` are closed up.
    std::int64_t shift_for(std::int64_t pts, std::int64_t limit) const;

    const std::deque<RecordingGap>& all() const { return gaps_; }

  private:
    std::deque<RecordingGap> gaps_;
};

}  // namespace glintora
