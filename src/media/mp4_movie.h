// The index of an MP4 clip, ftyp and moov, built from per-track sample
// tables. Shared by the writer that has every sample at hand and the one
// that streams samples to the file as they come.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "media/buffer.h"
#include "media/mp4.h"

namespace glintora {

inline constexpr std::uint32_t kMp4VideoTimescale = 90'000;
inline constexpr std::uint32_t kMp4AudioTimescale = 48'000;
inline constexpr std::uint32_t kMp4AacFrameSamples = 1'024;
inline constexpr std::uint64_t kMp4FtypSize = 32;
// A longer audio configuration is not copied (none that real AAC needs is).
inline constexpr std::size_t kMostAacConfigBytes = 64;

struct Mp4TrackTable {
    bool video = false;
    std::uint32_t timescale = 0;
    std::vector<std::uint32_t> durations;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> offsets;
    std::vector<std::uint32_t> sync_samples;  // 1-based, video only
    std::int64_t offset_hns = 0;
    // Where presentation starts in the media (track timescale); the
    // samples before it only prime the decoder.
    std::uint32_t media_start = 0;

    std::uint64_t media_duration() const;
    std::int64_t media_duration_hns() const;
    std::int64_t media_start_hns() const;
    // The media presented: from media_start to the end (none when the
    // track is shorter than its priming).
    std::int64_t presented_hns() const {
        const std::int64_t presented = media_duration_hns() - media_start_hns();
        return presented > 0 ? presented : 0;
    }
    std::int64_t presentation_duration_hns() const { return presented_hns() + offset_hns; }
};

// Everything the moov describes: table 0 is the video, table k the audio
// track k - 1.
struct Mp4Movie {
    const VideoFormat& format;
    std::span<const Mp4AudioTrack> audio;
    const std::vector<Mp4TrackTable>& tables;
    const std::vector<std::uint8_t>& config;  // the video's configuration record
};

std::vector<std::uint8_t> build_mp4_moov(const Mp4Movie& movie);
std::vector<std::uint8_t> build_mp4_ftyp(VideoCodec codec);

// The compressor name our clips' video sample entry carries ("Glintora
// H.264"): what tells a clip this program saved from another program's file.
std::string mp4_compressor_name(VideoCodec codec);

}  // namespace glintora
