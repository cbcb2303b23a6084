#include "export/export_audio.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "base/durable_file.h"
#include "base/log.h"
#include "base/unicode_text.h"
#include "capture/audio/aac_encoder.h"
#include "capture/audio/audio_codecs.h"
#include "capture/clock.h"
#include "media/adts.h"
#include "media/buffer.h"
#include "saving/sidecar.h"

namespace glintora {
namespace {

// Floats in one encoder block: two interleaved channels, so 2048 for a block of 1024 frames.
constexpr std::size_t kBlockValues = 2 * kAacBlockFrames;

// Rounds towards minus infinity, where C++ division rounds towards zero: -1 / 10 is 0, but
// floor_div(-1, 10) is -1. The divisor must be positive, since only the value's sign is tested.
std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// The gains as the log shows them: "[1.0, 0.8]".
std::string gain_list(std::span<const float> gains) {
    std::string text = "[";
    for (std::size_t i = 0; i < gains.size(); ++i) {
        std::array<char, 32> digits{};
        // Without a precision, to_chars writes the shortest text that reads back as the same
        // float, so 0.8f shows as 0.8, and 32 characters hold any float.
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), gains[i]).ptr;
        std::string number(digits.data(), end);
        // A whole number comes out bare, as "1", and gets ".0". The "e" and "n" leave exponents
        // such as 1e-05, and inf and nan, as they are.
        if (number.find_first_of(".en") == std::string::npos) {
            number += ".0";
        }
        text += (i == 0 ? "" : ", ") + number;
    }
    return text + "]";
}

// The sources left out of the mix, as the log shows them: ", left out of
// the mix [2]" (counted from 1); empty when every source is in it.
std::string mix_choice_text(const std::vector<bool>& in_mix) {
    std::string text;
    for (std::size_t i = 0; i < in_mix.size(); ++i) {
        if (!in_mix[i]) {
            text += (text.empty() ? "" : ", ") + std::to_string(i + 1);
        }
    }
    return text.empty() ? text : ", left out of the mix [" + text + "]";
}

// Puts an ADTS header before each packet, because the clip's samples are bare AAC frames and
// AdtsFrameDecoder reads an ADTS stream. The packets' times are lost here, so the caller passes
// the first one to the decoder.
std::vector<std::uint8_t> join_as_adts(const std::vector<Packet>& packets) {
    std::size_t total = 0;
    for (const Packet& packet : packets) {
        total += kAdtsHeaderSize + packet.data.size();
    }
    std::vector<std::uint8_t> joined(total);
    std::uint8_t* out = joined.data();
    for (const Packet& packet : packets) {
        write_adts_header(out, packet.data.size());
        // An empty vector may have a null data(), which memcpy must not be given even for zero
        // bytes.
        if (!packet.data.empty()) {
            std::memcpy(out + kAdtsHeaderSize, packet.data.data(), packet.data.size());
        }
        out += kAdtsHeaderSize + packet.data.size();
    }
    return joined;
}

// Mixed sound on its way to its encoder: sources add at positions from the
// selection's start, and whole blocks leave once no source can add to them
// any more, so only a few blocks are ever held.
class MixedTrack {
  public:
    MixedTrack(PcmTrackEncoder encoder, std::size_t frames)
        : encoder_(std::move(encoder)), frames_(frames) {}

    // Position may be negative or run past the end; only frames from base_ up to frames_ are kept.
    // With base_ at 1024, a 1024-frame chunk at 1500 ends at 2524, so the window must hold 1500
    // frames and the chunk goes in at window frame 476.
    void add(std::int64_t position, std::span<const float> stereo, float gain) {
        const auto count = static_cast<std::int64_t>(stereo.size() / 2);
        const std::int64_t end =
            std::min<std::int64_t>(position + count, static_cast<std::int64_t>(frames_));
        // Nothing of the chunk is left to add: it lies before the start or in blocks already
        // encoded. This also keeps the subtraction below from going negative before its cast to an
        // unsigned size.
        if (end <= static_cast<std::int64_t>(base_)) {
            return;
        }
        const auto needed = static_cast<std::size_t>(end - static_cast<std::int64_t>(base_));
        // The window only grows here, as another source may already have added sound further on.
        // New frames start silent.
        if (window_.size() < 2 * needed) {
            window_.resize(2 * needed, 0.0f);
        }
        add_scaled(window_, position - static_cast<std::int64_t>(base_), stereo, gain);
    }

    // Encodes the whole blocks before frame `position`.
    Status flush_before(std::int64_t position) {
        const std::int64_t limit =
            std::min<std::int64_t>(position, static_cast<std::int64_t>(frames_));
        // A block leaves only when it ends at or before the limit: a limit of 2500 sends the
        // blocks at 0 and 1024 and stops at 2048. The cap at frames_ leaves a last partial block
        // to finish().
        while (static_cast<std::int64_t>(base_ + kAacBlockFrames) <= limit) {
            if (Status sent = send_block(); !sent) {
                return sent;
            }
        }
        return {};
    }

    // The rest, padded with silence to a whole block.
    Result<std::vector<Packet>> finish() {
        // A track of 2500 frames ends as three blocks, the last with 452 frames of sound.
        // Stretches no source reached are encoded as silence, and a track of no frames sends no
        // block.
        while (base_ < frames_) {
            if (Status sent = send_block(); !sent) {
                return sent.error();
            }
        }
        return encoder_.finish();
    }

  private:
    Status send_block() {
        // The window can be shorter than a block when the sources ended early or have a gap, so
        // silence fills it up.
        if (window_.size() < kBlockValues) {
            window_.resize(kBlockValues, 0.0f);
        }
        if (Status added = encoder_.add(std::span<const float>(window_.data(), kBlockValues));
            !added) {
            return added;
        }
        // The window's first value must stay frame base_, so the erase and the step of base_
        // belong together. Both wait until the encoder has taken the block.
        window_.erase(window_.begin(), window_.begin() + kBlockValues);
        base_ += kAacBlockFrames;
        return {};
    }

    PcmTrackEncoder encoder_;
    std::size_t frames_ = 0;
    std::size_t base_ = 0;  // the first frame not yet encoded
    // Interleaved stereo from frame base_ on; empty until something is added.
    std::vector<float> window_;
};

// A decoded source and the tracks it is added to, each at its own gain (a
// source left out of the mix is added to the mix at 0 and to its own track
// at its volume).
struct MixTarget {
    MixedTrack* track = nullptr;
    float gain = 1.0f;
};
struct MixInput {
    AdtsFrameDecoder decoder;
    std::vector<MixTarget> targets;
};

// Decodes the inputs side by side, earliest first, into their targets.
Status mix_into(std::vector<MixInput>& inputs, std::span<MixedTrack* const> tracks,
                const Selection& selection) {
    for (;;) {
        MixInput* next = nullptr;
        for (MixInput& input : inputs) {
            if (!input.decoder.done() &&
                (next == nullptr || input.decoder.next_time() < next->decoder.next_time())) {
                next = &input;
            }
        }
        if (next == nullptr) {
            return {};
        }
        // The source's offset is rounded to a sample once; its frames then
        // follow it sample for sample.
        const std::int64_t base = mix_position(next->decoder.offset(), selection.start);
        Status stepped =
            next->decoder.step([&](std::int64_t frames, std::span<const float> stereo) {
                for (const MixTarget& target : next->targets) {
                    target.track->add(base + frames, stereo, target.gain);
                }
            });
        if (!stepped) {
            return stepped;
        }
        // No decoder gives sound from before its next frame, less a margin
        // for the decoder's own delay.
        std::int64_t ready = std::numeric_limits<std::int64_t>::max();
        for (const MixInput& input : inputs) {
            if (!input.decoder.done()) {
                ready = std::min(ready, input.decoder.next_time());
            }
        }
        if (ready == std::numeric_limits<std::int64_t>::max()) {
            continue;
        }
        const std::int64_t position = mix_position(ready - kAdtsPreRollHns, selection.start);
        for (MixedTrack* track : tracks) {
            if (Status flushed = track->flush_before(position); !flushed) {
                return flushed;
            }
        }
    }
}

Result<MixedTrack> open_mixed_track(const Selection& selection, const AacCodecs& codecs,
                                    std::uint32_t kbps, std::uint16_t channels = 2) {
    auto encoder = PcmTrackEncoder::open(codecs, kbps, channels);
    if (!encoder) {
        return encoder.error();
    }
    return MixedTrack(std::move(encoder).value(), mix_frame_count(selection));
}

Result<std::vector<ExportAudioTrack>> remix(
    const std::filesystem::path& clip, const Sidecar& sidecar, std::size_t clip_audio_tracks,
    const Selection& selection, std::span<const float> gains, const std::vector<bool>& in_mix,
    const AacCodecs& codecs, std::uint32_t single_track_kbps) {
    const std::filesystem::path folder = sidecar_dir(clip);
    std::vector<std::string> files;
    for (const Sidecar::Source& source : sidecar.sources) {
        auto bytes = read_whole_file(folder / path_from_utf8(source.file));
        if (!bytes) {
            return Error{"Couldn't read the audio for " + source.name + ": " + bytes.message()};
        }
        files.push_back(std::move(bytes).value());
    }
    std::vector<MixInput> inputs;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // The recorder's frames: each decodes to the block before its time.
        const std::int64_t sound_start =
            sidecar.sources[i].offset_hns - hns_from_mix_frames(kRecordedAacDelayFrames);
        auto decoder = AdtsFrameDecoder::open(
            std::span(reinterpret_cast<const std::uint8_t*>(files[i].data()), files[i].size()),
            sound_start, selection.start, selection.end, codecs);
        if (!decoder) {
            return decoder.error();
        }
        inputs.push_back({std::move(decoder).value(), {}});
    }
    // A clip saved with separate tracks gets them back, re-balanced, unless
    // the file is to hold the mix alone.
    const bool single = single_track_kbps != 0;
    const std::uint32_t kbps = single ? single_track_kbps : kExportAudioKbps;
    std::vector<MixedTrack> mixed;
    const std::size_t count = 1 + (clip_audio_tracks > 1 && !single ? sidecar.sources.size() : 0);
    mixed.reserve(count);
    for (std::size_t t = 0; t < count; ++t) {
        auto track = open_mixed_track(selection, codecs, kbps);
        if (!track) {
            return track.error();
        }
        mixed.push_back(std::move(track).value());
    }
    std::vector<MixedTrack*> all;
    for (MixedTrack& track : mixed) {
        all.push_back(&track);
    }
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        inputs[i].targets.push_back({&mixed[0], in_mix[i] ? gains[i] : 0.0f});
        if (count > 1) {
            inputs[i].targets.push_back({&mixed[1 + i], gains[i]});
        }
    }
    if (Status mixed_in = mix_into(inputs, all, selection); !mixed_in) {
        return mixed_in.error();
    }
    std::vector<ExportAudioTrack> tracks;
    for (std::size_t t = 0; t < count; ++t) {
        auto packets = mixed[t].finish();
        if (!packets) {
            return packets.error();
        }
        tracks.push_back({t == 0 ? std::string(kMixTrackName) : sidecar.sources[t - 1].name,
                          2,
                          std::move(packets).value(),
                          kAacEncoderPriming,
                          {},
                          {},
                          kbps});
    }
    log_line("export: re-mixed " + std::to_string(sidecar.sources.size()) +
             " sources with volumes " + gain_list(gains) + mix_choice_text(in_mix));
    return tracks;
}

// The samples of a track copied for a selection: from the one whose sound
// the selection starts in, with the one before it so the decoder has the
// frame it overlaps; the sound before the start is skipped by the edit list.
struct CopiedStretch {
    std::size_t first = 0;
    std::int64_t first_time = 0;  // the first sample's presentation time (hns)
    std::uint32_t skipped = 0;    // samples of it and its successor before the start
};

// With samples at 0, 213,333, 426,667 and 640,000 hns and a start of 500,000, the third holds the
// start. Copying begins at the second, so 286,667 hns lie before the start and skipped is 1376.
CopiedStretch copied_stretch(const Mp4Track& track, const Selection& selection) {
    CopiedStretch stretch;
    std::optional<std::size_t> at_start;
    std::size_t first_inside = track.samples.size();
    for (std::size_t i = 0; i < track.samples.size(); ++i) {
        const std::int64_t time = sample_time_hns(track, track.samples[i]);
        // The search stops at the first sample after the start, so it relies on samples being in
        // time order.
        if (time <= selection.start) {
            at_start = i;
        } else {
            first_inside = i;
            break;
        }
    }
    // The fallback is the first sample after the start. If there is none, this is the sample count
    // and nothing is copied.
    stretch.first = first_inside;
    if (at_start) {
        const Mp4Sample& sample = track.samples[*at_start];
        // A timescale of 0 would divide by zero below.
        const std::uint32_t timescale = std::max<std::uint32_t>(track.timescale, 1);
        // The product needs 64 bits: 1024 x 10,000,000 is already too large for 32.
        const std::int64_t end =
            sample_time_hns(track, sample) +
            static_cast<std::int64_t>(std::uint64_t{sample.duration} * kHnsPerSecond / timescale);
        // Sound that ends before the start (a gap in it) is not copied.
        if (end > selection.start) {
            // The track's very first sample has none before it.
            stretch.first = *at_start > 0 ? *at_start - 1 : *at_start;
        }
    }
    if (stretch.first < track.samples.size()) {
        stretch.first_time = sample_time_hns(track, track.samples[stretch.first]);
        if (stretch.first_time < selection.start) {
            // Rounded to the nearest 48 kHz sample by adding half a second's worth of hns before
            // dividing.
            stretch.skipped = static_cast<std::uint32_t>(
                ((selection.start - stretch.first_time) * kAacSampleRate + kHnsPerSecond / 2) /
                kHnsPerSecond);
        }
    }
    return stretch;
}

Result<std::vector<ExportAudioTrack>> copy_tracks(std::span<const Mp4Track* const> audio,
                                                  ClipSource& source, const Selection& selection,
                                                  std::span<const float> gains,
                                                  const AacCodecs& codecs,
                                                  std::uint32_t single_track_kbps) {
    const float gain = gains.size() == 1 ? gains.front() : 1.0f;
    const bool single = single_track_kbps != 0;
    const std::uint32_t kbps = single ? single_track_kbps : kExportAudioKbps;
    // The first track is the clip's mix of every source.
    const std::size_t count = single ? std::min<std::size_t>(audio.size(), 1) : audio.size();
    std::vector<ExportAudioTrack> tracks;
    for (std::size_t k = 0; k < count; ++k) {
        const Mp4Track& track = *audio[k];
        const CopiedStretch stretch = copied_stretch(track, selection);
        std::vector<Packet> kept;
        for (std::size_t i = stretch.first; i < track.samples.size(); ++i) {
            const Mp4Sample& sample = track.samples[i];
            const std::int64_t time = sample_time_hns(track, sample);
            if (time >= selection.end) {
                break;
            }
            auto bytes = source.read(sample);
            if (!bytes) {
                return bytes.error();
            }
            kept.push_back({std::move(bytes).value(), time - stretch.first_time, true});
        }
        if (!single && (k > 0 || gain_unchanged(gain))) {
            // Times from the first copied sample when the edit list skips
            // to the start in it, else from the start.
            const std::int64_t shift =
                stretch.first_time - std::min(stretch.first_time, selection.start);
            for (Packet& packet : kept) {
                packet.pts += shift;
            }
            // Copied sound keeps its own configuration: its frames are
            // coded for that channel layout.
            tracks.push_back(
                {track.name, track.channels, std::move(kept), stretch.skipped, track.config});
            continue;
        }
        // Mono stays mono; other layouts are mixed down to stereo.
        const std::uint16_t channels = track.channels == 1 ? 1 : 2;
        auto scaled = open_mixed_track(selection, codecs, kbps, channels);
        if (!scaled) {
            return scaled.error();
        }
        const std::vector<std::uint8_t> joined = join_as_adts(kept);
        if (!kept.empty()) {
            auto decoder =
                AdtsFrameDecoder::open(joined, stretch.first_time, selection.start - kAacFrameHns,
                                       selection.end, codecs, track.config);
            if (!decoder) {
                return decoder.error();
            }
            std::vector<MixInput> inputs;
            inputs.push_back({std::move(decoder).value(), {{&*scaled, gain}}});
            MixedTrack* target = &*scaled;
            if (Status mixed_in = mix_into(inputs, {&target, 1}, selection); !mixed_in) {
                return mixed_in.error();
            }
        }
        auto encoded = scaled->finish();
        if (!encoded) {
            return encoded.error();
        }
        // Re-encoded, layouts beyond stereo are mixed down, and the user is
        // told.
        tracks.push_back({track.name,
                          channels,
                          std::move(encoded).value(),
                          kAacEncoderPriming,
                          {},
                          mixed_down_note(track.name, track.channels),
                          kbps});
    }
    return tracks;
}

}  // namespace

AacCodecs AacCodecs::platform() {
    return {create_aac_decoder_runner, create_aac_encoder_runner};
}

std::string damaged_sound_track(const std::string& name, std::uint16_t channels) {
    return "The clip's sound track \"" + name + "\" is damaged: it declares " +
           std::to_string(channels) + " channels.";
}

std::string unexportable_sound_track(const std::string& name, const std::string& codec,
                                     std::uint32_t sample_rate) {
    return "The clip's sound track \"" + name + "\" is " +
           (codec.empty() ? std::string("in a format Glintora does not know") : codec) + " at " +
           std::to_string(sample_rate) + " Hz; Glintora exports only AAC sound at " +
           std::to_string(kAacSampleRate) + " Hz.";
}

std::string volumes_do_not_match(std::size_t volumes, std::size_t sources) {
    return "The export has " + std::to_string(volumes) + " volumes for the clip's " +
           std::to_string(sources) + " audio sources. Open the clip again and set its volumes.";
}

std::string mix_choices_do_not_match(std::size_t choices, std::size_t sources) {
    return "The export has " + std::to_string(choices) + " mix choices for the clip's " +
           std::to_string(sources) +
           " audio sources. Open the clip again and choose what is in the mix.";
}

std::string mixed_down_note(const std::string& name, std::uint16_t channels) {
    if (channels <= 2) {
        return {};
    }
    const std::string layout = channels == 6   ? "5.1"
                               : channels == 8 ? "7.1"
                                               : std::to_string(channels) + "-channel";
    return "The " + layout + " sound of \"" + name + "\" was mixed down to stereo.";
}

// Gains from about 0.995 to 1.005 count as unchanged, so such a track is copied without a second
// lossy encoding. NaN fails the comparison and counts as changed.
bool gain_unchanged(float gain) {
    return std::abs(gain - 1.0f) <= kUnityTolerance;
}

Status decode_adts(std::span<const std::uint8_t> bytes, std::int64_t offset,
                   std::int64_t window_start, std::int64_t window_end, const ChunkSink& chunk,
                   const AacCodecs& codecs) {
    auto decoder = AdtsFrameDecoder::open(bytes, offset, window_start, window_end, codecs);
    if (!decoder) {
        return decoder.error();
    }
    // An error ends the decoding at once; chunks already handed to the sink are not taken back.
    while (!decoder->done()) {
        if (Status stepped = decoder->step(chunk); !stepped) {
            return stepped;
        }
    }
    return {};
}

Result<std::vector<DecodedChunk>> decode_adts(std::span<const std::uint8_t> bytes,
                                              std::int64_t offset, std::int64_t window_start,
                                              std::int64_t window_end, const AacCodecs& codecs) {
    std::vector<DecodedChunk> chunks;
    auto status = decode_adts(
        bytes, offset, window_start, window_end,
        [&](std::int64_t frames, std::span<const float> stereo) {
            const std::int64_t scaled = frames * kHnsPerSecond;
            const auto rate = static_cast<std::int64_t>(kAacSampleRate);
            const std::int64_t time = offset + (scaled + (scaled >= 0 ? rate : -rate) / 2) / rate;
            chunks.push_back({time, frames, std::vector<float>(stereo.begin(), stereo.end())});
        },
        codecs);
    if (!status) {
        return status.error();
    }
    return chunks;
}

Result<std::vector<Packet>> encode_pcm(std::span<const float> stereo, const AacCodecs& codecs) {
    auto encoder = PcmTrackEncoder::open(codecs, kExportAudioKbps);
    if (!encoder) {
        return encoder.error();
    }
    std::array<float, kBlockValues> padded{};
    for (std::size_t at = 0; at < stereo.size(); at += kBlockValues) {
        std::span<const float> block = stereo.subspan(at);
        if (block.size() < kBlockValues) {
            padded.fill(0.0f);
            std::copy(block.begin(), block.end(), padded.begin());
            block = padded;
        }
        if (Status added = encoder->add(block.first(kBlockValues)); !added) {
            return added.error();
        }
    }
    return encoder->finish();
}

// A negative length counts as zero. The 128-bit product cannot overflow, and the division drops
// any part of a frame: 213,333 hns is 1023.998 frames and gives 1023.
std::size_t mix_frame_count(const Selection& selection) {
    const std::int64_t length = std::max<std::int64_t>(selection.length(), 0);
    __extension__ typedef __int128 Int128;
    return static_cast<std::size_t>(Int128{length} * kAacSampleRate / kHnsPerSecond);
}

// Half a frame is added and the sum floored: 213,333 hns after the start gives 1024, and as much
// before it gives -1024. Plain division would give -1023 there, one frame off.
std::int64_t mix_position(std::int64_t chunk_time, std::int64_t start) {
    return floor_div((chunk_time - start) * static_cast<std::int64_t>(kAacSampleRate) + 5'000'000,
                     kHnsPerSecond);
}

void add_scaled(std::vector<float>& buffer, std::int64_t position, std::span<const float> stereo,
                float gain) {
    const auto frames = static_cast<std::int64_t>(buffer.size() / 2);
    const auto count = static_cast<std::int64_t>(stereo.size() / 2);
    // The loop covers just the overlap. At position -300 it starts with the chunk's frame 300; at
    // 800 in a buffer of 1000 frames it stops after 200. A chunk wholly outside leaves the range
    // empty.
    const std::int64_t from = std::max<std::int64_t>(0, -position);
    const std::int64_t to = std::min<std::int64_t>(count, frames - position);
    for (std::int64_t k = from; k < to; ++k) {
        const auto target = static_cast<std::size_t>(2 * (position + k));
        const auto value = static_cast<std::size_t>(2 * k);
        buffer[target] += stereo[value] * gain;
        buffer[target + 1] += stereo[value + 1] * gain;
    }
}

Result<std::vector<ExportAudioTrack>> build_export_audio(
    const std::filesystem::path& clip, ClipSource& source, const Selection& selection,
    std::span<const float> gains, const std::vector<bool>& in_mix, const AacCodecs& codecs,
    std::uint32_t single_track_kbps) {
    std::vector<const Mp4Track*> audio;
    for (const Mp4Track& track : source.tracks()) {
        if (track.kind == Mp4TrackKind::Audio) {
            // Copied as it is, a damaged description gives a track no
            // player opens.
            if (track.channels == 0 || track.channels > kMostAudioChannels) {
                return Error{damaged_sound_track(track.name, track.channels)};
            }
            // Copied or decoded, the sound is described and timed as 48 kHz
            // AAC: other sound would come out at the wrong speed or as noise.
            const std::uint32_t rate = track.sample_rate != 0 ? track.sample_rate : track.timescale;
            if (track.audio_codec != "AAC" || rate != kAacSampleRate) {
                return Error{unexportable_sound_track(track.name, track.audio_codec, rate)};
            }
            audio.push_back(&track);
        }
    }
    const std::optional<Sidecar> sidecar = read_sidecar(clip);
    // The clip's mixed track holds the sources chosen at the save: only
    // another choice needs the re-mix.
    std::vector<bool> recorded_in_mix;
    if (sidecar) {
        for (const Sidecar::Source& recorded : sidecar->sources) {
            recorded_in_mix.push_back(recorded.in_mix);
        }
    }
    const bool choice_given = !in_mix.empty();
    if (choice_given && sidecar && in_mix.size() != sidecar->sources.size()) {
        return Error{mix_choices_do_not_match(in_mix.size(), sidecar->sources.size())};
    }
    if (!sidecar) {
        // Without its sources' own sound the clip's mix has every source.
        recorded_in_mix.assign(in_mix.size(), true);
    }
    const std::vector<bool>& chosen_in_mix = choice_given ? in_mix : recorded_in_mix;
    // A clip whose mix changed during it has no single choice to copy.
    const bool changed =
        std::any_of(gains.begin(), gains.end(), [](float gain) { return !gain_unchanged(gain); }) ||
        chosen_in_mix != recorded_in_mix || (sidecar && sidecar->mix_changed);
    // Volumes for several sources need each source's own sound: mixing
    // without it, or with the volumes on the wrong sources, would succeed at
    // the wrong levels.
    if (changed && (gains.size() > 1 || choice_given)) {
        if (!sidecar) {
            return Error{kSourceAudioMissing};
        }
        // A new choice of what is in the mix alone keeps every volume.
        std::vector<float> volumes(gains.begin(), gains.end());
        if (volumes.empty()) {
            volumes.assign(sidecar->sources.size(), 1.0f);
        }
        if (volumes.size() != sidecar->sources.size()) {
            return Error{volumes_do_not_match(volumes.size(), sidecar->sources.size())};
        }
        return remix(clip, *sidecar, audio.size(), selection, volumes, chosen_in_mix, codecs,
                     single_track_kbps);
    }
    return copy_tracks(audio, source, selection, gains, codecs, single_track_kbps);
}

}  // namespace glintora
