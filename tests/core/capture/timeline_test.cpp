#include "capture/audio/timeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <numeric>
#include <vector>

#include "capture/clock.h"
#include "core/capture/audio_fakes.h"

namespace glintora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Stereo frames whose left sample is `first`, `first` + 1, … and right the
// negative: every frame is recognisable after it has been moved around.
std::vector<float> numbered(std::size_t frames, float first) {
    std::vector<float> samples;
    for (std::size_t i = 0; i < frames; ++i) {
        samples.push_back(first + static_cast<float>(i));
        samples.push_back(-(first + static_cast<float>(i)));
    }
    return samples;
}

// The timeline's frames as left values, 0 for silence.
std::vector<float> lefts(const SourceTimeline& timeline) {
    const auto state = timeline.state();
    std::vector<float> values;
    for (std::size_t i = 0; i < state.samples.size(); i += 2) {
        values.push_back(state.samples[i]);
    }
    return values;
}

constexpr std::int64_t kStart = 1'000'000;

TEST(SourceTimeline, PushToleratesSmallOffsetsFillsGapsAndDropsLateData) {
    struct Case {
        const char* what;
        std::int64_t offset;     // packet position − timeline end
        std::size_t frames;      // the packet's frames
        std::int64_t end_after;  // timeline end after the push, relative to the old end
        std::size_t silence;     // frames of silence inserted before the packet
        std::size_t kept;        // frames of the packet appended
        std::uint64_t late;      // frames counted late
    };
    const Case cases[] = {
        {"5 ms after: contiguous", 240, 480, 480, 0, 480, 0},
        {"exactly the tolerance after", 480, 480, 480, 0, 480, 0},
        {"30 ms after: 30 ms of silence first", 1'440, 480, 1'920, 1'440, 480, 0},
        {"one frame beyond the tolerance after", 481, 480, 961, 481, 480, 0},
        {"5 ms before: contiguous", -240, 480, 480, 0, 480, 0},
        {"exactly the tolerance before", -480, 480, 480, 0, 480, 0},
        {"one frame beyond the tolerance before", -481, 2'000, 1'519, 0, 1'519, 481},
        {"30 ms before: loses 30 ms", -1'440, 2'000, 560, 0, 560, 1'440},
        {"ends exactly at the end", -2'000, 2'000, 0, 0, 0, 2'000},
        {"ends before the end", -3'000, 2'000, 0, 0, 0, 2'000},
        {"short packet just beyond the tolerance", -481, 480, 0, 0, 0, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SourceTimeline timeline(kStart);
        timeline.push(kStart, numbered(4'800, 1.0f));
        const std::int64_t end = kStart + 4'800;
        const std::size_t frames = c.frames;
        timeline.push(end + c.offset, numbered(frames, 10'000.0f));

        const auto state = timeline.state();
        EXPECT_EQ(state.start, kStart);
        EXPECT_EQ(state.end, end + c.end_after);
        EXPECT_EQ(state.late_frames, c.late);
        const auto values = lefts(timeline);
        ASSERT_EQ(values.size(), 4'800 + c.silence + c.kept);
        EXPECT_EQ(values[4'799], 4'800.0f);
        for (std::size_t i = 0; i < c.silence; ++i) {
            ASSERT_EQ(values[4'800 + i], 0.0f) << i;
        }
        if (c.kept > 0) {
            // The packet's first kept frame: what was late is cut from its front.
            EXPECT_EQ(values[4'800 + c.silence], 10'000.0f + static_cast<float>(frames - c.kept));
            EXPECT_EQ(values.back(), 10'000.0f + static_cast<float>(frames - 1));
        }
        EXPECT_EQ(timeline.take_late_frames(), c.late);
        EXPECT_EQ(timeline.take_late_frames(), 0u);
    }
}

TEST(SourceTimeline, RingKeepsExactlyTheNewestTenSeconds) {
    SourceTimeline timeline(kStart);
    // Eleven and a half seconds without anyone taking blocks.
    for (int n = 0; n < 552; ++n) {
        timeline.push(kStart + n * 1'000, numbered(1'000, static_cast<float>(n * 1'000)));
    }
    auto state = timeline.state();
    EXPECT_EQ(state.samples.size(), kTimelineMaxSamples);
    EXPECT_EQ(state.end, kStart + 552'000);
    EXPECT_EQ(state.start, kStart + 552'000 - 480'000);
    EXPECT_EQ(state.samples.front(), 72'000.0f);
    EXPECT_EQ(state.samples.back(), -551'999.0f);

    // A gap of minutes: silence fills the ring except for the new packet.
    const std::int64_t later = state.end + 48'000 * 300;
    timeline.push(later, numbered(100, 7.0f));
    state = timeline.state();
    EXPECT_EQ(state.samples.size(), kTimelineMaxSamples);
    EXPECT_EQ(state.end, later + 100);
    EXPECT_EQ(state.start, later + 100 - 480'000);
    EXPECT_EQ(state.samples.front(), 0.0f);
    EXPECT_EQ(state.samples[kTimelineMaxSamples - 200], 7.0f);

    // One packet longer than the whole ring keeps only its own newest part.
    SourceTimeline flooded(0);
    flooded.push(0, numbered(500'000, 0.0f));
    state = flooded.state();
    EXPECT_EQ(state.start, 20'000);
    EXPECT_EQ(state.samples.front(), 20'000.0f);
    EXPECT_EQ(state.samples.size(), kTimelineMaxSamples);
}

TEST(SourceTimeline, TakeBlockCopiesItsWindowAndDiscardsEverythingBeforeItsEnd) {
    std::array<float, kMixBlockSamples> block;

    // Data from 100 frames into the window on: the front of the window is
    // silence, the rest is the data, and the timeline starts after the window.
    SourceTimeline timeline(kStart + 100);
    timeline.push(kStart + 100, numbered(1'500, 1.0f));
    block.fill(9.0f);
    timeline.take_block(kStart, block);
    EXPECT_EQ(block[0], 0.0f);
    EXPECT_EQ(block[2 * 99 + 1], 0.0f);
    EXPECT_EQ(block[2 * 100], 1.0f);
    EXPECT_EQ(block[2 * 1023 + 1], -924.0f);
    auto state = timeline.state();
    EXPECT_EQ(state.start, kStart + 1'024);
    EXPECT_EQ(state.end, kStart + 1'600);
    EXPECT_EQ(state.samples.front(), 925.0f);

    // Data for a window already taken is late.
    timeline.push(kStart + 1'024 - 600, numbered(600, 50.0f));
    EXPECT_EQ(timeline.state().late_frames, 600u);

    // The next window has data only up to the end: silence after it.
    timeline.take_block(kStart + 1'024, block);
    EXPECT_EQ(block[0], 925.0f);
    EXPECT_EQ(block[2 * 575], 1'500.0f);
    EXPECT_EQ(block[2 * 576], 0.0f);
    state = timeline.state();
    EXPECT_EQ(state.start, kStart + 2'048);
    EXPECT_THAT(state.samples, IsEmpty());
}

TEST(SourceTimeline, TakeBlockOnAnEmptyTimelineYieldsSilenceAndMovesStartPastTheWindow) {
    std::array<float, kMixBlockSamples> block;
    block.fill(3.0f);
    SourceTimeline empty(kStart);
    empty.take_block(kStart + 5'000, block);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float s) { return s == 0.0f; }));
    EXPECT_EQ(empty.state().start, kStart + 5'000 + 1'024);
}

TEST(SourceTimeline, TakeBlockBeforeTheStartLeavesTheTimelineAlone) {
    std::array<float, kMixBlockSamples> block;
    block.fill(3.0f);
    SourceTimeline timeline(kStart);
    timeline.push(kStart, numbered(10, 1.0f));
    timeline.take_block(kStart - 1'024, block);
    EXPECT_TRUE(std::all_of(block.begin(), block.end(), [](float s) { return s == 0.0f; }));
    const auto state = timeline.state();
    EXPECT_EQ(state.start, kStart);
    EXPECT_EQ(state.samples.size(), 20u);
}

// A capture thread's numbers for one packet, 10 ms of 48 kHz.
PacketTiming packet_at(std::int64_t now, std::optional<std::int64_t> device_time) {
    PacketTiming packet;
    packet.now = now;
    packet.queued = 480;
    packet.frames = 480;
    packet.rate = 48'000;
    packet.device_time = device_time;
    packet.out_frames = 480;
    return packet;
}

constexpr std::int64_t kOrigin = 123'456'789'000;

TEST(PacketPlacement, DeviceTimestampIsUsedWithinAHundredMillisecondsOfTheEstimate) {
    test::LogCapture log;
    // now = 10 s; the estimate is 480,000 − 480 backlog frames.
    const std::int64_t now = 10 * kHnsPerSecond;
    const std::int64_t estimate = 480'000 - 480;
    struct Case {
        std::int64_t device_offset;  // device position − estimate, in frames
        std::int64_t position;
        const char* warning;  // nullptr: none
    };
    const Case cases[] = {
        {4'800, estimate + 4'800, nullptr},
        {-4'800, estimate - 4'800, nullptr},
        {4'801, estimate,
         "audio 'Mic': device timestamp off by 100 ms vs buffer position; using buffer position"},
        {-4'801, estimate,
         "audio 'Mic': device timestamp off by -100 ms vs buffer position; using buffer "
         "position"},
        {-480'000'024, estimate,
         "audio 'Mic': device timestamp off by -10000000 ms vs buffer position; using buffer "
         "position"},
    };
    std::size_t lines = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device_offset);
        PlacementState placement;
        SourceStats stats = open_source_stats(0);
        const std::int64_t device = kOrigin + hns_from_mix_frames(estimate + c.device_offset) + 1;
        EXPECT_EQ(place_packet(placement, stats, "Mic", packet_at(now, device), kOrigin),
                  c.position);
        EXPECT_EQ(placement.expected, c.position + 480);
        EXPECT_EQ(stats.max_backlog, 480);
        // The warning comes once per device open.
        place_packet(placement, stats, "Mic", packet_at(now + 100'000, device + 100'000), kOrigin);
        const auto texts = log.lines();
        if (c.warning != nullptr) {
            ASSERT_EQ(texts.size(), ++lines);
            EXPECT_EQ(texts.back(), c.warning);
            EXPECT_TRUE(placement.warned);
        } else {
            EXPECT_EQ(texts.size(), lines);
        }
    }
}

TEST(PacketPlacement, MissingAndAbsurdTimestampsFallBackToTheBufferEstimate) {
    test::LogCapture log;
    PlacementState placement;
    SourceStats stats = open_source_stats(0);
    // 44.1 kHz, 882 frames queued: backlog 960 mix frames.
    PacketTiming packet = packet_at(kHnsPerSecond, std::nullopt);
    packet.rate = 44'100;
    packet.queued = 882;
    packet.frames = 441;
    EXPECT_EQ(place_packet(placement, stats, "Speakers", packet, kOrigin), 48'000 - 960);
    EXPECT_EQ(stats.max_backlog, 960);
    EXPECT_THAT(log.lines(), ElementsAre("audio 'Speakers': device timestamp missing vs buffer "
                                         "position; using buffer position"));

    // Timestamps at the ends of the 64-bit range are handled, not overflowed.
    for (const std::int64_t device :
         {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
        for (const std::int64_t origin : {kOrigin, -kOrigin}) {
            PlacementState fresh;
            EXPECT_EQ(
                place_packet(fresh, stats, "Speakers", packet_at(kHnsPerSecond, device), origin),
                48'000 - 480);
        }
    }
}

TEST(PacketPlacement, SnapsToTheExpectedPositionUnlessDiscontinuous) {
    struct Case {
        std::int64_t drift;  // frames between the packet's own position and the expected one
        bool discontinuity;
        bool snapped;
    };
    for (const Case c :
         {Case{720, false, true}, Case{-720, false, true}, Case{959, false, true},
          Case{960, false, false}, Case{-960, false, false}, Case{720, true, false}}) {
        SCOPED_TRACE(c.drift);
        PlacementState placement;
        SourceStats stats;
        // The first packet is where its timestamp says.
        const std::int64_t first = 480'000;
        const auto at = [](std::int64_t position) {
            // A timestamp at `position`, fetched 10 ms after it.
            return packet_at(hns_from_mix_frames(position + 480) + 1,
                             kOrigin + hns_from_mix_frames(position) + 1);
        };
        EXPECT_EQ(place_packet(placement, stats, "Mic", at(first), kOrigin), first);
        PacketTiming next = at(first + 480 + c.drift);
        next.discontinuity = c.discontinuity;
        const std::int64_t position = place_packet(placement, stats, "Mic", next, kOrigin);
        EXPECT_EQ(position, c.snapped ? first + 480 : first + 480 + c.drift);
        EXPECT_EQ(placement.expected, position + 480);
    }
}

// A stream of 10 ms packets whose timestamps say each starts `offset(k)`
// frames from where the count of frames since the first puts it.
TEST(PacketPlacement, FollowsALastingOffsetWhileSettlingAndIgnoresJitterLater) {
    struct Case {
        const char* what;
        std::function<std::int64_t(int)> offset;
        int moves;               // times the position left the count
        std::int64_t final_gap;  // last packet's timestamp minus its position
    };
    const auto jitter = [](int k) -> std::int64_t { return k == 0 ? 0 : k % 2 == 0 ? -700 : 700; };
    const Case cases[] = {
        // PulseAudio's reports settle after the anchor: 12 ms earlier.
        {"settles early", [](int k) -> std::int64_t { return k == 0 ? 0 : -576; }, 2, 0},
        {"settles late", [](int k) -> std::int64_t { return k < 50 ? 0 : 700; }, 2, 0},
        {"jitters", jitter, 0, 700},
        // After the first seconds a lasting offset under the snap distance
        // is jitter's mean, not a reason to break the sound.
        {"offset after settling",
         [](int k) -> std::int64_t { return k < 600 ? 0 : 800 + (k % 2 == 0 ? 100 : -100); }, 0,
         700},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PlacementState placement;
        SourceStats stats;
        const std::int64_t first = 480'000;
        int moves = 0;
        std::int64_t gap = 0;
        for (int k = 0; k < 2'000; ++k) {
            const std::int64_t counted = first + 480 * static_cast<std::int64_t>(k);
            const std::int64_t device = counted + c.offset(k);
            const auto expected = placement.expected;
            const std::int64_t position =
                place_packet(placement, stats, "Mic",
                             packet_at(hns_from_mix_frames(device + 480) + 1,
                                       kOrigin + hns_from_mix_frames(device) + 1),
                             kOrigin);
            if (expected && position != *expected) {
                ++moves;
                // One step by the mean offset, more than the threshold.
                EXPECT_GT(std::abs(position - *expected), kDriftCorrectionFrames) << k;
            }
            gap = device - position;
        }
        EXPECT_EQ(moves, c.moves);
        EXPECT_NEAR(gap, c.final_gap, kDriftCorrectionFrames);
    }
}

// Where frames were lost both the timestamp and the arrival say so; where
// only the timestamp moves, the count holds. The packets arrive 1,600
// frames after their frames were made (the server's own buffering) with a
// few hundred frames of noise.
TEST(PacketPlacement, FollowsLostFramesButNotTimestampsThatWanderAlone) {
    struct Case {
        const char* what;
        std::function<std::int64_t(int)> timestamp_off;  // from the frame's true time
        std::int64_t lost_at_packet;                     // -1: none
        std::int64_t widest_move;                        // frames; 0: none
        std::int64_t total_move;
        bool wandering;
    };
    const Case cases[] = {
        // PipeWire's monitor on a loaded machine: 3 % ahead of the samples.
        // While settling the count may follow it a little, never as far as
        // the snap distance.
        {"timestamps run ahead",
         [](int k) -> std::int64_t { return k < 20 ? 0 : (k - 20) * 480 * 3 / 100; }, -1,
         kDriftCorrectionFrames + 50, kSnapFrames, true},
        {"timestamps unusable", [](int k) -> std::int64_t { return k < 100 ? 0 : 480'000; }, -1, 0,
         0, false},
        {"30 ms lost without a flag", [](int) -> std::int64_t { return 0; }, 300, 1'440, 1'440,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::LogCapture log;
        PlacementState placement;
        SourceStats stats;
        std::vector<std::int64_t> moves;
        for (int k = 0; k < 1'000; ++k) {
            const std::int64_t made = 480'000 + 480 * static_cast<std::int64_t>(k) +
                                      (c.lost_at_packet >= 0 && k >= c.lost_at_packet ? 1'440 : 0);
            const std::int64_t noise = (k * 7919) % 601 - 300;
            const auto expected = placement.expected;
            const std::int64_t position = place_packet(
                placement, stats, "Desktop Audio",
                packet_at(hns_from_mix_frames(made + 480 + 1'600 + noise) + 1,
                          kOrigin + hns_from_mix_frames(made + c.timestamp_off(k)) + 1),
                kOrigin);
            if (expected && position != *expected) {
                moves.push_back(position - *expected);
            }
        }
        std::int64_t widest = 0;
        for (const std::int64_t move : moves) {
            widest = std::max(widest, std::abs(move));
        }
        const std::int64_t total = std::accumulate(moves.begin(), moves.end(), std::int64_t{0});
        if (c.widest_move == c.total_move) {
            EXPECT_EQ(moves, (c.total_move == 0 ? std::vector<std::int64_t>{}
                                                : std::vector<std::int64_t>{c.total_move}));
        } else {
            EXPECT_LE(widest, c.widest_move);
            EXPECT_LT(std::abs(total), c.total_move);
        }
        EXPECT_EQ(placement.jittery, c.wandering);
        const auto lines = log.lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "audio 'Desktop Audio': device timestamps wander from the samples; "
                             "placing by the count"),
                  c.wandering ? 1 : 0);
    }
}

TEST(SourceReport, WritesItsLineOnlyWhenDueAndStartsAFreshPeriod) {
    test::LogCapture log;
    SourceTimeline timeline(0);
    timeline.push(0, numbered(4'800, 0.0f));
    timeline.push(0, numbered(1'440, 0.0f));  // all late: 30 ms
    SourceStats stats = open_source_stats(5 * kHnsPerSecond);
    stats.packets = 3'000;
    stats.peak = 0.51249f;
    stats.max_backlog = 959;

    report(timeline, stats, "Game", 35 * kHnsPerSecond);  // exactly due: not yet
    EXPECT_THAT(log.lines(), IsEmpty());
    report(timeline, stats, "Game", 35 * kHnsPerSecond + 1);
    EXPECT_THAT(log.lines(), ElementsAre("audio 'Game': captured 3000 packets, peak 0.512, max "
                                         "backlog 19 ms, 30 ms dropped as late"));
    EXPECT_EQ(stats.packets, 0u);
    EXPECT_EQ(stats.peak, 0.0f);
    EXPECT_EQ(stats.max_backlog, 0);
    EXPECT_EQ(stats.next_report, 65 * kHnsPerSecond + 1);
    EXPECT_EQ(timeline.state().late_frames, 0u);

    report(timeline, stats, "Game", 65 * kHnsPerSecond + 2);
    EXPECT_EQ(log.lines().back(),
              "audio 'Game': captured 0 packets, peak 0.000, max backlog 0 ms, 0 ms dropped as "
              "late");
}

}  // namespace
}  // namespace glintora
