// The audio path's side of an AAC encoder: float blocks become 16-bit PCM
// stamped on the clock, and the frames that come out go to the replay
// buffer's audio track. The encoder itself is the platform's
// (aac_block_encoder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "capture/audio/aac_block_encoder.h"
#include "media/encoded_output.h"

namespace glintora {

// Where AAC frames go: the replay buffer's audio tracks.
class AudioTrackSink {
  public:
    virtual ~AudioTrackSink() = default;
    // One locked operation per call, with everything one encode produced.
    virtual void push_audio(std::size_t track, const std::vector<EncodedOutput>& outputs) = 0;
    // Packets held per audio track, read under the buffer's lock.
    virtual std::vector<std::size_t> audio_packet_counts() = 0;
};

// Makes one platform encoder at a bitrate; the program passes
// create_aac_block_encoder, tests pass fakes.
using AacEncoderFactory =
    std::function<Result<std::unique_ptr<AacBlockEncoder>>(std::uint32_t bitrate_kbps)>;

struct AacEncoder {
    std::unique_ptr<AacBlockEncoder> runner;
    std::vector<EncodedOutput> outputs;  // what the last encode call produced
    bool failed = false;                 // an encode failed: skipped from then on
};

// Makes an encoder through `factory`; a factory that returns no encoder is
// an error.
Result<AacEncoder> make_aac_encoder(const AacEncoderFactory& factory, std::uint32_t bitrate_kbps);

// Full scale is ±32767: each sample is clamped to −1 … 1, scaled and
// truncated toward zero. This is the only clipping stage of the audio path.
// NaN becomes 0.
std::int16_t pcm_from_float(float sample);

// pcm_from_float over one block.
void pcm_block_from_float(std::span<const float, 2 * kAacBlockFrames> samples,
                          std::span<std::int16_t, 2 * kAacBlockFrames> pcm);

// The sample time of a block whose first frame is at `position` (48 kHz).
std::int64_t block_time_hns(std::int64_t position);

// Encodes one block of 1024 stereo frames; afterwards `outputs` holds the
// frames that came out (possibly none, possibly several).
Status encode_block(AacEncoder& encoder, std::int64_t position,
                    std::span<const float, 2 * kAacBlockFrames> samples);

// The mixer's hand-off: encodes unless the encoder has failed before, and
// pushes what came out to `track`. An encode error is logged once and
// silences this track for the rest of the run; other tracks go on.
void encode_and_store(AacEncoder& encoder, std::int64_t position,
                      std::span<const float, 2 * kAacBlockFrames> samples, std::size_t track,
                      AudioTrackSink& sink);

}  // namespace glintora
