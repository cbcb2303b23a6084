// The export's audio over scripted AAC codecs: which frames are decoded,
// where decoded sound lands in the mix, the padding of the encoder's input,
// and the choice between copying the clip's sound and re-mixing sources.
#include "export/export_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>

#include "base/log.h"
#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/aac_encoder.h"
#include "capture/clock.h"
#include "core/export/export_fakes.h"
#include "media/adts.h"
#include "media/byte_sink.h"
#include "media/mp4.h"
#include "saving/sidecar.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Times here count ticks of 100 ns, so a second is 10,000,000 and one AAC frame of 1024 samples at
// 48 kHz lasts 213,333 of them, rounded down.
constexpr std::int64_t kSecond = 10'000'000;

struct AacScript {
    bool pcm16_output = false;
    std::optional<std::string> decoder_error;
    std::optional<std::string> decoder_input_error;
    std::optional<std::string> encoder_error;
    // What the codecs saw.
    std::shared_ptr<std::vector<std::int64_t>> decoded_times =
        std::make_shared<std::vector<std::int64_t>>();
    std::shared_ptr<std::vector<std::int64_t>> encoded_times =
        std::make_shared<std::vector<std::int64_t>>();
    // Every PCM block the encoders were given, in the order given, and
    // each encoder's own.
    std::shared_ptr<std::vector<std::vector<std::int16_t>>> encoded_blocks =
        std::make_shared<std::vector<std::vector<std::int16_t>>>();
    std::shared_ptr<std::vector<std::vector<std::vector<std::int16_t>>>> blocks_by_encoder =
        std::make_shared<std::vector<std::vector<std::vector<std::int16_t>>>>();
    std::shared_ptr<std::vector<std::size_t>> block_encoders =
        std::make_shared<std::vector<std::size_t>>();
    int encoders_made = 0;
    std::uint32_t expected_kbps = 192;
};

// Each AAC frame "decodes" to 1024 stereo frames of the value (payload's
// first byte) / 100; each PCM block "encodes" to one packet of 4 bytes.
AacCodecs scripted_aac(AacScript& script) {
    AacCodecs codecs;
    codecs.decoder = [&script](std::span<const std::uint8_t>) -> Result<TransformRunner> {
        if (script.decoder_error) {
            return Error{*script.decoder_error};
        }
        test::ScriptedCodecScript codec;
        codec.output_subtype = script.pcm16_output ? subtype::kPcm : subtype::kFloat;
        codec.inputs_taken = script.decoded_times;
        codec.input_error = script.decoder_input_error;
        const bool pcm16 = script.pcm16_output;
        codec.outputs = [pcm16](Sample& frame) {
            const float value = static_cast<float>(frame.memory()[0]) / 100.0f;
            // 2048 values (1024 stereo frames) as the decoder's bytes.
            const auto as_bytes = [](const auto& values) {
                const auto* first = reinterpret_cast<const std::uint8_t*>(values.data());
                return std::vector<std::uint8_t>(first, first + values.size() * sizeof(values[0]));
            };
            std::vector<std::uint8_t> bytes =
                pcm16 ? as_bytes(std::vector<std::int16_t>(
                            2048, static_cast<std::int16_t>(value * 32768.0f)))
                      : as_bytes(std::vector<float>(2048, value));
            std::vector<SamplePtr> out;
            out.push_back(test::memory_sample(std::move(bytes), *frame.time(), true));
            return out;
        };
        return test::scripted_runner(std::move(codec), "AAC decoder");
    };
    codecs.encoder = [&script](std::uint32_t kbps, std::uint32_t) -> Result<TransformRunner> {
        EXPECT_EQ(kbps, script.expected_kbps);
        if (script.encoder_error) {
            return Error{*script.encoder_error};
        }
        ++script.encoders_made;
        test::ScriptedCodecScript codec;
        codec.output_subtype = subtype::kAac;
        codec.inputs_taken = script.encoded_times;
        auto blocks = script.encoded_blocks;
        auto own = script.blocks_by_encoder;
        own->emplace_back();
        const std::size_t index = own->size() - 1;
        auto order = script.block_encoders;
        codec.outputs = [blocks, own, index, order](Sample& block) {
            order->push_back(index);
            const auto bytes = block.memory();
            std::vector<std::int16_t> pcm(bytes.size() / 2);
            std::memcpy(pcm.data(), bytes.data(), bytes.size());
            (*own)[index].push_back(pcm);
            blocks->push_back(std::move(pcm));
            std::vector<SamplePtr> out;
            out.push_back(test::memory_sample({0x21, 0x10, 0x04, 0x60}, *block.time()));
            return out;
        };
        return test::scripted_runner(std::move(codec), "AAC");
    };
    return codecs;
}

std::vector<std::uint8_t> bytes_of(const Packet& packet) {
    return {packet.data.begin(), packet.data.end()};
}

// Each frame carries a three-byte payload behind its ADTS header. The scripted decoder reads the
// first byte it is given, so it yields the wanted level only if the header has been stripped.
std::vector<std::uint8_t> adts_stream(std::size_t frames, std::uint8_t value) {
    std::vector<std::uint8_t> stream;
    for (std::size_t i = 0; i < frames; ++i) {
        const std::vector<std::uint8_t> payload = {value, 0x11, 0x22};
        const auto frame = adts_frame(payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

TEST(ExportAudioTest, GainsWithinHalfAPercentOfOneAreUnchanged) {
    // 1.005 sits on the edge of the tolerance and still counts as unchanged.
    for (const float gain : {1.0f, 1.003f, 0.996f, 1.005f}) {
        EXPECT_TRUE(gain_unchanged(gain)) << gain;
    }
    // Silence (0.0) is a change like any other, so a muted track cannot be copied.
    for (const float gain : {0.8f, 1.006f, 0.0f, 4.0f}) {
        EXPECT_FALSE(gain_unchanged(gain)) << gain;
    }
}

TEST(ExportAudioTest, ChunksLandOnTheNearestWholeFrame) {
    // A start other than zero shows that positions are counted from the start of the selection,
    // not from the start of the clip.
    const std::int64_t start = 5 * kSecond;
    EXPECT_EQ(mix_position(start, start), 0);
    EXPECT_EQ(mix_position(start + 2 * kSecond, start), 96'000);
    EXPECT_EQ(mix_position(start + 104, start), 0);          // 0.4992 of a frame
    EXPECT_EQ(mix_position(start + 105, start), 1);          // 0.504
    EXPECT_EQ(mix_position(start - 1, start), 0);            // rounds to the nearest...
    EXPECT_EQ(mix_position(start - 213'333, start), -1024);  // ...also below zero
}

TEST(ExportAudioTest, AddingSkipsWhatFallsOutsideTheBuffer) {
    std::vector<float> buffer(2 * 4, 0.0f);               // four frames
    const std::vector<float> chunk = {1, 2, 3, 4, 5, 6};  // three frames
    // Positions count stereo frames, not values. At -1 the pair 1, 2 falls before the buffer, and
    // 3, 4, 5, 6 land doubled in the first two frames as 6, 8, 10, 12.
    add_scaled(buffer, -1, chunk, 2.0f);
    // Only the chunk's first frame fits at position 3, the last of the four; the other two are
    // dropped.
    add_scaled(buffer, 3, chunk, 1.0f);
    EXPECT_THAT(buffer, ElementsAre(6, 8, 10, 12, 0, 0, 1, 2));
    // A chunk wholly past the end or wholly before the start must leave the buffer as it was.
    add_scaled(buffer, 100, chunk, 1.0f);
    add_scaled(buffer, -100, chunk, 1.0f);
    EXPECT_THAT(buffer, ElementsAre(6, 8, 10, 12, 0, 0, 1, 2));
}

TEST(ExportAudioTest, TenSecondsArePaddedTo469BlocksStampedOnTheMixClock) {
    const Selection ten_seconds{3 * kSecond, 13 * kSecond};
    ASSERT_EQ(mix_frame_count(ten_seconds), 480'000u);
    std::vector<float> mix(480'000 * 2, 0.25f);
    AacScript script;
    auto packets = encode_pcm(mix, scripted_aac(script));
    ASSERT_TRUE(packets) << packets.message();
    // 480,000 / 1024 is 468.75, so a last, partly filled block is needed. The assertion also
    // guards the element accesses below.
    ASSERT_EQ(script.encoded_blocks->size(), 469u);  // 480,256 frames
    EXPECT_EQ(script.encoded_times->at(1), hns_from_mix_frames(1024));
    EXPECT_EQ(script.encoded_times->back(), hns_from_mix_frames(468 * 1024));
    // The last block: 768 frames of sound, then silence.
    const auto& last = script.encoded_blocks->back();
    // Samples are interleaved, so 2 * 767 is the left value of the last frame with sound: 468 full
    // blocks hold 479,232 frames, which leaves 768.
    EXPECT_EQ(last[2 * 767], pcm_from_float(0.25f));
    EXPECT_EQ(last[2 * 768], 0);
    ASSERT_EQ(packets->size(), 469u);
    EXPECT_TRUE(
        std::all_of(packets->begin(), packets->end(), [](const Packet& p) { return p.keyframe; }));
    EXPECT_EQ((*packets)[2].pts, hns_from_mix_frames(2048));
}

// 1024 samples are 213,333.3 units of 100 ns: counted in those units per
// frame, a 300 s source lost a sample every 13 s (23 by its end), each a
// click. Frames are placed by exact sample counts.
TEST(ExportAudioTest, FramesOfALongSourceArePlacedSampleExactly) {
    constexpr int kFrames = 14'100;  // 300.8 s
    EXPECT_EQ(aac_frame_time(0, kFrames), 3'008'000'000);
    EXPECT_EQ(aac_frame_time(5, 3), 5 + 640'000);
    EXPECT_EQ(aac_frame_time(0, -1), -213'334);
    AacScript script;
    std::vector<std::int64_t> starts;
    ASSERT_TRUE(decode_adts(
        adts_stream(kFrames, 50), 1'234'567, 0, 400 * kSecond,
        [&](std::int64_t frames, std::span<const float>) { starts.push_back(frames); },
        scripted_aac(script)));
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(kFrames));
    for (std::size_t i = 0; i < starts.size(); ++i) {
        ASSERT_EQ(starts[i], static_cast<std::int64_t>(i) * 1024) << "frame " << i;
    }
}

TEST(ExportAudioTest, OtherLayoutsAreMixedDownToStereoWithTheStandardCoefficients) {
    constexpr float k = 0.70710678f;
    const struct {
        std::uint16_t channels;
        std::vector<float> frame;
        float left, right;
    } cases[] = {
        {1, {0.5f}, 0.5f, 0.5f},
        {2, {0.25f, -0.5f}, 0.25f, -0.5f},
        // L R C LFE Ls Rs: the centre and the surrounds at -3 dB, no LFE.
        {6,
         {0.1f, 0.2f, 0.4f, 0.9f, 0.3f, -0.3f},
         0.1f + k * 0.4f + k * 0.3f,
         0.2f + k * 0.4f - k * 0.3f},
        {8,
         {0.1f, 0.2f, 0.4f, 0.9f, 0.3f, 0.0f, 0.0f, 0.2f},
         0.1f + k * 0.4f + k * 0.3f,
         0.2f + k * 0.4f + k * 0.2f},
        {3, {0.1f, 0.2f, 0.4f}, 0.1f + k * 0.4f, 0.2f + k * 0.4f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channels);
        std::vector<float> two_frames = c.frame;
        two_frames.insert(two_frames.end(), c.frame.begin(), c.frame.end());
        std::vector<float> stereo;
        downmix_to_stereo(two_frames, c.channels, stereo);
        ASSERT_EQ(stereo.size(), 4u);
        EXPECT_NEAR(stereo[0], c.left, 1e-6);
        EXPECT_NEAR(stereo[1], c.right, 1e-6);
        EXPECT_NEAR(stereo[2], c.left, 1e-6);
    }
    EXPECT_EQ(mixed_down_note("Game", 2), "");
    EXPECT_EQ(mixed_down_note("Game", 1), "");
    EXPECT_EQ(mixed_down_note("Game", 6), "The 5.1 sound of \"Game\" was mixed down to stereo.");
}

TEST(ExportAudioTest, DecodingFeedsTheWindowWithTwoFramesOfPreRoll) {
    // Frame i is at 0.1 s + i x 1024 samples; the window is 0.2 s ... 0.3 s.
    std::vector<std::uint8_t> stream = adts_stream(20, 50);
    const std::vector<std::uint8_t> garbage = {0xFF, 0xF1, 0x00, 0x12, 0x34, 0x56};
    stream.insert(stream.end(), garbage.begin(), garbage.end());
    AacScript script;
    auto chunks =
        decode_adts(stream, kSecond / 10, 2 * kSecond / 10, 3 * kSecond / 10, scripted_aac(script));
    ASSERT_TRUE(chunks) << chunks.message();
    // Frame 3 (0.164 s) is the first within two frames of 0.2 s; frame 9
    // (0.292 s) the last before 0.3 s.
    std::vector<std::int64_t> fed;
    for (int i = 3; i <= 9; ++i) {
        fed.push_back(kSecond / 10 + (i * 1024 * kSecond) / 48'000);
    }
    EXPECT_EQ(*script.decoded_times, fed);
    ASSERT_EQ(chunks->size(), fed.size());
    EXPECT_EQ(chunks->front().time, fed.front());
    EXPECT_EQ(chunks->front().frames, 3 * 1024);
    EXPECT_EQ(chunks->front().samples.size(), 2048u);
    EXPECT_FLOAT_EQ(chunks->front().samples[0], 0.5f);

    // Trailing garbage ends the stream; all 20 frames before it count.
    script.decoded_times->clear();
    ASSERT_TRUE(decode_adts(stream, 0, 0, 100 * kSecond, scripted_aac(script)));
    EXPECT_EQ(script.decoded_times->size(), 20u);
}

TEST(ExportAudioTest, SixteenBitOutputIsScaledToFloats) {
    AacScript script;
    script.pcm16_output = true;
    // Byte 25 becomes 8192 in the script and must come back as 8192 / 32768 = 0.25; without the
    // scaling the sample would be in the thousands.
    auto chunks = decode_adts(adts_stream(1, 25), 0, 0, kSecond, scripted_aac(script));
    ASSERT_TRUE(chunks);
    ASSERT_EQ(chunks->size(), 1u);
    EXPECT_FLOAT_EQ(chunks->front().samples[1], 0.25f);
}

TEST(ExportAudioTest, CodecFailuresCarryTheirMessages) {
    const auto stream = adts_stream(3, 10);
    // The three scripts fail at different points: making the decoder, feeding it, and making the
    // encoder. Each has its own prefix in front of the codec's message.
    AacScript no_decoder;
    no_decoder.decoder_error = "no AAC decoder (0xC00D36D5)";
    EXPECT_EQ(decode_adts(stream, 0, 0, kSecond, scripted_aac(no_decoder)).message(),
              "No AAC decoder available: no AAC decoder (0xC00D36D5)");
    AacScript bad_data;
    bad_data.decoder_input_error = "invalid data";
    EXPECT_EQ(decode_adts(stream, 0, 0, kSecond, scripted_aac(bad_data)).message(),
              "Audio decoding failed: invalid data");
    AacScript no_encoder;
    no_encoder.encoder_error = "no AAC encoder";
    EXPECT_EQ(encode_pcm(std::vector<float>(10), scripted_aac(no_encoder)).message(),
              "No AAC encoder available: no AAC encoder");
}

// A clip of 11 s with `tracks` audio tracks of 470 frames (10 s); frame k
// of track t holds {40 + t, k % 256}.
class ExportAudioPathTest : public ::testing::Test {
  protected:
    // The function returns void because ASSERT macros need that. A failed one leaves only this
    // helper, and the test that called it goes on.
    void write_clip(std::size_t tracks) {
        std::vector<Packet> video;
        const std::vector<std::uint8_t> params = {0,    0, 0, 1, 0x67, 100,  0x00, 0x28, 0xAC,
                                                  0xD9, 0, 0, 0, 1,    0x68, 0xEE, 0x3C, 0x80};
        const std::vector<std::uint8_t> idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x21};
        std::vector<std::uint8_t> first = params;
        first.insert(first.end(), idr.begin(), idr.end());
        for (int i = 0; i < 11; ++i) {
            // One key frame per second; only the first carries the parameter sets in front of its
            // picture.
            video.push_back({SharedBytes::copy_of(i == 0 ? first : idr), i * kSecond, true});
        }
        std::vector<Mp4AudioTrack> audio;
        for (std::size_t t = 0; t < tracks; ++t) {
            Mp4AudioTrack track{t == 0 ? "Mix" : "Source " + std::to_string(t), {}, 192'000, 2};
            for (int k = 0; k < 470; ++k) {
                // The first byte tells the track and sets its decoded level: 0.40 for track 0,
                // 0.41 for track 1. The second tells the frame, but repeats after 256, so frames
                // 45 and 301 look alike.
                const std::vector<std::uint8_t> payload = {static_cast<std::uint8_t>(40 + t),
                                                           static_cast<std::uint8_t>(k % 256)};
                track.packets.push_back({SharedBytes::copy_of(payload), k * 213'333, true});
            }
            audio.push_back(std::move(track));
        }
        auto sink = FileSink::create(clip_);
        ASSERT_TRUE(sink);
        ASSERT_TRUE(write_mp4(**sink, video, {640, 360, 1, VideoCodec::H264}, audio));
        ASSERT_TRUE((*sink)->finish());
    }

    // Two sources: "Game" (value 0.2) from the clip's start, "Mic" (0.6)
    // from 2 s on, in the clip's mix unless `mic_in_mix` is false.
    void write_two_source_sidecar(bool mic_in_mix = true, bool mix_changed = false) {
        std::vector<SidecarTrack> sources;
        for (const auto& [name, value, first] :
             {std::tuple{"Game", 20, std::int64_t{0}}, std::tuple{"Mic", 60, 2 * kSecond}}) {
            SidecarTrack track{name, {}, value == 20 || mic_in_mix};
            for (int k = 0; k < 520; ++k) {  // cut at the clip's 11 s
                const std::vector<std::uint8_t> payload = {static_cast<std::uint8_t>(value), 1};
                track.frames.push_back({SharedBytes::copy_of(payload), first + k * 213'333, true});
            }
            sources.push_back(std::move(track));
        }
        ASSERT_TRUE(write_sidecar(clip_, sources, 11 * kSecond, mix_changed));
    }

    Result<std::vector<ExportAudioTrack>> build(const Selection& selection,
                                                std::vector<float> gains,
                                                std::uint32_t single_track_kbps = 0,
                                                std::vector<bool> in_mix = {}) {
        auto source = ClipSource::open(clip_);
        EXPECT_TRUE(source) << source.message();
        if (!source) {
            return source.error();
        }
        return build_export_audio(clip_, *source, selection, gains, in_mix, scripted_aac(script_),
                                  single_track_kbps);
    }

    // Must stay above clip_, whose initial value is built from it; members are initialised in the
    // order they are declared.
    test::TempDir dir_;
    std::filesystem::path clip_ = dir_ / "clip.mp4";
    AacScript script_;
};

TEST_F(ExportAudioPathTest, UnchangedGainCopiesEveryTrackForTheRange) {
    write_clip(2);
    auto tracks = build({kSecond, 3 * kSecond}, {1.0f});
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_EQ(tracks->size(), 2u);
    EXPECT_EQ((*tracks)[1].name, "Source 1");
    // Frame 46 (0.981 s) holds the start, frame 45 goes before it for the
    // decoder's overlap; to 140 (2.987 s). The edit list skips the 1920
    // samples before the start; times (kept at 48 kHz in the file) count
    // from the first frame.
    ASSERT_EQ((*tracks)[0].packets.size(), 96u);
    EXPECT_EQ((*tracks)[0].packets[0].pts, 0);
    EXPECT_EQ((*tracks)[0].packets[1].pts, 213'333);
    EXPECT_EQ((*tracks)[0].priming, 1920u);
    EXPECT_EQ((*tracks)[1].priming, 1920u);
    // First byte 41 is track 1, second byte 45 is the frame: the payload came through untouched.
    EXPECT_THAT(bytes_of((*tracks)[1].packets[0]), ElementsAre(41, 45));
    EXPECT_EQ(script_.encoders_made, 0);
}

TEST_F(ExportAudioPathTest, ChangedSingleGainReencodesTheFirstTrackOnly) {
    write_clip(2);
    // There is no sidecar here: a single changed gain is applied to the clip's own first track.
    auto tracks = build({kSecond, 3 * kSecond}, {0.5f});
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_EQ(tracks->size(), 2u);
    EXPECT_EQ((*tracks)[0].name, "Mix");
    EXPECT_EQ((*tracks)[0].channels, 2);
    EXPECT_EQ(script_.encoders_made, 1);
    // The kept frames are decoded, 0.40 halved.
    EXPECT_EQ(script_.decoded_times->front(), 45 * 1024 * kSecond / 48'000);
    // The frames of one track only, so the second was not decoded.
    EXPECT_EQ(script_.decoded_times->size(), 96u);
    const auto& block = script_.encoded_blocks->at(10);
    EXPECT_EQ(block[0], pcm_from_float(0.2f));
    // The second track is copied as it was.
    EXPECT_THAT(bytes_of((*tracks)[1].packets[0]), ElementsAre(41, 45));
}

// A size target's file holds the clip's mix alone, encoded at the target's
// rate whether the volumes changed or not.
TEST_F(ExportAudioPathTest, ASingleTrackAtItsRateIsTheMixWithItsVolumes) {
    struct Case {
        const char* what;
        std::vector<float> gains;
        float first_value;  // of the mix's block 10
    };
    const Case cases[] = {
        {"volumes as recorded", {1.0f}, 0.4f},
        {"the mix halved", {0.5f}, 0.2f},
        {"the sources re-balanced", {1.0f, 0.5f}, 0.2f},  // Game alone before 2 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_clip(3);
        write_two_source_sidecar();
        script_ = AacScript{};
        script_.expected_kbps = 96;
        auto tracks = build({0, 4 * kSecond}, c.gains, 96);
        ASSERT_TRUE(tracks) << tracks.message();
        ASSERT_EQ(tracks->size(), 1u);
        EXPECT_EQ((*tracks)[0].name, "Mix");
        EXPECT_EQ((*tracks)[0].channels, 2);
        EXPECT_EQ((*tracks)[0].kbps, 96u);
        EXPECT_TRUE((*tracks)[0].config.empty());
        EXPECT_EQ(script_.encoders_made, 1);
        ASSERT_GT(script_.encoded_blocks->size(), 10u);
        EXPECT_EQ(script_.encoded_blocks->at(10)[0], pcm_from_float(c.first_value));
    }
}

TEST_F(ExportAudioPathTest, ChangedSourceGainsRemixTheSidecarsSources) {
    write_clip(3);
    write_two_source_sidecar();
    test::TempDir log_dir;
    open_log_in(log_dir.path());
    auto tracks = build({0, 4 * kSecond}, {1.0f, 0.5f});
    // Closed before any assertion can leave the test, and before the file is read below.
    close_log();
    ASSERT_TRUE(tracks) << tracks.message();
    std::vector<std::string> names;
    for (const auto& track : *tracks) {
        names.push_back(track.name);
        EXPECT_EQ(track.channels, 2);
    }
    // The source names come from the sidecar; a copy would have kept the clip's "Source 1" and
    // "Source 2".
    EXPECT_THAT(names, ElementsAre("Mix", "Game", "Mic"));
    // Mix, Game and Mic each encode 4 s: 188 blocks (192,512 frames), as
    // the sources are decoded, side by side.
    const auto& encoders = *script_.blocks_by_encoder;
    // Encoders are numbered in order of creation, and the checks below rely on that being Mix,
    // Game, Mic.
    ASSERT_EQ(encoders.size(), 3u);
    for (const auto& blocks : encoders) {
        ASSERT_EQ(blocks.size(), 188u);
    }
    const auto& mix = encoders[0];
    // Before 2 s the game alone (0.2); after it the mic joins (+0.3).
    EXPECT_EQ(mix[10][0], pcm_from_float(0.2f));
    // Block 100 starts at 102,400 / 48,000 = 2.13 s, after the mic's entry, and block 10 at 0.21
    // s, before it. The mic's 0.6 at gain 0.5 adds 0.3 to the game's 0.2.
    EXPECT_EQ(mix[100][0], pcm_from_float(0.5f));
    EXPECT_EQ(encoders[1][100][0], pcm_from_float(0.2f));  // Game alone
    EXPECT_EQ(encoders[2][10][0], 0);                      // Mic, not started yet
    EXPECT_EQ(encoders[2][100][0], pcm_from_float(0.3f));
    // The encoders took their blocks while the sources were decoded, side
    // by side, never holding the whole mix: the first dozen blocks given
    // were the first four of each track.
    const auto& given = *script_.encoded_times;
    ASSERT_EQ(given.size(), 3u * 188);
    // In perfect step the first twelve blocks have four distinct times; five allows for a small
    // lead. Encoding one track after another would give twelve.
    EXPECT_LE(std::set<std::int64_t>(given.begin(), given.begin() + 12).size(), 5u);

    std::ifstream log(log_dir / "glintora.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_THAT(text, HasSubstr("export: re-mixed 2 sources with volumes [1.0, 0.5]"));
}

// The clip's mix holds the sources chosen at its save: the same choice
// copies it, another one re-mixes; a source out of the mix keeps its own
// track at its volume.
TEST_F(ExportAudioPathTest, WhatIsInTheMixDecidesBetweenCopyAndRemix) {
    struct Case {
        const char* what;
        bool mic_recorded_in_mix;
        std::vector<float> gains;
        std::vector<bool> in_mix;
        bool remixed;
        float mix_at_3s;  // block 140, both sources recorded by then
        float mic_at_3s;  // the Mic's own track there
    };
    const Case cases[] = {
        {"left out at the save, no choice sent", false, {1.0f, 1.0f}, {}, false, 0, 0},
        {"left out at the save and still", false, {1.0f, 1.0f}, {true, false}, false, 0, 0},
        {"added back", false, {1.0f, 1.0f}, {true, true}, true, 0.8f, 0.6f},
        {"added back, volumes as recorded", false, {}, {true, true}, true, 0.8f, 0.6f},
        {"left out now, at half volume", true, {1.0f, 0.5f}, {true, false}, true, 0.2f, 0.3f},
        {"nothing in the mix", true, {1.0f, 1.0f}, {false, false}, true, 0.0f, 0.6f},
        // The Mic left the mix during the clip: its mix has no single choice.
        {"changed during the clip", false, {1.0f, 1.0f}, {true, false}, true, 0.2f, 0.6f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write_clip(3);
        write_two_source_sidecar(c.mic_recorded_in_mix,
                                 std::string_view(c.what) == "changed during the clip");
        script_ = AacScript{};
        auto tracks = build({0, 4 * kSecond}, c.gains, 0, c.in_mix);
        ASSERT_TRUE(tracks) << tracks.message();
        ASSERT_EQ(tracks->size(), 3u);
        if (!c.remixed) {
            EXPECT_EQ(script_.encoders_made, 0);
            EXPECT_EQ((*tracks)[2].name, "Source 2");  // the clip's own, copied
            continue;
        }
        const auto& encoders = *script_.blocks_by_encoder;
        ASSERT_EQ(encoders.size(), 3u);
        EXPECT_EQ((*tracks)[2].name, "Mic");
        EXPECT_EQ(encoders[0][140][0], pcm_from_float(c.mix_at_3s));
        EXPECT_EQ(encoders[1][140][0], pcm_from_float(0.2f));
        EXPECT_EQ(encoders[2][140][0], pcm_from_float(c.mic_at_3s));
    }
}

TEST_F(ExportAudioPathTest, AClipWithOneAudioTrackRemixesIntoTheMixAlone) {
    write_clip(1);
    write_two_source_sidecar();
    // Both sources are mixed, but the export keeps the clip's layout: one track in, one track out.
    auto tracks = build({0, 3 * kSecond}, {0.8f, 1.0f});
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_EQ(tracks->size(), 1u);
    EXPECT_EQ((*tracks)[0].name, "Mix");
}

TEST_F(ExportAudioPathTest, GainsWithinToleranceOrNoneCopy) {
    write_clip(3);
    write_two_source_sidecar();
    // The second list has three gains for two sources and is still accepted, because gains that
    // change nothing lead to a copy before their number matters. An empty list also means no
    // change.
    for (const std::vector<float>& gains :
         {std::vector<float>{1.0f, 1.003f}, std::vector<float>{1.0f, 1.0f, 1.0f},
          std::vector<float>{}}) {
        auto tracks = build({0, 3 * kSecond}, gains);
        ASSERT_TRUE(tracks) << tracks.message();
        EXPECT_EQ(tracks->size(), 3u);
        // The clip's own track name, not the sidecar's "Game", shows that the tracks were copied
        // although a sidecar was there.
        EXPECT_EQ((*tracks)[1].name, "Source 1");
    }
    EXPECT_EQ(script_.encoders_made, 0);
}

TEST_F(ExportAudioPathTest, ChangedGainsForOtherSourcesOrWithoutTheSidecarAreRefused) {
    write_clip(3);
    write_two_source_sidecar();
    EXPECT_EQ(build({0, 3 * kSecond}, {1.0f, 0.5f, 0.5f}).message(),
              "The export has 3 volumes for the clip's 2 audio sources. Open the clip again and "
              "set its volumes.");
    EXPECT_EQ(build({0, 3 * kSecond}, {1.0f, 1.0f}, 0, {true}).message(),
              "The export has 1 mix choices for the clip's 2 audio sources. Open the clip again "
              "and choose what is in the mix.");
    std::filesystem::remove_all(sidecar_dir(clip_));
    EXPECT_EQ(build({0, 3 * kSecond}, {1.0f}, 0, {true, false}).message(),
              "The clip's separate audio sources are missing, so their volumes cannot be "
              "changed.");
    EXPECT_TRUE(build({0, 3 * kSecond}, {1.0f}, 0, {true, true}));  // nothing to change
    EXPECT_EQ(build({0, 3 * kSecond}, {1.0f, 0.5f}).message(),
              "The clip's separate audio sources are missing, so their volumes cannot be "
              "changed.");
    EXPECT_EQ(script_.encoders_made, 0);
}

TEST_F(ExportAudioPathTest, AMissingSourceFileEndsTheExport) {
    write_clip(3);
    write_two_source_sidecar();
    // Files are numbered from zero in source order, so this is the mic's. The game's file stays,
    // yet the export must fail and not go on without the mic.
    std::filesystem::remove(sidecar_dir(clip_) / "1.aac");
    auto tracks = build({0, 3 * kSecond}, {1.0f, 0.5f});
    ASSERT_FALSE(tracks);
    EXPECT_THAT(tracks.message(), ::testing::StartsWith("Couldn't read the audio for Mic: "));
    // Only the start of the system error is matched, since its number and wording depend on the
    // platform.
    EXPECT_THAT(tracks.message(), HasSubstr("(os error"));
}

TEST_F(ExportAudioPathTest, AClipWithoutAudioHasNoTracks) {
    write_clip(0);
    // Even a changed gain is no error when there is no sound to apply it to; the result is an
    // empty list.
    auto tracks = build({0, 3 * kSecond}, {0.5f});
    ASSERT_TRUE(tracks);
    EXPECT_TRUE(tracks->empty());
}

}  // namespace
}  // namespace glintora
