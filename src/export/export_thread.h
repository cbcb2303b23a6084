// The export's own thread: the page's `export` command starts it through
// ExportStarter, and it reports progress and the outcome back to the main
// thread through a poster the platform provides.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "export/export_job.h"
#include "page/app_services.h"

namespace glintora {

// Hands export notifications to the main thread (a window message on
// Windows, a closure on the GLib main context on Linux).
class ExportNotificationPoster {
  public:
    virtual ~ExportNotificationPoster() = default;
    // Queues `notification` for the main thread, which then owns it. When
    // that is not possible it is freed here and false is returned.
    virtual bool post(std::unique_ptr<ExportNotification> notification) = 0;
};

// Runs one export at a time on a thread named "export".
class ExportThreadStarter final : public ExportStarter {
  public:
    explicit ExportThreadStarter(std::shared_ptr<ExportNotificationPoster> poster,
                                 ExportEnvironment environment = {});
    // Closing the program stops a running export at its next sample (its
    // temporary file is removed) and waits for the thread.
    ~ExportThreadStarter() override;
    ExportThreadStarter(const ExportThreadStarter&) = delete;
    ExportThreadStarter& operator=(const ExportThreadStarter&) = delete;

    // Fails with the system's text when no thread can be started, or when
    // an export is still running.
    Status start_export(ExportJob job) override;

  private:
    std::shared_ptr<ExportNotificationPoster> poster_;
    ExportEnvironment environment_;
    std::mutex lock_;
    std::thread thread_;
    std::shared_ptr<std::atomic<bool>> running_;
    std::atomic<bool> stop_{false};
};

// Runs `job`, posting its progress, and returns its outcome.
ExportOutcome run_export_posting_progress(const ExportJob& job,
                                          const ExportEnvironment& environment,
                                          ExportNotificationPoster& poster);

}  // namespace glintora
