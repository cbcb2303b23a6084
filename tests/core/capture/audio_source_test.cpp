/*
 * Checks the pure rules behind an audio source: how an id is sorted into a kind, which wave
 * formats can be read, and how the log lines are worded. Each rule is a plain function from values
 * to a value, so no device, clock or thread is involved. The tests share no state and can run in
 * any order.
 */
#include "capture/audio/audio_source.h"

#include <gtest/gtest.h>

namespace glintora {
namespace {

TEST(AudioSourceRules, OnlyTheExactDefaultIdsAreDefaults) {
    EXPECT_EQ(classify_source_id("default:output"), SourceKind::DefaultOutput);
    EXPECT_EQ(classify_source_id("default:input"), SourceKind::DefaultInput);
    // Matching is exact: another case, a trailing space or a missing direction makes the id an
    // endpoint's, not an error.
    for (const char* id : {"Default:Output", "default:output ", "default:", "",
                           "{0.0.0.00000000}.{9c2e}", "alsa_output.pci.analog-stereo"}) {
        EXPECT_EQ(classify_source_id(id), SourceKind::Endpoint) << id;
    }
}

TEST(AudioSourceRules, MixFormatTable) {
    const auto pcm = ks_sub_format(kWaveFormatPcm);
    const auto flt = ks_sub_format(kWaveFormatIeeeFloat);
    auto other = pcm;
    // One flipped bit in the last byte makes a subtype that is neither PCM nor float, which shows
    // that all 16 bytes count.
    other[15] ^= 1;
    struct Case {
        WaveFormatFields format;
        std::optional<SampleFormat> expected;
    };
    // For the extensible tag the subtype decides between PCM and float, and the extension must
    // hold its full 22 bytes; with 21 the format is refused even though the subtype is valid.
    const Case cases[] = {
        {{kWaveFormatPcm, 16, 0, {}}, SampleFormat::I16},
        {{kWaveFormatPcm, 24, 0, {}}, SampleFormat::I24},
        {{kWaveFormatPcm, 32, 0, {}}, SampleFormat::I32},
        {{kWaveFormatPcm, 8, 0, {}}, std::nullopt},
        {{kWaveFormatIeeeFloat, 32, 0, {}}, SampleFormat::F32},
        {{kWaveFormatIeeeFloat, 64, 0, {}}, std::nullopt},
        {{kWaveFormatExtensible, 16, 22, pcm}, SampleFormat::I16},
        // The container decides: 24 valid bits in 32-bit containers are I32.
        {{kWaveFormatExtensible, 32, 22, pcm}, SampleFormat::I32},
        {{kWaveFormatExtensible, 32, 22, flt}, SampleFormat::F32},
        {{kWaveFormatExtensible, 24, 22, flt}, std::nullopt},
        {{kWaveFormatExtensible, 16, 21, pcm}, std::nullopt},
        {{kWaveFormatExtensible, 16, 22, other}, std::nullopt},
        {{0x0092, 16, 0, {}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_wave_format(c.format), c.expected)
            << c.format.format_tag << "/" << c.format.bits_per_sample << "/" << c.format.extra_size;
    }
    // The documented GUID bytes of KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.
    const std::array<std::uint8_t, 16> ieee_float = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00,
                                                     0x10, 0x00, 0x80, 0x00, 0x00, 0xAA,
                                                     0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(flt, ieee_float);
}

TEST(AudioSourceRules, LogLines) {
    EXPECT_EQ(
        capturing_log_line("Desktop", "Speakers (Realtek)", true, 2, 48000, SampleFormat::F32),
        "audio 'Desktop': capturing 'Speakers (Realtek)' (loopback, 2ch 48000Hz F32)");
    // The flag selects "loopback" or "input" in the text.
    EXPECT_EQ(capturing_log_line("Mic", "Unknown device", false, 1, 44100, SampleFormat::I16),
              "audio 'Mic': capturing 'Unknown device' (input, 1ch 44100Hz I16)");
    EXPECT_EQ(audio_error_log_line("Mic", "unsupported device sample format (0x88890008)"),
              "audio 'Mic' error: unsupported device sample format (0x88890008) (retrying)");
}

}  // namespace
}  // namespace glintora
