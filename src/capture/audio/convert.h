// Device audio to the internal form (interleaved stereo float at 48 kHz),
// level metering, and the per-source cells shared with the mixer and the
// levels query.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace glintora {

struct SourceStats;

enum class SampleFormat : std::uint8_t {
    F32 = 0,  // IEEE float
    I16 = 1,  // signed, little-endian
    I24 = 2,  // signed, packed in three bytes, little-endian
    I32 = 3,  // signed, little-endian
};

// "F32", "I16", "I24" or "I32", as printed in log lines.
std::string_view sample_format_name(SampleFormat format);
std::size_t bytes_per_sample(SampleFormat format);

// One device open's conversion state, owned by its capture thread.
struct SourceConverter {
    SampleFormat format = SampleFormat::F32;
    std::uint16_t channels = 1;   // at least 1
    std::size_t frame_bytes = 0;  // reported channels × bytes per sample
    bool resample = false;        // device rate ≠ 48 kHz
    double step = 1.0;            // device rate / 48,000
    double position = 0.0;        // fractional read position, device frames
    std::array<float, 2> last{};  // last stereo frame of the previous packet
    std::vector<float> device;    // stereo at the device rate (reused)
    std::vector<float> output;    // stereo at 48 kHz: the converted packet
};

// A device reporting 0 channels is read as mono; one reporting 0 Hz is taken
// as 48 kHz (nothing sensible can be resampled from it).
SourceConverter converter_open(SampleFormat format, std::uint16_t channels, std::uint32_t rate_hz);

// Converts one packet of `frames` device frames into `converter.output`
// (cleared first). `packet` absent means a silent packet. Reads at most
// `frames` × frame_bytes bytes and never beyond the span; a trailing partial
// frame is ignored.
void convert_packet(SourceConverter& converter, std::optional<std::span<const std::uint8_t>> packet,
                    std::size_t frames);

// Output frames of the last converted packet.
inline std::size_t output_frames(const SourceConverter& converter) {
    return converter.output.size() / 2;
}

// The largest absolute value among `samples`, skipping NaN; 0 when empty.
float peak_of(std::span<const float> samples);

// A source's live volume (the bits of a float) and whether it goes into
// the mixed track: read by the mixer once per block, stored by the
// recorder when the settings change.
class VolumeCell {
  public:
    explicit VolumeCell(float volume = 1.0f, bool in_mix = true);
    void store(float volume);
    float load() const;
    void store_in_mix(bool in_mix);
    bool in_mix() const;

  private:
    std::atomic<std::uint32_t> bits_;
    std::atomic<bool> in_mix_;
};

// The largest absolute sample of a source (before volume) since the levels
// query last read it. Raised by the capture thread, exchanged by the query.
class LevelCell {
  public:
    void raise(float peak);
    float exchange_zero();
    float load() const;

  private:
    std::atomic<std::uint32_t> bits_{0};
};

// Raises the stats' and the level cell's peaks to the packet's peak.
void measure(std::span<const float> samples, SourceStats& stats, LevelCell& level);

// Each cell's value since the previous query, resetting it to 0, in order.
std::vector<float> read_levels(std::span<const std::shared_ptr<LevelCell>> cells);

}  // namespace glintora
