/*
 * Runs an export on a worker thread and reports back only through the poster. The thread owns its
 * job, a copy of the environment and a share of the poster and of the running flag. The stop flag
 * alone stays inside the starter, so the starter must not go away before the thread has been
 * joined.
 */
#include "export/export_thread.h"

#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/os_error.h"
#include "base/thread_name.h"

namespace glintora {

ExportOutcome run_export_posting_progress(const ExportJob& job,
                                          const ExportEnvironment& environment,
                                          ExportNotificationPoster& poster) {
    // The copy lets the progress callback be replaced for this run alone, while the stop flag and
    // the codecs stay as given.
    ExportEnvironment reporting = environment;
    // A progress value that cannot be posted is dropped and does not end the export.
    reporting.controls.progress = [&poster](float value) {
        (void)poster.post(std::make_unique<ExportNotification>(ExportProgress{value}));
    };
    ExportOutcome outcome;
    outcome.request_id = job.request_id;
    auto exported = run_export(job, reporting);
    if (exported) {
        outcome.output = std::move(exported->name);
        outcome.note = std::move(exported->note);
    } else {
        outcome.output = exported.error();
    }
    return outcome;
}

ExportThreadStarter::ExportThreadStarter(std::shared_ptr<ExportNotificationPoster> poster,
                                         ExportEnvironment environment)
    : poster_(std::move(poster)), environment_(std::move(environment)) {
    // Each export's copy of the environment carries this pointer into the starter itself.
    environment_.controls.stop = &stop_;
}

ExportThreadStarter::~ExportThreadStarter() {
    // Set before the join, which would otherwise wait for the whole export.
    stop_.store(true);
    std::lock_guard guard(lock_);
    if (thread_.joinable()) {
        thread_.join();
    }
}

Status ExportThreadStarter::start_export(ExportJob job) {
    std::lock_guard guard(lock_);
    if (running_ && running_->load()) {
        return Error{"An export is already running."};
    }
    if (thread_.joinable()) {
        // A thread that has ended stays joinable, and assigning over a joinable std::thread
        // terminates the program. The old thread may also still be posting its outcome, which this
        // waits for.
        thread_.join();  // the previous export has finished
    }
    auto running = std::make_shared<std::atomic<bool>>(true);
    try {
        thread_ = std::thread(
            [job = std::move(job), environment = environment_, poster = poster_, running] {
                set_current_thread_name("export");
                ExportOutcome outcome = run_export_posting_progress(job, environment, *poster);
                // Free before the main thread hears of it, so the next export
                // can start as soon as this one's reply is handled.
                running->store(false);
                if (!poster->post(std::make_unique<ExportNotification>(std::move(outcome)))) {
                    log_line("export: the outcome could not be handed to the main thread");
                }
            });
    } catch (const std::system_error& error) {
        return Error{os_error_text(error.code().value())};
    }
    // Replaced only once the thread has started, so a failed start leaves the earlier state and a
    // later try is not refused.
    running_ = std::move(running);
    return {};
}

}  // namespace glintora
