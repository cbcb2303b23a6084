// The scripted recorder devices the memory harnesses share: a clock that
// runs faster than real time, a desktop whose picture always changes, an
// H.264-shaped encoder at a chosen bitrate and tone sources.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio/audio_source.h"
#include "capture/audio/audio_source_device.h"
#include "capture/capture.h"
#include "capture/capture_thread.h"
#include "capture/clock.h"
#include "capture/transform.h"

namespace glintora::bench {

constexpr std::uint32_t kFps = 60;
constexpr std::uint32_t kVideoKbps = 20'000;
constexpr std::uint32_t kGopFrames = 2 * kFps;
// A keyframe weighs this many ordinary frames.
constexpr std::uint32_t kKeyframeWeight = 8;

// Stream time runs `speed` times faster than the steady clock; sleeps are
// shortened to match, so every thread paces itself exactly as it would in
// real time, only sooner.
class FastClock final : public Clock {
  public:
    explicit FastClock(double speed) : speed_(speed), start_(std::chrono::steady_clock::now()) {}
    std::int64_t now() override {
        const auto elapsed = std::chrono::steady_clock::now() - start_;
        const auto hns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count() / 100;
        return static_cast<std::int64_t>(static_cast<double>(hns) * speed_);
    }
    void sleep(std::int64_t hns) override {
        if (hns <= 0) {
            return;
        }
        const auto real_ns = static_cast<std::int64_t>(static_cast<double>(hns) * 100.0 / speed_);
        std::this_thread::sleep_for(std::chrono::nanoseconds(real_ns));
    }

  private:
    double speed_;
    std::chrono::steady_clock::time_point start_;
};

// The screen changes continuously: every wait ends with a new image.
class ScriptedDuplication final : public DesktopDuplication {
  public:
    explicit ScriptedDuplication(Clock& clock) : clock_(clock) {}
    std::uint32_t source_width() const override { return 1920; }
    std::uint32_t source_height() const override { return 1080; }
    Status prepare_output(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    Result<AcquireOutcome> acquire(int timeout_ms) override {
        clock_.sleep(static_cast<std::int64_t>(timeout_ms) * kHnsPerMillisecond);
        return AcquireOutcome::NewImage;
    }
    Result<std::unique_ptr<Sample>> convert(std::uint64_t, bool) override {
        return std::unique_ptr<Sample>(std::make_unique<MemorySample>());
    }

  private:
    Clock& clock_;
};

class ScriptedDesktop final : public DesktopCapture {
  public:
    explicit ScriptedDesktop(Clock& clock) : clock_(clock) {}
    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t) override {
        return std::unique_ptr<DesktopDuplication>(std::make_unique<ScriptedDuplication>(clock_));
    }

  private:
    Clock& clock_;
};

// H.264-shaped access units at the requested bitrate: an IDR with its
// parameter sets in band every 2 s, slices of equal size in between.
class ScriptedEncoder final : public FrameEncoder {
  public:
    explicit ScriptedEncoder(std::uint32_t bitrate_kbps) {
        const double gop_bytes = bitrate_kbps * 1000.0 / 8.0 * kGopFrames / kFps;
        delta_bytes_ = static_cast<std::size_t>(gop_bytes / (kGopFrames - 1 + kKeyframeWeight));
        key_bytes_ = delta_bytes_ * kKeyframeWeight;
    }
    const std::string& name() const override { return name_; }
    bool gpu() const override { return false; }
    bool cpu() const override { return true; }
    // Keyframes come every 2 s whatever is asked.
    void request_keyframe() override {}
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        const bool key = frames_++ % kGopFrames == 0;
        // Sizes vary frame to frame as a real encoder's do (uniform within
        // +-75% of the mean, keyframes +-25%), so the allocator sees the
        // same mix of sizes it would in the program.
        random_ = random_ * 6364136223846793005u + 1442695040888963407u;
        const double unit = static_cast<double>(random_ >> 11) / 9007199254740992.0;
        const double factor = key ? 0.75 + 0.5 * unit : 0.25 + 1.5 * unit;
        const auto size =
            static_cast<std::size_t>(static_cast<double>(key ? key_bytes_ : delta_bytes_) * factor);
        // The encoder's own packet, copied out and released as libavcodec's is.
        std::vector<std::uint8_t> packet;
        if (key) {
            packet = {0, 0, 0,    1,    0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0, 0,
                      0, 1, 0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0, 0,    0,    0,    1, 0x65};
        } else {
            packet = {0, 0, 0, 1, 0x41};
        }
        // Slice data that holds no start code.
        packet.resize(size, 0xA5);
        outputs.push_back(
            EncodedOutput{{packet.begin(), packet.end()}, frame.time().value_or(0), key});
        return true;
    }
    Status pump(std::vector<EncodedOutput>&) override { return {}; }
    std::vector<std::uint8_t> sequence_header() override { return {}; }

    std::size_t delta_bytes() const { return delta_bytes_; }
    std::size_t key_bytes() const { return key_bytes_; }

  private:
    std::string name_ = "scripted H.264";
    std::uint64_t frames_ = 0;
    std::uint64_t random_ = 1;
    std::size_t delta_bytes_ = 0;
    std::size_t key_bytes_ = 0;
};

// A 48 kHz float stereo source handing out 10 ms packets of a tone as the
// clock makes them due, with device times on the clock's own scale.
class ToneStream final : public AudioCaptureStream {
  public:
    ToneStream(Clock& clock, double frequency) : clock_(clock) {
        // 1 kHz and 600 Hz both repeat within one 480-frame packet.
        for (std::uint32_t i = 0; i < kPacketFrames; ++i) {
            const auto v = static_cast<float>(
                0.3 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 48'000.0));
            samples_[2 * i] = v;
            samples_[2 * i + 1] = v;
        }
    }
    const std::string& friendly_name() const override { return name_; }
    bool loopback() const override { return true; }
    AudioStreamFormat format() const override { return {SampleFormat::F32, 2, 48'000}; }
    Status start() override {
        start_ = mix_frames_from_hns(clock_.now());
        return {};
    }
    Result<std::optional<AudioPacket>> next_packet() override {
        const std::int64_t due = mix_frames_from_hns(clock_.now()) - start_;
        if (due - produced_ < kPacketFrames) {
            return std::optional<AudioPacket>();
        }
        AudioPacket packet;
        packet.data = reinterpret_cast<const std::uint8_t*>(samples_.data());
        packet.bytes = sizeof samples_;
        packet.frames = kPacketFrames;
        packet.queued = static_cast<std::uint32_t>(due - produced_);
        packet.device_time = hns_from_mix_frames(start_ + produced_);
        return std::optional<AudioPacket>(packet);
    }
    Status release_packet() override {
        produced_ += kPacketFrames;
        return {};
    }
    // A tone that never moves and always plays.
    bool moved() override { return false; }
    bool waiting() const override { return false; }

  private:
    static constexpr std::uint32_t kPacketFrames = 480;
    Clock& clock_;
    std::string name_ = "scripted tone";
    std::array<float, 2 * kPacketFrames> samples_{};
    std::int64_t start_ = 0;
    std::int64_t produced_ = 0;
};

class ToneCapture final : public AudioCapture {
  public:
    explicit ToneCapture(Clock& clock) : clock_(clock) {}
    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view id,
                                                     const std::atomic<bool>&) override {
        const double frequency = id == kDefaultInputId ? 600.0 : 1000.0;
        return std::unique_ptr<AudioCaptureStream>(std::make_unique<ToneStream>(clock_, frequency));
    }

  private:
    Clock& clock_;
};

}  // namespace glintora::bench
