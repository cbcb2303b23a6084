// The web view as WebView2: its environment with the profile folder,
// browser arguments and language; the controller as a child of the main
// window; the settings switches; the two local protocols through
// WebResourceRequested (clip media answered later, through a deferral);
// page messages; the navigation and new-window policies; page scripts; a
// failed web view process (reloaded, or the window offered anew).
#include <windows.h>

#include <WebView2.h>
#include <objidl.h>
#include <shlwapi.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "base/log.h"
#include "base/unicode_text.h"
#include "win/base/com_ptr.h"
#include "win/base/hresult.h"
#include "win/window/webview2_objects.h"
#include "win/window/webview_host.h"
#include "window/page_scripts.h"
#include "window/web_view_recovery.h"

namespace glintora::win {
namespace {

constexpr wchar_t kBrowserArguments[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection "
    L"--autoplay-policy=no-user-gesture-required";
// Opaque red 15, green 17, blue 21, as AARRGGBB.
constexpr wchar_t kBackgroundColour[] = L"FF0F1115";

std::wstring wide(std::string_view text) {
    return path_from_utf8(text).wstring();
}

// The loader's entry points, from WebView2Loader.dll in the program's own
// folder (never from elsewhere on the search path). Loaded once and kept
// for the process: WebView2's objects run code from it.
struct Loader {
    decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
    decltype(&GetAvailableCoreWebView2BrowserVersionString) runtime_version = nullptr;
};

template <class Function>
Function loader_function(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

Result<Loader> load_loader() {
    std::wstring program(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
        if (length == 0) {
            return hresult_error(HRESULT_FROM_WIN32(GetLastError()));
        }
        if (length < program.size()) {
            program.resize(length);
            break;
        }
        program.resize(program.size() * 2);
    }
    const std::filesystem::path dll =
        std::filesystem::path(program).parent_path() / L"WebView2Loader.dll";
    HMODULE module = LoadLibraryExW(
        dll.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) {
        return Error{"WebView2Loader.dll could not be loaded from " + narrow(dll.c_str()) + ": " +
                     hresult_text(HRESULT_FROM_WIN32(GetLastError()))};
    }
    Loader loader;
    loader.create_environment = loader_function<decltype(loader.create_environment)>(
        module, "CreateCoreWebView2EnvironmentWithOptions");
    loader.runtime_version = loader_function<decltype(loader.runtime_version)>(
        module, "GetAvailableCoreWebView2BrowserVersionString");
    if (loader.create_environment == nullptr || loader.runtime_version == nullptr) {
        return Error{"WebView2Loader.dll lacks the WebView2 entry points"};
    }
    return loader;
}

const Result<Loader>& webview2_loader() {
    static const Result<Loader> loader = load_loader();
    return loader;
}

// The log names the runtime and its download page; this is the detail.
WindowError runtime_missing(HRESULT hr) {
    return {WindowFailure::runtime_missing, hresult_text(hr)};
}

WindowError failed(HRESULT hr) {
    return {WindowFailure::other, hresult_text(hr)};
}

WebViewProcessFailure process_failure(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    switch (kind) {
        case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
            return WebViewProcessFailure::browser_exited;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
            return WebViewProcessFailure::page_exited;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
            return WebViewProcessFailure::page_unresponsive;
        case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
            return WebViewProcessFailure::frame_exited;
        default:
            return WebViewProcessFailure::helper_exited;
    }
}

// A string WebView2 allocated for us.
std::string take_string(LPWSTR text) {
    if (text == nullptr) {
        return {};
    }
    std::string out = narrow(text);
    CoTaskMemFree(text);
    return out;
}

std::wstring user_interface_language() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const LCID locale = MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT);
    if (LCIDToLocaleName(locale, name, LOCALE_NAME_MAX_LENGTH, 0) == 0) {
        return {};
    }
    return name;
}

// "Name: value" lines as WebView2 takes them.
std::wstring header_block(const ProtocolResponse& response) {
    std::string text;
    for (const HttpHeader& header : response.headers) {
        text += header.name + ": " + header.value + "\r\n";
    }
    return wide(text);
}

// Where a clip worker's answer goes: the main window, while it exists.
struct ReplyChannel {
    std::mutex mutex;
    HWND window = nullptr;  // none once the host is gone
};

class WebView2Host final : public WebViewHost {
  public:
    explicit WebView2Host(const WebViewHostSetup& setup)
        : setup_(setup), channel_(std::make_shared<ReplyChannel>()) {
        channel_->window = setup.parent;
    }

    ~WebView2Host() override {
        {
            const std::lock_guard lock(channel_->mutex);
            channel_->window = nullptr;
        }
        pending_.clear();
        if (controller_) {
            controller_->Close();
        }
    }

    std::optional<WindowError> start();

    void set_bounds(const RECT& bounds) override {
        if (controller_) {
            controller_->put_Bounds(bounds);
        }
    }

    void parent_moved() override {
        if (controller_) {
            controller_->NotifyParentWindowPositionChanged();
        }
    }

    void run_script(std::string script) override {
        if (auto now = gate_.pass(std::move(script))) {
            execute(*now);
        }
    }

    void complete_clip_request(std::uint64_t request, ProtocolResponse response) override {
        const auto it = pending_.find(request);
        if (it == pending_.end()) {
            return;
        }
        Pending pending = std::move(it->second);
        pending_.erase(it);
        if (auto answer = make_response(response)) {
            pending.args->put_Response(answer.get());
        }
        pending.deferral->Complete();
    }

  private:
    struct Pending {
        ComPtr<ICoreWebView2WebResourceRequestedEventArgs> args;
        ComPtr<ICoreWebView2Deferral> deferral;
    };

    void execute(const std::string& script) {
        if (webview_) {
            // The result is not awaited; failures are ignored.
            webview_->ExecuteScript(wide(script).c_str(), nullptr);
        }
    }

    ComPtr<ICoreWebView2WebResourceResponse> make_response(const ProtocolResponse& response) {
        const auto body = response.body();
        ComPtr<IStream> stream =
            ComPtr<IStream>::attach(SHCreateMemStream(body.data(), static_cast<UINT>(body.size())));
        ComPtr<ICoreWebView2WebResourceResponse> answer;
        const HRESULT hr = environment_->CreateWebResourceResponse(
            stream.get(), response.status, L"", header_block(response).c_str(), answer.put());
        if (FAILED(hr)) {
            return {};
        }
        return answer;
    }

    HRESULT on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
    HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);

    WebViewHostSetup setup_;
    std::shared_ptr<ReplyChannel> channel_;
    ComPtr<ICoreWebView2Environment> environment_;
    ComPtr<ICoreWebView2Controller> controller_;
    ComPtr<ICoreWebView2> webview_;
    ScriptGate gate_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t next_request_ = 1;
    WebViewRecovery recovery_;
};

// Runs the main thread's messages until `done`; false when the message
// loop was told to end meanwhile (the quit is passed on).
bool pump_until(const bool& done) {
    while (!done) {
        MSG message;
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        if (got < 0) {
            return false;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return true;
}

std::optional<WindowError> WebView2Host::start() {
    const Result<Loader>& loader = webview2_loader();
    if (!loader) {
        return WindowError{WindowFailure::other, loader.message()};
    }
    // Without a runtime there is no version; creating the environment
    // would fail the same way, later.
    LPWSTR version = nullptr;
    const HRESULT found = loader->runtime_version(nullptr, &version);
    if (FAILED(found) || version == nullptr) {
        return runtime_missing(FAILED(found) ? found : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    }
    CoTaskMemFree(version);

    std::error_code error;
    std::filesystem::create_directories(setup_.profile_folder, error);
    // The controller paints this colour until the page has drawn.
    SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", kBackgroundColour);

    // What a creation callback reports. Shared with the callback, which
    // may still come after this gave up waiting (Exit was chosen), when
    // this host is gone.
    struct Creation {
        bool done = false;
        HRESULT outcome = S_OK;
        ComPtr<ICoreWebView2Environment> environment;
        ComPtr<ICoreWebView2Controller> controller;
    };
    auto creation = std::make_shared<Creation>();
    auto options = ComPtr<ICoreWebView2EnvironmentOptions>::attach(
        new EnvironmentOptions(kBrowserArguments, user_interface_language()));
    auto environment_done = make_handler<EnvironmentCreatedHandler>(
        [creation](HRESULT result, ICoreWebView2Environment* environment) {
            creation->outcome = SUCCEEDED(result) && environment == nullptr ? E_FAIL : result;
            if (SUCCEEDED(creation->outcome)) {
                creation->environment = ComPtr<ICoreWebView2Environment>::share(environment);
            }
            creation->done = true;
            return S_OK;
        });
    HRESULT hr = loader->create_environment(nullptr, setup_.profile_folder.wstring().c_str(),
                                            options.get(), environment_done.get());
    if (SUCCEEDED(hr) && !pump_until(creation->done)) {
        return WindowError{WindowFailure::program_ending, "the program is ending"};
    }
    if (FAILED(hr) || FAILED(creation->outcome)) {
        const HRESULT reason = FAILED(hr) ? hr : creation->outcome;
        // The loader's documented answer when it finds no runtime.
        return reason == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? runtime_missing(reason)
                                                                  : failed(reason);
    }
    environment_ = std::move(creation->environment);

    creation->done = false;
    auto controller_done = make_handler<ControllerCreatedHandler>(
        [creation](HRESULT result, ICoreWebView2Controller* controller) {
            creation->outcome = SUCCEEDED(result) && controller == nullptr ? E_FAIL : result;
            if (SUCCEEDED(creation->outcome)) {
                creation->controller = ComPtr<ICoreWebView2Controller>::share(controller);
            }
            creation->done = true;
            return S_OK;
        });
    hr = environment_->CreateCoreWebView2Controller(setup_.parent, controller_done.get());
    if (FAILED(hr)) {
        return failed(hr);
    }
    if (!pump_until(creation->done)) {
        return WindowError{WindowFailure::program_ending, "the program is ending"};
    }
    if (FAILED(creation->outcome)) {
        return failed(creation->outcome);
    }
    controller_ = std::move(creation->controller);
    if (FAILED(hr = controller_->get_CoreWebView2(webview_.put()))) {
        return failed(hr);
    }
    controller_->put_Bounds(setup_.bounds);

    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(webview_->get_Settings(settings.put()))) {
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsZoomControlEnabled(FALSE);
        settings->put_IsScriptEnabled(TRUE);
        settings->put_IsWebMessageEnabled(TRUE);
    }
    webview_->AddScriptToExecuteOnDocumentCreated(wide(kWebView2BridgeScript).c_str(), nullptr);
    webview_->AddWebResourceRequestedFilter(L"http://app.*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    webview_->AddWebResourceRequestedFilter(L"http://clip.*",
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    auto on_resource = make_handler<ResourceRequestedHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            return on_resource_request(args);
        });
    auto on_message = make_handler<MessageReceivedHandler>(
        [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            LPWSTR text = nullptr;
            // Only text messages are page requests.
            if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text != nullptr &&
                setup_.page_message) {
                setup_.page_message(take_string(text));
            } else if (text != nullptr) {
                CoTaskMemFree(text);
            }
            return S_OK;
        });
    auto on_starting = make_handler<NavigationStartingHandler>(
        [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            return on_navigation_starting(args);
        });
    auto on_completed = make_handler<NavigationCompletedHandler>(
        [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) {
            for (const std::string& script : gate_.open()) {
                execute(script);
            }
            return S_OK;
        });
    auto on_new_window = make_handler<NewWindowRequestedHandler>(
        [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            LPWSTR uri = nullptr;
            args->get_Uri(&uri);
            // Handled without a new window: the address goes outside.
            args->put_Handled(TRUE);
            if (setup_.opener != nullptr) {
                open_outside(take_string(uri), *setup_.opener);
            } else if (uri != nullptr) {
                CoTaskMemFree(uri);
            }
            return S_OK;
        });
    auto on_failed = make_handler<ProcessFailedHandler>(
        [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            return on_process_failed(args);
        });
    EventRegistrationToken token{};
    webview_->add_WebResourceRequested(on_resource.get(), &token);
    webview_->add_WebMessageReceived(on_message.get(), &token);
    webview_->add_NavigationStarting(on_starting.get(), &token);
    webview_->add_NavigationCompleted(on_completed.get(), &token);
    webview_->add_NewWindowRequested(on_new_window.get(), &token);
    webview_->add_ProcessFailed(on_failed.get(), &token);
    const std::wstring start = wide(start_url(WebViewKind::webview2));
    if (FAILED(hr = webview_->Navigate(start.c_str()))) {
        return failed(hr);
    }
    return std::nullopt;
}

HRESULT WebView2Host::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    const WebViewProcessFailure failure = process_failure(kind);
    switch (recovery_.on_failure(failure, WebViewRecovery::Clock::now())) {
        case WebViewRecoveryAction::none:
            break;
        case WebViewRecoveryAction::reload:
            log_line("web view process failed (kind " + std::to_string(static_cast<int>(kind)) +
                     "): reloading the page");
            webview_->Reload();
            break;
        case WebViewRecoveryAction::offer_reopen:
            log_line("web view process failed (kind " + std::to_string(static_cast<int>(kind)) +
                     "): the window is offered anew");
            // Asked outside this callback: the answer closes the window
            // and with it this web view.
            PostMessageW(setup_.parent, kWebViewStoppedMessage, 0, 0);
            break;
    }
    return S_OK;
}

HRESULT WebView2Host::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const std::string url = take_string(uri);
    if (allow_navigation(url, WebViewKind::webview2) == NavigationDecision::allow) {
        gate_.close();
        return S_OK;
    }
    args->put_Cancel(TRUE);
    if (setup_.opener != nullptr) {
        open_outside(url, *setup_.opener);
    }
    return S_OK;
}

HRESULT WebView2Host::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put()))) {
        return S_OK;
    }
    LPWSTR uri = nullptr;
    request->get_Uri(&uri);
    const auto routed = route_local_request(take_string(uri));
    if (!routed) {
        return S_OK;
    }
    std::vector<HttpHeader> headers;
    ComPtr<ICoreWebView2HttpRequestHeaders> request_headers;
    if (SUCCEEDED(request->get_Headers(request_headers.put()))) {
        LPWSTR range = nullptr;
        if (SUCCEEDED(request_headers->GetHeader(L"Range", &range)) && range != nullptr) {
            headers.push_back({"Range", take_string(range)});
        }
    }
    if (routed->protocol == LocalProtocol::app) {
        setup_.server->serve(*routed, std::move(headers), [this, args](ProtocolResponse response) {
            if (auto answer = make_response(response)) {
                args->put_Response(answer.get());
            }
        });
        return S_OK;
    }
    // Clip media is read on a worker thread; the answer comes back to the
    // main window as a message and completes the deferral there.
    Pending pending;
    pending.args = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::share(args);
    if (FAILED(args->GetDeferral(pending.deferral.put()))) {
        return S_OK;
    }
    const std::uint64_t id = next_request_++;
    pending_.emplace(id, std::move(pending));
    setup_.server->serve(
        *routed, std::move(headers), [channel = channel_, id](ProtocolResponse response) {
            auto* reply = new ClipResponse{id, std::move(response)};
            const std::lock_guard lock(channel->mutex);
            if (channel->window == nullptr || !PostMessageW(channel->window, kClipResponseMessage,
                                                            0, reinterpret_cast<LPARAM>(reply))) {
                delete reply;
            }
        });
    return S_OK;
}

}  // namespace

WebViewHostStart create_webview_host(const WebViewHostSetup& setup) {
    auto host = std::make_unique<WebView2Host>(setup);
    if (auto error = host->start()) {
        return {nullptr, std::move(*error)};
    }
    return {std::move(host), {}};
}

}  // namespace glintora::win
