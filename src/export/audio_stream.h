// Sound decoded and encoded a frame at a time, so an export's re-mixed
// sound never lies whole in memory: an ADTS stream's decoder that is fed
// one frame per step, and an AAC encoder fed one block of 1024 stereo
// frames at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "base/result.h"
#include "capture/transform_runner.h"
#include "media/buffer.h"

namespace glintora {

struct AacCodecs;

// Each decoded chunk: where it starts, in 48 kHz sample frames from the
// stream's offset (an exact count: 100 ns units would drift by a third of
// one per AAC frame), and its interleaved stereo samples.
using ChunkSink = std::function<void(std::int64_t frames, std::span<const float> stereo)>;

// The time of AAC frame `frame` of a stream starting at `offset`: 1024
// samples each, counted exactly (truncated only once, not per frame).
std::int64_t aac_frame_time(std::int64_t offset, std::int64_t frame);

// Interleaved sound of `channels` channels in the WAVE order as stereo:
// mono to both sides, 5.1 and the other layouts down-mixed with the
// standard coefficients (centre and surrounds at -3 dB, LFE left out).
void downmix_to_stereo(std::span<const float> samples, std::uint16_t channels,
                       std::vector<float>& stereo);

// Frame i of the stream is at aac_frame_time(offset, i) and is decoded
// when it lies before `window_end` and no more than two frames before
// `window_start`. `config` is the stream's AudioSpecificConfig (empty: AAC-LC
// stereo); the decoded sound comes out as stereo whatever its layout.
class AdtsFrameDecoder {
  public:
    // The error is "No AAC decoder available: {}".
    static Result<AdtsFrameDecoder> open(std::span<const std::uint8_t> bytes, std::int64_t offset,
                                         std::int64_t window_start, std::int64_t window_end,
                                         const AacCodecs& codecs,
                                         std::span<const std::uint8_t> config = {});

    std::int64_t offset() const { return offset_; }

    bool done() const { return done_; }
    // The time of the next frame fed (nothing before it is still to come,
    // less the decoder's delay); the largest value once done.
    std::int64_t next_time() const {
        return done_ ? std::numeric_limits<std::int64_t>::max() : time_of(next_);
    }
    // Feeds the next frame of the window, or drains once there is none,
    // handing what comes out to `chunk`.
    Status step(const ChunkSink& chunk);

  private:
    AdtsFrameDecoder(TransformRunner runner, bool pcm16, std::uint16_t channels,
                     std::vector<std::span<const std::uint8_t>> payloads, std::int64_t offset,
                     std::int64_t window_start, std::int64_t window_end);
    std::int64_t time_of(std::size_t frame) const;
    Status deliver(const ChunkSink& chunk);

    TransformRunner runner_;
    bool pcm16_ = false;
    std::uint16_t channels_ = 2;
    std::vector<std::span<const std::uint8_t>> payloads_;
    std::int64_t offset_ = 0;
    std::int64_t window_end_ = 0;
    std::size_t next_ = 0;
    bool done_ = false;
    std::vector<SamplePtr> decoded_;
    std::vector<std::uint8_t> scratch_;
    std::vector<float> decoded_samples_;
    std::vector<float> stereo_;
};

// Encodes interleaved stereo at 192 kbps as `channels` (2, or 1: the two
// sides averaged), block n stamped at n x 1024 frames.
class PcmTrackEncoder {
  public:
    // The error is "No AAC encoder available: {}".
    static Result<PcmTrackEncoder> open(const AacCodecs& codecs, std::uint32_t kbps,
                                        std::uint16_t channels = 2);
    // One block of 1024 stereo frames (2048 values).
    Status add(std::span<const float> block);
    // Drains the encoder; the packets of every block, in order.
    Result<std::vector<Packet>> finish();

  private:
    PcmTrackEncoder(TransformRunner runner, std::uint16_t channels)
        : runner_(std::move(runner)), channels_(channels) {}
    Status take();

    TransformRunner runner_;
    std::uint16_t channels_ = 2;
    std::vector<SamplePtr> pending_;
    std::vector<Packet> packets_;
    std::int64_t blocks_ = 0;
};

}  // namespace glintora
