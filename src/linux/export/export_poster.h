// Export notifications handed to the GLib main loop: each becomes an idle
// closure on the given main context, run by whichever thread iterates it
// (the main thread), never by the export thread.
#pragma once

#include <memory>

#include "export/export_thread.h"
#include "linux/base/main_context_poster.h"

namespace glintora {

class MainContextExportPoster final : public ExportNotificationPoster {
  public:
    using Handler = MainContextPoster<ExportNotification>::Handler;

    // `context` null means the global default context.
    MainContextExportPoster(GMainContext* context, Handler handler)
        : poster_(context, std::move(handler)) {}

    bool post(std::unique_ptr<ExportNotification> item) override {
        return poster_.post(std::move(item));
    }

  private:
    MainContextPoster<ExportNotification> poster_;
};

}  // namespace glintora
