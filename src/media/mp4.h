// The MP4 writer: one video track (H.264, HEVC or AV1) and any number of
// AAC-LC tracks, written front to back as ftyp, a complete moov and one
// mdat, so the file plays while it is still being downloaded.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "media/buffer.h"
#include "media/byte_sink.h"

namespace glintora {

// One AAC-LC track at 48 kHz, 1,024 samples per frame.
struct Mp4AudioTrack {
    std::string name;             // the handler name
    std::vector<Packet> packets;  // raw AAC frames (no ADTS headers) with pts
    std::uint32_t bitrate = 0;    // bits per second
    std::uint16_t channels = 2;
    // Samples at the start that only prime the decoder (an encoder's
    // delay): an edit list skips them, so the sound is not late.
    std::uint32_t priming = 0;
    // The AudioSpecificConfig to declare (a copied track's own); empty:
    // AAC-LC at 48 kHz with `channels`.
    std::vector<std::uint8_t> config = {};
};

// Writes the clip to `sink` and returns the number of bytes written. The
// first video packet must be a keyframe and some keyframe must carry the
// parameter sets. Audio is cut to the video's time span.
Result<std::uint64_t> write_mp4(ByteSink& sink, std::span<const Packet> video,
                                const VideoFormat& format, std::span<const Mp4AudioTrack> audio);

// The mdat header for `payload` bytes: 8 bytes, or 16 (64-bit size) when
// the size does not fit 32 bits.
std::vector<std::uint8_t> mdat_header(std::uint64_t payload);

}  // namespace glintora
