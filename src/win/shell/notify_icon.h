// The program's one icon in the notification area: added, its tooltip
// refreshed, balloons shown on it, removed at exit.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <cstddef>
#include <string_view>

namespace glintora::win {

// The icon's callback message: lParam carries the mouse message or the
// notification code (the version-0 convention; NIM_SETVERSION is never sent).
inline constexpr UINT kTrayIconMessage = WM_APP + 1;
inline constexpr UINT kTrayIconId = 1;

// Balloon flags.
inline constexpr DWORD kBalloonInfoSilent = NIIF_INFO | NIIF_NOSOUND;  // 0x11
inline constexpr DWORD kBalloonError = NIIF_ERROR;                     // 3

// Copies UTF-8 `text` into a fixed UTF-16 field of `capacity` units: at most
// capacity - 1 units and a terminator. A surrogate pair is never split.
void copy_cut(wchar_t* field, std::size_t capacity, std::string_view text);

// The structures passed to Shell_NotifyIconW: the full structure, the tray
// window and icon id 1 in each.
NOTIFYICONDATAW icon_add_data(HWND window, HICON icon, std::string_view tooltip);
NOTIFYICONDATAW tooltip_data(HWND window, std::string_view tooltip);
NOTIFYICONDATAW balloon_data(HWND window, std::string_view title, std::string_view text,
                             DWORD flags);
NOTIFYICONDATAW icon_remove_data(HWND window);

// Shell_NotifyIconW, or a test's stand-in.
using ShellNotify = BOOL(WINAPI*)(DWORD message, PNOTIFYICONDATAW data);

class NotifyIcon {
  public:
    explicit NotifyIcon(HWND window, ShellNotify notify = Shell_NotifyIconW)
        : window_(window), notify_(notify) {}

    // NIM_ADD with the callback message, the icon and the tooltip; false
    // when the taskbar refused it.
    bool add(HICON icon, std::string_view tooltip) const;
    void set_tooltip(std::string_view tooltip) const;
    void show_balloon(std::string_view title, std::string_view text, DWORD flags) const;
    void remove() const;

  private:
    HWND window_;
    ShellNotify notify_;
};

}  // namespace glintora::win
