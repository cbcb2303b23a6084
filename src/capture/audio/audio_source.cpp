/*
 * Turns source ids and device wave formats into the enums the capture code works with, and builds
 * its log texts. The functions keep no state, so they can be called from any thread in any order.
 * An id that matches no known form is taken as a device id, while a wave format that matches none
 * yields an absent result.
 */
#include "capture/audio/audio_source.h"

#include "capture/audio/audio_app_source.h"

namespace glintora {

SourceKind classify_source_id(std::string_view id) {
    if (id == kDefaultOutputId) {
        return SourceKind::DefaultOutput;
    }
    if (id == kDefaultInputId) {
        return SourceKind::DefaultInput;
    }
    // A bare prefix with no identity after it falls through to Endpoint. The order of the two
    // prefix tests does not matter: "app-except:" has '-' where "app:" has ':', so no id matches
    // both.
    if (id.starts_with(kAppSourcePrefix) && id.size() > kAppSourcePrefix.size()) {
        return SourceKind::Application;
    }
    if (id.starts_with(kAppExceptSourcePrefix) && id.size() > kAppExceptSourcePrefix.size()) {
        return SourceKind::AllExceptApplication;
    }
    return SourceKind::Endpoint;
}

// The tag fills the GUID's first field, which lies in memory low byte first: tag 3 gives 03 00 00
// 00, then the fixed tail.
std::array<std::uint8_t, 16> ks_sub_format(std::uint16_t tag) {
    return {static_cast<std::uint8_t>(tag & 0xFF),
            static_cast<std::uint8_t>(tag >> 8),
            0x00,
            0x00,
            0x00,
            0x00,
            0x10,
            0x00,
            0x80,
            0x00,
            0x00,
            0xAA,
            0x00,
            0x38,
            0x9B,
            0x71};
}

namespace {

std::optional<SampleFormat> integer_format(std::uint16_t bits) {
    switch (bits) {
        case 16:
            return SampleFormat::I16;
        case 24:
            return SampleFormat::I24;
        case 32:
            return SampleFormat::I32;
        default:
            return std::nullopt;
    }
}

std::optional<SampleFormat> float_format(std::uint16_t bits) {
    if (bits == 32) {
        return SampleFormat::F32;
    }
    return std::nullopt;
}

}  // namespace

std::optional<SampleFormat> classify_wave_format(const WaveFormatFields& format) {
    switch (format.format_tag) {
        case kWaveFormatPcm:
            return integer_format(format.bits_per_sample);
        case kWaveFormatIeeeFloat:
            return float_format(format.bits_per_sample);
        case kWaveFormatExtensible:
            // The extensible form adds 22 bytes: 2 for the valid bits, 4 for the channel mask and
            // 16 for the SubFormat. With fewer, sub_format cannot have been filled completely, so
            // it is not consulted.
            if (format.extra_size < 22) {
                return std::nullopt;
            }
            if (format.sub_format == ks_sub_format(kWaveFormatPcm)) {
                return integer_format(format.bits_per_sample);
            }
            if (format.sub_format == ks_sub_format(kWaveFormatIeeeFloat)) {
                return float_format(format.bits_per_sample);
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::string capturing_log_line(std::string_view name, std::string_view friendly_name, bool loopback,
                               std::uint32_t channels, std::uint32_t rate, SampleFormat format) {
    return "audio '" + std::string(name) + "': capturing '" + std::string(friendly_name) + "' (" +
           (loopback ? "loopback" : "input") + ", " + std::to_string(channels) + "ch " +
           std::to_string(rate) + "Hz " + std::string(sample_format_name(format)) + ")";
}

std::string audio_error_log_line(std::string_view name, std::string_view error) {
    return "audio '" + std::string(name) + "' error: " + std::string(error) + " (retrying)";
}

}  // namespace glintora
