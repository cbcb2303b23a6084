// A tone as a WAV file, for players (paplay) that tests and benchmarks start.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace glintora::test {

// A minute of a 16-bit stereo 48 kHz sine at half scale.
inline void write_tone_wav(const std::filesystem::path& path, double frequency) {
    constexpr std::uint32_t kFrames = 48'000 * 60;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + kFrames * 4);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);  // PCM
    u16(2);
    u32(48'000);
    u32(48'000 * 4);
    u16(4);
    u16(16);
    out.write("data", 4);
    u32(kFrames * 4);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const auto v =
            static_cast<std::int16_t>(16000.0 * std::sin(2 * M_PI * frequency * i / 48'000));
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v));
    }
}

}  // namespace glintora::test
