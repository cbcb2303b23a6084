// The mixer's cost per 1024-frame block (21.3 ms of audio) with 8 sources,
// the AAC encoder itself replaced by one that does nothing. The float to
// 16-bit conversion of each encoded block is included.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "capture/audio/mixer.h"

namespace {

using namespace glintora;

class NullEncoder final : public AacBlockEncoder {
  public:
    Result<std::vector<EncodedOutput>> encode_pcm(
        std::span<const std::int16_t, 2 * kAacBlockFrames>, std::int64_t) override {
        return std::vector<EncodedOutput>{};
    }
};

class NullSink final : public AudioTrackSink {
  public:
    void push_audio(std::size_t, const std::vector<EncodedOutput>&) override {}
    std::vector<std::size_t> audio_packet_counts() override { return {}; }
};

void BM_MixBlock8Sources(benchmark::State& state) {
    constexpr std::size_t kSources = 8;
    // Half a second per source, refilled (untimed) whenever the mixer has
    // taken it: the mixer reads what capture threads wrote about that long ago.
    constexpr std::int64_t kFillFrames = 24 * 1'024;
    std::vector<float> signal(2 * kFillFrames);
    for (std::size_t i = 0; i < signal.size(); ++i) {
        signal[i] = 0.3f * std::sin(static_cast<float>(i) * 0.003f);
    }
    MixerInputs inputs;
    // With 2, every other source is left out of the mix.
    const bool half_left_out = state.range(0) == 2;
    for (std::size_t j = 0; j < kSources; ++j) {
        inputs.sources.push_back(
            {std::make_shared<SourceTimeline>(0),
             std::make_shared<VolumeCell>(0.7f, !half_left_out || j % 2 == 0)});
    }
    inputs.sink = std::make_shared<NullSink>();
    inputs.per_source = state.range(0) != 0;
    const AacEncoderFactory factory =
        [](std::uint32_t) -> Result<std::unique_ptr<AacBlockEncoder>> {
        return std::unique_ptr<AacBlockEncoder>(std::make_unique<NullEncoder>());
    };
    auto mixer = AudioMixer::open(inputs, factory);
    if (!mixer) {
        state.SkipWithError(mixer.message().c_str());
        return;
    }
    std::int64_t filled_until = 0;
    for (auto _ : state) {
        if (mixer->position() + 1024 > filled_until) {
            state.PauseTiming();
            for (const auto& source : inputs.sources) {
                source.timeline->push(filled_until, signal);
            }
            filled_until += kFillFrames;
            state.ResumeTiming();
        }
        mixer->produce_block();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
// 0: one encoder (the mix); 1: per-source tracks too (nine encoders); 2: the
// same with half the sources left out of the mix.
BENCHMARK(BM_MixBlock8Sources)->Arg(0)->Arg(1)->Arg(2);

// Part of every encoded block: float to 16-bit PCM.
void BM_PcmBlockFromFloat(benchmark::State& state) {
    std::array<float, 2 * kAacBlockFrames> samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 1.2f * std::sin(static_cast<float>(i) * 0.01f);
    }
    std::array<std::int16_t, 2 * kAacBlockFrames> pcm;
    for (auto _ : state) {
        pcm_block_from_float(samples, pcm);
        benchmark::DoNotOptimize(pcm.data());
    }
}
BENCHMARK(BM_PcmBlockFromFloat);

}  // namespace
