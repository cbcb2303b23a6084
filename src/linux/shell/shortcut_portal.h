// The save shortcut through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts), where a Wayland session offers
// it: one session with one shortcut, bound with the hotkey setting as the
// preferred trigger (the desktop may ask the user or pick another). All
// calls are asynchronous on the main thread's GLib context, so a dialog the
// desktop shows never blocks it; Activated arrives there too.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace glintora {

class ShortcutPortal {
  public:
    enum class State {
        Asking,       // waiting for the portal
        Bound,        // the shortcut is registered
        Unavailable,  // no such portal, or it refused
    };

    // `settled` runs once with the outcome (Bound or Unavailable) and a
    // message for the log (already inside the constructor when there is no
    // session bus); `activated` runs for each press.
    ShortcutPortal(std::string preferred_trigger, std::function<void()> activated,
                   std::function<void(State, const std::string&)> settled);
    ~ShortcutPortal();
    ShortcutPortal(const ShortcutPortal&) = delete;
    ShortcutPortal& operator=(const ShortcutPortal&) = delete;

    State state() const { return state_; }

  private:
    void settle(State state, const std::string& message);
    void create_session();
    void bind();
    std::string request_path(const std::string& token) const;
    void await_response(const std::string& path, void (ShortcutPortal::*next)(GVariant*));
    void on_session_created(GVariant* results);
    void on_bound(GVariant* results);

    static void on_version(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_request_sent(GObject* bus, GAsyncResult* result, gpointer self);
    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GVariant* parameters, gpointer self);
    static void on_activated(GDBusConnection*, const char*, const char*, const char*, const char*,
                             GVariant* parameters, gpointer self);

    struct BusUnref {
        void operator()(GDBusConnection* bus) const {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    };
    struct CancellableUnref {
        void operator()(GCancellable* cancellable) const {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
    };

    std::string trigger_;
    std::function<void()> activated_;
    std::function<void(State, const std::string&)> settled_;
    State state_ = State::Asking;
    std::unique_ptr<GDBusConnection, BusUnref> bus_;
    std::unique_ptr<GCancellable, CancellableUnref> cancellable_;
    std::string sender_;
    std::string session_path_;
    std::string awaited_path_;
    void (ShortcutPortal::*after_response_)(GVariant*) = nullptr;
    guint response_subscription_ = 0;
    guint activated_subscription_ = 0;
};

// The portal's trigger text for a hotkey ("ALT+F10", "CTRL+SHIFT+s"), from
// its modifiers and the X keysym name of its key; empty when it has none.
std::string shortcut_trigger(std::uint32_t modifiers, const char* keysym_name);

}  // namespace glintora
