// Each audio source's samples on the recorder's common time base: where a
// packet belongs (from the device's timestamp or the time it was fetched),
// the ring the capture thread appends to and the mixer takes blocks from,
// and the source's periodic statistics line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace glintora {

// 1024 stereo frames: the mixer's block.
inline constexpr std::size_t kMixBlockFrames = 1024;
inline constexpr std::size_t kMixBlockSamples = 2 * kMixBlockFrames;
// 10 s of stereo at 48 kHz.
inline constexpr std::size_t kTimelineMaxSamples = 960'000;
// Offsets up to this many frames either way count as contiguous.
inline constexpr std::int64_t kPushToleranceFrames = 480;
// Closer than this to the expected position, a packet is snapped to it.
inline constexpr std::int64_t kSnapFrames = 960;
// A device timestamp this far (or further) from the estimate is not trusted.
inline constexpr std::int64_t kTimestampToleranceFrames = 4'801;
// For the first seconds of a device open, while its latency reports
// settle, snapped packets follow the device's timestamps on average: the
// mean gap (over about kDriftWindowFrames) between where they say a packet
// starts and where the count of frames puts it moves the position in one
// step once it is wider than kDriftCorrectionFrames.
inline constexpr std::int64_t kSettlingFrames = 5 * 48'000;
inline constexpr std::int64_t kDriftWindowFrames = 48'000;
inline constexpr std::int64_t kDriftCorrectionFrames = 240;
// Streams whose timestamps wander (a sink input's monitor through PipeWire:
// they run ahead of the samples by a few per cent and jump back by a graph
// cycle or more) are placed by their timestamps only when they start or
// come back: after that by the count of their frames, for as long as the
// time they arrive says they are within this distance of it. Any stream
// becomes one the first time its timestamp leaves the count by the snap
// distance while its arrival stays within it.
inline constexpr std::int64_t kJitterySnapFrames = 4'800;
inline constexpr std::int64_t kReportIntervalHns = 300'000'000;

// Interleaved float samples in a ring that grows up to a fixed maximum and
// then keeps only the newest samples.
class SampleRing {
  public:
    explicit SampleRing(std::size_t max_samples) : max_(max_samples) {}

    std::size_t size() const { return size_; }
    // Appends `zeros` zero samples and then `samples`; returns how many of the
    // oldest samples had to go to stay within the maximum.
    std::uint64_t append(std::uint64_t zeros, std::span<const float> samples);
    void drop_front(std::size_t count);
    // Adds `samples` into the samples from `offset` on; they must all exist.
    void add(std::size_t offset, std::span<const float> samples);
    void copy_out(std::size_t offset, std::size_t count, float* destination) const;

  private:
    void reserve(std::size_t wanted);
    void write(const float* source, std::size_t count);  // null source: zeros

    std::vector<float> buffer_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
    std::size_t max_;
};

// One source's ring of stereo 48 kHz samples and the position of its first
// frame. Shared by the source's capture thread and the mixer; every
// operation takes the timeline's own lock once.
class SourceTimeline {
  public:
    explicit SourceTimeline(std::int64_t start_position);

    // Appends one packet's output samples placed at `position`: a gap beyond
    // the tolerance becomes silence, data more than the tolerance behind the
    // end is dropped and counted as late.
    void push(std::int64_t position, std::span<const float> samples);

    // For a source that joins several streams, each placed on its own:
    // adds one packet of a stream into what the timeline holds at
    // `position`, with silence between the end and a packet beyond it.
    // `stream_end` is where the stream's previous packet ended (absent for
    // its first), and is moved on: as `push` places packets, one within the
    // tolerance of it follows on, one further behind adds only what is new
    // (a stream never sums with itself). What lies before the start
    // (already taken by the mixer) is dropped too; both count as late.
    void mix_in(std::optional<std::int64_t>& stream_end, std::int64_t position,
                std::span<const float> samples);

    // Fills `destination` with frames position … position + 1023 (silence
    // where there are none) and discards everything before the block's end.
    void take_block(std::int64_t position, std::span<float, kMixBlockSamples> destination);

    // Frames dropped as late since the previous call.
    std::uint64_t take_late_frames();

    struct State {
        std::int64_t start = 0;
        std::int64_t end = 0;
        std::vector<float> samples;
        std::uint64_t late_frames = 0;
    };
    // A copy of everything, for diagnostics and tests.
    State state() const;

  private:
    mutable std::mutex mutex_;
    SampleRing ring_{kTimelineMaxSamples};
    std::int64_t start_;
    std::uint64_t late_frames_ = 0;
};

// Per device open, owned by the capture thread.
struct PlacementState {
    std::optional<std::int64_t> expected;  // where the next packet should start
    double drift = 0.0;              // mean of device timestamp minus expected position, in frames
    std::int64_t placed_frames = 0;  // output frames placed since the device opened
    bool warned = false;             // the timestamp warning was logged
    bool jittery = false;            // see kJitterySnapFrames
    // Jittery streams: how far the packet's arrival put it after where it
    // was placed, at the last anchor.
    std::int64_t arrival_offset = 0;
};

// Per device open, owned by the capture thread.
struct SourceStats {
    std::uint64_t packets = 0;
    float peak = 0.0f;
    std::int64_t max_backlog = 0;  // mix frames
    std::int64_t next_report = 0;  // clock reading
};

// Fresh statistics for a device opened at clock reading `now`.
SourceStats open_source_stats(std::int64_t now);

// What the capture thread knows about one packet.
struct PacketTiming {
    std::int64_t now = 0;         // clock reading after the packet went back to the device
    std::uint32_t queued = 0;     // device frames waiting when it was fetched, itself included
    std::uint32_t frames = 0;     // the packet's device frames
    std::uint32_t rate = 48'000;  // device rate in Hz; 0 is taken as 48 kHz
    std::optional<std::int64_t> device_time;  // first frame, hns on the counter's scale
    bool discontinuity = false;
    std::uint64_t out_frames = 0;  // frames the conversion produced
};

// The position of the packet's first output frame. `clock_origin` is
// frame_clock::origin() (a parameter so tests can place packets on a
// simulated clock). Logs the timestamp warning once per device open.
std::int64_t place_packet(PlacementState& placement, SourceStats& stats, std::string_view name,
                          const PacketTiming& packet, std::int64_t clock_origin);

// Writes the source's statistics line once its report is due, then starts
// the next period.
void report(SourceTimeline& timeline, SourceStats& stats, std::string_view name, std::int64_t now);

}  // namespace glintora
