// Plays a generated signal into a PulseAudio server from its own thread:
// `level(t)` gives the amplitude (0 … 1) of a sine (1 kHz unless the
// options say otherwise) at monotonic time t (hns on the CLOCK_MONOTONIC
// scale), evaluated for the moment each sample is expected to leave the
// speakers, so beeps land at known moments. The options choose the sink and
// the name the stream's application has, and how far ahead it buffers.
#pragma once

#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace glintora::test {

inline std::int64_t monotonic_hns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

class TonePlayer {
  public:
    static constexpr std::uint32_t kRate = 48'000;

    struct Options {
        const char* sink = nullptr;  // null: the default sink
        double frequency = 1000.0;
        const char* application = "glintora-test";
        // What the server holds ahead of the speakers. Short keeps beeps
        // close to their moment; a steady tone that must never break under
        // a loaded machine wants more, so a late writer cannot underrun.
        std::uint32_t buffer_ms = 20;
    };

    TonePlayer(const std::string& server, std::function<double(std::int64_t)> level)
        : TonePlayer(server, std::move(level), Options{}) {}
    TonePlayer(const std::string& server, std::function<double(std::int64_t)> level,
               Options options)
        : level_(std::move(level)), frequency_(options.frequency) {
        pa_sample_spec sample_spec{PA_SAMPLE_S16LE, kRate, 2};
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = kRate / 1000 * options.buffer_ms * 4;
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(-1);
        int error = 0;
        simple_ = pa_simple_new(server.c_str(), options.application, PA_STREAM_PLAYBACK,
                                options.sink, "tone", &sample_spec, nullptr, &attr, &error);
        if (simple_ == nullptr) {
            throw std::runtime_error(std::string("cannot play: ") + pa_strerror(error));
        }
        thread_ = std::thread([this] { run(); });
    }
    ~TonePlayer() {
        stop_ = true;
        thread_.join();
        pa_simple_free(simple_);
    }
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    // False once a write failed (the server went away).
    bool playing() const { return !failed_; }

  private:
    void run() {
        constexpr std::uint32_t kChunk = kRate / 200;  // 5 ms
        std::vector<std::int16_t> chunk(kChunk * 2);
        std::uint64_t index = 0;
        while (!stop_ && !failed_) {
            int error = 0;
            const pa_usec_t latency = pa_simple_get_latency(simple_, &error);
            const std::int64_t first = monotonic_hns() + static_cast<std::int64_t>(latency) * 10;
            for (std::uint32_t i = 0; i < kChunk; ++i, ++index) {
                const std::int64_t t = first + static_cast<std::int64_t>(i) * 10'000'000 / kRate;
                const double phase = 2.0 * M_PI * frequency_ * static_cast<double>(index) / kRate;
                const auto v = static_cast<std::int16_t>(16000.0 * level_(t) * std::sin(phase));
                chunk[2 * i] = v;
                chunk[2 * i + 1] = v;
            }
            if (pa_simple_write(simple_, chunk.data(), chunk.size() * 2, &error) < 0) {
                failed_ = true;
            }
        }
    }

    std::function<double(std::int64_t)> level_;
    double frequency_ = 1000.0;
    pa_simple* simple_ = nullptr;
    std::atomic<bool> stop_{false};
    std::atomic<bool> failed_{false};
    std::thread thread_;
};

}  // namespace glintora::test
