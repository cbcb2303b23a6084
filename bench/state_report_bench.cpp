// The state report with the platform queries faked (goal: under 1 ms), and
// the whole getState round trip through the dispatcher.
#include <benchmark/benchmark.h>

#include "page/page_commands.h"
#include "page/page_messages.h"
#include "page/state_report.h"
#include "support/fake_app_services.h"

namespace glintora {
namespace {

// Runs once per benchmark, ahead of the timed loop, so building these lists is not measured. The
// flag `i % 2 == 0` is true for devices 0, 2, 4 and 6.
void fill(test::FakeApp& app) {
    for (int i = 0; i < 8; ++i) {
        app.platform.devices.push_back(
            {"alsa_output.pci-0000_00_1f.3.analog-stereo." + std::to_string(i),
             "Built-in Audio Analog Stereo " + std::to_string(i), i % 2 == 0});
    }
    // Each entry is left, top, right, bottom: the second spans 2560 to 4480, so 1920 wide, and the
    // third lies left of the origin with a negative left edge.
    app.platform.screens = {{0, 0, 2560, 1440}, {2560, 0, 4480, 1080}, {-1920, 0, 0, 1080}};
    app.state.config.audio_sources.push_back({"alsa_input.usb-mic", "USB Mic", 0.8f});
}

void BM_BuildStateReport(benchmark::State& state) {
    test::FakeApp app;
    fill(app);
    for (auto _ : state) {
        auto report = build_state_report(app.state, app.services);
        benchmark::DoNotOptimize(report);
    }
}
BENCHMARK(BM_BuildStateReport)->Unit(benchmark::kMicrosecond);

void BM_GetStateReply(benchmark::State& state) {
    test::FakeApp app;
    fill(app);
    for (auto _ : state) {
        dispatch(R"({"id":1,"cmd":"getState"})", app.state, app.services);
        // `app` outlives the iterations, so scripts left here would pile up over the run.
        app.page.scripts.clear();
    }
}
BENCHMARK(BM_GetStateReply)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace glintora
