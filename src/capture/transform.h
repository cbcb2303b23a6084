// The seam between the transform runner and a platform's encoders and
// decoders. It has the shape of a Media Foundation transform (attributes,
// an optional event queue, one input and one output stream, messages) so
// that Windows wraps IMFTransform one-to-one and other platforms present
// their codecs as synchronous transforms.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"

namespace glintora {

// Media subtypes by their 32-bit code: a FOURCC for video, a wave format tag
// for audio. Media Foundation builds its subtype GUIDs from these codes.
constexpr std::uint32_t fourcc(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(a)) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(d)) << 24;
}
namespace subtype {
inline constexpr std::uint32_t kH264 = fourcc('H', '2', '6', '4');
inline constexpr std::uint32_t kHevc = fourcc('H', 'E', 'V', 'C');
inline constexpr std::uint32_t kAv1 = fourcc('A', 'V', '0', '1');
inline constexpr std::uint32_t kNv12 = fourcc('N', 'V', '1', '2');
inline constexpr std::uint32_t kPcm = 0x0001;
inline constexpr std::uint32_t kFloat = 0x0003;
inline constexpr std::uint32_t kAac = 0x1610;
}  // namespace subtype

// One unit of media: memory bytes or a platform surface, with its time.
class Sample {
  public:
    virtual ~Sample() = default;

    virtual std::optional<std::int64_t> time() const = 0;  // hns; absent when unset
    virtual void set_time(std::int64_t hns) = 0;
    virtual std::optional<std::int64_t> duration() const = 0;
    virtual void set_duration(std::int64_t hns) = 0;
    // Absent when the sample does not say (read as "not a clean point").
    virtual std::optional<bool> clean_point() const = 0;
    virtual void set_clean_point(bool clean) = 0;

    // Replaces `out` with the sample's bytes as one contiguous block.
    virtual Status copy_bytes(std::vector<std::uint8_t>& out) const = 0;

    // The bytes of a sample held in plain memory, without a copy; empty for
    // samples that live elsewhere (read those with copy_bytes).
    virtual std::span<const std::uint8_t> memory() const { return {}; }

    // The platform surface behind the sample (ID3D11Texture2D, AVFrame), or
    // null for a sample held in plain memory.
    virtual void* surface() const { return nullptr; }
};
using SamplePtr = std::unique_ptr<Sample>;

// A sample held in ordinary memory: what the fakes and simple callers use.
class MemorySample final : public Sample {
  public:
    MemorySample() = default;
    explicit MemorySample(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::optional<std::int64_t> time() const override { return time_; }
    void set_time(std::int64_t hns) override { time_ = hns; }
    std::optional<std::int64_t> duration() const override { return duration_; }
    void set_duration(std::int64_t hns) override { duration_ = hns; }
    std::optional<bool> clean_point() const override { return clean_point_; }
    void set_clean_point(bool clean) override { clean_point_ = clean; }
    Status copy_bytes(std::vector<std::uint8_t>& out) const override {
        out = bytes_;
        return {};
    }
    std::span<const std::uint8_t> memory() const override { return bytes_; }

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::optional<std::int64_t> time_;
    std::optional<std::int64_t> duration_;
    std::optional<bool> clean_point_;
};

// A media type as the transform offers it; only its subtype matters to the
// runner. Platforms build and read the rest of it themselves.
class MediaType {
  public:
    virtual ~MediaType() = default;
    virtual std::optional<std::uint32_t> subtype() const = 0;
    // The codec's out-of-band parameter sets (an encoder's current output
    // type); empty when the type carries none.
    virtual std::vector<std::uint8_t> sequence_header() const { return {}; }
};
using MediaTypePtr = std::unique_ptr<MediaType>;

// The 32-bit attributes the runner reads or sets on a transform.
enum class TransformAttribute {
    asynchronous,  // non-zero: the transform works through events
    asynchronous_unlock,
    d3d11_aware,
    low_latency,
};

enum class TransformEvent { need_input, have_output, drain_complete, other };

class TransformEvents {
  public:
    virtual ~TransformEvents() = default;
    // The next queued event; absent when `wait` is false and none is queued.
    virtual Result<std::optional<TransformEvent>> next_event(bool wait) = 0;
};

enum class TransformMessage {
    command_flush,
    command_drain,
    notify_begin_streaming,
    notify_end_streaming,
    notify_start_of_stream,
    notify_end_of_stream,
    set_d3d_manager,  // parameter: the device manager, or 0 to clear it
};

struct OutputStreamInfo {
    static constexpr std::uint32_t kProvidesSamples = 0x100;
    static constexpr std::uint32_t kCanProvideSamples = 0x200;
    std::uint32_t flags = 0;
    std::uint32_t buffer_size = 0;  // bytes an output sample needs; 0 = unknown
};

enum class InputResult { accepted, not_accepting };

struct OutputResult {
    enum class Kind { sample, need_more_input, stream_change };
    Kind kind = Kind::need_more_input;
    SamplePtr sample;  // with Kind::sample
};

class Transform {
  public:
    virtual ~Transform() = default;

    // False when the transform's attribute store cannot be read.
    virtual bool has_attributes() const = 0;
    virtual std::optional<std::uint32_t> attribute(TransformAttribute which) const = 0;
    virtual Status set_attribute(TransformAttribute which, std::uint32_t value) = 0;

    // The event queue of an asynchronous transform.
    virtual Result<TransformEvents*> events() = 0;

    virtual Result<OutputStreamInfo> output_stream_info() = 0;
    virtual Status process_message(TransformMessage message, std::uintptr_t parameter) = 0;

    // `sample` stays the caller's; the transform keeps what it needs.
    virtual Result<InputResult> process_input(Sample& sample) = 0;
    // `provided` is the sample to fill when the transform does not provide
    // its own (null otherwise).
    virtual Result<OutputResult> process_output(SamplePtr provided) = 0;

    // The output type at `index`; null once the list is exhausted.
    virtual Result<MediaTypePtr> output_available_type(std::uint32_t index) = 0;
    virtual Result<MediaTypePtr> output_current_type() = 0;
    virtual Status set_input_type(const MediaType& type) = 0;
    virtual Status set_output_type(const MediaType& type) = 0;

    // An empty sample holding one memory buffer of `size` bytes.
    virtual Result<SamplePtr> create_output_sample(std::uint32_t size) = 0;

    // Encoders: makes the next input a keyframe. An error when the transform
    // cannot be asked.
    virtual Status request_keyframe() { return Error{"keyframes cannot be requested"}; }

    // Releases an asynchronous transform's work threads; failures are ignored.
    virtual void shutdown_object() {}
};

}  // namespace glintora
