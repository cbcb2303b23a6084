/*
 * Runs AAC decoding and encoding in small steps, each through its own TransformRunner. The decoder
 * turns one ADTS payload per step into a timed sample, submits it and hands whatever comes out to
 * the caller's sink as floats, so output can lag behind input. The encoder converts each float
 * block to 16-bit PCM, submits it and gathers the packets until finish. Both must be drained at
 * the end, or the frames still inside the transform are lost.
 */
#include "export/audio_stream.h"

#include <cstring>
#include <utility>

#include "capture/aac_encoder.h"
#include "capture/audio_codecs.h"
#include "export/export_audio.h"
#include "media/adts.h"

namespace glintora {
namespace {

constexpr std::size_t kBlockValues = 2 * kAacBlockFrames;

// Interleaved stereo floats out of one decoded sample; 16-bit PCM is
// scaled by 2^-15.
Status chunk_samples(const Sample& sample, bool pcm16, std::vector<std::uint8_t>& scratch,
                     std::vector<float>& out) {
    // Samples without directly readable memory are copied into scratch, which is reused from
    // sample to sample.
    std::span<const std::uint8_t> bytes = sample.memory();
    if (bytes.empty()) {
        if (auto status = sample.copy_bytes(scratch); !status) {
            return status;
        }
        bytes = scratch;
    }
    if (pcm16) {
        out.resize(bytes.size() / sizeof(std::int16_t));
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::int16_t value;
            // memcpy because the bytes need not be aligned for a 16-bit read.
            std::memcpy(&value, bytes.data() + i * sizeof value, sizeof value);
            out[i] = static_cast<float>(value) * (1.0f / 32768.0f);
        }
    } else {
        out.resize(bytes.size() / sizeof(float));
        if (!out.empty()) {
            std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
        }
    }
    return {};
}

}  // namespace

AdtsFrameDecoder::AdtsFrameDecoder(TransformRunner runner, bool pcm16,
                                   std::vector<std::span<const std::uint8_t>> payloads,
                                   std::int64_t offset, std::int64_t window_start,
                                   std::int64_t window_end)
    : runner_(std::move(runner)),
      pcm16_(pcm16),
      payloads_(std::move(payloads)),
      offset_(offset),
      window_end_(window_end) {
    // Frames more than two before the window are never fed.
    while (next_ < payloads_.size() && time_of(next_) + kAdtsPreRollHns < window_start) {
        // Taking the pre-roll as 426,666 and offset 0, a window from 1,000,000 skips frames 0 to 2
        // and begins at frame 3 (639,999). next_ still counts from the stream's start, so the time
        // stamps hold.
        ++next_;
    }
}

Result<AdtsFrameDecoder> AdtsFrameDecoder::open(std::span<const std::uint8_t> bytes,
                                                std::int64_t offset, std::int64_t window_start,
                                                std::int64_t window_end, const AacCodecs& codecs) {
    auto created = codecs.decoder();
    if (!created) {
        return Error{"No AAC decoder available: " + created.message()};
    }
    TransformRunner runner = std::move(created).value();
    bool pcm16 = false;
    // The sample format follows the output type the decoder has now; anything other than PCM is
    // read as floats.
    if (Transform* transform = runner.transform()) {
        if (auto type = transform->output_current_type(); type && *type) {
            pcm16 = (*type)->subtype() == subtype::kPcm;
        }
    }
    // The payloads are spans, so `bytes` must outlive the decoder.
    return AdtsFrameDecoder(std::move(runner), pcm16, adts_payloads(bytes), offset, window_start,
                            window_end);
}

std::int64_t AdtsFrameDecoder::time_of(std::size_t frame) const {
    return offset_ + static_cast<std::int64_t>(frame) * kAacFrameHns;
}

Status AdtsFrameDecoder::deliver(const ChunkSink& chunk) {
    for (SamplePtr& sample : decoded_) {
        if (auto status = chunk_samples(*sample, pcm16_, scratch_, stereo_); !status) {
            return status;
        }
        // stereo_ is overwritten by the next sample, so the sink must use the span during the
        // call. A sample without a time counts as 0.
        chunk(sample->time().value_or(0), stereo_);
        sample.reset();
    }
    decoded_.clear();
    return {};
}

Status AdtsFrameDecoder::step(const ChunkSink& chunk) {
    if (done_) {
        return {};
    }
    if (next_ >= payloads_.size() || time_of(next_) >= window_end_) {
        // Set before draining, so a failed drain is not tried again and later steps do nothing.
        done_ = true;
        if (auto drained = runner_.drain(decoded_); !drained) {
            return drained;
        }
        if (auto status = deliver(chunk); !status) {
            return status;
        }
        runner_.shutdown();
        return {};
    }
    const std::span<const std::uint8_t> payload = payloads_[next_];
    MemorySample frame(std::vector<std::uint8_t>(payload.begin(), payload.end()));
    frame.set_time(time_of(next_));
    frame.set_duration(kAacFrameHns);
    ++next_;
    auto taken = runner_.submit(frame, decoded_);
    if (!taken) {
        return Error{"Audio decoding failed: " + taken.message()};
    }
    if (!*taken) {
        return Error{"Audio decoding failed: the decoder did not take a frame"};
    }
    if (auto status = deliver(chunk); !status) {
        return Error{"Audio decoding failed: " + status.message()};
    }
    return {};
}

Result<PcmTrackEncoder> PcmTrackEncoder::open(const AacCodecs& codecs) {
    auto created = codecs.encoder(kExportAudioKbps);
    if (!created) {
        return Error{"No AAC encoder available: " + created.message()};
    }
    return PcmTrackEncoder(std::move(created).value());
}

Status PcmTrackEncoder::take() {
    auto outputs = TransformRunner::collect(pending_);
    if (!outputs) {
        return outputs.error();
    }
    for (EncodedOutput& output : *outputs) {
        packets_.push_back({SharedBytes::copy_of(output.data), output.pts, true});
    }
    return {};
}

Status PcmTrackEncoder::add(std::span<const float> block) {
    std::array<std::int16_t, kBlockValues> pcm{};
    // The block's size is taken as 2048 values, so the caller must pass exactly that many.
    pcm_block_from_float(std::span<const float, kBlockValues>(block.data(), kBlockValues), pcm);
    MemorySample sample{std::vector<std::uint8_t>(kAacBlockBytes)};
    std::memcpy(sample.bytes().data(), pcm.data(), kAacBlockBytes);
    // Stamped from the running frame count, not by adding durations, so rounding cannot build up:
    // block 3 starts at frame 3072.
    sample.set_time(block_time_hns(blocks_ * static_cast<std::int64_t>(kAacBlockFrames)));
    sample.set_duration(kAacBlockDurationHns);
    ++blocks_;
    auto taken = runner_.submit(sample, pending_);
    if (!taken) {
        return taken.error();
    }
    if (!*taken) {
        return Error{"the AAC encoder did not take a block"};
    }
    return take();
}

Result<std::vector<Packet>> PcmTrackEncoder::finish() {
    // The drain must come before shutdown, which discards frames still inside; the packets are
    // moved out at the end, so this is called once.
    if (auto drained = runner_.drain(pending_); !drained) {
        return drained.error();
    }
    if (auto status = take(); !status) {
        return status.error();
    }
    runner_.shutdown();
    return std::move(packets_);
}

}  // namespace glintora
