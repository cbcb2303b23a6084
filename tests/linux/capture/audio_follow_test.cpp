// Sources that move and go, for real: a private PulseAudio daemon whose
// default sink and source change while the recorder runs, and whose server
// goes away and comes back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "capture/recorder.h"
#include "linux/recorder_fixture.h"
#include "linux/tone_analysis.h"
#include "saving/waiting_save_poster.h"
#include "support/pipewire_pulse_daemon.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SourcesThatMove : public test::RecorderOnDevices {
  protected:
    SourcesThatMove() { config_.separate_audio_tracks = true; }

    // A second sink beside the default one, and the first sink's monitor as
    // the default source.
    void add_second_sink() {
        ASSERT_EQ(tool_("pactl load-module module-null-sink sink_name=second "
                        "sink_properties=device.description=Second-Sink"),
                  0);
        ASSERT_EQ(tool_("pactl set-default-source glintora_test.monitor"), 0);
    }

    void default_sources_follow_the_new_default();

    // The peaks of every source over the next half second.
    std::vector<float> peaks(Recorder& recorder) {
        recorder.read_levels();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return recorder.read_levels();
    }

    SaveResult save_then_stop(Recorder& recorder) {
        recorder.save(config_, poster_);
        auto saved = poster_->wait(std::chrono::seconds(60));
        recorder.stop();
        return saved ? std::move(*saved) : SaveResult(Error{"no save result within a minute"});
    }

    // The sound server the recorder and the tones use, and its tools.
    std::string server_ = daemon_.server();
    std::function<int(const std::string&)> tool_ = [this](const std::string& command) {
        return daemon_.run_tool(command);
    };
    RecorderServices services_ = platform_recorder_services();
    std::shared_ptr<WaitingSavePoster> poster_ = std::make_shared<WaitingSavePoster>();
};

// The same on PipeWire's pulse server, as current desktops have it.
class SourcesThatMoveOnPipeWire : public SourcesThatMove {
  protected:
    SourcesThatMoveOnPipeWire() {
        server_ = pipewire_.server();
        tool_ = [this](const std::string& command) { return pipewire_.run_tool(command); };
    }

    test::PipeWirePulseDaemon pipewire_;
    test::ScopedEnv pulse_over_{"PULSE_SERVER", pipewire_.server()};
};

TEST_F(SourcesThatMove, DefaultSourcesFollowTheNewDefaultAndTheSoundGoesOn) {
    default_sources_follow_the_new_default();
}

TEST_F(SourcesThatMoveOnPipeWire, DefaultSourcesFollowTheNewDefaultAndTheSoundGoesOn) {
    default_sources_follow_the_new_default();
}

void SourcesThatMove::default_sources_follow_the_new_default() {
    add_second_sink();
    const auto always = [](std::int64_t) { return 1.0; };
    auto first = std::make_unique<test::TonePlayer>(
        server_, always, test::TonePlayer::Options{"glintora_test", 1000.0});
    test::TonePlayer second(server_, always, {"second", 1500.0});
    // A null sink renders a long block when it gains a stream before it
    // keeps to a low latency: wait until the first sink's monitor flows.
    tool_(
        "timeout 5 parec --raw -d glintora_test.monitor --latency-msec=10 | head -c 1764 "
        ">/dev/null");
    auto recorder = Recorder::start(config_, services_);
    ASSERT_TRUE(test::wait_until([&] {
        const auto p = peaks(*recorder);
        return p.size() == 2 && p[0] > 0.2f && p[1] > 0.2f;
    })) << "the first sink's tone never reached the sources";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The server moves streams without a chosen sink to the new default:
    // the first tone ends here so that what follows can only come from the
    // second sink.
    first.reset();
    ASSERT_EQ(tool_("pactl set-default-sink second"), 0);
    ASSERT_EQ(tool_("pactl set-default-source second.monitor"), 0);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const SaveResult saved = save_then_stop(*recorder);
    ASSERT_TRUE(saved) << saved.message();

    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("Default output changed to Second-Sink: following it"));
    EXPECT_THAT(text, HasSubstr("Default input changed to Monitor of Second-Sink: following it"));
    EXPECT_THAT(text, Not(HasSubstr("(retrying)")));

    // Tracks 1 and 2 are the two sources: the first tone before the switch,
    // the second one after it, and sound all along.
    for (const int track : {1, 2}) {
        SCOPED_TRACE(track);
        const auto samples = test::decoded_track(*saved, track, dir_.path() / "track.pcm");
        const double length = static_cast<double>(samples.size()) / 48'000;
        ASSERT_GT(length, 5.0);
        const double before_1k = test::tone_amplitude(samples, 0.5, length - 4.5, 1000.0);
        const double before_1k5 = test::tone_amplitude(samples, 0.5, length - 4.5, 1500.0);
        const double after_1k = test::tone_amplitude(samples, length - 2.0, length - 0.2, 1000.0);
        const double after_1k5 = test::tone_amplitude(samples, length - 2.0, length - 0.2, 1500.0);
        std::cout << "[ tones    ] track " << track << ": before 1 kHz " << before_1k
                  << ", 1.5 kHz " << before_1k5 << "; after 1 kHz " << after_1k << ", 1.5 kHz "
                  << after_1k5 << "\n";
        EXPECT_GT(before_1k, 0.2);
        EXPECT_LT(before_1k5, 0.02);
        EXPECT_GT(after_1k5, 0.2);
        EXPECT_LT(after_1k, 0.02);
        // No stretch of 200 ms or more without the tone from the first second on.
        for (double t = 1.0; t + 0.2 < length - 0.2; t += 0.1) {
            const double a = test::tone_amplitude(samples, t, t + 0.1, 1000.0) +
                             test::tone_amplitude(samples, t + 0.1, t + 0.2, 1000.0) +
                             test::tone_amplitude(samples, t, t + 0.1, 1500.0) +
                             test::tone_amplitude(samples, t + 0.1, t + 0.2, 1500.0);
            EXPECT_GT(a, 0.1) << "silent at " << t << " s of " << length;
        }
    }
}

}  // namespace
}  // namespace glintora
