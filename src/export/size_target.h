// An export that must fit a size (a chat's upload limit): the video and
// sound bitrates that land under it, and the picture size, stepped down
// when the bits per pixel would be too few to look acceptable.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace glintora {

// The page's choices: "Fit 10 MB", "Fit 25 MB", "Fit 50 MB" (decimal
// megabytes, so the file also fits limits counted in MiB).
inline constexpr std::uint64_t kBytesPerMb = 1'000'000;

// Targets below this hold too little to plan for.
inline constexpr std::uint64_t kSmallestSizeTarget = 500'000;

// Below this many bits per pixel a step down in lines looks better.
inline constexpr double kLowestBitsPerPixel = 0.04;

// The video bitrate below which no picture size is worth making.
inline constexpr std::uint32_t kLowestTargetVideoKbps = 150;

// A size target's sound: one stereo track re-encoded at 128 kbit/s, or at
// 96 when 128 would take more than a tenth of the target (long stretches
// in small targets), where the picture needs the bits more.
inline constexpr std::uint32_t kTargetAudioKbps = 128;
inline constexpr std::uint32_t kTightTargetAudioKbps = 96;
inline constexpr double kLargestAudioShare = 0.10;

struct SizeTargetInput {
    std::uint64_t target_bytes = 0;
    std::int64_t length_hns = 0;  // the selection
    std::uint32_t width = 0;      // the output before any step down (crop applied)
    std::uint32_t height = 0;
    std::uint32_t fps = 60;
    bool has_sound = false;  // the clip has a sound track
};

struct SizeTargetPlan {
    std::uint32_t video_kbps = 0;    // mean, and the encoder's cap
    std::uint32_t buffer_kbits = 0;  // the encoder's rate buffer
    std::uint32_t width = 0;         // even; the crop's shape kept
    std::uint32_t height = 0;        // 1080, 720, 480, or the output's own when lower
    std::uint32_t audio_kbps = 0;    // the one sound track's rate; 0 without sound

    friend bool operator==(const SizeTargetPlan&, const SizeTargetPlan&) = default;
};

// The sound's rate for a target and a selection's length (hns).
std::uint32_t size_target_audio_kbps(std::uint64_t target_bytes, std::int64_t length_hns);

// What the file's bytes are spent on, fixed costs first: the header and
// sample tables, then the sound, then the video at a capped rate with room
// for its rate buffer. An error when even the lowest video rate does not fit.
Result<SizeTargetPlan> plan_size_target(const SizeTargetInput& input);

// "10M", "25MB", "1.5 GB", "800k", "10000000": bytes, decimal units.
Result<std::uint64_t> parse_size_text(std::string_view text);

}  // namespace glintora
