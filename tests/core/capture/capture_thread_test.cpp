#include "capture/capture_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "base/log.h"
#include "capture/transform.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::int64_t kMs = 10'000;

// A simulated clock: sleeping moves it on; once it passes `stop_at` the stop
// flag is raised, which ends the thread under test deterministically.
class FakeClock final : public Clock {
  public:
    FakeClock(std::atomic<bool>& stop, std::int64_t stop_at) : stop_(stop), stop_at_(stop_at) {}
    std::int64_t now() override { return now_; }
    void sleep(std::int64_t hns) override {
        sleeps.push_back(hns);
        advance(hns);
    }
    void advance(std::int64_t hns) {
        now_ += hns;
        if (now_ >= stop_at_) {
            stop_ = true;
        }
    }
    std::vector<std::int64_t> sleeps;

  private:
    std::atomic<bool>& stop_;
    std::int64_t stop_at_;
    std::int64_t now_ = 1'000 * kMs;
};

struct Script {
    std::uint32_t width = 1280;
    std::uint32_t height = 720;
    // Open results in order; the last one repeats. Empty text: success.
    std::vector<std::string> opens = {""};
    // After this many acquires the duplication reports a lost access (0: never).
    int access_lost_after = 0;
    // Every duplication reports a lost access at its this-many-th acquire
    // (0: never).
    int access_lost_every = 0;
    // From this frame of a run on, no surface is free (the encoder holds
    // them all) until `surfaces_back_at` (0: always free).
    std::uint64_t no_surface_from = 0;
    std::uint64_t surfaces_back_at = 0;
    // A moving picture: the desktop changes every millisecond of clock time.
    // Otherwise it changes once, at the first wait.
    bool moving = false;
    std::vector<std::int64_t> open_times;
    int acquires = 0;
};

class FakeDuplication final : public DesktopDuplication {
  public:
    FakeDuplication(Script& script, FakeClock& clock) : script_(script), clock_(clock) {}
    std::uint32_t source_width() const override { return script_.width; }
    std::uint32_t source_height() const override { return script_.height; }
    Status prepare_output(std::uint32_t, std::uint32_t, std::uint32_t) override { return {}; }
    Result<AcquireOutcome> acquire(int timeout_ms) override {
        ++script_.acquires;
        if (script_.access_lost_after != 0 && script_.acquires == script_.access_lost_after) {
            return AcquireOutcome::AccessLost;
        }
        if (script_.access_lost_every != 0 && ++acquires_ == script_.access_lost_every) {
            return AcquireOutcome::AccessLost;
        }
        if (script_.moving) {
            // A change is there at once: the wait ends without using its time.
            const std::int64_t picture = clock_.now() / kMs;
            if (picture != held_) {
                held_ = picture;
                return AcquireOutcome::NewImage;
            }
            clock_.advance(timeout_ms * kMs);
            return AcquireOutcome::NoChange;
        }
        // The screen changes once, at the first wait; later waits time out.
        clock_.advance(timeout_ms * kMs);
        if (first_) {
            first_ = false;
            held_ = clock_.now() / kMs;
            return AcquireOutcome::NewImage;
        }
        return AcquireOutcome::NoChange;
    }
    // The held picture's number (the millisecond it was taken) in 8 bytes.
    Result<std::unique_ptr<Sample>> convert(std::uint64_t frame, bool) override {
        if (script_.no_surface_from != 0 && frame >= script_.no_surface_from &&
            frame < script_.surfaces_back_at) {
            return std::unique_ptr<Sample>();
        }
        std::vector<std::uint8_t> bytes(8);
        std::memcpy(bytes.data(), &held_, sizeof held_);
        return std::unique_ptr<Sample>(std::make_unique<MemorySample>(std::move(bytes)));
    }

  private:
    Script& script_;
    FakeClock& clock_;
    bool first_ = true;
    std::int64_t held_ = -1;
    int acquires_ = 0;
};

class FakeCapture final : public DesktopCapture {
  public:
    FakeCapture(Script& script, FakeClock& clock) : script_(script), clock_(clock) {}
    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t) override {
        const std::size_t i = std::min(script_.open_times.size(), script_.opens.size() - 1);
        script_.open_times.push_back(clock_.now());
        if (!script_.opens[i].empty()) {
            return Error{script_.opens[i]};
        }
        return std::unique_ptr<DesktopDuplication>(
            std::make_unique<FakeDuplication>(script_, clock_));
    }

  private:
    Script& script_;
    FakeClock& clock_;
};

struct EncodedFrame {
    std::int64_t time = 0;
    std::int64_t picture = 0;  // the millisecond the picture was taken
    bool keyframe = false;
};

// Emits one output per frame, stamped with the frame's time. Its own
// keyframes come every `gop` frames (the first is one); a requested keyframe
// is honoured. Encoding takes `cost` of clock time.
class FakeEncoder final : public FrameEncoder {
  public:
    FakeEncoder(std::vector<EncodedFrame>& frames, FakeClock& clock, std::int64_t cost,
                std::int64_t slow_until, bool cpu)
        : frames_(frames), clock_(clock), cost_(cost), slow_until_(slow_until), cpu_(cpu) {}
    const std::string& name() const override { return name_; }
    bool gpu() const override { return false; }
    bool cpu() const override { return cpu_; }
    void request_keyframe() override { keyframe_requested_ = true; }
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        EncodedFrame encoded;
        encoded.time = frame.time().value_or(-1);
        std::vector<std::uint8_t> bytes;
        (void)frame.copy_bytes(bytes);
        std::memcpy(&encoded.picture, bytes.data(), sizeof encoded.picture);
        const bool key = keyframe_requested_ || count_ % kGop == 0;
        encoded.keyframe = key;
        keyframe_requested_ = false;
        ++count_;
        frames_.push_back(encoded);
        clock_.advance(clock_.now() < slow_until_ ? cost_ : kMs);
        outputs.push_back(EncodedOutput{
            {0, 0, 0, 1, key ? std::uint8_t{0x65} : std::uint8_t{0x41}}, encoded.time, key});
        return true;
    }
    Status pump(std::vector<EncodedOutput>&) override { return {}; }
    std::vector<std::uint8_t> sequence_header() override { return {}; }

  private:
    static constexpr int kGop = 120;
    std::string name_ = "fake encoder";
    std::vector<EncodedFrame>& frames_;
    FakeClock& clock_;
    std::int64_t cost_;
    std::int64_t slow_until_;
    bool cpu_;
    bool keyframe_requested_ = false;
    int count_ = 0;
};

// A wrapper as the platforms write them (one that turns the frame into the
// platform's own sample): it overrides submit alone.
class SubmitOnlyWrapper final : public ForwardingFrameEncoder {
  public:
    using ForwardingFrameEncoder::ForwardingFrameEncoder;
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        return inner().submit(frame, outputs);
    }
};

class VideoThread : public ::testing::Test {
  protected:
    VideoThread() { open_log_in(dir_.path()); }
    ~VideoThread() override { close_log(); }

    void run(std::int64_t duration, std::uint32_t fps = 60, VideoCodec codec = VideoCodec::H264) {
        FakeClock clock(stop_, 1'000 * kMs + duration);
        clock_sleeps_ = &clock.sleeps;
        inputs_.fps = fps;
        inputs_.codec = codec;
        VideoThreadServices services;
        services.desktop = [&] { return std::make_unique<FakeCapture>(script_, clock); };
        services.encoders =
            [&](const FrameEncoderRequest& request) -> Result<std::unique_ptr<FrameEncoder>> {
            requests_.push_back(request.codec);
            if (request.codec != VideoCodec::H264) {
                return Error{"no hardware encoder for this codec (0xC00D36D5)"};
            }
            auto encoder = std::make_unique<FakeEncoder>(frames_, clock, encode_cost_, slow_until_,
                                                         cpu_encoder_);
            if (wrap_encoder_) {
                return std::unique_ptr<FrameEncoder>(
                    std::make_unique<SubmitOnlyWrapper>(std::move(encoder)));
            }
            return std::unique_ptr<FrameEncoder>(std::move(encoder));
        };
        services.clock = &clock;
        run_video_thread(inputs_, services, stop_);
        sleeps_ = clock.sleeps;
        for (const EncodedFrame& frame : frames_) {
            frame_times_.push_back(frame.time);
        }
    }

    std::string log() { return test::read_file(log_path_in(dir_.path())); }

    test::TempDir dir_;
    std::atomic<bool> stop_{false};
    Script script_;
    std::vector<EncodedFrame> frames_;
    std::vector<std::int64_t> frame_times_;
    std::int64_t encode_cost_ = 0;
    std::int64_t slow_until_ = std::numeric_limits<std::int64_t>::max();
    bool cpu_encoder_ = false;
    bool wrap_encoder_ = false;
    std::vector<VideoCodec> requests_;
    std::vector<std::int64_t> sleeps_;
    std::vector<std::int64_t>* clock_sleeps_ = nullptr;
    VideoThreadInputs inputs_{0,
                              60,
                              12'000,
                              0,
                              VideoCodec::H264,
                              ReplayBuffer::create(30, {}),
                              std::make_shared<StatusText>("Starting...")};
};

TEST_F(VideoThread, EncodesEveryIntervalFromTheFirstImageAndFillsTheBuffer) {
    run(1'000 * kMs);
    EXPECT_EQ(inputs_.status->get(), "Recording 1280x720@60 H.264");
    ASSERT_GE(frame_times_.size(), 59u);
    ASSERT_LE(frame_times_.size(), 61u);
    for (std::size_t i = 1; i < frame_times_.size(); ++i) {
        EXPECT_EQ(frame_times_[i] - frame_times_[i - 1], 166'666);
    }
    auto snapshot = inputs_.buffer->snapshot(0);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->format.width, 1280u);
    EXPECT_EQ(snapshot->format.fps, 60u);
    EXPECT_THAT(log(), HasSubstr("video: 1280x720 -> 1280x720@60 H.264 using 'fake encoder' "
                                 "(CPU copy)"));
    // What the thread got, whatever the machine allows.
    EXPECT_THAT(log(), HasSubstr("video: thread priority "));
}

TEST_F(VideoThread, BehindAnEncoderSlowerThanTheFrameRateEveryFrameCarriesTheNewestPicture) {
    // 60 fps (16.7 ms a frame) with 25 ms of encoding per frame, while the
    // picture moves every millisecond.
    script_.moving = true;
    encode_cost_ = 25 * kMs;
    run(6'000 * kMs);
    // About 40 a second, the encoder's pace: a third of the deadlines skipped.
    ASSERT_GE(frames_.size(), 200u);
    ASSERT_LE(frames_.size(), 250u);
    const std::int64_t first = frames_.front().time;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
        const EncodedFrame& previous = frames_[i - 1];
        const EncodedFrame& frame = frames_[i];
        // No picture is encoded twice while the desktop moves on.
        EXPECT_GT(frame.picture, previous.picture) << i;
        // Times stay on the schedule's grid; missed deadlines are skipped,
        // never made up in a burst.
        EXPECT_EQ((frame.time - first) % 166'666, 0) << i;
        EXPECT_GE(frame.time - previous.time, 166'666) << i;
        // Each frame shows the picture of its own moment, not an older one.
        EXPECT_GE(frame.picture * kMs, frame.time - kMs) << i;
        EXPECT_LT(frame.picture * kMs, frame.time + 166'666) << i;
    }
    EXPECT_EQ(inputs_.status->get(), "Recording 1280x720@60 H.264 \xC2\xB7 dropping frames");
    EXPECT_THAT(log(), HasSubstr("video: dropping frames ("));
}

class VideoThreadKeyframes : public VideoThread, public ::testing::WithParamInterface<bool> {};

INSTANTIATE_TEST_SUITE_P(DirectAndWrapped, VideoThreadKeyframes, ::testing::Bool());

TEST_P(VideoThreadKeyframes, KeyframesStayWithinTwoSecondsOfClockTimeWhenFramesAreDropped) {
    // 60 fps asked, 12 delivered: the encoder's 120-frame interval alone
    // would put keyframes ten seconds apart. Wrapped, the requests must
    // reach the encoder inside, and its name and CPU flag must show through.
    wrap_encoder_ = GetParam();
    script_.moving = true;
    encode_cost_ = 80 * kMs;
    cpu_encoder_ = true;
    run(12'000 * kMs);
    std::vector<std::int64_t> keyframes;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        if (frames_[i].keyframe) {
            keyframes.push_back(frames_[i].time);
        }
    }
    ASSERT_GE(keyframes.size(), 5u);
    for (std::size_t i = 1; i < keyframes.size(); ++i) {
        EXPECT_LE(keyframes[i] - keyframes[i - 1], 2 * kHnsPerSecond) << i;
        EXPECT_GE(keyframes[i] - keyframes[i - 1], 3 * kHnsPerSecond / 2) << i;
    }
    // A 5-second clip starts at most two seconds before the asked start.
    auto snapshot = inputs_.buffer->snapshot(5);
    ASSERT_TRUE(snapshot);
    const std::int64_t length = snapshot->video.back().pts - snapshot->video.front().pts;
    EXPECT_GE(length, 5 * kHnsPerSecond);
    EXPECT_LE(length, 7 * kHnsPerSecond);
    EXPECT_EQ(inputs_.status->get(), "Recording 1280x720@60 H.264 (CPU) \xC2\xB7 dropping frames");
    // 80 ms a frame: the encoder gets through 12 to 13 frames a second.
    EXPECT_NEAR(inputs_.status->sustained_fps(), 12.5, 1.0);
}

TEST_F(VideoThread, AnEncoderThatCatchesUpClearsTheDroppingFramesNote) {
    script_.moving = true;
    encode_cost_ = 40 * kMs;
    slow_until_ = 5'000 * kMs;  // then 1 ms a frame
    run(16'000 * kMs);
    EXPECT_EQ(inputs_.status->get(), "Recording 1280x720@60 H.264");
    EXPECT_EQ(inputs_.status->sustained_fps(), 0.0);
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("video: dropping frames ("));
    EXPECT_THAT(text, HasSubstr("video: keeping up again"));
    // Once it keeps up, every deadline is met again.
    ASSERT_GE(frame_times_.size(), 60u);
    for (std::size_t i = frame_times_.size() - 60; i < frame_times_.size(); ++i) {
        ASSERT_EQ(frame_times_[i] - frame_times_[i - 1], 166'666) << i;
    }
}

TEST_F(VideoThread, OutputHeightScalesTheStatusSize) {
    script_.width = 2560;
    script_.height = 1440;
    inputs_.output_height = 1080;
    run(100 * kMs, 30);
    EXPECT_EQ(inputs_.status->get(), "Recording 1920x1080@30 H.264");
}

TEST_F(VideoThread, FailedRunsAreRetriedAfter200MsThreeTimesThenEveryTwoSeconds) {
    script_.opens = {"no monitors found (0x887A0002)"};
    run(7'000 * kMs);
    EXPECT_EQ(inputs_.status->get(), "Video error: no monitors found (0x887A0002)");
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < script_.open_times.size(); ++i) {
        gaps.push_back(script_.open_times[i] - script_.open_times[i - 1]);
    }
    EXPECT_EQ(gaps, (std::vector<std::int64_t>{200 * kMs, 200 * kMs, 200 * kMs, 2'000 * kMs,
                                               2'000 * kMs, 2'000 * kMs}));
    // Every wait is made of 50 ms slices, so a stop is seen within 50 ms.
    for (std::int64_t s : sleeps_) {
        EXPECT_EQ(s, 50 * kMs);
    }
    EXPECT_THAT(log(), HasSubstr("video pipeline error: no monitors found (0x887A0002)"));
}

TEST_F(VideoThread, RecoversAfterAnErrorAndALostDuplicationIsSilent) {
    script_.opens = {"X server connection lost (0x00000001)", ""};
    script_.access_lost_after = 30;
    run(2'000 * kMs);
    EXPECT_EQ(inputs_.status->get(), "Recording 1280x720@60 H.264");
    ASSERT_GE(script_.open_times.size(), 3u);
    // The lost duplication is rebuilt without a log line of its own.
    const std::string text = log();
    EXPECT_EQ(text.find("video pipeline error"), text.rfind("video pipeline error"));
    EXPECT_THAT(text, Not(HasSubstr("0x887A0026")));
}

TEST_F(VideoThread, ALostDuplicationIsRebuiltAtOnceEveryTimeAndTheClipKeepsItsFrames) {
    // A loss every 40 waits (a game that keeps switching modes): far more
    // than three in a session, and none of them waits.
    script_.moving = true;
    script_.access_lost_every = 40;
    run(6'000 * kMs);
    ASSERT_GE(script_.open_times.size(), 8u);
    for (std::int64_t s : sleeps_) {
        EXPECT_LT(s, kMs) << "a retry wait";
    }
    // Frames keep their clock times across every rebuild: the held picture
    // lasts over the short hole, nothing is shifted to close it.
    ASSERT_GE(frames_.size(), 300u);
    for (std::size_t i = 1; i < frames_.size(); ++i) {
        EXPECT_GT(frames_[i].time, frames_[i - 1].time) << i;
        EXPECT_LE(frames_[i].time - frames_[i - 1].time, 2 * 166'666) << i;
        EXPECT_GE(frames_[i].picture * kMs, frames_[i].time - kMs) << i;
    }
    // The same format after a rebuild keeps what the buffer holds.
    auto snapshot = inputs_.buffer->snapshot(0);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->video.front().pts, frames_.front().time);
    EXPECT_EQ(inputs_.status->get(), "Recording 1280x720@60 H.264");
}

TEST_F(VideoThread, FramesWithoutAFreeSurfaceAreDroppedAndTheRunGoesOn) {
    // An encoder that keeps every input surface for a second.
    script_.moving = true;
    script_.no_surface_from = 60;
    script_.surfaces_back_at = 120;
    run(4'000 * kMs);
    EXPECT_EQ(script_.open_times.size(), 1u);  // no rebuild, no error
    EXPECT_THAT(log(), Not(HasSubstr("video pipeline error")));
    ASSERT_GE(frames_.size(), 150u);
    // A second's hole where the surfaces were held, on the schedule's grid.
    std::int64_t longest = 0;
    for (std::size_t i = 1; i < frames_.size(); ++i) {
        longest = std::max(longest, frames_[i].time - frames_[i - 1].time);
    }
    EXPECT_EQ(longest, 61 * 166'666);
}

TEST_F(VideoThread, AnUnavailableCodecFallsBackToH264AndTheStatusNamesBoth) {
    run(200 * kMs, 60, VideoCodec::Av1);
    EXPECT_EQ(requests_.front(), VideoCodec::Av1);
    EXPECT_EQ(requests_.at(1), VideoCodec::H264);
    EXPECT_EQ(inputs_.status->get(), "Recording 1280x720@60 H.264 (AV1 not supported by this GPU)");
    EXPECT_THAT(log(), HasSubstr("AV1 encoding unavailable (no hardware encoder for this codec "
                                 "(0xC00D36D5)); falling back to H.264"));
    auto snapshot = inputs_.buffer->snapshot(0);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->format.codec, VideoCodec::H264);
}

TEST_F(VideoThread, AStopFlagSetBeforeTheStartEndsTheThreadAtOnce) {
    stop_ = true;
    run(1'000 * kMs);
    EXPECT_TRUE(script_.open_times.empty());
    EXPECT_EQ(inputs_.status->get(), "Starting...");
}

}  // namespace
}  // namespace glintora
