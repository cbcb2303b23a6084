// The COM objects the WebView2 host hands to WebView2: its callback handlers
// and the environment options. Their QueryInterface answers IUnknown and the
// implemented interface, compared by the SDK's IID_{interface} constants so
// that every compiler answers alike (mingw has no __uuidof for WebView2's
// interfaces).
#pragma once

#include <windows.h>

#include <WebView2.h>
#include <objbase.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "win/base/com_ptr.h"

namespace glintora::win {

// COM interfaces have no virtual destructor; these objects delete
// themselves through their own type (see ~ComObject).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// One object implementing `Interface`, whose id is `kInterfaceId`. It starts
// with one reference, owned by whoever made it, and deletes itself on the
// last Release.
template <class Interface, const IID& kInterfaceId>
class ComObject : public Interface {
  public:
    ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;
    // Virtual, after the interface's own entries: Release deletes through
    // the object's own type.
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) final {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kInterfaceId)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() final { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() final {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  private:
    std::atomic<ULONG> references_{1};
};

// A WebView2 callback interface whose Invoke calls a function.
template <class Interface, const IID& kInterfaceId, class... Args>
class Handler final : public ComObject<Interface, kInterfaceId> {
  public:
    using Function = std::function<HRESULT(Args...)>;
    using Implemented = Interface;

    explicit Handler(Function function) : function_(std::move(function)) {}
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

  private:
    Function function_;
};

using EnvironmentCreatedHandler =
    Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
            ICoreWebView2Environment*>;
using ControllerCreatedHandler =
    Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
            ICoreWebView2Controller*>;
using ResourceRequestedHandler =
    Handler<ICoreWebView2WebResourceRequestedEventHandler,
            IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2WebResourceRequestedEventArgs*>;
using MessageReceivedHandler = Handler<ICoreWebView2WebMessageReceivedEventHandler,
                                       IID_ICoreWebView2WebMessageReceivedEventHandler,
                                       ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs*>;
using NavigationStartingHandler =
    Handler<ICoreWebView2NavigationStartingEventHandler,
            IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
            ICoreWebView2NavigationStartingEventArgs*>;
using NavigationCompletedHandler =
    Handler<ICoreWebView2NavigationCompletedEventHandler,
            IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
            ICoreWebView2NavigationCompletedEventArgs*>;
using NewWindowRequestedHandler =
    Handler<ICoreWebView2NewWindowRequestedEventHandler,
            IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
            ICoreWebView2NewWindowRequestedEventArgs*>;

using ProcessFailedHandler =
    Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
            ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;

template <class HandlerType, class Function>
ComPtr<typename HandlerType::Implemented> make_handler(Function function) {
    return ComPtr<typename HandlerType::Implemented>::attach(
        new HandlerType(typename HandlerType::Function(std::move(function))));
}

// A copy of `text` that the receiver frees with CoTaskMemFree.
inline LPWSTR allocate_string(const std::wstring& text) {
    const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (copy != nullptr) {
        std::memcpy(copy, text.c_str(), bytes);
    }
    return copy;
}

// The environment options: browser arguments and language.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
  public:
    EnvironmentOptions(std::wstring arguments, std::wstring language)
        : arguments_(std::move(arguments)), language_(std::move(language)) {}

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return give(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        arguments_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
        return give(language_, value);
    }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return give(target_version_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target_version_ = value != nullptr ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override {
        return S_OK;
    }

  private:
    static HRESULT give(const std::wstring& text, LPWSTR* value) {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = allocate_string(text);
        return *value != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    std::wstring arguments_;
    std::wstring language_;
#ifdef CORE_WEBVIEW_TARGET_PRODUCT_VERSION
    std::wstring target_version_ = CORE_WEBVIEW_TARGET_PRODUCT_VERSION;
#else
    std::wstring target_version_;
#endif
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace glintora::win
