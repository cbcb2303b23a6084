#include "win/shell/shell_parts.h"

#include <mfapi.h>
#include <objbase.h>

#include "base/log.h"
#include "win/capture/dxgi_hresult.h"
#include "win/saving/save_result_poster.h"
#include "win/shell/app_icon.h"
#include "win/shell/notify_icon.h"
#include "win/shell/tray_window.h"

namespace glintora::win {
namespace {

// MF_VERSION of the Windows 7 and later SDKs: MF_SDK_VERSION 2, MF_API_VERSION 0x70.
constexpr ULONG kMediaFoundationVersion = 0x00020070;

// DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; the function exists from
// Windows 10 1703, so it is looked up rather than linked.
using SetDpiContextFn = BOOL(WINAPI*)(HANDLE);
const HANDLE kPerMonitorAwareV2 = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4));

}  // namespace

WindowsTrayIcon::~WindowsTrayIcon() {
    stop_retrying();
}

void WindowsTrayIcon::add(const std::string& tooltip) {
    stop_retrying();  // a new add (the taskbar restarted) starts afresh
    window_ = tray_window();
    tooltip_ = tooltip;
    attempt_add();
}

void WindowsTrayIcon::attempt_add() {
    const bool added = NotifyIcon(window_, notify_).add(startup_icon(), tooltip_);
    if (retry_.after_attempt(added) == TrayAddRetry::Next::stop) {
        stop_retrying();
        return;
    }
    if (!retrying_ && window_ != nullptr) {
        // The timer's id is this object, which its procedure is handed.
        retrying_ = SetTimer(window_, reinterpret_cast<UINT_PTR>(this),
                             static_cast<UINT>(retry_.interval().count()), retry_due) != 0;
    }
}

void CALLBACK WindowsTrayIcon::retry_due(HWND, UINT, UINT_PTR timer, DWORD) {
    reinterpret_cast<WindowsTrayIcon*>(timer)->attempt_add();
}

void WindowsTrayIcon::stop_retrying() {
    if (retrying_) {
        KillTimer(window_, reinterpret_cast<UINT_PTR>(this));
        retrying_ = false;
    }
}

void WindowsTrayIcon::set_tooltip(const std::string& tooltip) {
    tooltip_ = tooltip;
    NotifyIcon(tray_window(), notify_).set_tooltip(tooltip);
}

void WindowsTrayIcon::remove() {
    stop_retrying();
    if (window_ != nullptr) {
        NotifyIcon(window_, notify_).remove();
    }
}

void WindowsTrayIcon::notify(const Notice& notice) {
    const DWORD flags = notice.is_error() ? kBalloonError : kBalloonInfoSilent;
    NotifyIcon(tray_window(), notify_).show_balloon(notice.title, notice.text, flags);
}

void WindowsTrayIcon::play_save_sound() {
    MessageBeep(MB_ICONINFORMATION);
}

void WindowsGlobalHotkey::unregister() {
    UnregisterHotKey(tray_window(), id_);
}

bool WindowsGlobalHotkey::register_hotkey(const Hotkey& hotkey) {
    return RegisterHotKey(tray_window(), id_, hotkey.modifiers, hotkey.virtual_key) != 0;
}

WindowsAppPlatform::~WindowsAppPlatform() {
    stop_media();
}

void WindowsAppPlatform::watch_settings_file(const std::filesystem::path& file) {
    settings_watch_.emplace();
    if (!settings_watch_->start(file)) {
        log_line("settings: the file is not watched for edits: " + last_error().message);
        settings_watch_.reset();
    }
}

void WindowsAppPlatform::prepare_process() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) {
        return;
    }
    auto set_context = reinterpret_cast<SetDpiContextFn>(
        reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")));
    if (set_context != nullptr) {
        set_context(kPerMonitorAwareV2);  // a failure leaves the default awareness
    }
}

Result<InstanceClaim> WindowsAppPlatform::claim_instance() {
    auto mutex = InstanceMutex::create();
    if (!mutex) {
        return mutex.error();
    }
    const bool another = mutex->another_instance_runs();
    instance_.emplace(std::move(mutex).value());
    return another ? InstanceClaim::another_running : InstanceClaim::only_instance;
}

void WindowsAppPlatform::release_instance() {
    instance_.reset();
}

HandOverAnswer WindowsAppPlatform::hand_over(std::string_view text, bool wait_for_outcome) {
    return send_to_running_instance(wide_from_utf8(text), wait_for_outcome);
}

Status WindowsAppPlatform::start_media() {
    // The main thread is a single-threaded apartment (the web view and the
    // shell's dialogs need one); its result does not stop start-up.
    com_started_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    const HRESULT started = MFStartup(kMediaFoundationVersion, MFSTARTUP_FULL);
    if (FAILED(started)) {
        return hresult_error(started);
    }
    media_started_ = true;
    return {};
}

void WindowsAppPlatform::stop_media() {
    if (media_started_) {
        MFShutdown();  // a failure changes nothing at exit
        media_started_ = false;
    }
    if (com_started_) {
        CoUninitialize();
        com_started_ = false;
    }
}

Status WindowsAppPlatform::create_message_hub(Shell& shell) {
    return create_tray_window(shell);
}

void WindowsAppPlatform::run_message_loop() {
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void WindowsAppPlatform::quit_message_loop() {
    destroy_tray_window();
}

void WindowsAppPlatform::show_startup_error(const std::string& text) {
    const std::wstring wide = wide_from_utf8(text);
    MessageBoxW(nullptr, wide.c_str(), L"Glintora", MB_ICONERROR);
}

void WindowsAppPlatform::report_to_user(const std::string& text) {
    // A GUI program has no console; the line reaches a caller that
    // redirected standard error, and is dropped otherwise.
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == nullptr || error == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string line = text + "\n";
    DWORD written = 0;
    WriteFile(error, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

bool TraySaveResultPoster::post(std::unique_ptr<SaveResult> result) {
    return post_to_tray(kSaveResultMessage, std::move(result));
}

bool TrayMainThreadQueue::post_page_request(std::string text) {
    return post_to_tray(kPageRequestMessage, std::make_unique<std::string>(std::move(text)));
}

bool post_export_notice(ExportNotification notice) {
    return post_to_tray(kExportNoticeMessage,
                        std::make_unique<ExportNotification>(std::move(notice)));
}

}  // namespace glintora::win
