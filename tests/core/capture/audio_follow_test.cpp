// Sources that come, go and move: the default a source follows, the reopen
// when it changes, and the source's condition while it cannot be opened,
// all on a scripted sound system and a simulated clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "capture/audio/audio_app_source.h"
#include "capture/audio/audio_default_follow.h"
#include "capture/audio/audio_source_status.h"
#include "capture/audio/audio_source_thread.h"
#include "capture/clock.h"
#include "core/capture/audio_fakes.h"

namespace glintora {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Clock readings and durations here count units of 100 ns, so 10,000 of them make one millisecond
// and 2'000 * kMs is two seconds.
constexpr std::int64_t kMs = 10'000;
constexpr std::uint32_t kPacketFrames = 480;  // 10 ms at 48 kHz

// A change counts when its flow matches the source's direction and its role is not Communications.
// A source tied to one endpoint ignores changes in either flow, because it has no default to
// follow.
TEST(DefaultFollowRules, OnlyDefaultSourcesFollowTheirFlowInTheConsoleAndMultimediaRoles) {
    struct Case {
        SourceKind kind;
        AudioFlow flow;
        AudioRole role;
        bool follows;
    };
    const Case cases[] = {
        {SourceKind::DefaultOutput, AudioFlow::Render, AudioRole::Console, true},
        {SourceKind::DefaultOutput, AudioFlow::Render, AudioRole::Multimedia, true},
        {SourceKind::DefaultOutput, AudioFlow::Render, AudioRole::Communications, false},
        {SourceKind::DefaultOutput, AudioFlow::Capture, AudioRole::Console, false},
        {SourceKind::DefaultInput, AudioFlow::Capture, AudioRole::Console, true},
        {SourceKind::DefaultInput, AudioFlow::Capture, AudioRole::Communications, false},
        {SourceKind::DefaultInput, AudioFlow::Render, AudioRole::Console, false},
        {SourceKind::Endpoint, AudioFlow::Render, AudioRole::Console, false},
        {SourceKind::Endpoint, AudioFlow::Capture, AudioRole::Console, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(follows_default_change(c.kind, c.flow, c.role), c.follows)
            << static_cast<int>(c.kind) << " " << static_cast<int>(c.flow) << " "
            << static_cast<int>(c.role);
    }
}

TEST(DefaultFollowRules, TheWatchMovesOnlyForAnotherDeviceOrNone) {
    // The second argument is the device the source has open. Later notifications are compared with
    // it, so a repeat of "speakers" is not a move, while "headset" in a followed role is.
    DefaultDeviceWatch watch(SourceKind::DefaultOutput, "speakers");
    // Repeats for the device already open, and changes it does not follow.
    watch.on_default_changed(AudioFlow::Render, AudioRole::Console, "speakers");
    watch.on_default_changed(AudioFlow::Render, AudioRole::Multimedia, "speakers");
    watch.on_default_changed(AudioFlow::Render, AudioRole::Communications, "headset");
    watch.on_default_changed(AudioFlow::Capture, AudioRole::Console, "mic");
    EXPECT_FALSE(watch.moved());
    watch.on_default_changed(AudioFlow::Render, AudioRole::Console, "headset");
    EXPECT_TRUE(watch.moved());

    DefaultDeviceWatch last(SourceKind::DefaultInput, "mic");
    // No device at all differs from "mic" too, so losing the last input counts as a move.
    last.on_default_changed(AudioFlow::Capture, AudioRole::Console, std::nullopt);
    EXPECT_TRUE(last.moved());

    EXPECT_EQ(default_changed_log_line(SourceKind::DefaultOutput, "Headset"),
              "Default output changed to Headset: following it");
    EXPECT_EQ(default_changed_log_line(SourceKind::DefaultInput, "USB Mic"),
              "Default input changed to USB Mic: following it");
}

TEST(SourceStatusRules, ReasonsAndTheStatusSuffix) {
    // The trailing code and the space before it are cut off. Text without a code comes back
    // unchanged, and text that is nothing but a code is kept whole, so the reason shown is not
    // left empty.
    EXPECT_EQ(error_without_code("Connection refused (0x00000006)"), "Connection refused");
    EXPECT_EQ(error_without_code("no code here"), "no code here");
    EXPECT_EQ(error_without_code("(0x00000006)"), "(0x00000006)");

    const std::vector<std::string> names = {"Desktop Audio", "Microphone", "Game"};
    const SourceCondition recording;
    const SourceCondition gone{SourceState::Unavailable, "Connection refused"};
    const SourceCondition waiting{SourceState::Waiting, "game.exe"};
    struct Case {
        std::vector<SourceCondition> conditions;
        std::string suffix;
    };
    // Names and conditions pair up by index. In the second row only index 0 is Unavailable, so
    // "Game", which is Waiting, stays out of the suffix. Several unavailable names share one
    // suffix, joined by commas, and with none the suffix is empty. The bytes C2 B7 are a middle
    // dot in UTF-8.
    const Case cases[] = {
        {{recording, recording, recording}, ""},
        {{gone, recording, waiting}, " \xC2\xB7 Desktop Audio unavailable"},
        {{gone, gone, recording}, " \xC2\xB7 Desktop Audio, Microphone unavailable"},
        {{recording, recording, waiting}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unavailable_sources_suffix(names, c.conditions), c.suffix);
    }
}

TEST(AppSourceRules, IdsIdentitiesAndTheStreamOrProcessRecorded) {
    EXPECT_EQ(classify_source_id("app:game.exe"), SourceKind::Application);
    EXPECT_EQ(classify_source_id("app-except:discord"), SourceKind::AllExceptApplication);
    // A prefix with no name after it selects no application, so the id is treated as a plain
    // endpoint.
    EXPECT_EQ(classify_source_id("app:"), SourceKind::Endpoint);
    EXPECT_EQ(app_identity("app-except:discord"), "discord");
    EXPECT_EQ(app_identity("alsa_output.pci"), "");
    EXPECT_EQ(app_source_id("Game.exe", true), "app-except:Game.exe");
    EXPECT_TRUE(same_app_identity("Game.EXE", "game.exe"));
    // Case is ignored, but the whole name has to match, extension included. Two empty identities
    // do not match either, so a missing name cannot select another missing name.
    EXPECT_FALSE(same_app_identity("game", "game.exe"));
    EXPECT_FALSE(same_app_identity("", ""));
    // The first name wins when there is one; the second stands in only when the first is empty.
    EXPECT_EQ(stream_identity("firefox-bin", "Firefox"), "firefox-bin");
    EXPECT_EQ(stream_identity("", "paplay"), "paplay");

    // The newest stream of the application; none while it plays nothing.
    const std::vector<AppStream> streams = {{4, "game"}, {9, "chat"}, {12, "Game"}, {7, "game"}};
    // The highest number wins, not the last entry: "game" matches 4, 12 and 7 whatever the case,
    // and 12 is chosen although 7 comes after it.
    EXPECT_EQ(chosen_app_stream(streams, "game"), 12u);
    EXPECT_EQ(chosen_app_stream(streams, "chat"), 9u);
    EXPECT_EQ(chosen_app_stream(streams, "music"), std::nullopt);

    // The root of the application's process tree, whatever its children.
    struct Case {
        std::vector<AppProcess> processes;
        std::optional<std::uint32_t> chosen;
    };
    // Each process is its id, its parent's id and its name. In the first row 300 is a child of
    // 200, which has the same name, while 200's parent is explorer.exe, so 200 is the root. The
    // second row reverses the list and changes the case, and must give the same answer.
    const Case cases[] = {
        {{{100, 4, "explorer.exe"}, {200, 100, "game.exe"}, {300, 200, "game.exe"}}, 200u},
        {{{300, 200, "game.exe"}, {200, 100, "GAME.exe"}, {100, 4, "explorer.exe"}}, 200u},
        {{{300, 999, "game.exe"}}, 300u},  // its parent has exited
        {{{100, 4, "explorer.exe"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(chosen_app_process(c.processes, "game.exe"), c.chosen);
    }
    EXPECT_EQ(process_loopback_unsupported_message(19045),
              "recording an application needs Windows 10 build 20348 or later (this is build "
              "19045)");
}

// A scripted sound system: named devices, each playing one constant level,
// and a default output that a test changes at a chosen clock reading.
// Streams opened for "default:output" watch the default like the platforms'.
class ScriptedSystem {
  public:
    // The clock is held by reference and handed on to each stream, so it has to outlive this
    // object.
    explicit ScriptedSystem(Clock& clock) : clock_(clock) {}

    // These levels, and the 0.75 of the application, have exact binary float values, so tests can
    // compare samples for equality and tell from a sample which source it came from.
    std::map<std::string, float> levels = {{"speakers", 0.25f}, {"headset", 0.5f}};
    std::string default_output = "speakers";
    std::vector<std::string> opens;  // the device each open resolved to
    // Gets an entry for each attempt, failed ones included, whereas `opens` records successes
    // alone. The two line up by index only in a run without failures.
    std::vector<std::int64_t> open_times;
    int failures_left = 0;                  // opens that fail before the system answers
    std::atomic<bool> game_playing{false};  // the application "game" plays at 0.75

    // The new default is stored before the watches are told, so an open caused by the notification
    // resolves to the new device. Watches of streams already closed are told as well, since the
    // list is not pruned.
    void set_default_output(const std::string& device) {
        default_output = device;
        for (const auto& watch : watches_) {
            watch->on_default_changed(AudioFlow::Render, AudioRole::Console, device);
        }
    }

    std::unique_ptr<AudioCapture> capture() { return std::make_unique<Capture>(*this); }

  private:
    // Plays one level for its whole life. What it was opened on is fixed in the constructor; a
    // change of default or application is only reported through moved(), and it takes a new open
    // to act on it.
    class Stream final : public AudioCaptureStream {
      public:
        // Whether the application plays is copied once here, as the state later readings are
        // compared with. The buffer holds 2 * 480 = 960 floats, one stereo packet, and the first
        // packet's time is the moment of opening.
        Stream(Clock& clock, std::string device, float level,
               std::shared_ptr<DefaultDeviceWatch> watch,
               const std::atomic<bool>* app_playing = nullptr)
            : clock_(clock),
              name_(std::move(device)),
              watch_(std::move(watch)),
              app_playing_(app_playing),
              app_was_playing_(app_playing != nullptr && *app_playing),
              samples_(2 * kPacketFrames, level),
              next_(clock.now()) {}
        const std::string& friendly_name() const override { return name_; }
        bool loopback() const override { return true; }
        AudioStreamFormat format() const override { return {}; }
        Status start() override { return {}; }
        // One 10 ms packet for each 10 ms of clock that has passed.
        Result<std::optional<AudioPacket>> next_packet() override {
            // A packet is due once its full 10 ms have passed: opened at 0, the first comes at 10
            // ms with device time 0. After a 30 ms step of the clock three calls in a row return a
            // packet before one returns none. A waiting stream returns none however long it runs.
            if (waiting() || clock_.now() < next_ + 10 * kMs) {
                return std::optional<AudioPacket>();
            }
            AudioPacket packet;
            // The packet points into the stream's own buffer, which is never rewritten, so the
            // data stays valid as long as the stream exists.
            packet.data = reinterpret_cast<const std::uint8_t*>(samples_.data());
            packet.bytes = samples_.size() * sizeof(float);
            packet.frames = kPacketFrames;
            packet.queued = kPacketFrames;
            // The time is that of the packet's first frame, so it is taken before `next_` moves on
            // to the following packet.
            packet.device_time = next_;
            next_ += 10 * kMs;
            return std::optional<AudioPacket>(packet);
        }
        Status release_packet() override { return {}; }
        // An application source moves when its application starts or stops.
        bool moved() override {
            // The watch is null for application streams and for devices chosen by id, and the flag
            // is null for devices. Starting and stopping both differ from the state at opening, so
            // either one asks for a reopen.
            return (watch_ && watch_->moved()) ||
                   (app_playing_ != nullptr && *app_playing_ != app_was_playing_);
        }
        // Uses the state at opening, not the current one, so a waiting stream stays silent even
        // after the application starts, until it is replaced.
        bool waiting() const override { return app_playing_ != nullptr && !app_was_playing_; }

      private:
        Clock& clock_;
        std::string name_;
        std::shared_ptr<DefaultDeviceWatch> watch_;
        const std::atomic<bool>* app_playing_;
        bool app_was_playing_;
        std::vector<float> samples_;
        std::int64_t next_;
    };

    class Capture final : public AudioCapture {
      public:
        explicit Capture(ScriptedSystem& system) : system_(system) {}
        Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view id,
                                                         const std::atomic<bool>&) override {
            // Recorded before the failure check, so tests can measure the retry interval from
            // failed attempts too.
            system_.open_times.push_back(system_.clock_.now());
            if (system_.failures_left > 0) {
                --system_.failures_left;
                // The code in the text lets a test tell the log line, which keeps it, from the
                // source's condition, which drops it.
                return Error{"Connection refused (0x00000006)"};
            }
            const SourceKind kind = classify_source_id(id);
            // Any application id is tied to the one `game_playing` flag. Opening succeeds even
            // while the application is silent; the stream then reports that it is waiting.
            if (kind == SourceKind::Application) {
                system_.opens.push_back(std::string(id));
                return std::unique_ptr<AudioCaptureStream>(
                    std::make_unique<Stream>(system_.clock_, std::string(app_identity(id)), 0.75f,
                                             nullptr, &system_.game_playing));
            }
            // The default is looked up at each open, so reopening the same id after a change gives
            // the new device.
            const std::string device =
                kind == SourceKind::DefaultOutput ? system_.default_output : std::string(id);
            system_.opens.push_back(device);
            std::shared_ptr<DefaultDeviceWatch> watch;
            // Only a default source gets a watch, created for the device just resolved. The system
            // keeps a share of it so that set_default_output can reach the stream. A device chosen
            // by id has none and therefore never reports a move.
            if (kind == SourceKind::DefaultOutput) {
                watch = std::make_shared<DefaultDeviceWatch>(kind, device);
                system_.watches_.push_back(watch);
            }
            return std::unique_ptr<AudioCaptureStream>(std::make_unique<Stream>(
                system_.clock_, device, system_.levels.at(device), std::move(watch)));
        }

      private:
        ScriptedSystem& system_;
    };

    Clock& clock_;
    std::vector<std::shared_ptr<DefaultDeviceWatch>> watches_;
};

// The capture loop is called directly on the test's thread. Its sleeps drive the simulated clock,
// whose hook runs the script and raises the stop flag, so every run is repeatable and takes no
// real time.
class SourceOnScriptedSystem : public ::testing::Test {
  protected:
    // Runs one capture thread for `id` until the clock reads `stop_at`;
    // `script` runs after every step of the clock.
    void run(const std::string& id, std::int64_t stop_at,
             std::function<void(std::int64_t)> script = {}) {
        // The hook stays in the clock after run() returns, so `stop_at` and `script` are copied
        // into it rather than referenced.
        clock_.on_sleep = [&, stop_at, script](std::int64_t now) {
            if (script) {
                script(now);
            }
            // Checked after the script, so the script still sees the step that ends the run.
            if (now >= stop_at) {
                stop_ = true;
            }
        };
        AudioCaptureInputs inputs{id, "Desktop Audio", timeline_, std::make_shared<LevelCell>(),
                                  status_};
        AudioCaptureServices services;
        services.capture = [&] { return system_.capture(); };
        services.clock = &clock_;
        // With the origin at zero, like the timeline's start, a clock reading converts directly to
        // a frame index, which the sample checks below rely on.
        services.clock_origin = [] { return std::int64_t{0}; };
        run_audio_capture(inputs, services, stop_);
    }

    // The timeline's samples (left channel) from its start.
    std::vector<float> left() const {
        const auto state = timeline_->state();
        std::vector<float> out;
        // Samples are interleaved stereo, so every second one belongs to the left channel.
        for (std::size_t i = 0; i < state.samples.size(); i += 2) {
            out.push_back(state.samples[i]);
        }
        return out;
    }

    test::LogCapture log_;
    // Declared before `system_`, which keeps a reference to it.
    test::FakeClock clock_{0};
    std::atomic<bool> stop_{false};
    ScriptedSystem system_{clock_};
    std::shared_ptr<SourceTimeline> timeline_ = std::make_shared<SourceTimeline>(0);
    int status_changes_ = 0;
    // The callback counts changes of condition, so a test can tell one lasting outage from a
    // condition that flickers.
    std::shared_ptr<SourceStatusCell> status_ =
        std::make_shared<SourceStatusCell>([this] { ++status_changes_; });
};

TEST_F(SourceOnScriptedSystem, ADefaultOutputFollowsTheNewDefaultOnOneContinuousTimeline) {
    constexpr std::int64_t kSwitch = 1'000 * kMs;
    run("default:output", 2'000 * kMs, [&](std::int64_t now) {
        // An exact comparison works because the clock's steps land on this reading; a script that
        // tests for equality needs a time the polls reach.
        if (now == kSwitch) {
            system_.set_default_output("headset");
        }
    });
    // Reopened at once (within a poll), not after the two-second retry.
    ASSERT_THAT(system_.opens, ElementsAre("speakers", "headset"));
    EXPECT_LE(system_.open_times[1] - kSwitch, 10 * kMs);

    // The speakers' level up to the switch, the headset's after it, and
    // nothing but a few milliseconds of silence in between; the track runs
    // on to the end of the run.
    const auto samples = left();
    const auto switch_frame = static_cast<std::size_t>(mix_frames_from_hns(kSwitch));
    // The last 20 ms are left out, as the final packets may not have arrived when the run stops.
    ASSERT_GE(samples.size(), static_cast<std::size_t>(mix_frames_from_hns(1'980 * kMs)));
    std::size_t silent = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // No device plays at level zero, so an exact zero can only be a gap.
        if (samples[i] == 0.0f) {
            ++silent;
            EXPECT_LT(std::llabs(static_cast<long long>(i) - static_cast<long long>(switch_frame)),
                      960)
                << "silence at frame " << i;
            continue;
        }
        EXPECT_FLOAT_EQ(samples[i], i < switch_frame ? 0.25f : 0.5f) << "frame " << i;
    }
    // The window above allows silence on both sides of the switch, up to 1,919 frames in all. This
    // limits the total to 960, which is 20 ms at 48 kHz.
    EXPECT_LE(silent, 960u);

    const auto lines = log_.lines();
    EXPECT_THAT(lines, Contains(std::string("Default output changed to headset: following it")));
    // A move is not a failure: it must neither be logged as an error nor leave the source in
    // another condition than the default one.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("error"))));
    EXPECT_EQ(status_->get(), SourceCondition{});
}

TEST_F(SourceOnScriptedSystem, ADeviceChosenByIdStaysWhenTheDefaultChanges) {
    // The stream is opened by id and has no watch, so the change at one second reaches nothing and
    // the first open is the only one.
    run("speakers", 2'000 * kMs, [&](std::int64_t now) {
        if (now == 1'000 * kMs) {
            system_.set_default_output("headset");
        }
    });
    EXPECT_THAT(system_.opens, ElementsAre("speakers"));
    const auto samples = left();
    EXPECT_TRUE(std::ranges::all_of(samples, [](float v) { return v == 0.25f; }));
    EXPECT_THAT(log_.lines(), Not(Contains(HasSubstr("Default output changed"))));
}

TEST_F(SourceOnScriptedSystem, AnOutageIsLoggedOnceAndShownUntilTheSourceIsBack) {
    system_.failures_left = 3;  // at 0, 2 and 4 s
    std::vector<SourceCondition> seen;
    run("default:output", 7'000 * kMs, [&](std::int64_t now) {
        // The first reading is at 0.5 s, so seen[i] belongs to (i + 1) * 0.5 s; index 10 is 5.5 s.
        if (now % (500 * kMs) == 0) {
            seen.push_back(status_->get());
        }
    });
    // Three failures two seconds apart and the success at 6 s make four attempts.
    EXPECT_EQ(system_.open_times.size(), 4u);
    const SourceCondition gone{SourceState::Unavailable, "Connection refused"};
    // Unavailable from the first failure until the open at 6 s.
    ASSERT_GE(seen.size(), 13u);
    EXPECT_EQ(seen[0], gone);
    EXPECT_EQ(seen[10], gone);               // 5.5 s
    EXPECT_EQ(seen[12], SourceCondition{});  // 6.5 s
    // One change to Unavailable and one back. The second and third failures set the same condition
    // again and must not notify.
    EXPECT_EQ(status_changes_, 2);

    const auto lines = log_.lines();
    EXPECT_EQ(std::ranges::count(lines,
                                 "audio 'Desktop Audio' error: Connection refused "
                                 "(0x00000006) (retrying)"),
              1);
    EXPECT_EQ(std::ranges::count(lines, "audio 'Desktop Audio' is back"), 1);
    // The outage is silence on the timeline, then the device's sound.
    const auto samples = left();
    ASSERT_GE(samples.size(), static_cast<std::size_t>(mix_frames_from_hns(6'900 * kMs)));
    EXPECT_EQ(samples[static_cast<std::size_t>(mix_frames_from_hns(3'000 * kMs))], 0.0f);
    EXPECT_EQ(samples[static_cast<std::size_t>(mix_frames_from_hns(6'500 * kMs))], 0.25f);
}

TEST_F(SourceOnScriptedSystem, AnApplicationSourceWaitsInSilenceAndStartsWhenTheAppPlays) {
    std::vector<SourceCondition> seen;
    // The application is silent at first, plays from 1 s to 2 s, and plays again from 3 s to the
    // end.
    run("app:game", 4'000 * kMs, [&](std::int64_t now) {
        if (now == 1'000 * kMs || now == 3'000 * kMs) {
            system_.game_playing = true;
        }
        if (now == 2'000 * kMs) {
            system_.game_playing = false;  // the game is restarted
        }
        if (now % (500 * kMs) == 0) {
            seen.push_back(status_->get());
        }
    });
    // Opened while waiting, when it started, when it stopped, when it
    // started again: each within a poll of the change.
    EXPECT_EQ(system_.opens.size(), 4u);
    const SourceCondition waiting{SourceState::Waiting, "game"};
    ASSERT_GE(seen.size(), 7u);
    EXPECT_EQ(seen[0], waiting);            // 0.5 s
    EXPECT_EQ(seen[2], SourceCondition{});  // 1.5 s
    EXPECT_EQ(seen[4], waiting);            // 2.5 s
    EXPECT_EQ(seen[6], SourceCondition{});  // 3.5 s

    // Silence while it waits, its sound while it plays, on one timeline.
    const auto samples = left();
    // Each reading is taken half a second away from the nearest change, so the short gap of a
    // reopen cannot affect it. A timeline that is too short throws instead of reading past its
    // end.
    const auto at = [&](std::int64_t ms) {
        return samples.at(static_cast<std::size_t>(mix_frames_from_hns(ms * kMs)));
    };
    EXPECT_EQ(at(500), 0.0f);
    EXPECT_EQ(at(1'500), 0.75f);
    EXPECT_EQ(at(2'500), 0.0f);
    EXPECT_EQ(at(3'500), 0.75f);
    const auto lines = log_.lines();
    // Once for the open at the start and once for the reopen after the application stops at 2 s;
    // polls in between add no line.
    EXPECT_EQ(std::ranges::count(lines, "audio 'Desktop Audio': waiting for game"), 2);
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Default output changed"))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("error"))));
}

}  // namespace
}  // namespace glintora
