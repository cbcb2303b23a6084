// Device packets to stereo 48 kHz float: conversion, downmix and resampling
// of one capture thread. "x_realtime" is seconds of device audio converted
// per second of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "capture/audio/convert.h"

namespace {

using glintora::SampleFormat;

std::vector<std::uint8_t> packet_bytes(SampleFormat format, std::uint16_t channels,
                                       std::uint32_t frames) {
    const std::size_t bytes = glintora::bytes_per_sample(format);
    std::vector<std::uint8_t> data(std::size_t{frames} * channels * bytes);
    for (std::size_t i = 0; i < frames * std::size_t{channels}; ++i) {
        const float value = 0.8f * std::sin(static_cast<float>(i) * 0.01f);
        if (format == SampleFormat::F32) {
            std::memcpy(&data[i * 4], &value, 4);
        } else {
            const auto sample = static_cast<std::int32_t>(value * 8'388'607.0f);
            data[i * 3] = static_cast<std::uint8_t>(sample);
            data[i * 3 + 1] = static_cast<std::uint8_t>(sample >> 8);
            data[i * 3 + 2] = static_cast<std::uint8_t>(sample >> 16);
        }
    }
    return data;
}

void convert_stream(benchmark::State& state, SampleFormat format, std::uint16_t channels,
                    std::uint32_t rate) {
    // One 10 ms device packet per call, as WASAPI and PulseAudio deliver them.
    const std::uint32_t frames = rate / 100;
    const auto data = packet_bytes(format, channels, frames);
    auto converter = glintora::converter_open(format, channels, rate);
    std::size_t produced = 0;
    for (auto _ : state) {
        glintora::convert_packet(converter, std::span<const std::uint8_t>(data), frames);
        produced += converter.output.size();
        benchmark::DoNotOptimize(converter.output.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * frames);
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * frames / rate, benchmark::Counter::kIsRate);
    state.counters["out_frames_per_packet"] =
        static_cast<double>(produced) / 2.0 / static_cast<double>(state.iterations());
}

void BM_Convert48kHz8chI24(benchmark::State& state) {
    convert_stream(state, SampleFormat::I24, 8, 48'000);
}
BENCHMARK(BM_Convert48kHz8chI24);

void BM_Convert44k1HzStereoF32Resampled(benchmark::State& state) {
    convert_stream(state, SampleFormat::F32, 2, 44'100);
}
BENCHMARK(BM_Convert44k1HzStereoF32Resampled);

// Baseline in the same run: the cheapest path (48 kHz stereo float).
void BM_Convert48kHzStereoF32Baseline(benchmark::State& state) {
    convert_stream(state, SampleFormat::F32, 2, 48'000);
}
BENCHMARK(BM_Convert48kHzStereoF32Baseline);

}  // namespace
