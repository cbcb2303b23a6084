// The Windows video thread with the real DXGI desktop capture and the real
// encoder factory, run under wine, where desktop duplication does not work:
// the failure must surface as "Video error: {message} (0xXXXXXXXX)", be
// retried after 200 ms three times and then every 2 s, and give way to the
// stop flag within one 50 ms slice. The whole recorder must start, report
// the video error, answer a save and stop without crashing or hanging.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/unicode_text.h"
#include "capture/audio/audio_source.h"
#include "capture/audio/audio_source_device.h"
#include "capture/capture.h"
#include "capture/capture_thread.h"
#include "capture/clock.h"
#include "capture/recorder.h"
#include "saving/settings.h"
#include "saving/waiting_save_poster.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int64_t kMs = 10'000;
constexpr std::int64_t kStart = 1'000 * kMs;

// The system's own message for `code`, trailing line breaks removed; empty
// when it has none (wine has none for the DXGI codes).
std::string system_message(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring wide;
    if (length > 0 && buffer != nullptr) {
        wide.assign(buffer, length);
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
        wide.pop_back();
    }
    std::string text(wide.size() * 3, '\0');
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    return text;
}

// The text form of a failed platform call: "{message} (0xXXXXXXXX)" with
// the system's message for a failure HRESULT, or the code alone when the
// system has no message for it. Empty when `text` has that form, else why not.
std::string platform_error_problem(const std::string& text) {
    static const std::regex with_message(R"(^(\S.*) \(0x([0-9A-F]{8})\)$)");
    static const std::regex code_alone(R"(^0x([0-9A-F]{8})$)");
    std::smatch match;
    std::string message;
    std::string hex;
    if (std::regex_match(text, match, with_message)) {
        message = match[1].str();
        hex = match[2].str();
    } else if (std::regex_match(text, match, code_alone)) {
        hex = match[1].str();
    } else {
        return "not in the form {message} (0xXXXXXXXX): " + text;
    }
    const auto code = static_cast<std::uint32_t>(std::stoul(hex, nullptr, 16));
    if (code < 0x80000000u) {
        return "not a failure code: " + text;
    }
    // Our own errors carry their own message; platform errors the system's.
    const std::string system = system_message(code);
    if (message.empty() && !system.empty()) {
        return "the system's message \"" + system + "\" is missing: " + text;
    }
    return {};
}

// A simulated clock: sleeping moves it on, and once it reaches `stop_at` the
// stop flag is raised, as the recorder would from another thread.
class ScriptedClock final : public Clock {
  public:
    ScriptedClock(std::atomic<bool>& stop, std::int64_t stop_at) : stop_(stop), stop_at_(stop_at) {}
    std::int64_t now() override { return now_; }
    void sleep(std::int64_t hns) override {
        sleeps.push_back(hns);
        if (stop_.load()) {
            ++sleeps_after_stop;
        }
        now_ += hns;
        if (now_ >= stop_at_) {
            stop_ = true;
        }
    }
    std::vector<std::int64_t> sleeps;
    int sleeps_after_stop = 0;

  private:
    std::atomic<bool>& stop_;
    std::int64_t stop_at_;
    std::int64_t now_ = kStart;
};

struct OpenRecord {
    std::int64_t time = 0;  // clock reading when open() was called
    bool opened = false;
    std::string error;
};

// What the counting wrapper saw, shared with the test thread.
class OpenLog {
  public:
    void add(OpenRecord record) {
        std::lock_guard lock(mutex_);
        records_.push_back(std::move(record));
    }
    std::vector<OpenRecord> records() const {
        std::lock_guard lock(mutex_);
        return records_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<OpenRecord> records_;
};

// The platform capture, with each open() recorded. Should the duplication
// ever open here, the stop flag is raised so that the thread does not
// capture forever on a clock that never moves; the test then fails.
class CountingCapture final : public DesktopCapture {
  public:
    CountingCapture(std::unique_ptr<DesktopCapture> inner, Clock& clock, std::atomic<bool>& stop,
                    OpenLog& log)
        : inner_(std::move(inner)), clock_(clock), stop_(stop), log_(log) {}

    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t monitor) override {
        OpenRecord record;
        record.time = clock_.now();
        auto opened = inner_->open(monitor);
        record.opened = opened.ok();
        if (!opened) {
            record.error = opened.message();
        } else {
            stop_ = true;
        }
        log_.add(std::move(record));
        return opened;
    }

  private:
    std::unique_ptr<DesktopCapture> inner_;
    Clock& clock_;
    std::atomic<bool>& stop_;
    OpenLog& log_;
};

// Polls `condition` every 10 ms until it holds or `limit` passes.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class WineVideoThread : public ::testing::Test {
  protected:
    WineVideoThread() { open_log_in(dir_.path()); }
    ~WineVideoThread() override { close_log(); }

    VideoThreadServices services(Clock& clock) {
        VideoThreadServices result;
        result.desktop = [this, clock_ptr = &clock] {
            return std::make_unique<CountingCapture>(create_desktop_capture(), *clock_ptr, stop_,
                                                     opens_);
        };
        result.encoders = create_frame_encoder;
        result.clock = &clock;
        return result;
    }

    std::string log() { return test::read_file(log_path_in(dir_.path())); }

    test::TempDir dir_;
    std::atomic<bool> stop_{false};
    OpenLog opens_;
    VideoThreadInputs inputs_{0,
                              60,
                              20'000,
                              0,
                              VideoCodec::H264,
                              ReplayBuffer::create(30, {}),
                              std::make_shared<StatusText>("Starting...")};
};

TEST_F(WineVideoThread, AFailedDuplicationIsReportedAndRetriedOnScheduleUntilStopped) {
    // Opens at 0, 200, 400, 600, 2600, 4600 and 6600 ms; the stop flag rises
    // at 7000 ms, in the middle of the fourth 2 s wait.
    ScriptedClock clock(stop_, kStart + 7'000 * kMs);
    run_video_thread(inputs_, services(clock), stop_);

    const auto opens = opens_.records();
    ASSERT_FALSE(opens.empty());
    for (const auto& open : opens) {
        ASSERT_FALSE(open.opened) << "desktop duplication opened under wine";
        EXPECT_EQ(platform_error_problem(open.error), "");
    }
    std::cout << "[ wine     ] " << inputs_.status->get() << "\n";
    EXPECT_EQ(inputs_.status->get(), "Video error: " + opens.back().error);
    EXPECT_THAT(log(), HasSubstr("video pipeline error: " + opens.front().error));

    std::vector<std::int64_t> times;
    for (const auto& open : opens) {
        times.push_back((open.time - kStart) / kMs);
    }
    EXPECT_EQ(times, (std::vector<std::int64_t>{0, 200, 400, 600, 2'600, 4'600, 6'600}));
    // Every wait is made of 50 ms slices with the flag tested before each,
    // so the thread returned at the end of the slice that raised it.
    for (std::int64_t sleep : clock.sleeps) {
        EXPECT_EQ(sleep, 50 * kMs);
    }
    EXPECT_EQ(clock.sleeps_after_stop, 0);
    EXPECT_EQ(clock.now(), kStart + 7'000 * kMs);
}

TEST_F(WineVideoThread, OnTheProcessClockTheErrorAppearsAndTheStopFlagEndsTheThreadPromptly) {
    Clock& clock = process_clock();
    std::thread video([&] { run_video_thread(inputs_, services(clock), stop_); });

    // The first failure, then at least one retry after it.
    const bool failed = wait_until(
        [&] {
            return inputs_.status->get().rfind("Video error: ", 0) == 0 &&
                   opens_.records().size() >= 2;
        },
        std::chrono::seconds(20));
    const auto stop_requested = std::chrono::steady_clock::now();
    stop_ = true;
    video.join();
    const auto stopped_after = std::chrono::steady_clock::now() - stop_requested;

    ASSERT_TRUE(failed) << "status: " << inputs_.status->get();
    const auto opens = opens_.records();
    ASSERT_FALSE(opens.front().opened) << "desktop duplication opened under wine";
    EXPECT_EQ(platform_error_problem(opens.front().error), "");
    EXPECT_THAT(inputs_.status->get(), StartsWith("Video error: "));
    std::cout << "[ wine     ] " << opens.size() << " opens; stopped after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(stopped_after).count()
              << " ms\n";
    EXPECT_LT(stopped_after, std::chrono::seconds(1));
}

TEST(WineRecorder, StartsWithDefaultsReportsTheVideoErrorAnswersASaveAndStops) {
    test::TempDir dir;
    open_log_in(dir.path());
    Config config;  // defaults: both default audio endpoints, H.264, monitor 0
    config.output_dir = path_to_utf8(dir / "clips");

    auto recorder = Recorder::start(config, platform_recorder_services());
    const bool video_failed =
        wait_until([&] { return recorder->status_text().rfind("Video error: ", 0) == 0; },
                   std::chrono::seconds(20));
    const std::string status = recorder->status_text();

    auto poster = std::make_shared<WaitingSavePoster>();
    recorder->save(config, poster);
    auto saved = poster->wait(std::chrono::seconds(30));

    const auto stop_requested = std::chrono::steady_clock::now();
    recorder->stop();
    const auto stopped_after = std::chrono::steady_clock::now() - stop_requested;
    recorder.reset();
    close_log();
    const std::string text = test::read_file(log_path_in(dir.path()));
    std::cout << "[ wine     ] status: " << status << "; stopped after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(stopped_after).count()
              << " ms\n[ wine     ] log:\n"
              << text;

    ASSERT_TRUE(video_failed) << "status: " << status;
    // Sources wine cannot open are named after the video's part.
    const std::string video_part = status.substr(0, status.find(" \xC2\xB7 "));
    EXPECT_EQ(platform_error_problem(video_part.substr(std::string("Video error: ").size())), "");
    ASSERT_NE(saved, nullptr) << "no save result within 30 s";
    ASSERT_FALSE(saved->ok()) << path_to_utf8(saved->value());
    EXPECT_EQ(saved->message(), "Nothing recorded yet");
    EXPECT_LT(stopped_after, std::chrono::seconds(5));
    EXPECT_THAT(text, HasSubstr("recorder started: 90s buffer, 2 audio source(s)"));
    EXPECT_THAT(text, HasSubstr("save failed: Nothing recorded yet"));
}

// WASAPI under wine: without a sound server the default endpoints are
// missing and opening them fails with a platform error; with one (wine
// reaches PulseAudio through PULSE_SERVER) they open with the endpoint's
// name, and start and deliver packets or fail to start with a platform
// error. Either way the process survives.
TEST(WineAudioCapture, DefaultEndpointsOpenAndDeliverOrFailWithAPlatformError) {
    auto capture = create_audio_capture();
    const std::atomic<bool> stop{false};
    for (const std::string id : {"default:output", "default:input"}) {
        SCOPED_TRACE(id);
        auto opened = capture->open(id, stop);
        if (!opened) {
            std::cout << "[ wine     ] " << id << ": " << opened.message() << "\n";
            EXPECT_EQ(platform_error_problem(opened.message()), "");
            continue;
        }
        AudioCaptureStream& stream = **opened;
        std::cout << "[ wine     ] " << id << ": '" << stream.friendly_name() << "'\n";
        EXPECT_NE(stream.friendly_name(), kUnknownDeviceName);
        EXPECT_EQ(stream.loopback(), id == "default:output");
        // Wine captures no loopback: a render endpoint opens, then refuses
        // the capture service.
        if (auto started = stream.start(); !started) {
            std::cout << "[ wine     ] " << id << " start: " << started.message() << "\n";
            EXPECT_EQ(platform_error_problem(started.message()), "");
            continue;
        }
        int packets = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
            auto packet = stream.next_packet();
            ASSERT_TRUE(packet) << packet.message();
            if (!packet->has_value()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            ++packets;
            ASSERT_TRUE(stream.release_packet());
        }
        std::cout << "[ wine     ] " << id << ": " << packets << " packets in 1.5 s\n";
    }
}

}  // namespace
}  // namespace glintora
