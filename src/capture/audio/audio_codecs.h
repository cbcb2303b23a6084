// The platform's AAC encoder and decoder as transform runners, for callers
// that need more than block encoding (draining at the end of an export,
// decoding audio back).
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"
#include "capture/transform_runner.h"

namespace glintora {

inline constexpr std::uint32_t kAacSampleRate = 48'000;
inline constexpr std::uint32_t kAacChannels = 2;
// 1024 interleaved stereo frames of 16-bit PCM.
inline constexpr std::uint32_t kAacBlockBytes = 4096;

// 48 kHz 16-bit PCM of `channels` (1 or 2) interleaved in, raw AAC-LC
// frames (no ADTS) out, at `bitrate_kbps`. The runner is named "AAC" and
// is streaming. Each output carries the time of the input block it starts
// with.
Result<TransformRunner> create_aac_encoder_runner(std::uint32_t bitrate_kbps,
                                                  std::uint32_t channels);

// Raw AAC frames of 48 kHz sound described by `config` (an
// AudioSpecificConfig; empty: AAC-LC stereo, 0x11 0x90) in, interleaved
// 32-bit float out with every channel of the sound in the WAVE order (front
// left, front right, centre, LFE, back left, back right, ...), or 16-bit
// PCM where the platform's decoder offers no float (the runner's current
// output subtype says which). The runner is named "AAC decoder".
Result<TransformRunner> create_aac_decoder_runner(std::span<const std::uint8_t> config);

}  // namespace glintora
