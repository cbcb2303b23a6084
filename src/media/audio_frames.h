// The sound a streaming writer places: every track's frame times are known
// before the first byte is written (the index is sized and the tracks are
// interleaved by them), but a frame's bytes are fetched only when it is
// written, so a long clip's sound need not be held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "media/buffer.h"

namespace glintora {

class AudioFrameSource {
  public:
    virtual ~AudioFrameSource() = default;
    virtual std::size_t frame_count(std::size_t track) const = 0;
    // Rising within a track.
    virtual std::int64_t frame_pts(std::size_t track, std::size_t frame) const = 0;
    // The frame's bytes, valid until the next call; an error when they
    // cannot be had.
    virtual Result<std::span<const std::uint8_t>> read_frame(std::size_t track,
                                                             std::size_t frame) = 0;
};

// Frames already in memory.
class PacketFrameSource final : public AudioFrameSource {
  public:
    explicit PacketFrameSource(std::vector<std::span<const Packet>> tracks)
        : tracks_(std::move(tracks)) {}

    std::size_t frame_count(std::size_t track) const override { return tracks_[track].size(); }
    std::int64_t frame_pts(std::size_t track, std::size_t frame) const override {
        return tracks_[track][frame].pts;
    }
    Result<std::span<const std::uint8_t>> read_frame(std::size_t track,
                                                     std::size_t frame) override {
        return tracks_[track][frame].data.span();
    }

  private:
    std::vector<std::span<const Packet>> tracks_;
};

}  // namespace glintora
