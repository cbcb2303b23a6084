// A scripted transform for the runner's tests and benchmarks: every answer
// comes from a queue the test fills, and every call is recorded.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/transform.h"

namespace glintora::test {

// Plays both a transform and its event source from one object, so a test decides beforehand what
// the input, output and event calls return. Scripted answers are taken from the front of their
// queues and used up, and each queue has a fallback for when it runs dry. What the caller did goes
// into a shared log, which also holds state: the last output type recorded there is read back as
// the current one. Media types are reduced to a subtype number.
class FakeMediaType final : public MediaType {
  public:
    explicit FakeMediaType(std::uint32_t subtype) : subtype_(subtype) {}
    std::optional<std::uint32_t> subtype() const override { return subtype_; }

  private:
    std::uint32_t subtype_;
};

// What the fake answers to one ProcessOutput call.
struct ScriptedOutput {
    OutputResult::Kind kind = OutputResult::Kind::sample;
    std::vector<std::uint8_t> bytes;
    // Left unset, process_output does not call set_time on the sample; clean_point works the same
    // way, so unset differs from false.
    std::optional<std::int64_t> time;
    std::optional<bool> clean_point;
    // Wins over the other fields: process_output returns it before looking at kind, so the kind of
    // sample that failure() leaves in place has no effect.
    std::optional<std::string> error;

    static ScriptedOutput sample(std::vector<std::uint8_t> bytes, std::int64_t time,
                                 bool clean = false) {
        return {OutputResult::Kind::sample, std::move(bytes), time, clean, std::nullopt};
    }
    static ScriptedOutput of_kind(OutputResult::Kind kind) {
        ScriptedOutput output;
        output.kind = kind;
        return output;
    }
    static ScriptedOutput need_more_input() { return of_kind(OutputResult::Kind::need_more_input); }
    static ScriptedOutput stream_change() { return of_kind(OutputResult::Kind::stream_change); }
    static ScriptedOutput failure(std::string message) {
        ScriptedOutput output;
        output.error = std::move(message);
        return output;
    }
};

// Everything the fake saw; outlives the fake (the runner owns the fake).
struct FakeTransformLog {
    std::vector<TransformMessage> messages;
    // Accepted inputs only, with -1 for a sample that carries no time.
    std::vector<std::int64_t> input_times;
    // Keeps the last value set for each attribute, not the history.
    std::map<TransformAttribute, std::uint32_t> attributes_set;
    std::vector<std::uint32_t> output_types_set;
    std::vector<std::uint32_t> allocated_sizes;
    // Counts calls that fail or find the script empty too.
    int output_calls = 0;
    bool shut_down = false;
    bool destroyed = false;
};

class FakeTransform final : public Transform, public TransformEvents {
  public:
    // The log must not be null, since the methods and the destructor use it unchecked.
    explicit FakeTransform(std::shared_ptr<FakeTransformLog> log) : log_(std::move(log)) {}
    ~FakeTransform() override { log_->destroyed = true; }

    // Script (set before handing the fake to the runner).
    bool attributes_readable = true;
    bool asynchronous = false;
    bool fail_unlock = false;
    OutputStreamInfo stream_info;
    // Used up from the front; once empty, a stream change leaves stream_info as it was.
    std::vector<OutputStreamInfo> stream_info_after_change;  // one per stream change
    std::deque<Result<InputResult>> input_answers;           // default: accepted
    std::deque<ScriptedOutput> output_answers;               // default: need more input
    std::deque<TransformEvent> events_queued;
    std::vector<std::uint32_t> available_output_types;

    bool has_attributes() const override { return attributes_readable; }
    std::optional<std::uint32_t> attribute(TransformAttribute which) const override {
        // Values stored by set_attribute are not read back here; with the flag off the answer is
        // no value, not 0.
        if (which == TransformAttribute::asynchronous && asynchronous) {
            return 1u;
        }
        return std::nullopt;
    }
    Status set_attribute(TransformAttribute which, std::uint32_t value) override {
        // Refused before the log is written, so a failed unlock leaves no entry in attributes_set.
        if (which == TransformAttribute::asynchronous_unlock && fail_unlock) {
            return Error{"unlock refused"};
        }
        log_->attributes_set[which] = value;
        return {};
    }
    // Points into this object, so it is valid only while the fake lives.
    Result<TransformEvents*> events() override { return static_cast<TransformEvents*>(this); }

    Result<std::optional<TransformEvent>> next_event(bool wait) override {
        if (events_queued.empty()) {
            // Never blocks: waiting on an empty queue is an error, while polling one succeeds with
            // no event.
            if (wait) {
                return Error{"waited for an event that never comes"};
            }
            return std::optional<TransformEvent>();
        }
        auto event = events_queued.front();
        events_queued.pop_front();
        return std::optional<TransformEvent>(event);
    }

    Result<OutputStreamInfo> output_stream_info() override { return stream_info; }

    Status process_message(TransformMessage message, std::uintptr_t) override {
        log_->messages.push_back(message);
        return {};
    }

    Result<InputResult> process_input(Sample& sample) override {
        Result<InputResult> answer = InputResult::accepted;
        if (!input_answers.empty()) {
            answer = std::move(input_answers.front());
            input_answers.pop_front();
        }
        // The first test keeps a scripted error from being dereferenced. With one refusal queued,
        // offering a sample of time 100 twice logs 100 once, on the second call.
        if (answer && *answer == InputResult::accepted) {
            log_->input_times.push_back(sample.time().value_or(-1));
        }
        return answer;
    }

    Result<OutputResult> process_output(SamplePtr provided) override {
        ++log_->output_calls;
        if (output_answers.empty()) {
            return OutputResult{};
        }
        ScriptedOutput next = std::move(output_answers.front());
        output_answers.pop_front();
        // The entry is already popped, so an error is reported once and the next call moves on.
        if (next.error) {
            return Error{*next.error};
        }
        OutputResult result;
        result.kind = next.kind;
        // Swapped before returning, so a caller that asks for output_stream_info after seeing the
        // change gets the new values.
        if (next.kind == OutputResult::Kind::stream_change && !stream_info_after_change.empty()) {
            stream_info = stream_info_after_change.front();
            stream_info_after_change.erase(stream_info_after_change.begin());
        }
        if (next.kind == OutputResult::Kind::sample) {
            // The scripted bytes come back in a new sample; the one passed in is not filled.
            auto sample = std::make_unique<MemorySample>(std::move(next.bytes));
            if (next.time) {
                sample->set_time(*next.time);
            }
            if (next.clean_point) {
                sample->set_clean_point(*next.clean_point);
            }
            result.sample = std::move(sample);
        }
        (void)provided;
        return result;
    }

    Result<MediaTypePtr> output_available_type(std::uint32_t index) override {
        // The end of the list is a success holding an empty pointer: with two types, indexes 0 and
        // 1 give a type and 2 gives none.
        if (index >= available_output_types.size()) {
            return MediaTypePtr();
        }
        return MediaTypePtr(std::make_unique<FakeMediaType>(available_output_types[index]));
    }
    Result<MediaTypePtr> output_current_type() override {
        if (log_->output_types_set.empty()) {
            return Error{"no output type set"};
        }
        return MediaTypePtr(std::make_unique<FakeMediaType>(log_->output_types_set.back()));
    }
    Status set_input_type(const MediaType&) override { return {}; }
    Status set_output_type(const MediaType& type) override {
        // A type without a subtype is logged as 0, and output_current_type then reports 0 rather
        // than no value.
        log_->output_types_set.push_back(type.subtype().value_or(0));
        return {};
    }
    Result<SamplePtr> create_output_sample(std::uint32_t size) override {
        // The size is only recorded; the sample is built without it.
        log_->allocated_sizes.push_back(size);
        return SamplePtr(std::make_unique<MemorySample>());
    }
    // Only sets a flag, apart from destroyed, so a test can tell shutdown from destruction; later
    // calls are still answered.
    void shutdown_object() override { log_->shut_down = true; }

  private:
    std::shared_ptr<FakeTransformLog> log_;
};

}  // namespace glintora::test
