// The sound of an export: the clip's own AAC tracks copied for the selected
// stretch, or, when the user changed the balance between recorded sources,
// each source's file from the clip's sidecar decoded, mixed with its gain
// and encoded anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/transform_runner.h"
#include "export/audio_stream.h"
#include "export/clip_source.h"
#include "export/export_plan.h"
#include "media/buffer.h"

namespace glintora {

inline constexpr std::int64_t kAacFrameHns = 213'333;
inline constexpr std::int64_t kAdtsPreRollHns = 2 * kAacFrameHns;
inline constexpr std::uint32_t kExportAudioKbps = 192;
inline constexpr float kUnityTolerance = 0.005f;
inline constexpr const char* kMixTrackName = "Mix";

// The AAC encoders (FFmpeg's and Media Foundation's) start with one frame
// of priming: packet n is stamped at n x 1024 samples but its sound comes
// out of the decoder 1024 samples later. The clip's edit list skips it.
inline constexpr std::uint32_t kAacEncoderPriming = 1024;

struct ExportAudioTrack {
    std::string name;
    std::uint16_t channels = 2;
    std::vector<Packet> packets;  // AAC frames, times relative to the start, all keyframes
    std::uint32_t priming = 0;    // samples at the start not presented (re-encoded tracks)
    // A copied track's own AudioSpecificConfig; empty for re-encoded ones.
    std::vector<std::uint8_t> config = {};
    // For the user: how the track differs from the source's (see
    // mixed_down_note); empty when it does not.
    std::string note = {};
    // The rate the file declares: the encoder's for a re-encoded track.
    std::uint32_t kbps = kExportAudioKbps;
};

// The AAC decoder and encoder the audio is built with; the platform's by
// default.
struct AacCodecs {
    // Takes the sound's AudioSpecificConfig (empty: AAC-LC stereo).
    std::function<Result<TransformRunner>(std::span<const std::uint8_t> config)> decoder;
    // Encodes 16-bit PCM of `channels` (1 or 2).
    std::function<Result<TransformRunner>(std::uint32_t kbps, std::uint32_t channels)> encoder;
    static AacCodecs platform();
};

inline constexpr const char* kSourceAudioMissing =
    "The clip's separate audio sources are missing, so their volumes cannot be changed.";
inline constexpr std::uint16_t kMostAudioChannels = 8;
// A sound track whose channel count no AAC track has.
std::string damaged_sound_track(const std::string& name, std::uint16_t channels);
// A sound track in a form the export cannot carry (another codec or rate).
std::string unexportable_sound_track(const std::string& name, const std::string& codec,
                                     std::uint32_t sample_rate);
// Volumes for other sources than the clip's sidecar lists.
std::string volumes_do_not_match(std::size_t volumes, std::size_t sources);
// The same for the choices of what is in the mix.
std::string mix_choices_do_not_match(std::size_t choices, std::size_t sources);

// A gain within the tolerance of 1.
bool gain_unchanged(float gain);

// Decodes an ADTS stream whose first frame starts at `offset` (hns): frame
// i is at aac_frame_time(offset, i) and is decoded when it lies before
// `window_end` and no more than two frames before `window_start`. Each
// decoded chunk (where it starts in sample frames from `offset`, and its
// interleaved stereo samples) goes to `chunk` as it comes out, so a long
// file is never held decoded in memory.
Status decode_adts(std::span<const std::uint8_t> bytes, std::int64_t offset,
                   std::int64_t window_start, std::int64_t window_end, const ChunkSink& chunk,
                   const AacCodecs& codecs);

struct DecodedChunk {
    std::int64_t time = 0;    // hns, to the nearest unit
    std::int64_t frames = 0;  // sample frames from the stream's offset, exact
    std::vector<float> samples;
};
// The same, collected.
Result<std::vector<DecodedChunk>> decode_adts(std::span<const std::uint8_t> bytes,
                                              std::int64_t offset, std::int64_t window_start,
                                              std::int64_t window_end, const AacCodecs& codecs);

// Encodes interleaved stereo at 192 kbps: padded with silence to whole
// blocks of 1024 frames, block n stamped at n x 1024 frames.
Result<std::vector<Packet>> encode_pcm(std::span<const float> stereo, const AacCodecs& codecs);

// Frames of the mix buffer for a selection: its length at 48 kHz.
std::size_t mix_frame_count(const Selection& selection);

// Where a chunk's first frame lands in a buffer that starts at `start`:
// the nearest whole 48 kHz frame, rounding down for negative positions.
std::int64_t mix_position(std::int64_t chunk_time, std::int64_t start);

// Adds `stereo` times `gain` into `buffer` (interleaved stereo) from frame
// `position`; frames outside the buffer are skipped.
void add_scaled(std::vector<float>& buffer, std::int64_t position, std::span<const float> stereo,
                float gain);

// The note for the user when a re-encoded track had to change the sound's
// layout: "The 5.1 sound of \"{name}\" was mixed down to stereo." (and
// likewise for the other counts); empty for mono and stereo, which keep
// theirs.
std::string mixed_down_note(const std::string& name, std::uint16_t channels);

// The audio tracks of the export, in file order. With `single_track_kbps`
// 0 the tracks are copied as recorded, only those whose volume changed
// encoded anew; otherwise (a size target) the file gets one track, the
// clip's mix with its volumes, encoded at that rate. `in_mix` says per
// sidecar source whether it goes into the mix (its own track keeps it at
// its volume either way); empty keeps the choice the clip was saved with.
Result<std::vector<ExportAudioTrack>> build_export_audio(
    const std::filesystem::path& clip, ClipSource& source, const Selection& selection,
    std::span<const float> gains, const std::vector<bool>& in_mix, const AacCodecs& codecs,
    std::uint32_t single_track_kbps = 0);

}  // namespace glintora
