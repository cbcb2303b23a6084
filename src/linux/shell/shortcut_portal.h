// The program's shortcuts through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts), where a Wayland session offers
// it: one session binding every shortcut at once, each with the hotkey
// setting as its preferred trigger (the desktop may ask the user or pick
// another). All calls are asynchronous on the main thread's GLib context,
// so a dialog the desktop shows never blocks it; Activated and
// ShortcutsChanged arrive there too.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/portal_shortcuts.h"

namespace glintora {

class ShortcutPortal final : public ShortcutPortalSession {
  public:
    enum class State {
        Asking,       // waiting for the portal
        Bound,        // the desktop answered which shortcuts it bound
        Unavailable,  // no such portal, or it refused
    };

    struct Shortcut {
        std::string id;
        std::string description;
        std::string preferred_trigger;  // "" for none
    };
    using Settled =
        std::function<void(const std::vector<BoundShortcut>& bound, const std::string& failure)>;
    using Changed = std::function<void(const std::vector<BoundShortcut>& changed)>;

    // `settled` runs once with the shortcuts bound (the desktop may leave
    // some out), or none and why (already inside the constructor when there
    // is no session bus); `activated` runs for each press of a bound id;
    // `changed` with the shortcuts of this session the desktop says it
    // changed later, as it lists them (the ids are the owner's to judge).
    ShortcutPortal(std::vector<Shortcut> shortcuts,
                   std::function<void(const std::string& id)> activated, Settled settled,
                   Changed changed);
    ~ShortcutPortal() override;
    ShortcutPortal(const ShortcutPortal&) = delete;
    ShortcutPortal& operator=(const ShortcutPortal&) = delete;

    State state() const { return state_; }

  private:
    void fail(const std::string& failure);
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
    static void on_shortcuts_changed(GDBusConnection*, const char*, const char*, const char*,
                                     const char*, GVariant* parameters, gpointer self);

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

    std::vector<Shortcut> shortcuts_;
    std::function<void(const std::string&)> activated_;
    Settled settled_;
    Changed changed_;
    State state_ = State::Asking;
    std::unique_ptr<GDBusConnection, BusUnref> bus_;
    std::unique_ptr<GCancellable, CancellableUnref> cancellable_;
    std::string sender_;
    std::string session_path_;
    std::string awaited_path_;
    void (ShortcutPortal::*after_response_)(GVariant*) = nullptr;
    guint response_subscription_ = 0;
    guint activated_subscription_ = 0;
    guint changed_subscription_ = 0;
};

// The portal's trigger text for a hotkey ("ALT+F10", "CTRL+SHIFT+s"), from
// its modifiers and the X keysym name of its key; empty when it has none.
std::string shortcut_trigger(std::uint32_t modifiers, const char* keysym_name);

// PortalShortcuts' session on this desktop: a ShortcutPortal asking for
// `shortcuts`, reporting to `owner`.
std::unique_ptr<ShortcutPortalSession> open_shortcut_portal(
    const std::vector<PortalShortcut>& shortcuts, PortalShortcuts& owner);

}  // namespace glintora
