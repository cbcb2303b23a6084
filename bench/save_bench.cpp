// Saving the full 300-second 1080p60 20 Mbit/s workload to local disk, from
// the snapshot to the last byte on the device (the 650 ms pause excluded),
// against `dd conv=fdatasync` writing the same number of bytes to the same
// disk in the same run; plus the peak memory the save adds on top of the
// replay buffer (goal: the index and the 1 MiB write buffer, no payload copy).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <string>

#include "media_workload.h"
#include "saving/save.h"
#include "saving/sidecar.h"
#include "support/temp_dir.h"

// Heap accounting: every operator new and delete of the process, so the
// benchmark can report the most the save holds on top of what it started with.
namespace heap {
std::atomic<std::int64_t> live{0};
std::atomic<std::int64_t> peak{0};
constexpr std::size_t kHeader = 64;  // keeps any alignment up to 64

void* allocate(std::size_t size, std::size_t alignment) {
    void* block = nullptr;
    if (posix_memalign(&block, std::max<std::size_t>(alignment, kHeader), size + kHeader) != 0) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    const std::int64_t now = live += static_cast<std::int64_t>(size);
    for (std::int64_t seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    return static_cast<char*>(block) + kHeader;
}

void release(void* p) {
    if (p != nullptr) {
        void* block = static_cast<char*>(p) - kHeader;
        live -= static_cast<std::int64_t>(*static_cast<std::size_t*>(block));
        std::free(block);
    }
}
}  // namespace heap

void* operator new(std::size_t size) {
    return heap::allocate(size, 16);
}
void* operator new[](std::size_t size) {
    return heap::allocate(size, 16);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return heap::allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return heap::allocate(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    heap::release(p);
}
void operator delete[](void* p) noexcept {
    heap::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    heap::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    heap::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    heap::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    heap::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    heap::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    heap::release(p);
}

namespace {

using namespace glintora;

class NoSequenceHeader final : public SequenceHeaderSource {
  public:
    std::vector<std::uint8_t> sequence_header() override { return {}; }
};

// The replay buffer of a recorder with two sources (tracks Mix, Desktop, Mic).
std::shared_ptr<ReplayBuffer> full_buffer() {
    static const std::shared_ptr<ReplayBuffer> buffer = [] {
        auto b = ReplayBuffer::create(bench::kSeconds, {"Desktop", "Mic"});
        b->set_format({1920, 1080, bench::kFps, VideoCodec::H264});
        ParamCache cache;
        NoSequenceHeader encoder;
        auto outputs = bench::video_outputs();
        for (int i = 0; i < bench::kVideoPackets; ++i) {
            auto& bytes = outputs[static_cast<std::size_t>(i)];
            b->ingest_video(VideoCodec::H264,
                            {EncodedOutput{std::move(bytes), bench::video_pts(i),
                                           i % bench::kKeyframeInterval == 0}},
                            cache, encoder);
        }
        for (std::size_t t = 0; t < b->track_count(); ++t) {
            std::vector<EncodedOutput> frames;
            for (int k = 0; k < bench::kAacFramesPerTrack; ++k) {
                frames.push_back({std::vector<std::uint8_t>(bench::kAacFrameBytes,
                                                            static_cast<std::uint8_t>(k | 1)),
                                  bench::audio_pts(k)});
            }
            b->push_audio(t, frames);
        }
        return b;
    }();
    return buffer;
}

// Kilobytes from a "Name:   123 kB" line of /proc/self/status.
long status_kb(const char* name) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name, 0) == 0) {
            return std::atol(line.c_str() + std::char_traits<char>::length(name));
        }
    }
    return -1;
}

// Lets VmHWM start again from the current resident size.
void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::uintmax_t bytes_in(const std::filesystem::path& folder) {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

std::uintmax_t g_saved_bytes = 0;

void BM_SaveClipToDisk(benchmark::State& state) {
    auto buffer = full_buffer();
    test::TempDir dir;
    SaveRequest request;
    request.clips_dir = dir / "clips";
    request.buffer = buffer;
    request.seconds = bench::kSeconds;
    long peak_extra_kb = 0;
    std::int64_t peak_heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(dir / "clips");
        reset_peak_rss();
        const long before = status_kb("VmRSS:");
        const std::int64_t heap_before = heap::live;
        heap::peak = heap_before;
        state.ResumeTiming();

        const SaveResult result = write_clip(request);

        state.PauseTiming();
        peak_extra_kb = std::max(peak_extra_kb, status_kb("VmHWM:") - before);
        peak_heap = std::max(peak_heap, heap::peak - heap_before);
        if (!result) {
            state.SkipWithError(result.message().c_str());
            return;
        }
        g_saved_bytes = bytes_in(dir / "clips");
        state.ResumeTiming();
    }
    state.counters["bytes"] = static_cast<double>(g_saved_bytes);
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_extra_kb) / 1024.0;
    state.counters["peak_extra_heap_MiB"] = static_cast<double>(peak_heap) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_saved_bytes));
}
BENCHMARK(BM_SaveClipToDisk)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The raw write of the same byte count, 1 MiB at a time, then fdatasync.
void BM_DdFdatasyncSameBytes(benchmark::State& state) {
    if (g_saved_bytes == 0) {
        state.SkipWithError("run BM_SaveClipToDisk first");
        return;
    }
    test::TempDir dir;
    const std::string command = "dd if=/dev/zero of='" + (dir / "raw").string() +
                                "' bs=1M count=" + std::to_string(g_saved_bytes) +
                                " iflag=count_bytes conv=fdatasync status=none";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove(dir / "raw");
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("dd failed");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(g_saved_bytes);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(g_saved_bytes));
}
BENCHMARK(BM_DdFdatasyncSameBytes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
