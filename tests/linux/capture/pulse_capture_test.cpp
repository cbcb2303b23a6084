/*
 * Runs the audio capture device against live sound servers started for the tests. An id is opened
 * into a stream, the stream is started, and a polling loop then drains it: each packet must be
 * released before the next is fetched. next_packet has three outcomes: a failed result means the
 * stream is broken, a success holding nothing means the queue is empty for now, and a success
 * holding a packet gives its frames. The fixture's tests share one PulseAudio daemon setup, while
 * the stall tests run one template against two kinds of server, each with its own daemon.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "capture/audio/audio_source_device.h"
#include "support/pipewire_pulse_daemon.h"
#include "support/pulse_daemon.h"
#include "support/scoped_env.h"
#include "support/tone_player.h"

namespace glintora {
namespace {

using test::monotonic_hns;
using test::PipeWirePulseDaemon;
using test::PulseDaemon;
using test::ScopedEnv;
using test::TonePlayer;

// Member order matters: the daemon must exist before its address goes into PULSE_SERVER, and both
// come before the capture object. Destruction runs in reverse, so the capture goes first, while
// the stop flag and the daemon are still there.
class PulseCapture : public ::testing::Test {
  protected:
    // The extra sink differs from the default one in rate, format and channel count, so opening
    // the wrong device shows up in more than its name.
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
    // True when the id names a sink, whose output is then recorded. A monitor named directly as a
    // source gives false, although "second" and "second.monitor" share one format.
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
    // The level is constant, so the peak measured below does not depend on which moments the
    // reading covers.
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
            // The queued count includes the packet in hand, so it can equal the packet's frames
            // but not be less.
            EXPECT_GE(p.queued, p.frames);
            if (p.device_time) {
                // Times are in units of 100 ns, so the 2'000'000 below allows 200 ms either way.
                ++timed;
                // The packet's first frame is recent (or, for a monitor, about
                // to be played).
                EXPECT_LT(std::llabs(*p.device_time - monotonic_hns()), 2'000'000);
            }
            frames += p.frames;
            // A packet may carry frames without data; those count towards the total but have no
            // samples to scan. Stepping by 2 bytes visits the 16-bit samples of both channels.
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
    // 1.5 s is 66,150 frames, so the bounds of 44,100 and 88,200 leave half a second on each side.
    EXPECT_LT(frames, 44100u * 2);
    // Device times are optional; without this, a stream that gave none would pass the clock check
    // unseen.
    EXPECT_GT(timed, 0);
    EXPECT_NEAR(peak, 16000, 800);
}

TEST_F(PulseCapture, AVanishingServerIsAnErrorAndAMissingOneCannotBeOpened) {
    auto opened = capture_->open("default:output", stop_);
    ASSERT_TRUE(opened) << opened.message();
    ASSERT_TRUE((*opened)->start());
    daemon_.kill();
    // Starts as a success holding no packet, so that the loop's condition lets the first round
    // run.
    Result<std::optional<AudioPacket>> packet = std::optional<AudioPacket>();
    // Packets may still arrive after the kill, so the failure gets up to 200 rounds of 5 ms, about
    // 1 s, to appear.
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
    // PULSE_SERVER is unchanged, so the same capture object has to reach the restarted daemon at
    // the old address.
    again = capture_->open("default:output", stop_);
    EXPECT_TRUE(again) << again.message();
}

// Reads the default output's packets for `milliseconds`; returns the
// frames they held.
std::uint64_t read_for(AudioCaptureStream& stream, int milliseconds) {
    std::uint64_t frames = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        for (;;) {
            auto packet = stream.next_packet();
            // ASSERT_TRUE needs a function returning void, so a failure is only recorded here; the
            // break below then leaves the inner loop, and polling goes on until the deadline.
            EXPECT_TRUE(packet) << packet.message();
            if (!packet || !packet->has_value()) {
                break;
            }
            frames += (**packet).frames;
            EXPECT_TRUE(stream.release_packet());
        }
    }
    return frames;
}

// A capture thread held up (a busy machine) for less than the mixer waits
// for late packets loses nothing: the server keeps what it recorded
// meanwhile. (With a 200 ms buffer PulseAudio kept the newest 200 ms of it,
// PipeWire's pulse server only 100 ms.)
template <class Daemon>
void a_late_reader_loses_nothing(const Daemon& daemon) {
    ScopedEnv server("PULSE_SERVER", daemon.server());
    TonePlayer tone(daemon.server(), [](std::int64_t) { return 1.0; });
    // Reads a little from the monitor first: head ends after 1764 bytes, which is 10 ms of parec's
    // default 16-bit stereo at 44.1 kHz, and timeout ends parec after 5 s if no sound comes.
    daemon.run_tool(
        "timeout 5 parec --raw -d glintora_test.monitor --latency-msec=10 | "
        "head -c 1764 >/dev/null");
    std::atomic<bool> stop{false};
    auto capture = create_audio_capture();
    auto opened = capture->open("default:output", stop);
    ASSERT_TRUE(opened) << opened.message();
    auto& stream = **opened;
    ASSERT_TRUE(stream.start());
    // This first second is not measured. It also empties the queue, so the first stall starts
    // without a backlog.
    read_for(stream, 1000);
    for (const int stall_ms : {300, 450}) {
        const std::int64_t from = monotonic_hns();
        std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
        // The 700 ms must cover both the backlog and the sound arriving meanwhile. After a 300 ms
        // stall about 1000 ms have passed, or 44,100 frames at 44.1 kHz; losing 100 ms would leave
        // 900 ms, outside the tolerance of 30.
        const std::uint64_t frames = read_for(stream, 700);
        const double elapsed_ms = static_cast<double>(monotonic_hns() - from) / 10'000;
        const double read_ms = static_cast<double>(frames) * 1000 / stream.format().rate;
        std::cout << "[ stall    ] " << stall_ms << " ms: " << elapsed_ms - read_ms
                  << " ms of sound missing\n";
        // The difference is the stream's latency changing, a few ms.
        EXPECT_NEAR(read_ms, elapsed_ms, 30) << "after " << stall_ms << " ms";
    }
}

TEST(PulseCaptureStall, ALateReaderLosesNothingOnPulseAudio) {
    // The temporary daemon lives until the call returns, so it outlasts the stream, the tone and
    // the environment change inside.
    a_late_reader_loses_nothing(PulseDaemon());
}

TEST(PulseCaptureStall, ALateReaderLosesNothingOnPipeWire) {
    a_late_reader_loses_nothing(PipeWirePulseDaemon());
}

}  // namespace
}  // namespace glintora
