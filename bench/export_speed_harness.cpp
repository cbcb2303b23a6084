// The export's cost against FFmpeg's, side by side in one run: 30 s of a
// 60 s 1080p60 H.264 clip cropped to 9:16, through `glintora-tool export`
// and through `ffmpeg -ss … -to … -i clip -vf crop=… -c:v libx264` with the
// same preset, tune, GOP and bitrate and `-c:a copy`, in alternating runs;
// then the peak resident memory of exporting a whole 300 s 1080p60 clip
// against exporting its first 30 s, with the sound copied and with its
// volume changed (the sound decoded, scaled and encoded anew).
//
//   export_speed_harness [runs=3] [clip_seconds=60] [long_seconds=300]
//
// GLINTORA_LONG_CLIP=PATH keeps the long clip there: made (quickly, with
// x264's ultrafast preset) when missing, reused otherwise.
//
// Needs the `linux` preset's glintora-tool beside this program's folder
// and the ffmpeg command.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "export/export_plan.h"
#include "harness_support.h"
#include "media/demux.h"
#include "support/temp_dir.h"

namespace {

using glintora::bench::ChildRun;
using glintora::bench::median;
using glintora::bench::run_child;
namespace fs = std::filesystem;

// Finds the tool from this program's own location, not the working directory:
// <build>/bench/export_speed_harness gives <build>/src/glintora-tool.
fs::path tool_path() {
    char self[4096] = {};
    // readlink writes no terminating zero and returns -1 on failure, so the string is built from
    // the returned length, with 0 standing in for an error.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    const fs::path exe(std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0));
    return exe.parent_path().parent_path() / "src" / "glintora-tool";
}

// Ends the whole program when a child failed, so a broken run never reaches the medians. std::exit
// does not unwind main, so the destructor of its TempDir does not run and the log named in the
// message is not removed by it.
void must(const ChildRun& run, const std::string& what, const fs::path& log) {
    if (run.exit_status != 0) {
        std::fprintf(stderr, "%s failed (%d); see %s\n", what.c_str(), run.exit_status,
                     log.c_str());
        std::exit(1);
    }
}

// A 1080p60 H.264 clip with AAC sound as other programs make them: x264's
// B-frames (composition offsets) and FFmpeg's MP4 muxer.
fs::path make_clip(const fs::path& dir, int seconds, const fs::path& log,
                   const char* preset = "veryfast", const char* bitrate = "12000k",
                   fs::path clip = {}) {
    const std::string tag = std::to_string(seconds);
    // An empty `clip` means a name made from the length inside `dir`, such as clip60.mp4;
    // otherwise the caller's path is used as it is and `dir` plays no part.
    if (clip.empty()) {
        clip = dir / ("clip" + tag + ".mp4");
    }
    std::printf("making a %d s 1080p60 clip...\n", seconds);
    // The arguments go to execvp as a list without a shell, so paths with spaces need no quoting.
    // `-y` lets ffmpeg overwrite an existing file instead of asking.
    must(run_child({"ffmpeg",  "-v",    "error",      "-y",
                    "-f",      "lavfi", "-i",         "testsrc2=size=1920x1080:rate=60",
                    "-f",      "lavfi", "-i",         "sine=frequency=440:sample_rate=48000",
                    "-t",      tag,     "-c:v",       "libx264",
                    "-preset", preset,  "-bf",        "3",
                    "-g",      "120",   "-b:v",       bitrate,
                    "-c:a",    "aac",   "-ac",        "2",
                    "-b:a",    "192k",  clip.string()},
                   {}, log),
         "ffmpeg (clip)", log);
    return clip;
}

// The bitrate the export picks for the crop, for FFmpeg to use as well.
std::uint32_t export_kbps(const fs::path& clip, std::uint32_t width, std::uint32_t height) {
    auto tracks = glintora::read_mp4(clip);
    if (!tracks) {
        std::fprintf(stderr, "cannot read %s\n", clip.c_str());
        std::exit(1);
    }
    // Takes the first track as the video; the bitrate below depends on that order.
    const glintora::Mp4Track& video = tracks->front();
    // Summing the video samples leaves the sound and the container's own bytes out of the source
    // bitrate.
    std::uint64_t bytes = 0;
    for (const auto& sample : video.samples) {
        bytes += sample.size;
    }
    return glintora::export_bitrate_kbps(bytes, glintora::clip_duration_hns(video), video.width,
                                         video.height, width, height);
}

// max_rss_kb comes from wait4, which counts in KiB on Linux, hence the division by 1024 for MiB.
void print_run(const char* who, int run, const ChildRun& r) {
    std::printf(
        "  run %d %-8s cpu %7.2f s (user %6.2f, sys %5.2f)  wall %6.2f s  peak RSS %6.1f MiB\n",
        run, who, r.cpu.total(), r.cpu.user, r.cpu.sys, r.wall,
        static_cast<double>(r.max_rss_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
    const int clip_seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    // 0 skips the memory comparison at the end; atoi also gives 0 for text that is not a number.
    const int long_seconds = argc > 3 ? std::atoi(argv[3]) : 300;
    glintora::test::TempDir dir;
    const fs::path log = dir / "harness.log";
    std::printf("tool: %s\n", tool_path().c_str());

    const fs::path clip = make_clip(dir.path(), clip_seconds, log);
    // The middle half of the clip: 60 s gives 15 s to 45 s, so both programs have to seek into the
    // file rather than start at its beginning.
    const double start = clip_seconds / 4.0;
    const double end = start + clip_seconds / 2.0;
    // 1080 * 9 / 16 is 607.5; 608 is the nearest even width, as 4:2:0 video needs even sizes. The
    // centred offset is then (1920 - 608) / 2 = 656, even as well.
    constexpr std::uint32_t kCropW = 608;  // 9:16 of 1080 rows
    constexpr std::uint32_t kCropH = 1080;
    constexpr std::uint32_t kCropX = (1920 - kCropW) / 2;
    const std::uint32_t kbps = export_kbps(clip, kCropW, kCropH);
    std::printf("export: %.1f ... %.1f s, crop %ux%u at %u,0, %u kbps\n", start, end, kCropW,
                kCropH, kCropX, kbps);

    std::vector<double> our_cpu, their_cpu, our_wall, their_wall;
    // Each round runs one export right after the other, so a slow change in the machine's speed or
    // temperature falls on both sides alike.
    for (int run = 1; run <= runs; ++run) {
        const fs::path ours_out = dir / "ours.mp4";
        // The tool is given only a name, and its output is expected as ours.mp4 beside the input
        // clip, which is why ours_out lies in `dir`.
        const ChildRun ours = run_child(
            {tool_path().string(), "export", clip.string(), "--start", std::to_string(start),
             "--end", std::to_string(end), "--crop",
             std::to_string(kCropX) + ",0," + std::to_string(kCropW) + "," + std::to_string(kCropH),
             "--name", "ours"},
            {}, log.string());
        must(ours, "glintora-tool export", log);
        print_run("ours", run, ours);
        fs::remove(ours_out);

        const fs::path theirs_out = dir / "theirs.mp4";
        // `-ss` and `-to` stand before `-i`, so both are positions in the source: ffmpeg seeks
        // there first and does not decode the clip from its start. Placed after `-i`, they would
        // apply to the output and add decoding work to the comparison. scenecut=0 with equal `-g`
        // and `-keyint_min` fixes a keyframe every 120 frames.
        const ChildRun theirs =
            run_child({"ffmpeg",
                       "-v",
                       "error",
                       "-y",
                       "-ss",
                       std::to_string(start),
                       "-to",
                       std::to_string(end),
                       "-i",
                       clip.string(),
                       "-vf",
                       "crop=" + std::to_string(kCropW) + ":" + std::to_string(kCropH) + ":" +
                           std::to_string(kCropX) + ":0",
                       "-c:v",
                       "libx264",
                       "-preset",
                       "veryfast",
                       "-tune",
                       "zerolatency",
                       "-profile:v",
                       "high",
                       "-b:v",
                       std::to_string(kbps) + "k",
                       "-g",
                       "120",
                       "-keyint_min",
                       "120",
                       "-bf",
                       "0",
                       "-x264-params",
                       "scenecut=0:repeat-headers=1",
                       "-c:a",
                       "copy",
                       theirs_out.string()},
                      {}, log.string());
        must(theirs, "ffmpeg export", log);
        print_run("ffmpeg", run, theirs);
        fs::remove(theirs_out);

        // Reached only when both exports succeeded, so the four lists keep the same length and
        // each index belongs to one round.
        our_cpu.push_back(ours.cpu.total());
        their_cpu.push_back(theirs.cpu.total());
        our_wall.push_back(ours.wall);
        their_wall.push_back(theirs.wall);
    }
    // These are ratios of the two medians, not medians of the per-run ratios; below 1 means the
    // tool used less. CPU time adds up all threads of a child, so it can exceed the wall time.
    std::printf("median cpu: ours %.2f s, ffmpeg %.2f s, ratio %.3f\n", median(our_cpu),
                median(their_cpu), median(our_cpu) / median(their_cpu));
    std::printf("median wall: ours %.2f s, ffmpeg %.2f s, ratio %.3f\n", median(our_wall),
                median(their_wall), median(our_wall) / median(their_wall));
    fs::remove(clip);

    // Peak memory against the export's length: the first 30 s of a long
    // clip against the whole of it, both uncropped.
    if (long_seconds > 0) {
        const char* kept = std::getenv("GLINTORA_LONG_CLIP");
        fs::path long_clip;
        // A reused clip is not measured: long_seconds then only labels the output, so the argument
        // has to match the length of the kept file.
        if (kept != nullptr && fs::exists(kept)) {
            long_clip = kept;
        } else {
            // With the variable set, the clip is made at that path and stays for later runs;
            // without it the empty path makes make_clip choose a name in the temporary folder.
            long_clip = make_clip(dir.path(), long_seconds, log, "ultrafast", "4000k",
                                  kept != nullptr ? fs::path(kept) : fs::path());
        }
        // The first pass leaves `--volumes` out, the second halves the volume, so the two differ
        // only in the sound path.
        for (const bool changed_volume : {false, true}) {
            std::vector<std::string> volume;
            if (changed_volume) {
                volume = {"--volumes", "0.5"};
            }
            // Takes the list by value and returns it with the volume options appended; for the
            // copied sound `volume` is empty and nothing is added.
            auto export_args = [&](std::vector<std::string> args) {
                args.insert(args.end(), volume.begin(), volume.end());
                return args;
            };
            const ChildRun part =
                run_child(export_args({tool_path().string(), "export", long_clip.string(),
                                       "--start", "0", "--end", "30", "--name", "part"}),
                          {}, log.string());
            must(part, "glintora-tool export (30 s)", log);
            const ChildRun whole = run_child(export_args({tool_path().string(), "export",
                                                          long_clip.string(), "--name", "whole"}),
                                             {}, log.string());
            must(whole, "glintora-tool export (whole clip)", log);
            // The outputs land beside the long clip, which may be a kept folder outside the
            // temporary one, so they are deleted by hand here. The size has to be read before
            // that; file_size throws if the file is not where this path expects it.
            const fs::path out = long_clip.parent_path() / "whole.mp4";
            const auto written = fs::file_size(out);
            fs::remove(out);
            fs::remove(long_clip.parent_path() / "part.mp4");
            const double part_rss = static_cast<double>(part.max_rss_kb) / 1024.0;
            // Peaks are compared per child process, so neither export inherits the other's. A
            // ratio near 1 means memory does not grow with the length; an export that held
            // everything in memory would move towards 300 / 30 = 10.
            const double whole_rss = static_cast<double>(whole.max_rss_kb) / 1024.0;
            std::printf("%s\n",
                        changed_volume ? "sound at volume 0.5 (re-encoded):" : "sound copied:");
            std::printf("  30 s of it: cpu %.2f s, wall %.2f s, peak RSS %.1f MiB\n",
                        part.cpu.total(), part.wall, part_rss);
            std::printf(
                "  whole %d s clip (%.1f MiB): cpu %.2f s, wall %.2f s, peak RSS %.1f MiB, "
                "output %.1f MiB; peak RSS ratio whole / 30 s %.3f\n",
                long_seconds, glintora::bench::mib(fs::file_size(long_clip)), whole.cpu.total(),
                whole.wall, whole_rss, glintora::bench::mib(written), whole_rss / part_rss);
        }
    }
    return 0;
}
