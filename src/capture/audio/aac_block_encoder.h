// The platform's AAC-LC encoder as the audio path sees it: 48 kHz stereo
// 16-bit PCM in blocks of 1024 frames, raw AAC frames (no ADTS) out.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "media/encoded_output.h"

namespace glintora {

inline constexpr std::size_t kAacBlockFrames = 1024;
inline constexpr std::int64_t kAacBlockDurationHns = 213'333;

class AacBlockEncoder {
  public:
    virtual ~AacBlockEncoder() = default;

    // Submits one block of 1024 interleaved left/right frames stamped `time_hns`
    // (duration 213,333 hns) and returns the frames that came out: possibly
    // none, possibly several.
    virtual Result<std::vector<EncodedOutput>> encode_pcm(
        std::span<const std::int16_t, 2 * kAacBlockFrames> pcm, std::int64_t time_hns) = 0;
};

// Creates the platform's AAC encoder at `bitrate_kbps` (implemented per platform).
Result<std::unique_ptr<AacBlockEncoder>> create_aac_block_encoder(std::uint32_t bitrate_kbps);

}  // namespace glintora
