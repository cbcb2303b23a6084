// The disk replay in the whole recorder on a private X server and PulseAudio
// daemon: a clip longer than memory holds, a recorder killed mid-recording
// (its replay saved with its mix choice), and a cache folder on a small
// tmpfs that fills up.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/os.h"
#include "capture/recorder.h"
#include "linux/av_offset.h"
#include "linux/media_commands.h"
#include "linux/recorder_fixture.h"
#include "saving/replay_mix.h"
#include "saving/sidecar.h"
#include "saving/waiting_save_poster.h"
#include "support/child_process.h"

namespace glintora {
namespace {

using test::probe;
using test::quoted;
using ::testing::HasSubstr;

using test::flashing;

std::uint32_t flashing_grey(std::int64_t t) {
    static std::atomic<std::uint32_t> step{0};
    const std::uint32_t grey = 0x20 + (step++ % 32);
    return flashing(t) ? 0xFFFFFF : grey * 0x010101;
}

// The first video stream's packet times, in order (seconds).
std::vector<double> video_times(const std::filesystem::path& clip) {
    std::vector<double> times;
    std::istringstream lines(
        probe(clip, "-select_streams v:0 -show_entries packet=pts_time -of csv=p=0"));
    std::string line;
    while (std::getline(lines, line)) {
        double time = 0;
        if (std::sscanf(line.c_str(), "%lf", &time) == 1) {
            times.push_back(time);
        }
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The widest step between pictures, in frames of `fps`.
double widest_step(const std::vector<double>& times, double fps) {
    double widest = 0;
    for (std::size_t i = 1; i < times.size(); ++i) {
        widest = std::max(widest, (times[i] - times[i - 1]) * fps);
    }
    return widest;
}

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class DiskReplayOnDevices : public test::RecorderOnDevices {
  protected:
    DiskReplayOnDevices() {
        config_.replay_storage = "disk";
        config_.fps = 60;
        config_.clip_seconds = 20;
        std::filesystem::create_directories(cache_);
    }

    std::unique_ptr<SaveResult> save(Recorder& recorder) {
        auto poster = std::make_shared<WaitingSavePoster>();
        recorder.save(config_, poster);
        return poster->wait(std::chrono::seconds(120));
    }

    std::filesystem::path cache_ = dir_.path() / "cache";
    test::ScopedEnv cache_env_{"XDG_CACHE_HOME", path_to_utf8(cache_)};
    std::filesystem::path replay_ = cache_ / "glintora" / "replay";
};

TEST_F(DiskReplayOnDevices, AClipLongerThanMemoryHoldsComesFromDiskDecodesAndStaysInStep) {
    test::Painter painter(xvfb_.display(), flashing_grey);
    test::TonePlayer tone(daemon_.server(), [](std::int64_t t) { return flashing(t) ? 0.8 : 0.0; });
    auto recorder = Recorder::start(config_, platform_recorder_services());
    ASSERT_TRUE(recorder->disk_replay()) << recorder->status_text();
    std::this_thread::sleep_for(std::chrono::seconds(26));
    EXPECT_EQ(mode_of(replay_), 0700u);
    const std::filesystem::path live = recorder->disk_replay()->live_folder();
    EXPECT_EQ(live.parent_path(), replay_);
    EXPECT_EQ(mode_of(live), 0700u);
    for (const auto& entry : std::filesystem::directory_iterator(live)) {
        EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
    }
    auto saved = save(*recorder);
    const std::string status = recorder->status_text();
    recorder->stop();
    ASSERT_TRUE(saved && *saved) << (saved ? saved->message() : "no result");
    const std::filesystem::path clip = **saved;
    EXPECT_THAT(status, ::testing::Not(HasSubstr("disk")));

    EXPECT_EQ(test::decode_problems(path_to_utf8(clip), test::kMp4Input), "");
    const auto times = video_times(clip);
    ASSERT_GE(times.size(), 2u);
    const double span = times.back() - times.front();
    // 20 s from the last keyframe at or before the cut: the memory holds 13.
    EXPECT_GE(span, 19.5);
    EXPECT_LE(span, 24.0);
    // A join that lost media leaves a hole of up to a keyframe interval;
    // frames dropped on a busy machine (the suite runs beside it) leave a
    // step of a few frames.
    EXPECT_LE(widest_step(times, 60.0), 15.0) << "a gap where disk and memory meet";
    const auto offsets = test::av_offsets(clip, dir_.path() / "mix.pcm");
    ASSERT_GE(offsets.size(), 10u);
    const double median = offsets[offsets.size() / 2];
    std::printf("audio minus video at the flashes: median %.1f ms over %zu flashes\n",
                median * 1000.0, offsets.size());
    EXPECT_LE(std::abs(median), 0.040);
    auto sidecar = read_sidecar(clip);
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(sidecar->sources.size(), 2u);
    // A recorder that stops leaves no replay behind.
    recorder.reset();
    EXPECT_FALSE(std::filesystem::exists(live));
}

TEST_F(DiskReplayOnDevices, AfterAKillTheNextStartOffersTheEarlierReplayLosingAtMostASecond) {
    test::Painter painter(xvfb_.display(), flashing_grey);
    const auto settings = dir_.path() / "settings.toml";
    // The killed run leaves its second source out of the mix.
    ASSERT_EQ(config_.audio_sources.size(), 2u);
    config_.audio_sources[1].in_mix = false;
    ASSERT_TRUE(save_config(config_, settings));
    test::ChildProcess child(
        {test::tool_path(), "record", "--seconds", "600", "--config", path_to_utf8(settings)},
        {"PATH=/usr/bin:/bin", "HOME=" + path_to_utf8(dir_.path()),
         "APPDATA=" + path_to_utf8(dir_.path() / "tool-appdata"),
         "XDG_CACHE_HOME=" + path_to_utf8(cache_), "DISPLAY=" + xvfb_.display(),
         "PULSE_SERVER=" + daemon_.server(), "ASAN_OPTIONS=detect_leaks=0"},
        -1, path_to_utf8(dir_.path() / "tool.out"));
    ASSERT_TRUE(child.started());
    std::this_thread::sleep_for(std::chrono::seconds(14));
    ASSERT_TRUE(child.running()) << test::read_file(dir_.path() / "tool.out");
    ::kill(child.pid(), SIGKILL);
    const std::int64_t killed = os::system_time_filetime();
    EXPECT_EQ(child.wait_for_exit(std::chrono::seconds(5)), 128 + SIGKILL);

    auto recorder = Recorder::start(config_, platform_recorder_services());
    ASSERT_TRUE(recorder->disk_replay());
    ASSERT_TRUE(recorder->disk_replay()->wait_rebuilt(std::chrono::seconds(60)));
    auto previous = recorder->previous_replay();
    ASSERT_TRUE(previous);
    EXPECT_GE(previous->seconds(), 10u);
    const ReplayIndex& index = previous->index();
    const SegmentHeader& newest = index.segments.back().header;
    // The wall clock at the newest packet on disk, from its segment's stamp.
    const std::int64_t last_on_disk = newest.wall_time + (index.last_pts() - newest.first_pts);
    std::printf("lost at the kill: %.0f ms\n", static_cast<double>(killed - last_on_disk) / 1e4);
    EXPECT_LE(killed - last_on_disk, 10'000'000);
    EXPECT_THAT(log(), HasSubstr("s from before the crash is on offer"));

    // This run's own change of the mix is kept with its own replay; the
    // earlier replay keeps the choice of the run that made it.
    config_.audio_sources[0].in_mix = false;
    recorder->set_volumes(config_);
    ASSERT_TRUE(recorder->disk_replay()->wait_written(std::chrono::seconds(5)));
    auto kept = read_replay_mix(recorder->disk_replay()->live_folder());
    ASSERT_TRUE(kept) << kept.message();
    EXPECT_EQ(kept->sources_in_mix, (std::vector<bool>{false, false}));
    EXPECT_TRUE(kept->changed_at);

    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save_previous_replay(config_, poster);
    auto saved = poster->wait(std::chrono::seconds(60));
    ASSERT_TRUE(saved && *saved) << (saved ? saved->message() : "no result");
    EXPECT_EQ(test::decode_problems(path_to_utf8(**saved), test::kMp4Input), "");
    const auto times = video_times(**saved);
    ASSERT_GE(times.size(), 2u);
    EXPECT_NEAR(times.back() - times.front(), static_cast<double>(index.span_hns()) / 1e7, 0.1);
    const auto sidecar = read_sidecar(**saved);
    ASSERT_TRUE(sidecar);
    ASSERT_EQ(sidecar->sources.size(), 2u);
    EXPECT_TRUE(sidecar->sources[0].in_mix);
    EXPECT_FALSE(sidecar->sources[1].in_mix);
    EXPECT_FALSE(sidecar->mix_changed);
    // Saved, it is no longer offered.
    EXPECT_FALSE(recorder->previous_replay());
    previous.reset();
    recorder->stop();
    EXPECT_FALSE(std::filesystem::exists(replay_ / "previous"));
}

// A tmpfs mounted for the test and unmounted after it.
class SmallTmpfs {
  public:
    SmallTmpfs(const std::filesystem::path& at, const std::string& size) : at_(at) {
        std::filesystem::create_directories(at);
        mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallTmpfs() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

// Writes zeros into `path` until the file system is full.
void fill_up(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::vector<char> zeros(1 << 16, 0);
    while (std::fwrite(zeros.data(), 1, zeros.size(), file) == zeros.size()) {
    }
    std::fclose(file);
}

TEST_F(DiskReplayOnDevices, AFullDiskStopsTheDiskReplayWithAMessageAndLosesNothing) {
    SmallTmpfs tmpfs(cache_, "96m");
    if (!tmpfs.mounted()) {
        GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    test::Painter painter(xvfb_.display(), flashing_grey);
    config_.bitrate_kbps = 1000;
    auto recorder = Recorder::start(config_, platform_recorder_services());
    ASSERT_TRUE(recorder->disk_replay()) << recorder->status_text();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_THAT(recorder->status_text(), ::testing::Not(HasSubstr("Disk replay")));
    fill_up(cache_ / "filler");
    ASSERT_TRUE(test::wait_until(
        [&] { return recorder->status_text().find("Disk replay stopped") != std::string::npos; },
        std::chrono::seconds(15)))
        << recorder->status_text();
    EXPECT_THAT(recorder->status_text(), HasSubstr("the replay is kept in memory"));
    EXPECT_THAT(log(), HasSubstr("disk replay stopped: "));
    std::this_thread::sleep_for(std::chrono::seconds(6));
    auto saved = save(*recorder);
    ASSERT_TRUE(saved && *saved) << (saved ? saved->message() : "no result");
    EXPECT_EQ(test::decode_problems(path_to_utf8(**saved), test::kMp4Input), "");
    const auto times = video_times(**saved);
    ASSERT_GE(times.size(), 2u);
    // Everything since the start: what reached the disk, then the memory.
    EXPECT_GE(times.back() - times.front(), 10.0);
    EXPECT_LE(widest_step(times, 60.0), 4.5);
    recorder->stop();

    // With the disk full, a new disk replay is refused and the replay is
    // kept in memory.
    auto refused = Recorder::start(config_, platform_recorder_services());
    EXPECT_FALSE(refused->disk_replay());
    EXPECT_THAT(refused->status_text(), HasSubstr("Not enough free space for the disk replay"));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    saved = save(*refused);
    ASSERT_TRUE(saved && *saved) << (saved ? saved->message() : "no result");
    refused->stop();
}

}  // namespace
}  // namespace glintora
