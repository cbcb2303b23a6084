/*
 * Checks the codec helpers byte for byte on small hand-built streams: splitting Annex B units and
 * AV1 OBUs, spotting keyframes, moving parameter sets in and out of packets, and converting
 * between decoder streams and MP4 records and samples. Helpers copy the ranges returned by the
 * splitters into plain vectors that can be compared with literals, and glue named pieces into
 * packets. The H.264 tests share constant units with 4-byte start codes. The conversions are
 * expected to write 4-byte start codes too, so a round trip through an MP4 record can be compared
 * directly with its input.
 */
#include "media/codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

namespace glintora {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<Bytes> units_of(const Bytes& data) {
    std::vector<Bytes> out;
    for (const auto unit : split_annexb(data)) {
        out.emplace_back(unit.begin(), unit.end());
    }
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The unit splitting rules written as plainly as possible, to check the fast scanner.
std::vector<Bytes> reference_split(const Bytes& d) {
    std::vector<Bytes> units;
    // Fewer than three bytes cannot hold a start code.
    if (d.size() < 3) {
        return units;
    }
    bool open = false;
    std::size_t a = 0;
    std::size_t j = 0;
    while (j + 2 < d.size()) {
        if (d[j] == 0 && d[j + 1] == 0 && d[j + 2] == 1) {
            if (open) {
                // Zeros before a start code belong to no unit, whether padding or the first byte
                // of a 4-byte code. In 0 0 1 65 0 0 0 1 the second code is found at j = 5, and end
                // moves back from 5 to 4, leaving the unit 65. The end > a test stops at the
                // unit's start, so adjacent start codes give an empty unit instead of running back
                // into the previous code.
                std::size_t end = j;
                while (end > a && d[end - 1] == 0) {
                    --end;
                }
                units.emplace_back(d.begin() + a, d.begin() + end);
            }
            open = true;
            a = j + 3;
            j += 3;
        } else {
            ++j;
        }
    }
    // Nothing follows the last unit, so its trailing zeros stay. A start code that ends the data
    // has a == d.size() and adds no unit, unlike an empty unit between two codes.
    if (open && a < d.size()) {
        units.emplace_back(d.begin() + a, d.end());
    }
    return units;
}

struct SplitCase {
    const char* what;
    Bytes input;
    std::vector<Bytes> units;
};

TEST(CodecTest, SplitAnnexbCases) {
    const SplitCase cases[] = {
        {"4-byte start codes; the zero before the second belongs to neither unit",
         {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB},
         {{0x67, 0xAA}, {0x68, 0xBB}}},
        {"the last unit keeps its trailing zeros",
         {0, 0, 1, 0x65, 0x11, 0, 0},
         {{0x65, 0x11, 0, 0}}},
        {"adjacent start codes give an empty unit", {0, 0, 1, 0, 0, 1, 0x65}, {{}, {0x65}}},
        {"bytes before the first start code are ignored", {0xAA, 0xBB, 0, 0, 1, 0x65}, {{0x65}}},
        {"a start code at the very end opens nothing", {0, 0, 1, 0x65, 0, 0, 1}, {{0x65}}},
        {"too short", {0, 1}, {}},
        {"no start code", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(units_of(c.input), c.units) << c.what;
    }
}

TEST(CodecTest, SplitAnnexbMatchesThePlainRulesOnRandomStreams) {
    // A fixed seed gives the same streams on each run, so a failing round number can be
    // reproduced. Lengths run from 0 to 199 and so include inputs shorter than a start code.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        Bytes data(rng() % 200);
        for (auto& b : data) {
            // Mostly non-zero runs (the fast path) with zeros and ones sprinkled in.
            const auto r = rng() % 16;
            // Of 16 draws three give 0 and one gives 1, so about one position in 455 begins a
            // start code: enough for dozens of codes over the 300 rounds, with long runs of other
            // bytes between them.
            b = r < 3 ? 0 : r == 3 ? 1 : static_cast<std::uint8_t>(2 + rng() % 254);
        }
        EXPECT_EQ(units_of(data), reference_split(data)) << "round " << round;
    }
}

std::vector<std::pair<int, Bytes>> obus_of(const Bytes& data) {
    std::vector<std::pair<int, Bytes>> out;
    for (const auto& obu : split_obus(data)) {
        out.emplace_back(obu.type, Bytes(obu.payload.begin(), obu.payload.end()));
    }
    return out;
}

TEST(CodecTest, SplitObusStopsAtTheFirstOBUThatDoesNotFit) {
    // An OBU header byte holds the type in bits 3 to 6, the extension flag in 0x04 and the size
    // flag in 0x02. So 0x12 is type 2 with a size field and 0x0A is type 1 with one.
    const Bytes td = {0x12, 0x00};
    const Bytes seq = {0x0A, 0x02, 0xAA, 0xBB};
    EXPECT_THAT(obus_of(cat({td, seq})),
                ElementsAre(std::pair{2, Bytes{}}, std::pair{1, Bytes{0xAA, 0xBB}}));
    // Extension byte before the size field.
    EXPECT_THAT(obus_of({0x36, 0x00, 0x01, 0x55}), ElementsAre(std::pair{6, Bytes{0x55}}));
    // Without a size field the payload runs to the end.
    EXPECT_THAT(obus_of({0x30, 1, 2, 3}), ElementsAre(std::pair{6, Bytes{1, 2, 3}}));
    // Two-byte LEB128 size.
    Bytes big = {0x32, 0x80, 0x01};
    // LEB128 stores seven bits per byte, low group first: 0x80 0x01 is 0 + (1 << 7) = 128, so
    // exactly that many bytes are added after the three header bytes.
    big.resize(big.size() + 128, 0x42);
    ASSERT_EQ(split_obus(big).size(), 1u);
    EXPECT_EQ(split_obus(big)[0].payload.size(), 128u);
    // Truncated: size past the end, size field cut short, 8 continuation bytes.
    EXPECT_THAT(obus_of(cat({td, {0x0A, 0x05, 0xAA}})), ElementsAre(std::pair{2, Bytes{}}));
    // The OBU before the damaged one is still returned; damage ends the split without discarding
    // earlier results.
    EXPECT_THAT(obus_of(cat({td, {0x0A, 0x80}})), ElementsAre(std::pair{2, Bytes{}}));
    // The ninth size byte would end the number with the value 0, so an empty result shows that the
    // field is refused for its length and not for its value.
    EXPECT_THAT(obus_of({0x0A, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}), IsEmpty());
    EXPECT_THAT(obus_of({0x0C}), IsEmpty());  // extension byte missing
}

struct KeyframeCase {
    VideoCodec codec;
    Bytes packet;
    bool keyframe;
};

TEST(CodecTest, KeyframeDetection) {
    // H.264 keeps the unit type in the low five bits (0x65 gives 5, 0x41 gives 1), HEVC in the six
    // bits above the lowest (0x26 >> 1 = 19). An AV1 frame starts with the show-existing bit and
    // two type bits, so 0x10 is a shown key frame and 0x30 has type 1. The third H.264 row starts
    // with an empty unit, which has no header byte to look at.
    const KeyframeCase cases[] = {
        {VideoCodec::H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 0x88}, true},
        {VideoCodec::H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x41, 0x9A}, false},
        {VideoCodec::H264, {0, 0, 1, 0, 0, 1, 0x41}, false},
        {VideoCodec::Hevc, {0, 0, 1, 0x26, 0x01, 0xAF}, true},          // IDR_W_RADL (19)
        {VideoCodec::Hevc, {0, 0, 1, 0x2A, 0x01, 0xAF}, true},          // CRA (21)
        {VideoCodec::Hevc, {0, 0, 1, 0x40, 0x01, 0x0C}, false},         // VPS
        {VideoCodec::Hevc, {0, 0, 1, 0x02, 0x01, 0xD0}, false},         // TRAIL_R
        {VideoCodec::Hevc, {0, 0, 1, 0x2C, 0x01, 0xD0}, false},         // 22 (reserved IRAP) is not
        {VideoCodec::Av1, {0x12, 0x00, 0x32, 0x02, 0x10, 0x00}, true},  // frame, KEY_FRAME
        {VideoCodec::Av1, {0x12, 0x00, 0x1A, 0x01, 0x10}, true},        // frame header
        {VideoCodec::Av1, {0x12, 0x00, 0x32, 0x02, 0x30, 0x00}, false},  // INTER frame
        {VideoCodec::Av1, {0x12, 0x00, 0x32, 0x01, 0x80}, false},        // show_existing_frame
        {VideoCodec::Av1, {0x12, 0x00, 0x32, 0x00}, false},              // empty payload
    };
    // The loop variable has to be a reference, because the failure message computes the row number
    // from its address.
    for (const auto& c : cases) {
        EXPECT_EQ(is_keyframe(c.codec, c.packet), c.keyframe)
            << codec_display_name(c.codec) << " case " << (&c - cases);
    }
}

const Bytes kAud = {0, 0, 0, 1, 0x09, 0xF0};
// After the 0x67 header come the profile, the compatibility flags and the level, which the avcC
// record repeats in its bytes 1 to 3. Profile 77 gets a plain record, profile 100 one with the
// four extension bytes.
const Bytes kSps77 = {0, 0, 0, 1, 0x67, 77, 0x40, 0x1F, 0xAB, 0xCD};
const Bytes kSps100 = {0, 0, 0, 1, 0x67, 100, 0x00, 0x28, 0xAC, 0xD9};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xEE, 0x3C, 0x80};
const Bytes kSei = {0, 0, 0, 1, 0x06, 0x05, 0x01, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};

TEST(CodecTest, ParameterSetsAreExtractedAndInsertedOnlyWhenMissing) {
    const Bytes keyframe = cat({kAud, kSps77, kPps, kSei, kIdr});
    // Extraction keeps start codes and stream order but leaves out the delimiter, SEI and slice.
    // Without parameter sets the result is empty rather than an empty vector.
    EXPECT_EQ(extract_parameter_sets(VideoCodec::H264, keyframe), cat({kSps77, kPps}));
    EXPECT_FALSE(extract_parameter_sets(VideoCodec::H264, cat({kAud, kIdr})));
    // Already has them: unchanged.
    EXPECT_EQ(insert_parameter_sets(VideoCodec::H264, keyframe, cat({kSps100, kPps})), keyframe);
    // For H.264 the sets go in front of the whole packet, even before the access unit delimiter.
    EXPECT_EQ(insert_parameter_sets(VideoCodec::H264, cat({kAud, kIdr}), cat({kSps77, kPps})),
              cat({kSps77, kPps, kAud, kIdr}));

    const Bytes td = {0x12, 0x00};
    const Bytes seq = {0x0A, 0x03, 0x00, 0x00, 0x00};
    const Bytes frame = {0x32, 0x02, 0x10, 0x00};
    EXPECT_EQ(extract_parameter_sets(VideoCodec::Av1, cat({td, seq, frame})), seq);
    // In AV1 the temporal delimiter has to stay first, so the sequence header goes right behind
    // it, and to the front only if there is none.
    EXPECT_EQ(insert_parameter_sets(VideoCodec::Av1, cat({td, frame}), seq), cat({td, seq, frame}));
    EXPECT_EQ(insert_parameter_sets(VideoCodec::Av1, frame, seq), cat({seq, frame}));
}

TEST(CodecTest, AvccRecordCarriesHighProfileExtensionOnlyForHighProfiles) {
    const auto main = build_config_record(VideoCodec::H264, cat({kSps77, kPps}));
    ASSERT_TRUE(main);
    // The record reads: version 1, three bytes from the SPS, 0xFF for 4-byte lengths (low two bits
    // 3), 0xE1 for one SPS, a 16-bit length 6 with the SPS, then one PPS of length 4. The units
    // lose their start codes.
    EXPECT_EQ(*main, (Bytes{1,    77,   0x40, 0x1F, 0xFF, 0xE1, 0,    6,    0x67, 77,  0x40,
                            0x1F, 0xAB, 0xCD, 1,    0,    4,    0x68, 0xEE, 0x3C, 0x80}));
    const auto high = build_config_record(VideoCodec::H264, cat({kSps100, kPps}));
    ASSERT_TRUE(high);
    // Chroma format 1, luma and chroma depth of 8 bits stored as 0, and no SPS extensions. This
    // agrees with the SPS byte 0xAC, whose bits 1 010 1 1 are Exp-Golomb codes for id 0, chroma
    // format 1 and two zero depths.
    EXPECT_EQ(Bytes(high->end() - 4, high->end()), (Bytes{0xFD, 0xF8, 0xF8, 0x00}));
    EXPECT_EQ(high->size(), main->size() + 4);

    EXPECT_FALSE(build_config_record(VideoCodec::H264, kSps77));  // no PPS
    // This SPS ends after the flags byte and has no level to copy into the record.
    EXPECT_FALSE(build_config_record(VideoCodec::H264, cat({{0, 0, 1, 0x67, 77, 0}, kPps})));
}

// An HEVC SPS: NAL header, then `rbsp_tail` after the VPS-id byte.
Bytes hevc_sps(const Bytes& body) {
    return cat({{0, 0, 0, 1, 0x42, 0x01}, body});
}

TEST(CodecTest, HvccRecordReadsProfileFromTheUnescapedSps) {
    const Bytes vps = {0, 0, 0, 1, 0x40, 0x01, 0x0C};
    const Bytes pps = {0, 0, 0, 1, 0x44, 0x01, 0xC1};
    // 13 bytes after the NAL header with an emulation-prevention byte at
    // 00 00 03: unescaped the RBSP is 2 + 13 - 1 = 14 bytes, too short.
    const Bytes short_sps = hevc_sps({0x01, 0x01, 0x60, 0, 0, 3, 0, 0x90, 0, 0, 0, 0, 0x5D});
    EXPECT_FALSE(build_config_record(VideoCodec::Hevc, cat({vps, short_sps, pps})));

    const Bytes sps = hevc_sps({0x01, 0x01, 0x60, 0, 0, 3, 0, 0x90, 0, 0, 0, 0, 0x5D, 0xA0});
    const auto record = build_config_record(VideoCodec::Hevc, cat({vps, sps, pps}));
    ASSERT_TRUE(record);
    // Byte 0 is the version and bytes 1 to 12 are the profile, constraint and level fields with
    // the escape byte removed: 60 0 0 3 0 90 becomes 60 0 0 0 90. The level 0xA0 is the 15th
    // unescaped byte, one more than the short SPS has. The low bits of 0x0F mean 4-byte lengths,
    // and the final 3 counts the arrays.
    const Bytes expected_head = {1,    0x01, 0x60, 0,    0,    0,    0x90, 0,
                                 0,    0,    0,    0x5D, 0xA0, 0xF0, 0x00, 0xFC,
                                 0xFD, 0xF8, 0xF8, 0x00, 0x00, 0x0F, 3};
    EXPECT_EQ(Bytes(record->begin(), record->begin() + 23), expected_head);
    // Arrays keep the SPS as found in the stream (with its escape byte).
    const Bytes sps_unit(sps.begin() + 4, sps.end());
    // Each array starts with 0x80 plus the unit type (32, 33, 34), then a 16-bit unit count and a
    // 16-bit length before the unit.
    const Bytes arrays = cat({{0xA0, 0, 1, 0, 3, 0x40, 0x01, 0x0C},
                              {0xA1, 0, 1, 0, static_cast<std::uint8_t>(sps_unit.size())},
                              sps_unit,
                              {0xA2, 0, 1, 0, 3, 0x44, 0x01, 0xC1}});
    EXPECT_EQ(Bytes(record->begin() + 23, record->end()), arrays);

    const auto back = config_to_parameter_sets(VideoCodec::Hevc, *record);
    EXPECT_EQ(back, cat({vps, sps, pps}));
    EXPECT_FALSE(build_config_record(VideoCodec::Hevc, cat({vps, sps})));
}

// MSB-first bit writer for AV1 sequence headers.
class BitWriter {
  public:
    // Appends the low `bits` bits of value, highest first. A zero byte is added whenever count_
    // reaches a multiple of 8, so back() always has room for the next bit: put(5, 3) on an empty
    // writer gives 0xA0.
    void put(std::uint64_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() |= static_cast<std::uint8_t>(((value >> i) & 1) << (7 - count_ % 8));
            ++count_;
        }
    }
    Bytes obu() const {
        // The size is written as one byte, which is valid LEB128 for fewer than 128 bytes. Unused
        // bits of the last byte stay zero.
        Bytes out = {0x0A, static_cast<std::uint8_t>(bytes_.size())};
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        return out;
    }

  private:
    Bytes bytes_;
    int count_ = 0;
};

Bytes av1_sequence_header(int profile, int level, int tier, bool timing, bool equal_interval,
                          bool decoder_model) {
    // Fields must be written in bitstream order, because optional ones shift those behind them.
    // The level starts at bit 24 without timing info, and at bit 95 with timing info and an equal
    // interval.
    BitWriter w;
    w.put(profile, 3);
    w.put(0, 1);  // still_picture
    w.put(0, 1);  // reduced_still_picture_header
    w.put(timing, 1);
    if (timing) {
        w.put(1001, 32);
        w.put(60000, 32);
        w.put(equal_interval, 1);
        if (equal_interval) {
            w.put(0b00101, 5);  // uvlc: two leading zeros, 1, then 2 bits
        }
        w.put(decoder_model, 1);
        if (decoder_model) {
            w.put(0, 5 + 32 + 10);
        }
    }
    w.put(0, 1);  // initial_display_delay_present_flag
    w.put(0, 5);  // operating_points_cnt_minus_1
    w.put(0, 12);
    w.put(level, 5);
    if (level > 7) {
        w.put(tier, 1);
    }
    // Ones rather than zeros: for level 7 a reader that took a tier bit here would get 1 and
    // produce 0x8C where 0x0C is expected.
    w.put(0xFFFF, 16);  // the rest of the header, not read
    return w.obu();
}

TEST(CodecTest, Av1cRecordFields) {
    struct Case {
        const char* what;
        Bytes header;
        std::uint8_t byte1;
        std::uint8_t byte2;
    };
    // Byte 1 is profile << 5 | level; byte 2 has the tier in its top bit. In the reduced header,
    // 4B 40 splits into profile 010, still 0, reduced 1 and level 01101, giving profile 2 and
    // level 13 with no tier field, even above level 7.
    const Case cases[] = {
        {"level 8 reads the tier bit", av1_sequence_header(0, 8, 1, false, false, false), 8, 0x8C},
        {"level 7 has no tier bit", av1_sequence_header(0, 7, 0, false, false, false), 7, 0x0C},
        {"timing info with an equal picture interval",
         av1_sequence_header(1, 9, 1, true, true, false), (1 << 5) | 9, 0x8C},
        {"timing info and decoder model", av1_sequence_header(0, 12, 0, true, false, true), 12,
         0x0C},
        {"reduced still picture header", {0x0A, 0x02, 0x4B, 0x40}, (2 << 5) | 13, 0x0C},
    };
    for (const auto& c : cases) {
        const auto record = build_config_record(VideoCodec::Av1, cat({{0x12, 0x00}, c.header}));
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(Bytes(record->begin(), record->begin() + 4), (Bytes{0x81, c.byte1, c.byte2, 0}))
            << c.what;
        EXPECT_EQ(Bytes(record->begin() + 4, record->end()), c.header) << c.what;
        EXPECT_EQ(config_to_parameter_sets(VideoCodec::Av1, *record), c.header) << c.what;
    }
    // The level ends at bit 29 in the full form, but two bytes hold 16 bits.
    EXPECT_FALSE(build_config_record(VideoCodec::Av1, Bytes{0x0A, 0x02, 0x00, 0x00}));  // cut short
    EXPECT_FALSE(build_config_record(VideoCodec::Av1, Bytes{0x0A, 0x01, 0x08}));  // reduced, 1 byte
    EXPECT_FALSE(build_config_record(VideoCodec::Av1, Bytes{0x12, 0x00}));
}

TEST(CodecTest, Mp4SampleDropsParameterSetsAndDelimiters) {
    const Bytes sample = to_mp4_sample(VideoCodec::H264, cat({kAud, kSps77, kPps, kSei, kIdr}));
    EXPECT_EQ(sample, (Bytes{0, 0, 0, 4, 0x06, 0x05, 0x01, 0x80, 0, 0, 0, 5, 0x65, 0x88, 0x84, 0x00,
                             0x21}));
    const Bytes td = {0x12, 0x00};
    const Bytes seq = {0x0A, 0x01, 0x00};
    const Bytes frame = {0x32, 0x02, 0x10, 0x00};
    // Only the delimiter is dropped for AV1; the sequence header stays in the sample.
    EXPECT_EQ(to_mp4_sample(VideoCodec::Av1, cat({td, seq, frame})), cat({seq, frame}));
}

TEST(CodecTest, AvccRoundTripsToDecoderForm) {
    const auto record = build_config_record(VideoCodec::H264, cat({kSps100, kPps}));
    ASSERT_TRUE(record);
    EXPECT_EQ(config_to_parameter_sets(VideoCodec::H264, *record), cat({kSps100, kPps}));
    // Any entry running past the record makes it unreadable.
    for (std::size_t cut = 0; cut < 6 + 2 + 6 + 1 + 2 + 4; ++cut) {
        // The bound adds up to 21 bytes: a 6-byte head, the SPS with its length, the PPS count,
        // and the PPS with its length. The four extension bytes lie behind that and are not part
        // of the cuts tried.
        EXPECT_FALSE(config_to_parameter_sets(VideoCodec::H264,
                                              Bytes(record->begin(), record->begin() + cut)))
            << "cut at " << cut;
    }
    // The fixed part of an hvcC record is 23 bytes, so 22 cannot be read. The four av1C bytes
    // below carry no sequence header to return.
    EXPECT_FALSE(config_to_parameter_sets(VideoCodec::Hevc, Bytes(22, 0)));
    EXPECT_FALSE(config_to_parameter_sets(VideoCodec::Av1, Bytes{0x81, 0, 0, 0}));
}

TEST(CodecTest, DecoderInputFromMp4Samples) {
    const auto record = build_config_record(VideoCodec::H264, cat({kSps77, kPps}));
    const Bytes blob = cat({kSps77, kPps});
    const Bytes sample = to_mp4_sample(VideoCodec::H264, cat({kSei, kIdr}));
    EXPECT_EQ(to_decoder_input(VideoCodec::H264, sample, *record, blob, true),
              cat({blob, kSei, kIdr}));
    EXPECT_EQ(to_decoder_input(VideoCodec::H264, sample, *record, blob, false), cat({kSei, kIdr}));
    // A unit running past the sample ends the conversion.
    Bytes cut = sample;
    // The last unit announces five bytes but four are left, so it is dropped whole while the SEI
    // before it is kept.
    cut.pop_back();
    EXPECT_EQ(to_decoder_input(VideoCodec::H264, cut, *record, blob, false), kSei);
    // Two-byte lengths from the record.
    Bytes record2 = *record;
    // The low two bits hold the length size minus one: 0xFF means four bytes, 0xFD two.
    record2[4] = 0xFD;
    EXPECT_EQ(to_decoder_input(VideoCodec::H264, Bytes{0, 2, 0x41, 0x9A, 0, 1, 0x41}, record2, blob,
                               false),
              (Bytes{0, 0, 0, 1, 0x41, 0x9A, 0, 0, 0, 1, 0x41}));

    const Bytes td = {0x12, 0x00};
    const Bytes seq = {0x0A, 0x01, 0x00};
    const Bytes frame = {0x32, 0x02, 0x10, 0x00};
    // With the keyframe flag set and no sequence header in the sample, a delimiter and the header
    // go in front and the sample follows unchanged, including its own delimiter. A sample that
    // already has the header gains just a delimiter.
    EXPECT_EQ(to_decoder_input(VideoCodec::Av1, cat({td, frame}), {}, seq, true),
              cat({td, seq, td, frame}));
    EXPECT_EQ(to_decoder_input(VideoCodec::Av1, cat({seq, frame}), {}, seq, true),
              cat({td, seq, frame}));
    EXPECT_EQ(to_decoder_input(VideoCodec::Av1, frame, {}, seq, false), cat({td, frame}));
}

}  // namespace
}  // namespace glintora
