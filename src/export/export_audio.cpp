#include "export/export_audio.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/durable_file.h"
#include "base/log.h"
#include "base/unicode_text.h"
#include "capture/aac_encoder.h"
#include "capture/audio_codecs.h"
#include "media/adts.h"
#include "saving/sidecar.h"

namespace glintora {
namespace {

constexpr std::size_t kBlockValues = 2 * kAacBlockFrames;

std::int64_t floor_div(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && value < 0) ? quotient - 1 : quotient;
}

// Interleaved stereo floats out of one decoded sample; 16-bit PCM is
// scaled by 2^-15.
Status chunk_samples(const Sample& sample, bool pcm16, std::vector<std::uint8_t>& scratch,
                     std::vector<float>& out) {
    std::span<const std::uint8_t> bytes = sample.memory();
    if (bytes.empty()) {
        if (auto status = sample.copy_bytes(scratch); !status) {
            return status;
        }
        bytes = scratch;
    }
    if (pcm16) {
        out.resize(bytes.size() / sizeof(std::int16_t));
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::int16_t value;
            std::memcpy(&value, bytes.data() + i * sizeof value, sizeof value);
            out[i] = static_cast<float>(value) * (1.0f / 32768.0f);
        }
    } else {
        out.resize(bytes.size() / sizeof(float));
        if (!out.empty()) {
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        }
    }
    return {};
}

// The gains as the log shows them: "[1.0, 0.8]".
std::string gain_list(std::span<const float> gains) {
    std::string text = "[";
    for (std::size_t i = 0; i < gains.size(); ++i) {
        std::array<char, 32> digits{};
        const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), gains[i]).ptr;
        std::string number(digits.data(), end);
        if (number.find_first_of(".en") == std::string::npos) {
            number += ".0";
        }
        text += (i == 0 ? "" : ", ") + number;
    }
    return text + "]";
}

std::vector<std::uint8_t> join_as_adts(const std::vector<Packet>& packets) {
    std::size_t total = 0;
    for (const Packet& packet : packets) {
        total += kAdtsHeaderSize + packet.data.size();
    }
    std::vector<std::uint8_t> joined(total);
    std::uint8_t* out = joined.data();
    for (const Packet& packet : packets) {
        write_adts_header(out, packet.data.size());
        if (!packet.data.empty()) {
            std::memcpy(out + kAdtsHeaderSize, packet.data.data(), packet.data.size());
        }
        out += kAdtsHeaderSize + packet.data.size();
    }
    return joined;
}

Result<std::vector<ExportAudioTrack>> remix(const std::filesystem::path& clip,
                                            const Sidecar& sidecar, std::size_t clip_audio_tracks,
                                            const Selection& selection,
                                            std::span<const float> gains, const AacCodecs& codecs) {
    const std::size_t frames = mix_frame_count(selection);
    std::vector<float> mix(frames * 2, 0.0f);
    // A clip saved with separate tracks gets them back, re-balanced.
    std::vector<std::vector<float>> own;
    if (clip_audio_tracks > 1) {
        own.assign(sidecar.sources.size(), std::vector<float>(frames * 2, 0.0f));
    }
    const std::filesystem::path folder = sidecar_dir(clip);
    for (std::size_t i = 0; i < sidecar.sources.size(); ++i) {
        const Sidecar::Source& source = sidecar.sources[i];
        auto bytes = read_whole_file(folder / path_from_utf8(source.file));
        if (!bytes) {
            return Error{"Couldn't read the audio for " + source.name + ": " + bytes.message()};
        }
        const float gain = gains[i];
        auto decoded = decode_adts(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()),
            source.offset_hns, selection.start, selection.end,
            [&](std::int64_t time, std::span<const float> stereo) {
                const std::int64_t position = mix_position(time, selection.start);
                add_scaled(mix, position, stereo, gain);
                if (!own.empty()) {
                    add_scaled(own[i], position, stereo, gain);
                }
            },
            codecs);
        if (!decoded) {
            return decoded.error();
        }
    }
    std::vector<ExportAudioTrack> tracks;
    auto mixed = encode_pcm(mix, codecs);
    if (!mixed) {
        return mixed.error();
    }
    tracks.push_back({kMixTrackName, 2, std::move(mixed).value(), kAacEncoderPriming});
    mix = {};
    for (std::size_t i = 0; i < own.size(); ++i) {
        auto encoded = encode_pcm(own[i], codecs);
        if (!encoded) {
            return encoded.error();
        }
        tracks.push_back(
            {sidecar.sources[i].name, 2, std::move(encoded).value(), kAacEncoderPriming});
        own[i] = {};
    }
    log_line("export: re-mixed " + std::to_string(sidecar.sources.size()) +
             " sources with volumes " + gain_list(gains));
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

CopiedStretch copied_stretch(const Mp4Track& track, const Selection& selection) {
    CopiedStretch stretch;
    std::optional<std::size_t> at_start;
    std::size_t first_inside = track.samples.size();
    for (std::size_t i = 0; i < track.samples.size(); ++i) {
        const std::int64_t time = sample_time_hns(track, track.samples[i]);
        if (time <= selection.start) {
            at_start = i;
        } else {
            first_inside = i;
            break;
        }
    }
    stretch.first = first_inside;
    if (at_start) {
        const Mp4Sample& sample = track.samples[*at_start];
        const std::uint32_t timescale = std::max<std::uint32_t>(track.timescale, 1);
        const std::int64_t end =
            sample_time_hns(track, sample) +
            static_cast<std::int64_t>(std::uint64_t{sample.duration} * kHnsPerSecond / timescale);
        // Sound that ends before the start (a gap in it) is not copied.
        if (end > selection.start) {
            stretch.first = *at_start > 0 ? *at_start - 1 : *at_start;
        }
    }
    if (stretch.first < track.samples.size()) {
        stretch.first_time = sample_time_hns(track, track.samples[stretch.first]);
        if (stretch.first_time < selection.start) {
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
                                                  const AacCodecs& codecs) {
    const float gain = gains.size() == 1 ? gains.front() : 1.0f;
    std::vector<ExportAudioTrack> tracks;
    for (std::size_t k = 0; k < audio.size(); ++k) {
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
        if (k > 0 || gain_unchanged(gain)) {
            // Times from the first copied sample when the edit list skips
            // to the start in it, else from the start.
            const std::int64_t shift =
                stretch.first_time - std::min(stretch.first_time, selection.start);
            for (Packet& packet : kept) {
                packet.pts += shift;
            }
            tracks.push_back({track.name, track.channels, std::move(kept), stretch.skipped});
            continue;
        }
        std::vector<float> buffer(mix_frame_count(selection) * 2, 0.0f);
        if (!kept.empty()) {
            const std::vector<std::uint8_t> joined = join_as_adts(kept);
            auto decoded = decode_adts(
                joined, stretch.first_time, selection.start - kAacFrameHns, selection.end,
                [&](std::int64_t time, std::span<const float> stereo) {
                    add_scaled(buffer, mix_position(time, selection.start), stereo, gain);
                },
                codecs);
            if (!decoded) {
                return decoded.error();
            }
        }
        auto encoded = encode_pcm(buffer, codecs);
        if (!encoded) {
            return encoded.error();
        }
        tracks.push_back({track.name, 2, std::move(encoded).value(), kAacEncoderPriming});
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

std::string volumes_do_not_match(std::size_t volumes, std::size_t sources) {
    return "The export has " + std::to_string(volumes) + " volumes for the clip's " +
           std::to_string(sources) + " audio sources. Open the clip again and set its volumes.";
}

bool gain_unchanged(float gain) {
    return std::abs(gain - 1.0f) <= kUnityTolerance;
}

Status decode_adts(std::span<const std::uint8_t> bytes, std::int64_t offset,
                   std::int64_t window_start, std::int64_t window_end, const ChunkSink& chunk,
                   const AacCodecs& codecs) {
    auto created = codecs.decoder();
    if (!created) {
        return Error{"No AAC decoder available: " + created.message()};
    }
    TransformRunner runner = std::move(created).value();
    bool pcm16 = false;
    if (Transform* transform = runner.transform()) {
        if (auto type = transform->output_current_type(); type && *type) {
            pcm16 = (*type)->subtype() == subtype::kPcm;
        }
    }

    std::vector<SamplePtr> decoded;
    std::vector<std::uint8_t> scratch;
    std::vector<float> stereo;
    auto deliver = [&]() -> Status {
        for (SamplePtr& sample : decoded) {
            if (auto status = chunk_samples(*sample, pcm16, scratch, stereo); !status) {
                return status;
            }
            chunk(sample->time().value_or(0), stereo);
            sample.reset();
        }
        decoded.clear();
        return {};
    };

    const auto payloads = adts_payloads(bytes);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const std::int64_t time = offset + static_cast<std::int64_t>(i) * kAacFrameHns;
        if (time >= window_end) {
            break;
        }
        if (time + kAdtsPreRollHns < window_start) {
            continue;
        }
        MemorySample frame(std::vector<std::uint8_t>(payloads[i].begin(), payloads[i].end()));
        frame.set_time(time);
        frame.set_duration(kAacFrameHns);
        auto taken = runner.submit(frame, decoded);
        if (!taken) {
            return Error{"Audio decoding failed: " + taken.message()};
        }
        if (!*taken) {
            return Error{"Audio decoding failed: the decoder did not take a frame"};
        }
        if (auto status = deliver(); !status) {
            return Error{"Audio decoding failed: " + status.message()};
        }
    }
    if (auto drained = runner.drain(decoded); !drained) {
        return drained;
    }
    if (auto status = deliver(); !status) {
        return status;
    }
    runner.shutdown();
    return {};
}

Result<std::vector<DecodedChunk>> decode_adts(std::span<const std::uint8_t> bytes,
                                              std::int64_t offset, std::int64_t window_start,
                                              std::int64_t window_end, const AacCodecs& codecs) {
    std::vector<DecodedChunk> chunks;
    auto status = decode_adts(
        bytes, offset, window_start, window_end,
        [&](std::int64_t time, std::span<const float> stereo) {
            chunks.push_back({time, std::vector<float>(stereo.begin(), stereo.end())});
        },
        codecs);
    if (!status) {
        return status.error();
    }
    return chunks;
}

Result<std::vector<Packet>> encode_pcm(std::span<const float> stereo, const AacCodecs& codecs) {
    auto created = codecs.encoder(kExportAudioKbps);
    if (!created) {
        return Error{"No AAC encoder available: " + created.message()};
    }
    TransformRunner runner = std::move(created).value();
    std::vector<Packet> packets;
    std::vector<SamplePtr> pending;
    auto take = [&]() -> Status {
        auto outputs = TransformRunner::collect(pending);
        if (!outputs) {
            return outputs.error();
        }
        for (EncodedOutput& output : *outputs) {
            packets.push_back({SharedBytes::copy_of(output.data), output.pts, true});
        }
        return {};
    };

    const std::size_t blocks = (stereo.size() + kBlockValues - 1) / kBlockValues;
    std::array<float, kBlockValues> padded{};
    std::array<std::int16_t, kBlockValues> pcm{};
    for (std::size_t n = 0; n < blocks; ++n) {
        std::span<const float> block = stereo.subspan(n * kBlockValues);
        if (block.size() < kBlockValues) {
            padded.fill(0.0f);
            std::copy(block.begin(), block.end(), padded.begin());
            block = padded;
        }
        pcm_block_from_float(std::span<const float, kBlockValues>(block.data(), kBlockValues), pcm);
        MemorySample sample{std::vector<std::uint8_t>(kAacBlockBytes)};
        std::memcpy(sample.bytes().data(), pcm.data(), kAacBlockBytes);
        sample.set_time(block_time_hns(static_cast<std::int64_t>(n * kAacBlockFrames)));
        sample.set_duration(kAacBlockDurationHns);
        auto taken = runner.submit(sample, pending);
        if (!taken) {
            return taken.error();
        }
        if (!*taken) {
            return Error{"the AAC encoder did not take a block"};
        }
        if (auto status = take(); !status) {
            return status.error();
        }
    }
    if (auto drained = runner.drain(pending); !drained) {
        return drained.error();
    }
    if (auto status = take(); !status) {
        return status.error();
    }
    runner.shutdown();
    return packets;
}

std::size_t mix_frame_count(const Selection& selection) {
    const std::int64_t length = std::max<std::int64_t>(selection.length(), 0);
    __extension__ typedef __int128 Int128;
    return static_cast<std::size_t>(Int128{length} * kAacSampleRate / kHnsPerSecond);
}

std::int64_t mix_position(std::int64_t chunk_time, std::int64_t start) {
    return floor_div((chunk_time - start) * static_cast<std::int64_t>(kAacSampleRate) + 5'000'000,
                     kHnsPerSecond);
}

void add_scaled(std::vector<float>& buffer, std::int64_t position, std::span<const float> stereo,
                float gain) {
    const auto frames = static_cast<std::int64_t>(buffer.size() / 2);
    const auto count = static_cast<std::int64_t>(stereo.size() / 2);
    const std::int64_t from = std::max<std::int64_t>(0, -position);
    const std::int64_t to = std::min<std::int64_t>(count, frames - position);
    for (std::int64_t k = from; k < to; ++k) {
        const auto target = static_cast<std::size_t>(2 * (position + k));
        const auto value = static_cast<std::size_t>(2 * k);
        buffer[target] += stereo[value] * gain;
        buffer[target + 1] += stereo[value + 1] * gain;
    }
}

Result<std::vector<ExportAudioTrack>> build_export_audio(const std::filesystem::path& clip,
                                                         ClipSource& source,
                                                         const Selection& selection,
                                                         std::span<const float> gains,
                                                         const AacCodecs& codecs) {
    std::vector<const Mp4Track*> audio;
    for (const Mp4Track& track : source.tracks()) {
        if (track.kind == Mp4TrackKind::Audio) {
            // Copied as it is, a damaged description gives a track no
            // player opens.
            if (track.channels == 0 || track.channels > kMostAudioChannels) {
                return Error{damaged_sound_track(track.name, track.channels)};
            }
            audio.push_back(&track);
        }
    }
    const std::optional<Sidecar> sidecar = read_sidecar(clip);
    const bool changed =
        std::any_of(gains.begin(), gains.end(), [](float gain) { return !gain_unchanged(gain); });
    // Volumes for several sources need each source's own sound: mixing
    // without it, or with the volumes on the wrong sources, would succeed at
    // the wrong levels.
    if (changed && gains.size() > 1) {
        if (!sidecar) {
            return Error{kSourceAudioMissing};
        }
        if (gains.size() != sidecar->sources.size()) {
            return Error{volumes_do_not_match(gains.size(), sidecar->sources.size())};
        }
        return remix(clip, *sidecar, audio.size(), selection, gains, codecs);
    }
    return copy_tracks(audio, source, selection, gains, codecs);
}

}  // namespace glintora
