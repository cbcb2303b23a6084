// Listing a clips folder of 10,000 clips (goal: under 50 ms), alone and as
// the whole listClips reply script.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "page/clip_commands.h"
#include "page/clip_listing.h"
#include "page/page_messages.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

// Both benchmarks share this folder. The function-local statics build it once, on whichever
// benchmark calls first, and `dir` must stay declared before `filled`, whose initializer writes
// into it.
const test::TempDir& clips_folder() {
    static const test::TempDir dir;
    static const bool filled = [] {
        const test::TempDir& made = dir;
        const auto base =
            std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
        for (int i = 0; i < 10'000; ++i) {
            // Only the number after the last dash differs between names. Sizes cycle through 0 to
            // 96 bytes, so i = 97 gives an empty file again. 7919 shares no factor with 10,000, so
            // the modification times are 10,000 different seconds out of name order: i = 1 gets
            // base + 7919 s, i = 2 base + 5838 s.
            const auto path = made / ("Glintora 2025-01-31 09-05-" + std::to_string(i) + ".mp4");
            test::write_file(path, std::string(static_cast<std::size_t>(i % 97), 'x'));
            std::filesystem::last_write_time(
                path, std::chrono::file_clock::from_sys(base +
                                                        std::chrono::seconds((i * 7919) % 10'000)));
        }
        // Other files the listing has to pass over.
        std::filesystem::create_directories(made / ".glintora");
        for (int i = 0; i < 200; ++i) {
            test::write_file(made / ("notes " + std::to_string(i) + ".txt"), "x");
        }
        return true;
    }();
    benchmark::DoNotOptimize(filled);
    return dir;
}

void BM_ListClips10000(benchmark::State& state) {
    // Called before the loop, so filling the folder is not timed.
    const auto& dir = clips_folder();
    for (auto _ : state) {
        auto clips = list_clips(dir.path());
        benchmark::DoNotOptimize(clips);
    }
}
BENCHMARK(BM_ListClips10000)->Unit(benchmark::kMillisecond);

void BM_ListClips10000AsReply(benchmark::State& state) {
    const auto& dir = clips_folder();
    for (auto _ : state) {
        // Listing, encoding and wrapping all run inside the timed loop; the difference from
        // BM_ListClips10000 is the cost of the reply.
        auto script = page_delivery_script_for(
            encode_success_reply(1, encode_clip_list(list_clips(dir.path()))));
        benchmark::DoNotOptimize(script);
    }
}
BENCHMARK(BM_ListClips10000AsReply)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace glintora
