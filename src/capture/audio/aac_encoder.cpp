/*
 * Converts float blocks to 16-bit PCM, encodes them and hands the frames to a track sink.
 * encode_and_store is the step for each block: it calls encode_block, which converts, stamps and
 * encodes, then pushes encoder.outputs if there are any. The first error sets encoder.failed, and
 * nothing here clears it. Encoders should come from make_aac_encoder, because encode_block uses
 * the runner without checking it for null.
 */
#include "capture/audio/aac_encoder.h"

#include <algorithm>
#include <array>
#include <string>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "base/log.h"
#include "capture/clock.h"

namespace glintora {

Result<AacEncoder> make_aac_encoder(const AacEncoderFactory& factory, std::uint32_t bitrate_kbps) {
    // Calling an empty std::function would throw instead of returning an error.
    if (!factory) {
        return Error{"no AAC encoder"};
    }
    auto runner = factory(bitrate_kbps);
    if (!runner) {
        return runner.error();
    }
    // A successful Result can still hold a null pointer.
    if (!*runner) {
        return Error{"no AAC encoder"};
    }
    AacEncoder encoder;
    encoder.runner = std::move(*runner);
    return encoder;
}

std::int16_t pcm_from_float(float sample) {
    // NaN (possible from a float device) would make the conversion undefined.
    const float number = sample == sample ? sample : 0.0f;
    const float clamped = std::min(std::max(number, -1.0f), 1.0f);
    // 0.5 gives 16383.5 and so 16383; -1 gives -32767, so -32768 never occurs.
    return static_cast<std::int16_t>(static_cast<std::int32_t>(clamped * 32767.0f));
}

void pcm_block_from_float(std::span<const float, 2 * kAacBlockFrames> samples,
                          std::span<std::int16_t, 2 * kAacBlockFrames> pcm) {
#if defined(__SSE2__) || defined(_M_X64)
    // The same steps four samples at a time; compilers will not vectorise
    // the scalar form because the conversion may trap.
    const __m128 low = _mm_set1_ps(-1.0f);
    const __m128 high = _mm_set1_ps(1.0f);
    const __m128 full_scale = _mm_set1_ps(32767.0f);
    const auto convert_four = [&](const float* from) {
        __m128 value = _mm_loadu_ps(from);
        // The ordered comparison yields all ones for numbers and zeros for NaN. It must come
        // before the clamp, where _mm_max_ps would turn NaN into -1, a full-scale sample.
        value = _mm_and_ps(value, _mm_cmpord_ps(value, value));  // NaN → 0
        value = _mm_min_ps(_mm_max_ps(value, low), high);
        return _mm_cvttps_epi32(_mm_mul_ps(value, full_scale));
    };
    // Each pass takes eight samples, so 2048 samples make 256 passes with no remainder to handle.
    static_assert(2 * kAacBlockFrames % 8 == 0);
    for (std::size_t i = 0; i < samples.size(); i += 8) {
        // Packing saturates to 16 bits, but the clamped values already fit; the first four samples
        // stay in front.
        const __m128i packed =
            _mm_packs_epi32(convert_four(&samples[i]), convert_four(&samples[i + 4]));
        // The unaligned store is needed because the span promises only the alignment of its 16-bit
        // elements.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&pcm[i]), packed);
    }
#else
    std::transform(samples.begin(), samples.end(), pcm.begin(), pcm_from_float);
#endif
}

std::int64_t block_time_hns(std::int64_t position) {
    return hns_from_mix_frames(position);
}

Status encode_block(AacEncoder& encoder, std::int64_t position,
                    std::span<const float, 2 * kAacBlockFrames> samples) {
    std::array<std::int16_t, 2 * kAacBlockFrames> pcm;
    pcm_block_from_float(samples, pcm);
    // Cleared first so that a failed encode does not leave the previous block's frames behind.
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
    // An encoder may return nothing for a block; skipping the push spares the sink a locked
    // operation.
    if (!encoder.outputs.empty()) {
        sink.push_audio(track, encoder.outputs);
    }
}

}  // namespace glintora
