/*
 * Runs the process around one GLib main loop: signals, the hourly timer, settings file events and
 * texts from other instances arrive there and are passed to the shell. claim_instance fills
 * folder_, which hand_over and create_message_hub then use, and create_message_hub makes the loop
 * that run_message_loop needs. Callbacks hold only the platform and look up shell_ when they run,
 * so clearing it turns late ones into no-ops. The hotkey class borrows the X display from the
 * platform once GTK is ready.
 */
#include "linux/shell/app_platform.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
// Xlib's macro would shadow glintora::Status below.
#undef Status

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <string_view>

#include "base/log.h"
#include "base/os.h"
#include "linux/capture/ffmpeg_log.h"
#include "shell/shell.h"

namespace glintora {
namespace {

// GLib calls this from the main loop, not inside the signal handler, so logging is allowed here.
// The source stays installed, which keeps its id in signal_watches_ valid for the destructor to
// remove.
gboolean on_end_signal(gpointer data) {
    log_line("end of session signal: shutting down");
    static_cast<LinuxAppPlatform*>(data)->quit_message_loop();
    return G_SOURCE_CONTINUE;
}

}  // namespace

LinuxAppPlatform::LinuxAppPlatform() = default;

void LinuxAppPlatform::prepare_process() {
    // Descriptors for saves, the web view and the media server even while
    // someone holds many connections open: the soft limit goes up to the
    // hard one, as desktop programs do.
    rlimit limit{};
    // Failure of either call is tolerated: the process goes on with the limit it had.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Timers, signal watches and the monitor's handler carry a raw pointer to this object, so they
// must be gone before its members are.
LinuxAppPlatform::~LinuxAppPlatform() {
    if (settings_settle_ != 0) {
        g_source_remove(settings_settle_);
    }
    if (settings_monitor_ != nullptr) {
        // Dropping our reference does not end the monitor if something else still holds one, so
        // the handler is disconnected first.
        g_signal_handlers_disconnect_by_data(settings_monitor_, this);
        g_object_unref(settings_monitor_);
    }
    for (const guint watch : signal_watches_) {
        if (watch != 0) {
            g_source_remove(watch);
        }
    }
    server_.reset();
    if (loop_ != nullptr) {
        g_main_loop_unref(loop_);
    }
}

// folder_ is stored before the lock is tried, so a process that learns another one is running can
// still reach it through hand_over.
Result<InstanceClaim> LinuxAppPlatform::claim_instance() {
    auto folder = glintora::instance_folder();
    if (!folder) {
        return folder.error();
    }
    folder_ = *folder;
    auto lock = InstanceLock::acquire(folder_);
    if (!lock) {
        return lock.error();
    }
    // The call succeeded but gave no lock: another instance holds it, which is an answer and not
    // an error.
    if (!*lock) {
        return InstanceClaim::another_running;
    }
    lock_ = std::move(*lock);
    return InstanceClaim::only_instance;
}

void LinuxAppPlatform::release_instance() {
    lock_.reset();
}

HandOverAnswer LinuxAppPlatform::hand_over(std::string_view text, bool wait_for_outcome) {
    return hand_over_text(folder_, text, wait_for_outcome);
}

Status LinuxAppPlatform::start_media() {
    route_ffmpeg_log();
    return {};
}

void LinuxAppPlatform::watch_settings_file(const std::filesystem::path& file) {
    GFile* target = g_file_new_for_path(file.c_str());
    GError* error = nullptr;
    // Editors and our own writes replace the file by renaming: moves count.
    settings_monitor_ = g_file_monitor_file(target, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
    g_object_unref(target);
    if (settings_monitor_ == nullptr) {
        log_line(std::string("settings: the file is not watched for edits: ") + error->message);
        g_clear_error(&error);
        return;
    }
    g_signal_connect(
        settings_monitor_, "changed",
        G_CALLBACK(+[](GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
            auto* self = static_cast<LinuxAppPlatform*>(data);
            // Several events come for one save: act once it settled.
            if (self->settings_settle_ != 0) {
                g_source_remove(self->settings_settle_);
            }
            // Each event restarts the 200 ms wait: events at 0, 50 and 120 ms lead to one reload
            // at about 320 ms.
            self->settings_settle_ = g_timeout_add(
                200,
                +[](gpointer inner) -> gboolean {
                    auto* platform = static_cast<LinuxAppPlatform*>(inner);
                    // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten
                    // first; otherwise the next event or the destructor would remove an id that no
                    // longer exists.
                    platform->settings_settle_ = 0;
                    if (platform->shell_ != nullptr) {
                        platform->shell_->settings_file_changed();
                    }
                    return G_SOURCE_REMOVE;
                },
                self);
        }),
        this);
}

// From here on, callbacks still queued on the loop find no shell and do nothing.
void LinuxAppPlatform::stop_media() {
    shell_ = nullptr;
}

Status LinuxAppPlatform::create_message_hub(Shell& shell) {
    // Unlike gtk_init, this returns FALSE when no display opens instead of ending the process, so
    // the caller gets an error to show.
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return Error{std::string("Cannot open the display ") +
                     (display != nullptr && *display != '\0' ? display : "(DISPLAY is not set)")};
    }
    gtk_ready_ = true;
    // Not fatal: the hub is still built, but x_display will return null.
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default()) == FALSE) {
        log_line(
            "the display is not an X11 display: no global hotkey; bind glintora "
            "--save-replay to a desktop shortcut instead");
    }
    loop_ = g_main_loop_new(nullptr, FALSE);
    shell_ = &shell;
    auto server = HandOverServer::listen(folder_, [this](std::string text, HandOverReply reply) {
        if (shell_ != nullptr) {
            shell_->hand_over(text, std::move(reply));
        }
    });
    if (!server) {
        return server.error();
    }
    server_ = std::move(*server);
    signal_watches_[0] = g_unix_signal_add(SIGTERM, on_end_signal, this);
    signal_watches_[1] = g_unix_signal_add(SIGINT, on_end_signal, this);
    // The clips folder's limits are checked hourly as well as after saves.
    signal_watches_[2] = g_timeout_add_seconds(
        60 * 60,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<LinuxAppPlatform*>(data);
            if (self->shell_ != nullptr) {
                self->shell_->clean_up_timer();
            }
            return G_SOURCE_CONTINUE;
        },
        this);
    return {};
}

// Blocks until quit_message_loop is called; create_message_hub must have made the loop.
void LinuxAppPlatform::run_message_loop() {
    g_main_loop_run(loop_);
}

// Does nothing before the loop exists.
void LinuxAppPlatform::quit_message_loop() {
    if (loop_ != nullptr) {
        g_main_loop_quit(loop_);
    }
}

_XDisplay* LinuxAppPlatform::x_display() const {
    if (!gtk_ready_) {
        return nullptr;
    }
    // GTK may be running on a native Wayland display, which has no X connection to hand out.
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display) ? GDK_DISPLAY_XDISPLAY(display)
                                                             : nullptr;
}

void LinuxAppPlatform::show_startup_error(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    // A start-up error can come before create_message_hub, so GTK is initialised here if needed.
    // The text is already on stderr in case that fails.
    if (!gtk_ready_ && !gtk_init_check(nullptr, nullptr)) {
        return;  // no display to show it on
    }
    gtk_ready_ = true;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Glintora");
    // Runs a nested loop of its own until the dialog is answered, so loop_ need not exist.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void LinuxAppPlatform::report_to_user(const std::string& text) {
    std::fprintf(stderr, "glintora: %s\n", text.c_str());
}

// An empty WAYLAND_DISPLAY counts as unset; the session type can still decide.
bool wayland_session() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display != nullptr && *display != '\0') ||
           (type != nullptr && std::string_view(type) == "wayland");
}

// Keeps the grab object, so a later register_hotkey reuses it.
void LinuxHotkey::unregister() {
    if (grab_) {
        grab_->unregister();
    }
}

// Without an X display the result is true in a Wayland session and false elsewhere. With one,
// including XWayland, the X11 grab decides.
bool LinuxHotkey::register_hotkey(const Hotkey& hotkey) {
    if (wayland_session() && platform_.x_display() == nullptr) {
        // No X11 grab to add: the portal's binding is the whole registration.
        return true;
    }
    if (!grab_) {
        _XDisplay* display = platform_.x_display();
        if (display == nullptr) {
            return false;
        }
        // Created on the first registration that finds a display. The callback asks the platform
        // for the shell at each press, since it may be gone by then.
        grab_ = std::make_unique<X11Hotkey>(display, [this] {
            if (Shell* shell = platform_.shell()) {
                shell->hotkey_pressed();
            }
        });
    }
    return grab_->register_hotkey(hotkey);
}

}  // namespace glintora
