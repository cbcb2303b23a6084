// Application sources for real: a private PulseAudio daemon with two paplay
// clients, each a different program playing a different tone; one of them
// is recorded on its own track, stopped and started again mid-recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "capture/recorder.h"
#include "linux/recorder_fixture.h"
#include "linux/shell/platform_queries.h"
#include "linux/tone_analysis.h"
#include "saving/waiting_save_poster.h"
#include "support/child_process.h"
#include "support/pipewire_pulse_daemon.h"
#include "support/tone_wav.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ApplicationSources : public test::RecorderOnDevices {
  protected:
    ApplicationSources() {
        test::write_tone_wav(dir_.path() / "a.wav", 1000.0);
        test::write_tone_wav(dir_.path() / "b.wav", 1500.0);
        config_.separate_audio_tracks = true;
    }

    // paplay as program `binary` named `name` in the sound server's lists.
    test::ChildProcess play(const std::string& binary, const std::string& name,
                            const std::string& file) {
        return test::ChildProcess(
            {"paplay", "--client-name=" + name, (dir_.path() / file).string()},
            {"PATH=/usr/bin:/bin", "PULSE_SERVER=" + server_, "HOME=" + dir_.path().string(),
             "PULSE_PROP=application.process.binary=" + binary + " application.name='" + name +
                 "'"});
    }

    std::vector<float> peaks(Recorder& recorder) {
        recorder.read_levels();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return recorder.read_levels();
    }

    SaveResult save_then_stop(Recorder& recorder) {
        recorder.save(config_, poster_);
        auto saved = poster_->wait(std::chrono::seconds(60));
        recorder.stop();
        return saved ? std::move(*saved) : SaveResult(Error{"no save result within a minute"});
    }

    void only_one_application_through_a_restart();

    std::string server_ = daemon_.server();  // the sound server the programs play into
    RecorderServices services_ = platform_recorder_services();
    std::shared_ptr<WaitingSavePoster> poster_ = std::make_shared<WaitingSavePoster>();
};

// The same on PipeWire's pulse server, as current desktops have it.
class ApplicationSourcesOnPipeWire : public ApplicationSources {
  protected:
    ApplicationSourcesOnPipeWire() { server_ = pipewire_.server(); }

    test::PipeWirePulseDaemon pipewire_;
    test::ScopedEnv pulse_over_{"PULSE_SERVER", pipewire_.server()};
};

TEST_F(ApplicationSources, OnlyOneApplicationOnItsTrackThroughARestart) {
    only_one_application_through_a_restart();
}

TEST_F(ApplicationSourcesOnPipeWire, OnlyOneApplicationOnItsTrackThroughARestart) {
    only_one_application_through_a_restart();
}

void ApplicationSources::only_one_application_through_a_restart() {
    config_.audio_sources = {{"app:game-a", "Game A", 1.0f},
                             {"default:output", "Desktop Audio", 1.0f}};
    auto recorder = Recorder::start(config_, services_);
    // Nothing plays yet: the application source waits.
    ASSERT_TRUE(test::wait_until([&] {
        const auto conditions = recorder->audio_source_conditions();
        return !conditions.empty() && conditions[0].state == SourceState::Waiting;
    }));
    EXPECT_EQ(recorder->audio_source_conditions()[0].reason, "game-a");
    EXPECT_THAT(recorder->status_text(), Not(HasSubstr("unavailable")));

    auto chat = play("chat-b", "Chat B", "b.wav");
    auto game = play("game-a", "Game A", "a.wav");
    const auto appeared = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::wait_until([&] {
        const auto p = peaks(*recorder);
        return p.size() == 2 && p[0] > 0.2f;
    })) << "the game's tone never reached its source";
    const double start_delay =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - appeared).count();
    std::cout << "[ app      ] recorded within " << start_delay << " s of the client starting\n";
    EXPECT_EQ(recorder->audio_source_conditions()[0], SourceCondition{});

    std::this_thread::sleep_for(std::chrono::seconds(2));
    game = test::ChildProcess();  // the game quits...
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    game = play("game-a", "Game A", "a.wav");  // ...and starts again
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const SaveResult saved = save_then_stop(*recorder);
    ASSERT_TRUE(saved) << saved.message();

    const auto track = [&](int index) {
        return test::decoded_track(*saved, index, dir_.path() / "track.pcm");
    };
    const auto mix = track(0);
    const auto game_track = track(1);
    const auto desktop = track(2);
    const double length = static_cast<double>(game_track.size()) / 48'000;
    ASSERT_GT(length, 5.0);
    const auto report = [](const char* what, double a, double b) {
        std::cout << "[ tones    ] " << what << ": 1 kHz " << a << ", 1.5 kHz " << b << "\n";
    };
    // The game's track: its tone at the end (after the restart), never the
    // chat's; the desktop and the mix: both.
    const double end_from = length - 1.5;
    const double end_to = length - 0.2;
    report("game track, end", test::tone_amplitude(game_track, end_from, end_to, 1000.0),
           test::tone_amplitude(game_track, end_from, end_to, 1500.0));
    EXPECT_GT(test::tone_amplitude(game_track, end_from, end_to, 1000.0), 0.2);
    EXPECT_LT(test::tone_amplitude(game_track, 0, length, 1500.0), 0.01);
    // (The mix holds the game twice, over full scale: it clips, so its tones
    // are weaker than the desktop's.)
    for (const auto* samples : {&desktop, &mix}) {
        report(samples == &mix ? "mix, end" : "desktop, end",
               test::tone_amplitude(*samples, end_from, end_to, 1000.0),
               test::tone_amplitude(*samples, end_from, end_to, 1500.0));
        EXPECT_GT(test::tone_amplitude(*samples, end_from, end_to, 1000.0), 0.05);
        EXPECT_GT(test::tone_amplitude(*samples, end_from, end_to, 1500.0), 0.05);
    }

    // The gap: a stretch of silence of about 1.5 s in the game's track,
    // ending where the desktop track has the game's tone again, so both
    // stay in step.
    const auto last_silence_end = [&](const std::vector<float>& samples, double frequency) {
        double end = -1;
        for (double t = 1.0; t + 0.05 < length - 0.5; t += 0.01) {
            const bool quiet = test::tone_amplitude(samples, t, t + 0.05, frequency) < 0.05;
            const bool loud_after =
                test::tone_amplitude(samples, t + 0.05, t + 0.1, frequency) > 0.2;
            if (quiet && loud_after) {
                end = t + 0.05;
            }
        }
        return end;
    };
    // Recording starts within a second of the game's first sound (the
    // desktop's loopback has it from its first sample).
    const auto first_sound = [&](const std::vector<float>& samples) {
        for (double t = 0; t + 0.05 < length; t += 0.01) {
            if (test::tone_amplitude(samples, t, t + 0.05, 1000.0) > 0.2) {
                return t;
            }
        }
        return length;
    };
    const double game_first = first_sound(game_track);
    const double desktop_first = first_sound(desktop);
    std::cout << "[ app      ] the game's first sound at " << game_first << " s (track), "
              << desktop_first << " s (desktop)\n";
    EXPECT_LT(game_first - desktop_first, 1.0);

    const double game_back = last_silence_end(game_track, 1000.0);
    const double desktop_back = last_silence_end(desktop, 1000.0);
    std::cout << "[ app      ] the game's tone returns at " << game_back << " s (track), "
              << desktop_back << " s (desktop)\n";
    ASSERT_GT(game_back, 0);
    EXPECT_NEAR(game_back, desktop_back, 0.06);
    EXPECT_LT(test::tone_amplitude(game_track, game_back - 1.0, game_back - 0.3, 1000.0), 0.01);

    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("audio 'Game A': waiting for game-a"));
    EXPECT_THAT(text, HasSubstr("audio 'Game A': capturing 'Game A' (loopback"));
    EXPECT_THAT(text, Not(HasSubstr("(retrying)")));
}

// The server ends a sink input's monitor when the input moves to another
// sink: the source follows it there.
TEST_F(ApplicationSources, FollowsTheApplicationsStreamToAnotherSink) {
    ASSERT_EQ(daemon_.run_tool("pactl load-module module-null-sink sink_name=second"), 0);
    config_.audio_sources = {{"app:game-a", "Game A", 1.0f}};
    auto recorder = Recorder::start(config_, services_);
    auto game = play("game-a", "Game A", "a.wav");
    ASSERT_TRUE(test::wait_until([&] {
        const auto p = peaks(*recorder);
        return !p.empty() && p[0] > 0.2f;
    })) << "the game's tone never reached its source";
    ASSERT_EQ(daemon_.run_tool("sh -c 'for input in $(pactl list short sink-inputs | cut -f1); do "
                               "pactl move-sink-input $input second; done'"),
              0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(test::wait_until([&] {
        const auto p = peaks(*recorder);
        return !p.empty() && p[0] > 0.2f;
    })) << "the source did not follow the stream to its new sink";
    EXPECT_EQ(recorder->audio_source_conditions()[0], SourceCondition{});
    recorder->stop();
    const std::string text = log();
    EXPECT_THAT(text, Not(HasSubstr("(retrying)")));
    // Opened on the first sink, then again on the second.
    const std::string opened = "audio 'Game A': capturing 'Game A'";
    const auto first = text.find(opened);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(opened, first + 1), std::string::npos) << text;
}

// The Audio page's list: each playing program once, by its binary, named
// as it names itself; "Only" alone is offered.
TEST_F(ApplicationSources, ThePlayingApplicationsAreListedOnceEach) {
    auto chat = play("chat-b", "Chat B", "b.wav");
    auto game = play("game-a", "Game A", "a.wav");
    auto game_again = play("game-a", "Game A", "a.wav");  // a second stream of the game
    LinuxPlatformQueries queries(nullptr);
    ApplicationChoices choices;
    ASSERT_TRUE(test::wait_until([&] {
        choices = queries.audio_applications();
        return choices.applications.size() >= 2;
    }));
    EXPECT_TRUE(choices.offered);
    EXPECT_FALSE(choices.except);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& app : choices.applications) {
        listed.emplace_back(app.identity, app.name);
    }
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"chat-b", "Chat B"},
                                                                        {"game-a", "Game A"}}));
}

TEST_F(ApplicationSources, EverythingExceptIsRefusedWithAReason) {
    config_.audio_sources = {{"app-except:chat-b", "All but chat", 1.0f}};
    auto recorder = Recorder::start(config_, services_);
    ASSERT_TRUE(test::wait_until([&] {
        const auto conditions = recorder->audio_source_conditions();
        return !conditions.empty() && conditions[0].state == SourceState::Unavailable;
    }));
    EXPECT_THAT(recorder->audio_source_conditions()[0].reason, HasSubstr("Everything except"));
    EXPECT_THAT(recorder->status_text(), HasSubstr("All but chat unavailable"));
}

}  // namespace
}  // namespace glintora
