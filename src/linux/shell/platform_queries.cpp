/*
 * Answers the state report's questions about sound devices, playing applications, monitors and
 * desktop shortcuts. Each sound query opens its own PulseQuery, connects, starts list operations
 * whose callbacks fill a local struct, and runs the private main loop until the lists are complete
 * or time is up. Monitor answers come from the portal's choice or from X11, depending on how the
 * session is captured.
 */
#include "linux/shell/platform_queries.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>

#include "capture/audio/audio_app_source.h"
#include "page/application_icons.h"

#include "linux/base/umask_lock.h"
#include "linux/capture/capture_choice.h"
#include "linux/capture/x11_desktop.h"
#include "linux/shell/app_platform.h"
#include "linux/shell/theme_icon.h"

namespace glintora {
namespace {

// Covers the whole life of a query, connecting and listing together.
constexpr auto kAnswerTime = std::chrono::seconds(1);

struct MainloopDeleter {
    void operator()(pa_mainloop* loop) const { pa_mainloop_free(loop); }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        // Disconnecting first ends the connection even if something else still holds a reference
        // to the context.
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};

// One short-lived connection to the sound server, answering within a
// second or not at all.
class PulseQuery {
  public:
    // Either allocation may fail. context_ is then null, and connect() reports that as a failure.
    PulseQuery() : loop_(pa_mainloop_new()) {
        if (loop_) {
            context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "Glintora"));
        }
    }

    // Has to succeed before context() is used for a query.
    bool connect() {
        if (!context_) {
            return false;
        }
        // The block limits the guard to the connect call, so it is not still held when dispatch()
        // takes its own.
        int connected = -1;
        {
            // The client library sets the process umask while it connects.
            const UmaskChangingCall umask_changing;
            connected =
                pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
        }
        if (connected < 0) {
            return false;
        }
        // Stops at a failed or terminated state too, so a refused connection does not use up the
        // whole second.
        const bool ready = iterate_until([&] {
            const auto state = pa_context_get_state(context_.get());
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        });
        // The wait also ends well on a bad state, so the state is checked once more.
        return ready && pa_context_get_state(context_.get()) == PA_CONTEXT_READY;
    }

    // Runs the loop until done() holds; false on a loop error or once the deadline has passed.
    // Each poll waits at most 50,000 microseconds (50 ms), so the deadline is checked regularly
    // even when the server is silent. done() is tested first, so a finished result counts even if
    // it came late.
    template <class Done>
    bool iterate_until(Done done) {
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline_ ||
                pa_mainloop_prepare(loop_.get(), 50'000) < 0 || pa_mainloop_poll(loop_.get()) < 0 ||
                dispatch() < 0) {
                return false;
            }
        }
        return true;
    }

    pa_context* context() const { return context_.get(); }

  private:
    // So do the callbacks that set up the connection (the cookie's folder).
    int dispatch() {
        const UmaskChangingCall umask_changing;
        return pa_mainloop_dispatch(loop_.get());
    }

    // Members are destroyed in reverse order, so the context goes before the loop whose API it
    // uses. Keep loop_ declared first.
    std::unique_ptr<pa_mainloop, MainloopDeleter> loop_;
    std::unique_ptr<pa_context, ContextDeleter> context_;
    // Set at construction, so time spent in connect() is taken from what the list calls have left.
    const std::chrono::steady_clock::time_point deadline_ =
        std::chrono::steady_clock::now() + kAnswerTime;
};

// Cancelling keeps late callbacks from writing into the caller's local lists. Operations that
// could not be started are null and are skipped.
void finish(std::initializer_list<pa_operation*> operations) {
    for (pa_operation* operation : operations) {
        if (operation != nullptr) {
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
    }
}

// pending counts the lists still to come, sinks and sources. Each callback lowers it once, when
// its list ends.
struct DeviceLists {
    std::vector<AudioDevice> sinks;
    std::vector<AudioDevice> sources;
    int pending = 2;
};

struct ApplicationList {
    std::vector<AudioApplication> applications;
    bool done = false;
};

}  // namespace

std::vector<AudioDevice> LinuxPlatformQueries::audio_devices() {
    PulseQuery query;
    if (!query.connect()) {
        return {};
    }
    DeviceLists lists;
    // The lambdas capture nothing, so they convert to the C callback type, and the lists travel
    // through the data pointer.
    auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* out = static_cast<DeviceLists*>(data);
        // A nonzero eol marks the end of the list or an error, and info carries no entry then.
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
    pa_operation* sinks = pa_context_get_sink_info_list(query.context(), on_sink, &lists);
    pa_operation* sources = pa_context_get_source_info_list(query.context(), on_source, &lists);
    // If either request could not be started, its end marker would never come. Setting pending to
    // 0 skips the wait, and the result is empty because no callback has run yet.
    if (sinks == nullptr || sources == nullptr) {
        lists.pending = 0;
    }
    const bool answered =
        lists.pending == 0 || query.iterate_until([&] { return lists.pending <= 0; });
    finish({sinks, sources});
    // Half-filled lists are dropped, so the caller gets the complete set or nothing.
    if (!answered) {
        return {};
    }
    std::vector<AudioDevice> devices = std::move(lists.sinks);
    devices.insert(devices.end(), lists.sources.begin(), lists.sources.end());
    return devices;
}

// Every sink input but those of peak meters and event sounds, each
// application once, for "Only" and "Everything except".
ApplicationChoices LinuxPlatformQueries::audio_applications() {
    // Both flags are set before connecting, so the choice stays on offer with an empty list when
    // the sound server does not answer.
    ApplicationChoices choices;
    choices.offered = true;
    choices.except = true;
    PulseQuery query;
    if (!query.connect()) {
        return choices;
    }
    ApplicationList list;
    auto on_input = [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
        auto* out = static_cast<ApplicationList*>(data);
        if (eol != 0 || info == nullptr) {
            out->done = true;
            return;
        }
        // A missing property reads as an empty string, so the comparisons below need no null
        // checks.
        const auto property = [&](const char* key) {
            const char* value = pa_proplist_gets(info->proplist, key);
            return std::string(value != nullptr ? value : "");
        };
        if (property(PA_PROP_MEDIA_ROLE) == "event" || property(PA_PROP_MEDIA_ROLE) == "peak") {
            return;
        }
        const std::string identity = stream_identity(property(PA_PROP_APPLICATION_PROCESS_BINARY),
                                                     property(PA_PROP_APPLICATION_NAME));
        // The first stream of an application wins, and its name and icon are the ones shown.
        // Streams without an identity are left out because they could not be matched later.
        if (identity.empty() || std::ranges::any_of(out->applications, [&](const auto& a) {
                return same_app_identity(a.identity, identity);
            })) {
            return;
        }
        out->applications.push_back({identity, property(PA_PROP_APPLICATION_NAME),
                                     property(PA_PROP_APPLICATION_ICON_NAME)});
    };
    pa_operation* inputs = pa_context_get_sink_input_info_list(query.context(), on_input, &list);
    const bool answered = inputs != nullptr && query.iterate_until([&] { return list.done; });
    // Also runs after a timeout, while list is still alive and before query closes the connection.
    finish({inputs});
    if (answered) {
        choices.applications = std::move(list.applications);
    }
    return choices;
}

std::optional<BgraImage> LinuxPlatformQueries::application_icon(const AudioApplication& app,
                                                                std::uint32_t pixels) {
    // The name comes from another program's stream: never a path to read.
    if (!is_plain_icon_name(app.icon)) {
        return std::nullopt;
    }
    return theme_icon(app.icon, pixels);
}

bool LinuxPlatformQueries::portal_chooses_monitor() {
    return session_desktop_capture() == DesktopCaptureKind::Portal;
}

// Without a shortcuts portal nothing counts as left unbound, so this and the next two answers fall
// back to false or an empty list.
bool LinuxPlatformQueries::hotkey_only_in_x11_programs() {
    return shortcuts_ != nullptr && shortcuts_->main_unbound();
}

std::vector<std::uint32_t> LinuxPlatformQueries::save_lengths_only_in_x11_programs() {
    return shortcuts_ != nullptr ? shortcuts_->unbound_lengths() : std::vector<std::uint32_t>{};
}

std::vector<DesktopShortcut> LinuxPlatformQueries::desktop_shortcut_triggers() {
    return shortcuts_ != nullptr ? shortcuts_->triggers() : std::vector<DesktopShortcut>{};
}

void LinuxPlatformQueries::choose_monitor_again() {
    request_screencast_choice();
}

// Rectangles hold left, top, right and bottom edges, not sizes.
std::vector<MonitorRect> LinuxPlatformQueries::monitors() {
    if (portal_chooses_monitor()) {
        const auto chosen = portal_monitor_size();
        if (!chosen) {
            return {};
        }
        // The portal gives only a size, so the rectangle starts at the origin: 2560 by 1440
        // becomes 0, 0, 2560, 1440.
        return {{0, 0, static_cast<std::int32_t>(chosen->first),
                 static_cast<std::int32_t>(chosen->second)}};
    }
    auto listed = x11::list_monitors();
    if (!listed) {
        return {};
    }
    std::vector<MonitorRect> rects;
    for (const auto& monitor : *listed) {
        // Keeps the monitor's place on the desktop: x 1920 with width 1280 gives a right edge of
        // 3200.
        rects.push_back({monitor.x, monitor.y, monitor.x + static_cast<std::int32_t>(monitor.width),
                         monitor.y + static_cast<std::int32_t>(monitor.height)});
    }
    return rects;
}

}  // namespace glintora
