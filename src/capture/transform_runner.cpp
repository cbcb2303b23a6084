/*
 * Drives a Transform through one interface whether it works synchronously or through events.
 * wrap() decides which: an asynchronous transform gets an event queue, and its need_input events
 * are counted in pending_input_ as permission to submit. start_streaming() comes before the first
 * submit(), and drain() fetches what is still inside at the end. Both modes take output through
 * take_output(), which also handles a change of output type, and collect() turns the gathered
 * samples into encoded data. After shutdown() the transform is gone, and submit() and drain()
 * return errors.
 */
#include "capture/transform_runner.h"

#include <utility>

#include "base/log.h"

namespace glintora {

// A transform whose attributes cannot be read is treated as synchronous. On an error the transform
// is destroyed along with the argument.
Result<TransformRunner> TransformRunner::wrap(std::unique_ptr<Transform> transform,
                                              std::string name) {
    TransformEvents* events = nullptr;
    if (transform->has_attributes()) {
        const auto asynchronous = transform->attribute(TransformAttribute::asynchronous);
        if (asynchronous && *asynchronous != 0) {
            // An asynchronous Media Foundation transform refuses other calls until it is unlocked,
            // so this comes before the event queue is fetched.
            if (auto unlocked =
                    transform->set_attribute(TransformAttribute::asynchronous_unlock, 1);
                !unlocked) {
                return unlocked.error();
            }
            auto queue = transform->events();
            if (!queue) {
                return queue.error();
            }
            events = *queue;
        }
        // Helps where supported; a transform without it still works.
        (void)transform->set_attribute(TransformAttribute::low_latency, 1);
    }
    return TransformRunner(std::move(transform), std::move(name), events);
}

TransformRunner::TransformRunner(std::unique_ptr<Transform> transform, std::string name,
                                 TransformEvents* events)
    : name_(std::move(name)), transform_(std::move(transform)), events_(events) {}

TransformRunner& TransformRunner::operator=(TransformRunner&& other) noexcept {
    if (this != &other) {
        // The transform held so far is shut down properly before its pointer is overwritten.
        shutdown();
        name_ = std::move(other.name_);
        transform_ = std::move(other.transform_);
        events_ = std::exchange(other.events_, nullptr);
        preferred_subtype_ = other.preferred_subtype_;
        output_buffer_size_ = other.output_buffer_size_;
        provides_samples_ = other.provides_samples_;
        pending_input_ = other.pending_input_;
        clock_ = other.clock_;
    }
    return *this;
}

TransformRunner::~TransformRunner() {
    shutdown();
}

// Decides who allocates output samples and how large they are. The answer depends on the output
// type, so it is read again after each renegotiation.
Status TransformRunner::read_output_stream_info() {
    auto info = transform_->output_stream_info();
    if (!info) {
        return info.error();
    }
    provides_samples_ = (info->flags & (OutputStreamInfo::kProvidesSamples |
                                        OutputStreamInfo::kCanProvideSamples)) != 0;
    output_buffer_size_ = info->buffer_size != 0 ? info->buffer_size : kDefaultOutputBufferSize;
    return {};
}

Status TransformRunner::start_streaming() {
    if (auto status = read_output_stream_info(); !status) {
        return status;
    }
    for (const auto message :
         {TransformMessage::command_flush, TransformMessage::notify_begin_streaming,
          TransformMessage::notify_start_of_stream}) {
        if (auto status = transform_->process_message(message, 0); !status) {
            return status;
        }
    }
    return {};
}

// Returns true when the input was taken and false when an asynchronous transform has no open
// request for it; the caller then still has the frame to offer again or drop. Outputs may have
// been appended in either case.
Result<bool> TransformRunner::submit(Sample& input, std::vector<SamplePtr>& outputs) {
    if (!transform_) {
        return Error{"'" + name_ + "' was shut down"};
    }
    if (asynchronous()) {
        if (auto status = pump(outputs); !status) {
            return status.error();
        }
        if (pending_input_ == 0) {
            return false;
        }
        // Each need_input event pays for one input: after two such events two submits go through,
        // and a third returns false unless pump() finds a new request.
        --pending_input_;
        auto taken = transform_->process_input(input);
        if (!taken) {
            return taken.error();
        }
        if (*taken == InputResult::not_accepting) {
            return Error{"the transform refused the input it had asked for"};
        }
        if (auto status = pump(outputs); !status) {
            return status.error();
        }
        return true;
    }

    auto taken = transform_->process_input(input);
    if (!taken) {
        return taken.error();
    }
    // A synchronous transform may refuse input while its output is full, so the output is taken
    // and the same input offered once more. A second refusal is an error, which keeps this from
    // looping forever.
    if (*taken == InputResult::not_accepting) {
        if (auto status = take_until_need_input(outputs); !status) {
            return status.error();
        }
        auto retried = transform_->process_input(input);
        if (!retried) {
            return retried.error();
        }
        if (*retried == InputResult::not_accepting) {
            return Error{"the transform did not accept input after its output was taken"};
        }
    }
    if (auto status = take_until_need_input(outputs); !status) {
        return status.error();
    }
    return true;
}

Status TransformRunner::pump(std::vector<SamplePtr>& outputs) {
    if (!asynchronous()) {
        return {};
    }
    return process_events(outputs);
}

Status TransformRunner::drain(std::vector<SamplePtr>& outputs) {
    if (!transform_) {
        return Error{"'" + name_ + "' was shut down"};
    }
    (void)transform_->process_message(TransformMessage::notify_end_of_stream, 0);
    if (auto status = transform_->process_message(TransformMessage::command_drain, 0); !status) {
        return status;
    }
    if (asynchronous()) {
        return wait_for_drain(outputs);
    }
    return take_until_need_input(outputs);
}

Status TransformRunner::handle_event(TransformEvent event, std::vector<SamplePtr>& outputs) {
    switch (event) {
        case TransformEvent::need_input:
            ++pending_input_;
            break;
        // One event stands for one process_output call, so output is taken once here and not in a
        // loop.
        case TransformEvent::have_output:
            if (auto taken = take_output(outputs); !taken) {
                return taken.error();
            }
            break;
        case TransformEvent::drain_complete:
        case TransformEvent::other:
            break;
    }
    return {};
}

Status TransformRunner::process_events(std::vector<SamplePtr>& outputs) {
    for (;;) {
        auto event = events_->next_event(false);
        if (!event) {
            return event.error();
        }
        if (!event->has_value()) {
            return {};
        }
        if (auto status = handle_event(**event, outputs); !status) {
            return status;
        }
    }
}

// Polls instead of blocking on the queue: a blocking wait for an event that
// never comes could not be bounded.
Status TransformRunner::wait_for_drain(std::vector<SamplePtr>& outputs) {
    Clock& clock = clock_ != nullptr ? *clock_ : process_clock();
    const std::int64_t deadline = clock.now() + kDrainTimeoutHns;
    for (;;) {
        auto event = events_->next_event(false);
        if (!event) {
            return event.error();
        }
        if (event->has_value()) {
            if (**event == TransformEvent::drain_complete) {
                return {};
            }
            if (auto status = handle_event(**event, outputs); !status) {
                return status;
            }
            // The deadline is checked only when the queue is empty, so events already queued are
            // still handled after it has passed.
            continue;
        }
        if (clock.now() - deadline >= 0) {
            const std::string text = "'" + name_ + "' did not finish draining within " +
                                     std::to_string(kDrainTimeoutHns / kHnsPerSecond) + " s";
            log_line("transform: " + text + "; giving up on it");
            // A transform that never finishes draining is not used again; later calls to submit()
            // and drain() report it as shut down.
            shutdown();
            return Error{text};
        }
        clock.sleep(kDrainPollHns);
    }
}

Status TransformRunner::take_until_need_input(std::vector<SamplePtr>& outputs) {
    for (;;) {
        auto taken = take_output(outputs);
        if (!taken) {
            return taken.error();
        }
        if (*taken == Taken::none) {
            return {};
        }
    }
}

// Taken::more means another call may yield something, not that a sample was appended: a type
// change or a missing sample also returns it. Only need_more_input ends the loop in
// take_until_need_input().
Result<TransformRunner::Taken> TransformRunner::take_output(std::vector<SamplePtr>& outputs) {
    SamplePtr provided;
    if (!provides_samples_) {
        auto sample = transform_->create_output_sample(output_buffer_size_);
        if (!sample) {
            return sample.error();
        }
        provided = std::move(*sample);
    }
    auto result = transform_->process_output(std::move(provided));
    if (!result) {
        return result.error();
    }
    switch (result->kind) {
        case OutputResult::Kind::need_more_input:
            return Taken::none;
        case OutputResult::Kind::stream_change:
            if (auto status = renegotiate_output_type(); !status) {
                return status.error();
            }
            return Taken::more;
        case OutputResult::Kind::sample:
            if (result->sample) {
                outputs.push_back(std::move(result->sample));
            }
            return Taken::more;
    }
    return Taken::none;
}

// After a stream change the transform needs an output type set again before it goes on. The
// preferred subtype is chosen if offered, otherwise the first type in the list.
Status TransformRunner::renegotiate_output_type() {
    MediaTypePtr chosen;
    if (preferred_subtype_) {
        for (std::uint32_t index = 0;; ++index) {
            auto type = transform_->output_available_type(index);
            // An error ends the search just as the end of the list does; the fallback below then
            // reports it if index 0 fails too.
            if (!type || !*type) {
                break;
            }
            if ((*type)->subtype() == preferred_subtype_) {
                chosen = std::move(*type);
                break;
            }
        }
    }
    if (!chosen) {
        auto first = transform_->output_available_type(0);
        if (!first) {
            return first.error();
        }
        if (!*first) {
            return Error{"the transform offers no output type after a stream change"};
        }
        chosen = std::move(*first);
    }
    if (auto status = transform_->set_output_type(*chosen); !status) {
        return status;
    }
    return read_output_stream_info();
}

// Empties `samples` at once, so after a failed copy the remaining samples and the outputs gathered
// so far are dropped. A sample without a time gets 0, and one that does not say is not a clean
// point.
Result<std::vector<EncodedOutput>> TransformRunner::collect(std::vector<SamplePtr>& samples) {
    std::vector<SamplePtr> taken = std::exchange(samples, {});
    std::vector<EncodedOutput> outputs;
    outputs.reserve(taken.size());
    for (auto& sample : taken) {
        EncodedOutput output;
        output.pts = sample->time().value_or(0);
        output.clean_point = sample->clean_point().value_or(false);
        if (auto status = sample->copy_bytes(output.data); !status) {
            return status.error();
        }
        // Released as soon as it is copied, so its memory or surface is not held until the whole
        // batch is done.
        sample.reset();
        if (!output.data.empty()) {
            outputs.push_back(std::move(output));
        }
    }
    return outputs;
}

// Can be called repeatedly, since a null transform_ returns at once; that also covers a runner
// that was moved from. Failed messages are ignored because the transform is released regardless.
void TransformRunner::shutdown() {
    if (!transform_) {
        return;
    }
    (void)transform_->process_message(TransformMessage::notify_end_of_stream, 0);
    (void)transform_->process_message(TransformMessage::notify_end_streaming, 0);
    (void)transform_->process_message(TransformMessage::set_d3d_manager, 0);
    if (asynchronous()) {
        transform_->shutdown_object();
    }
    // The queue pointer was obtained from the transform, so it is cleared before the transform is
    // destroyed.
    events_ = nullptr;
    transform_.reset();
}

}  // namespace glintora
