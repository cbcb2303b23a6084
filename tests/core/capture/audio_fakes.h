// Stand-ins for the audio path's collaborators: a simulated clock, an AAC
// encoder that records the PCM blocks it is given, a replay-buffer sink that
// records what it receives, and a log that tests can read back.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/log.h"
#include "capture/audio/aac_encoder.h"
#include "capture/clock.h"
#include "support/temp_dir.h"

namespace glintora::test {

// Time moves only when a thread sleeps on it; `on_sleep` runs after each
// step (in the sleeping thread) so a test can feed sources and stop runs at
// exact clock readings. Readable from any thread.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(std::int64_t start) : now_(start) {}
    std::int64_t now() override { return now_.load(); }
    void sleep(std::int64_t hns) override {
        sleeps_.fetch_add(1);
        now_.fetch_add(hns);
        if (on_sleep) {
            on_sleep(now_.load());
        }
    }
    int sleeps() const { return sleeps_.load(); }

    std::function<void(std::int64_t now)> on_sleep;

  private:
    std::atomic<std::int64_t> now_;
    std::atomic<int> sleeps_{0};
};

struct EncodedBlock {
    std::int64_t time = 0;
    std::vector<std::int16_t> pcm;
};

// Every encoder made by one factory records into its own list, in the order
// the encoders were made; the encoder with index `fail_index` fails from
// its `fail_from`-th block on (counted from 0).
class RecordingEncoders {
  public:
    std::optional<std::size_t> fail_index;
    std::size_t fail_from = 0;
    std::optional<std::size_t> refuse_creation_of;  // this index cannot be made

    AacEncoderFactory factory() {
        return [this](std::uint32_t bitrate) -> Result<std::unique_ptr<AacBlockEncoder>> {
            std::lock_guard lock(mutex_);
            const std::size_t index = blocks_.size();
            if (refuse_creation_of == index) {
                return Error{"no AAC encoder"};
            }
            bitrates_.push_back(bitrate);
            blocks_.push_back(std::make_shared<std::vector<EncodedBlock>>());
            return std::unique_ptr<AacBlockEncoder>(std::make_unique<Encoder>(
                blocks_.back(), fail_index == index ? std::optional(fail_from) : std::nullopt));
        };
    }

    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return blocks_.size();
    }
    // Only read once the encoders' thread has finished.
    const std::vector<EncodedBlock>& blocks(std::size_t index) const { return *blocks_.at(index); }
    std::vector<std::uint32_t> bitrates() const {
        std::lock_guard lock(mutex_);
        return bitrates_;
    }

  private:
    class Encoder final : public AacBlockEncoder {
      public:
        Encoder(std::shared_ptr<std::vector<EncodedBlock>> blocks,
                std::optional<std::size_t> fail_from)
            : blocks_(std::move(blocks)), fail_from_(fail_from) {}
        Result<std::vector<EncodedOutput>> encode_pcm(
            std::span<const std::int16_t, 2 * kAacBlockFrames> pcm,
            std::int64_t time_hns) override {
            if (fail_from_ && calls_++ >= *fail_from_) {
                return Error{"The encoder refused the sample (0xC00D6D60)"};
            }
            blocks_->push_back({time_hns, {pcm.begin(), pcm.end()}});
            // One small frame per block, stamped with the block's time.
            return std::vector<EncodedOutput>{
                EncodedOutput{{0x21, static_cast<std::uint8_t>(blocks_->size())}, time_hns, true}};
        }

      private:
        std::shared_ptr<std::vector<EncodedBlock>> blocks_;
        std::optional<std::size_t> fail_from_;
        std::size_t calls_ = 0;
    };

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<std::vector<EncodedBlock>>> blocks_;
    std::vector<std::uint32_t> bitrates_;
};

class RecordingSink final : public AudioTrackSink {
  public:
    explicit RecordingSink(std::size_t tracks) : tracks_(tracks) {}

    void push_audio(std::size_t track, const std::vector<EncodedOutput>& outputs) override {
        std::lock_guard lock(mutex_);
        ++calls_;
        if (track < tracks_.size()) {
            tracks_[track].insert(tracks_[track].end(), outputs.begin(), outputs.end());
        }
    }
    std::vector<std::size_t> audio_packet_counts() override {
        std::lock_guard lock(mutex_);
        std::vector<std::size_t> counts;
        for (const auto& track : tracks_) {
            counts.push_back(track.size());
        }
        return counts;
    }
    std::vector<EncodedOutput> track(std::size_t index) const {
        std::lock_guard lock(mutex_);
        return tracks_.at(index);
    }
    std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::vector<EncodedOutput>> tracks_;
    std::size_t calls_ = 0;
};

// Opens the log in a temporary folder for one test; lines() returns the
// texts written so far, without their time prefix.
class LogCapture {
  public:
    LogCapture() { open_log_in(dir_.path()); }
    ~LogCapture() { close_log(); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const {
        std::istringstream content(read_file(log_path_in(dir_.path())));
        std::vector<std::string> texts;
        for (std::string line; std::getline(content, line);) {
            const auto text = line.find("] ");
            texts.push_back(text == std::string::npos ? line : line.substr(text + 2));
        }
        return texts;
    }

  private:
    TempDir dir_;
};

}  // namespace glintora::test
