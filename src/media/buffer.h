// The replay buffer: the recently encoded video packets and AAC frames kept
// in memory, always starting on a keyframe, from which a save takes a
// snapshot of the newest stretch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/ring_queue.h"
#include "media/encoded_output.h"
#include "media/recording_gaps.h"
#include "media/shared_bytes.h"
#include "media/video_codec.h"

namespace glintora {

// The format of the video packets currently being produced.
struct VideoFormat {
    std::uint32_t width = 0;   // pixels, even
    std::uint32_t height = 0;  // pixels, even
    std::uint32_t fps = 0;     // frames per second of the capture clock
    VideoCodec codec = VideoCodec::H264;
    // The quarter turn players show the picture with, clockwise (0, 90,
    // 180 or 270): written as the track header's matrix.
    std::uint16_t rotation = 0;

    friend bool operator==(const VideoFormat&, const VideoFormat&) = default;
};

// The recorder's AAC frames carry the time of the block of sound each one
// starts with, but AAC frames overlap: decoded, a frame gives the sound of
// the block before it. Played from its first frame, recorded sound would
// come this many samples late; files skip them as priming instead.
inline constexpr std::uint32_t kRecordedAacDelayFrames = 1'024;

// One encoded unit: a video access unit or one AAC frame.
struct Packet {
    SharedBytes data;
    std::int64_t pts = 0;   // presentation time in hns
    bool keyframe = false;  // random-access point; always true for audio
};

// The most recent parameter sets one encoder instance produced.
struct ParamCache {
    std::optional<std::vector<std::uint8_t>> blob;
};

// The encoder's out-of-band sequence header (on Windows the
// MF_MT_MPEG_SEQUENCE_HEADER of its output type, with FFmpeg its extradata).
class SequenceHeaderSource {
  public:
    virtual ~SequenceHeaderSource() = default;
    // Empty when the encoder has none or it cannot be read.
    virtual std::vector<std::uint8_t> sequence_header() = 0;
};

struct SnapshotTrack {
    std::string name;
    std::vector<Packet> packets;
};

// What a save takes out of the buffer; shares packet bytes with it.
struct Snapshot {
    std::vector<Packet> video;  // starts on a keyframe
    VideoFormat format;
    std::vector<SnapshotTrack> tracks;
};

// What the video intake did with one encoder output.
struct PreparedVideoPacket {
    Packet packet;
    bool parameter_sets_in_band = false;  // the encoder's own bytes carried them
};

// Keyframe test and parameter-set handling for one encoder output: a
// keyframe always leaves carrying its parameter sets when any are known
// (from earlier keyframes in `cache`, or the encoder's sequence header).
// The bytes are copied exactly once.
PreparedVideoPacket prepare_video_packet(VideoCodec codec, std::span<const std::uint8_t> data,
                                         std::int64_t pts, bool clean_point, ParamCache& cache,
                                         SequenceHeaderSource& encoder);
// The same for bytes already in a shared block, which are kept without a
// copy unless parameter sets go in.
PreparedVideoPacket prepare_video_packet(VideoCodec codec, const SharedBytes& data,
                                         std::int64_t pts, bool clean_point, ParamCache& cache,
                                         SequenceHeaderSource& encoder);

// Sees every packet the buffer keeps, in the order it keeps them, under
// the buffer's lock: what the disk replay writes. Calls must return quickly.
class ReplayTap {
  public:
    virtual ~ReplayTap() = default;
    virtual void format_changed(const VideoFormat& format) = 0;
    virtual void video_packet(const Packet& packet) = 0;
    virtual void audio_packet(std::size_t track, const Packet& packet) = 0;
};

class ReplayBuffer {
  public:
    // Keeps (clip_seconds + 3) s of video. Audio tracks: none without
    // sources, one named after a single source, else "Mix" and one per source.
    static std::shared_ptr<ReplayBuffer> create(std::uint32_t clip_seconds,
                                                const std::vector<std::string>& source_names);

    explicit ReplayBuffer(std::uint32_t clip_seconds, const std::vector<std::string>& source_names);
    ReplayBuffer(const ReplayBuffer&) = delete;
    ReplayBuffer& operator=(const ReplayBuffer&) = delete;

    // A changed (or first) format empties the video queue.
    void set_format(const VideoFormat& format);

    // One encoder pass worth of video outputs, in order.
    void ingest_video(VideoCodec codec, const std::vector<EncodedOutput>& outputs,
                      ParamCache& cache, SequenceHeaderSource& encoder);

    // AAC frames of one track; frames for a track that does not exist are dropped.
    void push_audio(std::size_t track, const std::vector<EncodedOutput>& outputs);

    // The newest `seconds` (0: everything) of recorded time, starting on the
    // last keyframe at or before the cut; gaps in recording are closed up
    // (the media before a gap moved later, what lies inside it left out). With an `end`, the clip
    // ends there: video frames from `end` on are left out, the window is counted back from the last
    // frame kept, and every audio track stops where that frame ends (or at
    // `end`, if earlier). Absent when nothing usable is held.
    std::optional<Snapshot> snapshot(std::uint32_t seconds,
                                     std::optional<std::int64_t> end = std::nullopt) const;

    // True once the video and every audio track hold media up to `time`:
    // a frame that shows it, AAC frames that reach it.
    bool reached(std::int64_t time) const;

    // Packets held per audio track, read under the lock.
    std::vector<std::size_t> audio_packet_counts() const;

    // Set before any media arrives.
    void set_tap(std::shared_ptr<ReplayTap> tap);
    // Keeps (clip_seconds + 3) s from now on (what is held already stays
    // until it falls out of the new window).
    void set_clip_seconds(std::uint32_t clip_seconds);

    std::int64_t window_hns() const {
        std::lock_guard guard(lock_);
        return window_;
    }
    std::size_t track_count() const { return tracks_.size(); }
    // The audio tracks' names, in track order (fixed at creation).
    std::vector<std::string> track_names() const;

  private:
    struct AudioTrack {
        std::string name;
        RingQueue<Packet> packets;
    };

    // Appends unless the pts does not advance; evicts after a keyframe. A
    // gap it opens is returned (to be logged outside the lock).
    std::optional<RecordingGap> push_video_locked(Packet packet);
    // Audio already held inside a newly found gap goes.
    void drop_audio_inside_locked(const RecordingGap& gap);
    void evict_video_locked();
    void evict_audio_locked(std::int64_t cutoff);
    // Queue lengths for snapshots to size their lists before locking.
    void publish_sizes_locked();

    mutable std::mutex lock_;
    RingQueue<Packet> video_;
    std::vector<AudioTrack> tracks_;
    std::optional<VideoFormat> format_;
    RecordingGaps gaps_;  // among the video held
    std::int64_t window_;
    std::atomic<std::size_t> video_size_hint_{0};
    std::unique_ptr<std::atomic<std::size_t>[]> track_size_hints_;
    std::shared_ptr<ReplayTap> tap_;
};

}  // namespace glintora
