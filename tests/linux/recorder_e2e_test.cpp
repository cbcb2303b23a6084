// The whole recorder on a private X server and PulseAudio daemon: a window
// that changes every frame and flashes white once a second, a tone that
// beeps at the same moments, and clips judged by ffprobe and ffmpeg.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "base/log.h"
#include "base/unicode_text.h"
#include "capture/recorder.h"
#include "linux/media_commands.h"
#include "linux/recorder_fixture.h"
#include "saving/settings.h"
#include "saving/sidecar.h"
#include "saving/waiting_save_poster.h"
#include "support/temp_dir.h"
#include "support/tone_player.h"

namespace glintora {
namespace {

using test::monotonic_hns;
using test::probe;
using test::quoted;
using test::run_command;
using ::testing::HasSubstr;

// Tests the recorder by comparing a saved clip with itself. One function of the monotonic clock,
// flashing, decides both when the painted window turns white and when the tone sounds, so in the
// clip each flash should meet a beep. The first test runs the recorder in this process, saves
// twice, and reads the flash and beep times back from the decoded video and audio to measure their
// offset. The second starts the command-line tool as a separate process and checks its output and
// exit codes. Times fed to the painter and the tone are in units of 100 ns; times read back from
// clips are in seconds.
constexpr std::int64_t kSecond = 10'000'000;
constexpr std::int64_t kFlashHns = 1'000'000;  // 100 ms of every second

bool flashing(std::int64_t t) {
    return t % kSecond < kFlashHns;
}

// Times (s) where the video turns white, from the decoded frames' mean luma.
std::vector<double> flash_onsets(const std::filesystem::path& clip) {
    // The quoting protects the path from the shell only. FFmpeg then parses it again as part of a
    // filter graph, so the path must hold no comma, colon or other character with a meaning there.
    const std::string out = run_command("ffprobe -v error -f lavfi -i " +
                                        quoted("movie=" + path_to_utf8(clip) + ",signalstats") +
                                        " -show_entries frame=pts_time:frame_tags=lavfi."
                                        "signalstats.YAVG -of csv=p=0")
                                .output;
    std::vector<double> onsets;
    std::istringstream lines(out);
    std::string line;
    bool bright = true;  // an onset needs a dark frame first
    while (std::getline(lines, line)) {
        double time = 0;
        double luma = 0;
        // run_command merges stderr into the output, so lines that are not two numbers can turn up
        // and are passed over.
        if (std::sscanf(line.c_str(), "%lf,%lf", &time, &luma) != 2) {
            continue;
        }
        // The painter's greys run from 0x20 to 0x3F (32 to 63) and white lies near the top of the
        // range, so 180 separates them with room for coding loss on both sides.
        const bool now_bright = luma > 180;
        // Only the step from dark to white counts: at 60 frames a second a 100 ms flash covers
        // about six frames but gives one time.
        if (now_bright && !bright) {
            onsets.push_back(time);
        }
        bright = now_bright;
    }
    return onsets;
}

// Times (s) where the first audio track's beep starts.
std::vector<double> beep_onsets(const std::filesystem::path& clip,
                                const std::filesystem::path& pcm) {
    // The leading zero keeps std::stod from throwing when ffprobe prints nothing, and does not
    // change a value such as 0.021.
    const double start = std::stod(
        "0" + probe(clip, "-select_streams a:0 -show_entries stream=start_time -of csv=p=0"));
    run_command("ffmpeg -v error -y -i " + quoted(path_to_utf8(clip)) +
                " -map 0:a:0 -ac 1 -ar 48000 -f s16le " + quoted(path_to_utf8(pcm)));
    const std::string bytes = test::read_file(pcm);
    std::vector<double> onsets;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Little-endian samples. Without the casts to unsigned, a low byte of 0x80 or more would
        // be sign-extended and overwrite the high byte.
        const auto sample = static_cast<std::int16_t>(
            static_cast<std::uint8_t>(bytes[i]) | (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
        if (std::abs(sample) > 3000) {
            // The tone itself passes through zero in every cycle, so a few quiet samples do not
            // end a beep. As the count starts at 0, a beep already sounding at the start of the
            // track is left out.
            if (quiet > 4800) {  // after 100 ms of quiet
                // The raw samples carry no timestamps, so the track's start time is added: byte
                // 192'000 is sample 96'000, or 2.0 s after the start.
                onsets.push_back(start + static_cast<double>(i / 2) / 48'000.0);
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

using RecorderEndToEnd = test::RecorderOnDevices;

// A grey that changes with every repaint, white while flashing.
std::uint32_t flashing_grey(std::int64_t t) {
    // The counter goes through 32 greys, so consecutive repaints differ; the product copies the
    // grey into all three channels (0x2A becomes 0x2A2A2A). The painter calls this on its own
    // thread.
    static std::atomic<std::uint32_t> step{0};
    const std::uint32_t grey = 0x20 + (step++ % 32);
    return flashing(t) ? 0xFFFFFF : grey * 0x010101;
}

TEST_F(RecorderEndToEnd, SavesH264AtTheScreenSizeWithMixAndSourcesInSync) {
    test::Painter painter(xvfb_.display(), flashing_grey);
    test::TonePlayer tone(daemon_.server(), [](std::int64_t t) { return flashing(t) ? 0.8 : 0.0; });
    auto recorder = Recorder::start(config_, platform_recorder_services());
    // Five seconds of recording hold several flashes, and the duration limits below (3 to 8 s) are
    // set around this wait.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(recorder->status_text(), "Recording 640x360@60 H.264 (CPU)");

    // Two saves in a row while recording goes on.
    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save(config_, poster);
    recorder->save(config_, poster);
    auto first = poster->wait(std::chrono::seconds(60));
    auto second = poster->wait(std::chrono::seconds(60));
    recorder->stop();
    // Both waits may end without a result, so this check must come before the dereferences that
    // follow.
    ASSERT_TRUE(first && second) << "no save result within a minute";
    ASSERT_TRUE(*first) << first->message();
    ASSERT_TRUE(*second) << second->message();
    // Saves made this close together must still get different file names, or one clip would
    // replace the other.
    EXPECT_NE(**first, **second);
    const std::filesystem::path clip = **first;

    EXPECT_EQ(probe(clip,
                    "-select_streams v:0 -show_entries "
                    "stream=codec_name,width,height,r_frame_rate -of csv=p=0"),
              "h264,640,360,60/1\n");
    EXPECT_EQ(probe(clip,
                    "-select_streams a -show_entries stream=codec_name:stream_tags=handler_name "
                    "-of csv=p=0"),
              "aac,Mix\n");
    const std::string flags =
        probe(clip, "-select_streams v:0 -show_entries packet=flags -of csv=p=0");
    // A decoder can start only at a key frame, so the clip's first packet has to be one.
    EXPECT_EQ(flags.substr(0, 1), "K") << flags.substr(0, 40);
    const double duration =
        std::stod("0" + probe(clip, "-show_entries format=duration -of csv=p=0"));
    EXPECT_GT(duration, 3.0);
    EXPECT_LT(duration, 8.0);
    // Paced at 60 frames a second, whatever the painter's rate.
    const auto frames = static_cast<double>(std::count(flags.begin(), flags.end(), '\n'));
    // The flags hold one line per video packet, so 300 lines over 5.0 s make 60. The margin of 3
    // absorbs the cut at the ends.
    EXPECT_NEAR(frames / duration, 60.0, 3.0) << frames << " frames in " << duration << " s";

    auto sidecar = read_sidecar(clip);
    ASSERT_TRUE(sidecar);
    ASSERT_EQ(sidecar->sources.size(), 2u);
    EXPECT_EQ(sidecar->sources[0].name, "Desktop Audio");
    EXPECT_EQ(sidecar->sources[1].name, "Microphone");

    const auto flashes = flash_onsets(clip);
    const auto beeps = beep_onsets(clip, dir_.path() / "mix.pcm");
    ASSERT_GE(flashes.size(), 2u);
    // Besides making the median meaningful, this keeps std::min_element below from returning the
    // end iterator, which must not be dereferenced.
    ASSERT_GE(beeps.size(), 2u);
    std::vector<double> offsets;
    for (double flash : flashes) {
        auto nearest = std::min_element(beeps.begin(), beeps.end(), [&](double a, double b) {
            return std::abs(a - flash) < std::abs(b - flash);
        });
        // Flashes come once a second, so a beep half a second or more away belongs to another
        // flash, as when the clip's edge cut off the matching one.
        if (std::abs(*nearest - flash) < 0.5) {
            offsets.push_back(*nearest - flash);
        }
    }
    ASSERT_FALSE(offsets.empty());
    std::sort(offsets.begin(), offsets.end());
    // With an even count this takes the upper of the two middle values. A median keeps one badly
    // matched pair from deciding the result.
    const double median = offsets[offsets.size() / 2];
    std::printf("audio minus video at the flashes: median %.1f ms over %zu flashes\n",
                median * 1000.0, offsets.size());
    // A positive offset means late sound: a flash at 2.000 s with its beep at 2.030 s gives +0.030
    // and passes.
    EXPECT_LE(std::abs(median), 0.040);

    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("recorder started: 90s buffer, 2 audio source(s), separate tracks "
                                "in file: false"));
    EXPECT_THAT(text, HasSubstr("video: 640x360 -> 640x360@60 H.264 using"));
}

TEST_F(RecorderEndToEnd, ToolRecordsWithTheSettingsFileAndReportsFailures) {
    test::Painter painter(xvfb_.display(), flashing_grey);
    const auto settings = dir_.path() / "settings.toml";
    Config config = config_;
    // A rate unlike the 60 expected in the other test shows that the tool took it from the
    // settings file.
    config.fps = 30;
    ASSERT_TRUE(save_config(config, settings));
    const auto ok = run_command(test::tool_path() + " record --seconds 3 --config " +
                                quoted(path_to_utf8(settings)));
    ASSERT_EQ(ok.exit_code, 0) << ok.output;
    EXPECT_THAT(ok.output, HasSubstr("Recording 640x360@30 H.264 (CPU)"));
    EXPECT_THAT(ok.output, HasSubstr(path_to_utf8(dir_.path() / "clips")));

    // No display: nothing is recorded, the error text comes back with exit 1.
    const auto failed =
        run_command("DISPLAY=:999 " + test::tool_path() + " record --seconds 1 --config " +
                    quoted(path_to_utf8(settings)));
    EXPECT_EQ(failed.exit_code, 1) << failed.output;
    EXPECT_THAT(failed.output, HasSubstr("glintora-tool record: Nothing recorded yet"));

    const auto usage = run_command(test::tool_path() + " record --seconds x");
    EXPECT_EQ(usage.exit_code, 1);
    EXPECT_THAT(usage.output, HasSubstr("--seconds takes a whole number"));
}

}  // namespace
}  // namespace glintora
