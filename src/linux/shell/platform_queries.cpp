#include "linux/shell/platform_queries.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>

#include "linux/base/umask_lock.h"
#include "linux/capture/capture_choice.h"
#include "linux/capture/x11_desktop.h"
#include "linux/shell/app_platform.h"

namespace glintora {
namespace {

constexpr auto kAnswerTime = std::chrono::seconds(1);

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

struct DeviceLists {
    std::vector<AudioDevice> sinks;
    std::vector<AudioDevice> sources;
    int pending = 2;
};

}  // namespace

std::vector<AudioDevice> LinuxPlatformQueries::audio_devices() {
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop(pa_mainloop_new());
    if (!loop) {
        return {};
    }
    std::unique_ptr<pa_context, ContextDeleter> context(
        pa_context_new(pa_mainloop_get_api(loop.get()), "Glintora"));
    if (!context) {
        return {};
    }
    int connected = -1;
    {
        // The client library sets the process umask while it connects.
        const UmaskChangingCall umask_changing;
        connected = pa_context_connect(context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
    }
    if (connected < 0) {
        return {};
    }
    // So do the callbacks that set up the connection (the cookie's folder).
    const auto dispatch = [&] {
        const UmaskChangingCall umask_changing;
        return pa_mainloop_dispatch(loop.get());
    };
    const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
    const auto iterate_until = [&](auto done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline ||
                pa_mainloop_prepare(loop.get(), 50'000) < 0 || pa_mainloop_poll(loop.get()) < 0 ||
                dispatch() < 0) {
                return false;
            }
        }
        return true;
    };
    const bool ready = iterate_until([&] {
        const auto state = pa_context_get_state(context.get());
        return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
    });
    if (!ready || pa_context_get_state(context.get()) != PA_CONTEXT_READY) {
        return {};
    }
    DeviceLists lists;
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* out = static_cast<DeviceLists*>(data);
        if (eol != 0) {
            --out->pending;
            return;
        }
        out->sinks.push_back({info->name != nullptr ? info->name : "",
                              info->description != nullptr ? info->description : "", true});
    };
    auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* data) {
        auto* out = static_cast<DeviceLists*>(data);
        if (eol != 0) {
            --out->pending;
            return;
        }
        if (info->monitor_of_sink != PA_INVALID_INDEX) {
            return;  // offered through its sink
        }
        out->sources.push_back({info->name != nullptr ? info->name : "",
                                info->description != nullptr ? info->description : "", false});
    };
    pa_operation* sinks = pa_context_get_sink_info_list(context.get(), on_sink, &lists);
    pa_operation* sources = pa_context_get_source_info_list(context.get(), on_source, &lists);
    if (sinks == nullptr || sources == nullptr) {
        lists.pending = 0;
    }
    const bool answered = lists.pending == 0 || iterate_until([&] { return lists.pending <= 0; });
    for (pa_operation* operation : {sinks, sources}) {
        if (operation != nullptr) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
    }
    if (!answered) {
        return {};
    }
    std::vector<AudioDevice> devices = std::move(lists.sinks);
    devices.insert(devices.end(), lists.sources.begin(), lists.sources.end());
    return devices;
}

bool LinuxPlatformQueries::portal_chooses_monitor() {
    return session_desktop_capture() == DesktopCaptureKind::Portal;
}

bool LinuxPlatformQueries::hotkey_only_in_x11_programs() {
    return glintora::hotkey_only_in_x11_programs();
}

void LinuxPlatformQueries::choose_monitor_again() {
    request_screencast_choice();
}

std::vector<MonitorRect> LinuxPlatformQueries::monitors() {
    if (portal_chooses_monitor()) {
        const auto chosen = portal_monitor_size();
        if (!chosen) {
            return {};
        }
        return {{0, 0, static_cast<std::int32_t>(chosen->first),
                 static_cast<std::int32_t>(chosen->second)}};
    }
    auto listed = x11::list_monitors();
    if (!listed) {
        return {};
    }
    std::vector<MonitorRect> rects;
    for (const auto& monitor : *listed) {
        rects.push_back({monitor.x, monitor.y, monitor.x + static_cast<std::int32_t>(monitor.width),
                         monitor.y + static_cast<std::int32_t>(monitor.height)});
    }
    return rects;
}

}  // namespace glintora
