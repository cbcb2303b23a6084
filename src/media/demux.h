// The MP4 reader: finds the moov box without reading media data and turns
// each track into a description and a flat sample index. Sample bytes are
// not read here; callers read them by offset.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/byte_source.h"
#include "media/video_codec.h"

namespace glintora {

struct Mp4Sample {
    std::uint64_t offset = 0;  // absolute file position
    std::uint64_t time = 0;    // decode time in the track timescale
    std::uint32_t size = 0;
    std::uint32_t duration = 0;  // in the track timescale
    bool sync = false;
    // Presentation minus decode time (ctts), in the track timescale; other
    // programs' clips with reordered (B) frames have them, ours do not.
    std::int32_t composition_offset = 0;
};

enum class Mp4TrackKind {
    Video,             // codec, width, height and config are set
    UnsupportedVideo,  // a video track in a form we cannot decode
    Audio,             // channels is set
    Other,
};

struct Mp4Track {
    std::string name;     // from the handler box; empty if none
    std::string handler;  // four characters; four spaces if absent
    Mp4TrackKind kind = Mp4TrackKind::Other;
    VideoCodec codec = VideoCodec::H264;
    std::uint16_t width = 0;   // as stored
    std::uint16_t height = 0;  // as stored
    // Video: the quarter turn players show the picture with, clockwise (0,
    // 90, 180 or 270), from the track header's matrix (phone clips).
    std::uint16_t rotation = 0;
    // Video (also one we cannot decode): the sample entry's compressor
    // name, which names the program that wrote the file; empty if none.
    std::string compressor;
    // Video: the avcC, hvcC or av1C payload. AAC: the AudioSpecificConfig.
    std::vector<std::uint8_t> config;
    // Audio: from the AAC configuration, else the sample entry's count.
    std::uint16_t channels = 0;
    // Audio: the sample entry's rate in Hz; 0 where the entry does not give
    // it in the common form (use the track timescale then).
    std::uint32_t sample_rate = 0;
    std::uint32_t timescale = 0;
    std::int64_t offset_hns = 0;  // start offset from an empty edit
    // The media time the edit list starts presenting at (track timescale):
    // samples presented before it are decoded but not shown.
    std::int64_t media_start = 0;
    // Audio: the codec's display name ("AAC", "MP3", "Opus", ...) from the
    // sample entry; empty when the entry is not one we recognise.
    std::string audio_codec;
    std::vector<Mp4Sample> samples;
    // Samples at the end of the track that the index lists but a file cut
    // short (for example by a full disk) no longer holds; not in `samples`.
    std::uint64_t samples_cut_off = 0;
};

// The largest moov box read: far above the index of any recording we or
// other programs make (a 3-hour 60 fps recording with several audio tracks
// has a moov of some tens of megabytes).
inline constexpr std::uint64_t kMaxMoovBytes = std::uint64_t{256} << 20;
// The most samples read from one file, over all its tracks: 256 MiB of
// index in memory. A 3-hour 60 fps recording with five audio tracks has
// about 3.2 million.
inline constexpr std::uint64_t kMaxMp4Samples = std::uint64_t{1} << 23;

// The tracks of an MP4 file. Damage gives an error with a message; the one
// exception is a file cut short inside its media data: its tracks hold the
// samples that are wholly inside the file, and `samples_cut_off` counts the
// rest (see cut_short_warning).
Result<std::vector<Mp4Track>> read_mp4(const std::filesystem::path& path);
Result<std::vector<Mp4Track>> read_mp4(ByteSource& source);

// For tracks read from a file cut short: a warning saying how many samples
// were left out, for the caller to log or show; empty otherwise.
std::string cut_short_warning(const std::vector<Mp4Track>& tracks);

// "video", "unsupported-video", "audio" or "other".
const char* track_kind_name(Mp4TrackKind kind);

}  // namespace glintora
