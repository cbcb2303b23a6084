#include "win/export/export_poster.h"

namespace glintora {

bool WindowExportPoster::post(std::unique_ptr<ExportNotification> notification) {
    if (!PostMessageW(window_, kExportNotificationMessage, 0,
                      reinterpret_cast<LPARAM>(notification.get()))) {
        return false;  // `notification` is freed on return
    }
    notification.release();  // the receiver owns it now
    return true;
}

std::unique_ptr<ExportNotification> take_posted_export_notification(LPARAM lparam) {
    return std::unique_ptr<ExportNotification>(reinterpret_cast<ExportNotification*>(lparam));
}

}  // namespace glintora
