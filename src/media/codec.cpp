/*
 * Splits encoder packets into units and converts them between stream form, MP4 samples and MP4
 * configuration records. AnnexbScanner walks H.264 and HEVC, ObuScanner walks AV1, and both hand
 * out views into the caller's bytes, which must therefore outlive the units. The packet functions
 * pull units from a scanner and pick them by type. build_config_record() and to_mp4_sample() write
 * the MP4 side; config_to_parameter_sets() and to_decoder_input() read it back, so the counts and
 * length sizes written by the first two must match what the others parse.
 */
#include "media/codec.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/big_endian.h"

namespace glintora {
namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};

// Subtracting 1 turns a zero byte into 0xFF and sets its top bit, while ~v rules out bytes whose
// top bit was set already: 0x80 becomes 0x7F and gives nothing. A borrow can mark a byte above a
// zero byte by mistake, but then a zero byte exists anyway, so the yes or no is exact.
bool word_has_zero_byte(std::uint64_t v) {
    return ((v - 0x0101010101010101ULL) & ~v & 0x8080808080808080ULL) != 0;
}

// The unit must not be empty, because its type is read from the first byte; callers test for that
// beforehand.
bool is_parameter_set(VideoCodec codec, ByteView unit) {
    if (codec == VideoCodec::H264) {
        const int type = h264_unit_type(unit);
        return type == 7 || type == 8;
    }
    const int type = hevc_unit_type(unit);
    return type >= 32 && type <= 34;
}

bool is_delimiter(VideoCodec codec, ByteView unit) {
    return codec == VideoCodec::H264 ? h264_unit_type(unit) == 9 : hevc_unit_type(unit) == 35;
}

void append(ByteVector& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void append_with_start_code(ByteVector& out, ByteView unit) {
    append(out, kStartCode);
    append(out, unit);
}

// MSB-first bit reader; any read past the end sets `failed`.
class BitReader {
  public:
    BitReader(ByteView data, std::size_t bit_position) : data_(data), pos_(bit_position) {}

    std::uint32_t read(int bits) {
        std::uint32_t value = 0;
        for (int i = 0; i < bits; ++i) {
            value = (value << 1) | bit();
        }
        return value;
    }
    void skip(std::size_t bits) {
        // An overlong skip stops at the end and sets the flag, so later reads fail too instead of
        // running out of the data.
        if (pos_ + bits > data_.size() * 8) {
            failed = true;
            pos_ = data_.size() * 8;
        } else {
            pos_ += bits;
        }
    }
    // Skips one uvlc() value; 32 or more leading zeros fail.
    void skip_uvlc() {
        int zeros = 0;
        while (!failed && bit() == 0) {
            if (++zeros >= 32) {
                failed = true;
                return;
            }
        }
        // The loop has already consumed the one bit that ends the zeros. As many value bits follow
        // as there were zeros, so 00101 takes five bits: two zeros, the one, and two skipped here.
        skip(static_cast<std::size_t>(zeros));
    }

    bool failed = false;

  private:
    std::uint32_t bit() {
        // Yields zeros without moving, so callers can read several fields in a row and test
        // `failed` once at the end.
        if (pos_ >= data_.size() * 8) {
            failed = true;
            return 0;
        }
        // Bit 10, for example, is in byte 1 and is shifted down by 5, as bit 8 is that byte's
        // highest.
        const std::uint32_t value = (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1;
        ++pos_;
        return value;
    }

    ByteView data_;
    std::size_t pos_;
};

std::optional<ByteVector> build_avcc(ByteView blob) {
    std::optional<ByteView> sps, pps;
    AnnexbScanner scanner(blob);
    while (auto unit = scanner.next()) {
        if (unit->empty()) {
            continue;
        }
        const int type = h264_unit_type(*unit);
        // The first SPS and the first PPS win; later ones are ignored, since the record holds one
        // of each.
        if (type == 7 && !sps) {
            sps = unit;
        } else if (type == 8 && !pps) {
            pps = unit;
        }
    }
    // Bytes 1 to 3 of the SPS are copied into the record, so it needs at least four, and both
    // lengths must fit their 16-bit fields.
    if (!sps || !pps || sps->size() <= 3 || sps->size() > 0xFFFF || pps->size() > 0xFFFF) {
        return std::nullopt;
    }
    // The low two bits of 0xFF are 3, which means four-byte unit lengths, and the low five bits of
    // 0xE1 give an SPS count of 1. Both are read back that way further down.
    ByteVector record{1, (*sps)[1], (*sps)[2], (*sps)[3], 0xFF, 0xE1};
    be::append16(record, static_cast<std::uint16_t>(sps->size()));
    append(record, *sps);
    record.push_back(1);
    be::append16(record, static_cast<std::uint16_t>(pps->size()));
    append(record, *pps);
    const std::uint8_t profile = (*sps)[1];
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        append(record, std::initializer_list<std::uint8_t>{0xFD, 0xF8, 0xF8, 0x00});
    }
    return record;
}

std::optional<ByteVector> build_hvcc(ByteView blob) {
    std::optional<ByteView> sets[3];  // VPS, SPS, PPS
    AnnexbScanner scanner(blob);
    while (auto unit = scanner.next()) {
        if (unit->empty()) {
            continue;
        }
        const int type = hevc_unit_type(*unit);
        // Types 32, 33 and 34 map to slots 0, 1 and 2, and the first unit of each type is kept.
        if (type >= 32 && type <= 34 && !sets[type - 32]) {
            sets[type - 32] = unit;
        }
    }
    for (const auto& set : sets) {
        if (!set || set->size() > 0xFFFF) {
            return std::nullopt;
        }
    }
    // The profile, tier and level fields are read from the SPS without its
    // emulation-prevention bytes.
    ByteVector rbsp;
    rbsp.reserve(sets[1]->size());
    int zeros = 0;
    // A 03 behind two zeros is dropped and restarts the count, so 00 00 03 00 00 03 01 becomes 00
    // 00 00 00 01.
    for (const std::uint8_t byte : *sets[1]) {
        if (byte == 0x03 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        rbsp.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    // The twelve bytes copied below sit at positions 3 to 14, so fewer than 15 would not cover
    // them.
    if (rbsp.size() < 15) {
        return std::nullopt;
    }
    ByteVector record;
    // The fixed part takes 23 bytes, and each of the three arrays adds five: type, 16-bit unit
    // count and 16-bit length.
    record.reserve(23 + 15 + sets[0]->size() + sets[1]->size() + sets[2]->size());
    record.push_back(1);
    append(record, ByteView(rbsp).subspan(3, 12));
    // After the 13 bytes so far, these fill positions 13 to 22. Position 21 gets 0x0F, whose low
    // two bits mean four-byte lengths, and position 22 gets 3, the number of arrays.
    append(record, std::initializer_list<std::uint8_t>{0xF0, 0x00, 0xFC, 0xFD, 0xF8, 0xF8, 0x00,
                                                       0x00, 0x0F, 3});
    for (int i = 0; i < 3; ++i) {
        // 0xA0 is 0x80 plus 32, so the low six bits run through the unit types 32, 33 and 34 in
        // the order of `sets`.
        record.push_back(static_cast<std::uint8_t>(0xA0 + i));
        be::append16(record, 1);
        be::append16(record, static_cast<std::uint16_t>(sets[i]->size()));
        append(record, *sets[i]);
    }
    return record;
}

std::optional<ByteVector> build_av1c(ByteView blob) {
    std::optional<Obu> header;
    ObuScanner scanner(blob);
    while (auto obu = scanner.next()) {
        if (obu->type == kObuSequenceHeader) {
            header = obu;
            break;
        }
    }
    if (!header || header->payload.empty()) {
        return std::nullopt;
    }
    const ByteView payload = header->payload;
    const std::uint8_t byte0 = payload[0];
    const std::uint32_t profile = byte0 >> 5;
    std::uint32_t level = 0;
    std::uint32_t tier = 0;
    if (byte0 & 0x08) {  // reduced_still_picture_header
        if (payload.size() < 2) {
            return std::nullopt;
        }
        // The five level bits straddle two bytes: three from the end of byte0 and two from the top
        // of the next. Low bits 010 followed by 01 give 01001, which is 9.
        level = static_cast<std::uint32_t>(((byte0 & 7) << 2) | (payload[1] >> 6));
    } else {
        BitReader bits(payload, 6);
        if (byte0 & 0x04) {  // timing_info_present_flag
            // Reading resumes at bit 70, which is in byte 8, so at least nine bytes are needed.
            if (payload.size() <= 8) {
                return std::nullopt;
            }
            // Six bits are already decoded from byte0 and two 32-bit timing fields follow: 6 + 64
            // = 70.
            bits = BitReader(payload, 70);
            if (bits.read(1)) {  // equal_picture_interval
                bits.skip_uvlc();
            }
            if (bits.read(1)) {  // decoder_model_info_present_flag
                bits.skip(5 + 32 + 10);
            }
        }
        bits.skip(6);   // initial_display_delay_present_flag, operating_points_cnt_minus_1
        bits.skip(12);  // operating_point_idc[0]
        level = bits.read(5);
        // The tier bit is present only for levels above 7; reading it otherwise would take a bit
        // of the next field.
        if (level > 7) {
            tier = bits.read(1);
        }
        // One test covers all the reads and skips above, because the flag stays set once any of
        // them passes the end.
        if (bits.failed) {
            return std::nullopt;
        }
    }
    ByteVector record{0x81, static_cast<std::uint8_t>((profile << 5) | level),
                      static_cast<std::uint8_t>((tier << 7) | 0x0C), 0};
    // The complete OBU, header included, follows the four fixed bytes, so reading the record back
    // only has to drop those four.
    append(record, header->whole);
    return record;
}

}  // namespace

std::size_t AnnexbScanner::find_start_code(std::size_t j) const {
    const std::uint8_t* d = data_.data();
    const std::size_t n = data_.size();
#if defined(__SSE2__)
    // Sixteen candidate positions at a time: bytes j, j+1 and j+2 compared
    // with 00, 00 and 01 through three overlapping loads. Packets are
    // scanned for every save, so this runs at memory speed.
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    // The last load starts at j + 2 and reads 16 bytes, up to j + 17, so 18 bytes must remain.
    while (j + 18 <= n) {
        const auto* p = reinterpret_cast<const __m128i*>(d + j);
        const __m128i first = _mm_cmpeq_epi8(_mm_loadu_si128(p), zero);
        const __m128i second =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j + 1)), zero);
        const __m128i third =
            _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j + 2)), one);
        const int mask = _mm_movemask_epi8(_mm_and_si128(_mm_and_si128(first, second), third));
        if (mask != 0) {
            // Bit k of the mask stands for position j + k, so the lowest set bit is the earliest
            // start code.
            return j + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
        j += 16;
    }
#endif
    // Handles the tail the vector loop leaves, or the whole range when SSE2 is not available.
    while (j + 2 < n) {
        if (j + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, d + j, sizeof word);
            if (!word_has_zero_byte(word)) {
                j += 8;  // no start code can begin on a non-zero byte
                continue;
            }
        }
        // A byte above 1 cannot be part of a start code, which rules out starts at j, j + 1 and j
        // + 2 together. A 0 or 1 here may still belong to a later one, so that case advances by a
        // single byte.
        if (d[j + 2] > 1) {
            j += 3;
        } else if (d[j + 2] == 1 && d[j] == 0 && d[j + 1] == 0) {
            return j;
        } else {
            ++j;
        }
    }
    return n;
}

// A unit is known to be complete only when the next start code or the end of the data is found.
// The first start code therefore just opens a unit and the loop goes on; bytes before it are
// dropped. In 00 00 01 67 42 00 00 00 01 68 the first unit is 67 42 and the second is 68.
std::optional<ByteView> AnnexbScanner::next() {
    if (done_ || data_.size() < 3) {
        return std::nullopt;
    }
    while (true) {
        const std::size_t j = find_start_code(pos_);
        if (j >= data_.size()) {
            done_ = true;
            // The last unit runs to the end of the data with any trailing zeros kept; a start code
            // at the very end yields no unit.
            if (unit_open_ && unit_start_ < data_.size()) {
                return data_.subspan(unit_start_);
            }
            return std::nullopt;
        }
        pos_ = j + 3;
        if (unit_open_) {
            std::size_t end = j;
            // Zeros before a start code are cut off, which also removes the extra leading zero of
            // a four-byte start code. The lower bound keeps adjacent start codes from giving a
            // negative length.
            while (end > unit_start_ && data_[end - 1] == 0) {
                --end;
            }
            const ByteView unit = data_.subspan(unit_start_, end - unit_start_);
            unit_start_ = pos_;
            return unit;
        }
        unit_open_ = true;
        unit_start_ = pos_;
    }
}

std::optional<Obu> ObuScanner::next() {
    const std::size_t n = data_.size();
    if (pos_ >= n) {
        return std::nullopt;
    }
    const std::uint8_t header = data_[pos_];
    // The payload starts after the header byte and, when bit 0x04 is set, one extension byte.
    std::size_t payload_start = pos_ + 1 + ((header & 0x04) ? 1 : 0);
    if (payload_start > n) {
        // Moving to the end makes each later call return nothing as well, so a walk stops for good
        // at damaged data.
        pos_ = n;
        return std::nullopt;
    }
    // Without a size field the OBU takes all the remaining bytes.
    std::uint64_t size = n - payload_start;
    if (header & 0x02) {
        size = 0;
        bool complete = false;
        // The size comes in groups of seven bits, lowest first, with the top bit set while more
        // follow: 96 01 gives 22 + 128 = 150. More than eight bytes, or data that ends midway,
        // counts as malformed.
        for (int i = 0; i < 8 && payload_start < n; ++i) {
            const std::uint8_t byte = data_[payload_start++];
            size |= std::uint64_t{byte & 0x7Fu} << (7 * i);
            if (!(byte & 0x80)) {
                complete = true;
                break;
            }
        }
        if (!complete) {
            pos_ = n;
            return std::nullopt;
        }
    }
    // Tested in 64 bits before the cast, so a huge size cannot be truncated into one that seems to
    // fit.
    if (size > n - payload_start) {
        pos_ = n;
        return std::nullopt;
    }
    const std::size_t end = payload_start + static_cast<std::size_t>(size);
    Obu obu{data_.subspan(pos_, end - pos_), data_.subspan(payload_start, end - payload_start),
            static_cast<std::uint8_t>((header >> 3) & 0x0F)};
    pos_ = end;
    return obu;
}

std::vector<ByteView> split_annexb(ByteView data) {
    std::vector<ByteView> units;
    AnnexbScanner scanner(data);
    while (auto unit = scanner.next()) {
        units.push_back(*unit);
    }
    return units;
}

std::vector<Obu> split_obus(ByteView data) {
    std::vector<Obu> obus;
    ObuScanner scanner(data);
    while (auto obu = scanner.next()) {
        obus.push_back(*obu);
    }
    return obus;
}

bool is_keyframe(VideoCodec codec, ByteView packet) {
    if (codec == VideoCodec::Av1) {
        ObuScanner scanner(packet);
        while (auto obu = scanner.next()) {
            // Types 3 and 6 are a frame header and a full frame. A first byte below 32 has its top
            // three bits clear: no existing frame is shown again, and the frame type is key frame.
            if ((obu->type == 6 || obu->type == 3) && !obu->payload.empty() &&
                obu->payload[0] < 32) {
                return true;
            }
        }
        return false;
    }
    AnnexbScanner scanner(packet);
    while (auto unit = scanner.next()) {
        if (unit->empty()) {
            continue;
        }
        if (codec == VideoCodec::H264
                ? h264_unit_type(*unit) == 5
                : (hevc_unit_type(*unit) >= 16 && hevc_unit_type(*unit) <= 21)) {
            return true;
        }
    }
    return false;
}

bool has_parameter_sets(VideoCodec codec, ByteView packet) {
    if (codec == VideoCodec::Av1) {
        ObuScanner scanner(packet);
        while (auto obu = scanner.next()) {
            if (obu->type == kObuSequenceHeader) {
                return true;
            }
        }
        return false;
    }
    AnnexbScanner scanner(packet);
    while (auto unit = scanner.next()) {
        if (!unit->empty() && is_parameter_set(codec, *unit)) {
            return true;
        }
    }
    return false;
}

std::optional<ByteVector> extract_parameter_sets(VideoCodec codec, ByteView packet) {
    ByteVector blob;
    if (codec == VideoCodec::Av1) {
        ObuScanner scanner(packet);
        while (auto obu = scanner.next()) {
            if (obu->type == kObuSequenceHeader) {
                append(blob, obu->whole);
            }
        }
    } else {
        AnnexbScanner scanner(packet);
        while (auto unit = scanner.next()) {
            if (!unit->empty() && is_parameter_set(codec, *unit)) {
                // Units come out behind four-byte start codes whichever length the packet used.
                append_with_start_code(blob, *unit);
            }
        }
    }
    if (blob.empty()) {
        return std::nullopt;
    }
    return blob;
}

std::size_t parameter_set_insert_position(VideoCodec codec, ByteView packet) {
    if (codec == VideoCodec::Av1) {
        ObuScanner scanner(packet);
        if (auto first = scanner.next(); first && first->type == kObuTemporalDelimiter) {
            // The scan began at offset 0, so the delimiter's full size is also the position right
            // behind it.
            return first->whole.size();
        }
    }
    return 0;
}

ByteVector insert_parameter_sets(VideoCodec codec, ByteView packet, ByteView blob) {
    if (has_parameter_sets(codec, packet)) {
        return ByteVector(packet.begin(), packet.end());
    }
    const std::size_t at = parameter_set_insert_position(codec, packet);
    ByteVector out;
    out.reserve(packet.size() + blob.size());
    append(out, packet.first(at));
    append(out, blob);
    append(out, packet.subspan(at));
    return out;
}

std::optional<ByteVector> build_config_record(VideoCodec codec, ByteView blob) {
    switch (codec) {
        case VideoCodec::H264:
            return build_avcc(blob);
        case VideoCodec::Hevc:
            return build_hvcc(blob);
        case VideoCodec::Av1:
            return build_av1c(blob);
    }
    // Reached only when `codec` holds none of the enumerators.
    return std::nullopt;
}

void mp4_sample_units(VideoCodec codec, ByteView packet, std::vector<ByteView>& units) {
    if (codec == VideoCodec::Av1) {
        ObuScanner scanner(packet);
        while (auto obu = scanner.next()) {
            if (obu->type != kObuTemporalDelimiter) {
                units.push_back(obu->whole);
            }
        }
        return;
    }
    AnnexbScanner scanner(packet);
    while (auto unit = scanner.next()) {
        if (!unit->empty() && !is_parameter_set(codec, *unit) && !is_delimiter(codec, *unit)) {
            units.push_back(*unit);
        }
    }
}

ByteVector to_mp4_sample(VideoCodec codec, ByteView packet) {
    std::vector<ByteView> units;
    mp4_sample_units(codec, packet, units);
    ByteVector sample;
    // An estimate only: a unit behind a three-byte start code gains a byte with its four-byte
    // length, and the vector then grows.
    sample.reserve(packet.size());
    const bool prefixed = mp4_units_length_prefixed(codec);
    for (const ByteView unit : units) {
        if (prefixed) {
            be::append32(sample, static_cast<std::uint32_t>(unit.size()));
        }
        append(sample, unit);
    }
    return sample;
}

std::optional<ByteVector> config_to_parameter_sets(VideoCodec codec, ByteView record) {
    ByteVector out;
    std::size_t pos = 0;
    // One 16-bit length and its unit; false when it runs past the record.
    auto take_unit = [&]() {
        // pos never passes record.size() here, as each advance follows a size test, so the
        // subtraction cannot wrap.
        if (record.size() - pos < 2) {
            return false;
        }
        const std::size_t length = be::read16(&record[pos]);
        pos += 2;
        if (record.size() - pos < length) {
            return false;
        }
        append_with_start_code(out, record.subspan(pos, length));
        pos += length;
        return true;
    };
    switch (codec) {
        case VideoCodec::H264: {
            if (record.size() < 6) {
                return std::nullopt;
            }
            const int sps_count = record[5] & 0x1F;
            pos = 6;
            for (int i = 0; i < sps_count; ++i) {
                if (!take_unit()) {
                    return std::nullopt;
                }
            }
            // The PPS count byte must still be there after the SPS units.
            if (pos >= record.size()) {
                return std::nullopt;
            }
            const int pps_count = record[pos++];
            for (int i = 0; i < pps_count; ++i) {
                if (!take_unit()) {
                    return std::nullopt;
                }
            }
            break;
        }
        case VideoCodec::Hevc: {
            if (record.size() < 23) {
                return std::nullopt;
            }
            const int arrays = record[22];
            pos = 23;
            for (int a = 0; a < arrays; ++a) {
                if (record.size() - pos < 3) {
                    return std::nullopt;
                }
                // Each array opens with a type byte, which is passed over, and a 16-bit unit
                // count.
                const int count = be::read16(&record[pos + 1]);
                pos += 3;
                for (int i = 0; i < count; ++i) {
                    if (!take_unit()) {
                        return std::nullopt;
                    }
                }
            }
            break;
        }
        case VideoCodec::Av1:
            if (record.size() < 4) {
                return std::nullopt;
            }
            // Drops the fixed av1C fields; what follows is already in OBU form and needs no start
            // codes.
            append(out, record.subspan(4));
            break;
    }
    if (out.empty()) {
        return std::nullopt;
    }
    return out;
}

ByteVector to_decoder_input(VideoCodec codec, ByteView sample, ByteView record,
                            ByteView decoder_blob, bool prepend) {
    ByteVector out;
    if (codec == VideoCodec::Av1) {
        out.reserve(2 + decoder_blob.size() + sample.size());
        // An empty temporal delimiter: 0x12 holds type 2 with the size bit set, and the size that
        // follows is 0. MP4 samples leave delimiters out, so the decoder's stream gets one back
        // here.
        out.push_back(0x12);
        out.push_back(0x00);
        if (prepend && !has_parameter_sets(codec, sample)) {
            append(out, decoder_blob);
        }
        append(out, sample);
        return out;
    }
    // Four-byte lengths are assumed when the record is too short to say; otherwise its low two
    // bits hold the size minus one.
    std::size_t length_size = 4;
    if (codec == VideoCodec::H264 && record.size() > 4) {
        length_size = (record[4] & 3u) + 1;
    } else if (codec == VideoCodec::Hevc && record.size() >= 22) {
        length_size = (record[21] & 3u) + 1;
    }
    out.reserve((prepend ? decoder_blob.size() : 0) + sample.size() + 16);
    if (prepend) {
        append(out, decoder_blob);
    }
    std::size_t pos = 0;
    while (sample.size() - pos >= length_size) {
        std::size_t length = 0;
        // Lengths are big-endian, so 00 00 01 02 means 258 bytes.
        for (std::size_t i = 0; i < length_size; ++i) {
            length = (length << 8) | sample[pos + i];
        }
        pos += length_size;
        // A unit that claims more than is left ends the conversion; the units before it are still
        // returned.
        if (sample.size() - pos < length) {
            break;
        }
        append_with_start_code(out, sample.subspan(pos, length));
        pos += length;
    }
    return out;
}

}  // namespace glintora
