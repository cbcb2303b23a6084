// Bitstream rules of H.264, HEVC and AV1: splitting encoder output into
// units, keyframe detection, parameter sets, the MP4 configuration records
// (avcC, hvcC, av1C) and the conversions between stream and MP4 sample form.
//
// Every function is total: malformed input yields fewer units, an absent
// result or a shorter output, and nothing reads outside the given bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/video_codec.h"

namespace glintora {

using ByteView = std::span<const std::uint8_t>;
using ByteVector = std::vector<std::uint8_t>;

// Walks the NAL units of an Annex B stream without allocating. Units are
// views without their start code; trailing zero bytes before a start code
// belong to no unit. Empty units (adjacent start codes) are reported.
class AnnexbScanner {
  public:
    explicit AnnexbScanner(ByteView data) : data_(data) {}
    std::optional<ByteView> next();

  private:
    // First position >= from where 00 00 01 starts, or data_.size().
    std::size_t find_start_code(std::size_t from) const;

    ByteView data_;
    std::size_t pos_ = 0;
    std::size_t unit_start_ = 0;
    bool unit_open_ = false;
    bool done_ = false;
};

struct Obu {
    ByteView whole;    // header, optional extension byte, size field, payload
    ByteView payload;  // the payload alone
    std::uint8_t type = 0;
};

// Walks the OBUs of a low-overhead AV1 stream; stops at the first OBU that
// does not fit.
class ObuScanner {
  public:
    explicit ObuScanner(ByteView data) : data_(data) {}
    std::optional<Obu> next();

  private:
    ByteView data_;
    std::size_t pos_ = 0;
};

std::vector<ByteView> split_annexb(ByteView data);
std::vector<Obu> split_obus(ByteView data);

// NAL unit types (H.264: low 5 bits; HEVC: bits 6..1 of the first byte).
inline int h264_unit_type(ByteView unit) {
    return unit[0] & 0x1F;
}
inline int hevc_unit_type(ByteView unit) {
    return (unit[0] >> 1) & 0x3F;
}

inline constexpr std::uint8_t kObuSequenceHeader = 1;
inline constexpr std::uint8_t kObuTemporalDelimiter = 2;

// A random-access point: IDR (H.264), IRAP (HEVC) or an AV1 key frame.
bool is_keyframe(VideoCodec codec, ByteView packet);

// Whether the packet carries parameter sets in-band (no allocation).
bool has_parameter_sets(VideoCodec codec, ByteView packet);

// The packet's parameter sets in packet form: 00 00 00 01 + unit for H.264
// and HEVC, the complete sequence header OBUs for AV1. Absent when none.
std::optional<ByteVector> extract_parameter_sets(VideoCodec codec, ByteView packet);

// Where parameter sets go when inserted into `packet`: after a leading AV1
// temporal delimiter, else at the start.
std::size_t parameter_set_insert_position(VideoCodec codec, ByteView packet);

// The packet with `blob` inserted; unchanged when it has parameter sets.
ByteVector insert_parameter_sets(VideoCodec codec, ByteView packet, ByteView blob);

// The avcC, hvcC or av1C payload for the parameter sets in `blob`.
std::optional<ByteVector> build_config_record(VideoCodec codec, ByteView blob);

// The units that make up the MP4 sample of `packet`, appended to `units` in
// order. For H.264 and HEVC each is written behind a 4-byte big-endian
// length (parameter sets and delimiters left out); for AV1 they are whole
// OBUs written as they are (temporal delimiters left out).
void mp4_sample_units(VideoCodec codec, ByteView packet, std::vector<ByteView>& units);
inline bool mp4_units_length_prefixed(VideoCodec codec) {
    return codec != VideoCodec::Av1;
}

ByteVector to_mp4_sample(VideoCodec codec, ByteView packet);

// The parameter sets of a configuration record in decoder (stream) form.
std::optional<ByteVector> config_to_parameter_sets(VideoCodec codec, ByteView record);

// One MP4 sample back in stream form for a decoder; `prepend` (a sync
// sample) puts `decoder_blob` in front.
ByteVector to_decoder_input(VideoCodec codec, ByteView sample, ByteView record,
                            ByteView decoder_blob, bool prepend);

}  // namespace glintora
