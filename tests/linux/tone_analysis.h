// A clip's sound judged by its tones: one audio track decoded to mono
// 48 kHz samples, and the strength of one frequency over a stretch of them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/unicode_text.h"
#include "linux/media_commands.h"
#include "support/temp_dir.h"

namespace glintora::test {

// Track `index` (0: the mix) of `clip` as mono floats at 48 kHz, from the
// track's first sample; `scratch` is overwritten.
inline std::vector<float> decoded_track(const std::filesystem::path& clip, int index,
                                        const std::filesystem::path& scratch) {
    run_command("ffmpeg -v error -y -i " + quoted(path_to_utf8(clip)) +
                " -map 0:a:" + std::to_string(index) + " -ac 1 -ar 48000 -f f32le " +
                quoted(path_to_utf8(scratch)));
    const std::string bytes = read_file(scratch);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The amplitude of `frequency` (Hz) over seconds [from, to) of `samples`
// (Goertzel): about the sine's peak amplitude for a steady tone, about 0
// where it is absent.
inline double tone_amplitude(const std::vector<float>& samples, double from, double to,
                             double frequency) {
    const auto begin = static_cast<std::size_t>(std::max(0.0, from) * 48'000);
    const auto end = std::min(samples.size(), static_cast<std::size_t>(to * 48'000));
    if (end <= begin) {
        return 0;
    }
    const double coefficient = 2 * std::cos(2 * M_PI * frequency / 48'000);
    double previous = 0;
    double before = 0;
    for (std::size_t i = begin; i < end; ++i) {
        const double current = samples[i] + coefficient * previous - before;
        before = previous;
        previous = current;
    }
    const double power = previous * previous + before * before - coefficient * previous * before;
    return 2 * std::sqrt(std::max(0.0, power)) / static_cast<double>(end - begin);
}

}  // namespace glintora::test
