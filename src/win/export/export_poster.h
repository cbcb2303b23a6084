// Export notifications handed to the hidden tray window as WM_APP + 5, with
// the heap-allocated notification's address in lParam; the window
// procedure takes it back with take_posted_export_notification and owns it
// from then on.
#pragma once

#include <windows.h>

#include <memory>

#include "export/export_thread.h"

namespace glintora {

inline constexpr UINT kExportNotificationMessage = WM_APP + 5;

class WindowExportPoster final : public ExportNotificationPoster {
  public:
    explicit WindowExportPoster(HWND window) : window_(window) {}

    bool post(std::unique_ptr<ExportNotification> notification) override;

  private:
    HWND window_;
};

// The notification carried by a kExportNotificationMessage's lParam.
std::unique_ptr<ExportNotification> take_posted_export_notification(LPARAM lparam);

}  // namespace glintora
