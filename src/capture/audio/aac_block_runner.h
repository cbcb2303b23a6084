// AacBlockEncoder over a transform runner: one sample per block of 1024
// stereo frames, the outputs collected after each.
#pragma once

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "capture/audio/aac_block_encoder.h"
#include "capture/audio/audio_codecs.h"
#include "capture/transform_runner.h"

namespace glintora {

// Adapts a TransformRunner to the block interface; each call submits one block and returns
// whatever frames are ready.
class RunnerAacBlockEncoder final : public AacBlockEncoder {
  public:
    explicit RunnerAacBlockEncoder(TransformRunner runner) : runner_(std::move(runner)) {}

    Result<std::vector<EncodedOutput>> encode_pcm(
        std::span<const std::int16_t, 2 * kAacBlockFrames> pcm, std::int64_t time_hns) override {
        MemorySample sample{std::vector<std::uint8_t>(kAacBlockBytes)};
        // `pcm` holds 2 * 1024 samples of two bytes, 4096 bytes in all, so kAacBlockBytes must not
        // exceed that.
        std::memcpy(sample.bytes().data(), pcm.data(), kAacBlockBytes);
        sample.set_time(time_hns);
        // The exact length is 213,333.3 hns, so summed durations would slowly fall behind; the
        // caller therefore supplies each block's time.
        sample.set_duration(kAacBlockDurationHns);
        auto accepted = runner_.submit(sample, pending_);
        if (!accepted) {
            return accepted.error();
        }
        return TransformRunner::collect(pending_);
    }

  private:
    TransformRunner runner_;
    std::vector<SamplePtr> pending_;
};

inline Result<std::unique_ptr<AacBlockEncoder>> make_runner_aac_block_encoder(
    std::uint32_t bitrate_kbps) {
    auto runner = create_aac_encoder_runner(bitrate_kbps, kAacChannels);
    if (!runner) {
        return runner.error();
    }
    // The conversion to the base pointer is spelled out because Result's constructor would
    // otherwise need a second implicit conversion, which the language does not allow.
    return std::unique_ptr<AacBlockEncoder>(
        std::make_unique<RunnerAacBlockEncoder>(std::move(runner).value()));
}

}  // namespace glintora
