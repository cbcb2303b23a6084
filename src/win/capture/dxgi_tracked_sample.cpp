/*
 * Builds Media Foundation samples over D3D11 textures that run a function once their last
 * reference is gone. The function travels into a ReleaseCallback, which the sample holds as its
 * allocator and invokes on release. If a step fails, the function is still with the caller or is
 * taken back from the callback, and tracked_surface_sample runs it itself, so the surface is given
 * back on that path too.
 */
#include "win/capture/dxgi_tracked_sample.h"

#include <evr.h>

#include <atomic>
#include <utility>

#include "win/capture/mf_transform.h"

namespace glintora::win {
namespace {

// HRESULT MFCreateVideoSampleFromSurface(IUnknown* surface, IMFSample** sample),
// documented in evr.dll; mingw's headers do not declare it.
using CreateVideoSampleFromSurface = HRESULT(WINAPI*)(IUnknown*, IMFSample**);

CreateVideoSampleFromSurface sample_creator() {
    // Resolved once, on first use, and a null result is remembered as well. The module is not
    // freed, as the function pointer is valid only while evr.dll stays loaded.
    static const CreateVideoSampleFromSurface function = [] {
        HMODULE module = LoadLibraryExW(L"evr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            return CreateVideoSampleFromSurface{nullptr};
        }
        return reinterpret_cast<CreateVideoSampleFromSurface>(
            reinterpret_cast<void*>(GetProcAddress(module, "MFCreateVideoSampleFromSurface")));
    }();
    return function;
}

// COM interfaces have no virtual destructor; this object deletes itself
// through its own type on the last Release.
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif

// The "allocator" a tracked sample calls back when its last reference goes.
class ReleaseCallback final : public IMFAsyncCallback {
  public:
    explicit ReleaseCallback(std::function<void()> on_release)
        : on_release_(std::move(on_release)) {}

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFAsyncCallback)) {
            *object = static_cast<IMFAsyncCallback*>(this);
            // COM hands out interface pointers with a reference already counted for the receiver.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
    STDMETHODIMP_(ULONG) Release() override {
        // Work with the decremented value, not a second read of the counter: other threads may
        // release at the same time, and after the delete the member is gone.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // E_NOTIMPL tells Media Foundation to use its default behaviour for this callback.
    STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
    // Back from a callback that was never installed.
    std::function<void()> take() { return std::exchange(on_release_, {}); }
    STDMETHODIMP Invoke(IMFAsyncResult*) override {
        if (on_release_) {
            // Emptied before it is called, so a second Invoke does nothing.
            std::exchange(on_release_, {})();
        }
        return S_OK;
    }

  private:
    // Private, so the object can only live on the heap and end through Release.
    ~ReleaseCallback() = default;
    // Starts at 1 for whoever creates the object; make_tracked_sample drops that reference after
    // SetAllocator.
    std::atomic<ULONG> references_{1};
    std::function<void()> on_release_;
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

}  // namespace

bool tracked_samples_available() {
    return sample_creator() != nullptr;
}

namespace {

// Takes on_release by reference because ownership depends on the outcome: on success it has moved
// into the sample's callback, on failure the variable holds it again for the caller to run.
Result<ComPtr<IMFSample>> make_tracked_sample(ID3D11Texture2D* texture,
                                              std::function<void()>& on_release) {
    const CreateVideoSampleFromSurface create = sample_creator();
    if (create == nullptr) {
        return mf::failure(E_NOINTERFACE);
    }
    auto buffer = mf::create_surface_buffer(texture, 0);
    if (!buffer) {
        return buffer.error();
    }
    // Made without a surface, then given the DXGI buffer: the sample still
    // implements IMFTrackedSample.
    ComPtr<IMFSample> sample;
    if (HRESULT hr = create(nullptr, sample.put()); FAILED(hr)) {
        return mf::failure(hr);
    }
    if (HRESULT hr = sample->AddBuffer(buffer->get()); FAILED(hr)) {
        return mf::failure(hr);
    }
    ComPtr<IMFTrackedSample> tracked;
    if (HRESULT hr = sample->QueryInterface(__uuidof(IMFTrackedSample), tracked.put_void());
        FAILED(hr)) {
        return mf::failure(hr);
    }
    auto* callback = new ReleaseCallback(std::move(on_release));
    const HRESULT hr = tracked->SetAllocator(callback, nullptr);
    if (FAILED(hr)) {
        on_release = callback->take();
    }
    callback->Release();  // the sample holds its own reference, if any
    if (FAILED(hr)) {
        return mf::failure(hr);
    }
    return sample;
}

}  // namespace

Result<std::unique_ptr<Sample>> tracked_surface_sample(ID3D11Texture2D* texture,
                                                       std::function<void()> on_release) {
    auto sample = make_tracked_sample(texture, on_release);
    if (!sample) {
        // An empty std::function would throw when called.
        if (on_release) {
            on_release();
        }
        return sample.error();
    }
    return std::unique_ptr<Sample>(std::make_unique<mf::MfSample>(std::move(*sample)));
}

}  // namespace glintora::win
