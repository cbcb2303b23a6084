// A source left out of the mix, for real: a private PulseAudio daemon with
// two paplay clients, a game's tone in the mix and a voice chat's tone left
// out of it; the clip's mix has only the game, the chat's own track and
// per-source file have the chat.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "capture/recorder.h"
#include "linux/recorder_fixture.h"
#include "linux/tone_analysis.h"
#include "saving/sidecar.h"
#include "saving/waiting_save_poster.h"
#include "support/child_process.h"
#include "support/tone_wav.h"

namespace glintora {
namespace {

class MixChoice : public test::RecorderOnDevices {
  protected:
    MixChoice() {
        test::write_tone_wav(dir_.path() / "game.wav", 1000.0);
        test::write_tone_wav(dir_.path() / "chat.wav", 1500.0);
        config_.separate_audio_tracks = true;
    }

    // paplay as program `binary` named `name` in the sound server's lists.
    test::ChildProcess play(const std::string& binary, const std::string& name,
                            const std::string& file) {
        return test::ChildProcess(
            {"paplay", "--client-name=" + name, (dir_.path() / file).string()},
            {"PATH=/usr/bin:/bin", "PULSE_SERVER=" + daemon_.server(),
             "HOME=" + dir_.path().string(),
             "PULSE_PROP=application.process.binary=" + binary + " application.name='" + name +
                 "'"});
    }

    RecorderServices services_ = platform_recorder_services();
    std::shared_ptr<WaitingSavePoster> poster_ = std::make_shared<WaitingSavePoster>();
};

TEST_F(MixChoice, TheVoiceChatLeftOutOfTheMixKeepsItsOwnTrackAndFile) {
    AudioSource chat{"app:chat-b", "Chat B", 1.0f};
    chat.in_mix = false;
    config_.audio_sources = {{"app:game-a", "Game A", 1.0f}, chat};
    auto recorder = Recorder::start(config_, services_);
    auto game_player = play("game-a", "Game A", "game.wav");
    auto chat_player = play("chat-b", "Chat B", "chat.wav");
    ASSERT_TRUE(test::wait_until([&] {
        recorder->read_levels();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto levels = recorder->read_levels();
        return levels.size() == 2 && levels[0] > 0.2f && levels[1] > 0.2f;
    })) << "the tones never reached their sources";
    std::this_thread::sleep_for(std::chrono::seconds(3));
    recorder->save(config_, poster_);
    auto saved = poster_->wait(std::chrono::seconds(60));
    recorder->stop();
    ASSERT_TRUE(saved);
    ASSERT_TRUE(*saved) << saved->message();

    const auto scratch = dir_.path() / "track.pcm";
    const auto mix = test::decoded_track(**saved, 0, scratch);
    const auto game = test::decoded_track(**saved, 1, scratch);
    const auto chat_track = test::decoded_track(**saved, 2, scratch);
    const auto chat_file = test::decoded_track(sidecar_dir(**saved) / "1.aac", 0, scratch);
    // The last two seconds, when both have played for a while.
    const double length = static_cast<double>(mix.size()) / 48'000;
    ASSERT_GT(length, 3.0);
    const double from = length - 2.0;
    const double to = length - 0.2;
    const auto tones = [&](const char* what, const std::vector<float>& samples) {
        const double low = test::tone_amplitude(samples, from, to, 1000.0);
        const double high = test::tone_amplitude(samples, from, to, 1500.0);
        std::cout << "[ tones    ] " << what << ": 1 kHz " << low << ", 1.5 kHz " << high << "\n";
        return std::pair{low, high};
    };
    const auto [mix_game, mix_chat] = tones("mix", mix);
    EXPECT_GT(mix_game, 0.2);
    EXPECT_LT(mix_chat, 0.01);
    EXPECT_GT(tones("game track", game).first, 0.2);
    const auto [own_game, own_chat] = tones("chat track", chat_track);
    EXPECT_GT(own_chat, 0.2);
    EXPECT_LT(own_game, 0.01);
    EXPECT_GT(tones("chat file", chat_file).second, 0.2);

    // The clip remembers the choice, so the editor starts from it.
    const auto sidecar = read_sidecar(**saved);
    ASSERT_TRUE(sidecar);
    ASSERT_EQ(sidecar->sources.size(), 2u);
    EXPECT_TRUE(sidecar->sources[0].in_mix);
    EXPECT_FALSE(sidecar->sources[1].in_mix);
    EXPECT_FALSE(sidecar->mix_changed);
}

// Leaving the mix while recording needs no restart: the mix has the chat
// until then and not after, and the clip is marked as holding both.
TEST_F(MixChoice, LeavingTheMixWhileRecordingTakesEffectAtOnce) {
    config_.audio_sources = {{"app:game-a", "Game A", 1.0f}, {"app:chat-b", "Chat B", 1.0f}};
    auto recorder = Recorder::start(config_, services_);
    auto game_player = play("game-a", "Game A", "game.wav");
    auto chat_player = play("chat-b", "Chat B", "chat.wav");
    ASSERT_TRUE(test::wait_until([&] {
        recorder->read_levels();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto levels = recorder->read_levels();
        return levels.size() == 2 && levels[0] > 0.2f && levels[1] > 0.2f;
    })) << "the tones never reached their sources";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    config_.audio_sources[1].in_mix = false;
    ASSERT_FALSE(recording_settings_differ(config_, config_));
    recorder->set_volumes(config_);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    recorder->save(config_, poster_);
    auto saved = poster_->wait(std::chrono::seconds(60));
    recorder->stop();
    ASSERT_TRUE(saved);
    ASSERT_TRUE(*saved) << saved->message();

    const auto scratch = dir_.path() / "track.pcm";
    const auto mix = test::decoded_track(**saved, 0, scratch);
    const auto chat_track = test::decoded_track(**saved, 2, scratch);
    const double length = static_cast<double>(mix.size()) / 48'000;
    ASSERT_GT(length, 3.5);
    // The last second was mixed without the chat; a second well before
    // the change (2 s before the save, the mixer half a second behind) with.
    const double after = test::tone_amplitude(mix, length - 1.2, length - 0.2, 1500.0);
    const double before = test::tone_amplitude(mix, length - 3.8, length - 2.8, 1500.0);
    std::cout << "[ tones    ] mix's 1.5 kHz before the change " << before << ", after " << after
              << "\n";
    EXPECT_GT(before, 0.2);
    EXPECT_LT(after, 0.01);
    EXPECT_GT(test::tone_amplitude(chat_track, length - 1.2, length - 0.2, 1500.0), 0.2);
    EXPECT_GT(test::tone_amplitude(mix, length - 1.2, length - 0.2, 1000.0), 0.2);

    const auto sidecar = read_sidecar(**saved);
    ASSERT_TRUE(sidecar);
    EXPECT_FALSE(sidecar->sources[1].in_mix);
    EXPECT_TRUE(sidecar->mix_changed);
}

}  // namespace
}  // namespace glintora
