// The audio capture seam: what a capture thread asks of the platform's
// sound system for one source. Windows implements it with WASAPI (render
// endpoints in loopback), Linux with PulseAudio (sinks through their
// monitor); tests script it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "capture/audio/convert.h"

namespace glintora {

struct AudioStreamFormat {
    SampleFormat format = SampleFormat::F32;
    std::uint16_t channels = 2;
    std::uint32_t rate = 48'000;
};

// One packet as the device hands it out; valid until it is released.
struct AudioPacket {
    const std::uint8_t* data = nullptr;  // null: a silent packet
    std::size_t bytes = 0;
    std::uint32_t frames = 0;
    std::uint32_t queued = 0;  // frames waiting in the device buffer, this packet included
    // The first frame's time in hns on the clock counter's scale (before the
    // clock's origin is subtracted); absent when the device gives none.
    std::optional<std::int64_t> device_time;
    bool discontinuity = false;
    // A source that joins several streams (everything but one application)
    // says which stream the packet is from: each stream it opens gets the
    // next number from 1 on, never one used before, and comes in its own
    // format. 0 for a source of one stream, whose format() holds.
    std::uint32_t member = 0;
    AudioStreamFormat member_format;
};

// One open source. Errors carry the text form "{message} (0xXXXXXXXX)".
class AudioCaptureStream {
  public:
    virtual ~AudioCaptureStream() = default;

    virtual const std::string& friendly_name() const = 0;
    virtual bool loopback() const = 0;
    virtual AudioStreamFormat format() const = 0;

    virtual Status start() = 0;
    // The next pending packet, absent when none is pending.
    virtual Result<std::optional<AudioPacket>> next_packet() = 0;
    virtual Status release_packet() = 0;
    // True once what the stream was opened for is elsewhere (a default
    // source whose default is now another device): the capture thread then
    // reopens the source at once. Never true for a device chosen by id.
    virtual bool moved() = 0;
    // True while an application source's application plays nothing: the
    // stream delivers no packets (its track is silent) until it moved.
    virtual bool waiting() const = 0;
};

class AudioCapture {
  public:
    virtual ~AudioCapture() = default;
    // Resolves `id` ("default:output", "default:input", "app:{identity}",
    // "app-except:{identity}" or a device id) and opens it. A set `stop` cuts waits for the sound
    // system short.
    virtual Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view id,
                                                             const std::atomic<bool>& stop) = 0;
};

// The platform's audio capture (implemented per platform).
std::unique_ptr<AudioCapture> create_audio_capture();

}  // namespace glintora
