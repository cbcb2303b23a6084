// The default output's track stays whole on PipeWire with several sinks: a
// steady tone into the default sink is recorded for ten seconds while a
// second sink plays something else, more sinks appear and other streams
// come and go on the default sink. None of it may reopen the source or cut
// the tone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/recorder.h"
#include "linux/recorder_fixture.h"
#include "linux/tone_analysis.h"
#include "saving/waiting_save_poster.h"
#include "support/pipewire_pulse_daemon.h"
#include "support/tone_player.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs of 20 ms windows in [from, to) where `frequency` is under a tenth of
// the tone's level, as (start, length) in seconds.
std::vector<std::pair<double, double>> silent_runs(const std::vector<float>& samples,
                                                   double frequency, double from, double to) {
    std::vector<std::pair<double, double>> runs;
    for (double t = from; t + 0.02 <= to; t += 0.02) {
        if (test::tone_amplitude(samples, t, t + 0.02, frequency) >= 0.05) {
            continue;
        }
        if (!runs.empty() && runs.back().first + runs.back().second >= t - 1e-6) {
            runs.back().second += 0.02;
        } else {
            runs.emplace_back(t, 0.02);
        }
    }
    return runs;
}

class DefaultOutputOnPipeWire : public test::RecorderOnDevices {
  protected:
    DefaultOutputOnPipeWire() {
        config_.audio_sources = {{"default:output", "Desktop Audio", 1.0f}};
    }

    int tool(const std::string& command) { return pipewire_.run_tool(command); }

    test::PipeWirePulseDaemon pipewire_;
    test::ScopedEnv pulse_over_{"PULSE_SERVER", pipewire_.server()};
    std::shared_ptr<WaitingSavePoster> poster_ = std::make_shared<WaitingSavePoster>();
};

TEST_F(DefaultOutputOnPipeWire, TheTrackStaysWholeBesideOtherSinksAndStreams) {
    ASSERT_EQ(tool("pactl load-module module-null-sink sink_name=second "
                   "sink_properties=device.description=Second-Sink"),
              0);
    const std::string server = pipewire_.server();
    // Half a second ahead: a silence in the track must be the recorder's,
    // not the player's own underrun on a loaded machine.
    test::TonePlayer tone(server, [](std::int64_t) { return 1.0; },
                          {nullptr, 1000.0, "glintora-test", 500});
    test::TonePlayer elsewhere(server, [](std::int64_t) { return 0.5; },
                               {"second", 1500.0, "elsewhere", 500});
    tool(
        "timeout 5 parec --raw -d glintora_test.monitor --latency-msec=10 | head -c 1764 "
        ">/dev/null");
    auto recorder = Recorder::start(config_, platform_recorder_services());
    std::unique_ptr<test::TonePlayer> coming;
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ASSERT_EQ(tool("pactl load-module module-null-sink sink_name=more" + std::to_string(i)), 0);
        coming = coming ? nullptr
                        : std::make_unique<test::TonePlayer>(
                              server, [](std::int64_t) { return 0.3; },
                              test::TonePlayer::Options{nullptr, 2300.0, "coming"});
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_TRUE(tone.playing());
    recorder->save(config_, poster_);
    auto saved = poster_->wait(std::chrono::seconds(60));
    recorder->stop();
    ASSERT_TRUE(saved);
    ASSERT_TRUE(*saved) << saved->message();

    const auto samples = test::decoded_track(**saved, 0, dir_.path() / "track.pcm");
    const double length = static_cast<double>(samples.size()) / 48'000;
    ASSERT_GT(length, 9.0);
    const auto runs = silent_runs(samples, 1000.0, 1.0, length - 0.2);
    for (const auto& [at, seconds] : runs) {
        std::cout << "[ dropout  ] " << seconds * 1000 << " ms at " << at << " s of " << length
                  << "\n";
    }
    const std::string text = log();
    EXPECT_TRUE(runs.empty()) << runs.size() << " silent stretches\n" << text;
    EXPECT_THAT(text, Not(HasSubstr("following it")));
    EXPECT_THAT(text, Not(HasSubstr("(retrying)")));
}

}  // namespace
}  // namespace glintora
