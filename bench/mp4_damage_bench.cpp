// The MP4 reader on damaged and hostile files whose sizes promise far more
// than they hold: the time and the peak memory of one read_mp4, each in a
// child process of its own (peak resident set above an idle child's). The
// files are sparse, so they cost no disk space.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/media/mp4_boxes.h"
#include "media/demux.h"
#include "support/temp_dir.h"

namespace {

using namespace glintora;
using test::box;
using test::Bytes;
using test::full_box;
using test::join;
using test::u32;
using test::u64;

// 64-bit on purpose: 4500 * kMiB is 4,718,592,000, which no longer fits in 32 bits.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Copies the characters without a terminating zero, as box types and handler codes need exactly
// four bytes.
Bytes ascii(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A full box of 32-bit values.
Bytes values(const std::string& type, const std::vector<std::uint32_t>& fields) {
    // Each value takes four bytes, so {1, 4096} becomes an 8-byte payload after the version and
    // flags.
    Bytes payload;
    for (const auto v : fields) {
        test::put_be(payload, v, 4);
    }
    return full_box(type, 0, 0, payload);
}

// Version 0 keeps the times in 32 bits: creation, modification, a timescale of 90000 and the
// duration, then four zero bytes for the language and the closing field.
Bytes mdhd() {
    return full_box("mdhd", 0, 0, join({u32(0), u32(0), u32(90000), u32(0), Bytes(4, 0)}));
}

// A moov with one video-handler track over the given sample table boxes.
Bytes moov_with(const Bytes& stbl_children) {
    // The 13 zero bytes are 12 reserved ones and the terminator of an empty handler name.
    const Bytes hdlr = full_box("hdlr", 0, 0, join({u32(0), ascii("vide"), Bytes(13, 0)}));
    const Bytes trak =
        box("trak", box("mdia", join({mdhd(), hdlr, box("minf", box("stbl", stbl_children))})));
    // The three values and 84 zeros fill the 96 bytes that a version 0 mvhd holds after its
    // version and flags.
    return box(
        "moov",
        join({full_box("mvhd", 0, 0, join({u32(0), u32(0), u32(1000), Bytes(84, 0)})), trak}));
}

// `head` written, then the file grown to `size` without data.
void write_sparse(const std::filesystem::path& path, const Bytes& head, std::uint64_t size) {
    // `size` must not be smaller than `head`, or resize_file would cut the boxes off. The added
    // range reads as zeros.
    test::write_file(path, std::string(head.begin(), head.end()));
    std::filesystem::resize_file(path, size);
}

// Crosses the pipe as raw bytes, so it must stay trivially copyable: the message is a fixed array
// because a std::string's pointer would mean nothing in the parent. The child leaves peak_kib at 0
// and the parent fills it in.
struct Outcome {
    double seconds = 0;
    long peak_kib = 0;
    char message[160] = {};
};

// Runs `work` in a child process and returns its time, peak resident set
// and the text it reports.
Outcome in_child(const std::function<std::string()>& work) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Outcome outcome;
        const auto start = std::chrono::steady_clock::now();
        // Only `work` is timed; fork, pipe and exit stay out of `seconds`.
        const std::string message = work();
        outcome.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Longer text is cut to 159 characters and a terminator.
        std::snprintf(outcome.message, sizeof outcome.message, "%s", message.c_str());
        (void)!write(fds[1], &outcome, sizeof outcome);
        // _exit skips the exit handlers and the flushing of stdio buffers inherited from the
        // parent, which would otherwise be written twice.
        _exit(0);
    }
    // The parent must drop its own write end before reading. If the child dies without reporting,
    // read then sees end of file instead of blocking, and the outcome keeps its defaults.
    close(fds[1]);
    Outcome outcome;
    (void)!read(fds[0], &outcome, sizeof outcome);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of this child alone, so one scenario's peak does not carry over into
    // the next. On Linux ru_maxrss is in KiB.
    wait4(child, &status, 0, &usage);
    outcome.peak_kib = usage.ru_maxrss;
    return outcome;
}

std::string read_and_describe(const std::filesystem::path& path) {
    auto tracks = read_mp4(path);
    if (!tracks) {
        return "error: " + tracks.message();
    }
    std::size_t samples = 0;
    for (const auto& track : *tracks) {
        samples += track.samples.size();
    }
    const std::string warning = cut_short_warning(*tracks);
    return std::to_string(samples) + " samples" + (warning.empty() ? "" : "; " + warning);
}

struct Scenario {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
};

// The position in this array is the benchmark's argument, and the registration below takes its
// range from the array's size, so a new entry is run without further changes.
const Scenario kScenarios[] = {
    {"a 4.5 GB clip whose moov size has bit 30 flipped",
     [](const std::filesystem::path& path) {
         // A first stsz value of 0 means that sizes are listed per sample: here one sample of 1000
         // bytes, in one chunk at offset 4096.
         Bytes moov = moov_with(join({values("stsz", {0, 1, 1000}), values("stco", {1, 4096})}));
         // Byte 0 is the top of the big-endian size, so 0x40 there is bit 30. The file is long
         // enough for the enlarged box to still end inside it.
         moov[0] |= 0x40;  // + 1 GiB
         write_sparse(path, join({box("ftyp", ascii("isom")), moov}), 4500 * kMiB);
     }},
    {"a sparse file declaring a 4 GiB moov",
     [](const std::filesystem::path& path) {
         // A 32-bit size of 1 says that the real size follows the type as 64 bits. The extra MiB
         // keeps the declared end within the file.
         write_sparse(path,
                      join({box("ftyp", ascii("isom")), u32(1), ascii("moov"), u64(4 * kGiB)}),
                      4 * kGiB + kMiB);
     }},
    {"a moov just under the bound (zeros)",
     [](const std::filesystem::path& path) {
         // The size includes the 16-byte header, so the box's content is exactly kMaxMoovBytes.
         write_sparse(
             path,
             join({box("ftyp", ascii("isom")), u32(1), ascii("moov"), u64(kMaxMoovBytes + 16)}),
             kMaxMoovBytes + kMiB);
     }},
    {"one sample more than the limit",
     [](const std::filesystem::path& path) {
         // A non-zero first stsz value is the size of every sample, so no table follows and a few
         // bytes declare the whole count. The single stsc entry allows 0x7FFFFFFF samples per
         // chunk, which puts them all in one chunk.
         const Bytes moov =
             moov_with(join({values("stsz", {1, kMaxMp4Samples + 1}),
                             values("stsc", {1, 1, 0x7FFFFFFF, 1}), values("stco", {1, 0})}));
         write_sparse(path, join({box("ftyp", ascii("isom")), moov}), 2 * kMaxMp4Samples);
     }},
    {"the most samples read (one-byte samples in one chunk)",
     [](const std::filesystem::path& path) {
         const Bytes moov =
             moov_with(join({values("stsz", {1, kMaxMp4Samples}),
                             values("stsc", {1, 1, 0x7FFFFFFF, 1}), values("stco", {1, 4096})}));
         // Two bytes of file per sample leave room for the one-byte samples and the 4096 bytes
         // before them.
         write_sparse(path, join({box("ftyp", ascii("isom")), moov}), 2 * kMaxMp4Samples);
     }},
    {"a clip of 1 million samples cut short halfway through its mdat",
     [](const std::filesystem::path& path) {
         constexpr std::uint32_t kSamples = 1'000'000;
         constexpr std::uint32_t kSize = 100;
         Bytes stsz = join({u32(0), u32(kSamples)});
         stsz.reserve(stsz.size() + 4 * kSamples);
         for (std::uint32_t i = 0; i < kSamples; ++i) {
             test::put_be(stsz, kSize, 4);
         }
         // The chunk offset always takes four bytes, so the moov's size does not depend on it.
         // build(0) can therefore measure the box before the real offset is known.
         auto build = [&](std::uint32_t first_offset) {
             return moov_with(
                 join({full_box("stsz", 0, 0, stsz), values("stsc", {1, 1, kSamples, 1}),
                       values("stco", {1, first_offset})}));
         };
         const Bytes ftyp = box("ftyp", ascii("isom"));
         // The 16 is the mdat header: size 1, type and 64-bit size.
         const auto data_at = static_cast<std::uint32_t>(ftyp.size() + build(0).size() + 16);
         // This gives 100,000,016 bytes. The file ends 50,000,008 bytes after data_at, enough for
         // 500,000 whole samples of 100 bytes.
         const std::uint64_t mdat = 16 + std::uint64_t{kSamples} * kSize;
         write_sparse(path, join({ftyp, build(data_at), u32(1), ascii("mdat"), u64(mdat)}),
                      data_at + mdat / 2);
     }},
};

void BM_ReadDamagedFile(benchmark::State& state) {
    const Scenario& scenario = kScenarios[state.range(0)];
    test::TempDir dir;
    const auto path = dir / "damaged.mp4";
    scenario.make(path);
    // A child that does nothing still has the resident memory of a forked process; its peak is the
    // baseline subtracted below.
    const Outcome idle = in_child([] { return std::string(); });
    Outcome outcome;
    for (auto _ : state) {
        outcome = in_child([&] { return read_and_describe(path); });
    }
    state.SetLabel(std::string(scenario.name) + " -> " + outcome.message);
    // The benchmark's own time also includes fork and wait, so the child's time is reported
    // separately.
    state.counters["read_s"] = outcome.seconds;
    // The difference is signed and in KiB: 20480 against an idle 4096 gives 16 MiB.
    state.counters["peak_MiB_above_idle"] =
        static_cast<double>(outcome.peak_kib - idle.peak_kib) / 1024.0;
}
// DenseRange includes both ends, hence the size minus one.
BENCHMARK(BM_ReadDamagedFile)
    ->DenseRange(0, static_cast<int>(std::size(kScenarios)) - 1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
