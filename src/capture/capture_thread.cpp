/*
 * Runs the recorder's video thread: it opens the monitor, sets up an encoder and then feeds it
 * desktop images on a fixed frame schedule until told to stop. Every attempt is one PipelineRun
 * that is built, run once and destroyed, and the outer loop decides from its outcome whether to
 * end or to wait and rebuild. The time of the last frame an encoder took is handed from run to
 * run, so timestamps keep rising across rebuilds. Encoder output goes from transform samples
 * through collect_into() to owned outputs, and from there through deliver() into the shared
 * buffer.
 */
#include "capture/capture_thread.h"

#include <cstdio>
#include <optional>

#include "base/log.h"
#include "base/thread_priority.h"
#include "capture/rebuild_policy.h"
#include "capture/transform.h"
#include "capture/transform_runner.h"
#include "capture/video_pacing.h"

namespace glintora {
namespace {

// E_FAIL: errors of our own that have no platform code.
constexpr std::uint32_t kOwnErrorCode = 0x80004005;

// How one run ended. A default-constructed outcome means "stopped", which create() also returns
// when the set-up succeeded; error is filled for failures only, so a lost duplication ends a run
// without any text.
struct RunOutcome {
    RunEnd end = RunEnd::Stopped;
    std::string error;
    bool delivered_frames = false;
    std::optional<std::int64_t> last_frame_time;  // of the frames the encoder took
};

// Leaves delivered_frames and last_frame_time at their defaults, because run() fills both in for
// every kind of ending.
RunOutcome failed(std::string error) {
    RunOutcome outcome;
    outcome.end = RunEnd::Failed;
    outcome.error = std::move(error);
    return outcome;
}

// One attempt at recording: a duplication, an encoder and the schedule, meters and keyframe state
// that belong to them. It keeps references to its constructor arguments, so those must outlive it,
// and starting again takes a new object.
class PipelineRun {
  public:
    // `after`: the time of the previous run's last frame, if any; this run's
    // frames come after it, so a rebuild made at once never repeats a time.
    PipelineRun(const VideoThreadInputs& inputs, const VideoThreadServices& services,
                DesktopCapture& capture, Clock& clock, const std::atomic<bool>& stop,
                std::optional<std::int64_t> after)
        : inputs_(inputs),
          services_(services),
          capture_(capture),
          clock_(clock),
          stop_(stop),
          last_frame_time_(after) {}

    RunOutcome run() {
        RunOutcome outcome = create();
        // From create(), Stopped means that nothing went wrong and the frame loop may start; any
        // other end is passed on as it is.
        if (outcome.end == RunEnd::Stopped) {
            outcome = loop();
        }
        // Set after either step, so a run that failed halfway still reports the frames it
        // delivered. If no frame was taken, last_frame_time_ still holds the previous run's value
        // and the chain of times is not broken.
        outcome.delivered_frames = delivered_;
        outcome.last_frame_time = last_frame_time_;
        return outcome;
    }

  private:
    RunOutcome create() {
        auto duplication = capture_.open(inputs_.monitor);
        if (!duplication) {
            return failed(duplication.message());
        }
        duplication_ = std::move(*duplication);
        const std::uint32_t sw = duplication_->source_width();
        const std::uint32_t sh = duplication_->source_height();
        // With a 2560x1440 monitor and an output height of 1080 this gives 1920x1080. Since it
        // only scales down, a 1280x720 monitor stays at 1280x720 for the same setting.
        const auto size = output_size(sw, sh, inputs_.output_height);
        if (!size) {
            return failed(format_platform_error("the monitor reports no usable size (" +
                                                    std::to_string(sw) + "x" + std::to_string(sh) +
                                                    ")",
                                                kOwnErrorCode));
        }
        if (auto status = duplication_->prepare_output(size->width, size->height, inputs_.fps);
            !status) {
            return failed(status.message());
        }

        // Needs the opened duplication, because the encoder is to work on the same platform
        // device.
        FrameEncoderRequest request{inputs_.codec,          size->width,
                                    size->height,           inputs_.fps,
                                    inputs_.bitrate_kbps,   duplication_->device(),
                                    duplication_->adapter()};
        auto encoder = services_.encoders(request);
        // One second try, with only the codec changed. If that fails too, the error reported below
        // is the one from H.264, while the first error is found in the log alone.
        if (!encoder && inputs_.codec != VideoCodec::H264) {
            log_line(codec_fallback_log_line(codec_display_name(inputs_.codec), encoder.message()));
            request.codec = VideoCodec::H264;
            encoder = services_.encoders(request);
        }
        if (!encoder) {
            return failed(encoder.message());
        }
        encoder_ = std::move(*encoder);
        // The codec really in use, which may differ from inputs_.codec after the fallback; the
        // buffer's format and each later delivery must name this one.
        codec_ = request.codec;

        log_line(video_started_log_line(sw, sh, *size, inputs_.fps, codec_display_name(codec_),
                                        encoder_->name(), encoder_->gpu()));
        size_ = *size;
        publish_status();
        // Announces the format before the loop can deliver the first output in it.
        inputs_.buffer->set_format(VideoFormat{size->width, size->height, inputs_.fps, codec_});
        std::int64_t start = clock_.now();
        // Holds the first frame at least one interval after the previous run's last. With that
        // frame at 1,000,000, an interval of 200,000 and the clock at 1,100,000, the schedule
        // starts at 1,200,000 instead of now.
        if (last_frame_time_ && *last_frame_time_ + schedule_.interval() > start) {
            start = *last_frame_time_ + schedule_.interval();
        }
        schedule_.start(start);
        return {};
    }

    void publish_status() {
        inputs_.status->set(recording_status_text(size_, inputs_.fps, codec_display_name(codec_),
                                                  codec_display_name(inputs_.codec),
                                                  encoder_->cpu(), dropping_));
    }

    // Hands finished outputs to the buffer and empties the vector, which the loop uses again;
    // anything left in it would be ingested twice.
    void deliver(std::vector<EncodedOutput>& outputs) {
        if (outputs.empty()) {
            return;
        }
        // The pacer learns of keyframes from what the encoder really produced, so those it made
        // unasked count as well.
        for (const EncodedOutput& output : outputs) {
            if (output.clean_point) {
                keyframes_.keyframe_seen(output.pts);
            }
        }
        inputs_.buffer->ingest_video(codec_, outputs, cache_, *encoder_);
        outputs.clear();
    }

    // Takes the newest desktop image if there is one, waiting at most
    // `timeout_ms`. Absent while the run goes on.
    std::optional<RunOutcome> take_image(int timeout_ms) {
        auto acquired = duplication_->acquire(timeout_ms);
        if (!acquired) {
            return failed(acquired.message());
        }
        // Carries no error text, and the outer loop neither logs it nor touches the status line,
        // so a mode change goes by quietly.
        if (*acquired == AcquireOutcome::AccessLost) {
            RunOutcome lost;
            lost.end = RunEnd::AccessLost;
            return lost;
        }
        if (*acquired == AcquireOutcome::NewImage) {
            schedule_.image_captured();
        }
        return std::nullopt;
    }

    // Tells the user (status line and log) when the encoder starts or stops
    // falling behind.
    void account(const FrameSchedule::Due& due, bool encoded) {
        // Every due frame is counted here once, whether it was encoded, refused or found no free
        // surface, so the rates cover all of them.
        drops_.record(due.time, due.skipped, encoded);
        inputs_.status->set_sustained_fps(dropping_ ? drops_.encoded_per_second() : 0.0);
        // Equal values mean that the state already shown still holds. Past this point the two
        // differ, which is why a plain flip gives the new state.
        if (dropping_note_.update(drops_.dropping(), due.time) == dropping_) {
            return;
        }
        dropping_ = !dropping_;
        // Written again because the call above still used the old state: when dropping begins it
        // stored 0, and when dropping ends it stored a rate.
        inputs_.status->set_sustained_fps(dropping_ ? drops_.encoded_per_second() : 0.0);
        publish_status();
        if (dropping_) {
            char rates[96];
            std::snprintf(rates, sizeof rates, "%.1f of %u frames per second, %.1f encoded",
                          drops_.lost_per_second(), inputs_.fps, drops_.encoded_per_second());
            log_line("video: dropping frames (" + std::string(rates) + ", over the last " +
                     std::to_string(kDropWindowSeconds) + " s)");
        } else {
            log_line("video: keeping up again");
        }
    }

    // Each pass either waits for the next deadline or handles one due frame. Errors and a lost
    // duplication leave the loop at once with their outcome; a stop is seen at the top of the next
    // pass.
    RunOutcome loop() {
        std::vector<EncodedOutput> outputs;
        for (;;) {
            if (stop_.load()) {
                return {};
            }
            const std::int64_t now = clock_.now();
            if (schedule_.deadline() - now > 0) {
                // The wait for the deadline is spent in acquire(), so a desktop change is picked
                // up as it happens. A new image does not trigger an encode by itself; it is held
                // until its frame is due.
                const int timeout_ms = schedule_.wait_timeout(now);
                if (timeout_ms == 0) {
                    // Less than a millisecond to go: sleep it off instead of polling.
                    clock_.sleep(schedule_.deadline() - now);
                    continue;
                }
                if (auto end = take_image(timeout_ms)) {
                    return *end;
                }
                // Fetches output that became ready between two frames, so it reaches the buffer
                // without waiting for the next submit().
                if (auto status = encoder_->pump(outputs); !status) {
                    return failed(status.message());
                }
                deliver(outputs);
                continue;
            }
            // A frame is due. Take the newest image first, without waiting:
            // a thread that fell behind never gets to the waits above, and
            // would otherwise encode its last image again and again while
            // the desktop moves on.
            if (auto end = take_image(0)) {
                return *end;
            }
            // Reads the clock again, since taking the image may have used up time after `now` was
            // read.
            const FrameSchedule::Due due = schedule_.advance(clock_.now());
            if (!due.encode) {
                continue;
            }
            // The index moves on even when no surface comes back, so it counts conversion attempts
            // and not encoded frames.
            auto frame = duplication_->convert(frames_++, encoder_->gpu());
            if (!frame) {
                return failed(frame.message());
            }
            if (!*frame) {
                account(due, false);  // every surface still with the encoder
                continue;
            }
            (*frame)->set_time(due.time);
            (*frame)->set_duration(schedule_.interval());
            // Must come before submit() for the request to apply to this very frame.
            if (keyframes_.force_before(due.time)) {
                encoder_->request_keyframe();
            }
            auto accepted = encoder_->submit(**frame, outputs);
            if (!accepted) {
                return failed(accepted.message());
            }
            // Done even when this frame was refused, because the call may still have returned
            // output of earlier frames.
            deliver(outputs);
            account(due, *accepted);
            // A refused frame leaves both untouched: it counts as dropped, and a following run
            // takes its start from the last frame that was accepted.
            if (*accepted) {
                delivered_ = true;
                last_frame_time_ = due.time;
            }
        }
    }

    const VideoThreadInputs& inputs_;
    const VideoThreadServices& services_;
    DesktopCapture& capture_;
    Clock& clock_;
    const std::atomic<bool>& stop_;
    // Released in reverse order: encoder before the duplication it shares.
    std::unique_ptr<DesktopDuplication> duplication_;
    std::unique_ptr<FrameEncoder> encoder_;
    VideoCodec codec_ = VideoCodec::H264;
    ParamCache cache_;
    // Initialised from inputs_, as drops_ is below, so inputs_ has to stay declared ahead of both.
    FrameSchedule schedule_{inputs_.fps};
    std::uint64_t frames_ = 0;
    bool delivered_ = false;  // the encoder took at least one frame
    std::optional<std::int64_t> last_frame_time_;
    OutputSize size_;
    KeyframePacer keyframes_;
    DropMeter drops_{inputs_.fps};
    SteadyFlag dropping_note_{kDroppingNoteHold};
    // The state last shown to the user, which account() changes and publish_status() reads.
    bool dropping_ = false;
};

// Copies what the transform produced into owned outputs, appended in order.
Status collect_into(std::vector<SamplePtr>& samples, std::vector<EncodedOutput>& outputs) {
    if (samples.empty()) {
        return {};
    }
    auto collected = TransformRunner::collect(samples);
    if (!collected) {
        return collected.error();
    }
    for (auto& output : *collected) {
        outputs.push_back(std::move(output));
    }
    return {};
}

// Lets a VideoEncoder be driven through the FrameEncoder interface. Raw samples gather in
// samples_, a scratch list shared by submit() and pump(), and leave as owned outputs.
class TransformFrameEncoder final : public FrameEncoder {
  public:
    explicit TransformFrameEncoder(VideoEncoder encoder) : encoder_(std::move(encoder)) {}
    const std::string& name() const override { return encoder_.name(); }
    bool gpu() const override { return encoder_.gpu(); }
    bool cpu() const override { return encoder_.software(); }
    void request_keyframe() override {
        if (Transform* transform = encoder_.runner().transform()) {
            // An encoder that cannot be asked keeps its own keyframe interval.
            (void)transform->request_keyframe();
        }
    }
    Result<bool> submit(Sample& frame, std::vector<EncodedOutput>& outputs) override {
        auto accepted = encoder_.runner().submit(frame, samples_);
        // Collects before looking at `accepted`, so samples handed out along with a refusal are
        // kept. If collecting fails, its error is returned in place of the runner's own result.
        if (auto status = collect_into(samples_, outputs); !status) {
            return status.error();
        }
        return accepted;
    }
    Status pump(std::vector<EncodedOutput>& outputs) override {
        // An encoder that is not asynchronous is driven through submit() alone, so there is
        // nothing to do between frames.
        if (!encoder_.runner().asynchronous()) {
            return {};
        }
        if (auto status = encoder_.runner().pump(samples_); !status) {
            // Drops whatever arrived before the failure, so that a later call does not collect it.
            samples_.clear();
            return status;
        }
        return collect_into(samples_, outputs);
    }
    std::vector<std::uint8_t> sequence_header() override { return encoder_.sequence_header(); }

  private:
    VideoEncoder encoder_;
    std::vector<SamplePtr> samples_;
};

}  // namespace

std::unique_ptr<FrameEncoder> frame_encoder_from(VideoEncoder encoder) {
    return std::make_unique<TransformFrameEncoder>(std::move(encoder));
}

void run_video_thread(const VideoThreadInputs& inputs, const VideoThreadServices& services,
                      const std::atomic<bool>& stop) {
    Clock& clock = services.clock != nullptr ? *services.clock : process_clock();
    if (stop.load()) {
        return;
    }
    // Before any encoder exists, so that the threads encoders start inherit it.
    const ThreadPriorityBoost priority = boost_current_thread_priority();
    log_line("video: thread priority " + priority.description());
    // Created on this thread: on Windows it holds the thread's COM apartment.
    std::unique_ptr<DesktopCapture> capture = services.desktop();
    // Lives outside the loop, as it has to see one run after another to choose the waits.
    RebuildPolicy rebuilds;
    std::optional<std::int64_t> last_frame_time;
    for (;;) {
        RunOutcome outcome;
        {
            // The inner block destroys the run, and with it the encoder and the duplication,
            // before the wait and before the next run opens the monitor again.
            PipelineRun run(inputs, services, *capture, clock, stop, last_frame_time);
            outcome = run.run();
        }
        last_frame_time = outcome.last_frame_time;
        if (outcome.end == RunEnd::Stopped) {
            return;
        }
        if (outcome.end == RunEnd::Failed) {
            // A non-empty text means the user is what keeps capture from starting, so it is shown
            // instead of the error. It is logged only when the status line does not show it yet,
            // which keeps repeated attempts from filling the log.
            const std::string user_status = capture->user_status();
            if (user_status.empty()) {
                log_line("video pipeline error: " + outcome.error);
                inputs.status->set(video_error_status_text(outcome.error));
            } else if (inputs.status->get() != user_status) {
                log_line("video: " + outcome.error);
                inputs.status->set(user_status);
            }
        }
        // The wait is cut into 50 ms slices with a stop test before each: a wait of 40 slices
        // lasts 2 s, yet a stop ends it after the current slice. With zero slices the flag is
        // still tested once.
        if (!wait_slices(rebuilds.after_run(outcome.end, outcome.delivered_frames), stop,
                         [&](std::int64_t hns) { clock.sleep(hns); })) {
            return;
        }
    }
}

}  // namespace glintora
