/*
 * Builds the top-level window that holds the web view, passes its Win32 messages on to the web
 * view host, and tells the owner when it is gone. create() makes a hidden window, stores the
 * object's pointer in the window's user data, starts the host and only then shows the window. From
 * then on main_window_proc finds the object through that pointer. Either the object or its HWND
 * can go first, so the destructor, destroyed() and web_view_stopped() depend on shared flags and a
 * fixed order of steps. Small adapters for the error box, outside addresses and window creation
 * connect this to MainWindow.
 */
#include "win/window/win32_main_window.h"

#include <dwmapi.h>
#include <shellapi.h>

#include <functional>
#include <utility>

#include "base/log.h"
#include "base/unicode_text.h"
#include "win/base/hresult.h"
#include "window/web_view_recovery.h"
#include "window/window_size.h"

namespace glintora::win {
namespace {

constexpr wchar_t kClassName[] = L"GlintoraMainWindow";
constexpr DWORD kDarkModeAttribute = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

// The window's scale on the monitor it is on (per-monitor aware process).
float window_scale(HWND window) {
    // Before a window exists, 0 stands in for its DPI; create() uses this for a first size while
    // the monitor is still unknown.
    return window_dpi_scale(window != nullptr ? GetDpiForWindow(window) : 0, GetDpiForSystem());
}

std::wstring wide(std::string_view text) {
    return path_from_utf8(text).wstring();
}

// Frees a clip response that will never be delivered.
void drop_queued_clip_responses(HWND window) {
    MSG message;
    // Once a message is off the queue, its lparam is the last pointer to the heap response, so it
    // is deleted here.
    while (PeekMessageW(&message, window, kClipResponseMessage, kClipResponseMessage, PM_REMOVE)) {
        delete reinterpret_cast<ClipResponse*>(message.lParam);
    }
}

}  // namespace

Win32WebViewWindow::Win32WebViewWindow(const Win32WindowConfig& config, WebViewEvents events)
    : events_(std::move(events)),
      server_(config.assets, config.clips_folder ? *config.clips_folder : current_clips_folder()) {}

WindowOpening Win32WebViewWindow::create(const Win32WindowConfig& config, WebViewEvents events) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.style = 0;
    window_class.lpfnWndProc = main_window_proc;
    window_class.hInstance = instance;
    window_class.hIcon = config.icon;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kClassName;
    // Already registered after the first opening.
    (void)RegisterClassW(&window_class);

    std::unique_ptr<Win32WebViewWindow> self(new Win32WebViewWindow(config, std::move(events)));
    const WindowSize size = initial_window_size(window_scale(nullptr));
    self->window_ = CreateWindowExW(0, kClassName, L"Glintora", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                    CW_USEDEFAULT, size.width, size.height, nullptr, nullptr,
                                    instance, nullptr);
    if (self->window_ == nullptr) {
        return Error{hresult_text(HRESULT_FROM_WIN32(GetLastError()))};
    }
    // Messages sent from inside CreateWindowExW arrive before this line and find a null pointer,
    // hence the null checks in main_window_proc.
    SetWindowLongPtrW(self->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self.get()));
    // The window may have opened on a monitor whose scale is not the
    // system's: its size follows that monitor's.
    const WindowSize on_monitor = initial_window_size(window_scale(self->window_));
    if (!(on_monitor == size)) {
        // SWP_NOMOVE makes the zero position ignored. This runs before the client area is read
        // below, so the web view starts with the corrected size.
        SetWindowPos(self->window_, nullptr, 0, 0, on_monitor.width, on_monitor.height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    const BOOL dark = TRUE;
    (void)DwmSetWindowAttribute(self->window_, kDarkModeAttribute, &dark, sizeof dark);

    RECT client{};
    if (!GetClientRect(self->window_, &client)) {
        client = RECT{};
    }
    WebViewHostSetup setup;
    setup.parent = self->window_;
    setup.bounds = client;
    setup.profile_folder = config.profile_folder;
    setup.server = &self->server_;
    setup.opener = config.opener;
    // Captures the raw pointer because `self` is moved from on return, while the object itself
    // stays at the same address.
    setup.page_message = [window = self.get()](std::string_view text) {
        if (window->events_.page_message) {
            window->events_.page_message(text);
        }
    };
    // Messages are dispatched during this wait, so main_window_proc can run with host_ still null.
    // If the window is destroyed meanwhile, closed() reaches a MainWindow whose slot is still
    // empty and ignores it, so the object stays owned here.
    WebViewHostStart host = create_webview_host(setup);
    if (!host.host) {
        // Never shown: the window goes with the failed web view.
        return host.error;
    }
    self->host_ = std::move(host.host);
    ShowWindow(self->window_, SW_SHOW);
    SetForegroundWindow(self->window_);
    return std::unique_ptr<WebViewWindow>(std::move(self));
}

Win32WebViewWindow::~Win32WebViewWindow() {
    if (window_ != nullptr && IsWindow(window_)) {
        // Cleared first so that the WM_DESTROY sent by DestroyWindow below finds no object and
        // does not report closed() from a destructor already running.
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        host_.reset();
        // True when the owner releases this object from within WM_DESTROY; the window is already
        // going, so it is not destroyed a second time.
        if (!destroying_) {
            DestroyWindow(window_);
        }
        drop_queued_clip_responses(window_);
    }
}

void Win32WebViewWindow::run_script(std::string script) {
    if (host_) {
        host_->run_script(std::move(script));
    }
}

void Win32WebViewWindow::bring_to_front() {
    if (IsIconic(window_)) {
        ShowWindow(window_, SW_RESTORE);
    }
    SetForegroundWindow(window_);
}

void Win32WebViewWindow::resize_web_view() {
    RECT client{};
    if (!host_ || !GetClientRect(window_, &client)) {
        return;
    }
    const WindowSize bounds =
        web_view_bounds(client.right - client.left, client.bottom - client.top);
    host_->set_bounds(RECT{0, 0, bounds.width, bounds.height});
}

void Win32WebViewWindow::web_view_stopped() {
    // The flag is never reset: a second stop message handled by the box's own loop returns here,
    // and the window is closed after the answer.
    if (asking_to_reopen_) {
        return;  // one question for one dead web view
    }
    asking_to_reopen_ = true;
    // The box runs its own message loop, during which the user may close
    // the window and so release this object: what comes after it is taken
    // first.
    HWND window = window_;
    // Copied to the stack because events_ may be gone once the box returns; from there on only
    // locals are used.
    const std::function<void()> reopen = events_.reopen;
    const int answer = MessageBoxW(window, wide(kWebViewStoppedText).c_str(), L"Glintora",
                                   MB_YESNO | MB_ICONWARNING);
    if (IsWindow(window)) {
        DestroyWindow(window);  // releases this object
    }
    // Comes after DestroyWindow because MainWindow::show only raises a window it still holds; with
    // the slot empty it creates a new one.
    if (answer == IDYES && reopen) {
        reopen();
    }
}

void Win32WebViewWindow::destroyed() {
    // Set before closed() below, whose owner runs the destructor while WM_DESTROY is still being
    // handled.
    destroying_ = true;
    // The web view goes first (its controller closes), then the slot lets
    // go of this window; the program goes on.
    host_.reset();
    drop_queued_clip_responses(window_);
    if (events_.closed) {
        events_.closed();  // releases this object
    }
}

LRESULT CALLBACK Win32WebViewWindow::main_window_proc(HWND window, UINT message, WPARAM wparam,
                                                      LPARAM lparam) {
    auto* self = reinterpret_cast<Win32WebViewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case WM_GETMINMAXINFO: {
            // Worked out on each request from the current monitor's scale, and without the object,
            // so it also holds during creation.
            const WindowSize minimum = minimum_window_size(window_scale(window));
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            info->ptMinTrackSize.x = minimum.width;
            info->ptMinTrackSize.y = minimum.height;
            return 0;
        }
        case WM_SIZE:
            if (self != nullptr) {
                self->resize_web_view();
            }
            return 0;
        case WM_MOVE:
            if (self != nullptr && self->host_) {
                self->host_->parent_moved();
            }
            return 0;
        case WM_DPICHANGED: {
            // Moved to a monitor of another scale: the size Windows suggests
            // keeps the window's look (and its new minimum applies).
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            // The suggested rectangle gives edges, not a size: left 100 and right 1300 make a
            // width of 1200. The size change brings a WM_SIZE, which refits the web view.
            SetWindowPos(window, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case kWebViewStoppedMessage:
            if (self != nullptr) {
                self->web_view_stopped();  // may release this object
            }
            return 0;
        case WM_DESTROY:
            if (self != nullptr) {
                self->destroyed();
            }
            return 0;
        case kClipResponseMessage: {
            auto* response = reinterpret_cast<ClipResponse*>(lparam);
            if (self != nullptr && self->host_) {
                self->host_->complete_clip_request(response->request,
                                                   std::move(response->response));
            }
            // The message owns the response, so it is freed even when no host is left to take it.
            delete response;
            return 0;
        }
        // WM_CLOSE lands here too: the default handling destroys the window, which leads to
        // WM_DESTROY and destroyed().
        default:
            return DefWindowProcW(window, message, wparam, lparam);
    }
}

WindowOpening Win32WebViewWindowFactory::create_window(WebViewEvents events) {
    return Win32WebViewWindow::create(config_, std::move(events));
}

// The configuration keeps the address of opener_, and window_ keeps references to factory_ and
// errors_. The members' declaration order builds those first and destroys window_ before them.
ProgramMainWindow::ProgramMainWindow(MainThreadQueue& main_thread, HICON icon)
    : factory_(Win32WindowConfig{icon, settings_folder() / "WebView2", embedded_assets(),
                                 &current_clips_folder(), &opener_}),
      window_(factory_, errors_, main_thread) {}

void Win32ErrorBox::show_error(std::string_view title, std::string_view text) {
    MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), MB_ICONERROR);
}

void Win32ErrorBox::bring_to_front() {
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM) -> BOOL {
            // Room for 15 characters and the terminator: "#32770" fits, while a longer name such
            // as "GlintoraMainWindow" is cut to "GlintoraMainWin" and does not match.
            wchar_t name[16] = {};
            GetClassNameW(window, name, 16);
            if (wcscmp(name, L"#32770") == 0 && IsWindowVisible(window)) {  // the dialog class
                SetForegroundWindow(window);
                // Returning FALSE ends the enumeration at the first visible dialog.
                return FALSE;
            }
            return TRUE;
        },
        0);
}

void ShellUrlOpener::open_url(const std::string& url) {
    (void)ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace glintora::win
