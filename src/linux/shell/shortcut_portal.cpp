#include "linux/shell/shortcut_portal.h"

#include <atomic>

#include "page/hotkey.h"

namespace glintora {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kShortcutId = "save-replay";
// D-Bus activation of the portal may take a while on a cold start.
constexpr int kCallTimeoutMs = 10'000;

std::string next_token() {
    static std::atomic<std::uint32_t> counter{0};
    return "glintora_shortcut" + std::to_string(++counter);
}

std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) {
        g_error_free(error);
    }
    return message;
}

bool cancelled(GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

}  // namespace

std::string shortcut_trigger(std::uint32_t modifiers, const char* keysym_name) {
    if (keysym_name == nullptr || *keysym_name == '\0') {
        return {};
    }
    // Modifier and key names as the desktop portal's triggers spell them.
    std::string trigger;
    if ((modifiers & kModControl) != 0) {
        trigger += "CTRL+";
    }
    if ((modifiers & kModAlt) != 0) {
        trigger += "ALT+";
    }
    if ((modifiers & kModShift) != 0) {
        trigger += "SHIFT+";
    }
    if ((modifiers & kModWin) != 0) {
        trigger += "LOGO+";
    }
    return trigger + keysym_name;
}

ShortcutPortal::ShortcutPortal(std::string preferred_trigger, std::function<void()> activated,
                               std::function<void(State, const std::string&)> settled)
    : trigger_(std::move(preferred_trigger)),
      activated_(std::move(activated)),
      settled_(std::move(settled)),
      cancellable_(g_cancellable_new()) {
    // A connection of its own, so it follows this process's bus address
    // rather than GIO's shared one.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        settle(State::Unavailable, "no session bus: " + take_message(error));
        return;
    }
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_.get(), &error));
    g_free(address);
    if (!bus_) {
        settle(State::Unavailable, "cannot connect to the session bus: " + take_message(error));
        return;
    }
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    sender_ = g_dbus_connection_get_unique_name(bus_.get()) + 1;  // without the ':'
    for (char& c : sender_) {
        if (c == '.') {
            c = '_';
        }
    }
    response_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &ShortcutPortal::on_response, this, nullptr);
    activated_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kGlobalShortcuts, "Activated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &ShortcutPortal::on_activated, this, nullptr);
    // The portal has the interface only where its backend offers it.
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", kGlobalShortcuts, "version"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable_.get(), &ShortcutPortal::on_version, this);
}

ShortcutPortal::~ShortcutPortal() {
    cancellable_.reset();  // cancels what is still on its way
    if (!bus_) {
        return;
    }
    if (!session_path_.empty() && !g_dbus_connection_is_closed(bus_.get())) {
        // The shortcut goes with the session.
        g_dbus_connection_call(bus_.get(), kPortalName, session_path_.c_str(),
                               "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
    g_dbus_connection_signal_unsubscribe(bus_.get(), response_subscription_);
    g_dbus_connection_signal_unsubscribe(bus_.get(), activated_subscription_);
}

void ShortcutPortal::settle(State state, const std::string& message) {
    if (state_ != State::Asking) {
        return;
    }
    state_ = state;
    settled_(state, message);
}

std::string ShortcutPortal::request_path(const std::string& token) const {
    return "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
}

void ShortcutPortal::await_response(const std::string& path,
                                    void (ShortcutPortal::*next)(GVariant*)) {
    awaited_path_ = path;
    after_response_ = next;
}

void ShortcutPortal::on_version(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (cancelled(error)) {
        g_error_free(error);
        return;  // `self` is gone
    }
    auto* portal = static_cast<ShortcutPortal*>(self);
    if (reply == nullptr) {
        portal->settle(State::Unavailable, "the desktop's portal offers no global shortcuts (" +
                                               take_message(error) + ")");
        return;
    }
    g_variant_unref(reply);
    portal->create_session();
}

void ShortcutPortal::create_session() {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    const std::string session_token = next_token();
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(session_token.c_str()));
    // Subscribed before the call, so an early answer is not missed.
    await_response(request_path(token), &ShortcutPortal::on_session_created);
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kGlobalShortcuts, "CreateSession",
                           g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                           &ShortcutPortal::on_request_sent, this);
}

void ShortcutPortal::on_session_created(GVariant* results) {
    const gchar* handle = nullptr;
    if (!g_variant_lookup(results, "session_handle", "&s", &handle) || handle == nullptr) {
        settle(State::Unavailable, "the GlobalShortcuts portal created no session");
        return;
    }
    session_path_ = handle;
    bind();
}

void ShortcutPortal::bind() {
    const std::string token = next_token();
    GVariantBuilder shortcut;
    g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&shortcut, "{sv}", "description",
                          g_variant_new_string("Save the replay"));
    if (!trigger_.empty()) {
        g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                              g_variant_new_string(trigger_.c_str()));
    }
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    g_variant_builder_add(&shortcuts, "(sa{sv})", kShortcutId, &shortcut);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    await_response(request_path(token), &ShortcutPortal::on_bound);
    g_dbus_connection_call(
        bus_.get(), kPortalName, kPortalPath, kGlobalShortcuts, "BindShortcuts",
        g_variant_new("(oa(sa{sv})sa{sv})", session_path_.c_str(), &shortcuts, "", &options),
        G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
        &ShortcutPortal::on_request_sent, this);
}

void ShortcutPortal::on_bound(GVariant* results) {
    GVariant* bound = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    std::string trigger;
    bool ours = false;
    if (bound != nullptr) {
        for (gsize i = 0; i < g_variant_n_children(bound); ++i) {
            const gchar* id = nullptr;
            GVariant* properties = nullptr;
            g_variant_get_child(bound, i, "(&s@a{sv})", &id, &properties);
            if (id != nullptr && std::string(id) == kShortcutId) {
                ours = true;
                const gchar* description = nullptr;
                if (g_variant_lookup(properties, "trigger_description", "&s", &description) &&
                    description != nullptr) {
                    trigger = description;
                }
            }
            g_variant_unref(properties);
        }
        g_variant_unref(bound);
    }
    if (!ours) {
        settle(State::Unavailable, "the desktop did not bind the save shortcut");
        return;
    }
    settle(State::Bound, trigger.empty() ? "the desktop bound the save shortcut"
                                         : "the desktop bound the save shortcut to " + trigger);
}

void ShortcutPortal::on_request_sent(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (cancelled(error)) {
        g_error_free(error);
        return;
    }
    auto* portal = static_cast<ShortcutPortal*>(self);
    if (reply == nullptr) {
        portal->settle(State::Unavailable,
                       "the GlobalShortcuts portal failed: " + take_message(error));
        return;
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    // Older portals choose their own request path.
    if (handle != nullptr && portal->awaited_path_ != handle) {
        portal->awaited_path_ = handle;
    }
    g_variant_unref(reply);
}

void ShortcutPortal::on_response(GDBusConnection*, const char*, const char* path, const char*,
                                 const char*, GVariant* parameters, gpointer self) {
    auto* portal = static_cast<ShortcutPortal*>(self);
    if (portal->after_response_ == nullptr || portal->awaited_path_ != path) {
        return;
    }
    const auto next = portal->after_response_;
    portal->after_response_ = nullptr;
    std::uint32_t response = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    if (response != 0) {
        portal->settle(State::Unavailable,
                       response == 1 ? "the user declined the save shortcut"
                                     : "the GlobalShortcuts portal refused the save shortcut");
    } else {
        (portal->*next)(results);
    }
    g_variant_unref(results);
}

void ShortcutPortal::on_activated(GDBusConnection*, const char*, const char*, const char*,
                                  const char*, GVariant* parameters, gpointer self) {
    auto* portal = static_cast<ShortcutPortal*>(self);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
        return;
    }
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    if (portal->state_ == State::Bound && portal->session_path_ == session &&
        std::string(id) == kShortcutId) {
        portal->activated_();
    }
}

}  // namespace glintora
