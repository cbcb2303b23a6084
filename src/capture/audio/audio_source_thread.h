// One "audio-capture" thread: opens its source, polls it every 5 ms, turns
// each packet into stereo 48 kHz samples placed on the common time base in
// the source's timeline, reopens it at once when it moved (a default that
// changed) and two seconds after any failure until the recorder stops it.
// The timeline runs on through both: what was not recorded is silence.
// A source that joins several streams converts and places each on its own
// and sums them. The source's status cell says whether it is recorded; an
// outage is logged once when it starts and once when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/audio/audio_source_device.h"
#include "capture/audio/audio_source_status.h"
#include "capture/audio/convert.h"
#include "capture/audio/timeline.h"
#include "capture/clock.h"

namespace glintora {

inline constexpr std::int64_t kAudioPollHns = 50'000;   // 5 ms
inline constexpr std::uint32_t kAudioRetrySlices = 40;  // 40 × 50 ms

struct AudioCaptureInputs {
    std::string id;
    std::string name;
    std::shared_ptr<SourceTimeline> timeline;
    std::shared_ptr<LevelCell> level;
    std::shared_ptr<SourceStatusCell> status;  // never null
};

struct AudioCaptureServices {
    std::function<std::unique_ptr<AudioCapture>()> capture;
    Clock* clock = nullptr;  // null: the process clock
    std::function<std::int64_t()> clock_origin = frame_clock::origin;
};

// The thread body; returns once `stop` is seen.
void run_audio_capture(const AudioCaptureInputs& inputs, const AudioCaptureServices& services,
                       const std::atomic<bool>& stop);

}  // namespace glintora
