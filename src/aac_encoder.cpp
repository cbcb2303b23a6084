/*
 * Turns blocks of interleaved float samples into AAC packets through a runner supplied by a
 * factory, and hands the packets to a sink. Each block is converted to 16-bit PCM, stamped with a
 * time derived from its frame position, and encoded into an output list that the next block
 * replaces. The first encoding error is logged and latches the encoder as failed, so later blocks
 * are dropped silently.
 */
#include "aac_encoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "clock.h"
#include "log.h"

namespace glintora {

Result<AacEncoder> make_aac_encoder(const AacEncoderFactory& factory, std::uint32_t bitrate_kbps) {
    if (!factory) {
        return Error{"no AAC encoder"};
    }
    auto runner = factory(bitrate_kbps);
    if (!runner) {
        return runner.error();
    }
    // A factory can succeed and still return an empty pointer, which would otherwise be
    // dereferenced at the first block.
    if (!*runner) {
        return Error{"no AAC encoder"};
    }
    AacEncoder encoder;
    encoder.runner = std::move(*runner);
    return encoder;
}

std::int16_t pcm_from_float(float sample) {
    // A NaN from a float device would make the conversion undefined.
    if (std::isnan(sample)) {
        return 0;
    }
    const float clamped = std::min(std::max(sample, -1.0f), 1.0f);
    // The cast drops the fraction: 0.5 becomes 16383, and the ends are 32767 and -32767, so -32768
    // never occurs.
    return static_cast<std::int16_t>(clamped * 32767.0f);
}

std::int64_t block_time_hns(std::int64_t position) {
    return hns_from_mix_frames(position);
}

Status encode_block(AacEncoder& encoder, std::int64_t position,
                    std::span<const float, 2 * kAacBlockFrames> samples) {
    std::array<std::int16_t, 2 * kAacBlockFrames> pcm;
    std::transform(samples.begin(), samples.end(), pcm.begin(), pcm_from_float);
    // Cleared before encoding so that a failure leaves no packets from the previous block behind.
    encoder.outputs.clear();
    auto outputs = encoder.runner->encode_pcm(pcm, block_time_hns(position));
    if (!outputs) {
        return outputs.error();
    }
    encoder.outputs = std::move(*outputs);
    return {};
}

void encode_and_store(AacEncoder& encoder, std::int64_t position,
                      std::span<const float, 2 * kAacBlockFrames> samples, std::size_t track,
                      AudioTrackSink& sink) {
    if (encoder.failed) {
        return;
    }
    if (auto status = encode_block(encoder, position, samples); !status) {
        log_line("AAC encode failed on track " + std::to_string(track) + ": " + status.message());
        encoder.failed = true;
        return;
    }
    // A block may yield no packet yet; the sink is then not called.
    if (!encoder.outputs.empty()) {
        sink.push_audio(track, encoder.outputs);
    }
}

}  // namespace glintora
