// The whole recorder on a private X server and PulseAudio daemon: a window
// that changes every frame and flashes white once a second, a tone that
// beeps at the same moments, and clips judged by ffprobe and ffmpeg.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "base/log.h"
#include "base/unicode_text.h"
#include "capture/recorder.h"
#include "linux/av_offset.h"
#include "linux/media_commands.h"
#include "linux/recorder_fixture.h"
#include "saving/clip_info.h"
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

using test::beep_onsets;
using test::flash_onsets;
using test::flashing;

struct VideoPacket {
    double time = 0;  // seconds
    bool keyframe = false;
};

// The first video stream's packets in presentation order.
std::vector<VideoPacket> video_packets(const std::filesystem::path& clip) {
    std::vector<VideoPacket> packets;
    std::istringstream lines(
        probe(clip, "-select_streams v:0 -show_entries packet=pts_time,flags -of csv=p=0"));
    std::string line;
    while (std::getline(lines, line)) {
        VideoPacket packet;
        char flags[8] = {};
        if (std::sscanf(line.c_str(), "%lf,%7s", &packet.time, flags) == 2) {
            packet.keyframe = flags[0] == 'K';
            packets.push_back(packet);
        }
    }
    std::sort(packets.begin(), packets.end(),
              [](const VideoPacket& a, const VideoPacket& b) { return a.time < b.time; });
    return packets;
}

// Where a stream ends: its start plus its duration (seconds).
double stream_end(const std::filesystem::path& clip, const std::string& stream) {
    double start = 0;
    double duration = 0;
    const std::string out =
        probe(clip, "-select_streams " + stream +
                        " -show_entries stream=start_time,duration -of csv=p=0");
    std::sscanf(out.c_str(), "%lf,%lf", &start, &duration);
    return start + duration;
}

// Stretches (seconds) where the decoded picture stands still for 0.5 s or
// more, by FFmpeg's freezedetect.
std::vector<double> frozen_stretches(const std::filesystem::path& clip) {
    const std::string out = run_command("ffmpeg -v info -nostats -i " + quoted(path_to_utf8(clip)) +
                                        " -map 0:v:0 -vf freezedetect=n=0.001:d=0.5 -f null -")
                                .output;
    std::vector<double> stretches;
    const std::string key = "freeze_duration: ";
    for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
        stretches.push_back(std::stod(out.substr(at + key.size())));
    }
    return stretches;
}

// One busy process per core at the recorder's starting priority, each
// ending by itself after `seconds` (and ended earlier when this goes away).
class ProcessorHog {
  public:
    explicit ProcessorHog(int seconds) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i) {
            const pid_t child = fork();
            if (child == 0) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
                volatile std::uint64_t spin = 0;
                while (std::chrono::steady_clock::now() < end) {
                    for (int k = 0; k < 100'000; ++k) {
                        spin = spin + 1;
                    }
                }
                _exit(0);
            }
            if (child > 0) {
                children_.push_back(child);
            }
        }
    }
    ~ProcessorHog() {
        for (const pid_t child : children_) {
            ::kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    ProcessorHog(const ProcessorHog&) = delete;
    ProcessorHog& operator=(const ProcessorHog&) = delete;

  private:
    std::vector<pid_t> children_;
};

using RecorderEndToEnd = test::RecorderOnDevices;

// A grey that changes with every repaint, white while flashing.
std::uint32_t flashing_grey(std::int64_t t) {
    static std::atomic<std::uint32_t> step{0};
    const std::uint32_t grey = 0x20 + (step++ % 32);
    return flashing(t) ? 0xFFFFFF : grey * 0x010101;
}

TEST_F(RecorderEndToEnd, SavesH264AtTheScreenSizeWithMixAndSourcesInSync) {
    test::Painter painter(xvfb_.display(), flashing_grey);
    test::TonePlayer tone(daemon_.server(), [](std::int64_t t) { return flashing(t) ? 0.8 : 0.0; });
    auto recorder = Recorder::start(config_, platform_recorder_services());
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // libx264 is named as a CPU encoder; a loaded machine may add a note.
    EXPECT_THAT(recorder->status_text(), ::testing::StartsWith("Recording 640x360@60 H.264"));

    // Two saves in a row while recording goes on.
    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save(config_, poster);
    recorder->save(config_, poster);
    auto first = poster->wait(std::chrono::seconds(60));
    auto second = poster->wait(std::chrono::seconds(60));
    recorder->stop();
    ASSERT_TRUE(first && second) << "no save result within a minute";
    ASSERT_TRUE(*first) << first->message();
    ASSERT_TRUE(*second) << second->message();
    EXPECT_NE(**first, **second);
    const std::filesystem::path clip = **first;

    EXPECT_EQ(
        probe(clip, "-select_streams v:0 -show_entries stream=codec_name,width,height -of csv=p=0"),
        "h264,640,360\n");
    EXPECT_EQ(probe(clip,
                    "-select_streams a -show_entries stream=codec_name:stream_tags=handler_name "
                    "-of csv=p=0"),
              "aac,Mix\n");
    const auto packets = video_packets(clip);
    ASSERT_GE(packets.size(), 2u);
    EXPECT_TRUE(packets.front().keyframe);
    const double span = packets.back().time - packets.front().time;
    EXPECT_GT(span, 3.0);
    EXPECT_LT(span, 8.0);
    // Paced at 60 frames a second, whatever the painter's rate, judged by the
    // packets' own times rather than by FFmpeg's guess of the rate: frames
    // lie on the 1/60 s grid, mostly one step apart (a loaded machine may
    // skip a deadline now and then).
    std::vector<double> gaps;
    for (std::size_t i = 1; i < packets.size(); ++i) {
        const double steps = (packets[i].time - packets[i - 1].time) * 60.0;
        EXPECT_NEAR(steps, std::round(steps), 0.06) << "at " << packets[i].time << " s";
        gaps.push_back(steps);
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_NEAR(gaps[gaps.size() / 2], 1.0, 0.06);
    const double rate = static_cast<double>(packets.size() - 1) / span;
    std::printf("delivered %.1f frames a second\n", rate);

    auto sidecar = read_sidecar(clip);
    ASSERT_TRUE(sidecar);
    ASSERT_EQ(sidecar->sources.size(), 2u);
    EXPECT_EQ(sidecar->sources[0].name, "Desktop Audio");
    EXPECT_EQ(sidecar->sources[1].name, "Microphone");

    ASSERT_GE(flash_onsets(clip).size(), 2u);
    ASSERT_GE(beep_onsets(clip, dir_.path() / "mix.pcm").size(), 2u);
    const auto offsets = test::av_offsets(clip, dir_.path() / "mix.pcm");
    ASSERT_FALSE(offsets.empty());
    const double median = offsets[offsets.size() / 2];
    std::printf("audio minus video at the flashes: median %.1f ms over %zu flashes\n",
                median * 1000.0, offsets.size());
    EXPECT_LE(std::abs(median), 0.040);

    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("recorder started: 90s buffer, 2 audio source(s), separate tracks "
                                "in file: false"));
    EXPECT_THAT(text, HasSubstr("video: 640x360 -> 640x360@60 H.264 using"));
}

TEST_F(RecorderEndToEnd, AnApplicationsSoundIsInStepWithThePicture) {
    // The beeps come from this test program's own stream, so the source is
    // this program, by the binary's name the sound server reports.
    const std::string binary = std::filesystem::read_symlink("/proc/self/exe").filename().string();
    config_.audio_sources = {{"app:" + binary, "Tests", 1.0f}};
    test::Painter painter(xvfb_.display(), flashing_grey);
    test::TonePlayer tone(daemon_.server(), [](std::int64_t t) { return flashing(t) ? 0.8 : 0.0; });
    auto recorder = Recorder::start(config_, platform_recorder_services());
    std::this_thread::sleep_for(std::chrono::seconds(6));
    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save(config_, poster);
    auto saved = poster->wait(std::chrono::seconds(60));
    recorder->stop();
    ASSERT_TRUE(saved) << "no save result within a minute";
    ASSERT_TRUE(*saved) << saved->message();

    const auto offsets = test::av_offsets(**saved, dir_.path() / "app.pcm");
    ASSERT_GE(offsets.size(), 3u);
    const double median = offsets[offsets.size() / 2];
    std::printf("application audio minus video at the flashes: median %.1f ms over %zu flashes\n",
                median * 1000.0, offsets.size());
    EXPECT_LE(std::abs(median), 0.040);
}

TEST_F(RecorderEndToEnd, BesideABusyProcessorThePictureMovesAndTheClipKeepsItsShape) {
    test::Painter painter(xvfb_.display(), flashing_grey);
    test::TonePlayer tone(daemon_.server(), [](std::int64_t t) { return flashing(t) ? 0.8 : 0.0; });
    config_.clip_seconds = 8;
    auto recorder = Recorder::start(config_, platform_recorder_services());
    std::optional<std::filesystem::path> clip;
    {
        ProcessorHog hog(40);
        std::this_thread::sleep_for(std::chrono::seconds(12));
        auto poster = std::make_shared<WaitingSavePoster>();
        recorder->save(config_, poster);
        auto saved = poster->wait(std::chrono::seconds(60));
        ASSERT_TRUE(saved) << "no save result within a minute";
        ASSERT_TRUE(*saved) << saved->message();
        clip = **saved;
    }
    recorder->stop();

    const auto freezes = frozen_stretches(*clip);
    EXPECT_TRUE(freezes.empty()) << freezes.size() << " frozen stretches, the first "
                                 << (freezes.empty() ? 0.0 : freezes.front()) << " s";
    const auto packets = video_packets(*clip);
    ASSERT_GE(packets.size(), 2u);
    EXPECT_TRUE(packets.front().keyframe);
    double last_keyframe = packets.front().time;
    double widest = 0;
    for (const VideoPacket& packet : packets) {
        if (packet.keyframe) {
            widest = std::max(widest, packet.time - last_keyframe);
            last_keyframe = packet.time;
        }
    }
    EXPECT_LE(widest, 2.1);
    const double video_end = stream_end(*clip, "v:0");
    const double length = video_end - packets.front().time;
    // The clip starts at the keyframe at or before 8 s back: up to one
    // keyframe interval longer, plus the last frame's own duration.
    EXPECT_NEAR(length, 8.0, 2.0 + 1.0 / 60);
    EXPECT_NEAR(stream_end(*clip, "a:0"), video_end, 0.1);
    std::printf("beside the hog: %zu frames in %.2f s (%.1f fps), widest keyframe gap %.2f s\n",
                packets.size(), length, static_cast<double>(packets.size()) / length, widest);
    EXPECT_THAT(log(), HasSubstr("video: thread priority "));
}

TEST_F(RecorderEndToEnd, ToolRecordsWithTheSettingsFileAndReportsFailures) {
    test::Painter painter(xvfb_.display(), flashing_grey);
    const auto settings = dir_.path() / "settings.toml";
    Config config = config_;
    config.fps = 30;
    ASSERT_TRUE(save_config(config, settings));
    const auto ok = run_command(test::tool_path() + " record --seconds 3 --config " +
                                quoted(path_to_utf8(settings)));
    ASSERT_EQ(ok.exit_code, 0) << ok.output;
    EXPECT_THAT(ok.output, HasSubstr("Recording 640x360@30 H.264"));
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

// Publishes `window` as the active one, with a class, as an EWMH window
// manager would.
void make_active(test::X11TestWindow& window, const std::string& wm_class) {
    xcb_connection_t* c = window.connection();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window.window(), XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(wm_class.size()),
                        wm_class.data());
    const char name[] = "_NET_ACTIVE_WINDOW";
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    const xcb_window_t id = window.window();
    xcb_change_property(c, XCB_PROP_MODE_REPLACE,
                        xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, reply->atom,
                        XCB_ATOM_WINDOW, 32, 1, &id);
    std::free(reply);
    window.sync();
}

TEST_F(RecorderEndToEnd, SaveLengthsCutTheSameBufferAndClipsAreNamedAfterTheActiveWindow) {
    test::Painter painter(xvfb_.display(), flashing_grey);
    test::X11TestWindow game(xvfb_.display());
    make_active(game, std::string("speedrun\0Speedrun Game\0", 23));
    config_.clip_seconds = 30;
    config_.clip_naming = "app";
    auto recorder = Recorder::start(config_, platform_recorder_services());
    std::this_thread::sleep_for(std::chrono::seconds(9));
    recorder->mark_moment();
    std::this_thread::sleep_for(std::chrono::seconds(4));

    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save_last(config_, 5, poster);
    recorder->save_last(config_, 10, poster);
    recorder->save_last(config_, 30, poster);  // more than was recorded
    std::vector<std::filesystem::path> clips;
    for (int i = 0; i < 3; ++i) {
        auto saved = poster->wait(std::chrono::seconds(60));
        ASSERT_TRUE(saved) << "no save result within a minute";
        ASSERT_TRUE(*saved) << saved->message();
        clips.push_back(**saved);
    }
    recorder->stop();
    std::sort(clips.begin(), clips.end());  // "… (2)", "… (3)" when in one second

    std::vector<double> lengths;
    for (const auto& clip : clips) {
        EXPECT_THAT(path_to_utf8(clip.filename()), ::testing::StartsWith("Speedrun Game 2"));
        EXPECT_EQ(test::decode_problems(path_to_utf8(clip), test::kMp4Input), "") << clip;
        lengths.push_back(std::stod(probe(clip, "-show_entries format=duration -of csv=p=0")));
    }
    std::sort(lengths.begin(), lengths.end());
    // Each starts at the keyframe (every 2 s) at or before the press less its length.
    EXPECT_GE(lengths[0], 4.9);
    EXPECT_LE(lengths[0], 7.2);
    EXPECT_GE(lengths[1], 9.9);
    EXPECT_LE(lengths[1], 12.2);
    EXPECT_LT(lengths[2], 15.0);  // all there was: about 13 s
    EXPECT_GT(lengths[2], lengths[1]);

    // The mark at about 9 s lies in all three, 4 s before their ends; the
    // 30 s one says it is short.
    int short_notes = 0;
    for (const auto& clip : clips) {
        const ClipInfo info = read_clip_info(clip);
        EXPECT_EQ(info.app, "Speedrun Game");
        ASSERT_EQ(info.markers_ms.size(), 1u) << clip;
        const double length = std::stod(probe(clip, "-show_entries format=duration -of csv=p=0"));
        EXPECT_NEAR(length - info.markers_ms[0] / 1000.0, 4.0, 0.6) << clip;
        short_notes += info.note.starts_with("Only ") ? 1 : 0;
    }
    EXPECT_EQ(short_notes, 1);
}

}  // namespace
}  // namespace glintora
