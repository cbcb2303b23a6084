// The recorder on real devices that fail while it records: the sound server
// killed and brought back, the X server gone and back, and a codec the
// machine cannot encode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio/audio_source_device.h"
#include "capture/capture.h"
#include "capture/recorder.h"
#include "linux/recorder_fixture.h"
#include "saving/waiting_save_poster.h"

namespace glintora {
namespace {

using Clock = std::chrono::steady_clock;
using test::probe;
using test::wait_until;
using ::testing::HasSubstr;
using ::testing::Not;

// When each open of a device was tried, and whether it worked.
class OpenRecord {
  public:
    // Attempts are stored in the order add was called, so for one device the vector runs from the
    // oldest attempt to the newest, which gaps and the checks on front() and back() depend on.
    struct Attempt {
        Clock::time_point time;
        std::string id;
        bool ok = false;
    };
    void add(std::string id, bool ok) {
        std::lock_guard lock(mutex_);
        // The wrappers below call add after the inner open has returned, so the time marks the end
        // of an attempt. A gap between two entries therefore includes the time the second open
        // took, and upper bounds on gaps need slack for it.
        attempts_.push_back({Clock::now(), std::move(id), ok});
    }
    // Returns a copy made under the lock, so a test can walk the result while the recorder goes on
    // adding attempts. The start time is inclusive, and an empty id matches every device.
    std::vector<Attempt> since(Clock::time_point start, const std::string& id = {}) const {
        std::lock_guard lock(mutex_);
        std::vector<Attempt> out;
        for (const auto& attempt : attempts_) {
            if (attempt.time >= start && (id.empty() || attempt.id == id)) {
                out.push_back(attempt);
            }
        }
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Attempt> attempts_;
};

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// n attempts give n - 1 gaps, and none or one gives an empty vector. A loop over an empty result
// checks nothing, so callers assert a minimum size first.
std::vector<double> gaps(const std::vector<OpenRecord::Attempt>& attempts) {
    std::vector<double> out;
    for (std::size_t i = 1; i < attempts.size(); ++i) {
        out.push_back(seconds_between(attempts[i - 1].time, attempts[i].time));
    }
    return out;
}

// Passes each open on to the real capture and hands its result back untouched, success or failure.
// The monitor is not recorded: every attempt goes under the one id "desktop".
class RecordedDesktop final : public DesktopCapture {
  public:
    RecordedDesktop(std::unique_ptr<DesktopCapture> inner, std::shared_ptr<OpenRecord> record)
        : inner_(std::move(inner)), record_(std::move(record)) {}
    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t monitor) override {
        auto opened = inner_->open(monitor);
        record_->add("desktop", opened.ok());
        return opened;
    }

  private:
    std::unique_ptr<DesktopCapture> inner_;
    std::shared_ptr<OpenRecord> record_;
};

class RecordedAudio final : public AudioCapture {
  public:
    RecordedAudio(std::unique_ptr<AudioCapture> inner, std::shared_ptr<OpenRecord> record)
        : inner_(std::move(inner)), record_(std::move(record)) {}
    Result<std::unique_ptr<AudioCaptureStream>> open(std::string_view id,
                                                     const std::atomic<bool>& stop) override {
        auto opened = inner_->open(id, stop);
        // The view is copied into a string because the record outlives this call.
        record_->add(std::string(id), opened.ok());
        return opened;
    }

  private:
    std::unique_ptr<AudioCapture> inner_;
    std::shared_ptr<OpenRecord> record_;
};

class RecorderFaults : public test::RecorderOnDevices {
  protected:
    // Both factories are wrapped around copies taken from platform. Calling services_.desktop or
    // services_.audio inside its own replacement would recurse without end. Every capture the
    // factories make shares one OpenRecord, so attempts add up in a single list even if the
    // recorder builds a new capture for a retry.
    RecorderFaults() {
        auto platform = platform_recorder_services();
        services_ = platform;
        services_.desktop = [desktop = platform.desktop, record = opens_] {
            return std::make_unique<RecordedDesktop>(desktop(), record);
        };
        services_.audio = [audio = platform.audio, record = opens_] {
            return std::make_unique<RecordedAudio>(audio(), record);
        };
    }

    // Peak of source `index` over the next half second.
    float peak(Recorder& recorder, std::size_t index) {
        // The first read is thrown away: it starts a new interval, so the second one covers just
        // the sleep. Each call therefore takes at least half a second, also when wait_until polls
        // it.
        recorder.read_levels();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto levels = recorder.read_levels();
        // A missing source reads as -1, which is below any threshold the tests use, so polling
        // goes on instead of reading past the end.
        return index < levels.size() ? levels[index] : -1.0f;
    }

    // Saves a clip of the running recorder, then stops it.
    SaveResult save_then_stop(Recorder& recorder) {
        // The recorder keeps running until the save has reported or a minute has passed, and only
        // then is it stopped. A timeout becomes an ordinary error, so the caller's
        // ASSERT_TRUE(saved) prints it.
        recorder.save(config_, poster_);
        auto saved = poster_->wait(std::chrono::seconds(60));
        recorder.stop();
        return saved ? std::move(*saved) : SaveResult(Error{"no save result within a minute"});
    }

    // Default member initializers run before the constructor body, so the lambdas made there copy
    // a pointer that is already set.
    std::shared_ptr<OpenRecord> opens_ = std::make_shared<OpenRecord>();
    RecorderServices services_;
    std::shared_ptr<WaitingSavePoster> poster_ = std::make_shared<WaitingSavePoster>();
};

TEST_F(RecorderFaults, AKilledSoundServerIsRetriedEveryTwoSecondsWhileTheMixGoesOnInSilence) {
    ASSERT_EQ(config_.audio_sources.size(), 2u);
    auto tone =
        std::make_unique<test::TonePlayer>(daemon_.server(), [](std::int64_t) { return 1.0; });
    auto recorder = Recorder::start(config_, services_);
    ASSERT_TRUE(wait_until([&] { return peak(*recorder, 0) > 0.2f; }))
        << "the tone never reached the desktop source";

    const auto before = recorder->buffer()->audio_packet_counts();
    // Taken before the kill, so that no attempt caused by it can fall outside since(killed).
    const auto killed = Clock::now();
    daemon_.kill();
    tone.reset();
    // With two seconds between attempts, 5.5 seconds hold at least two of them even if the first
    // comes only after a full delay, at about 2 and 4 seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(5'500));
    const auto during = recorder->buffer()->audio_packet_counts();
    const double outage = seconds_between(killed, Clock::now());
    // The status line and the sources' conditions say what is not recorded.
    const std::string status_during = recorder->status_text();
    const auto conditions_during = recorder->audio_source_conditions();

    const auto restarted = Clock::now();
    daemon_.restart();
    ASSERT_TRUE(wait_until([&] {
        for (const char* id : {"default:output", "default:input"}) {
            const auto attempts = opens_->since(restarted, id);
            // The latest attempt decides. Earlier ones may still have failed, as the clock was
            // read before the server was started again.
            if (attempts.empty() || !attempts.back().ok) {
                return false;
            }
        }
        return true;
    }));
    // The old player belonged to the killed server, so the tone needs a new one. It starts only
    // after both sources have reopened.
    tone = std::make_unique<test::TonePlayer>(daemon_.server(), [](std::int64_t) { return 1.0; });
    EXPECT_TRUE(wait_until([&] { return peak(*recorder, 0) > 0.2f; }))
        << "capture did not resume after the server came back";
    EXPECT_THAT(status_during, HasSubstr(" \xC2\xB7 Desktop Audio, Microphone unavailable"));
    ASSERT_EQ(conditions_during.size(), 2u);
    // These are the copies taken during the outage. Read live at this point, the conditions would
    // already show the recovery.
    for (const auto& condition : conditions_during) {
        EXPECT_EQ(condition.state, SourceState::Unavailable);
        EXPECT_EQ(condition.reason, "Connection refused");
    }
    EXPECT_THAT(recorder->status_text(), Not(HasSubstr("unavailable")));
    for (const auto& condition : recorder->audio_source_conditions()) {
        EXPECT_EQ(condition, SourceCondition{});
    }

    const SaveResult saved = save_then_stop(*recorder);
    ASSERT_TRUE(saved) << saved.message();

    // While the server was away every source was retried every two seconds.
    for (const char* id : {"default:output", "default:input"}) {
        auto attempts = opens_->since(killed, id);
        // Leaves just the attempts recorded during the outage, since those after the restart may
        // succeed and would break the checks below.
        std::erase_if(attempts, [&](const auto& a) { return a.time >= restarted; });
        ASSERT_GE(attempts.size(), 2u) << id;
        for (const double gap : gaps(attempts)) {
            EXPECT_GE(gap, 1.95) << id;
            EXPECT_LT(gap, 3.5) << id;
        }
        for (const auto& attempt : attempts) {
            EXPECT_FALSE(attempt.ok) << id;
        }
    }
    // Mix and both sources kept their pace of 46.875 AAC frames a second.
    ASSERT_EQ(during.size(), 3u);
    // The rate is 48,000 samples a second in AAC frames of 1,024. An outage of 5.5 seconds makes
    // about 258 frames, and with the 0.8 allowance each track must have gained more than 206.
    for (std::size_t track = 0; track < during.size(); ++track) {
        EXPECT_GT(static_cast<double>(during[track] - before[track]), outage * 46.875 * 0.8)
            << "track " << track;
    }
    const std::string text = log();
    EXPECT_THAT(text, HasSubstr("audio 'Desktop Audio' error: "));
    EXPECT_THAT(text, HasSubstr("audio 'Microphone' error: "));
    EXPECT_THAT(text, HasSubstr(" (retrying)"));
    // Each outage is told once as it starts and once as it ends.
    for (const std::string name : {"Desktop Audio", "Microphone"}) {
        // At least two attempts failed per source, yet the error may appear once only: repeated
        // failures of the same outage must not be logged again.
        EXPECT_EQ(count_of(text, "audio '" + name + "' error: "), 1u) << name;
        EXPECT_EQ(count_of(text, "audio '" + name + "' is back"), 1u) << name;
    }
    // ffprobe prints one line per audio stream, so a single "aac" also proves that the clip has
    // one audio track, although the buffer counted three.
    EXPECT_EQ(probe(*saved, "-select_streams a -show_entries stream=codec_name -of csv=p=0"),
              "aac\n");
}

TEST_F(RecorderFaults, AVanishedDisplayIsAVideoErrorRetriedThenRecordingResumes) {
    // Without audio sources the desktop is the only device opened, so the calls to since below
    // need no id.
    config_.audio_sources.clear();
    auto recorder = Recorder::start(config_, services_);
    ASSERT_TRUE(wait_until(
        [&] { return recorder->status_text().starts_with("Recording 640x360@60 H.264"); }));
    // Puts footage before the gap; the second sleep, after the restart, puts some behind it.
    std::this_thread::sleep_for(std::chrono::seconds(1));

    const auto killed = Clock::now();
    xvfb_.kill();
    ASSERT_TRUE(wait_until([&] { return recorder->status_text().starts_with("Video error: "); }));
    const std::string error = recorder->status_text();
    // The message must end in a code of eight upper-case hex digits in brackets, with some text in
    // front of it.
    EXPECT_TRUE(std::regex_search(error, std::regex(R"(.+ \(0x[0-9A-F]{8}\)$)"))) << error;
    // Five attempts give the four gaps checked below. All five happen before the X server returns,
    // so its restart cannot shorten any of them.
    ASSERT_TRUE(wait_until([&] { return opens_->since(killed).size() >= 5; }));

    xvfb_.restart();
    ASSERT_TRUE(wait_until(
        [&] { return recorder->status_text().starts_with("Recording 640x360@60 H.264"); }));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const SaveResult saved = save_then_stop(*recorder);
    ASSERT_TRUE(saved) << saved.message();

    // After the failed run: twice 200 ms between attempts, then 2 s.
    const auto attempts = opens_->since(killed);
    const auto between = gaps(attempts);
    ASSERT_GE(between.size(), 4u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_GE(between[i], 0.195) << i;
        EXPECT_LT(between[i], 1.0) << i;
    }
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_GE(between[i], 1.95) << i;
        EXPECT_LT(between[i], 3.5) << i;
    }
    EXPECT_FALSE(attempts.front().ok);
    EXPECT_TRUE(attempts.back().ok);
    EXPECT_THAT(log(), HasSubstr("video pipeline error: "));
    // The clip holds a gap where the display was away: judged by decoding
    // alone, as an output muxer would trip over the gap in its own way.
    EXPECT_EQ(test::decode_problems(path_to_utf8(*saved), test::kMp4Input), "");
}

TEST_F(RecorderFaults, ACodecTheMachineCannotEncodeFallsBackToH264) {
    config_.audio_sources.clear();
    config_.codec = "hevc";
    // The capture is initialised before the assignment takes place, so platform holds the previous
    // factory and not this lambda. Requests for H.264 still reach the real encoders; any other
    // codec fails with a fixed error.
    services_.video_encoders =
        [platform = services_.video_encoders](
            const FrameEncoderRequest& request) -> Result<std::unique_ptr<FrameEncoder>> {
        if (request.codec != VideoCodec::H264) {
            return Error{"no HEVC encoder on this machine (0xC00D5212)"};
        }
        return platform(request);
    };
    auto recorder = Recorder::start(config_, services_);
    ASSERT_TRUE(wait_until([&] {
        // Then " (CPU)" for libx264, and a note while frames drop.
        return recorder->status_text().starts_with(
            "Recording 640x360@60 H.264 (HEVC not supported by this GPU)");
    })) << recorder->status_text();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const SaveResult saved = save_then_stop(*recorder);
    ASSERT_TRUE(saved) << saved.message();
    EXPECT_EQ(probe(*saved, "-select_streams v:0 -show_entries stream=codec_name -of csv=p=0"),
              "h264\n");
    // The refusing factory's message has to turn up whole inside the log line, including its own
    // bracketed code.
    EXPECT_THAT(log(), HasSubstr("HEVC encoding unavailable (no HEVC encoder on this machine "
                                 "(0xC00D5212)); falling back to H.264"));
}

}  // namespace
}  // namespace glintora
