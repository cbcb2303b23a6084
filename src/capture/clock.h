// The process-wide monotonic clock every media time is stamped from, the
// pacing schedule of the video thread, and the small clock seam that lets
// threads run on a simulated clock in tests.
#pragma once

#include <cstdint>

namespace glintora {

inline constexpr std::int64_t kHnsPerSecond = 10'000'000;
inline constexpr std::int64_t kHnsPerMillisecond = 10'000;
// Audio positions count 48 kHz frames ("mix frames") on the same clock.
inline constexpr std::int64_t kMixRate = 48'000;

namespace frame_clock {

// Hns since the clock's origin. The first call of the process fixes the origin;
// later calls take no lock.
std::int64_t now();

// The counter reading, in hns on the counter's own scale, at the first use.
// Device timestamps on that scale become clock readings by subtracting it.
std::int64_t origin();

// Blocks the calling thread for at least `hns`, with sub-millisecond
// resolution where the platform offers it. Zero or less returns at once.
void sleep(std::int64_t hns);

}  // namespace frame_clock

// counter × 10,000,000 / frequency, truncated toward zero, without the
// intermediate product overflowing (frequency ≥ 1).
std::int64_t hns_from_counter(std::int64_t counter, std::int64_t frequency);

// A clock reading (hns) as a position in mix frames, truncated toward zero;
// exact and free of overflow for every 64-bit input.
std::int64_t mix_frames_from_hns(std::int64_t hns);

// A position in mix frames as hns, truncated toward zero; exact, and free of
// intermediate overflow for every position whose result fits in 64 bits.
std::int64_t hns_from_mix_frames(std::int64_t frames);

// The clock as the threads that pace themselves see it: the process clock in
// the program, a simulated one in tests.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t now() = 0;
    virtual void sleep(std::int64_t hns) = 0;
};

// The process clock behind the seam (frame_clock::now and frame_clock::sleep).
Clock& process_clock();

// Paces the video thread at a fixed frame rate from clock readings alone.
class FrameSchedule {
  public:
    // `fps` below 1 is taken as 1.
    explicit FrameSchedule(std::uint32_t fps);

    struct Due {
        std::int64_t time = 0;      // the due frame's sample time
        bool encode = false;        // false until the first image has arrived
        std::uint32_t skipped = 0;  // deadlines passed over to reach this one
    };

    void start(std::int64_t now);
    // Milliseconds to wait for a new image before the deadline: 0 … 50.
    int wait_timeout(std::int64_t now) const;
    void image_captured() { have_image_ = true; }
    // Called once the deadline has passed: the due frame, and the next
    // deadline. A thread that fell behind gets the newest deadline that has
    // passed: the ones before it are skipped, so the frame it encodes is
    // stamped close to when its picture was taken and times stay on the
    // schedule's grid.
    Due advance(std::int64_t now);

    std::uint32_t interval() const { return interval_; }
    std::int64_t deadline() const { return deadline_; }
    bool have_image() const { return have_image_; }

  private:
    std::uint32_t interval_;
    std::int64_t deadline_ = 0;
    bool have_image_ = false;
};

}  // namespace glintora
