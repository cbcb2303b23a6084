// The hidden tray window: the program's message hub on the main thread.
// The notification icon, the hotkey, a second start (WM_COPYDATA), Explorer
// and the worker threads all reach the shell through its window procedure.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "page/app_services.h"
#include "shell/tray_menu.h"

namespace glintora {
class Shell;
}

namespace glintora::win {

// Posted messages; each carries one heap payload in lParam that the window
// procedure owns once the post succeeded.
inline constexpr UINT kPageRequestMessage = WM_APP + 3;   // std::string
inline constexpr UINT kExportNoticeMessage = WM_APP + 5;  // ExportNotification
inline constexpr UINT kHandOverMessage = WM_APP + 6;      // the text and its sender

// The tray window, once created; null before. Written once, on the main
// thread, before any worker thread starts.
HWND tray_window();

// Registers the window class, creates the hidden window and starts routing
// its messages to `shell`. An error from the system when no window exists.
Status create_tray_window(Shell& shell);

// Destroys the tray window; its WM_DESTROY ends the message loop. From then
// on tray_window() is null and posts to it fail.
void destroy_tray_window();

// Posts `payload` to the tray window as `message`. False when it could not
// be posted; the payload is then released here.
template <class T>
bool post_to_tray(UINT message, std::unique_ptr<T> payload) {
    HWND window = tray_window();
    if (window == nullptr ||
        !PostMessageW(window, message, 0, reinterpret_cast<LPARAM>(payload.get()))) {
        return false;
    }
    payload.release();  // the window procedure owns it now
    return true;
}

// Shows the tray menu at the cursor and waits for the choice; none when it
// was dismissed or could not be shown.
MenuCommand show_tray_menu(HWND owner, const std::vector<MenuItem>& items);

}  // namespace glintora::win
