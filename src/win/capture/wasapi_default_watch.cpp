/*
 * Relays Windows' default-device notifications to a DefaultDeviceWatch for as long as a
 * registration object lives. create() hands a reference-counted COM client to the enumerator; the
 * client is then called back, translates the flow and role, and passes the change on to the shared
 * watch. Destroying the registration unregisters the client first and only then drops the
 * references to client and enumerator.
 */
#include "win/capture/wasapi_default_watch.h"

#include <atomic>
#include <string>

#include "win/capture/dxgi_hresult.h"

namespace glintora::win {
namespace {

// COM interfaces have no virtual destructor; the client deletes itself
// through its own (final) type.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// Called on the audio service's threads: it only records the change (the
// documented contract forbids waiting in these callbacks).
class NotificationClient final : public IMMNotificationClient {
  public:
    explicit NotificationClient(std::shared_ptr<DefaultDeviceWatch> watch)
        : watch_(std::move(watch)) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        // The count is atomic, so just one caller sees zero. `left` is a local copy because no
        // member may be touched after the delete.
        if (left == 0) {
            delete this;
        }
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
            *out = static_cast<IMMNotificationClient*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                     LPCWSTR device) override {
        const auto audio_flow = audio_flow_of(flow);
        const auto audio_role = audio_role_of(role);
        if (audio_flow && audio_role) {
            // No default any more (the last device went) is a change too.
            const std::string id = device != nullptr ? utf8_from_wide(device) : std::string();
            // The view points into the local `id`, so it is valid only during this call. Null and
            // empty stay distinct: a null `device` arrives as nullopt, not as an empty id. An eAll
            // flow never gets here, since audio_flow_of has no value for it.
            watch_->on_default_changed(
                *audio_flow, *audio_role,
                device != nullptr ? std::optional<std::string_view>(id) : std::nullopt);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
        return S_OK;
    }

  private:
    ~NotificationClient() = default;
    // Starts at 1 for the creator, whose reference create() hands over with Attach. A plain ComPtr
    // assignment would add a second reference that nobody releases.
    std::atomic<ULONG> references_{1};
    const std::shared_ptr<DefaultDeviceWatch> watch_;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

std::optional<AudioFlow> audio_flow_of(EDataFlow flow) {
    switch (flow) {
        case eRender:
            return AudioFlow::Render;
        case eCapture:
            return AudioFlow::Capture;
        default:
            return std::nullopt;
    }
}

std::optional<AudioRole> audio_role_of(ERole role) {
    switch (role) {
        case eConsole:
            return AudioRole::Console;
        case eMultimedia:
            return AudioRole::Multimedia;
        case eCommunications:
            return AudioRole::Communications;
        default:
            return std::nullopt;
    }
}

// The caller must pass a non-null `watch`, as the client calls through it without a check.
Result<std::unique_ptr<DefaultDeviceRegistration>> DefaultDeviceRegistration::create(
    Microsoft::WRL::ComPtr<IMMDeviceEnumerator> enumerator,
    std::shared_ptr<DefaultDeviceWatch> watch) {
    if (!enumerator) {
        return hresult_error(E_POINTER);
    }
    std::unique_ptr<DefaultDeviceRegistration> registration(new DefaultDeviceRegistration());
    // The reference made by `new` is the ComPtr's.
    registration->client_.Attach(new NotificationClient(std::move(watch)));
    const HRESULT hr =
        enumerator->RegisterEndpointNotificationCallback(registration->client_.Get());
    if (FAILED(hr)) {
        return hresult_error(hr);
    }
    // Stored only once registration has succeeded: the destructor takes a set enumerator_ as the
    // sign that there is something to unregister, so the error return above leaves it nothing to
    // undo.
    registration->enumerator_ = std::move(enumerator);
    return registration;
}

DefaultDeviceRegistration::~DefaultDeviceRegistration() {
    if (enumerator_) {
        enumerator_->UnregisterEndpointNotificationCallback(client_.Get());
    }
}

}  // namespace glintora::win
