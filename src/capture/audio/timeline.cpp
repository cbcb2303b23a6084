#include "capture/audio/timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <utility>

#include "base/log.h"
#include "capture/clock.h"

namespace glintora {
namespace {

constexpr std::size_t kInitialRingSamples = 16'384;

// Frames of 48 kHz audio as whole milliseconds, truncated toward zero
// (× 1000 / 48000 without the product).
std::int64_t milliseconds_from_frames(std::int64_t frames) {
    return frames / 48;
}

// a − b, held at the 64-bit limits instead of wrapping: device timestamps
// come from drivers and may be anything.
std::int64_t saturating_difference(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    if (b < 0 && a > kMax + b) {
        return kMax;
    }
    if (b > 0 && a < kMin + b) {
        return kMin;
    }
    return a - b;
}

// |value| < limit, for every value.
bool closer_than(std::int64_t value, std::int64_t limit) {
    return value > -limit && value < limit;
}

}  // namespace

std::uint64_t SampleRing::append(std::uint64_t zeros, std::span<const float> samples) {
    const std::uint64_t total = zeros + samples.size();
    if (total >= max_) {
        // Only the newest max_ samples of what arrives survive.
        const std::uint64_t dropped = size_ + total - max_;
        head_ = 0;
        size_ = 0;
        reserve(max_);
        if (samples.size() >= max_) {
            write(samples.data() + (samples.size() - max_), max_);
        } else {
            write(nullptr, max_ - samples.size());
            write(samples.data(), samples.size());
        }
        return dropped;
    }
    std::uint64_t dropped = 0;
    if (size_ + total > max_) {
        dropped = size_ + total - max_;
        drop_front(static_cast<std::size_t>(dropped));
    }
    reserve(size_ + static_cast<std::size_t>(total));
    write(nullptr, static_cast<std::size_t>(zeros));
    write(samples.data(), samples.size());
    return dropped;
}

void SampleRing::drop_front(std::size_t count) {
    count = std::min(count, size_);
    if (count == size_) {
        head_ = 0;
        size_ = 0;
        return;
    }
    head_ = (head_ + count) % buffer_.size();
    size_ -= count;
}

void SampleRing::add(std::size_t offset, std::span<const float> samples) {
    const std::size_t capacity = buffer_.size();
    std::size_t at = capacity == 0 ? 0 : (head_ + offset) % capacity;
    for (const float sample : samples) {
        buffer_[at] += sample;
        at = at + 1 == capacity ? 0 : at + 1;
    }
}

void SampleRing::copy_out(std::size_t offset, std::size_t count, float* destination) const {
    if (count == 0) {
        return;
    }
    const std::size_t capacity = buffer_.size();
    std::size_t from = (head_ + offset) % capacity;
    while (count > 0) {
        const std::size_t chunk = std::min(count, capacity - from);
        std::memcpy(destination, buffer_.data() + from, chunk * sizeof(float));
        destination += chunk;
        count -= chunk;
        from = 0;
    }
}

void SampleRing::reserve(std::size_t wanted) {
    const std::size_t capacity = buffer_.size();
    if (wanted <= capacity) {
        return;
    }
    const std::size_t grown = std::min(max_, std::max({wanted, 2 * capacity, kInitialRingSamples}));
    std::vector<float> larger(grown);
    if (size_ > 0) {
        copy_out(0, size_, larger.data());
    }
    buffer_ = std::move(larger);
    head_ = 0;
}

void SampleRing::write(const float* source, std::size_t count) {
    const std::size_t capacity = buffer_.size();
    std::size_t at = capacity == 0 ? 0 : (head_ + size_) % capacity;
    size_ += count;
    while (count > 0) {
        const std::size_t chunk = std::min(count, capacity - at);
        if (source != nullptr) {
            std::memcpy(buffer_.data() + at, source, chunk * sizeof(float));
            source += chunk;
        } else {
            std::fill_n(buffer_.data() + at, chunk, 0.0f);
        }
        count -= chunk;
        at = 0;
    }
}

SourceTimeline::SourceTimeline(std::int64_t start_position) : start_(start_position) {}

void SourceTimeline::push(std::int64_t position, std::span<const float> samples) {
    samples = samples.first(samples.size() & ~std::size_t{1});  // whole frames only
    const std::uint64_t count = samples.size();
    std::lock_guard lock(mutex_);
    const std::int64_t end = start_ + static_cast<std::int64_t>(ring_.size() / 2);
    std::uint64_t dropped = 0;
    if (position > end + kPushToleranceFrames) {
        const auto gap = static_cast<std::uint64_t>(position - end) * 2;
        dropped = ring_.append(gap, samples);
    } else if (position < end - kPushToleranceFrames) {
        const auto overlap = static_cast<std::uint64_t>(end - position) * 2;
        late_frames_ += std::min(overlap, count) / 2;
        if (count > overlap) {
            dropped = ring_.append(0, samples.subspan(static_cast<std::size_t>(overlap)));
        }
    } else {
        dropped = ring_.append(0, samples);
    }
    start_ += static_cast<std::int64_t>(dropped / 2);
}

void SourceTimeline::mix_in(std::optional<std::int64_t>& stream_end, std::int64_t position,
                            std::span<const float> samples) {
    samples = samples.first(samples.size() & ~std::size_t{1});  // whole frames only
    std::optional<std::int64_t> new_from;  // the stream's own samples end there
    if (stream_end) {
        if (position < *stream_end + kPushToleranceFrames &&
            position > *stream_end - kPushToleranceFrames) {
            position = *stream_end;
        }
        new_from = *stream_end;
    }
    const std::int64_t packet_end = position + static_cast<std::int64_t>(samples.size() / 2);
    stream_end = std::max(stream_end.value_or(packet_end), packet_end);
    std::lock_guard lock(mutex_);
    const std::int64_t first = std::max(start_, new_from.value_or(start_));
    if (position < first) {
        const auto behind = std::min(static_cast<std::uint64_t>(first - position) * 2,
                                     static_cast<std::uint64_t>(samples.size()));
        late_frames_ += behind / 2;
        samples = samples.subspan(static_cast<std::size_t>(behind));
        position = first;
    }
    const std::int64_t end = start_ + static_cast<std::int64_t>(ring_.size() / 2);
    const std::size_t overlap =
        position < end ? std::min(samples.size(), static_cast<std::size_t>(end - position) * 2) : 0;
    ring_.add(static_cast<std::size_t>(position - start_) * 2, samples.first(overlap));
    const auto gap = position > end ? static_cast<std::uint64_t>(position - end) * 2 : 0;
    if (overlap < samples.size()) {
        const std::uint64_t dropped = ring_.append(gap, samples.subspan(overlap));
        start_ += static_cast<std::int64_t>(dropped / 2);
    }
}

void SourceTimeline::take_block(std::int64_t position,
                                std::span<float, kMixBlockSamples> destination) {
    const std::int64_t block_end = position + static_cast<std::int64_t>(kMixBlockFrames);
    std::lock_guard lock(mutex_);
    const std::int64_t end = start_ + static_cast<std::int64_t>(ring_.size() / 2);
    const std::int64_t from = std::max(position, start_);
    const std::int64_t to = std::min(end, block_end);
    // Silence wherever the timeline has nothing for the window.
    std::size_t copied_from = kMixBlockSamples;
    std::size_t copied_to = kMixBlockSamples;
    if (from < to) {
        copied_from = static_cast<std::size_t>(from - position) * 2;
        copied_to = static_cast<std::size_t>(to - position) * 2;
        ring_.copy_out(static_cast<std::size_t>(from - start_) * 2, copied_to - copied_from,
                       destination.data() + copied_from);
    }
    std::fill(destination.begin(), destination.begin() + copied_from, 0.0f);
    std::fill(destination.begin() + copied_to, destination.end(), 0.0f);
    if (start_ < block_end) {
        const auto consumed = static_cast<std::uint64_t>(block_end - start_);
        ring_.drop_front(
            static_cast<std::size_t>(std::min<std::uint64_t>(ring_.size() / 2, consumed) * 2));
        start_ = block_end;
    }
}

std::uint64_t SourceTimeline::take_late_frames() {
    std::lock_guard lock(mutex_);
    return std::exchange(late_frames_, 0);
}

SourceTimeline::State SourceTimeline::state() const {
    std::lock_guard lock(mutex_);
    State state;
    state.start = start_;
    state.end = start_ + static_cast<std::int64_t>(ring_.size() / 2);
    state.samples.resize(ring_.size());
    if (!state.samples.empty()) {
        ring_.copy_out(0, ring_.size(), state.samples.data());
    }
    state.late_frames = late_frames_;
    return state;
}

SourceStats open_source_stats(std::int64_t now) {
    SourceStats stats;
    stats.next_report = now + kReportIntervalHns;
    return stats;
}

std::int64_t place_packet(PlacementState& placement, SourceStats& stats, std::string_view name,
                          const PacketTiming& packet, std::int64_t clock_origin) {
    const std::int64_t now48 = mix_frames_from_hns(packet.now);
    const std::uint64_t rate = packet.rate == 0 ? kMixRate : packet.rate;
    const std::uint64_t device_frames = std::max(packet.queued, packet.frames);
    const auto backlog = static_cast<std::int64_t>(device_frames * kMixRate / rate);
    stats.max_backlog = std::max(stats.max_backlog, backlog);
    const std::int64_t estimate = now48 - backlog;

    std::int64_t position = estimate;
    bool timestamped = false;
    std::string detail;
    if (packet.device_time) {
        const std::int64_t device =
            mix_frames_from_hns(saturating_difference(*packet.device_time, clock_origin));
        const std::int64_t disagreement = saturating_difference(device, estimate);
        if (closer_than(disagreement, kTimestampToleranceFrames)) {
            position = device;
            timestamped = true;
        } else {
            detail = "off by " + std::to_string(milliseconds_from_frames(disagreement)) + " ms";
        }
    } else {
        detail = "missing";
    }

    // How far the packet arrived from where the count of frames and the
    // arrival at the last anchor put it.
    const std::int64_t arrival_gap =
        placement.expected ? estimate - placement.arrival_offset - *placement.expected : 0;
    bool contiguous = false;
    if (!packet.discontinuity && placement.expected) {
        if (placement.jittery) {
            contiguous = closer_than(arrival_gap, kJitterySnapFrames);
        } else if (timestamped && closer_than(position - *placement.expected, kSnapFrames)) {
            contiguous = true;
        } else if (closer_than(arrival_gap, kSnapFrames)) {
            // Frames lost show in both the timestamp and the arrival. Only
            // the timestamp moved: its reports wander (PipeWire's monitors
            // on a loaded machine run a few per cent ahead of the samples),
            // and chasing them would cut the sound every second or so.
            contiguous = true;
            if (timestamped) {
                placement.jittery = true;
                placement.drift = 0.0;  // what it gathered followed the wandering
                log_line("audio '" + std::string(name) +
                         "': device timestamps wander from the samples; placing by the count");
            }
        }
    }
    if (contiguous) {
        // Contiguous: the frame count places the packet and keeps the sound
        // gapless. Right after a stream starts its latency reports can take
        // a second or more to settle (PulseAudio's start far off and close
        // in), so an anchor taken then would stay off by up to the snap
        // distance for as long as the device is open: while settling, a
        // lasting mean offset moves the position, once, by that mean.
        // Later, timestamps only jitter (by several milliseconds through
        // PipeWire) and following them would break the sound every few
        // seconds for nothing. Jittery streams' timestamps are not followed.
        if (timestamped && !placement.jittery && placement.placed_frames < kSettlingFrames) {
            const double weight =
                std::min(1.0, static_cast<double>(packet.out_frames) / kDriftWindowFrames);
            const auto deviation = static_cast<double>(position - *placement.expected);
            placement.drift += (deviation - placement.drift) * weight;
        }
        position = *placement.expected;
        if (std::abs(placement.drift) > static_cast<double>(kDriftCorrectionFrames)) {
            // Settling never takes the count further from the arrival than
            // the snap distance: timestamps that wander from the start
            // would otherwise pull it along until the sound breaks.
            const std::int64_t step = std::llround(placement.drift);
            if (closer_than(arrival_gap - step, kSnapFrames)) {
                position += step;
            }
            placement.drift = 0.0;
        }
    } else {
        placement.drift = 0.0;  // anchored afresh where the packet says
        placement.arrival_offset = estimate - position;
    }
    placement.placed_frames += static_cast<std::int64_t>(packet.out_frames);
    placement.expected = position + static_cast<std::int64_t>(packet.out_frames);

    if (!detail.empty() && !placement.warned) {
        log_line("audio '" + std::string(name) + "': device timestamp " + detail +
                 " vs buffer position; using buffer position");
        placement.warned = true;
    }
    return position;
}

void report(SourceTimeline& timeline, SourceStats& stats, std::string_view name, std::int64_t now) {
    if (now <= stats.next_report) {
        return;
    }
    const auto late = static_cast<std::int64_t>(timeline.take_late_frames());
    char peak[32];
    std::snprintf(peak, sizeof peak, "%.3f", static_cast<double>(stats.peak));
    log_line("audio '" + std::string(name) + "': captured " + std::to_string(stats.packets) +
             " packets, peak " + peak + ", max backlog " +
             std::to_string(milliseconds_from_frames(stats.max_backlog)) + " ms, " +
             std::to_string(milliseconds_from_frames(late)) + " ms dropped as late");
    stats.max_backlog = 0;
    stats.next_report = now + kReportIntervalHns;
    stats.peak = 0.0f;
    stats.packets = 0;
}

}  // namespace glintora
