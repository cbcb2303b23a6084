// Application sources for real: a private PulseAudio daemon (and PipeWire's
// pulse server) with paplay clients, each a different program playing a
// different tone; one of them is recorded on its own track, or everything
// but it, while programs stop and start again mid-recording.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "capture/recorder.h"
#include "linux/recorder_fixture.h"
#include "linux/shell/platform_queries.h"
#include "linux/tone_analysis.h"
#include "saving/waiting_save_poster.h"
#include "support/child_process.h"
#include "support/pipewire_pulse_daemon.h"
#include "support/tone_player.h"
#include "support/tone_wav.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Where a tone comes back last: the end of its last stretch of silence
// (under 0.05) followed by the tone (over 0.2); -1 when it has none.
double last_return(const std::vector<float>& samples, double frequency) {
    const double length = static_cast<double>(samples.size()) / 48'000;
    double end = -1;
    for (double t = 1.0; t + 0.05 < length - 0.5; t += 0.01) {
        const bool quiet = test::tone_amplitude(samples, t, t + 0.05, frequency) < 0.05;
        const bool loud_after = test::tone_amplitude(samples, t + 0.05, t + 0.1, frequency) > 0.2;
        if (quiet && loud_after) {
            end = t + 0.05;
        }
    }
    return end;
}

// The first moment where `frequency` is heard (over 0.2) for 50 ms; the
// end when it never is.
double first_loud(const std::vector<float>& samples, double frequency) {
    const double length = static_cast<double>(samples.size()) / 48'000;
    for (double t = 0; t + 0.05 < length; t += 0.01) {
        if (test::tone_amplitude(samples, t, t + 0.05, frequency) > 0.2) {
            return t;
        }
    }
    return length;
}

// The first moment from `from` on where `frequency` is silent (under
// 0.05) for 50 ms; -1 when there is none.
double first_quiet(const std::vector<float>& samples, double frequency, double from) {
    const double length = static_cast<double>(samples.size()) / 48'000;
    for (double t = from; t + 0.05 < length; t += 0.01) {
        if (test::tone_amplitude(samples, t, t + 0.05, frequency) < 0.05) {
            return t;
        }
    }
    return -1;
}

// The first moment from `from` on where `frequency` comes back: 50 ms of
// silence, then 50 ms of the tone (over 0.2); -1 when it does not.
double first_return(const std::vector<float>& samples, double frequency, double from) {
    const double length = static_cast<double>(samples.size()) / 48'000;
    for (double t = from + 0.05; t + 0.05 < length; t += 0.01) {
        if (test::tone_amplitude(samples, t - 0.05, t, frequency) < 0.05 &&
            test::tone_amplitude(samples, t, t + 0.05, frequency) > 0.2) {
            return t;
        }
    }
    return -1;
}

// The weakest `frequency` is over any quarter of a second in [from, to).
double quietest(const std::vector<float>& samples, double frequency, double from, double to) {
    double quietest = 1e9;
    for (double t = from; t + 0.25 <= to; t += 0.05) {
        quietest = std::min(quietest, test::tone_amplitude(samples, t, t + 0.25, frequency));
    }
    return quietest;
}

// The strongest `frequency` has anywhere, over a quarter of a second.
double loudest(const std::vector<float>& samples, double frequency) {
    const double length = static_cast<double>(samples.size()) / 48'000;
    double loudest = 0;
    for (double t = 0; t + 0.25 <= length; t += 0.125) {
        loudest = std::max(loudest, test::tone_amplitude(samples, t, t + 0.25, frequency));
    }
    return loudest;
}

class ApplicationSources : public test::RecorderOnDevices {
  protected:
    ApplicationSources() {
        test::write_tone_wav(dir_.path() / "a.wav", 1000.0);
        test::write_tone_wav(dir_.path() / "b.wav", 1500.0);
        config_.separate_audio_tracks = true;
    }

    // paplay as program `binary` named `name` in the sound server's lists,
    // on `sink` (empty: the default). Started from a shell, as a desktop
    // starts programs: not a child of the recording process, whose own
    // streams and its children's (the window's clip player) "everything
    // except" leaves out. Stopping the shell stops the player.
    test::ChildProcess play(const std::string& binary, const std::string& name,
                            const std::string& file, const std::string& sink = "") {
        std::vector<std::string> argv = {"sh", "-c", "paplay \"$@\" & trap \"kill $!\" TERM; wait",
                                         "sh", "--client-name=" + name};
        if (!sink.empty()) {
            argv.push_back("--device=" + sink);
        }
        argv.push_back((dir_.path() / file).string());
        return test::ChildProcess(
            argv, {"PATH=/usr/bin:/bin", "PULSE_SERVER=" + server_, "HOME=" + dir_.path().string(),
                   "PULSE_PROP=application.process.binary=" + binary + " application.name='" +
                       name + "'"});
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

    // A PulseAudio command line against the server the programs play into.
    test::CommandResult pactl(const std::string& arguments) {
        return test::run_command("HOME=" + dir_.path().string() + " PULSE_SERVER=" + server_ +
                                 " pactl " + arguments);
    }

    // The sink each playing program's stream is on, by program (the test's
    // own streams left out).
    std::map<std::string, std::string> sinks_of_streams() {
        std::map<std::uint64_t, std::string> sink_names;
        for (const auto& sink : nlohmann::json::parse(pactl("-f json list sinks").output)) {
            sink_names[sink.at("index").get<std::uint64_t>()] = sink.at("name").get<std::string>();
        }
        std::map<std::string, std::string> routing;
        for (const auto& input : nlohmann::json::parse(pactl("-f json list sink-inputs").output)) {
            const auto& properties = input.at("properties");
            if (properties.contains("application.process.binary") &&
                properties.at("application.process.binary") != "linux_tests") {
                routing[properties.at("application.process.binary").get<std::string>()] =
                    sink_names[input.at("sink").get<std::uint64_t>()];
            }
        }
        return routing;
    }

    void only_one_application_through_a_restart();
    void everything_but_one_application(const std::string& chat_sink);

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

    const double game_back = last_return(game_track, 1000.0);
    const double desktop_back = last_return(desktop, 1000.0);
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

// A stream the user moves to another sink while "everything except" records
// it is recorded there, through that sink's monitor.
TEST_F(ApplicationSources, EverythingExceptFollowsAStreamMovedToAnotherSink) {
    ASSERT_EQ(daemon_.run_tool("pactl load-module module-null-sink sink_name=second"), 0);
    config_.audio_sources = {{"app-except:game-a", "All but the game", 1.0f}};
    auto recorder = Recorder::start(config_, services_);
    auto chat = play("chat-b", "Chat B", "b.wav");
    ASSERT_TRUE(test::wait_until([&] {
        const auto p = peaks(*recorder);
        return !p.empty() && p[0] > 0.2f;
    })) << "the chat never reached the source";
    ASSERT_EQ(daemon_.run_tool("sh -c 'for input in $(pactl list short sink-inputs | cut -f1); do "
                               "pactl move-sink-input $input second; done'"),
              0);
    ASSERT_TRUE(test::wait_until([&] { return sinks_of_streams()["chat-b"] == "second"; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(test::wait_until([&] {
        const auto p = peaks(*recorder);
        return !p.empty() && p[0] > 0.2f;
    })) << "the chat was lost when it moved";
    EXPECT_EQ(recorder->audio_source_conditions()[0], SourceCondition{});
    recorder->stop();
    EXPECT_THAT(log(), Not(HasSubstr("(retrying)")));
}

// The Audio page's list: each playing program once, by its binary, named
// as it names itself, for "Only" and "Everything except".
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
    EXPECT_TRUE(choices.except);
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& app : choices.applications) {
        listed.emplace_back(app.identity, app.name);
    }
    std::ranges::sort(listed);
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"chat-b", "Chat B"},
                                                                        {"game-a", "Game A"}}));
}

TEST_F(ApplicationSources, EverythingButOneApplicationWithoutMovingAStream) {
    everything_but_one_application("second");
}

// With a second null sink PipeWire's monitor of the default sink drops out
// now and then, which would blur the desktop track the timing is judged
// against: here the chat plays on the default sink too.
TEST_F(ApplicationSourcesOnPipeWire, EverythingButOneApplicationWithoutMovingAStream) {
    everything_but_one_application("glintora_test");
}

// The game, the chat (on `chat_sink`) and the music play; "everything but
// the game" has the chat and the music and never the game, the music quits
// and comes back in step with the desktop's track, and every stream stays
// where it was routed.
void ApplicationSources::everything_but_one_application(const std::string& chat_sink) {
    test::write_tone_wav(dir_.path() / "c.wav", 2300.0);
    if (chat_sink != "glintora_test") {
        ASSERT_EQ(pactl("load-module module-null-sink sink_name=" + chat_sink).exit_code, 0);
        ASSERT_TRUE(test::wait_until(
            [&] { return pactl("list short sinks").output.find(chat_sink) != std::string::npos; }));
        // The chat is heard through a loopback into the default sink: the
        // loopback's stream would be the chat a second time.
        ASSERT_EQ(pactl("load-module module-loopback source=" + chat_sink +
                        ".monitor sink=glintora_test latency_msec=60")
                      .exit_code,
                  0);
    }
    config_.audio_sources = {{"app-except:game-a", "All but the game", 1.0f},
                             {"default:output", "Desktop Audio", 1.0f}};
    auto recorder = Recorder::start(config_, services_);
    auto game = play("game-a", "Game A", "a.wav");
    auto chat = play("chat-b", "Chat B", "b.wav", chat_sink);
    auto music = play("music-c", "Music C", "c.wav");
    // A stream of the recording process itself (as the save sound is).
    test::TonePlayer own(server_, [](std::int64_t) { return 0.3; }, {nullptr, 3100.0, "Glintora"});
    const std::map<std::string, std::string> routing = {
        {"chat-b", chat_sink}, {"game-a", "glintora_test"}, {"music-c", "glintora_test"}};
    ASSERT_TRUE(test::wait_until([&] { return sinks_of_streams() == routing; }));
    ASSERT_TRUE(test::wait_until([&] {
        const auto p = peaks(*recorder);
        return p.size() == 2 && p[0] > 0.2f;
    })) << "no sound reached the source\n"
        << log();
    EXPECT_EQ(recorder->audio_source_conditions()[0], SourceCondition{});

    std::this_thread::sleep_for(std::chrono::seconds(2));
    music = test::ChildProcess();  // the music quits...
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    music = play("music-c", "Music C", "c.wav");  // ...and starts again
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(sinks_of_streams(), routing);
    const SaveResult saved = save_then_stop(*recorder);
    ASSERT_TRUE(saved) << saved.message();

    const auto except = test::decoded_track(*saved, 1, dir_.path() / "track.pcm");
    const auto desktop = test::decoded_track(*saved, 2, dir_.path() / "track.pcm");
    const double length = static_cast<double>(except.size()) / 48'000;
    ASSERT_GT(length, 5.0);
    const double end_from = length - 1.5;
    const double end_to = length - 0.2;
    const auto tones = [&](const std::vector<float>& samples) {
        return std::vector<double>{test::tone_amplitude(samples, end_from, end_to, 1000.0),
                                   test::tone_amplitude(samples, end_from, end_to, 1500.0),
                                   test::tone_amplitude(samples, end_from, end_to, 2300.0),
                                   test::tone_amplitude(samples, end_from, end_to, 3100.0)};
    };
    const auto except_tones = tones(except);
    const auto desktop_tones = tones(desktop);
    std::cout << "[ tones    ] all but the game, end: 1 kHz " << except_tones[0] << ", 1.5 kHz "
              << except_tones[1] << ", 2.3 kHz " << except_tones[2] << ", 3.1 kHz "
              << except_tones[3] << "; loudest 1 kHz " << loudest(except, 1000.0) << "\n";
    std::cout << "[ tones    ] desktop, end: 1 kHz " << desktop_tones[0] << ", 1.5 kHz "
              << desktop_tones[1] << ", 2.3 kHz " << desktop_tones[2] << ", 3.1 kHz "
              << desktop_tones[3] << "\n";
    // The chat (once: at its own strength) and the music, never the game
    // nor the recording process's own sound.
    EXPECT_GT(except_tones[1], 0.2);
    EXPECT_LT(except_tones[1], 0.75);
    EXPECT_GT(except_tones[2], 0.2);
    EXPECT_LT(loudest(except, 1000.0), 0.01);
    EXPECT_LT(loudest(except, 3100.0), 0.01);
    // The desktop is the default sink: the game, the music, the chat and the
    // process's own sound.
    EXPECT_GT(loudest(desktop, 1000.0), 0.2);
    EXPECT_GT(loudest(desktop, 1500.0), 0.2);
    EXPECT_GT(loudest(desktop, 2300.0), 0.2);
    EXPECT_GT(loudest(desktop, 3100.0), 0.05);

    // The music's gap ends where the desktop's does; the chat runs on
    // through it and everywhere else, without a gap of its own.
    const double music_gone = first_quiet(except, 2300.0, first_loud(except, 2300.0));
    ASSERT_GT(music_gone, 0);
    const double music_back = first_return(except, 2300.0, music_gone);
    const double desktop_back = first_return(desktop, 2300.0, music_gone);
    std::cout << "[ app      ] the music stops at " << music_gone << " s and returns at "
              << music_back << " s (all but the game), " << desktop_back << " s (desktop)\n";
    ASSERT_GT(music_back, 0);
    EXPECT_NEAR(music_back - music_gone, 1.5, 0.5);
    // (The desktop's own placement wanders by a graph cycle or two through
    // PipeWire; beside a process busy on every core the two were seen 0.12 s
    // apart, so this bound catches a lost or doubled second, not that.)
    EXPECT_NEAR(music_back, desktop_back, 0.2);
    const double chat_weakest =
        quietest(except, 1500.0, first_loud(except, 1500.0) + 0.1, length - 0.2);
    std::cout << "[ app      ] the chat's weakest quarter second: " << chat_weakest << "\n";
    EXPECT_GT(chat_weakest, 0.5);

    const std::string text = log();
    EXPECT_THAT(
        text,
        HasSubstr("audio 'All but the game': capturing 'everything except game-a' (loopback"));
    EXPECT_THAT(text, Not(HasSubstr("(retrying)")));
}

}  // namespace
}  // namespace glintora
