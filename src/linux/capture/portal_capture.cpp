// The desktop capture seam in a Wayland session: the ScreenCast portal
// chooses the monitor (once: its restore token is kept beside the
// settings), PipeWire delivers its frames, libswscale scales and converts
// them to NV12 as on X11. One portal session serves the video thread's
// pipeline runs until it fails or closes.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>

#include "base/log.h"
#include "capture/capture.h"
#include "capture/transform.h"
#include "linux/capture/capture_choice.h"
#include "linux/capture/ffmpeg_transform.h"
#include "linux/capture/pipewire_stream.h"
#include "linux/capture/portal_screencast.h"
#include "linux/capture/screencast_token.h"
#include "linux/capture/x11_frame_converter.h"

namespace glintora {
namespace {

std::atomic<std::uint64_t> choice_requests{0};
// What the state report shows as the monitor (read on the main thread).
std::atomic<std::uint64_t> chosen_size{0};  // width << 32 | height

constexpr const char* kNotAllowedStatus = "Screen recording was not allowed";
constexpr const char* kWaitingStatus = "Waiting for permission to record the screen";
constexpr const char* kGpuOnlyStatus =
    "Screen recording is not possible: the desktop offers only GPU buffers";
// How long one open() waits for the portal's dialog before the video thread
// gets control back (its retries come again until the user answers).
constexpr int kStartWaitMs = 1000;
constexpr int kFormatWaitMs = 5000;

using SteadyTime = std::chrono::steady_clock::time_point;

double milliseconds_between(SteadyTime from, SteadyTime to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// When the steps of one start of the screen-cast were done, for the log line
// that tells where the time to the first frame went.
struct StartTimes {
    SteadyTime begun{};      // open() began a portal session
    SteadyTime requested{};  // CreateSession and SelectSources answered, Start sent
    SteadyTime started{};    // Start answered
    SteadyTime streaming{};  // PipeWire connected and the format agreed
};

// What a pipeline run tells the capture that opened it.
struct RunReport {
    bool stream_failed = false;
    bool gpu_only = false;
};

class PortalDuplication final : public DesktopDuplication {
  public:
    PortalDuplication(std::unique_ptr<pipewire::Stream> stream, pipewire::VideoFormat format,
                      RunReport& report, std::optional<StartTimes> times)
        : stream_(std::move(stream)), format_(format), report_(report), times_(times) {}

    std::uint32_t source_width() const override { return format_.width; }
    std::uint32_t source_height() const override { return format_.height; }

    Status prepare_output(std::uint32_t width, std::uint32_t height, std::uint32_t) override {
        auto converter = x11::FrameConverter::create(format_.width, format_.height, width, height,
                                                     format_.pixels);
        if (!converter) {
            return converter.error();
        }
        converter_.emplace(std::move(*converter));
        return {};
    }

    Result<AcquireOutcome> acquire(int timeout_ms) override {
        auto outcome = stream_->acquire(timeout_ms);
        if (!outcome) {
            report_.stream_failed = true;
            report_.gpu_only = stream_->gpu_only();
        } else if (*outcome == AcquireOutcome::NewImage && times_) {
            log_start_times(*times_, std::chrono::steady_clock::now());
            times_.reset();
        }
        return outcome;
    }

    // Frames are read by the CPU: there is no GPU path here. The newest
    // frame is converted straight from PipeWire's buffer; a frame due while
    // none came since shows the last picture again without converting it.
    Result<std::unique_ptr<Sample>> convert(std::uint64_t, bool) override {
        if (!converter_) {
            return Error{"the output was not prepared"};
        }
        x11::AvFramePtr converted;
        auto read = stream_->read_newest([&](const pipewire::FrameView& frame) -> Status {
            auto image = converter_->convert(frame.pixels, frame.stride);
            if (!image) {
                return image.error();
            }
            converted = std::move(*image);
            return {};
        });
        if (!read) {
            return read.error();
        }
        if (!*read) {
            auto again = converter_->latest();
            if (!again) {
                return Error{"no screen-cast frame has arrived"};
            }
            converted = std::move(*again);
        }
        return std::unique_ptr<Sample>(
            std::make_unique<ffmpeg::FrameSample>(ffmpeg::FramePtr(converted.release())));
    }

  private:
    static void log_start_times(const StartTimes& times, SteadyTime first_frame) {
        char line[200];
        std::snprintf(line, sizeof line,
                      "video: screen-cast frames %.0f ms after the start (portal requests %.0f "
                      "ms, Start %.0f ms, PipeWire %.0f ms, first frame %.0f ms)",
                      milliseconds_between(times.begun, first_frame),
                      milliseconds_between(times.begun, times.requested),
                      milliseconds_between(times.requested, times.started),
                      milliseconds_between(times.started, times.streaming),
                      milliseconds_between(times.streaming, first_frame));
        log_line(line);
    }

    std::unique_ptr<pipewire::Stream> stream_;
    pipewire::VideoFormat format_;
    RunReport& report_;
    std::optional<StartTimes> times_;  // until the first frame
    std::optional<x11::FrameConverter> converter_;
};

class PortalCapture final : public DesktopCapture {
  public:
    PortalCapture() : seen_requests_(choice_requests.load()) {}

    // The portal, not `monitor`, chooses the monitor.
    Result<std::unique_ptr<DesktopDuplication>> open(std::uint64_t) override {
        user_status_.clear();
        if (const std::uint64_t requests = choice_requests.load(); requests != seen_requests_) {
            seen_requests_ = requests;
            refused_ = false;
            session_.reset();
            choose_again_ = true;
        }
        if (refused_) {
            user_status_ = kNotAllowedStatus;
            return Error{"screen recording was not allowed"};
        }
        if (session_ && (report_.stream_failed || session_->closed())) {
            // PipeWire or the portal went away: a new session restores the
            // stored choice without asking.
            session_.reset();
        }
        report_ = {};
        // Timed only when the whole start happens in this call (no dialog).
        std::optional<StartTimes> times;
        if (!session_) {
            times.emplace().begun = std::chrono::steady_clock::now();
            const std::string token =
                choose_again_ ? std::string{} : portal::read_screencast_token(token_path_);
            auto session = portal::ScreenCastSession::begin(token);
            if (!session) {
                return Error{"screen-cast portal: " + session.message()};
            }
            session_ = std::move(*session);
            token_settled_ = false;
            times->requested = std::chrono::steady_clock::now();
        }
        auto state = session_->wait_started(kStartWaitMs);
        if (!state) {
            session_.reset();
            return Error{"screen-cast portal: " + state.message()};
        }
        switch (*state) {
            case portal::StartState::Pending:
                user_status_ = kWaitingStatus;
                return Error{"waiting for the user to allow screen recording"};
            case portal::StartState::Cancelled:
                // Asked (the stored choice, if any, was not accepted) and
                // refused: ask again only when the user says so.
                if (session_->sent_token()) {
                    portal::remove_screencast_token(token_path_);
                }
                session_.reset();
                refused_ = true;
                user_status_ = kNotAllowedStatus;
                return Error{"screen recording was not allowed"};
            case portal::StartState::Failed:
                if (session_->sent_token()) {
                    portal::remove_screencast_token(token_path_);
                    log_line(
                        "video: the screen-cast portal refused the stored choice; "
                        "it will ask again");
                    // Asking now, not at the next retry; without a token,
                    // so this goes one level deep at most.
                    session_.reset();
                    choose_again_ = true;
                    return open(0);
                }
                session_.reset();
                return Error{"the screen-cast portal could not start"};
            case portal::StartState::Started:
                break;
        }
        if (times) {
            times->started = std::chrono::steady_clock::now();
        }
        settle_token();
        auto fd = session_->open_pipewire_remote();
        if (!fd) {
            session_.reset();
            return Error{"screen-cast portal: " + fd.message()};
        }
        auto stream = pipewire::Stream::connect(*fd, session_->node_id());
        if (!stream) {
            session_.reset();
            return stream.error();
        }
        auto format = (*stream)->wait_format(kFormatWaitMs);
        if (!format) {
            if ((*stream)->gpu_only()) {
                user_status_ = kGpuOnlyStatus;
            }
            session_.reset();
            return format.error();
        }
        if (times) {
            times->streaming = std::chrono::steady_clock::now();
        }
        chosen_size.store(std::uint64_t{format->width} << 32 | format->height);
        return std::unique_ptr<DesktopDuplication>(
            std::make_unique<PortalDuplication>(std::move(*stream), *format, report_, times));
    }

    // A run that ended because the frames cannot be read says so as the
    // status, like a refusal: retrying cannot help until the desktop changes.
    std::string user_status() const override {
        return report_.gpu_only ? kGpuOnlyStatus : user_status_;
    }

  private:
    // Once per started session: the new token replaces the stored one.
    void settle_token() {
        if (token_settled_) {
            return;
        }
        token_settled_ = true;
        choose_again_ = false;
        const std::string& token = session_->restore_token();
        if (token.empty()) {
            // The portal keeps no choice (an older portal): a stored token
            // was used up.
            if (session_->sent_token()) {
                portal::remove_screencast_token(token_path_);
            }
            return;
        }
        if (auto written = portal::write_screencast_token(token_path_, token); !written) {
            log_line("video: cannot keep the screen-cast choice: " + written.message());
        }
    }

    const std::filesystem::path token_path_ = portal::screencast_token_path();
    std::unique_ptr<portal::ScreenCastSession> session_;
    std::uint64_t seen_requests_ = 0;
    bool refused_ = false;
    bool choose_again_ = false;
    bool token_settled_ = false;
    RunReport report_;
    std::string user_status_;
};

}  // namespace

std::unique_ptr<DesktopCapture> create_portal_desktop_capture() {
    return std::make_unique<PortalCapture>();
}

void request_screencast_choice() {
    choice_requests.fetch_add(1);
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> portal_monitor_size() {
    const std::uint64_t size = chosen_size.load();
    if (size == 0) {
        return std::nullopt;
    }
    return std::make_pair(static_cast<std::uint32_t>(size >> 32),
                          static_cast<std::uint32_t>(size & 0xffffffffu));
}

}  // namespace glintora
