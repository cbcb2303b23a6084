// The platform-independent rules of the video thread: the output size, the
// retry waits after a failed pipeline run, the status texts and log lines,
// and the text form of platform errors.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace glintora {

// DXGI_ERROR_NOT_FOUND: the code of "no monitors found" on every platform, so
// the text reads the same everywhere.
inline constexpr std::uint32_t kNoMonitorsCode = 0x887A0002;
inline constexpr std::string_view kNoMonitorsMessage = "no monitors found";

// "{message} (0xXXXXXXXX)", or "0xXXXXXXXX" alone when there is no message.
std::string format_platform_error(std::string_view message, std::uint32_t code);

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Scales down only, keeps the aspect ratio to within two pixels, both sides
// even. `output_height` 0 keeps the monitor's height. Absent when the source
// is empty or the result would be.
std::optional<OutputSize> output_size(std::uint32_t source_width, std::uint32_t source_height,
                                      std::uint32_t output_height);

// How many 50 ms slices to wait after the `failures`-th failed run (counted
// from 1): 200 ms for the first three, 2 s for every later one.
inline constexpr std::int64_t kRetrySliceHns = 500'000;
std::uint32_t retry_wait_slices(std::uint32_t failures);

// Sleeps `slices` × 50 ms with `sleep` (hns), testing `stop` before each
// slice and once after the last. False when the stop flag was seen.
bool wait_slices(std::uint32_t slices, const std::atomic<bool>& stop,
                 const std::function<void(std::int64_t)>& sleep);

// "Recording {w}x{h}@{fps} {codec}", naming the requested codec too when the
// fallback was used, then " (CPU)" for a software encoder and
// " · dropping frames" while the encoder cannot keep up. Codecs by their
// display names.
std::string recording_status_text(OutputSize size, std::uint32_t fps, std::string_view used,
                                  std::string_view requested, bool cpu_encoder = false,
                                  bool dropping_frames = false);
std::string video_error_status_text(std::string_view error);

// "{codec} encoding unavailable ({error}); falling back to H.264".
std::string codec_fallback_log_line(std::string_view requested, std::string_view error);

// "video: {sw}x{sh} -> {w}x{h}@{fps} {codec} using '{encoder}' ({GPU|CPU copy})".
std::string video_started_log_line(std::uint32_t source_width, std::uint32_t source_height,
                                   OutputSize size, std::uint32_t fps, std::string_view codec,
                                   std::string_view encoder, bool gpu);

// The recorder's status line: written by the video thread, read by the
// interface. Beside it, while frames are being dropped, how many frames a
// second the encoder actually gets through (0 while it keeps up).
class StatusText {
  public:
    // `on_change` runs on the thread that changed the text, after the change
    // and outside the lock.
    explicit StatusText(std::string initial = {}, std::function<void()> on_change = {})
        : text_(std::move(initial)), on_change_(std::move(on_change)) {}
    void set(std::string text) {
        {
            std::lock_guard lock(mutex_);
            if (text_ == text) {
                return;
            }
            text_ = std::move(text);
        }
        if (on_change_) {
            on_change_();
        }
    }
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set_sustained_fps(double fps) { sustained_fps_.store(fps, std::memory_order_relaxed); }
    double sustained_fps() const { return sustained_fps_.load(std::memory_order_relaxed); }

  private:
    mutable std::mutex mutex_;
    std::string text_;
    std::atomic<double> sustained_fps_{0};
    const std::function<void()> on_change_;
};

}  // namespace glintora
