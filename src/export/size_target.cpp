/*
 * Works out how an export fits into a byte limit, and reads such a limit from text.
 * plan_size_target() takes the container's overhead and the sound from the target first, turns a
 * share of the rest into a video bitrate, then lowers the picture's height in steps while that
 * rate is too thin for its pixels.
 */
#include "export/size_target.h"

#include <cmath>
#include <string>

namespace glintora {
namespace {

constexpr double kHnsPerSecond = 10'000'000.0;

// The MP4's fixed part (boxes, names) and its per-sample table entries, with
// room to spare: sizes, times, composition offsets and chunk offsets.
constexpr double kHeaderBytes = 64 * 1024;
constexpr double kBytesPerVideoSample = 24;
constexpr double kBytesPerAudioSample = 16;
constexpr double kAacFramesPerSecond = 48'000.0 / 1'024.0;

// Rate control lands near its mean, under its cap; this keeps a margin for
// what the cap does not bound (the first buffer's worth).
constexpr double kVideoShare = 0.94;
constexpr double kBufferSeconds = 0.5;

constexpr std::uint32_t kLineSteps[] = {1080, 720, 480};

std::uint32_t even(double value) {
    return static_cast<std::uint32_t>(std::max(2.0, std::floor(value / 2) * 2));
}

std::string megabytes(std::uint64_t bytes) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f MB", static_cast<double>(bytes) / kBytesPerMb);
    return buffer;
}

}  // namespace

std::uint32_t size_target_audio_kbps(std::uint64_t target_bytes, std::int64_t length_hns) {
    const double seconds = static_cast<double>(length_hns) / kHnsPerSecond;
    const double bytes_at_full = kTargetAudioKbps * 1000.0 / 8 * seconds;
    return bytes_at_full > kLargestAudioShare * static_cast<double>(target_bytes)
               ? kTightTargetAudioKbps
               : kTargetAudioKbps;
}

Result<SizeTargetPlan> plan_size_target(const SizeTargetInput& input) {
    if (input.target_bytes < kSmallestSizeTarget) {
        return Error{"A size target must be at least " + megabytes(kSmallestSizeTarget) + "."};
    }
    if (input.length_hns <= 0 || input.width < 2 || input.height < 2 || input.fps == 0) {
        return Error{"Nothing to export."};
    }
    const double seconds = static_cast<double>(input.length_hns) / kHnsPerSecond;
    SizeTargetPlan plan;
    plan.audio_kbps =
        input.has_sound ? size_target_audio_kbps(input.target_bytes, input.length_hns) : 0;
    // Ten seconds at 60 fps with sound come to 65,536 + 14,400 + 7,500 = 87,436 bytes.
    const double overhead =
        kHeaderBytes + seconds * input.fps * kBytesPerVideoSample +
        (input.has_sound ? seconds * kAacFramesPerSecond * kBytesPerAudioSample : 0.0);
    const double budget_bits = (static_cast<double>(input.target_bytes) - overhead) * 8;

    // The sound, re-encoded at a constant rate, is spent first.
    const double video_bits = (budget_bits - plan.audio_kbps * 1000.0 * seconds) * kVideoShare;
    // The extra half second leaves room for the encoder's buffer: 63,000,000 bits over 10 s give
    // 6,000 kbps, not 6,300, and a buffer of 3,000 kbits.
    const double video_bps = video_bits / (seconds + kBufferSeconds);
    // When overhead and sound exceed the target the rate is negative; it is refused here too,
    // before the casts to unsigned below.
    if (video_bps < kLowestTargetVideoKbps * 1000.0) {
        return Error{megabytes(input.target_bytes) + " is too small for " +
                     std::to_string(static_cast<long long>(std::ceil(seconds))) +
                     " s of video: pick a shorter stretch or a larger size."};
    }
    plan.video_kbps = static_cast<std::uint32_t>(video_bps / 1000);
    plan.buffer_kbits = static_cast<std::uint32_t>(plan.video_kbps * kBufferSeconds);

    plan.width = even(input.width);
    plan.height = even(input.height);
    const auto bits_per_pixel = [&](std::uint32_t width, std::uint32_t height) {
        return video_bps / (static_cast<double>(width) * height * input.fps);
    };
    for (const std::uint32_t lines : kLineSteps) {
        if (bits_per_pixel(plan.width, plan.height) >= kLowestBitsPerPixel) {
            break;
        }
        // A step never enlarges the picture: a 720-line clip can only go to 480.
        if (lines >= plan.height) {
            continue;
        }
        // Scaled from the input each time, so rounding does not add up: 1080 x 1920 becomes 606 x
        // 1080. After 480 the loop ends with that size, even if the bits per pixel are still low.
        const double scale = static_cast<double>(lines) / input.height;
        plan.width = even(input.width * scale);
        plan.height = lines;
    }
    return plan;
}

Result<std::uint64_t> parse_size_text(std::string_view text) {
    const auto refuse = [&] {
        return Error{"\"" + std::string(text) +
                     "\" is not a size: give a number of megabytes such as 10M or 25MB"};
    };
    std::size_t i = 0;
    double value = 0;
    bool any_digit = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // A double does not wrap: a very long run of digits grows towards infinity and is refused
        // by the upper limit below.
        value = value * 10 + (text[i] - '0');
        any_digit = true;
    }
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value += (text[i] - '0') * scale;
            scale /= 10;
            any_digit = true;
        }
    }
    // Lets "10." and ".5M" through, but not "." or "M".
    if (!any_digit) {
        return refuse();
    }
    while (i < text.size() && text[i] == ' ') {
        ++i;
    }
    std::string unit;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unit += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    }
    double factor = 0;
    // A bare number is bytes, so 10 means ten bytes, while 1.5M means 1,500,000. Text after the
    // unit, even a space, is part of `unit` and gets refused.
    if (unit.empty() || unit == "B") {
        factor = 1;
    } else if (unit == "K" || unit == "KB") {
        factor = 1e3;
    } else if (unit == "M" || unit == "MB") {
        factor = 1e6;
    } else if (unit == "G" || unit == "GB") {
        factor = 1e9;
    } else {
        return refuse();
    }
    const double bytes = std::floor(value * factor);
    if (!(bytes >= 1) || bytes > 1e15) {
        return refuse();
    }
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace glintora
