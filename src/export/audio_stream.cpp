/*
 * Turns AAC frames into timed stereo float chunks, and stereo float blocks back into AAC packets.
 * On the decoding side each step feeds one frame to the runner, then converts, downmixes and hands
 * on whatever came out; the step that reaches the window's end drains the decoder instead. On the
 * encoding side each added block becomes 16-bit PCM, and finished packets gather until finish
 * hands them over. Both sides derive times from a running index rather than by adding up rounded
 * durations, so rounding errors do not accumulate.
 */
#include "export/audio_stream.h"

#include <cstring>
#include <utility>

#include "capture/audio/aac_encoder.h"
#include "capture/audio/audio_codecs.h"
#include "capture/clock.h"
#include "export/export_audio.h"
#include "media/aac_config.h"
#include "media/adts.h"

namespace glintora {
namespace {

constexpr std::size_t kBlockValues = 2 * kAacBlockFrames;

// Interleaved floats out of one decoded sample; 16-bit PCM is scaled by
// 2^-15.
Status chunk_samples(const Sample& sample, bool pcm16, std::vector<std::uint8_t>& scratch,
                     std::vector<float>& out) {
    // When the sample offers no direct view, its bytes are copied into the caller's scratch, which
    // outlives the span read below.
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
            // The byte view carries no alignment promise for 16-bit values, hence memcpy instead
            // of a cast.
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

// -3 dB, as ITU-R BS.775 mixes centre and surrounds into the front pair.
constexpr float kMinus3dB = 0.70710678f;

// What each channel of a WAVE-ordered layout adds to the left and right.
struct StereoShare {
    float left;
    float right;
};

// The layouts of AAC's channel configurations 1 ... 7 as decoders give
// them; any other count keeps its first two channels.
std::vector<StereoShare> stereo_shares(std::uint16_t channels) {
    // The order of each returned list must match the decoder's channel order, because the downmix
    // pairs shares with samples by index alone. LFE has zero shares and so drops out of the mix.
    const StereoShare left{1.0f, 0.0f};
    const StereoShare right{0.0f, 1.0f};
    const StereoShare centre{kMinus3dB, kMinus3dB};
    const StereoShare lfe{0.0f, 0.0f};
    const StereoShare left_surround{kMinus3dB, 0.0f};
    const StereoShare right_surround{0.0f, kMinus3dB};
    switch (channels) {
        case 1:
            return {{1.0f, 1.0f}};
        case 3:  // L R C
            return {left, right, centre};
        case 4:  // L R C, back centre
            return {left, right, centre, {kMinus3dB, kMinus3dB}};
        case 5:  // L R C Ls Rs
            return {left, right, centre, left_surround, right_surround};
        case 6:  // L R C LFE Ls Rs
            return {left, right, centre, lfe, left_surround, right_surround};
        case 8:  // L R C LFE Ls Rs, side left and right
            return {left,          right,          centre,        lfe,
                    left_surround, right_surround, left_surround, right_surround};
        default: {
            std::vector<StereoShare> shares(channels, lfe);
            // Needs at least one channel; downmix_to_stereo returns early for zero, so this write
            // stays in bounds.
            shares[0] = left;
            if (channels > 1) {
                shares[1] = right;
            }
            return shares;
        }
    }
}

}  // namespace

std::int64_t aac_frame_time(std::int64_t offset, std::int64_t frame) {
    // Floor division: a frame before the offset stays before it.
    const std::int64_t scaled = frame * static_cast<std::int64_t>(kAacBlockFrames) * kHnsPerSecond;
    const auto rate = static_cast<std::int64_t>(kAacSampleRate);
    std::int64_t hns = scaled / rate;
    // Integer division truncates towards zero, which for negative values is upwards: -7 / 2 gives
    // -3, and the decrement makes it the floor, -4.
    if (scaled % rate != 0 && scaled < 0) {
        --hns;
    }
    return offset + hns;
}

void downmix_to_stereo(std::span<const float> samples, std::uint16_t channels,
                       std::vector<float>& stereo) {
    // Stereo needs no mixing, and zero channels must leave here because the count is a divisor
    // below.
    if (channels == 2 || channels == 0) {
        stereo.assign(samples.begin(), samples.end());
        return;
    }
    const std::vector<StereoShare> shares = stereo_shares(channels);
    const std::size_t frames = samples.size() / channels;
    stereo.assign(2 * frames, 0.0f);
    for (std::size_t i = 0; i < frames; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            // Shares are summed without normalising or clamping: in a six-channel layout, left 0.2
            // and centre 0.5 give about 0.55 on the left, and loud channels together can exceed
            // 1.0.
            const float value = samples[i * channels + c];
            left += value * shares[c].left;
            right += value * shares[c].right;
        }
        stereo[2 * i] = left;
        stereo[2 * i + 1] = right;
    }
}

AdtsFrameDecoder::AdtsFrameDecoder(TransformRunner runner, bool pcm16, std::uint16_t channels,
                                   std::vector<std::span<const std::uint8_t>> payloads,
                                   std::int64_t offset, std::int64_t window_start,
                                   std::int64_t window_end)
    : runner_(std::move(runner)),
      pcm16_(pcm16),
      channels_(channels),
      payloads_(std::move(payloads)),
      offset_(offset),
      window_end_(window_end) {
    // Frames more than two before the window are never fed.
    while (next_ < payloads_.size() && time_of(next_) + kAdtsPreRollHns < window_start) {
        // Skipping only moves the index, so time_of still counts from the first payload and later
        // frames keep their true times. The payloads are spans, so the memory behind them must
        // outlive the decoder.
        ++next_;
    }
}

Result<AdtsFrameDecoder> AdtsFrameDecoder::open(std::span<const std::uint8_t> bytes,
                                                std::int64_t offset, std::int64_t window_start,
                                                std::int64_t window_end, const AacCodecs& codecs,
                                                std::span<const std::uint8_t> config) {
    auto created = codecs.decoder(config);
    if (!created) {
        return Error{"No AAC decoder available: " + created.message()};
    }
    TransformRunner runner = std::move(created).value();
    bool pcm16 = false;
    if (Transform* transform = runner.transform()) {
        if (auto type = transform->output_current_type(); type && *type) {
            // Any other subtype, or a type that cannot be read, leaves the output treated as
            // float.
            pcm16 = (*type)->subtype() == subtype::kPcm;
        }
    }
    const auto parsed = parse_aac_config(config);
    // A config that does not parse, or reports zero channels, falls back to 2, which the downmix
    // passes through unchanged.
    const std::uint16_t channels = parsed && parsed->channels != 0 ? parsed->channels : 2;
    return AdtsFrameDecoder(std::move(runner), pcm16, channels, adts_payloads(bytes), offset,
                            window_start, window_end);
}

std::int64_t AdtsFrameDecoder::time_of(std::size_t frame) const {
    return aac_frame_time(offset_, static_cast<std::int64_t>(frame));
}

Status AdtsFrameDecoder::deliver(const ChunkSink& chunk) {
    for (SamplePtr& sample : decoded_) {
        if (auto status = chunk_samples(*sample, pcm16_, scratch_, decoded_samples_); !status) {
            return status;
        }
        downmix_to_stereo(decoded_samples_, channels_, stereo_);
        // Each output carries its input frame's time: to the nearest sample
        // that is the frame's exact place, whatever the 100 ns truncation.
        const std::int64_t since = sample->time().value_or(offset_) - offset_;
        const auto rate = static_cast<std::int64_t>(kAacSampleRate);
        // Half a second's worth of units is added, or subtracted below zero, so the truncating
        // division rounds to nearest. At a rate of 48000, 213333 units come to 1023.9984 samples:
        // plain truncation would give 1023, this gives 1024. A sample without a time lands at
        // position 0.
        const std::int64_t scaled = since * rate + (since >= 0 ? 1 : -1) * kHnsPerSecond / 2;
        chunk(scaled / kHnsPerSecond, stereo_);
        // Released only after its time has been read, and before the next sample is converted. The
        // next pass also overwrites stereo_, so the chunk's contents are good only during the sink
        // call.
        sample.reset();
    }
    decoded_.clear();
    return {};
}

Status AdtsFrameDecoder::step(const ChunkSink& chunk) {
    if (done_) {
        return {};
    }
    // The window's end is exclusive: a frame starting exactly there is not fed.
    if (next_ >= payloads_.size() || time_of(next_) >= window_end_) {
        // Set before draining, so a failed drain is not tried again; later steps return success
        // and deliver nothing.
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
    // A refusal means an asynchronous decoder had not asked for input. The index has already moved
    // past this frame, so carrying on would silently lose it; the step fails instead.
    if (!*taken) {
        return Error{"Audio decoding failed: the decoder did not take a frame"};
    }
    if (auto status = deliver(chunk); !status) {
        return Error{"Audio decoding failed: " + status.message()};
    }
    return {};
}

Result<PcmTrackEncoder> PcmTrackEncoder::open(const AacCodecs& codecs, std::uint32_t kbps,
                                              std::uint16_t channels) {
    auto created = codecs.encoder(kbps, channels);
    if (!created) {
        return Error{"No AAC encoder available: " + created.message()};
    }
    return PcmTrackEncoder(std::move(created).value(), channels);
}

// Called after every submit and after the final drain, so packets_ stays in output order and
// pending_ does not hold encoder samples between blocks.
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

// The block must hold kBlockValues interleaved stereo values even for a mono encoder: the
// fixed-size span is built from the pointer alone, so a shorter tail has to be padded beforehand.
Status PcmTrackEncoder::add(std::span<const float> block) {
    std::array<std::int16_t, kBlockValues> pcm{};
    pcm_block_from_float(std::span<const float, kBlockValues>(block.data(), kBlockValues), pcm);
    std::size_t bytes = kAacBlockBytes;
    if (channels_ == 1) {
        // Mono sound came in on both sides alike.
        for (std::size_t i = 0; i < kAacBlockFrames; ++i) {
            // Averaging in place works because the read position 2 * i is never behind the write
            // position i. The sum is formed as int, so two full-scale values do not overflow; 100
            // and 103 give 101.
            pcm[i] = static_cast<std::int16_t>((pcm[2 * i] + pcm[2 * i + 1]) / 2);
        }
        bytes = kAacBlockBytes / 2;
    }
    MemorySample sample{std::vector<std::uint8_t>(bytes)};
    std::memcpy(sample.bytes().data(), pcm.data(), bytes);
    // Block n starts at n * kAacBlockFrames samples, so the first block is at sample 0 and timing
    // depends on every earlier block having been added.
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

// The drain must come before the last take, as the encoder may still hold blocks, and shutdown
// after both, since it discards what is left inside. The packets are moved out, so this ends the
// encoder's use.
Result<std::vector<Packet>> PcmTrackEncoder::finish() {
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
