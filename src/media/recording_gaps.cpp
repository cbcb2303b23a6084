/*
 * Keeps a list of pauses between video frames and uses it to convert between clock time and
 * recorded time. note_frame appends at the back and forget_before drops from the front, so gaps
 * have to arrive in time order. The queries leave the list unchanged.
 */
#include "media/recording_gaps.h"

namespace glintora {

std::optional<RecordingGap> RecordingGaps::note_frame(std::int64_t previous, std::int64_t pts,
                                                      std::int64_t frame_hns) {
    if (pts - previous <= kRecordingGapHns) {
        return std::nullopt;
    }
    const RecordingGap gap{previous + frame_hns, pts};
    gaps_.push_back(gap);
    return gap;
}

void RecordingGaps::forget_before(std::int64_t oldest) {
    while (!gaps_.empty() && gaps_.front().end <= oldest) {
        gaps_.pop_front();
    }
}

std::int64_t RecordingGaps::recorded_between(std::int64_t from, std::int64_t to) const {
    std::int64_t recorded = to - from;
    for (const RecordingGap& gap : gaps_) {
        if (gap.start >= from && gap.end <= to) {
            recorded -= gap.length();
        }
    }
    return recorded;
}

std::int64_t RecordingGaps::recorded_back_from(std::int64_t to, std::int64_t recorded) const {
    std::int64_t at = to;
    // Walks back from the newest gap, spending the recorded time between gaps and jumping over
    // each gap. With `to` 200, a gap from 100 to 150 and 80 wanted, 50 are spent after the gap and
    // 30 before it, giving 70.
    for (auto gap = gaps_.rbegin(); gap != gaps_.rend(); ++gap) {
        if (gap->end > at) {
            continue;
        }
        if (at - gap->end >= recorded) {
            break;
        }
        recorded -= at - gap->end;
        at = gap->start;
    }
    return at - recorded;
}

std::optional<RecordingGap> RecordingGaps::containing(std::int64_t pts, std::int64_t limit) const {
    for (const RecordingGap& gap : gaps_) {
        if (gap.end <= limit && gap.contains(pts)) {
            return gap;
        }
    }
    return std::nullopt;
}

std::int64_t RecordingGaps::shift_for(std::int64_t pts, std::int64_t limit) const {
    std::int64_t shift = 0;
    for (const RecordingGap& gap : gaps_) {
        if (gap.start > pts && gap.end <= limit) {
            shift += gap.length();
        }
    }
    return shift;
}

}  // namespace glintora
