// The mixer thread ("audio-encode"): takes 1024-frame blocks out of every
// source's timeline half a second behind the clock, applies the volumes,
// sums the sources that are in the mix, and hands the mix (and, with two or
// more sources, each source's own block after its volume, in the mix or
// not) to the AAC encoders.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.h"
#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/aac_encoder.h"
#include "capture/audio/convert.h"
#include "capture/audio/timeline.h"
#include "capture/clock.h"

namespace glintora {

// How far behind the clock the mixer works: late packets up to about half a
// second are still mixed.
inline constexpr std::int64_t kMixerDelayFrames = 24'000;
inline constexpr std::int64_t kMixerSleepHns = 200'000;  // 20 ms

struct MixerSource {
    std::shared_ptr<SourceTimeline> timeline;  // never null
    std::shared_ptr<const VolumeCell> volume;  // never null; also says "in the mix"
};

// What the recorder hands the mixer thread.
struct MixerInputs {
    std::vector<MixerSource> sources;      // settings order
    std::shared_ptr<AudioTrackSink> sink;  // the replay buffer's audio tracks
    std::int64_t start_position = 0;       // the recorder's start, mix frames
    std::uint32_t bitrate_kbps = 128;
    bool per_source = false;  // one more encoder per source (two or more sources)
};

class AudioMixer {
  public:
    // Makes the encoders in index order (track 0 the mix, track j source j);
    // the first that cannot be made is the error.
    static Result<AudioMixer> open(const MixerInputs& inputs, const AacEncoderFactory& factory);

    // Produces every block that ends at or before `target`.
    void mix_until(std::int64_t target);
    // Mixes, encodes and stores the block at position() and moves on by 1024.
    void produce_block();

    // The first report is due 30 s after `now`.
    void start_reports(std::int64_t now);
    // Writes the peaks and buffered packet counts once the report is due.
    void report_if_due(std::int64_t now);

    std::int64_t position() const { return position_; }
    std::size_t encoder_count() const { return encoders_.size(); }
    // Index 0 the mix, j source j, since the last report.
    std::span<const float> peaks() const { return peaks_; }

  private:
    AudioMixer() = default;

    std::vector<MixerSource> sources_;
    std::shared_ptr<AudioTrackSink> sink_;
    std::vector<AacEncoder> encoders_;
    std::vector<float> block_;
    std::vector<float> scratch_;
    std::vector<float> peaks_;
    std::int64_t position_ = 0;
    std::int64_t next_report_ = 0;
};

// The thread body: runs until `stop` is seen after a pass. When an encoder
// cannot be made it logs "AAC encoder unavailable: {error}" and returns; the
// capture threads go on and their timelines keep only their newest 10 s.
void run_audio_mixer(const MixerInputs& inputs, Clock& clock, const std::atomic<bool>& stop,
                     const AacEncoderFactory& factory = create_aac_block_encoder);

}  // namespace glintora
