/*
 * Mixes the sources' timelines block by block and passes the results to the AAC encoders.
 * run_audio_mixer opens the mixer, then repeatedly sleeps, reads the clock, mixes up to a delayed
 * target and reports when due. Each block is taken from every source at the same position, scaled
 * in a shared scratch buffer and encoded for its own track if there is one; the mix is encoded
 * last. Peaks build up across blocks until a report clears them.
 */
#include "capture/audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>

#include "base/log.h"

namespace glintora {
namespace {

// The fixed-size span does not check the length; the vector must hold a full block, as open
// arranges for block_ and scratch_.
std::span<float, kMixBlockSamples> whole_block(std::vector<float>& samples) {
    return std::span<float, kMixBlockSamples>(samples.data(), kMixBlockSamples);
}

// Scales one source's block by its volume in place, adds it to the mix and
// returns the largest magnitude after volume (NaN skipped). Partial maxima
// per lane keep the loop free of one long comparison chain.
float scale_into_mix(float* __restrict samples, float* __restrict mix, float volume) {
    constexpr std::size_t kLanes = 8;
    // There is no loop for leftovers, so the block must divide evenly into lanes.
    static_assert(kMixBlockSamples % kLanes == 0);
    float lanes[kLanes] = {};
    for (std::size_t i = 0; i < kMixBlockSamples; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const float scaled = samples[i + k] * volume;
            samples[i + k] = scaled;
            // The sum is not clipped: sources at 0.8 and 0.7 give 1.5.
            mix[i + k] += scaled;
            // Written as a comparison so NaN keeps the lane and it maps to maxps.
            const float magnitude = std::fabs(scaled);
            lanes[k] = magnitude > lanes[k] ? magnitude : lanes[k];
        }
    }
    return *std::max_element(std::begin(lanes), std::end(lanes));
}

// The same for a source left out of the mix: scaled for its own track only.
float scale_in_place(float* samples, float volume) {
    constexpr std::size_t kLanes = 8;
    float lanes[kLanes] = {};
    for (std::size_t i = 0; i < kMixBlockSamples; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const float scaled = samples[i + k] * volume;
            samples[i + k] = scaled;
            const float magnitude = std::fabs(scaled);
            lanes[k] = magnitude > lanes[k] ? magnitude : lanes[k];
        }
    }
    return *std::max_element(std::begin(lanes), std::end(lanes));
}

std::string bracketed_peaks(std::span<const float> peaks) {
    std::string text = "[";
    for (std::size_t i = 0; i < peaks.size(); ++i) {
        char value[32];
        // snprintf stops at the buffer's size, so an enormous peak is cut short in the log rather
        // than overrunning value.
        std::snprintf(value, sizeof value, "%.3f", static_cast<double>(peaks[i]));
        text += (i == 0 ? "" : ", ");
        text += value;
    }
    return text + "]";
}

std::string bracketed_counts(const std::vector<std::size_t>& counts) {
    std::string text = "[";
    for (std::size_t i = 0; i < counts.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(counts[i]);
    }
    return text + "]";
}

}  // namespace

Result<AudioMixer> AudioMixer::open(const MixerInputs& inputs, const AacEncoderFactory& factory) {
    if (!inputs.sink) {
        return Error{"no audio track sink"};
    }
    AudioMixer mixer;
    // Two sources with per_source set need three encoders; without it there is only the mix.
    const std::size_t count = inputs.per_source ? inputs.sources.size() + 1 : 1;
    for (std::size_t i = 0; i < count; ++i) {
        auto encoder = make_aac_encoder(factory, inputs.bitrate_kbps);
        if (!encoder) {
            return encoder.error();
        }
        mixer.encoders_.push_back(std::move(*encoder));
    }
    mixer.sources_ = inputs.sources;
    mixer.sink_ = inputs.sink;
    mixer.block_.assign(kMixBlockSamples, 0.0f);
    mixer.scratch_.assign(kMixBlockSamples, 0.0f);
    // Sized for every source even when only the mix is encoded, because produce_block records a
    // peak for each.
    mixer.peaks_.assign(inputs.sources.size() + 1, 0.0f);
    mixer.position_ = inputs.start_position;
    return mixer;
}

void AudioMixer::mix_until(std::int64_t target) {
    // Only whole blocks are produced: from position 0, a target of 2,500 gives two blocks and
    // leaves position at 2,048. After a stall, one call catches up on all the blocks due.
    while (position_ + static_cast<std::int64_t>(kMixBlockFrames) <= target) {
        produce_block();
    }
}

void AudioMixer::produce_block() {
    const auto block = whole_block(block_);
    const auto scratch = whole_block(scratch_);
    std::fill(block.begin(), block.end(), 0.0f);
    const bool per_source = encoders_.size() > 1;
    // A lone source's track is its own, not a mix it could be left out of.
    const bool lone_source = sources_.size() == 1;
    for (std::size_t j = 1; j <= sources_.size(); ++j) {
        const MixerSource& source = sources_[j - 1];
        // Called for sources outside the mix too, since it also discards the frames it passes. It
        // overwrites all of scratch, with silence where the timeline has nothing.
        source.timeline->take_block(position_, scratch);
        const float volume = source.volume->load();
        const float peak = lone_source || source.volume->in_mix()
                               ? scale_into_mix(scratch.data(), block.data(), volume)
                               : scale_in_place(scratch.data(), volume);
        peaks_[j] = std::max(peaks_[j], peak);
        // Must happen before the next source is taken, which reuses scratch.
        if (per_source) {
            encode_and_store(encoders_[j], position_, scratch, j, *sink_);
        }
    }
    // Measured once every source has been added, as the peak of a sum cannot be worked out from
    // the separate peaks.
    peaks_[0] = std::max(peaks_[0], peak_of(block));
    encode_and_store(encoders_[0], position_, block, 0, *sink_);
    position_ += static_cast<std::int64_t>(kMixBlockFrames);
}

void AudioMixer::start_reports(std::int64_t now) {
    // Call this before report_if_due; next_report_ starts at 0, which would make a report due at
    // once.
    next_report_ = now + kReportIntervalHns;
}

void AudioMixer::report_if_due(std::int64_t now) {
    if (now <= next_report_) {
        return;
    }
    log_line("audio encoder: peak mix/sources " + bracketed_peaks(peaks_) +
             ", buffered AAC packets per track " + bracketed_counts(sink_->audio_packet_counts()));
    std::fill(peaks_.begin(), peaks_.end(), 0.0f);
    // Counted from now rather than from the missed deadline, so a late pass does not cause a burst
    // of reports.
    next_report_ = now + kReportIntervalHns;
}

void run_audio_mixer(const MixerInputs& inputs, Clock& clock, const std::atomic<bool>& stop,
                     const AacEncoderFactory& factory) {
    auto mixer = AudioMixer::open(inputs, factory);
    if (!mixer) {
        log_line("AAC encoder unavailable: " + mixer.message());
        return;
    }
    mixer->start_reports(clock.now());
    // The loop tests stop at the end, so at least one pass runs even if it is already set.
    do {
        clock.sleep(kMixerSleepHns);
        const std::int64_t now = clock.now();
        // With the clock at mix frame 96,000 the target is 72,000. A block lasts about 21.3 ms
        // against a 20 ms sleep, so some passes produce none.
        mixer->mix_until(mix_frames_from_hns(now) - kMixerDelayFrames);
        mixer->report_if_due(now);
    } while (!stop.load());
}

}  // namespace glintora
