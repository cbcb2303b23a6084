#include "win/shell/platform_queries.h"

#include <audiopolicy.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <algorithm>
#include <string>

#include "capture/audio/audio_app_source.h"
#include "win/capture/dxgi_hresult.h"
#include "win/capture/dxgi_outputs.h"
#include "win/capture/wasapi_endpoint_name.h"
#include "win/capture/wasapi_process_loopback.h"
#include "win/shell/executable_icon.h"

namespace glintora::win {
namespace {

using Microsoft::WRL::ComPtr;

// Appends the active endpoints of one direction, in the enumerator's order;
// what cannot be listed or read is left out.
void append_endpoints(IMMDeviceEnumerator& enumerator, EDataFlow flow,
                      std::vector<AudioDevice>& devices) {
    ComPtr<IMMDeviceCollection> collection;
    if (FAILED(
            enumerator.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.GetAddressOf())) ||
        !collection) {
        return;
    }
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) {
        return;
    }
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IMMDevice> device;
        if (FAILED(collection->Item(i, device.GetAddressOf())) || !device) {
            continue;
        }
        AudioDevice entry;
        LPWSTR id = nullptr;
        if (SUCCEEDED(device->GetId(&id)) && id != nullptr) {
            entry.id = utf8_from_wide(id);
        }
        CoTaskMemFree(id);
        entry.name = endpoint_friendly_name(device.Get());
        entry.is_output = flow == eRender;
        devices.push_back(std::move(entry));
    }
}

// The executable's full path of process `id`; empty when it cannot be read.
std::wstring executable_path(DWORD id) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
    if (!process) {
        return {};
    }
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    if (!QueryFullProcessImageNameW(process.get(), 0, path, &size)) {
        return {};
    }
    return std::wstring(path, size);
}

// The file name of a full path.
std::string file_name_of(std::wstring_view path) {
    const auto slash = path.find_last_of(L"\\/");
    return utf8_from_wide(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// The default output's sessions that are not expired, each executable once.
void append_sessions(IMMDeviceEnumerator& enumerator, std::vector<AudioApplication>& apps) {
    ComPtr<IMMDevice> device;
    ComPtr<IAudioSessionManager2> manager;
    ComPtr<IAudioSessionEnumerator> sessions;
    if (FAILED(enumerator.GetDefaultAudioEndpoint(eRender, eConsole, device.GetAddressOf())) ||
        !device ||
        FAILED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(manager.GetAddressOf()))) ||
        !manager || FAILED(manager->GetSessionEnumerator(sessions.GetAddressOf())) || !sessions) {
        return;
    }
    int count = 0;
    if (FAILED(sessions->GetCount(&count))) {
        return;
    }
    for (int i = 0; i < count; ++i) {
        ComPtr<IAudioSessionControl> control;
        ComPtr<IAudioSessionControl2> control2;
        if (FAILED(sessions->GetSession(i, control.GetAddressOf())) || !control ||
            FAILED(control.As(&control2)) || control2->IsSystemSoundsSession() == S_OK) {
            continue;
        }
        AudioSessionState state = AudioSessionStateExpired;
        DWORD process_id = 0;
        if (FAILED(control2->GetState(&state)) || state == AudioSessionStateExpired ||
            FAILED(control2->GetProcessId(&process_id)) || process_id == 0) {
            continue;
        }
        const std::wstring path = executable_path(process_id);
        const std::string identity = file_name_of(path);
        if (identity.empty() || std::ranges::any_of(apps, [&](const AudioApplication& a) {
                return same_app_identity(a.identity, identity);
            })) {
            continue;
        }
        std::string name = identity;
        if (name.size() > 4 && same_app_identity(name.substr(name.size() - 4), ".exe")) {
            name.resize(name.size() - 4);
        }
        LPWSTR display = nullptr;
        if (SUCCEEDED(control2->GetDisplayName(&display)) && display != nullptr &&
            display[0] != L'\0' && display[0] != L'@') {
            name = utf8_from_wide(display);
        }
        CoTaskMemFree(display);
        apps.push_back({identity, name, utf8_from_wide(path)});
    }
}

}  // namespace

// Offered from the build on which process loopback exists; both modes.
ApplicationChoices WindowsPlatformQueries::audio_applications() {
    ApplicationChoices choices;
    if (windows_build() < kProcessLoopbackBuild) {
        return choices;
    }
    choices.offered = true;
    choices.except = true;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                   __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(enumerator.GetAddressOf()))) &&
        enumerator) {
        append_sessions(*enumerator.Get(), choices.applications);
    }
    return choices;
}

// The executable's icon, read from the path the session's process had.
std::optional<BgraImage> WindowsPlatformQueries::application_icon(const AudioApplication& app,
                                                                  std::uint32_t pixels) {
    if (app.icon.empty()) {
        return std::nullopt;
    }
    return executable_icon(wide_from_utf8(app.icon), pixels);
}

std::vector<AudioDevice> WindowsPlatformQueries::audio_devices() {
    std::vector<AudioDevice> devices;
    ComPtr<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(enumerator.GetAddressOf()))) ||
        !enumerator) {
        return devices;
    }
    append_endpoints(*enumerator.Get(), eRender, devices);
    append_endpoints(*enumerator.Get(), eCapture, devices);
    return devices;
}

std::vector<MonitorRect> WindowsPlatformQueries::monitors() {
    std::vector<MonitorRect> rects;
    if (auto outputs = list_dxgi_outputs()) {
        for (const auto& output : *outputs) {
            rects.push_back(output.rect);
        }
    }
    return rects;
}

}  // namespace glintora::win
