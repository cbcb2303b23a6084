// What the video thread tracks beside its frame schedule: when the encoder
// must be asked for a keyframe so that keyframes stay at most two seconds of
// clock time apart however many frames are lost, and how many due frames it
// lost over the last seconds, which tells the user it cannot keep up.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "capture/clock.h"

namespace glintora {

// The longest stretch of clock time between two keyframes. A saved clip
// starts on the keyframe at or before the wanted start, so this bounds how
// much longer than asked a clip can be.
inline constexpr std::int64_t kMaxKeyframeGap = 2 * kHnsPerSecond;

class KeyframePacer {
  public:
    // Called for every frame about to be submitted, in order; true when that
    // frame must be a keyframe: the frame after it, at the current frame
    // spacing, would otherwise lie more than kMaxKeyframeGap after the last
    // keyframe. The first frame of an encoder is a keyframe of its own.
    bool force_before(std::int64_t time);
    // A keyframe the encoder produced (on its own or when asked).
    void keyframe_seen(std::int64_t time);

  private:
    std::optional<std::int64_t> last_keyframe_;
    std::optional<std::int64_t> last_frame_;
};

// Due frames lost (deadlines skipped, frames the encoder refused) per second
// of clock time, over the last kDropWindowSeconds.
inline constexpr int kDropWindowSeconds = 5;

class DropMeter {
  public:
    explicit DropMeter(std::uint32_t fps);

    // A due frame at `time`: `lost` frames were given up before it, and
    // `encoded` is false when this one was given up too. More than a
    // second's worth given up at once is a pause, not a loss.
    void record(std::int64_t time, std::uint32_t lost, bool encoded);

    // Lost and encoded frames per second over the window up to the last record.
    double lost_per_second() const;
    double encoded_per_second() const;
    // True while the loss rate is at least 5% of the frame rate (and at
    // least one frame a second): the encoder cannot keep up.
    bool dropping() const;

  private:
    struct Bucket {
        std::int64_t second = -1;
        std::uint32_t lost = 0;
        std::uint32_t encoded = 0;
    };
    double per_second(std::uint32_t Bucket::*field) const;

    std::uint32_t fps_;
    std::array<Bucket, kDropWindowSeconds> buckets_{};
    std::int64_t newest_second_ = -1;
};

// How long the encoder must keep dropping frames (or keep up) before the
// status line says so: a start-up hiccup or one slow second does not make
// the note flicker.
inline constexpr std::int64_t kDroppingNoteHold = 3 * kHnsPerSecond;

// A yes/no that takes a new answer only once that answer has held for
// `hold` of clock time without a break.
class SteadyFlag {
  public:
    explicit SteadyFlag(std::int64_t hold) : hold_(hold) {}
    // The answer at `time`; returns the flag's value after it.
    bool update(bool answer, std::int64_t time);
    bool value() const { return value_; }

  private:
    std::int64_t hold_;
    bool value_ = false;
    std::optional<std::int64_t> differing_since_;
};

}  // namespace glintora
