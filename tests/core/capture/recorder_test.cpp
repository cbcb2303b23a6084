/*
 * Checks which configuration changes call for a new recorder, and how the audio capture loop
 * behaves when its source cannot be opened. The loop runs on the test's own thread with a clock
 * whose sleeps just add to a counter. The capture double reads that same clock to note the time of
 * each attempt, and the clock raises the stop flag that ends the loop.
 */
#include "capture/recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "base/log.h"
#include "capture/audio/audio_source_thread.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;

// One millisecond in the clock's units of 100 ns.
constexpr std::int64_t kMs = 10'000;

TEST(RecordingSettings, OnlyRecordingValuesAndSourceIdsNeedANewRecorder) {
    struct Case {
        const char* change;
        void (*apply)(Config&);
        bool differs;
    };
    // Each row changes a fresh default Config, so changes do not add up. The defaults need at
    // least two audio sources, because some rows index the second one.
    const Case cases[] = {
        {"fps", [](Config& c) { c.fps = 30; }, true},
        {"codec", [](Config& c) { c.codec = "hevc"; }, true},
        {"clip length", [](Config& c) { c.clip_seconds = 30; }, true},
        {"source id", [](Config& c) { c.audio_sources[1].id = "mic-2"; }, true},
        {"source removed", [](Config& c) { c.audio_sources.pop_back(); }, true},
        {"separate tracks", [](Config& c) { c.separate_audio_tracks = true; }, true},
        {"volume", [](Config& c) { c.audio_sources[0].volume = 0.5f; }, false},
        {"left out of the mix", [](Config& c) { c.audio_sources[1].in_mix = false; }, false},
        {"source name", [](Config& c) { c.audio_sources[0].name = "Game"; }, false},
        {"hotkey", [](Config& c) { c.hotkey = "Alt+F9"; }, false},
        {"clips folder", [](Config& c) { c.output_dir = "/elsewhere"; }, false},
    };
    for (const auto& c : cases) {
        Config after;
        c.apply(after);
        EXPECT_EQ(recording_settings_differ(Config{}, after), c.differs) << c.change;
    }
    EXPECT_EQ(recorder_started_log_line(90, 2, false),
              "recorder started: 90s buffer, 2 audio source(s), separate tracks in file: false");
}

// Sleeping moves the clock on; past `stop_at` the stop flag is raised.
class FakeClock final : public Clock {
  public:
    // Keeps a reference to the flag, which therefore has to outlive the clock.
    FakeClock(std::atomic<bool>& stop, std::int64_t stop_at) : stop_(stop), stop_at_(stop_at) {}
    std::int64_t now() override { return now_; }
    void sleep(std::int64_t hns) override {
        now_ += hns;
        // Every open fails in this test, so without the flag the loop would go on retrying.
        if (now_ >= stop_at_) {
            stop_ = true;
        }
    }

  private:
    std::atomic<bool>& stop_;
    std::int64_t stop_at_;
    std::int64_t now_ = 0;
};

class FailingCapture final : public AudioCapture {
  public:
    FailingCapture(std::vector<std::int64_t>& opens, Clock& clock) : opens_(opens), clock_(clock) {}
    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view,
                                                     const std::atomic<bool>&) override {
        opens_.push_back(clock_.now());
        return Error{"Connection refused (0x00000006)"};
    }

  private:
    std::vector<std::int64_t>& opens_;
    Clock& clock_;
};

TEST(AudioCaptureThread, AFailingSourceIsLoggedAndReopenedEveryTwoSeconds) {
    test::TempDir dir;
    open_log_in(dir.path());
    std::atomic<bool> stop{false};
    FakeClock clock(stop, 5'000 * kMs);
    std::vector<std::int64_t> opens;
    AudioCaptureInputs inputs{"default:output", "Desktop Audio",
                              std::make_shared<SourceTimeline>(0), std::make_shared<LevelCell>(),
                              std::make_shared<SourceStatusCell>()};
    AudioCaptureServices services;
    services.capture = [&] { return std::make_unique<FailingCapture>(opens, clock); };
    services.clock = &clock;
    services.clock_origin = [] { return std::int64_t{0}; };
    run_audio_capture(inputs, services, stop);
    // Ends logging before the file is read back.
    close_log();
    // Attempts come at 0, 2 and 4 seconds. The next would be due at 6, after the clock has passed
    // its limit of 5 and raised the flag.
    EXPECT_EQ(opens, (std::vector<std::int64_t>{0, 2'000 * kMs, 4'000 * kMs}));
    EXPECT_THAT(test::read_file(log_path_in(dir.path())),
                HasSubstr("audio 'Desktop Audio' error: Connection refused (0x00000006) "
                          "(retrying)"));
}

}  // namespace
}  // namespace glintora
