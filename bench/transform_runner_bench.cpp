// The runner's own cost per submitted sample, over transforms that do
// nothing: synchronous (input taken, no output) and asynchronous (one
// need-input event per sample, answered with input).

#include <benchmark/benchmark.h>

#include <deque>
#include <memory>

#include "capture/transform_runner.h"

namespace glintora {
namespace {

// Plays both the transform and its event source: `events()` hands out this same object, so
// `process_input` and `next_event` share the one `need_input_` flag.
class NoopTransform final : public Transform, public TransformEvents {
  public:
    explicit NoopTransform(bool asynchronous) : asynchronous_(asynchronous) {}

    bool has_attributes() const override { return true; }
    // Only the asynchronous attribute ever has a value, and only when the constructor asked for
    // it; in synchronous mode each query comes back empty.
    std::optional<std::uint32_t> attribute(TransformAttribute which) const override {
        if (which == TransformAttribute::asynchronous && asynchronous_) {
            return 1u;
        }
        return std::nullopt;
    }
    Status set_attribute(TransformAttribute, std::uint32_t) override { return {}; }
    Result<TransformEvents*> events() override { return static_cast<TransformEvents*>(this); }
    // Holds at most one pending event and returns at once whatever the argument. A call with the
    // flag set yields need_input and clears it; the next yields nothing until `process_input` sets
    // it again.
    Result<std::optional<TransformEvent>> next_event(bool) override {
        if (need_input_) {
            need_input_ = false;
            return std::optional<TransformEvent>(TransformEvent::need_input);
        }
        return std::optional<TransformEvent>();
    }
    Result<OutputStreamInfo> output_stream_info() override {
        return OutputStreamInfo{OutputStreamInfo::kProvidesSamples, 0};
    }
    Status process_message(TransformMessage, std::uintptr_t) override { return {}; }
    Result<InputResult> process_input(Sample&) override {
        need_input_ = true;  // asks for the next sample at once
        return InputResult::accepted;
    }
    Result<OutputResult> process_output(SamplePtr) override { return OutputResult{}; }
    Result<MediaTypePtr> output_available_type(std::uint32_t) override { return MediaTypePtr(); }
    Result<MediaTypePtr> output_current_type() override { return MediaTypePtr(); }
    Status set_input_type(const MediaType&) override { return {}; }
    Status set_output_type(const MediaType&) override { return {}; }
    Result<SamplePtr> create_output_sample(std::uint32_t) override {
        return SamplePtr(std::make_unique<MemorySample>());
    }

  private:
    bool asynchronous_;
    // Starts true so that an asynchronous run has a request waiting before the first sample; only
    // `process_input` raises it later.
    bool need_input_ = true;
};

// Wrapping the transform and starting the stream happen before the timed loop, so only submit,
// collect and the timestamp update are measured.
void submit_loop(benchmark::State& state, bool asynchronous) {
    auto runner =
        TransformRunner::wrap(std::make_unique<NoopTransform>(asynchronous), "noop").value();
    (void)runner.start_streaming();
    MemorySample sample;
    sample.set_time(0);
    std::vector<SamplePtr> outputs;
    std::int64_t time = 0;
    for (auto _ : state) {
        // The addition comes first, so the measured samples carry 166666, 333332 and so on. In 100
        // ns units that step is about 16.67 ms, one frame at 60 fps.
        sample.set_time(time += 166'666);
        auto accepted = runner.submit(sample, outputs);
        benchmark::DoNotOptimize(accepted);
        auto collected = TransformRunner::collect(outputs);
        benchmark::DoNotOptimize(collected);
    }
    // One sample is submitted per iteration, so the items-per-second figure is samples per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_SubmitAndCollectSynchronous(benchmark::State& state) {
    submit_loop(state, false);
}
void BM_SubmitAndCollectAsynchronous(benchmark::State& state) {
    submit_loop(state, true);
}

BENCHMARK(BM_SubmitAndCollectSynchronous);
BENCHMARK(BM_SubmitAndCollectAsynchronous);

}  // namespace
}  // namespace glintora
