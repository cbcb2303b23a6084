// The program's recorder slot on scripted devices and the real clock: a
// recording setting change replaces the recorder, and its empty buffer
// answers saves with "Nothing recorded yet" until the new encoder delivers
// a keyframe.
#include "capture/running_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/unicode_text.h"
#include "capture/audio/audio_source_device.h"
#include "capture/transform.h"
#include "core/capture/audio_fakes.h"
#include "media/demux.h"
#include "saving/waiting_save_poster.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace glintora {
namespace {

using test::wait_until;

// A screen that changes at every wait (the wait itself takes 2 ms).
class ChangingDuplication final : public DesktopDuplication {
  public:
    std::uint32_t source_width() const override { return 640; }
    std::uint32_t source_height() const override { return 360; }
    Status prepare_output(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    Result<AcquireOutcome> acquire(int) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return AcquireOutcome::NewImage;
    }
    Result<std::unique_ptr<Sample>> convert(std::uint64_t, bool) override {
        return std::unique_ptr<Sample>(std::make_unique<MemorySample>());
    }
};

class ChangingScreen final : public DesktopCapture {
  public:
    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t) override {
        return std::unique_ptr<DesktopDuplication>(std::make_unique<ChangingDuplication>());
    }
};

// Emits an H.264 keyframe with its parameter sets for every frame, once
// `open` is set; until then it swallows frames like an encoder still filling
// its pipeline.
class GatedEncoder final : public FrameEncoder {
  public:
    explicit GatedEncoder(const std::atomic<bool>& open) : open_(open) {}
    const std::string& name() const override { return name_; }
    bool gpu() const override { return false; }
    bool cpu() const override { return false; }
    void request_keyframe() override {}
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        if (open_) {
            outputs.push_back(EncodedOutput{keyframe_bytes(), frame.time().value_or(0), true});
        }
        return true;
    }
    Status pump(std::vector<EncodedOutput>&) override { return {}; }
    std::vector<std::uint8_t> sequence_header() override { return {}; }

  private:
    static std::vector<std::uint8_t> keyframe_bytes() {
        return {0,    0,    0,    1,    0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9, 0x40, 0xA0,
                0x3D, 0xA1, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x3C,
                0x8F, 0x16, 0x2D, 0x96, 0,    0,    0,    1,    0x68, 0xEB, 0xE3, 0xCB,
                0x22, 0xC0, 0,    0,    0,    1,    0x65, 0x88, 0x84, 0x10, 0x20, 0x30};
    }

    const std::atomic<bool>& open_;
    std::string name_ = "gated encoder";
};

// A sound system that refuses every open until `up` is set, then opens
// quiet streams.
class ComingBackSound final : public AudioCapture {
  public:
    explicit ComingBackSound(const std::atomic<bool>& up) : up_(up) {}
    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view,
                                                     const std::atomic<bool>&) override {
        if (!up_) {
            return Error{"Connection refused (0x00000006)"};
        }
        return std::unique_ptr<AudioCaptureStream>(std::make_unique<Quiet>());
    }

  private:
    class Quiet final : public AudioCaptureStream {
      public:
        const std::string& friendly_name() const override { return name_; }
        bool loopback() const override { return true; }
        AudioStreamFormat format() const override { return {}; }
        Status start() override { return {}; }
        Result<std::optional<AudioPacket>> next_packet() override {
            return std::optional<AudioPacket>();
        }
        Status release_packet() override { return {}; }
        bool moved() override { return false; }
        bool waiting() const override { return false; }

      private:
        std::string name_ = "Speakers";
    };
    const std::atomic<bool>& up_;
};

class RunningRecorderConcurrency : public ::testing::Test {
  protected:
    RunningRecorderConcurrency() {
        open_log_in(dir_.path());
        config_.output_dir = path_to_utf8(dir_.path() / "clips");
        config_.audio_sources.clear();
        config_.clip_seconds = 30;
        services_.desktop = [] { return std::make_unique<ChangingScreen>(); };
        services_.video_encoders =
            [this](const FrameEncoderRequest&) -> Result<std::unique_ptr<FrameEncoder>> {
            return std::unique_ptr<FrameEncoder>(std::make_unique<GatedEncoder>(encoder_open_));
        };
    }
    ~RunningRecorderConcurrency() override { close_log(); }

    // Saves a clip of the running recorder and waits for the outcome.
    std::unique_ptr<SaveResult> save_now(RunningRecorder& recorder) {
        recorder.save(config_);
        auto result = poster_->wait(std::chrono::seconds(60));
        return result ? std::move(result)
                      : std::make_unique<SaveResult>(Error{"no save result within 60 s"});
    }

    test::TempDir dir_;
    Config config_;
    std::atomic<bool> encoder_open_{true};
    RecorderServices services_;
    std::shared_ptr<WaitingSavePoster> poster_ = std::make_shared<WaitingSavePoster>();
};

TEST_F(RunningRecorderConcurrency, AnFpsChangeStartsAnEmptyRunThatSavesOnceItHasAKeyframe) {
    RunningRecorder recorder(services_, poster_);
    EXPECT_FALSE(recorder.running());
    recorder.save(config_);  // no recorder: ignored
    EXPECT_EQ(recorder.status_text(), "");
    EXPECT_TRUE(recorder.read_levels().empty());

    recorder.restart(config_);
    ASSERT_TRUE(wait_until([&] { return recorder.status_text() == "Recording 640x360@60 H.264"; }));
    ASSERT_TRUE(wait_until([&] { return recorder.running() && save_now(recorder)->ok(); }));

    // A save started just before the replacement keeps the old run's frames.
    recorder.save(config_);
    encoder_open_ = false;
    config_.fps = 30;
    recorder.restart(config_);
    auto before_change = poster_->wait(std::chrono::seconds(60));
    ASSERT_TRUE(before_change);
    ASSERT_TRUE(*before_change) << before_change->message();

    ASSERT_TRUE(wait_until([&] { return recorder.status_text() == "Recording 640x360@30 H.264"; }));
    auto empty = save_now(recorder);
    ASSERT_FALSE(*empty);
    EXPECT_EQ(empty->message(), "Nothing recorded yet");

    encoder_open_ = true;
    std::unique_ptr<SaveResult> saved;
    ASSERT_TRUE(wait_until([&] {
        saved = save_now(recorder);
        return saved->ok();
    }));
    auto tracks = read_mp4(**saved);
    ASSERT_TRUE(tracks) << tracks.message();
    ASSERT_FALSE(tracks->empty());
    const Mp4Track& video = tracks->front();
    ASSERT_FALSE(video.samples.empty());
    // Frames of the new run: a thirtieth of a second apart.
    EXPECT_NEAR(video.samples.front().duration, video.timescale / 30.0, video.timescale / 300.0);

    recorder.stop();
    EXPECT_FALSE(recorder.running());
    recorder.save(config_);  // stopped: ignored, nothing is posted
    EXPECT_EQ(recorder.status_text(), "");
}

// "Start a fresh replay after saving": the next clip holds only what came
// after the last one, and a save with nothing new says so.
TEST_F(RunningRecorderConcurrency, AFreshReplayStartsWhereTheLastSaveEnded) {
    config_.fresh_replay_after_save = true;
    RunningRecorder recorder(services_, poster_);
    recorder.restart(config_);
    ASSERT_TRUE(wait_until([&] { return recorder.buffered_seconds() >= 2; }));
    const auto frames_of = [](const SaveResult& saved) -> std::size_t {
        auto tracks = read_mp4(*saved);
        return tracks && !tracks->empty() ? tracks->front().samples.size() : 0;
    };
    auto first = save_now(recorder);
    ASSERT_TRUE(*first) << first->message();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto second = save_now(recorder);
    ASSERT_TRUE(*second) << second->message();
    // Every frame is a keyframe here: the second clip starts with the first
    // frame after the first clip's end, about half a second later.
    EXPECT_GE(frames_of(*first), 100u);
    EXPECT_LT(frames_of(*second), frames_of(*first) / 2);
    EXPECT_GT(frames_of(*second), 0u);
    recorder.stop();
}

// The status line and the sources' conditions are read on the page's
// thread while the capture thread changes them.
TEST_F(RunningRecorderConcurrency, AnUnavailableSourceIsNamedInTheStatusUntilItIsBack) {
    std::atomic<bool> sound_up{false};
    test::RecordingEncoders encoders;
    std::atomic<int> changes{0};
    services_.audio = [&] { return std::make_unique<ComingBackSound>(sound_up); };
    services_.aac_encoders = encoders.factory();
    services_.status_changed = [&] { ++changes; };
    config_.audio_sources = {{"default:output", "Desktop Audio", 1.0f}};
    RunningRecorder recorder(services_, poster_);
    recorder.restart(config_);
    ASSERT_TRUE(wait_until([&] {
        return recorder.status_text() ==
               "Recording 640x360@60 H.264 \xC2\xB7 Desktop Audio unavailable";
    })) << recorder.status_text();
    EXPECT_EQ(recorder.source_conditions(),
              (std::vector<SourceCondition>{{SourceState::Unavailable, "Connection refused"}}));
    const int before = changes;
    sound_up = true;
    ASSERT_TRUE(wait_until([&] { return recorder.status_text() == "Recording 640x360@60 H.264"; }))
        << recorder.status_text();
    EXPECT_EQ(recorder.source_conditions(), std::vector<SourceCondition>{SourceCondition{}});
    EXPECT_GT(changes, before);  // the page was told
    recorder.stop();
    EXPECT_TRUE(recorder.source_conditions().empty());
}

}  // namespace
}  // namespace glintora
