// Scripted stand-ins for the platform's half of an export: a transform that
// turns each input into outputs made by a function (optionally refusing
// offers the way a busy asynchronous transform does), and media built from
// such transforms.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/transform.h"
#include "capture/transform_runner.h"
#include "capture/video_encoder.h"
#include "export/export_media.h"

namespace glintora::test {

// Plays a media transform whose outputs, refusals and errors come from a script, so an export can
// run without a real codec. scripted_runner builds the codec from a ScriptedCodecScript, wraps it
// in a TransformRunner and starts streaming. From then on process_input calls the script's
// function and queues the samples it makes, and process_output hands them out in the same order.
// In asynchronous mode next_event also tells the caller when an output waits, when an input is
// wanted and when a drain is over.
class ScriptedMediaType final : public MediaType {
  public:
    ScriptedMediaType(std::uint32_t subtype, std::vector<std::uint8_t> header)
        : subtype_(subtype), header_(std::move(header)) {}
    std::optional<std::uint32_t> subtype() const override { return subtype_; }
    std::vector<std::uint8_t> sequence_header() const override { return header_; }

  private:
    std::uint32_t subtype_;
    std::vector<std::uint8_t> header_;
};

// The script is moved into the codec, so what the codec records goes through the shared pointer
// inputs_taken: keep a copy of that pointer to read the times afterwards. The outputs function
// runs once per accepted input and may return no samples, one or several.
struct ScriptedCodecScript {
    // Outputs for one input, in order.
    std::function<std::vector<SamplePtr>(Sample& input)> outputs;
    bool asynchronous = false;
    // Asynchronous only: offers refused before the first input is taken.
    int refusals = 0;
    std::optional<std::string> input_error;
    std::uint32_t output_subtype = subtype::kNv12;
    std::vector<std::uint8_t> sequence_header;
    // Filled by the codec.
    std::shared_ptr<std::vector<std::int64_t>> inputs_taken =
        std::make_shared<std::vector<std::int64_t>>();
};

class ScriptedCodec final : public Transform, public TransformEvents {
  public:
    // refusals_left_ reads the member script_, not the moved-from parameter, which works because
    // script_ is declared first.
    explicit ScriptedCodec(ScriptedCodecScript script)
        : script_(std::move(script)), refusals_left_(script_.refusals) {}

    bool has_attributes() const override { return true; }
    std::optional<std::uint32_t> attribute(TransformAttribute which) const override {
        if (which == TransformAttribute::asynchronous && script_.asynchronous) {
            return 1u;
        }
        return std::nullopt;
    }
    Status set_attribute(TransformAttribute, std::uint32_t) override { return {}; }
    Result<TransformEvents*> events() override { return static_cast<TransformEvents*>(this); }

    // Queued outputs are announced first, then the end of a drain, then the wish for input. With
    // refusals = 2 and nothing queued, two polls without waiting return no event and the third
    // returns need_input.
    Result<std::optional<TransformEvent>> next_event(bool wait) override {
        if (!events_.empty()) {
            const TransformEvent event = events_.front();
            events_.pop_front();
            return std::optional<TransformEvent>(event);
        }
        // Reached once events_ is empty, so drain_complete follows the last have_output. Clearing
        // the flag reports it once per drain.
        if (draining_) {
            draining_ = false;
            return std::optional<TransformEvent>(TransformEvent::drain_complete);
        }
        // granted_ allows one need_input per accepted input; process_input clears it.
        if (!granted_ && refusals_left_ == 0) {
            granted_ = true;
            return std::optional<TransformEvent>(TransformEvent::need_input);
        }
        // Nothing else could produce an event, so a waiting caller gets an error instead of a test
        // that hangs.
        if (wait) {
            return Error{"waited for an event that never comes"};
        }
        if (refusals_left_ > 0) {
            --refusals_left_;  // one refused offer
        }
        return std::optional<TransformEvent>();
    }

    Result<OutputStreamInfo> output_stream_info() override {
        // The codec brings its own samples, which is why process_output ignores the sample it is
        // given.
        return OutputStreamInfo{OutputStreamInfo::kProvidesSamples, 0};
    }
    Status process_message(TransformMessage message, std::uintptr_t) override {
        if (message == TransformMessage::command_drain && script_.asynchronous) {
            draining_ = true;
        }
        return {};
    }
    Result<InputResult> process_input(Sample& sample) override {
        // Checked before the input is recorded, so a refused input does not appear in
        // inputs_taken.
        if (script_.input_error) {
            return Error{*script_.input_error};
        }
        script_.inputs_taken->push_back(sample.time().value_or(-1));
        for (SamplePtr& output : script_.outputs(sample)) {
            ready_.push_back(std::move(output));
            if (script_.asynchronous) {
                events_.push_back(TransformEvent::have_output);
            }
        }
        // Lets next_event ask for the next input. Refusals are over after the first accepted one.
        granted_ = false;
        refusals_left_ = 0;
        return InputResult::accepted;
    }
    Result<OutputResult> process_output(SamplePtr) override {
        if (ready_.empty()) {
            return OutputResult{};
        }
        OutputResult result;
        result.kind = OutputResult::Kind::sample;
        result.sample = std::move(ready_.front());
        ready_.pop_front();
        return result;
    }
    Result<MediaTypePtr> output_available_type(std::uint32_t index) override {
        // There is one output type, at index 0; a null type ends the list.
        if (index > 0) {
            return MediaTypePtr();
        }
        return output_current_type();
    }
    Result<MediaTypePtr> output_current_type() override {
        return MediaTypePtr(
            std::make_unique<ScriptedMediaType>(script_.output_subtype, script_.sequence_header));
    }
    Status set_input_type(const MediaType&) override { return {}; }
    Status set_output_type(const MediaType&) override { return {}; }
    Result<SamplePtr> create_output_sample(std::uint32_t) override {
        return SamplePtr(std::make_unique<MemorySample>());
    }

  private:
    ScriptedCodecScript script_;
    std::deque<SamplePtr> ready_;
    std::deque<TransformEvent> events_;
    bool granted_ = false;
    bool draining_ = false;
    int refusals_left_ = 0;
};

inline Result<TransformRunner> scripted_runner(ScriptedCodecScript script, std::string name) {
    auto runner =
        TransformRunner::wrap(std::make_unique<ScriptedCodec>(std::move(script)), std::move(name));
    if (!runner) {
        return runner.error();
    }
    if (auto status = runner->start_streaming(); !status) {
        return status.error();
    }
    return runner;
}

// A sample in memory with the given bytes and time.
inline SamplePtr memory_sample(std::vector<std::uint8_t> bytes, std::int64_t time,
                               bool clean = false) {
    auto sample = std::make_unique<MemorySample>(std::move(bytes));
    sample->set_time(time);
    sample->set_clean_point(clean);
    return sample;
}

}  // namespace glintora::test
