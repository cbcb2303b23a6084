/*
 * Decodes raw device packets into interleaved stereo floats at 48 kHz and tracks their peaks.
 * converter_open fixes the format and rate ratio; convert_packet then decodes and folds down each
 * frame, straight into output at 48 kHz, otherwise into device, from which resample fills output.
 * The read position and last frame live in the SourceConverter, so a stream's packets must go
 * through the same one in order. Peaks and volumes cross threads as single atomics with relaxed
 * ordering, which makes no other data visible along with them.
 */
#include "capture/audio/convert.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

#include "capture/audio/timeline.h"

namespace glintora {
namespace {

constexpr std::uint32_t kMixRateHz = 48'000;
// 1/√2, bit-exact, for folding centre and surround channels into left/right.
constexpr float kFold = std::bit_cast<float>(0x3F3504F3u);
// Has to be at least 8, because the default case of downmix reads up to c[7].
constexpr std::size_t kMaxChannelsRead = 8;

template <SampleFormat Format>
float decode(const std::uint8_t* bytes) {
    if constexpr (Format == SampleFormat::F32) {
        float value;
        // Copied rather than cast, because a sample may sit at an address that is not aligned for
        // its type.
        std::memcpy(&value, bytes, sizeof value);
        return value;
    } else if constexpr (Format == SampleFormat::I16) {
        std::int16_t value;
        std::memcpy(&value, bytes, sizeof value);
        // Dividing by 32768 maps -32768 to -1.0 and 32767 to just under 1.0.
        return static_cast<float>(value) * 0x1p-15f;
    } else if constexpr (Format == SampleFormat::I24) {
        // The three bytes in the top of a 32-bit word, shifted back down so
        // the sign extends.
        const auto word = static_cast<std::uint32_t>(bytes[0]) << 8 |
                          static_cast<std::uint32_t>(bytes[1]) << 16 |
                          static_cast<std::uint32_t>(bytes[2]) << 24;
        // Bytes FF FF FF make the word 0xFFFFFF00, which is -256 when signed; the shift leaves -1,
        // so the sample is -2^-23.
        return static_cast<float>(static_cast<std::int32_t>(word) >> 8) * 0x1p-23f;
    } else {
        std::int32_t value;
        std::memcpy(&value, bytes, sizeof value);
        // A float keeps 24 significant bits, so the conversion rounds: 2147483647 becomes exactly
        // 1.0.
        return static_cast<float>(value) * 0x1p-31f;
    }
}

// Sums run left to right in float, as written; no normalisation, no clipping.
void downmix(const float* c, std::size_t used, float* out) {
    // convert_frames caps used at 8 and converter_open keeps channels at 1 or more, so default
    // means eight. Full scale on all the channels it reads gives 1 + 3 × 0.7071, about 3.12.
    switch (used) {
        case 1:
            out[0] = c[0];
            out[1] = c[0];
            break;
        // With three channels, c[2] is dropped.
        case 2:
        case 3:
            out[0] = c[0];
            out[1] = c[1];
            break;
        // Here c[2] goes left and c[3] right, whereas with five channels c[2] feeds both sides.
        case 4:
            out[0] = c[0] + kFold * c[2];
            out[1] = c[1] + kFold * c[3];
            break;
        case 5:
            out[0] = c[0] + kFold * c[2];
            out[1] = c[1] + kFold * c[2];
            break;
        // c[3] is left out of both sums, and with seven channels c[6] is too.
        case 6:
        case 7:
            out[0] = c[0] + kFold * c[2] + kFold * c[4];
            out[1] = c[1] + kFold * c[2] + kFold * c[5];
            break;
        default:
            out[0] = c[0] + kFold * c[2] + kFold * c[4] + kFold * c[6];
            out[1] = c[1] + kFold * c[2] + kFold * c[5] + kFold * c[7];
            break;
    }
}

template <SampleFormat Format>
void convert_frames(const std::uint8_t* bytes, std::size_t frames, std::size_t channels,
                    float* out) {
    constexpr std::size_t kBytes = Format == SampleFormat::I16   ? 2
                                   : Format == SampleFormat::I24 ? 3
                                                                 : 4;
    const std::size_t used = std::min(channels, kMaxChannelsRead);
    // The stride counts the unread channels as well: ten I16 channels give 20 bytes per frame, of
    // which the first 16 are decoded and 4 skipped.
    const std::size_t stride = channels * kBytes;
    float c[kMaxChannelsRead] = {};
    for (std::size_t frame = 0; frame < frames; ++frame, bytes += stride, out += 2) {
        for (std::size_t channel = 0; channel < used; ++channel) {
            c[channel] = decode<Format>(bytes + channel * kBytes);
        }
        downmix(c, used, out);
    }
}

void convert_to(const SourceConverter& converter, const std::uint8_t* bytes, std::size_t frames,
                float* out) {
    switch (converter.format) {
        case SampleFormat::F32:
            return convert_frames<SampleFormat::F32>(bytes, frames, converter.channels, out);
        case SampleFormat::I16:
            return convert_frames<SampleFormat::I16>(bytes, frames, converter.channels, out);
        case SampleFormat::I24:
            return convert_frames<SampleFormat::I24>(bytes, frames, converter.channels, out);
        case SampleFormat::I32:
            return convert_frames<SampleFormat::I32>(bytes, frames, converter.channels, out);
    }
}

// Linear interpolation between neighbouring device frames, one frame behind
// the input, with the read position and the last frame carried over so that
// packet boundaries are seamless.
void resample(SourceConverter& converter) {
    const std::vector<float>& x = converter.device;
    const std::size_t n = x.size() / 2;
    // An empty packet leaves position and last untouched, so the next one continues from the same
    // place.
    if (n == 0) {
        return;
    }
    std::vector<float>& out = converter.output;
    const double frames = static_cast<double>(n);
    double p = converter.position;
    // position is always below one step, so the quotient stays above -1 and adding 2 keeps the
    // value positive before the unsigned cast, even if this packet yields no output.
    out.reserve(2 * static_cast<std::size_t>((frames - p) / converter.step + 2));
    while (p < frames) {
        const auto i = static_cast<std::size_t>(p);
        const float f = static_cast<float>(p - static_cast<double>(i));
        const float g = 1.0f - f;
        // Position p lies between frames i - 1 and i, and frame -1 is the previous packet's last.
        // With p = 2.25 the result is 0.75 of x frame 1 plus 0.25 of x frame 2.
        const float* before = i == 0 ? converter.last.data() : &x[2 * (i - 1)];
        const float* after = &x[2 * i];
        out.push_back(before[0] * g + after[0] * f);
        out.push_back(before[1] * g + after[1] * f);
        p += converter.step;
    }
    // Rebased to the start of the next packet. With step 2 and three frames, p runs 0, 2, 4 and
    // position becomes 1.
    converter.position = p - frames;
    // Replaced only after the loop, which still needs the older frame while i is 0.
    converter.last = {x[2 * n - 2], x[2 * n - 1]};
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
    switch (format) {
        case SampleFormat::F32:
            return "F32";
        case SampleFormat::I16:
            return "I16";
        case SampleFormat::I24:
            return "I24";
        case SampleFormat::I32:
            return "I32";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

std::size_t bytes_per_sample(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return 2;
        case SampleFormat::I24:
            return 3;
        case SampleFormat::F32:
        case SampleFormat::I32:
            return 4;
    }
    return 4;
}

SourceConverter converter_open(SampleFormat format, std::uint16_t channels, std::uint32_t rate_hz) {
    SourceConverter converter;
    converter.format = format;
    converter.channels = std::max<std::uint16_t>(channels, 1);
    // From the reported count: a device that claims no channels delivers no
    // bytes to read.
    converter.frame_bytes = channels * bytes_per_sample(format);
    const std::uint32_t rate = rate_hz == 0 ? kMixRateHz : rate_hz;
    // At 44,100 Hz this is true and step is 0.91875, so each output frame advances less than one
    // device frame.
    converter.resample = rate != kMixRateHz;
    converter.step = static_cast<double>(rate) / static_cast<double>(kMixRateHz);
    return converter;
}

void convert_packet(SourceConverter& converter, std::optional<std::span<const std::uint8_t>> packet,
                    std::size_t frames) {
    converter.output.clear();
    // Without resampling, stereo is output itself, so the frames are decoded in place with no
    // second copy.
    std::vector<float>& stereo = converter.resample ? converter.device : converter.output;
    stereo.clear();
    if (!packet) {
        // Silence passes through the resampler like sound, which keeps the read position moving
        // and fades from the last frame.
        stereo.assign(2 * frames, 0.0f);
    } else {
        // Equals frame_bytes except when the device reported 0 channels; then it is still
        // non-zero, so the remainder and division below are valid.
        const std::size_t unit = bytes_per_sample(converter.format) * converter.channels;
        std::size_t bytes = std::min(packet->size(), frames * converter.frame_bytes);
        // Stereo I16 has a unit of 4, so 1,001 available bytes are cut to 1,000 and give 250
        // frames.
        bytes -= bytes % unit;
        const std::size_t whole = bytes / unit;
        stereo.resize(2 * whole);
        convert_to(converter, packet->data(), whole, stereo.data());
    }
    if (converter.resample) {
        resample(converter);
    }
}

float peak_of(std::span<const float> samples) {
    // Independent partial maxima: one comparison chain would make every
    // sample wait for the previous one. NaN fails the comparison and is
    // skipped.
    constexpr std::size_t kLanes = 8;
    float lanes[kLanes] = {};
    const std::size_t whole = samples.size() - samples.size() % kLanes;
    for (std::size_t i = 0; i < whole; i += kLanes) {
        for (std::size_t k = 0; k < kLanes; ++k) {
            const float magnitude = std::fabs(samples[i + k]);
            lanes[k] = magnitude > lanes[k] ? magnitude : lanes[k];
        }
    }
    for (std::size_t i = whole; i < samples.size(); ++i) {
        // The argument order matters: std::max returns its first argument when the comparison
        // fails, so a NaN sample leaves the lane as it was.
        lanes[0] = std::max(lanes[0], std::fabs(samples[i]));
    }
    return *std::max_element(std::begin(lanes), std::end(lanes));
}

VolumeCell::VolumeCell(float volume, bool in_mix)
    : bits_(std::bit_cast<std::uint32_t>(volume)), in_mix_(in_mix) {}

void VolumeCell::store(float volume) {
    // Volume and the mix flag are separate atomics, so a reader may briefly see one updated before
    // the other.
    bits_.store(std::bit_cast<std::uint32_t>(volume), std::memory_order_relaxed);
}

float VolumeCell::load() const {
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
}

void VolumeCell::store_in_mix(bool in_mix) {
    in_mix_.store(in_mix, std::memory_order_relaxed);
}

bool VolumeCell::in_mix() const {
    return in_mix_.load(std::memory_order_relaxed);
}

void LevelCell::raise(float peak) {
    // Besides zero, this turns away negative values and NaN, whose bit patterns would outrank
    // ordinary peaks in the unsigned comparison below.
    if (!(peak > 0.0f)) {
        return;
    }
    // Non-negative floats order like their bit patterns as unsigned integers.
    const auto wanted = std::bit_cast<std::uint32_t>(peak);
    std::uint32_t current = bits_.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop ends either by storing the peak or on finding
    // one at least as large from elsewhere.
    while (current < wanted &&
           !bits_.compare_exchange_weak(current, wanted, std::memory_order_relaxed)) {
    }
}

float LevelCell::exchange_zero() {
    // Reading and clearing in one step means a peak raised at the same moment lands in this
    // reading or the next and is not lost.
    return std::bit_cast<float>(bits_.exchange(0, std::memory_order_relaxed));
}

float LevelCell::load() const {
    return std::bit_cast<float>(bits_.load(std::memory_order_relaxed));
}

void measure(std::span<const float> samples, SourceStats& stats, LevelCell& level) {
    const float peak = peak_of(samples);
    stats.peak = std::max(stats.peak, peak);
    level.raise(peak);
}

std::vector<float> read_levels(std::span<const std::shared_ptr<LevelCell>> cells) {
    std::vector<float> levels;
    levels.reserve(cells.size());
    for (const auto& cell : cells) {
        // A null cell still takes a slot, so the results line up with the cells by index.
        levels.push_back(cell ? cell->exchange_zero() : 0.0f);
    }
    return levels;
}

}  // namespace glintora
