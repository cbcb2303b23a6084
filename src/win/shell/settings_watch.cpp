#include "win/shell/settings_watch.h"

#include "win/shell/tray_window.h"

namespace glintora::win {

bool SettingsFileWatch::start(const std::filesystem::path& file) {
    // Saving replaces or rewrites the file: both show as a name or a write.
    change_ =
        FindFirstChangeNotificationW(file.parent_path().c_str(), FALSE,
                                     FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    if (change_ == INVALID_HANDLE_VALUE) {
        return false;
    }
    stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stop_ == nullptr) {
        FindCloseChangeNotification(change_);
        change_ = INVALID_HANDLE_VALUE;
        return false;
    }
    thread_ = std::thread([change = change_, stop = stop_] {
        const HANDLE handles[2] = {stop, change};
        while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            // One save is several notifications: let the writer finish.
            if (WaitForSingleObject(stop, 200) == WAIT_OBJECT_0) {
                return;
            }
            if (HWND window = tray_window()) {
                PostMessageW(window, kSettingsChangedMessage, 0, 0);
            }
            if (!FindNextChangeNotification(change)) {
                return;
            }
        }
    });
    return true;
}

SettingsFileWatch::~SettingsFileWatch() {
    if (stop_ != nullptr) {
        SetEvent(stop_);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    if (change_ != INVALID_HANDLE_VALUE) {
        FindCloseChangeNotification(change_);
    }
    if (stop_ != nullptr) {
        CloseHandle(stop_);
    }
}

}  // namespace glintora::win
