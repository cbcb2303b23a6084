#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "capture/audio/audio_source_device.h"
#include "support/pulse_daemon.h"
#include "support/scoped_env.h"
#include "support/tone_player.h"

namespace glintora {
namespace {

using test::monotonic_hns;
using test::PulseDaemon;
using test::ScopedEnv;
using test::TonePlayer;

class PulseCapture : public ::testing::Test {
  protected:
    PulseDaemon daemon_{
        "load-module module-null-sink sink_name=second rate=48000 format=float32le channels=6 "
        "sink_properties=device.description=Second-Sink\n"};
    ScopedEnv server_{"PULSE_SERVER", daemon_.server()};
    std::atomic<bool> stop_{false};
    std::unique_ptr<AudioCapture> capture_ = create_audio_capture();
};

struct Expected {
    const char* id;
    const char* friendly;
    bool loopback;
    SampleFormat format;
    std::uint16_t channels;
    std::uint32_t rate;
};

TEST_F(PulseCapture, ResolvesSourceIdsToSinkMonitorsAndSources) {
    const Expected cases[] = {
        {"default:output", "Glintora-Test-Sink", true, SampleFormat::I16, 2, 44100},
        {"default:input", "Monitor of Glintora-Test-Sink", false, SampleFormat::I16, 2, 44100},
        {"second", "Second-Sink", true, SampleFormat::F32, 6, 48000},
        {"second.monitor", "Monitor of Second-Sink", false, SampleFormat::F32, 6, 48000},
    };
    for (const auto& c : cases) {
        auto stream = capture_->open(c.id, stop_);
        ASSERT_TRUE(stream) << c.id << ": " << stream.message();
        EXPECT_EQ((*stream)->friendly_name(), c.friendly) << c.id;
        EXPECT_EQ((*stream)->loopback(), c.loopback) << c.id;
        EXPECT_EQ((*stream)->format().format, c.format) << c.id;
        EXPECT_EQ((*stream)->format().channels, c.channels) << c.id;
        EXPECT_EQ((*stream)->format().rate, c.rate) << c.id;
    }
    // The default ids are compared exactly; anything else must name a device.
    for (const char* id : {"Default:Output", "no-such-device"}) {
        auto stream = capture_->open(id, stop_);
        ASSERT_FALSE(stream) << id;
        EXPECT_EQ(stream.message(), "No such entity (0x00000005)");
    }
}

TEST_F(PulseCapture, DeliversWhatIsPlayedWithTimestampsNearTheClock) {
    TonePlayer tone(daemon_.server(), [](std::int64_t) { return 1.0; });
    daemon_.wait_until_flowing();
    auto opened = capture_->open("default:output", stop_);
    ASSERT_TRUE(opened) << opened.message();
    auto& stream = **opened;
    ASSERT_TRUE(stream.start());
    std::uint64_t frames = 0;
    int peak = 0;
    int timed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (;;) {
            auto packet = stream.next_packet();
            ASSERT_TRUE(packet) << packet.message();
            if (!packet->has_value()) {
                break;
            }
            const AudioPacket& p = **packet;
            EXPECT_GE(p.queued, p.frames);
            if (p.device_time) {
                ++timed;
                // The packet's first frame is recent (or, for a monitor, about
                // to be played).
                EXPECT_LT(std::llabs(*p.device_time - monotonic_hns()), 2'000'000);
            }
            frames += p.frames;
            for (std::size_t i = 0; p.data != nullptr && i + 1 < p.bytes; i += 2) {
                std::int16_t v;
                std::memcpy(&v, p.data + i, 2);
                peak = std::max(peak, std::abs(static_cast<int>(v)));
            }
            ASSERT_TRUE(stream.release_packet());
        }
    }
    // About 1.5 s of 44.1 kHz audio, carrying the tone at its level.
    EXPECT_GT(frames, 44100u);
    EXPECT_LT(frames, 44100u * 2);
    EXPECT_GT(timed, 0);
    EXPECT_NEAR(peak, 16000, 800);
}

TEST_F(PulseCapture, AVanishingServerIsAnErrorAndAMissingOneCannotBeOpened) {
    auto opened = capture_->open("default:output", stop_);
    ASSERT_TRUE(opened) << opened.message();
    ASSERT_TRUE((*opened)->start());
    daemon_.kill();
    Result<std::optional<AudioPacket>> packet = std::optional<AudioPacket>();
    for (int i = 0; i < 200 && packet; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        packet = (*opened)->next_packet();
        if (packet && packet->has_value()) {
            ASSERT_TRUE((*opened)->release_packet());
        }
    }
    ASSERT_FALSE(packet);
    EXPECT_NE(packet.message().find(" (0x"), std::string::npos) << packet.message();

    auto again = capture_->open("default:output", stop_);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.message(), "Connection refused (0x00000006)");

    daemon_.restart();
    again = capture_->open("default:output", stop_);
    EXPECT_TRUE(again) << again.message();
}

}  // namespace
}  // namespace glintora
