// The platform-independent rules of audio capture: what a source id means,
// which device sample formats are read and how, and the texts the capture
// threads write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "capture/audio/convert.h"

namespace glintora {

inline constexpr std::string_view kDefaultOutputId = "default:output";
inline constexpr std::string_view kDefaultInputId = "default:input";
inline constexpr std::string_view kUnknownDeviceName = "Unknown device";

enum class SourceKind {
    DefaultOutput,         // the default playback device, recorded in loopback
    DefaultInput,          // the default recording device
    Endpoint,              // one device by its id; its direction decides loopback
    Application,           // "app:{identity}": one application's sound
    AllExceptApplication,  // "app-except:{identity}": everything it does not play
};

// Exact, case-sensitive comparison with the two default ids and the
// application prefixes.
SourceKind classify_source_id(std::string_view id);

// AUDCLNT_E_UNSUPPORTED_FORMAT, used on every platform for a device whose
// samples cannot be read.
inline constexpr std::uint32_t kUnsupportedFormatCode = 0x88890008;
inline constexpr std::string_view kUnsupportedFormatMessage = "unsupported device sample format";

// The fields of a WAVEFORMATEX (or WAVEFORMATEXTENSIBLE) that decide how its
// samples are read.
struct WaveFormatFields {
    std::uint16_t format_tag = 0;
    std::uint16_t bits_per_sample = 0;  // the container size
    std::uint16_t extra_size = 0;       // cbSize
    // SubFormat of the extensible form, as the GUID's 16 bytes in memory order.
    std::array<std::uint8_t, 16> sub_format{};
};

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// KSDATAFORMAT_SUBTYPE_PCM / _IEEE_FLOAT: {tag}-0000-0010-8000-00AA00389B71.
std::array<std::uint8_t, 16> ks_sub_format(std::uint16_t tag);

// The sample format of a device mix format, or absent when unsupported.
std::optional<SampleFormat> classify_wave_format(const WaveFormatFields& format);

// "audio '{name}': capturing '{friendly}' ({loopback|input}, {c}ch {rate}Hz {format})".
std::string capturing_log_line(std::string_view name, std::string_view friendly_name, bool loopback,
                               std::uint32_t channels, std::uint32_t rate, SampleFormat format);

// "audio '{name}' error: {error} (retrying)".
std::string audio_error_log_line(std::string_view name, std::string_view error);

}  // namespace glintora
