// The platform's AAC encoder and decoder as transform runners, for callers
// that need more than block encoding (draining at the end of an export,
// decoding audio back).
#pragma once

#include <cstdint>

#include "base/result.h"
#include "capture/transform_runner.h"

namespace glintora {

inline constexpr std::uint32_t kAacSampleRate = 48'000;
inline constexpr std::uint32_t kAacChannels = 2;
// 1024 interleaved stereo frames of 16-bit PCM.
inline constexpr std::uint32_t kAacBlockBytes = 4096;

// 48 kHz stereo 16-bit PCM in, raw AAC-LC frames (no ADTS) out, at
// `bitrate_kbps`. The runner is named "AAC" and is streaming. Each output
// carries the time of the input block it starts with.
Result<TransformRunner> create_aac_encoder_runner(std::uint32_t bitrate_kbps);

// Raw AAC-LC frames of 48 kHz stereo in (AudioSpecificConfig 0x11 0x90),
// interleaved 32-bit float stereo out (16-bit PCM where the platform's
// decoder offers no float: the runner's current output subtype says which).
// The runner is named "AAC decoder".
Result<TransformRunner> create_aac_decoder_runner();

}  // namespace glintora
