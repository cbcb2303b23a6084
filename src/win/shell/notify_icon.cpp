#include "win/shell/notify_icon.h"

#include <shellapi.h>

#include <string>

#include "win/capture/dxgi_hresult.h"

namespace glintora::win {

// The full structure, with the balloon icon field, as the shell of Windows
// Vista and later expects.
static_assert(sizeof(NOTIFYICONDATAW) == 976);

void copy_cut(wchar_t* field, std::size_t capacity, std::string_view text) {
    if (capacity == 0) {
        return;
    }
    const std::wstring wide = wide_from_utf8(text);
    std::size_t length = wide.size() < capacity - 1 ? wide.size() : capacity - 1;
    if (length < wide.size() && length > 0 && IS_HIGH_SURROGATE(wide[length - 1])) {
        --length;  // its low half did not fit
    }
    wide.copy(field, length);
    field[length] = L'\0';
}

namespace {

NOTIFYICONDATAW base_data(HWND window, UINT flags) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kTrayIconId;
    data.uFlags = flags;
    return data;
}

}  // namespace

NOTIFYICONDATAW icon_add_data(HWND window, HICON icon, std::string_view tooltip) {
    NOTIFYICONDATAW data = base_data(window, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    data.uCallbackMessage = kTrayIconMessage;
    data.hIcon = icon;
    copy_cut(data.szTip, std::size(data.szTip), tooltip);
    return data;
}

NOTIFYICONDATAW tooltip_data(HWND window, std::string_view tooltip) {
    NOTIFYICONDATAW data = base_data(window, NIF_TIP);
    copy_cut(data.szTip, std::size(data.szTip), tooltip);
    return data;
}

NOTIFYICONDATAW balloon_data(HWND window, std::string_view title, std::string_view text,
                             DWORD flags) {
    NOTIFYICONDATAW data = base_data(window, NIF_INFO);
    copy_cut(data.szInfoTitle, std::size(data.szInfoTitle), title);
    copy_cut(data.szInfo, std::size(data.szInfo), text);
    data.dwInfoFlags = flags;
    data.uTimeout = 0;
    return data;
}

NOTIFYICONDATAW icon_remove_data(HWND window) {
    return base_data(window, 0);
}

bool NotifyIcon::add(HICON icon, std::string_view tooltip) const {
    NOTIFYICONDATAW data = icon_add_data(window_, icon, tooltip);
    return notify_(NIM_ADD, &data) != FALSE;
}

void NotifyIcon::set_tooltip(std::string_view tooltip) const {
    NOTIFYICONDATAW data = tooltip_data(window_, tooltip);
    notify_(NIM_MODIFY, &data);
}

void NotifyIcon::show_balloon(std::string_view title, std::string_view text, DWORD flags) const {
    NOTIFYICONDATAW data = balloon_data(window_, title, text, flags);
    notify_(NIM_MODIFY, &data);
}

void NotifyIcon::remove() const {
    NOTIFYICONDATAW data = icon_remove_data(window_);
    notify_(NIM_DELETE, &data);
}

}  // namespace glintora::win
