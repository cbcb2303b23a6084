/*
 * Works from the frame times passed in: they decide when a keyframe is forced, fill a ring of
 * one-second loss buckets, and let a changed yes/no through only after a hold. Callers pass times
 * in rising order.
 */
#include "capture/video_pacing.h"

#include <algorithm>

namespace glintora {

bool KeyframePacer::force_before(std::int64_t time) {
    const std::int64_t spacing = last_frame_ ? time - *last_frame_ : 0;
    last_frame_ = time;
    if (!last_keyframe_) {
        last_keyframe_ = time;
        return false;
    }
    // With a keyframe at 0 and frames 0.1 s apart, the frame at 1.9 s gives exactly 2.0 and
    // passes; the one at 2.0 s gives 2.1 and is forced.
    if (time - *last_keyframe_ + spacing > kMaxKeyframeGap) {
        last_keyframe_ = time;
        return true;
    }
    return false;
}

void KeyframePacer::keyframe_seen(std::int64_t time) {
    // A report may be older than a keyframe already noted by force_before, so the later time wins.
    last_keyframe_ = last_keyframe_ ? std::max(*last_keyframe_, time) : time;
}

DropMeter::DropMeter(std::uint32_t fps) : fps_(std::max<std::uint32_t>(fps, 1)) {}

void DropMeter::record(std::int64_t time, std::uint32_t lost, bool encoded) {
    // More than a second of deadlines passed over at once is a pause in
    // recording (a suspend, a stopped process), not an encoder falling behind.
    if (lost > fps_) {
        lost = 0;
    }
    const std::int64_t second = time / kHnsPerSecond;
    Bucket& bucket = buckets_[static_cast<std::size_t>(second % kDropWindowSeconds)];
    // Seconds 2 and 7 share slot 2, so the old counts are cleared first.
    if (bucket.second != second) {
        bucket = Bucket{second, 0, 0};
    }
    bucket.lost += lost + (encoded ? 0 : 1);
    bucket.encoded += encoded ? 1 : 0;
    newest_second_ = std::max(newest_second_, second);
}

double DropMeter::per_second(std::uint32_t Bucket::*field) const {
    std::uint64_t sum = 0;
    for (const Bucket& bucket : buckets_) {
        // With newest second 7, seconds 3 to 7 count; -1 marks an unused slot.
        if (bucket.second >= 0 && bucket.second > newest_second_ - kDropWindowSeconds) {
            sum += bucket.*field;
        }
    }
    return static_cast<double>(sum) / kDropWindowSeconds;
}

double DropMeter::lost_per_second() const {
    return per_second(&Bucket::lost);
}

double DropMeter::encoded_per_second() const {
    return per_second(&Bucket::encoded);
}

bool SteadyFlag::update(bool answer, std::int64_t time) {
    if (answer == value_) {
        differing_since_.reset();
        return value_;
    }
    if (!differing_since_) {
        differing_since_ = time;
    }
    if (time - *differing_since_ >= hold_) {
        value_ = answer;
        differing_since_.reset();
    }
    return value_;
}

bool DropMeter::dropping() const {
    // 60 fps gives 3; 10 fps gives 0.5, raised to 1.
    const double threshold = std::max(1.0, fps_ / 20.0);
    return lost_per_second() >= threshold;
}

}  // namespace glintora
