#include "win/shell/tray_window.h"

#include <atomic>
#include <utility>

#include "shell/extra_hotkeys.h"
#include "shell/hand_over.h"
#include "shell/shell.h"
#include "win/capture/dxgi_hresult.h"
#include "win/saving/save_result_poster.h"
#include "win/shell/notify_icon.h"
#include "win/shell/settings_watch.h"
#include "win/shell/shell_parts.h"
#include "win/shell/single_instance.h"

namespace glintora::win {
namespace {

// Read by worker threads when they post; written once before they start.
std::atomic<HWND> g_tray_window{nullptr};
// The shell the window procedure routes to, and Explorer's restart message
// (0 when it could not be registered: no message has that id).
Shell* g_shell = nullptr;
UINT g_taskbar_created = 0;

template <class T>
std::unique_ptr<T> take_payload(LPARAM lparam) {
    return std::unique_ptr<T>(reinterpret_cast<T*>(lparam));
}

void on_tray_icon_event(Shell& shell, HWND window, UINT event) {
    switch (event) {
        case WM_LBUTTONUP:
            shell.tray_activated();
            return;
        case WM_RBUTTONUP:
            shell.tray_menu_requested([window](const std::vector<MenuItem>& items) {
                return show_tray_menu(window, items);
            });
            return;
        case NIN_BALLOONUSERCLICK:
            shell.notification_clicked();
            return;
        default:
            return;
    }
}

// A second start's text and the window it wants the report sent to (none
// when it waits for nothing).
struct HandOverPayload {
    std::string text;
    HWND reply_to = nullptr;
};

// A second start's text: copied out of the sender's buffer (which is gone
// once this returns) and handled after a post, so the sender is not kept
// waiting while the window opens.
void on_copy_data(HWND window, HWND sender, const COPYDATASTRUCT* data) {
    if (data == nullptr || data->dwData != kHandOverTag) {
        return;
    }
    auto payload = std::make_unique<HandOverPayload>();
    payload->text = data->lpData != nullptr ? decode_utf16_hand_over(data->lpData, data->cbData)
                                            : std::string();
    payload->reply_to = sender;
    if (!PostMessageW(window, kHandOverMessage, 0, reinterpret_cast<LPARAM>(payload.get()))) {
        return;  // dropped
    }
    payload.release();
}

void on_hand_over(Shell& shell, HWND window, std::unique_ptr<HandOverPayload> payload) {
    HandOverReply reply;
    if (payload->reply_to != nullptr) {
        reply = [to = payload->reply_to, window](std::string outcome) {
            send_hand_over_reply(to, window, outcome);
        };
    }
    shell.hand_over(payload->text, std::move(reply));
}

// Windows is signing the user out and may end the process as soon as this
// returns: stop recording and let running saves finish now, in the order
// "Exit" uses, so no clip is lost or left half written.
void on_session_end(Shell& shell) {
    AppParts& parts = shell.parts();
    if (parts.window.is_open()) {
        parts.window.destroy();
    }
    parts.recorder.stop();
    parts.recorder.wait_for_saves();
    parts.tray.remove();
}

constexpr UINT_PTR kCleanupTimerId = 0x35C1;
constexpr UINT kCleanupIntervalMs = 60 * 60 * 1000;

LRESULT CALLBACK tray_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    Shell* shell = g_shell;
    if (shell == nullptr) {
        return DefWindowProcW(window, message, wparam, lparam);
    }
    switch (message) {
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_ENDSESSION:
            if (wparam != FALSE) {
                on_session_end(*shell);
            }
            return 0;
        case WM_COPYDATA:
            on_copy_data(window, reinterpret_cast<HWND>(wparam),
                         reinterpret_cast<const COPYDATASTRUCT*>(lparam));
            return TRUE;
        case WM_HOTKEY:
            if (wparam == 1) {
                shell->hotkey_pressed();
            } else if (wparam >= static_cast<WPARAM>(kExtraHotkeyFirstId) &&
                       wparam < static_cast<WPARAM>(kExtraHotkeyFirstId) + kExtraHotkeySlots) {
                shell->extra_hotkey_pressed(static_cast<std::size_t>(wparam) - kExtraHotkeyFirstId);
            }
            return 0;
        case WM_TIMER:
            if (wparam == kCleanupTimerId) {
                shell->clean_up_timer();
                return 0;
            }
            break;  // another part's timer
        case kTrayIconMessage:
            on_tray_icon_event(*shell, window, static_cast<UINT>(lparam));
            return 0;
        case kSaveResultMessage:
            shell->save_finished(take_posted_save_result(lparam));
            return 0;
        case kPageRequestMessage:
            shell->page_request(std::move(*take_payload<std::string>(lparam)));
            return 0;
        case kExportNoticeMessage:
            shell->export_notice(std::move(*take_payload<ExportNotification>(lparam)));
            return 0;
        case kSettingsChangedMessage:
            shell->settings_file_changed();
            return 0;
        case kHandOverMessage:
            on_hand_over(*shell, window, take_payload<HandOverPayload>(lparam));
            return 0;
        default:
            break;
    }
    if (g_taskbar_created != 0 && message == g_taskbar_created) {
        shell->tray_host_restarted();
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

HWND tray_window() {
    return g_tray_window.load(std::memory_order_acquire);
}

Status create_tray_window(Shell& shell) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    if (instance == nullptr) {
        return last_error();
    }
    g_shell = &shell;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = tray_window_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = kTrayWindowClass;
    RegisterClassW(&window_class);  // a class left from an earlier call is fine
    // An ordinary top-level window, never shown, so that a later start of
    // the program finds it with FindWindowW.
    HWND window = CreateWindowExW(0, kTrayWindowClass, kTrayWindowTitle, 0, 0, 0, 0, 0, nullptr,
                                  nullptr, instance, nullptr);
    if (window == nullptr) {
        Error error = last_error();
        g_shell = nullptr;
        return error;
    }
    g_tray_window.store(window, std::memory_order_release);
    // The clips folder's limits are checked hourly as well as after saves.
    SetTimer(window, kCleanupTimerId, kCleanupIntervalMs, nullptr);
    g_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    return {};
}

void destroy_tray_window() {
    HWND window = g_tray_window.exchange(nullptr, std::memory_order_acq_rel);
    if (window != nullptr) {
        DestroyWindow(window);  // the hotkey goes with it
    }
    // Worker threads that finish later find no window and drop their result.
    g_shell = nullptr;
}

MenuCommand show_tray_menu(HWND owner, const std::vector<MenuItem>& items) {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
        return MenuCommand::none;  // no menu this time; the program goes on
    }
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::separator) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            continue;
        }
        const std::wstring text = wide_from_utf8(item.text);
        const UINT flags = MF_STRING | (item.grayed ? MF_GRAYED : 0u);
        AppendMenuW(menu, flags, static_cast<UINT_PTR>(item.id), text.c_str());
        if (item.is_default) {
            SetMenuDefaultItem(menu, static_cast<UINT>(item.id), FALSE);
        }
    }
    POINT cursor{};
    GetCursorPos(&cursor);
    // The menu closes when the user clicks elsewhere only while the window
    // owning it is in the foreground.
    SetForegroundWindow(owner);
    const int chosen =
        static_cast<int>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON,
                                        cursor.x, cursor.y, 0, owner, nullptr));
    // Lets the menu close cleanly when it is opened again right away.
    PostMessageW(owner, WM_NULL, 0, 0);
    DestroyMenu(menu);
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::command && static_cast<int>(item.id) == chosen) {
            return item.id;
        }
    }
    return MenuCommand::none;
}

}  // namespace glintora::win
