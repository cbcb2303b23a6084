#include "capture/capture_thread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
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
        // The screen changes once, at the first wait; later waits time out.
        clock_.advance(timeout_ms * kMs);
        return first_ ? (first_ = false, AcquireOutcome::NewImage) : AcquireOutcome::NoChange;
    }
    Result<std::unique_ptr<Sample>> convert(std::uint64_t, bool) override {
        return std::unique_ptr<Sample>(std::make_unique<MemorySample>());
    }

  private:
    Script& script_;
    FakeClock& clock_;
    bool first_ = true;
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

// Emits one output per frame, stamped with the frame's time; every 10th is a
// clean point.
class FakeEncoder final : public FrameEncoder {
  public:
    explicit FakeEncoder(std::vector<std::int64_t>& times) : times_(times) {}
    const std::string& name() const override { return name_; }
    bool gpu() const override { return false; }
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        const std::int64_t time = frame.time().value_or(-1);
        times_.push_back(time);
        outputs.push_back(EncodedOutput{{0, 0, 0, 1, 0x65}, time, times_.size() % 10 == 1});
        return true;
    }
    Status pump(std::vector<EncodedOutput>&) override { return {}; }
    std::vector<std::uint8_t> sequence_header() override { return {}; }

  private:
    std::string name_ = "fake encoder";
    std::vector<std::int64_t>& times_;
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
            return std::unique_ptr<FrameEncoder>(std::make_unique<FakeEncoder>(frame_times_));
        };
        services.clock = &clock;
        run_video_thread(inputs_, services, stop_);
        sleeps_ = clock.sleeps;
    }

    std::string log() { return test::read_file(log_path_in(dir_.path())); }

    test::TempDir dir_;
    std::atomic<bool> stop_{false};
    Script script_;
    std::vector<std::int64_t> frame_times_;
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
    // The lost duplication is rebuilt after the usual wait, without a log
    // line of its own.
    const std::string text = log();
    EXPECT_EQ(text.find("video pipeline error"), text.rfind("video pipeline error"));
    EXPECT_THAT(text, Not(HasSubstr("0x887A0026")));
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
