// The turn a turned clip's export gives each frame: one 1080p NV12 picture
// (or a 9:16 crop of it) turned a quarter or half turn on the export
// thread. "frames/s" is pictures turned per second of one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "media/picture_turn.h"

namespace {

void turn_picture(benchmark::State& state, std::uint16_t rotation) {
    const auto width = static_cast<std::uint32_t>(state.range(0));
    const auto height = static_cast<std::uint32_t>(state.range(1));
    // Rows padded to 64 bytes, as the export's frame pool lays them out.
    const std::size_t pitch = (width + 63) & ~std::size_t{63};
    std::vector<std::uint8_t> from(pitch * height * 3 / 2);
    for (std::size_t i = 0; i < from.size(); ++i) {
        from[i] = static_cast<std::uint8_t>(i * 7);
    }
    const glintora::TurnedSize size = glintora::turned_size(width, height, rotation);
    const std::size_t to_pitch = (size.width + 63) & ~std::size_t{63};
    std::vector<std::uint8_t> to(to_pitch * size.height * 3 / 2);
    const glintora::Nv12View view{
        {from.data(), pitch}, {from.data() + pitch * height, pitch}, width, height};
    const glintora::Nv12Target target{{to.data(), to_pitch},
                                      {to.data() + to_pitch * size.height, to_pitch},
                                      size.width,
                                      size.height};
    for (auto _ : state) {
        auto status = glintora::turn_nv12(view, rotation, target);
        benchmark::DoNotOptimize(status);
        benchmark::ClobberMemory();
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_QuarterTurn(benchmark::State& state) {
    turn_picture(state, 90);
}
void BM_HalfTurn(benchmark::State& state) {
    turn_picture(state, 180);
}

}  // namespace

BENCHMARK(BM_QuarterTurn)->Args({1920, 1080})->Args({1080, 608})->Args({3840, 2160});
BENCHMARK(BM_HalfTurn)->Args({1920, 1080});
