/*
 * Supplies what is needed to capture sound by process: the Windows build number, a list of
 * processes with their parents, and an audio client on the process loopback device. The three
 * functions share no state. Activation is asynchronous, so activate_process_loopback passes a COM
 * handler to the system, waits in short slices for the handler's event, and then reads the outcome
 * from the operation object on its own thread.
 */
#include "win/capture/wasapi_process_loopback.h"

#include <mmdeviceapi.h>
#include <objidl.h>
#include <tlhelp32.h>

#include "win/capture/dxgi_hresult.h"
#include "win/capture/process_loopback_types.h"

namespace glintora::win {
namespace {

using Microsoft::WRL::ComPtr;

// COM interfaces have no virtual destructor; the handler deletes itself
// through its own (final) type.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The activation completes on a thread of the audio service: the handler
// must be agile (callable from any apartment) and only signals.
class ActivationHandler final : public IActivateAudioInterfaceCompletionHandler,
                                public IAgileObject {
  public:
    // A manual-reset event, initially unset: once signalled it stays set, so a completion that
    // arrives before the wait begins is not lost. If creation fails, done() is null, and the
    // caller has to check that before activating.
    ActivationHandler() : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        // Both bases derive from IUnknown, so a request for IUnknown is answered through one fixed
        // base. COM identity requires the same pointer each time.
        if (iid == __uuidof(IUnknown) ||
            iid == __uuidof(IActivateAudioInterfaceCompletionHandler)) {
            *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
        } else if (iid == __uuidof(IAgileObject)) {
            *out = static_cast<IAgileObject*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
        // The outcome is not read here; the waiting thread fetches it with GetActivateResult after
        // the event.
        SetEvent(done_.get());
        return S_OK;
    }

    HANDLE done() const { return done_.get(); }

  private:
    ~ActivationHandler() = default;
    std::atomic<ULONG> references_{1};
    UniqueHandle done_;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using ActivateFunction = HRESULT(WINAPI*)(LPCWSTR, REFIID, PROPVARIANT*,
                                          IActivateAudioInterfaceCompletionHandler*,
                                          IActivateAudioInterfaceAsyncOperation**);
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

}  // namespace

std::uint32_t windows_build() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        return 0;
    }
    const auto get_version = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (get_version == nullptr) {
        return 0;
    }
    // The size field must be filled in before the call, as it tells the function which structure
    // it was given. Any status other than 0 counts as unreadable.
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (get_version(&info) != 0) {
        return 0;
    }
    return info.dwBuildNumber;
}

std::vector<AppProcess> running_processes() {
    std::vector<AppProcess> processes;
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    // This call reports failure as INVALID_HANDLE_VALUE, not null. The caller then gets an empty
    // list and no error.
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        return processes;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless dwSize is set. The list is a snapshot, so a process in it may
    // have exited by the time the caller uses its id.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        processes.push_back(
            {entry.th32ProcessID, entry.th32ParentProcessID, utf8_from_wide(entry.szExeFile)});
    }
    return processes;
}

Result<ComPtr<IAudioClient>> activate_process_loopback(std::uint32_t process_id, bool exclude,
                                                       const std::atomic<bool>& stop) {
    // Loaded by name: older systems' mmdevapi has no such export.
    HMODULE mmdevapi = LoadLibraryW(L"mmdevapi.dll");
    const auto activate = mmdevapi == nullptr
                              ? nullptr
                              : reinterpret_cast<ActivateFunction>(reinterpret_cast<void*>(
                                    GetProcAddress(mmdevapi, "ActivateAudioInterfaceAsync")));
    if (activate == nullptr) {
        return hresult_error(HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
                             "ActivateAudioInterfaceAsync is not available");
    }
    AudioClientActivationParams params{};
    params.ActivationType = kAudioClientActivationTypeProcessLoopback;
    params.ProcessLoopbackParams.TargetProcessId = process_id;
    params.ProcessLoopbackParams.ProcessLoopbackMode =
        exclude ? kProcessLoopbackModeExcludeTargetProcessTree
                : kProcessLoopbackModeIncludeTargetProcessTree;
    // The blob borrows `params` from this stack frame. It must not go through PropVariantClear,
    // which would try to free that memory.
    PROPVARIANT activation{};
    activation.vt = VT_BLOB;
    activation.blob.cbSize = sizeof(params);
    activation.blob.pBlobData = reinterpret_cast<BYTE*>(&params);

    ComPtr<ActivationHandler> handler;
    handler.Attach(new ActivationHandler());
    if (handler->done() == nullptr) {
        return hresult_error(HRESULT_FROM_WIN32(GetLastError()));
    }
    ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
    HRESULT hr = activate(kVirtualAudioDeviceProcessLoopback, __uuidof(IAudioClient), &activation,
                          handler.Get(), operation.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    if (!operation) {
        return hresult_error(E_POINTER);
    }
    // Each slice waits 50 ms, and `stop` is looked at only after a slice has run out, so a stop
    // request takes effect within about 50 ms and a finished activation wins over it. Slices count
    // from 0, so the 101st unsuccessful wait gives up, after roughly 5 seconds. Stop and timeout
    // return the same ERROR_TIMEOUT.
    for (int slice = 0; WaitForSingleObject(handler->done(), 50) != WAIT_OBJECT_0; ++slice) {
        if (stop.load() || slice >= 100) {
            return hresult_error(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
        }
    }
    // Two results matter: `hr` says whether the outcome could be fetched, `activated` whether the
    // activation itself worked. Starting from E_FAIL keeps an unwritten value from passing as
    // success.
    HRESULT activated = E_FAIL;
    ComPtr<IUnknown> unknown;
    hr = operation->GetActivateResult(&activated, unknown.GetAddressOf());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    if (FAILED(activated)) {
        return hresult_error(activated);
    }
    ComPtr<IAudioClient> client;
    if (!unknown || FAILED(unknown.As(&client)) || !client) {
        return hresult_error(E_NOINTERFACE);
    }
    return client;
}

}  // namespace glintora::win
