/*
 * Runs the audio mixer against simulated sources, a simulated clock and recording encoders and
 * sinks, then compares the 16-bit blocks it encodes with worked-out values. Samples enter one
 * timeline per source, either through the convert, place, meter and push steps of a capture thread
 * or directly as constants; the mixer takes them in blocks of 1,024 frames, applies the volume
 * cells and hands the blocks to the encoders. In several tests the clock's sleep callback delivers
 * the audio and raises the stop flag, so one thread is enough. Others step the mixer by position
 * without a clock, and the last one uses real threads.
 */
#include "capture/audio/mixer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>
#include <thread>
#include <vector>

#include "core/capture/audio_fakes.h"

namespace glintora {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::IsEmpty;

// Offset between the device's timestamps and the mixer's clock. It is added to the packet's device
// time and also passed to place_packet, so positions come out right only if the placement takes it
// off again.
constexpr std::int64_t kOrigin = 987'654'321;

// One simulated capture device feeding its timeline the way a capture thread
// does: convert, place by the device timestamp, meter, push.
struct SimulatedSource {
    // Tests fill these fields with designated initializers, which must follow declaration order
    // and need the struct to stay an aggregate: reordering the fields or adding a constructor
    // breaks those tests.
    std::string name;
    SampleFormat format = SampleFormat::F32;
    std::uint16_t channels = 2;
    std::uint32_t rate = 48'000;
    std::uint32_t packet_frames = 480;
    std::int64_t first_frame_time = 0;  // clock reading of the device's first frame
    // The largest time there is, so by default the source delivers without end.
    std::int64_t stop_delivering = std::numeric_limits<std::int64_t>::max();
    bool silent = false;            // packets flagged silent by the device
    bool expect_contiguous = true;  // each packet placed right after the previous one
    std::function<float(std::uint64_t device_frame)> signal = [](std::uint64_t) { return 0.0f; };

    // Null until open() runs; deliver_until pushes through it without a check, so open() has to
    // come first.
    std::shared_ptr<SourceTimeline> timeline{};
    std::shared_ptr<LevelCell> level = std::make_shared<LevelCell>();
    SourceConverter converter{};
    PlacementState placement{};
    SourceStats stats{};
    std::uint64_t sent = 0;                  // device frames delivered so far
    std::map<std::int64_t, float> pushed{};  // mix frame → left sample pushed
    // Minus one means that no packet has been placed yet, so the first one has nothing to be
    // compared with.
    std::int64_t next_position = -1;

    void open(std::int64_t start_position) {
        timeline = std::make_shared<SourceTimeline>(start_position);
        converter = converter_open(format, channels, rate);
    }

    // Delivers every packet whose last frame the device has recorded by `now`.
    void deliver_until(std::int64_t now) {
        // Worked out from the total frame count each time, so the rounding of the division does
        // not add up over packets. A packet of 441 frames at 44,100 Hz lasts 441 × 10,000,000 /
        // 44,100 = 100,000 units of 100 ns, or 10 ms.
        const auto frame_time = [&](std::uint64_t frame) {
            return first_frame_time + static_cast<std::int64_t>(frame * 10'000'000 / rate);
        };
        // The packet's end is held against now but its start against stop_delivering, so a packet
        // begun before the stop goes out whole. For the tone that stops after 2 s the last one
        // starts at 1.99 s, which makes 200 packets or 88,200 device frames.
        while (frame_time(sent + packet_frames) <= now && frame_time(sent) < stop_delivering) {
            std::vector<float> samples;
            for (std::uint32_t i = 0; i < packet_frames; ++i) {
                const float value = signal(sent + i);
                for (std::uint16_t c = 0; c < channels; ++c) {
                    samples.push_back(value);
                }
            }
            std::vector<std::uint8_t> bytes(samples.size() * sizeof(float));
            std::memcpy(bytes.data(), samples.data(), bytes.size());
            if (silent) {
                // Just a frame count is handed over, no bytes: the converter makes up the silence,
                // and the packet still takes up its time on the timeline.
                convert_packet(converter, std::nullopt, packet_frames);
            } else {
                convert_packet(converter, std::span<const std::uint8_t>(bytes), packet_frames);
            }
            PacketTiming packet;
            packet.now = now;
            packet.queued = packet_frames;
            packet.frames = packet_frames;
            packet.rate = rate;
            packet.device_time = kOrigin + frame_time(sent);
            // Has to be read after convert_packet, since the converted length differs from the
            // packet's when the rate is not 48 kHz: 441 frames at 44,100 Hz last as long as 480
            // mix frames.
            packet.out_frames = output_frames(converter);
            const std::int64_t position = place_packet(placement, stats, name, packet, kOrigin);
            // Metered without the volume, which the mixer applies later; this is why a muted
            // source still shows a level.
            measure(converter.output, stats, *level);
            timeline->push(position, converter.output);
            ++stats.packets;
            for (std::size_t i = 0; i < output_frames(converter); ++i) {
                // The output is interleaved stereo whatever the device's channel count, so index 2
                // × i is the left sample of frame i.
                pushed[position + static_cast<std::int64_t>(i)] = converter.output[2 * i];
            }
            // A gap or an overlap of even one frame between two packets fails here.
            if (expect_contiguous && next_position >= 0) {
                EXPECT_EQ(position, next_position) << name << ": packets not contiguous";
            }
            next_position = position + static_cast<std::int64_t>(output_frames(converter));
            sent += packet_frames;
        }
    }
};

// Two samples per frame, so this is a whole stereo block of one value.
std::vector<std::int16_t> block_of(std::int16_t value) {
    return std::vector<std::int16_t>(2 * kAacBlockFrames, value);
}

// Three sources on a simulated clock: one silent, one whose device never
// opened, and a 44.1 kHz tone that stops after two seconds.
TEST(AudioMixer, SimulatedRunGivesEveryTrackOneBlockPer1024FramesWithTheMixOfTheSources) {
    // Three units past a full second. A frame at 48 kHz lasts about 208 units, so the run starts
    // between two frames and the conversion to mix frames has to round.
    const std::int64_t t0 = 7 * kHnsPerSecond + 3;
    const std::int64_t start = mix_frames_from_hns(t0);
    test::FakeClock clock(t0);

    SimulatedSource silent{
        .name = "Mic", .format = SampleFormat::I16, .first_frame_time = t0, .silent = true};
    // Opened below but never asked to deliver: its timeline stays empty, and the mixer has to
    // supply the silence for its track.
    SimulatedSource broken{.name = "USB headset"};
    SimulatedSource tone{.name = "Game",
                         .rate = 44'100,
                         .packet_frames = 441,
                         .first_frame_time = t0,
                         .stop_delivering = t0 + 2 * kHnsPerSecond};
    tone.signal = [](std::uint64_t frame) {
        return 0.9f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f *
                               static_cast<float>(frame) / 44'100.0f);
    };
    for (auto* source : {&silent, &broken, &tone}) {
        source->open(start);
    }
    const std::vector<float> volumes = {0.8f, 1.0f, 0.5f};

    MixerInputs inputs;
    inputs.sources = {{silent.timeline, std::make_shared<VolumeCell>(volumes[0])},
                      {broken.timeline, std::make_shared<VolumeCell>(volumes[1])},
                      {tone.timeline, std::make_shared<VolumeCell>(volumes[2])}};
    // Four tracks: the mix first, then the three sources in the order of inputs.sources.
    auto sink = std::make_shared<test::RecordingSink>(4);
    inputs.sink = sink;
    inputs.start_position = start;
    inputs.bitrate_kbps = 192;
    inputs.per_source = true;

    std::atomic<bool> stop{false};
    const std::int64_t finish = t0 + 4 * kHnsPerSecond;
    // Called from the mixer's own sleep, so the audio up to now is in the timelines before the
    // next pass begins.
    clock.on_sleep = [&](std::int64_t now) {
        silent.deliver_until(now);
        tone.deliver_until(now);
        if (now >= finish) {
            stop = true;
        }
    };
    test::RecordingEncoders made;
    run_audio_mixer(inputs, clock, stop, made.factory());

    // Every 20 ms pass, until the pass that saw the stop.
    EXPECT_EQ(clock.now(), finish);
    ASSERT_EQ(made.count(), 4u);
    EXPECT_THAT(made.bitrates(), ElementsAre(192u, 192u, 192u, 192u));
    // The mixer stays kMixerDelayFrames behind the clock and encodes whole blocks. Four seconds
    // are 192,000 mix frames; less the delay, 164 blocks or 167,936 frames fit, and the division
    // drops the remainder.
    const std::int64_t blocks = (mix_frames_from_hns(finish) - kMixerDelayFrames - start) / 1'024;
    EXPECT_EQ(blocks, 164);
    for (std::size_t track = 0; track < 4; ++track) {
        SCOPED_TRACE(track);
        const auto& encoded = made.blocks(track);
        ASSERT_EQ(encoded.size(), static_cast<std::size_t>(blocks));
        const auto stored = sink->track(track);
        ASSERT_EQ(stored.size(), encoded.size());
        for (std::int64_t k = 0; k < blocks; ++k) {
            // Times follow from the block's index, not from the moment of encoding: block 10
            // begins exactly 10,240 frames after the start.
            const std::int64_t time = block_time_hns(start + k * 1'024);
            ASSERT_EQ(encoded[k].time, time) << k;
            ASSERT_EQ(stored[k].pts, time) << k;
        }
    }

    // The silent and the never-opened source are silence on their tracks.
    for (std::size_t track : {1u, 2u}) {
        for (const auto& block : made.blocks(track)) {
            ASSERT_EQ(block.pcm, block_of(0)) << track;
        }
    }
    // The tone, after its volume, is on its own track and is the whole mix;
    // after it stopped both carry silence.
    const std::int64_t tone_end = tone.next_position;
    // Two seconds of tone are 96,000 mix frames; the lower bound leaves room for a resampler that
    // gives slightly fewer.
    EXPECT_GT(tone_end, start + 95'000);
    std::size_t silent_blocks = 0;
    for (std::int64_t k = 0; k < blocks; ++k) {
        const auto& mix = made.blocks(0)[k].pcm;
        const auto& own = made.blocks(3)[k].pcm;
        // The other two sources add zeros, and the tone peaks at 0.9 × 0.5 = 0.45, far from
        // clipping, so the sum must equal the tone's own track sample for sample.
        ASSERT_EQ(mix, own) << k;
        for (std::size_t frame = 0; frame < kAacBlockFrames; ++frame) {
            const std::int64_t position = start + k * 1'024 + static_cast<std::int64_t>(frame);
            const auto pushed = tone.pushed.find(position);
            // A frame the tone never pushed counts as silence, which covers the time after its end
            // without a separate case.
            const float source = pushed == tone.pushed.end() ? 0.0f : pushed->second;
            ASSERT_EQ(mix[2 * frame], pcm_from_float(source * volumes[2])) << position;
        }
        // Counts the blocks that reach past the tone's end, a partly filled one included. With an
        // end at 96,000 frames these are blocks 93 to 163, 71 in all, so the bound below makes
        // sure that a long silent stretch was tested.
        silent_blocks += start + (k + 1) * 1'024 <= tone_end ? 0 : 1;
        if (start + k * 1'024 >= tone_end) {
            ASSERT_EQ(mix, block_of(0)) << k;
        }
    }
    EXPECT_GE(silent_blocks, 70u);
    // The tone's level is measured before its volume.
    const std::vector<std::shared_ptr<LevelCell>> levels = {silent.level, broken.level, tone.level};
    const auto read = read_levels(levels);
    EXPECT_EQ(read[0], 0.0f);
    EXPECT_EQ(read[1], 0.0f);
    // 0.9 is the sine's amplitude; measured after the volume it would read 0.45. The tolerance
    // leaves room for the resampling from 44.1 kHz.
    EXPECT_NEAR(read[2], 0.9f, 0.01f);
}

// Two loud sources and a muted one, 48 kHz constants, pushed straight into
// their timelines every pass.
struct ConstantSources {
    std::vector<float> values;
    std::vector<std::shared_ptr<SourceTimeline>> timelines;
    std::vector<std::shared_ptr<VolumeCell>> volumes;
    std::vector<std::shared_ptr<LevelCell>> levels;
    // Mix frame up to which the timelines are filled. The sources share it, so they advance
    // together.
    std::int64_t pushed_until;

    // volume_values needs an entry for each constant, but in_mix may be shorter: sources beyond
    // its end are in the mix.
    ConstantSources(std::vector<float> constants, std::vector<float> volume_values,
                    std::int64_t start, std::vector<bool> in_mix = {})
        : values(std::move(constants)), pushed_until(start) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            timelines.push_back(std::make_shared<SourceTimeline>(start));
            volumes.push_back(
                std::make_shared<VolumeCell>(volume_values[i], i >= in_mix.size() || in_mix[i]));
            levels.push_back(std::make_shared<LevelCell>());
        }
    }
    // Passes on the very cells the test holds, so a volume stored during a run reaches the mixer.
    // Separate tracks are asked for from two sources up.
    MixerInputs inputs(std::shared_ptr<AudioTrackSink> sink, std::int64_t start) const {
        MixerInputs made;
        for (std::size_t i = 0; i < values.size(); ++i) {
            made.sources.push_back({timelines[i], volumes[i]});
        }
        made.sink = std::move(sink);
        made.start_position = start;
        made.per_source = values.size() >= 2;
        return made;
    }
    void push_until(std::int64_t position) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The position must not be lower than the last one, because the difference is turned
            // into an unsigned size.
            const std::vector<float> samples(2 * static_cast<std::size_t>(position - pushed_until),
                                             values[i]);
            SourceStats stats;
            measure(samples, stats, *levels[i]);
            timelines[i]->push(pushed_until, samples);
        }
        pushed_until = position;
    }
};

TEST(AudioMixer, SumsAfterVolumeClipsOnlyAt16BitAndAppliesVolumeChangesFromTheNextBlock) {
    const std::int64_t t0 = 3 * kHnsPerSecond;
    const std::int64_t start = mix_frames_from_hns(t0);
    test::FakeClock clock(t0);
    ConstantSources sources({0.6f, 0.5f, 0.9f}, {1.0f, 1.0f, 0.0f}, start);
    auto sink = std::make_shared<test::RecordingSink>(4);
    test::RecordingEncoders made;
    std::atomic<bool> stop{false};
    std::size_t blocks_before_change = 0;
    clock.on_sleep = [&](std::int64_t now) {
        sources.push_until(mix_frames_from_hns(now));
        // The equality relies on the 20 ms passes, 100 of which land exactly on two seconds.
        // Blocks encoded so far keep the old volume; frames pushed but still waiting take the new
        // one, since the volume is applied when a block is mixed.
        if (now == t0 + 2 * kHnsPerSecond) {
            blocks_before_change = made.blocks(0).size();
            sources.volumes[1]->store(0.5f);
        }
        stop = now >= t0 + 3 * kHnsPerSecond;
    };
    run_audio_mixer(sources.inputs(sink, start), clock, stop, made.factory());

    ASSERT_EQ(made.count(), 4u);
    const std::size_t blocks = made.blocks(0).size();
    ASSERT_GT(blocks_before_change, 10u);
    ASSERT_GT(blocks, blocks_before_change + 10);
    for (std::size_t k = 0; k < blocks; ++k) {
        SCOPED_TRACE(k);
        // From this block on the second source plays at 0.5 × 0.5 = 0.25, so the mix falls from
        // 1.1 to 0.85, which is 27,851 of 32,767 and no longer clips.
        const bool changed = k >= blocks_before_change;
        ASSERT_EQ(made.blocks(1)[k].pcm, block_of(19'660));  // 0.6 × 32767
        // 0.5 × 32,767 = 16,383.5 and 0.25 × 32,767 = 8,191.75: the conversion cuts the fraction
        // off instead of rounding.
        ASSERT_EQ(made.blocks(2)[k].pcm, block_of(changed ? 8'191 : 16'383));
        ASSERT_EQ(made.blocks(3)[k].pcm, block_of(0));  // muted
        // 1.1 before the change: beyond full scale, clipped here only.
        ASSERT_EQ(made.blocks(0)[k].pcm, block_of(changed ? 27'851 : 32'767));
    }
    // A muted source is still metered, before its volume.
    EXPECT_THAT(read_levels(sources.levels), ElementsAre(0.6f, 0.5f, 0.9f));
}

// What the mixed track and each source's own track carry, by whether the
// sources are in the mix: the own tracks always have their source at its
// volume; the mix only the sources in it.
TEST(AudioMixer, SourcesLeftOutOfTheMixKeepTheirOwnTracks) {
    struct Case {
        const char* what;
        std::vector<float> values;
        std::vector<float> volumes;
        std::vector<bool> in_mix;
        std::vector<std::int16_t> tracks;  // the mix first when there are two or more
    };
    // The values are powers of two, so their sums are exact before scaling. With the second source
    // out, 0.5 + 0.125 = 0.625, and 0.625 × 32,767 = 20,479.4 is cut to 20,479.
    const Case cases[] = {
        {"all in",
         {0.5f, 0.25f, 0.125f},
         {1, 1, 1},
         {true, true, true},
         {28'671, 16'383, 8'191, 4'095}},
        {"the second out",
         {0.5f, 0.25f, 0.125f},
         {1, 1, 1},
         {true, false, true},
         {20'479, 16'383, 8'191, 4'095}},
        {"out at half volume", {0.5f, 0.5f}, {1, 0.5f}, {true, false}, {16'383, 16'383, 8'191}},
        {"out and muted", {0.5f, 0.5f}, {1, 0}, {true, false}, {16'383, 16'383, 0}},
        {"none in: a silent mix", {0.5f, 0.25f}, {1, 1}, {false, false}, {0, 16'383, 8'191}},
        {"a lone source has no mix to leave", {0.5f}, {0.5f}, {false}, {8'191}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConstantSources sources(c.values, c.volumes, 0, c.in_mix);
        auto sink = std::make_shared<test::RecordingSink>(c.tracks.size());
        test::RecordingEncoders made;
        auto mixer = AudioMixer::open(sources.inputs(sink, 0), made.factory());
        ASSERT_TRUE(mixer) << mixer.message();
        // Two sources need three encoders, the mix included, while a lone source needs one.
        ASSERT_EQ(made.count(), c.tracks.size());
        sources.push_until(4 * 1'024);
        mixer->mix_until(4 * 1'024);
        for (std::size_t t = 0; t < c.tracks.size(); ++t) {
            ASSERT_EQ(made.blocks(t).size(), 4u) << t;
            for (const auto& block : made.blocks(t)) {
                ASSERT_EQ(block.pcm, block_of(c.tracks[t])) << t;
            }
            EXPECT_EQ(sink->track(t).size(), 4u) << t;
        }
    }
}

TEST(AudioMixer, ASourceLeavesAndRejoinsTheMixFromTheNextBlock) {
    ConstantSources sources({0.5f, 0.25f}, {1.0f, 1.0f}, 0);
    auto sink = std::make_shared<test::RecordingSink>(3);
    test::RecordingEncoders made;
    auto mixer = AudioMixer::open(sources.inputs(sink, 0), made.factory());
    ASSERT_TRUE(mixer) << mixer.message();
    // All six blocks are in the timelines before the first change, so what counts is the cell's
    // state when a block is mixed, not when its samples were pushed.
    sources.push_until(6 * 1'024);
    mixer->mix_until(2 * 1'024);
    sources.volumes[1]->store_in_mix(false);
    mixer->mix_until(4 * 1'024);
    sources.volumes[1]->store_in_mix(true);
    mixer->mix_until(6 * 1'024);
    // Both sources together give 0.75, or 24,575; the first alone gives 0.5, or 16,383. The second
    // source's own track stays at 0.25 throughout.
    const std::int16_t mix[] = {24'575, 24'575, 16'383, 16'383, 24'575, 24'575};
    for (std::size_t k = 0; k < 6; ++k) {
        EXPECT_EQ(made.blocks(0)[k].pcm, block_of(mix[k])) << k;
        EXPECT_EQ(made.blocks(2)[k].pcm, block_of(8'191)) << k;
    }
    // The peaks follow what each track carried.
    EXPECT_THAT(mixer->peaks(), ElementsAre(0.75f, 0.5f, 0.25f));
}

TEST(AudioMixer, OneSourceRunsOneEncoderWhoseTrackCarriesTheSourceAfterItsVolume) {
    const std::int64_t t0 = kHnsPerSecond;
    const std::int64_t start = mix_frames_from_hns(t0);
    test::FakeClock clock(t0);
    ConstantSources sources({0.5f}, {0.5f}, start);
    auto sink = std::make_shared<test::RecordingSink>(1);
    test::RecordingEncoders made;
    std::atomic<bool> stop{false};
    clock.on_sleep = [&](std::int64_t now) {
        sources.push_until(mix_frames_from_hns(now));
        stop = now >= t0 + kHnsPerSecond;
    };
    run_audio_mixer(sources.inputs(sink, start), clock, stop, made.factory());
    ASSERT_EQ(made.count(), 1u);
    ASSERT_FALSE(made.blocks(0).empty());
    for (const auto& block : made.blocks(0)) {
        // 0.5 × 0.5 = 0.25 of 32,767, cut to 8,191.
        ASSERT_EQ(block.pcm, block_of(8'191));
    }
    EXPECT_EQ(sink->track(0).size(), made.blocks(0).size());
}

TEST(AudioMixer, EndsAtOnceWhenAnEncoderCannotBeMade) {
    test::LogCapture log;
    test::FakeClock clock(kHnsPerSecond);
    ConstantSources sources({0.5f, 0.5f, 0.5f}, {1.0f, 1.0f, 1.0f}, 48'000);
    auto sink = std::make_shared<test::RecordingSink>(4);
    test::RecordingEncoders made;
    // Three sources call for four encoders, so at least one is made before the refusal. The mixer
    // must still give up as a whole, without a sleep and without a call to the sink.
    made.refuse_creation_of = 2;
    std::atomic<bool> stop{false};
    run_audio_mixer(sources.inputs(sink, 48'000), clock, stop, made.factory());
    EXPECT_THAT(log.lines(), ElementsAre("AAC encoder unavailable: no AAC encoder"));
    EXPECT_EQ(clock.sleeps(), 0);
    EXPECT_EQ(sink->calls(), 0u);
}

TEST(AudioMixer, ReportsPeaksAndBufferedPacketsEveryThirtySeconds) {
    test::LogCapture log;
    ConstantSources sources({0.6f, -0.5f, 0.9f}, {1.0f, 1.0f, 0.0f}, 0);
    auto sink = std::make_shared<test::RecordingSink>(4);
    test::RecordingEncoders made;
    auto mixer = AudioMixer::open(sources.inputs(sink, 0), made.factory());
    ASSERT_TRUE(mixer) << mixer.message();
    EXPECT_EQ(mixer->encoder_count(), 4u);
    // The thirty seconds count from 5 s, and a report is due once they have been exceeded: exactly
    // 35 s is still too early.
    mixer->start_reports(5 * kHnsPerSecond);
    sources.push_until(10 * 1'024);
    // 1,023 frames past the tenth block are one short of another, so the position stays on the
    // block boundary.
    mixer->mix_until(10 * 1'024 + 1'023);
    EXPECT_EQ(mixer->position(), 10 * 1'024);
    // Magnitudes, after volume; the mix is 0.6 − 0.5.
    EXPECT_THAT(mixer->peaks(), ElementsAre(FloatEq(0.1f), 0.6f, 0.5f, 0.0f));

    mixer->report_if_due(35 * kHnsPerSecond);
    EXPECT_THAT(log.lines(), IsEmpty());
    mixer->report_if_due(35 * kHnsPerSecond + 1);
    EXPECT_THAT(log.lines(), ElementsAre("audio encoder: peak mix/sources [0.100, 0.600, 0.500, "
                                         "0.000], buffered AAC packets per track [10, 10, 10, "
                                         "10]"));
    // The report clears the peaks, so the next one covers just its own period.
    EXPECT_THAT(mixer->peaks(), ElementsAre(0.0f, 0.0f, 0.0f, 0.0f));
    // The last report came one unit after 35 s, so at 65 s thirty seconds have not quite passed.
    mixer->report_if_due(65 * kHnsPerSecond);
    EXPECT_EQ(log.lines().size(), 1u);
}

// Capture threads push while the mixer takes blocks and the levels query
// exchanges the level cells; run under ThreadSanitizer too.
TEST(MixerConcurrency, CaptureThreadsMixerAndLevelQueriesShareTheCellsSafely) {
    const std::int64_t t0 = 2 * kHnsPerSecond;
    const std::int64_t start = mix_frames_from_hns(t0);
    test::FakeClock clock(t0);
    std::atomic<bool> stop{false};
    const std::int64_t finish = t0 + 3 * kHnsPerSecond;
    clock.on_sleep = [&](std::int64_t now) {
        // Give the capture threads real time to keep up with simulated time.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (now >= finish) {
            stop = true;
        }
    };

    // Sized up front: the threads keep references into the vector, so it must not grow once they
    // run.
    std::vector<SimulatedSource> sources(3);
    sources[0] = SimulatedSource{.name = "a", .format = SampleFormat::I16};
    sources[1] = SimulatedSource{.name = "b", .rate = 44'100, .packet_frames = 441};
    sources[2] = SimulatedSource{.name = "c", .channels = 6};
    MixerInputs inputs;
    for (auto& source : sources) {
        source.first_frame_time = t0;
        // A capture thread that falls behind the simulated clock is placed by
        // its buffer estimate instead.
        source.expect_contiguous = false;
        source.signal = [](std::uint64_t frame) { return (frame % 100) / 200.0f; };
        source.open(start);
        inputs.sources.push_back({source.timeline, std::make_shared<VolumeCell>(1.0f)});
    }
    auto sink = std::make_shared<test::RecordingSink>(4);
    inputs.sink = sink;
    inputs.start_position = start;
    inputs.per_source = true;
    test::RecordingEncoders made;

    std::vector<std::thread> threads;
    for (auto& source : sources) {
        // While it runs, this thread alone uses its source's converter, placement and map; what
        // other threads read goes through the shared timeline and level cell.
        threads.emplace_back([&source, &clock, &stop] {
            while (!stop) {
                source.deliver_until(clock.now());
                std::this_thread::yield();
            }
        });
    }
    std::thread mixer([&] { run_audio_mixer(inputs, clock, stop, made.factory()); });

    std::vector<std::shared_ptr<LevelCell>> levels;
    for (const auto& source : sources) {
        levels.push_back(source.level);
    }
    float loudest = 0.0f;
    for (int n = 0; !stop; ++n) {
        for (const float level : read_levels(levels)) {
            loudest = std::max(loudest, level);
        }
        // The cast gives a writable pointer to the very cell the mixer reads. Three and four share
        // no factor, so within twelve rounds each source meets each state: half volume, full
        // volume, and full volume out of the mix.
        const auto cell = std::const_pointer_cast<VolumeCell>(inputs.sources[n % 3].volume);
        cell->store(n % 2 == 0 ? 0.5f : 1.0f);
        cell->store_in_mix(n % 4 != 1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The encoders' records are read after this join, when the mixer thread can no longer add to
    // them.
    mixer.join();
    for (auto& thread : threads) {
        thread.join();
    }

    EXPECT_GT(loudest, 0.0f);
    ASSERT_EQ(made.count(), 4u);

    // How the threads interleave is open, so sample values are not compared. Block counts and
    // times are, because they follow from the clock alone, even when a source lags.
    const std::size_t blocks = made.blocks(0).size();
    EXPECT_EQ(static_cast<std::int64_t>(blocks),
              (mix_frames_from_hns(clock.now()) - kMixerDelayFrames - start) / 1'024);
    for (std::size_t track = 0; track < 4; ++track) {
        const auto& encoded = made.blocks(track);
        ASSERT_EQ(encoded.size(), blocks);
        for (std::size_t k = 0; k < blocks; ++k) {
            ASSERT_EQ(encoded[k].time,
                      block_time_hns(start + static_cast<std::int64_t>(k) * 1'024));
        }
        EXPECT_EQ(sink->track(track).size(), blocks);
    }
}

}  // namespace
}  // namespace glintora
