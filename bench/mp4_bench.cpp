// The MP4 writer and reader on the full 300-second workload (about 750 MB):
// write_mp4 into a memory sink against one memcpy of the same number of
// bytes in the same run, and how much of the file read_mp4 reads.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>

#include "media/byte_source.h"
#include "media/demux.h"
#include "media/mp4.h"
#include "media_workload.h"
#include "support/temp_dir.h"

namespace {

using namespace glintora;

// The one input behind the three benchmarks here. payload_bytes adds up the packet sizes of the
// video and all audio tracks, without box overhead; it sizes the memcpy buffers and the sink's
// reserve, and is the byte count both throughput figures use.
struct Clip {
    std::vector<Packet> video;
    std::vector<Mp4AudioTrack> audio;
    VideoFormat format{1920, 1080, bench::kFps, VideoCodec::H264};
    std::size_t payload_bytes = 0;
};

// Built on the first call and shared from then on. Each benchmark calls it before its timed loop,
// so building the workload is not measured.
const Clip& clip() {
    static const Clip instance = [] {
        Clip c;
        auto outputs = bench::video_outputs();
        for (int i = 0; i < bench::kVideoPackets; ++i) {
            auto& bytes = outputs[static_cast<std::size_t>(i)];
            c.payload_bytes += bytes.size();
            // Packet 0 and each later multiple of kKeyframeInterval is marked as a key frame.
            c.video.push_back({SharedBytes::copy_of(bytes), bench::video_pts(i),
                               i % bench::kKeyframeInterval == 0});
            // Swapping with an empty temporary frees this output's storage at once, where clear()
            // would keep the capacity. With hundreds of megabytes of video, the outputs shrink as
            // the clip grows.
            std::vector<std::uint8_t>().swap(bytes);
        }
        const char* names[] = {"Mix", "Desktop", "Mic"};
        for (const char* name : names) {
            Mp4AudioTrack track{name, {}, 192'000, 2};
            for (int k = 0; k < bench::kAacFramesPerTrack; ++k) {
                // The fill byte is k cut to 8 bits, so neighbouring packets differ and packet 256
                // is filled with 0 again.
                track.packets.push_back({SharedBytes::copy_of(std::vector<std::uint8_t>(
                                             bench::kAacFrameBytes, static_cast<std::uint8_t>(k))),
                                         bench::audio_pts(k), true});
                c.payload_bytes += bench::kAacFrameBytes;
            }
            c.audio.push_back(std::move(track));
        }
        return c;
    }();
    return instance;
}

void BM_MemcpyPayload(benchmark::State& state) {
    const std::size_t size = clip().payload_bytes;
    std::unique_ptr<std::uint8_t[]> from(new std::uint8_t[size]);
    std::unique_ptr<std::uint8_t[]> to(new std::uint8_t[size]);
    // new[] leaves the bytes uninitialised, and pages never written may have no memory behind them
    // yet. Filling both buffers takes those page faults before the timed loop.
    std::memset(from.get(), 0x5A, size);
    std::memset(to.get(), 0, size);
    for (auto _ : state) {
        std::memcpy(to.get(), from.get(), size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}
BENCHMARK(BM_MemcpyPayload)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_WriteMp4ToMemory(benchmark::State& state) {
    const Clip& c = clip();
    MemorySink sink;
    // 16 << 20 is 16,777,216 bytes of room on top of the payload for the boxes around it.
    sink.reserve(c.payload_bytes + (16 << 20));
    // One write before timing, so that both sides copy into memory that is
    // already mapped (the memcpy baseline's target is too).
    (void)write_mp4(sink, c.video, c.format, c.audio);
    std::uint64_t written = 0;
    for (auto _ : state) {
        sink.clear();
        auto result = write_mp4(sink, c.video, c.format, c.audio);
        if (!result) {
            // After SkipWithError the loop must be left without further iterations, hence the
            // return.
            state.SkipWithError(result.message().c_str());
            return;
        }
        written = *result;
    }
    // The payload is counted here, not the file size, so the rate compares directly with
    // BM_MemcpyPayload's.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(c.payload_bytes));
    state.counters["file_bytes"] = static_cast<double>(written);
    state.counters["payload_bytes"] = static_cast<double>(c.payload_bytes);
}
BENCHMARK(BM_WriteMp4ToMemory)->Unit(benchmark::kMillisecond)->Iterations(10);

// Passes calls on to a FileSource and counts them on the way. Bytes are counted as requested,
// before the outcome of the read is known, and size() calls are not counted.
class CountingSource final : public ByteSource {
  public:
    explicit CountingSource(FileSource source) : inner_(std::move(source)) {}
    Result<std::uint64_t> size() override { return inner_.size(); }
    Status read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
        bytes_read += out.size();
        ++reads;
        return inner_.read_at(offset, out);
    }
    std::uint64_t bytes_read = 0;
    std::uint64_t reads = 0;

  private:
    FileSource inner_;
};

void BM_ReadMp4(benchmark::State& state) {
    const Clip& c = clip();
    test::TempDir dir;
    const auto path = dir / "clip.mp4";
    std::uint64_t moov_size = 0;
    {
        // The short-circuit order matters: the sink is dereferenced only if create succeeded, and
        // finish() runs only after a successful write. The enclosing scope destroys the sink
        // before the file is opened for reading.
        auto sink = FileSink::create(path);
        if (!sink || !write_mp4(**sink, c.video, c.format, c.audio) || !(*sink)->finish()) {
            state.SkipWithError("could not write the clip");
            return;
        }
    }
    std::uint64_t bytes_read = 0;
    std::uint64_t reads = 0;
    std::size_t samples = 0;
    for (auto _ : state) {
        auto file = FileSource::open(path);
        // A new source for each iteration starts the counts at zero, so the counters below
        // describe one read, the last, and not a sum.
        CountingSource source(std::move(file).value());
        auto tracks = read_mp4(source);
        if (!tracks) {
            state.SkipWithError(tracks.message().c_str());
            return;
        }
        bytes_read = source.bytes_read;
        reads = source.reads;
        samples = 0;
        for (const auto& t : *tracks) {
            samples += t.samples.size();
        }
    }
    // The moov box follows the 32-byte ftyp.
    {
        auto file = FileSource::open(path);
        std::uint8_t header[4];
        (void)file->read_at(32, header);
        // The size field is big-endian: 00 10 00 20 gives 1,048,608. The top byte is widened first
        // because shifting it by 24 as an int could run into the sign bit.
        moov_size =
            (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    }
    state.counters["bytes_read"] = static_cast<double>(bytes_read);
    state.counters["moov_bytes"] = static_cast<double>(moov_size);
    // Subtracted as doubles, since an unsigned difference would wrap if fewer bytes than the moov
    // were read.
    state.counters["extra_bytes"] =
        static_cast<double>(bytes_read) - static_cast<double>(moov_size);
    state.counters["reads"] = static_cast<double>(reads);
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_ReadMp4)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
