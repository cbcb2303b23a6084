// The replay buffer under the full 300-second workload: how long a save
// holds the lock to take its snapshot, and what the buffer's bookkeeping
// costs per packet beyond the payload bytes (counted by replacing the
// global allocator).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "media/buffer.h"
#include "media_workload.h"

namespace {

std::atomic<std::int64_t> g_live_bytes{0};

}  // namespace

// Counting allocator: every allocation carries its size in a header.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    g_live_bytes.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    return static_cast<char*>(block) + 16;
}
void operator delete(void* p) noexcept {
    if (p != nullptr) {
        void* block = static_cast<char*>(p) - 16;
        g_live_bytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)),
                               std::memory_order_relaxed);
        std::free(block);
    }
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}
#pragma GCC diagnostic pop

namespace {

using namespace glintora;

class NoHeader final : public SequenceHeaderSource {
  public:
    std::vector<std::uint8_t> sequence_header() override { return {}; }
};

struct Filled {
    std::shared_ptr<ReplayBuffer> buffer;
    std::int64_t payload_bytes = 0;
    std::int64_t packets = 0;
    std::int64_t bookkeeping_bytes = 0;
};

// Fills a buffer the way the recorder does (one encoder pass per frame,
// one AAC frame per push) with small payloads: the bookkeeping does not
// depend on the payload size, and the lock time only on the packet count.
Filled fill_buffer(std::size_t payload_scale) {
    Filled filled;
    const std::int64_t before = g_live_bytes.load();
    filled.buffer =
        ReplayBuffer::create(bench::kSeconds, {"Desktop", "Mic"});  // Mix + 2 = 3 tracks
    filled.buffer->set_format({1920, 1080, bench::kFps, VideoCodec::H264});
    ParamCache cache;
    NoHeader header;
    std::vector<std::uint8_t> key = {0, 0, 0, 1,    0x67, 0x64, 0, 0x2A, 0xAC, 0,
                                     0, 0, 1, 0x68, 0xEE, 0,    0, 0,    1,    0x65};
    std::vector<std::uint8_t> inter = {0, 0, 0, 1, 0x41};
    key.resize(key.size() + payload_scale, 0x55);
    inter.resize(inter.size() + payload_scale, 0x55);
    // The cache holds a copy of the last parameter sets: count it once, as bookkeeping.
    int audio_frame = 0;
    for (int i = 0; i < bench::kVideoPackets; ++i) {
        const bool is_key = i % bench::kKeyframeInterval == 0;
        filled.buffer->ingest_video(
            VideoCodec::H264, {{is_key ? key : inter, bench::video_pts(i), false}}, cache, header);
        filled.payload_bytes += static_cast<std::int64_t>(is_key ? key.size() : inter.size());
        ++filled.packets;
        while (bench::audio_pts(audio_frame) <= bench::video_pts(i)) {
            for (std::size_t t = 0; t < bench::kAudioTracks; ++t) {
                filled.buffer->push_audio(t, {{std::vector<std::uint8_t>(payload_scale, 0x21),
                                               bench::audio_pts(audio_frame), false}});
                filled.payload_bytes += static_cast<std::int64_t>(payload_scale);
                ++filled.packets;
            }
            ++audio_frame;
        }
    }
    filled.bookkeeping_bytes = g_live_bytes.load() - before - filled.payload_bytes;
    return filled;
}

void BM_SnapshotFullBuffer(benchmark::State& state) {
    const Filled filled = fill_buffer(64);
    for (auto _ : state) {
        auto snapshot = filled.buffer->snapshot(bench::kSeconds);
        state.PauseTiming();  // releasing the references happens after the lock
        benchmark::DoNotOptimize(snapshot);
        snapshot.reset();
        state.ResumeTiming();
    }
    state.counters["packets"] = static_cast<double>(filled.packets);
}
BENCHMARK(BM_SnapshotFullBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The lock as a writer feels it: the audio thread's push while save
// threads take full snapshots back to back. The longest wait is the
// snapshot's lock hold time (plus scheduling noise).
void BM_PushAudioDuringSnapshots(benchmark::State& state) {
    const Filled filled = fill_buffer(64);
    std::atomic<bool> stop{false};
    std::atomic<int> snapshots{0};
    std::thread saver([&] {
        while (!stop.load()) {
            auto snapshot = filled.buffer->snapshot(bench::kSeconds);
            benchmark::DoNotOptimize(snapshot);
            snapshots.fetch_add(1);
        }
    });
    std::vector<double> waits;
    const std::vector<EncodedOutput> frame = {{std::vector<std::uint8_t>(64, 0x21), 0, false}};
    for (auto _ : state) {
        while (snapshots.load() < 200) {
            const auto begin = std::chrono::steady_clock::now();
            filled.buffer->push_audio(0, frame);
            waits.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - begin)
                    .count());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    stop = true;
    saver.join();
    std::sort(waits.begin(), waits.end());
    state.counters["snapshots"] = snapshots.load();
    state.counters["wait_p50_us"] = waits[waits.size() / 2];
    state.counters["wait_p99_us"] = waits[waits.size() * 99 / 100];
    state.counters["wait_max_us"] = waits.back();
}
BENCHMARK(BM_PushAudioDuringSnapshots)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BookkeepingPerPacket(benchmark::State& state) {
    Filled filled;
    for (auto _ : state) {
        filled = fill_buffer(static_cast<std::size_t>(state.range(0)));
    }
    state.counters["packets"] = static_cast<double>(filled.packets);
    state.counters["bytes_per_packet"] =
        static_cast<double>(filled.bookkeeping_bytes) / static_cast<double>(filled.packets);
}
BENCHMARK(BM_BookkeepingPerPacket)->Arg(64)->Arg(512)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IngestOneFrame(benchmark::State& state) {
    auto buffer = ReplayBuffer::create(bench::kSeconds, {"Desktop", "Mic"});
    buffer->set_format({1920, 1080, bench::kFps, VideoCodec::H264});
    const auto outputs = bench::video_outputs(bench::kKeyframeInterval);
    ParamCache cache;
    NoHeader header;
    std::int64_t i = 0;
    for (auto _ : state) {
        const auto& data = outputs[static_cast<std::size_t>(i % bench::kKeyframeInterval)];
        buffer->ingest_video(VideoCodec::H264,
                             {{data, bench::video_pts(static_cast<int>(i)), false}}, cache, header);
        ++i;
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(20'000'000 / 8 / 60));
}
BENCHMARK(BM_IngestOneFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
