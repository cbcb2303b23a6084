// Export notifications handed to the GLib main loop: each becomes an idle
// closure on the given main context, run by whichever thread iterates it
// (the main thread), never by the export thread.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

#include "export/export_thread.h"

namespace glintora {

class MainContextExportPoster final : public ExportNotificationPoster {
  public:
    using Handler = std::function<void(std::unique_ptr<ExportNotification>)>;

    // `context` null means the global default context.
    MainContextExportPoster(GMainContext* context, Handler handler);
    ~MainContextExportPoster() override;
    MainContextExportPoster(const MainContextExportPoster&) = delete;
    MainContextExportPoster& operator=(const MainContextExportPoster&) = delete;

    bool post(std::unique_ptr<ExportNotification> notification) override;

  private:
    GMainContext* context_;
    std::shared_ptr<const Handler> handler_;
};

}  // namespace glintora
