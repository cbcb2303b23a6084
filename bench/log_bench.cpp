// Cost of one log line, formatted and written straight to the file.
#include <benchmark/benchmark.h>

#include "base/log.h"
#include "support/temp_dir.h"

namespace {

void BM_LogLine(benchmark::State& state) {
    glintora::test::TempDir dir;
    glintora::open_log_in(dir.path());
    // Built before the loop, so only the log_line call is timed.
    const std::string text = "video: frame 12345 encoded in 1.23 ms";
    for (auto _ : state) {
        glintora::log_line(text);
    }
    glintora::close_log();
    state.SetItemsProcessed(state.iterations());
}
// Wall time also counts what a thread spends waiting, which its CPU time would leave out.
BENCHMARK(BM_LogLine)->Threads(1)->Threads(4)->UseRealTime();

void BM_FormatLogLine(benchmark::State& state) {
    for (auto _ : state) {
        // A constant time argument keeps reading the clock out of the figure.
        benchmark::DoNotOptimize(glintora::format_log_line(133'000'000'000'000'000, "text"));
    }
}
BENCHMARK(BM_FormatLogLine);

}  // namespace
