/*
 * Runs TransformRunner against a scripted fake transform and checks the calls it makes, the
 * samples it hands back and the errors it passes on. A typical test puts flags, events or output
 * answers on the fake, wraps it, calls submit, pump or drain, and then reads what the transform
 * saw from a log shared with it. Asynchronous cases are steered by the event queue, synchronous
 * ones by the answers to input and output calls. Flags that decide the mode must be set before
 * wrapping, because wrapping reads them. Once a runner is shut down or has given up, the fake is
 * no longer held and just the log may be read.
 */
#include "capture/transform_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/log.h"
#include "support/fake_transform.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::FakeTransform;
using test::FakeTransformLog;
using test::ScriptedOutput;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Kind = OutputResult::Kind;
using Bytes = std::vector<std::uint8_t>;

// Builds a fake, lets the test script it, and wraps it in a runner.
class RunnerTest : public ::testing::Test {
  protected:
    // Shared ownership keeps the log alive after the runner has destroyed the fake, which is how
    // tests can check `destroyed`, `shut_down` and the final messages.
    std::shared_ptr<FakeTransformLog> log_ = std::make_shared<FakeTransformLog>();
    // The three members depend on their order: the fake is built from `log_`, and `script_` is
    // taken from the fake.
    std::unique_ptr<FakeTransform> fake_ = std::make_unique<FakeTransform>(log_);
    FakeTransform* script_ = fake_.get();  // valid while the runner holds the fake

    // Gives the fake away, so it can be called once per test. Moving the unique_ptr does not move
    // the object it points to, so `script_` still reaches the fake and can change its script while
    // the runner is in use.
    TransformRunner wrap() {
        auto runner = TransformRunner::wrap(std::move(fake_), "Fake MFT");
        EXPECT_TRUE(runner.ok()) << runner.message();
        return std::move(runner).value();
    }

    // The bytes do not matter to the tests; the time does, as the log records it. The duration
    // equals the step between the two inputs of the asynchronous submit test, so those samples lie
    // back to back.
    static MemorySample input_at(std::int64_t time) {
        MemorySample sample(Bytes{1, 2, 3});
        sample.set_time(time);
        sample.set_duration(166'666);
        return sample;
    }
};

TEST_F(RunnerTest, WrapUnlocksAnAsynchronousTransformAndAsksForLowLatency) {
    script_->asynchronous = true;
    auto runner = wrap();
    EXPECT_TRUE(runner.asynchronous());
    EXPECT_EQ(runner.name(), "Fake MFT");
    EXPECT_EQ(log_->attributes_set.at(TransformAttribute::asynchronous_unlock), 1u);
    EXPECT_EQ(log_->attributes_set.at(TransformAttribute::low_latency), 1u);
    EXPECT_EQ(runner.pending_input(), 0u);
    EXPECT_FALSE(runner.preferred_subtype().has_value());
}

TEST_F(RunnerTest, WrapLeavesATransformWithoutReadableAttributesSynchronousAndUntouched) {
    script_->asynchronous = true;
    // The fake still calls itself asynchronous, but the runner cannot read that, so it falls back
    // to synchronous handling. The low-latency request is skipped as well, since no attribute at
    // all may be written here.
    script_->attributes_readable = false;
    auto runner = wrap();
    EXPECT_FALSE(runner.asynchronous());
    EXPECT_TRUE(log_->attributes_set.empty());
}

TEST_F(RunnerTest, WrapFailsWhenAnAsynchronousTransformCannotBeUnlocked) {
    script_->asynchronous = true;
    script_->fail_unlock = true;
    auto runner = TransformRunner::wrap(std::move(fake_), "Fake MFT");
    ASSERT_FALSE(runner.ok());
    EXPECT_EQ(runner.message(), "unlock refused");
    // wrap took ownership before it failed, so the transform dies with the failed attempt.
    // `script_` dangles from here on.
    EXPECT_TRUE(log_->destroyed);
}

TEST_F(RunnerTest, StartStreamingReadsStreamInfoThenFlushesAndStarts) {
    struct Case {
        OutputStreamInfo info;
        bool provides;
        std::uint32_t size;
    };
    // A buffer size of 0 falls back to 0x400000 (4,194,304 bytes), and other sizes are used as
    // reported. Either of the two sample flags makes the runner rely on the transform's own
    // samples; the unrelated flag 0x4 does not.
    const Case cases[] = {
        {{0, 0}, false, 0x400000},
        {{0, 1234}, false, 1234},
        {{OutputStreamInfo::kProvidesSamples, 0}, true, 0x400000},
        {{OutputStreamInfo::kCanProvideSamples, 64}, true, 64},
        {{0x4, 64}, false, 64},
    };
    for (const auto& c : cases) {
        // A fresh log per case keeps the shutdown messages of the previous runner out of the exact
        // list checked below.
        auto log = std::make_shared<FakeTransformLog>();
        auto fake = std::make_unique<FakeTransform>(log);
        fake->stream_info = c.info;
        auto runner = TransformRunner::wrap(std::move(fake), "x").value();
        ASSERT_TRUE(runner.start_streaming().ok());
        EXPECT_EQ(runner.provides_samples(), c.provides) << c.info.flags;
        EXPECT_EQ(runner.output_buffer_size(), c.size) << c.info.buffer_size;
        // Checked while the runner is alive, because its destruction adds further messages.
        // ElementsAre demands this order and nothing extra.
        EXPECT_THAT(log->messages, ElementsAre(TransformMessage::command_flush,
                                               TransformMessage::notify_begin_streaming,
                                               TransformMessage::notify_start_of_stream));
    }
}

TEST_F(RunnerTest, AsynchronousTransformThatAskedOnceTakesOneSampleAndRefusesTheNext) {
    script_->asynchronous = true;
    // One need_input event is worth one sample: the first submit uses it up, and the second finds
    // nothing left.
    script_->events_queued = {TransformEvent::need_input};
    auto runner = wrap();
    ASSERT_TRUE(runner.start_streaming().ok());
    std::vector<SamplePtr> outputs;

    auto first = input_at(0);
    auto second = input_at(166'666);
    auto accepted_first = runner.submit(first, outputs);
    auto accepted_second = runner.submit(second, outputs);
    // There are two levels of answer. ok() says that nothing broke; the bool inside says whether
    // the sample was taken. A refusal is therefore no error, and the caller keeps the sample to
    // offer it again.
    ASSERT_TRUE(accepted_first.ok() && accepted_second.ok());
    EXPECT_TRUE(*accepted_first);
    EXPECT_FALSE(*accepted_second);
    EXPECT_THAT(log_->input_times, ElementsAre(0));

    // A later request lets the refused sample in.
    script_->events_queued = {TransformEvent::need_input};
    // submit reads the event queue itself, so the new request counts without a pump in between.
    EXPECT_TRUE(runner.submit(second, outputs).value());
    EXPECT_THAT(log_->input_times, ElementsAre(0, 166'666));
}

TEST_F(RunnerTest, AsynchronousPumpTakesAnOutputPerHaveOutputEventIntoAllocatedSamples) {
    script_->asynchronous = true;
    script_->stream_info = {0, 4096};
    // Traced through pump: need_input raises the pending count to 1, the first have_output fetches
    // {7, 7}, the next two events are passed over, and the last have_output fetches {8}.
    script_->events_queued = {TransformEvent::need_input, TransformEvent::have_output,
                              TransformEvent::other, TransformEvent::drain_complete,
                              TransformEvent::have_output};
    script_->output_answers = {ScriptedOutput::sample({7, 7}, 10, true),
                               ScriptedOutput::sample({8}, 20)};
    auto runner = wrap();
    ASSERT_TRUE(runner.start_streaming().ok());
    std::vector<SamplePtr> outputs;
    ASSERT_TRUE(runner.pump(outputs).ok());
    // Drain-complete outside a drain does not stop the pump.
    EXPECT_EQ(outputs.size(), 2u);
    EXPECT_EQ(runner.pending_input(), 1u);
    // With no sample flags set the runner has to bring the buffers. Two allocations for two
    // have_output events show that it does not ask for output without being told to.
    EXPECT_THAT(log_->allocated_sizes, ElementsAre(4096u, 4096u));

    // collect empties the vector it is given, so anything to be checked on the raw samples has to
    // come before it.
    auto collected = TransformRunner::collect(outputs);
    ASSERT_TRUE(collected.ok());
    ASSERT_EQ(collected->size(), 2u);
    EXPECT_EQ((*collected)[0].data, (Bytes{7, 7}));
    EXPECT_EQ((*collected)[0].pts, 10);
    EXPECT_TRUE((*collected)[0].clean_point);
    EXPECT_FALSE((*collected)[1].clean_point);
    EXPECT_TRUE(outputs.empty());
}

TEST_F(RunnerTest, AsynchronousDrainWaitsForDrainCompleteAndKeepsLaterEvents) {
    script_->asynchronous = true;
    auto runner = wrap();
    ASSERT_TRUE(runner.start_streaming().ok());
    // The drain takes outputs 1 and 2, is not stopped by the need_input between them, and ends at
    // drain_complete. The fifth event stays queued, which is why just two outputs are scripted.
    script_->events_queued = {TransformEvent::have_output, TransformEvent::need_input,
                              TransformEvent::have_output, TransformEvent::drain_complete,
                              TransformEvent::have_output};
    script_->output_answers = {ScriptedOutput::sample({1}, 1), ScriptedOutput::sample({2}, 2)};
    std::vector<SamplePtr> outputs;
    ASSERT_TRUE(runner.drain(outputs).ok());
    EXPECT_EQ(outputs.size(), 2u);
    EXPECT_EQ(script_->events_queued.size(), 1u);
    // End of stream has to be announced before the drain command, and nothing may be sent after it
    // while draining.
    EXPECT_EQ(log_->messages.back(), TransformMessage::command_drain);
    EXPECT_EQ(log_->messages[log_->messages.size() - 2], TransformMessage::notify_end_of_stream);
}

// Sleeping moves the clock on; at `arrive_at` the scripted events arrive in
// the transform's queue, as an encoder's late outputs would.
class DrainClock final : public Clock {
  public:
    DrainClock(FakeTransform& script, std::int64_t arrive_at, std::deque<TransformEvent> events)
        : script_(script), arrive_at_(arrive_at), events_(std::move(events)) {}
    std::int64_t now() override { return now_; }
    // No real time passes: the clock moves by exactly what the runner asks to sleep, so waits of
    // several seconds finish at once and their length can be measured.
    void sleep(std::int64_t hns) override {
        now_ += hns;
        // Emptying `events_` while handing it over makes the delivery happen once; later sleeps
        // leave the queue alone. With an empty list nothing ever arrives.
        if (now_ >= arrive_at_ && !events_.empty()) {
            script_.events_queued = std::exchange(events_, {});
        }
    }
    std::int64_t now_ = 0;

  private:
    FakeTransform& script_;
    std::int64_t arrive_at_;
    std::deque<TransformEvent> events_;
};

TEST_F(RunnerTest, AsynchronousDrainWaitsForOutputsThatComeLate) {
    script_->asynchronous = true;
    auto runner = wrap();
    // Three seconds is inside the five-second limit, so the drain must keep waiting through an
    // empty queue instead of taking silence for the end.
    DrainClock clock(*script_, 3 * kHnsPerSecond,
                     {TransformEvent::have_output, TransformEvent::drain_complete});
    runner.set_clock(&clock);
    script_->output_answers = {ScriptedOutput::sample({1}, 1)};
    std::vector<SamplePtr> outputs;
    ASSERT_TRUE(runner.drain(outputs).ok());
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_GE(clock.now_, 3 * kHnsPerSecond);
    // A drain that completed, however late, leaves the runner usable; giving up would have cleared
    // the transform.
    EXPECT_NE(runner.transform(), nullptr);
}

TEST_F(RunnerTest, AsynchronousDrainThatNeverCompletesIsGivenUpOnAfterFiveSeconds) {
    test::TempDir dir;
    open_log_in(dir.path());
    script_->asynchronous = true;
    auto runner = wrap();
    // One output, then silence: no drain-complete ever comes.
    script_->events_queued = {TransformEvent::have_output};
    script_->output_answers = {ScriptedOutput::sample({1}, 1)};
    // The empty event list means that silence lasts however far the clock is moved.
    DrainClock clock(*script_, std::numeric_limits<std::int64_t>::max(), {});
    runner.set_clock(&clock);
    std::vector<SamplePtr> outputs;
    auto drained = runner.drain(outputs);
    ASSERT_FALSE(drained.ok());
    EXPECT_EQ(drained.message(), "'Fake MFT' did not finish draining within 5 s");
    EXPECT_EQ(outputs.size(), 1u);  // what came before is kept
    EXPECT_GE(clock.now_, kDrainTimeoutHns);
    // The clock moves just by the runner's own sleeps, so this also limits its waiting step: the
    // last sleep may overshoot the limit by less than 100 ms.
    EXPECT_LT(clock.now_, kDrainTimeoutHns + 100 * kHnsPerMillisecond);
    // Given up on: shut down, and later calls fail instead of touching it.
    EXPECT_EQ(runner.transform(), nullptr);
    // Read from the log, since the runner has let go of the fake that `script_` points to.
    EXPECT_TRUE(log_->shut_down);
    auto sample = input_at(0);
    EXPECT_FALSE(runner.submit(sample, outputs).ok());
    EXPECT_FALSE(runner.drain(outputs).ok());
    close_log();
    EXPECT_THAT(test::read_file(log_path_in(dir.path())),
                HasSubstr("transform: 'Fake MFT' did not finish draining within 5 s; giving up "
                          "on it"));
}

TEST_F(RunnerTest, AsynchronousTransformRefusingRequestedInputIsAnError) {
    script_->asynchronous = true;
    script_->events_queued = {TransformEvent::need_input};
    // The transform asked for input and then turns it down. Unlike the synchronous path, which
    // empties the transform and retries, this contradiction is reported as an error and not as a
    // plain `false`.
    script_->input_answers.push_back(InputResult::not_accepting);
    auto runner = wrap();
    std::vector<SamplePtr> outputs;
    auto sample = input_at(0);
    auto result = runner.submit(sample, outputs);
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.message(), HasSubstr("refused"));
}

TEST_F(RunnerTest, EventQueueErrorsEndThePumpWithTheError) {
    struct FailingEvents final : TransformEvents {
        Result<std::optional<TransformEvent>> next_event(bool) override {
            return Error{"event queue broken"};
        }
    };
    // A fake whose queue always fails.
    struct BrokenFake final : Transform {
        FailingEvents queue;
        bool has_attributes() const override { return true; }
        std::optional<std::uint32_t> attribute(TransformAttribute which) const override {
            // Answering 1 for this attribute alone sends wrap down the asynchronous path, where
            // the failing queue is used; every other attribute reads as absent.
            return which == TransformAttribute::asynchronous ? std::optional<std::uint32_t>(1)
                                                             : std::nullopt;
        }
        Status set_attribute(TransformAttribute, std::uint32_t) override { return {}; }
        // Points to a member of the fake, so it is valid for as long as the transform lives.
        Result<TransformEvents*> events() override { return static_cast<TransformEvents*>(&queue); }
        Result<OutputStreamInfo> output_stream_info() override { return OutputStreamInfo{}; }
        Status process_message(TransformMessage, std::uintptr_t) override { return {}; }
        Result<InputResult> process_input(Sample&) override { return InputResult::accepted; }
        Result<OutputResult> process_output(SamplePtr) override { return OutputResult{}; }
        Result<MediaTypePtr> output_available_type(std::uint32_t) override {
            return MediaTypePtr();
        }
        Result<MediaTypePtr> output_current_type() override { return MediaTypePtr(); }
        Status set_input_type(const MediaType&) override { return {}; }
        Status set_output_type(const MediaType&) override { return {}; }
        Result<SamplePtr> create_output_sample(std::uint32_t) override {
            return SamplePtr(std::make_unique<MemorySample>());
        }
    };
    auto runner = TransformRunner::wrap(std::make_unique<BrokenFake>(), "broken").value();
    std::vector<SamplePtr> outputs;
    auto sample = input_at(0);
    auto submitted = runner.submit(sample, outputs);
    ASSERT_FALSE(submitted.ok());
    EXPECT_EQ(submitted.message(), "event queue broken");
    EXPECT_EQ(runner.pump(outputs).message(), "event queue broken");
}

TEST_F(RunnerTest, SynchronousSubmitTakesEveryOutputUntilTheTransformNeedsInput) {
    // The first two samples are taken and need_more_input ends the round. The sample scripted
    // after it must stay unasked for, which the remaining count of 1 confirms.
    script_->output_answers = {
        ScriptedOutput::sample({1}, 0, true), ScriptedOutput::sample({2}, 166'666),
        ScriptedOutput::need_more_input(), ScriptedOutput::sample({3}, 333'332)};
    auto runner = wrap();
    ASSERT_TRUE(runner.start_streaming().ok());
    std::vector<SamplePtr> outputs;
    auto sample = input_at(0);
    EXPECT_TRUE(runner.submit(sample, outputs).value());
    EXPECT_EQ(outputs.size(), 2u);
    EXPECT_EQ(script_->output_answers.size(), 1u);
}

TEST_F(RunnerTest, SynchronousNotAcceptingEmptiesTheTransformThenRetriesOnce) {
    // The order is: input refused, output {1} taken until need_more_input, the same input offered
    // again and accepted, then output {2} taken. The caller sees one successful submit with both
    // outputs.
    script_->input_answers = {InputResult::not_accepting, InputResult::accepted};
    script_->output_answers = {ScriptedOutput::sample({1}, 0), ScriptedOutput::need_more_input(),
                               ScriptedOutput::sample({2}, 1), ScriptedOutput::need_more_input()};
    auto runner = wrap();
    std::vector<SamplePtr> outputs;
    auto sample = input_at(42);
    EXPECT_TRUE(runner.submit(sample, outputs).value());
    // Offered twice, but logged once.
    EXPECT_THAT(log_->input_times, ElementsAre(42));
    auto collected = TransformRunner::collect(outputs).value();
    ASSERT_EQ(collected.size(), 2u);
    EXPECT_EQ(collected[0].data, Bytes{1});
    EXPECT_EQ(collected[1].data, Bytes{2});
}

TEST_F(RunnerTest, SynchronousRetryFailureReturnsTheSecondError) {
    // The retry can fail in two ways: an error is passed on with its own message, while a second
    // not_accepting, which carries no message, is turned into an error by the runner.
    struct Case {
        Result<InputResult> second;
        const char* message;
    };
    Case cases[] = {
        {Error{"second refusal"}, "second refusal"},
        {InputResult::not_accepting, "did not accept"},
    };
    for (auto& c : cases) {
        auto log = std::make_shared<FakeTransformLog>();
        auto fake = std::make_unique<FakeTransform>(log);
        fake->input_answers.push_back(InputResult::not_accepting);
        fake->input_answers.push_back(c.second);
        auto runner = TransformRunner::wrap(std::move(fake), "x").value();
        std::vector<SamplePtr> outputs;
        auto sample = input_at(0);
        auto result = runner.submit(sample, outputs);
        ASSERT_FALSE(result.ok());
        EXPECT_THAT(result.message(), HasSubstr(c.message));
    }
}

TEST_F(RunnerTest, ErrorsOfInputAndOutputAreReturned) {
    script_->input_answers.push_back(Error{"input broke"});
    script_->output_answers = {ScriptedOutput::failure("output broke")};
    auto runner = wrap();
    std::vector<SamplePtr> outputs;
    auto sample = input_at(0);
    // The input error ends this call before any output is asked for, so the scripted output
    // failure is still waiting for the second submit. The same sample can be offered again because
    // submit does not consume it.
    EXPECT_EQ(runner.submit(sample, outputs).message(), "input broke");
    EXPECT_EQ(runner.submit(sample, outputs).message(), "output broke");
}

TEST_F(RunnerTest, StreamChangeRenegotiatesThePreferredSubtypeAndContinues) {
    struct Case {
        std::optional<std::uint32_t> preferred;
        std::vector<std::uint32_t> available;
        std::uint32_t chosen;
    };
    const std::uint32_t kYuy2 = fourcc('Y', 'U', 'Y', '2');
    const std::uint32_t kP010 = fourcc('P', '0', '1', '0');
    // A preferred subtype wins wherever it stands in the list, here in last place; without a
    // preference the first available type is taken.
    const Case cases[] = {
        {subtype::kNv12, {kYuy2, kP010, subtype::kNv12}, subtype::kNv12},
        {subtype::kNv12, {kYuy2, kP010}, kYuy2},  // none matches: the first
        {std::nullopt, {kP010, subtype::kNv12}, kP010},
    };
    for (const auto& c : cases) {
        auto log = std::make_shared<FakeTransformLog>();
        auto fake = std::make_unique<FakeTransform>(log);
        fake->stream_info = {0, 100};
        fake->stream_info_after_change = {{0, 3'110'400}};
        fake->available_output_types = c.available;
        // Each answer costs one buffer, even when it carries no sample. The first sample and the
        // stream change use 100 bytes each, the second sample and need_more_input the new size,
        // which gives the four allocations checked below.
        fake->output_answers = {ScriptedOutput::sample({1}, 0), ScriptedOutput::stream_change(),
                                ScriptedOutput::sample({2}, 1), ScriptedOutput::need_more_input()};
        auto runner = TransformRunner::wrap(std::move(fake), "decoder").value();
        runner.set_preferred_subtype(c.preferred);
        ASSERT_TRUE(runner.start_streaming().ok());
        std::vector<SamplePtr> outputs;
        auto sample = input_at(0);
        ASSERT_TRUE(runner.submit(sample, outputs).value());
        EXPECT_EQ(outputs.size(), 2u);
        EXPECT_THAT(log->output_types_set, ElementsAre(c.chosen));
        // The stream info is read again: later outputs get the new size.
        EXPECT_THAT(log->allocated_sizes, ElementsAre(100u, 100u, 3'110'400u, 3'110'400u));
        EXPECT_EQ(runner.output_buffer_size(), 3'110'400u);
    }
}

TEST_F(RunnerTest, StreamChangeWithoutAnyOutputTypeIsAnError) {
    // No available output types are scripted, so the renegotiation finds nothing to choose and the
    // submit has to fail.
    script_->output_answers = {ScriptedOutput::stream_change()};
    auto runner = wrap();
    std::vector<SamplePtr> outputs;
    auto sample = input_at(0);
    EXPECT_FALSE(runner.submit(sample, outputs).ok());
}

TEST_F(RunnerTest, SynchronousDrainTakesOutputsToCompletion) {
    auto runner = wrap();
    ASSERT_TRUE(runner.start_streaming().ok());
    // Without events, need_more_input is what marks the end of a synchronous drain.
    script_->output_answers = {ScriptedOutput::sample({1}, 0), ScriptedOutput::sample({2}, 1),
                               ScriptedOutput::sample({3}, 2), ScriptedOutput::need_more_input()};
    std::vector<SamplePtr> outputs;
    ASSERT_TRUE(runner.drain(outputs).ok());
    EXPECT_EQ(outputs.size(), 3u);
    EXPECT_TRUE(script_->output_answers.empty());
    EXPECT_THAT(
        log_->messages,
        ElementsAre(TransformMessage::command_flush, TransformMessage::notify_begin_streaming,
                    TransformMessage::notify_start_of_stream,
                    TransformMessage::notify_end_of_stream, TransformMessage::command_drain));
}

TEST_F(RunnerTest, CollectSkipsEmptyBuffersAndDefaultsMissingTimeAndCleanPoint) {
    // The first and last samples have no bytes and are dropped, even though they carry times and
    // one is a clean point. The middle one has bytes but no time or clean-point mark, so it
    // becomes a packet with pts 0 that is not a clean point.
    script_->output_answers = {
        ScriptedOutput::sample({}, 5, true),
        ScriptedOutput{Kind::sample, {9, 9, 9}, std::nullopt, std::nullopt, std::nullopt},
        ScriptedOutput::sample({}, 6)};
    auto runner = wrap();
    std::vector<SamplePtr> outputs;
    auto sample = input_at(0);
    ASSERT_TRUE(runner.submit(sample, outputs).value());
    // All three are still here: empty samples are filtered by collect, not by submit.
    ASSERT_EQ(outputs.size(), 3u);
    auto collected = TransformRunner::collect(outputs).value();
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(collected[0].data, (Bytes{9, 9, 9}));
    EXPECT_EQ(collected[0].pts, 0);
    EXPECT_FALSE(collected[0].clean_point);
}

TEST(RunnerCollect, AnUnreadableSampleStopsTheConversionAndReleasesEverySample) {
    // Counts its living instances through a counter owned by the test, so that a leaked or
    // still-held sample shows up as a number above 0.
    struct CountedSample final : Sample {
        int* alive;
        bool fails;
        CountedSample(int* counter, bool failing) : alive(counter), fails(failing) { ++*alive; }
        ~CountedSample() override { --*alive; }
        std::optional<std::int64_t> time() const override { return 1; }
        void set_time(std::int64_t) override {}
        std::optional<std::int64_t> duration() const override { return std::nullopt; }
        void set_duration(std::int64_t) override {}
        std::optional<bool> clean_point() const override { return std::nullopt; }
        void set_clean_point(bool) override {}
        Status copy_bytes(std::vector<std::uint8_t>& out) const override {
            if (fails) {
                return Error{"lock failed"};
            }
            out = {1};
            return {};
        }
    };
    // Declared before the vector so that the counter outlives the samples, whose destructors write
    // to it.
    int alive = 0;
    std::vector<SamplePtr> samples;
    samples.push_back(std::make_unique<CountedSample>(&alive, false));
    // The failing sample sits in the middle: one before it has already been converted and one
    // after it is not needed any more, yet both must be released along with it.
    samples.push_back(std::make_unique<CountedSample>(&alive, true));
    samples.push_back(std::make_unique<CountedSample>(&alive, false));
    auto collected = TransformRunner::collect(samples);
    ASSERT_FALSE(collected.ok());
    EXPECT_EQ(collected.message(), "lock failed");
    EXPECT_EQ(alive, 0);
    EXPECT_TRUE(samples.empty());
}

TEST_F(RunnerTest, ShutdownEndsStreamingReleasesTheTransformAndIsIdempotent) {
    struct Case {
        bool asynchronous;
    };
    // Both modes send the same three messages, even though streaming was never started; just the
    // asynchronous transform is also shut down explicitly.
    for (const auto c : {Case{false}, Case{true}}) {
        auto log = std::make_shared<FakeTransformLog>();
        auto fake = std::make_unique<FakeTransform>(log);
        fake->asynchronous = c.asynchronous;
        auto runner = TransformRunner::wrap(std::move(fake), "x").value();
        runner.shutdown();
        EXPECT_THAT(log->messages, ElementsAre(TransformMessage::notify_end_of_stream,
                                               TransformMessage::notify_end_streaming,
                                               TransformMessage::set_d3d_manager));
        EXPECT_EQ(log->shut_down, c.asynchronous);
        EXPECT_TRUE(log->destroyed);
        EXPECT_EQ(runner.transform(), nullptr);
        // The second call finds no transform and sends nothing, so the count stays at 3.
        runner.shutdown();
        EXPECT_EQ(log->messages.size(), 3u);
    }
}

TEST_F(RunnerTest, ARunnerGoingOutOfScopeShutsItsTransformDown) {
    {
        auto runner = wrap();
        // After the move two runner objects exist but one transform. The moved-from runner must
        // not shut it down.
        auto moved = std::move(runner);
        EXPECT_FALSE(log_->destroyed);
    }
    EXPECT_TRUE(log_->destroyed);
    // Three messages are one shutdown. Six would mean that both runners had ended the same
    // transform.
    EXPECT_EQ(log_->messages.size(), 3u);
}

}  // namespace
}  // namespace glintora
