// The replay workload of the benchmarks: 300 s of 1920x1080 at 60 fps and
// 20 Mbit/s (18,000 H.264 access units, a keyframe every 120) plus three AAC
// tracks at 192 kbit/s. The bytes are synthetic but shaped like an encoder's
// output: start codes, an access unit delimiter, parameter sets on
// keyframes and slice data with emulation prevention.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "media/buffer.h"
#include "media/mp4.h"

namespace glintora::bench {

inline constexpr int kSeconds = 300;
inline constexpr int kFps = 60;
inline constexpr int kVideoPackets = kSeconds * kFps;
inline constexpr int kKeyframeInterval = 120;
inline constexpr std::int64_t kBitrate = 20'000'000;
inline constexpr int kAudioTracks = 3;
inline constexpr int kAacFramesPerTrack = kSeconds * 48'000 / 1024 + 1;
inline constexpr std::size_t kAacFrameBytes = 192'000 / 8 * 1024 / 48'000;  // 512

// Slice data without start-code emulation: after two zeros comes a 3.
inline void append_slice(std::vector<std::uint8_t>& out, std::size_t size, std::mt19937& rng) {
    int zeros = 0;
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) {
        if (i % 4 == 0) {
            bits = static_cast<std::uint32_t>(rng());
        }
        auto byte = static_cast<std::uint8_t>(bits >> (8 * (i % 4)));
        if (zeros >= 2 && byte <= 3) {
            byte = 3;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    if (out.back() == 0) {
        out.back() = 0x80;  // rbsp trailing bits
    }
}

// One encoder output per frame, sizes averaging the bitrate (keyframes 4x).
inline std::vector<std::vector<std::uint8_t>> video_outputs(int count = kVideoPackets) {
    std::mt19937 rng(42);
    const std::size_t average = kBitrate / 8 / kFps;
    const std::size_t key = 4 * average;
    const std::size_t inter = (average * kKeyframeInterval - key) / (kKeyframeInterval - 1);
    const std::vector<std::uint8_t> params = {0,    0,    0,    1,    0x67, 0x64, 0x00, 0x2A,
                                              0xAC, 0xD9, 0x40, 0x78, 0x02, 0x27, 0xE5, 0x84,
                                              0,    0,    0,    1,    0x68, 0xEE, 0x3C, 0xB0};
    std::vector<std::vector<std::uint8_t>> outputs(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& out = outputs[static_cast<std::size_t>(i)];
        const bool keyframe = i % kKeyframeInterval == 0;
        out = {0, 0, 0, 1, 0x09, 0xF0};
        if (keyframe) {
            out.insert(out.end(), params.begin(), params.end());
        }
        out.insert(out.end(), {0, 0, 0, 1, static_cast<std::uint8_t>(keyframe ? 0x65 : 0x41)});
        append_slice(out, keyframe ? key : inter, rng);
    }
    return outputs;
}

inline std::int64_t video_pts(int i) {
    return std::int64_t{i} * 10'000'000 / kFps;
}
inline std::int64_t audio_pts(int k) {
    return std::int64_t{k} * 1024 * 10'000'000 / 48'000;
}

}  // namespace glintora::bench
