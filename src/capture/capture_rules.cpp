/*
 * Turns plain numbers and strings into the output size, the retry decisions and the user-visible
 * text of a recording. Nothing here keeps state between calls, and the stop flag and sleep
 * function come from the caller. The video thread asks for a size before it opens an encoder,
 * builds its messages from the result, and feeds the wait count into the interruptible wait after
 * a failed run.
 */
#include "capture/capture_rules.h"

#include <cstdio>

namespace glintora {

std::string format_platform_error(std::string_view message, std::uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    if (message.empty()) {
        return hex;
    }
    std::string text(message);
    text += " (";
    text += hex;
    text += ')';
    return text;
}

std::optional<OutputSize> output_size(std::uint32_t source_width, std::uint32_t source_height,
                                      std::uint32_t output_height) {
    if (source_width == 0 || source_height == 0) {
        return std::nullopt;
    }
    // A requested height at or above the source falls back to the source height, so the picture is
    // never enlarged.
    std::uint32_t height =
        (output_height == 0 || output_height >= source_height) ? source_height : output_height;
    // Rounded down before the width is derived, so the ratio follows the height really used:
    // 1366x768 at 721 gives height 720, then 720 * 1366 / 768 = 1280.
    height &= ~1u;
    // The product is taken in 64 bits because two large 32-bit sides can overflow 32 bits.
    const std::uint64_t scaled = std::uint64_t{height} * source_width / source_height;
    const auto width = static_cast<std::uint32_t>(scaled) & ~1u;
    // Rounding can empty a tiny source: a height of 1 becomes 0.
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    return OutputSize{width, height};
}

std::uint32_t retry_wait_slices(std::uint32_t failures) {
    return failures < 4 ? 4 : 40;
}

bool wait_slices(std::uint32_t slices, const std::atomic<bool>& stop,
                 const std::function<void(std::int64_t)>& sleep) {
    // With zero slices nothing sleeps and the result depends on the final stop test alone.
    for (std::uint32_t i = 0; i < slices; ++i) {
        if (stop.load()) {
            return false;
        }
        sleep(kRetrySliceHns);
    }
    return !stop.load();
}

std::string recording_status_text(OutputSize size, std::uint32_t fps, std::string_view used,
                                  std::string_view requested, bool software) {
    std::string text = "Recording " + std::to_string(size.width) + "x" +
                       std::to_string(size.height) + "@" + std::to_string(fps) + " " +
                       std::string(used);
    if (software) {
        text += " (CPU)";
    }
    if (used != requested) {
        text += " (" + std::string(requested) + " not supported by this GPU)";
    }
    return text;
}

bool is_software_encoder(std::string_view name) {
    return name.starts_with("lib");
}

std::string video_error_status_text(std::string_view error) {
    return "Video error: " + std::string(error);
}

std::string codec_fallback_log_line(std::string_view requested, std::string_view error) {
    return std::string(requested) + " encoding unavailable (" + std::string(error) +
           "); falling back to H.264";
}

std::string video_started_log_line(std::uint32_t source_width, std::uint32_t source_height,
                                   OutputSize size, std::uint32_t fps, std::string_view codec,
                                   std::string_view encoder, bool gpu) {
    return "video: " + std::to_string(source_width) + "x" + std::to_string(source_height) + " -> " +
           std::to_string(size.width) + "x" + std::to_string(size.height) + "@" +
           std::to_string(fps) + " " + std::string(codec) + " using '" + std::string(encoder) +
           "' (" + (gpu ? "GPU" : "CPU copy") + ")";
}

}  // namespace glintora
