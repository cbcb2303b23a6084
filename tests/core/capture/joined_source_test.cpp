// "Everything except one application" as a source of several streams: which
// streams it takes, and how streams that start and stop at any time, each
// in its own format, sum onto one timeline without a gap or a shift.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio/audio_app_source.h"
#include "capture/audio/audio_source_status.h"
#include "capture/audio/audio_source_thread.h"
#include "capture/audio/timeline.h"
#include "capture/clock.h"
#include "core/capture/audio_fakes.h"

namespace glintora {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;

constexpr std::int64_t kMs = 10'000;

TEST(EverythingExceptRules, TakesEveryOtherApplicationsStreamButNoneThatWouldEcho) {
    constexpr std::uint32_t kOwn = 500;
    const auto stream = [](std::uint32_t index, std::string identity) {
        AppStream s;
        s.index = index;
        s.identity = std::move(identity);
        s.process = 1000 + index;
        s.parent = 1;
        return s;
    };
    std::vector<AppStream> streams = {stream(1, "game"), stream(2, "Chat"), stream(3, "music"),
                                      stream(4, ""), stream(5, "chat")};
    // Every stream but the excluded application's (both of them, in any
    // letter case); one without a name is someone's sound too.
    EXPECT_THAT(everything_except_streams(streams, "chat", kOwn), ElementsAre(1u, 3u, 4u));
    // An application that plays nothing leaves everything.
    EXPECT_THAT(everything_except_streams(streams, "absent", kOwn),
                ElementsAre(1u, 2u, 3u, 4u, 5u));

    struct Case {
        const char* what;
        void (*change)(AppStream&);
    };
    const Case echoes[] = {
        {"this process", [](AppStream& s) { s.process = kOwn; }},
        {"a child of this process", [](AppStream& s) { s.parent = kOwn; }},
        {"a server's loopback", [](AppStream& s) { s.from_server = true; }},
        {"a linked node", [](AppStream& s) { s.linked = true; }},
    };
    for (const auto& c : echoes) {
        std::vector<AppStream> listed = {stream(1, "game"), stream(3, "music")};
        c.change(listed[1]);
        EXPECT_THAT(everything_except_streams(listed, "chat", kOwn), ElementsAre(1u)) << c.what;
    }
    // A process id the system does not give is no match for anything.
    std::vector<AppStream> unknown = {stream(1, "game")};
    unknown[0].process = 0;
    unknown[0].parent = 0;
    EXPECT_THAT(everything_except_streams(unknown, "chat", 0), ElementsAre(1u));
}

TEST(SourceTimeline, MixInSumsStreamsWhereTheyOverlapAndFillsSilenceBetween) {
    SourceTimeline timeline(100);
    const std::vector<float> a(2 * 4, 0.25f);
    const std::vector<float> b(2 * 2, 0.5f);
    std::optional<std::int64_t> a_end;
    std::optional<std::int64_t> b_end;
    timeline.mix_in(a_end, 100, a);  // frames 100..103
    timeline.mix_in(b_end, 102, b);  // 102..103, over a
    std::optional<std::int64_t> c_end;
    timeline.mix_in(c_end, 106, b);  // 106..107, after two frames of silence
    std::optional<std::int64_t> d_end;
    timeline.mix_in(d_end, 98, b);  // 98..99: before the start, late
    const auto left = [&] {
        std::vector<float> out;
        const auto state = timeline.state();
        for (std::size_t i = 0; i < state.samples.size(); i += 2) {
            out.push_back(state.samples[i]);
        }
        return out;
    };
    EXPECT_EQ(timeline.state().start, 100);
    EXPECT_EQ(timeline.state().end, 108);
    EXPECT_THAT(left(), ElementsAre(0.25f, 0.25f, 0.75f, 0.75f, 0.0f, 0.0f, 0.5f, 0.5f));
    EXPECT_EQ(timeline.take_late_frames(), 2u);
    EXPECT_EQ(a_end, 104);
    EXPECT_EQ(b_end, 104);

    // A stream follows on from its own end when it is off by little, and
    // never sums with itself: placed 1,100 frames back, only its new frames
    // are added.
    SourceTimeline own(0);
    std::optional<std::int64_t> end;
    own.mix_in(end, 0, std::vector<float>(2 * 2'000, 0.25f));
    own.mix_in(end, 2'000 + kPushToleranceFrames - 1, std::vector<float>(2 * 100, 0.25f));
    EXPECT_EQ(end, 2'100);
    own.mix_in(end, 1'000, std::vector<float>(2 * 1'200, 0.25f));
    EXPECT_EQ(end, 2'200);
    const auto state = own.state();
    EXPECT_EQ(state.end, 2'200);
    EXPECT_THAT(state.samples, Each(0.25f));
    EXPECT_EQ(state.late_frames, 1'100u);

    // What the mixer has taken is gone; the next packet starts afresh there.
    std::array<float, kMixBlockSamples> block{};
    timeline.take_block(100, block);
    std::optional<std::int64_t> e_end;
    timeline.mix_in(e_end, 100 + kMixBlockFrames - 1, b);
    EXPECT_EQ(timeline.state().start, 100 + static_cast<std::int64_t>(kMixBlockFrames));
    EXPECT_THAT(left(), ElementsAre(0.5f));
    EXPECT_EQ(timeline.take_late_frames(), 1u);
}

// A stream's 10 ms packets as they arrive on time, with timestamps that run
// 3 % ahead of the samples and jump back by a graph cycle every half second
// (PipeWire's monitor of a sink input), and a pause of `pause` after
// packet 150. The position of each packet.
std::vector<std::int64_t> placements(bool jittery, std::int64_t pause) {
    PlacementState placement;
    placement.jittery = jittery;
    SourceStats stats;
    std::vector<std::int64_t> positions;
    for (std::int64_t i = 0; i < 300; ++i) {
        const std::int64_t played = i * 10 * kMs + (i >= 150 ? pause : 0);
        PacketTiming timing;
        timing.now = played + 10 * kMs;
        timing.queued = 480;
        timing.frames = 480;
        timing.out_frames = 480;
        timing.device_time = played + (i % 50) * 3 * kMs / 10 - (i % 2) * 2 * kMs;
        positions.push_back(place_packet(placement, stats, "Chat", timing, 0));
    }
    return positions;
}

TEST(PacketPlacement, AJitteryStreamIsPlacedByItsFramesTillItReallyPauses) {
    test::LogCapture log;
    std::vector<std::int64_t> steady;
    for (std::int64_t i = 0; i < 300; ++i) {
        steady.push_back(i * 480);
    }
    EXPECT_EQ(placements(true, 0), steady);
    // Followed by its timestamps, the same stream would leave gaps.
    EXPECT_NE(placements(false, 0), steady);

    // After a pause of 300 ms it goes on where it is heard again.
    const auto paused = placements(true, 300 * kMs);
    EXPECT_EQ(paused[149], 149 * 480);
    EXPECT_NEAR(static_cast<double>(paused[150]), 150 * 480 + 300 * 48, 480);
    EXPECT_EQ(paused[299] - paused[150], 149 * 480);
}

// A scripted "everything except" source: each stream plays one level from
// its start to its end (clock readings), in its own format, delivering 10 ms
// packets stamped with the moment their first frame was played.
class JoinedStream final : public AudioCaptureStream {
  public:
    struct Member {
        std::uint32_t number;
        float level;
        AudioStreamFormat format;
        std::int64_t from;
        std::int64_t to;
    };

    JoinedStream(test::FakeClock& clock, std::vector<Member> members) : clock_(clock) {
        for (const auto& m : members) {
            playing_.push_back({m, m.from, {}});
        }
    }

    const std::string& friendly_name() const override { return name_; }
    bool loopback() const override { return true; }
    AudioStreamFormat format() const override { return {}; }
    Status start() override { return {}; }
    bool moved() override { return false; }
    bool waiting() const override { return false; }

    Result<std::optional<AudioPacket>> next_packet() override {
        for (auto& p : playing_) {
            if (p.next + 10 * kMs > clock_.now() || p.next >= p.member.to) {
                continue;
            }
            const AudioStreamFormat& format = p.member.format;
            const std::uint32_t frames = format.rate / 100;
            const std::size_t count = static_cast<std::size_t>(frames) * format.channels;
            p.bytes.clear();
            for (std::size_t i = 0; i < count; ++i) {
                if (format.format == SampleFormat::I16) {
                    const auto v = static_cast<std::int16_t>(p.member.level * 32768.0f);
                    p.bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
                    p.bytes.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
                } else {
                    const auto* b = reinterpret_cast<const std::uint8_t*>(&p.member.level);
                    p.bytes.insert(p.bytes.end(), b, b + sizeof(float));
                }
            }
            AudioPacket packet;
            packet.data = p.bytes.data();
            packet.bytes = p.bytes.size();
            packet.frames = frames;
            packet.queued = frames;
            packet.device_time = p.next;
            packet.member = p.member.number;
            packet.member_format = format;
            p.next += 10 * kMs;
            return std::optional<AudioPacket>(packet);
        }
        return std::optional<AudioPacket>();
    }
    Status release_packet() override { return {}; }

  private:
    struct Playing {
        Member member;
        std::int64_t next;
        std::vector<std::uint8_t> bytes;
    };
    test::FakeClock& clock_;
    std::string name_ = "everything except chat";
    std::vector<Playing> playing_;
};

class OneJoinedSource final : public AudioCapture {
  public:
    OneJoinedSource(test::FakeClock& clock, std::vector<JoinedStream::Member> members)
        : clock_(clock), members_(std::move(members)) {}
    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view,
                                                     const std::atomic<bool>&) override {
        return std::unique_ptr<AudioCaptureStream>(
            std::make_unique<JoinedStream>(clock_, members_));
    }

  private:
    test::FakeClock& clock_;
    std::vector<JoinedStream::Member> members_;
};

TEST(JoinedSource, StreamsThatComeAndGoSumOnTheTimelineWhereTheyPlayed) {
    // The game plays throughout; the music (another format) starts at
    // 500 ms, quits at 1 s and is back as a new stream at 1.4 s.
    const AudioStreamFormat game{SampleFormat::F32, 2, 48'000};
    const AudioStreamFormat music{SampleFormat::I16, 1, 44'100};
    const std::vector<JoinedStream::Member> members = {
        {1, 0.25f, game, 0, 2'000 * kMs},
        {2, 0.5f, music, 500 * kMs, 1'000 * kMs},
        {3, 0.5f, music, 1'400 * kMs, 2'000 * kMs},
    };
    test::LogCapture log;
    test::FakeClock clock(0);
    std::atomic<bool> stop{false};
    clock.on_sleep = [&](std::int64_t now) {
        if (now >= 2'100 * kMs) {
            stop = true;
        }
    };
    auto timeline = std::make_shared<SourceTimeline>(0);
    auto status = std::make_shared<SourceStatusCell>();
    AudioCaptureInputs inputs{"app-except:chat", "All but chat", timeline,
                              std::make_shared<LevelCell>(), status};
    AudioCaptureServices services;
    services.capture = [&] { return std::make_unique<OneJoinedSource>(clock, members); };
    services.clock = &clock;
    services.clock_origin = [] { return std::int64_t{0}; };
    run_audio_capture(inputs, services, stop);

    const auto state = timeline->state();
    ASSERT_EQ(state.start, 0);
    // (Resampling may leave the music's last packet a frame longer.)
    ASSERT_NEAR(state.end, mix_frames_from_hns(2'000 * kMs), 2);
    // Each frame holds what played at its moment; the resampled music may
    // ramp for a frame or two at its edges.
    const auto expected = [](std::int64_t frame) {
        const std::int64_t ms = frame / 48;
        return (ms >= 500 && ms < 1'000) || ms >= 1'400 ? 0.75f : 0.25f;
    };
    const auto near_edge = [](std::int64_t frame) {
        for (const std::int64_t edge : {24'000, 48'000, 67'200}) {
            if (frame > edge - 3 && frame < edge + 3) {
                return true;
            }
        }
        return false;
    };
    std::size_t wrong = 0;
    for (std::int64_t frame = 0; frame < mix_frames_from_hns(2'000 * kMs) - 2; ++frame) {
        const float left = state.samples[static_cast<std::size_t>(frame) * 2];
        const float right = state.samples[static_cast<std::size_t>(frame) * 2 + 1];
        if (near_edge(frame)) {
            continue;
        }
        if (std::abs(left - expected(frame)) > 1e-4f || left != right) {
            if (++wrong <= 5) {
                ADD_FAILURE() << "frame " << frame << ": " << left << ", " << right;
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(state.late_frames, 0u);
    EXPECT_EQ(status->get(), SourceCondition{});
}

}  // namespace
}  // namespace glintora
