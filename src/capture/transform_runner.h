// Drives one transform, synchronous or asynchronous, through submit, output
// taking, drain and shutdown. Encoders and decoders of every platform go
// through it, so it is written once against the transform seam.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "capture/clock.h"
#include "capture/transform.h"
#include "media/encoded_output.h"

namespace glintora {

inline constexpr std::uint32_t kDefaultOutputBufferSize = 0x400000;
// How long an asynchronous transform may take to finish draining, and how
// often its queue is looked at meanwhile.
inline constexpr std::int64_t kDrainTimeoutHns = 5 * kHnsPerSecond;
inline constexpr std::int64_t kDrainPollHns = 2 * kHnsPerMillisecond;

class TransformRunner {
  public:
    // Unlocks an asynchronous transform and asks every transform for low
    // latency. Fails only when an asynchronous transform cannot be unlocked
    // or has no event queue.
    static Result<TransformRunner> wrap(std::unique_ptr<Transform> transform, std::string name);

    TransformRunner(TransformRunner&& other) noexcept = default;
    TransformRunner& operator=(TransformRunner&& other) noexcept;
    TransformRunner(const TransformRunner&) = delete;
    TransformRunner& operator=(const TransformRunner&) = delete;
    ~TransformRunner();

    const std::string& name() const { return name_; }
    bool asynchronous() const { return events_ != nullptr; }
    bool provides_samples() const { return provides_samples_; }
    std::uint32_t output_buffer_size() const { return output_buffer_size_; }
    std::uint32_t pending_input() const { return pending_input_; }
    // Null after shutdown.
    Transform* transform() { return transform_.get(); }
    const Transform* transform() const { return transform_.get(); }

    // The output subtype a renegotiation keeps (decoders ask for NV12).
    void set_preferred_subtype(std::optional<std::uint32_t> subtype) {
        preferred_subtype_ = subtype;
    }
    std::optional<std::uint32_t> preferred_subtype() const { return preferred_subtype_; }

    // Once the media types are set: reads the output stream info, then
    // flush, begin streaming, start of stream.
    Status start_streaming();

    // Offers `input`; true when the transform took it. An asynchronous
    // transform that has not asked for input refuses it; a synchronous one
    // is emptied until it takes it. Outputs produced meanwhile are appended.
    Result<bool> submit(Sample& input, std::vector<SamplePtr>& outputs);

    // Handles every queued event of an asynchronous transform without waiting.
    Status pump(std::vector<SamplePtr>& outputs);

    // End of stream: takes every output still inside the transform. An
    // asynchronous transform that has not finished within kDrainTimeoutHns
    // is given up on: logged, shut down, and the drain fails, so that no
    // caller (an export joined at exit) waits on it without end.
    Status drain(std::vector<SamplePtr>& outputs);

    // The clock the drain's bound is measured on (tests); null: the process
    // clock.
    void set_clock(Clock* clock) { clock_ = clock; }

    // Copies the samples' bytes out, in order, skipping empty ones, and
    // releases every sample (also after an error).
    static Result<std::vector<EncodedOutput>> collect(std::vector<SamplePtr>& samples);

    // Ends streaming and releases the transform; frames inside are discarded.
    // Safe to call twice; the destructor calls it.
    void shutdown();

  private:
    TransformRunner(std::unique_ptr<Transform> transform, std::string name,
                    TransformEvents* events);

    enum class Taken { more, none };
    Result<Taken> take_output(std::vector<SamplePtr>& outputs);
    Status take_until_need_input(std::vector<SamplePtr>& outputs);
    Status process_events(std::vector<SamplePtr>& outputs);
    Status wait_for_drain(std::vector<SamplePtr>& outputs);
    Status handle_event(TransformEvent event, std::vector<SamplePtr>& outputs);
    Status renegotiate_output_type();
    Status read_output_stream_info();

    std::string name_;
    std::unique_ptr<Transform> transform_;
    TransformEvents* events_ = nullptr;  // owned by the transform
    std::optional<std::uint32_t> preferred_subtype_;
    std::uint32_t output_buffer_size_ = kDefaultOutputBufferSize;
    bool provides_samples_ = false;
    std::uint32_t pending_input_ = 0;
    Clock* clock_ = nullptr;
};

}  // namespace glintora
