/*
 * Asks the desktop's portal for a session and binds the given shortcuts in it, driven by callbacks
 * on GLib's main loop. The constructor connects and asks for the interface's version; the answer
 * leads to create_session(), then bind(), then on_bound(). Those last two requests each answer
 * twice: a method reply handled by on_request_sent(), and a Response signal that on_response()
 * passes to the step stored by await_response(). Signals about presses and changes reach the owner
 * only once the state is Bound and when they name this session. A failure while still asking goes
 * through fail() to the settled callback.
 */
#include "linux/shell/shortcut_portal.h"

#include <X11/Xlib.h>
// Xlib's macro would shadow glintora::Status.
#undef Status

#include <atomic>

#include "linux/shell/grab_hotkey.h"
#include "page/hotkey.h"

namespace glintora {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kGlobalShortcuts = "org.freedesktop.portal.GlobalShortcuts";
// D-Bus activation of the portal may take a while on a cold start.
constexpr int kCallTimeoutMs = 10'000;

// Makes a name unique within this process, counting from 1: "glintora_shortcut1", then
// "glintora_shortcut2". Request paths are built from these tokens, so a repeated one could match
// the answer to another request.
std::string next_token() {
    static std::atomic<std::uint32_t> counter{0};
    return "glintora_shortcut" + std::to_string(++counter);
}

// Takes over the error and frees it, so the caller must not use the pointer afterwards. A null
// error gives a fixed text.
std::string take_message(GError* error) {
    std::string message = error != nullptr ? error->message : "unknown error";
    if (error != nullptr) {
        g_error_free(error);
    }
    return message;
}

// Tells a call ended by the destructor from one that failed. The async callbacks need this answer
// before they touch their `self` pointer.
bool cancelled(GError* error) {
    return error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// The (id, properties) entries of an a(sa{sv}) list, each with its
// trigger_description ("" where it has none).
std::vector<BoundShortcut> described_shortcuts(GVariant* list) {
    std::vector<BoundShortcut> shortcuts;
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        const gchar* id = nullptr;
        GVariant* properties = nullptr;
        // "&s" lends a pointer into the list, while "@a{sv}" hands over a reference of its own,
        // which the unref at the end of the loop gives back.
        g_variant_get_child(list, i, "(&s@a{sv})", &id, &properties);
        const gchar* description = nullptr;
        // The lookup fails both for a missing entry and for one that is not a string; either way
        // the shortcut stays in the list with an empty description.
        if (!g_variant_lookup(properties, "trigger_description", "&s", &description)) {
            description = nullptr;
        }
        // The description points into `properties`, so the entry is built before that is released.
        shortcuts.push_back({id, description != nullptr ? description : ""});
        g_variant_unref(properties);
    }
    return shortcuts;
}

}  // namespace

// Adds the modifiers in a fixed order, whatever bits are set: Alt and Win with "F10" give
// "ALT+LOGO+F10". Without a key name the result is empty even if modifiers are set, and bind()
// then sends no preferred trigger.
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

// Connecting is synchronous; from the version query on, everything is asynchronous. A failure to
// connect calls `settled` before the constructor returns, so that callback must not rely on the
// finished object.
ShortcutPortal::ShortcutPortal(std::vector<Shortcut> shortcuts,
                               std::function<void(const std::string& id)> activated,
                               Settled settled, Changed changed)
    : shortcuts_(std::move(shortcuts)),
      activated_(std::move(activated)),
      settled_(std::move(settled)),
      changed_(std::move(changed)),
      cancellable_(g_cancellable_new()) {
    // A connection of its own, so it follows this process's bus address
    // rather than GIO's shared one.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        fail("no session bus: " + take_message(error));
        return;
    }
    // The message bus flag makes GIO register with the bus and receive a unique name, which
    // `sender_` is built from below.
    bus_.reset(g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancellable_.get(), &error));
    g_free(address);
    if (!bus_) {
        fail("cannot connect to the session bus: " + take_message(error));
        return;
    }
    // With exit-on-close set, GIO would end the whole process when the bus connection goes away.
    g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
    // The portal puts the caller's name into request paths in this form: ":1.42" loses its colon
    // and becomes "1_42".
    sender_ = g_dbus_connection_get_unique_name(bus_.get()) + 1;  // without the ':'
    for (char& c : sender_) {
        if (c == '.') {
            c = '_';
        }
    }
    // Subscribed for every object path, because each request has its own and none exists yet;
    // on_response() picks out the awaited one.
    response_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &ShortcutPortal::on_response, this, nullptr);
    activated_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kGlobalShortcuts, "Activated", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &ShortcutPortal::on_activated, this, nullptr);
    changed_subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), kPortalName, kGlobalShortcuts, "ShortcutsChanged", kPortalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &ShortcutPortal::on_shortcuts_changed, this, nullptr);
    // The portal has the interface only where its backend offers it.
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", kGlobalShortcuts, "version"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable_.get(), &ShortcutPortal::on_version, this);
}

// The order matters: pending calls are cancelled first, the session is closed while the connection
// still works, and the signal handlers holding `this` are removed before the members go. The
// connection itself is closed last, by the deleter of `bus_`.
ShortcutPortal::~ShortcutPortal() {
    // The cancelled calls still run their callbacks later, from the main loop, with a "cancelled"
    // error. By then this object is gone, which is why those callbacks test for it first.
    cancellable_.reset();  // cancels what is still on its way
    if (!bus_) {
        return;
    }
    // The path is empty until the portal has answered CreateSession, and then there is nothing to
    // close. The call has no callback and no cancellable, so nothing of it refers back to this
    // object.
    if (!session_path_.empty() && !g_dbus_connection_is_closed(bus_.get())) {
        // The shortcuts go with the session.
        g_dbus_connection_call(bus_.get(), kPortalName, session_path_.c_str(),
                               "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        // Closing the connection below would drop the queued call.
        g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
    }
    g_dbus_connection_signal_unsubscribe(bus_.get(), response_subscription_);
    g_dbus_connection_signal_unsubscribe(bus_.get(), activated_subscription_);
    g_dbus_connection_signal_unsubscribe(bus_.get(), changed_subscription_);
}

// Does nothing once the state has left Asking, so a late error neither undoes a binding nor
// reports a second failure.
void ShortcutPortal::fail(const std::string& failure) {
    if (state_ != State::Asking) {
        return;
    }
    // Set before the callback, so an owner that reads state() from inside it sees the final value.
    state_ = State::Unavailable;
    settled_({}, failure);
}

// The path on which the portal should answer a request with this token. Sender "1_42" and token
// "glintora_shortcut1" give "/org/freedesktop/portal/desktop/request/1_42/glintora_shortcut1".
std::string ShortcutPortal::request_path(const std::string& token) const {
    return "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
}

// Holds a single pending step: a new call replaces the previous path and handler. The requests
// therefore have to run one after the other, as bind() does by starting from the answer to
// CreateSession.
void ShortcutPortal::await_response(const std::string& path,
                                    void (ShortcutPortal::*next)(GVariant*)) {
    awaited_path_ = path;
    after_response_ = next;
}

// Only whether the property can be read counts; the version number itself is not looked at. A
// missing portal, a missing interface and a timeout all end in fail().
void ShortcutPortal::on_version(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (cancelled(error)) {
        g_error_free(error);
        return;  // `self` is gone
    }
    auto* portal = static_cast<ShortcutPortal*>(self);
    if (reply == nullptr) {
        portal->fail("the desktop's portal offers no global shortcuts (" + take_message(error) +
                     ")");
        return;
    }
    g_variant_unref(reply);
    portal->create_session();
}

// Uses two tokens, one naming the request and one naming the session. The session's real path is
// taken from the answer in on_session_created() rather than built here.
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
    // The reply "(o)" is only the path of the request object. Whether a session exists comes
    // later, in the Response signal.
    g_dbus_connection_call(bus_.get(), kPortalName, kPortalPath, kGlobalShortcuts, "CreateSession",
                           g_variant_new("(a{sv})", &options), G_VARIANT_TYPE("(o)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(),
                           &ShortcutPortal::on_request_sent, this);
}

void ShortcutPortal::on_session_created(GVariant* results) {
    // Documented as an object path; portals send it as a string.
    GVariant* handle = g_variant_lookup_value(results, "session_handle", nullptr);
    // g_variant_get_string() accepts both types. A value of another type is skipped, leaving the
    // path empty, which counts as a failure below.
    if (handle != nullptr && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                              g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
        session_path_ = g_variant_get_string(handle, nullptr);
    }
    if (handle != nullptr) {
        g_variant_unref(handle);
    }
    if (session_path_.empty()) {
        fail("the GlobalShortcuts portal created no session");
        return;
    }
    bind();
}

// Runs after on_session_created() has stored the path, since the call names the session it binds
// to.
void ShortcutPortal::bind() {
    const std::string token = next_token();
    // A session binds once: every shortcut goes in this one call.
    GVariantBuilder shortcuts;
    g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
    for (const Shortcut& wanted : shortcuts_) {
        GVariantBuilder shortcut;
        g_variant_builder_init(&shortcut, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&shortcut, "{sv}", "description",
                              g_variant_new_string(wanted.description.c_str()));
        // The option is left out rather than sent empty, so the desktop sees a shortcut without a
        // preference.
        if (!wanted.preferred_trigger.empty()) {
            g_variant_builder_add(&shortcut, "{sv}", "preferred_trigger",
                                  g_variant_new_string(wanted.preferred_trigger.c_str()));
        }
        // Adding the inner builder ends and consumes it, so it needs no clearing, and each round
        // starts with a fresh one.
        g_variant_builder_add(&shortcuts, "(sa{sv})", wanted.id.c_str(), &shortcut);
    }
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

// A missing list, one of the wrong type and an empty one are all treated as failure. A partial
// list is a success, and the owner learns from it which shortcuts were left out.
void ShortcutPortal::on_bound(GVariant* results) {
    GVariant* answer = g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"));
    // Which of them were asked for, and once, is the shortcuts' own rule.
    std::vector<BoundShortcut> bound;
    if (answer != nullptr) {
        bound = described_shortcuts(answer);
        g_variant_unref(answer);
    }
    if (bound.empty()) {
        fail("the desktop bound none of the shortcuts");
        return;
    }
    // Opens the way for on_activated() and on_shortcuts_changed(), which drop their signals in any
    // other state.
    state_ = State::Bound;
    settled_(bound, {});
}

// Serves both CreateSession and BindShortcuts. It reports a failed call and corrects the awaited
// path; the next step is started by on_response().
void ShortcutPortal::on_request_sent(GObject* bus, GAsyncResult* result, gpointer self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (cancelled(error)) {
        g_error_free(error);
        return;
    }
    auto* portal = static_cast<ShortcutPortal*>(self);
    if (reply == nullptr) {
        portal->fail("the GlobalShortcuts portal failed: " + take_message(error));
        return;
    }
    // Borrowed from `reply`, so it is compared and copied into `awaited_path_` before the reply is
    // released.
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
    // Every Response from the portal that reaches this connection comes here. Those for another
    // path, or arriving when no step is pending, are ignored.
    if (portal->after_response_ == nullptr || portal->awaited_path_ != path) {
        return;
    }
    const auto next = portal->after_response_;
    // Cleared before the step runs, because on_session_created() goes on to bind(), which stores
    // the next handler. Clearing it afterwards would wipe that handler, and the answer to
    // BindShortcuts would be ignored.
    portal->after_response_ = nullptr;
    std::uint32_t response = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    // Zero means success, 1 that the user cancelled, and other values that the request ended in
    // some other way.
    if (response != 0) {
        portal->fail(response == 1 ? "the user declined the shortcuts"
                                   : "the GlobalShortcuts portal refused the shortcuts");
    } else {
        (portal->*next)(results);
    }
    // Released only after the step has returned, so a step may read `results` freely but must take
    // its own reference to keep any of it.
    g_variant_unref(results);
}

void ShortcutPortal::on_activated(GDBusConnection*, const char*, const char*, const char*,
                                  const char*, GVariant* parameters, gpointer self) {
    auto* portal = static_cast<ShortcutPortal*>(self);
    const gchar* session = nullptr;
    const gchar* id = nullptr;
    // g_variant_get() requires a matching type, so a signal of another shape is dropped before
    // unpacking.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(osta{sv})"))) {
        return;
    }
    // The two null pointers skip the timestamp and the options. The strings are borrowed from
    // `parameters` and last only for this call.
    g_variant_get(parameters, "(&o&sta{sv})", &session, &id, nullptr, nullptr);
    // Which ids count (also one the user bound later) the shortcuts decide.
    if (portal->state_ == State::Bound && portal->session_path_ == session) {
        portal->activated_(id);
    }
}

void ShortcutPortal::on_shortcuts_changed(GDBusConnection*, const char*, const char*, const char*,
                                          const char*, GVariant* parameters, gpointer self) {
    auto* portal = static_cast<ShortcutPortal*>(self);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oa(sa{sv}))"))) {
        return;
    }
    const gchar* session = nullptr;
    GVariant* list = nullptr;
    // Unlike the session string, the list comes with its own reference, so it is released whether
    // or not the signal was for this session.
    g_variant_get(parameters, "(&o@a(sa{sv}))", &session, &list);
    // Another program's session, or one of ours already replaced, changes nothing.
    if (portal->state_ == State::Bound && portal->session_path_ == session) {
        portal->changed_(described_shortcuts(list));
    }
    g_variant_unref(list);
}

// The callbacks keep a reference to `owner`, which therefore has to outlive the returned session.
// Without a session bus, owner.settled() runs before this function returns, when the caller does
// not have the session yet.
std::unique_ptr<ShortcutPortalSession> open_shortcut_portal(
    const std::vector<PortalShortcut>& shortcuts, PortalShortcuts& owner) {
    std::vector<ShortcutPortal::Shortcut> asked;
    for (const PortalShortcut& shortcut : shortcuts) {
        std::string trigger;
        if (shortcut.preferred) {
            // A key without a keysym, or a keysym without a name, ends as a null name. The trigger
            // is then empty, and the shortcut is still asked for, just without a preference.
            const auto keysym = keysym_for_virtual_key(shortcut.preferred->virtual_key);
            trigger = shortcut_trigger(shortcut.preferred->modifiers,
                                       keysym ? XKeysymToString(*keysym) : nullptr);
        }
        asked.push_back({shortcut.id, shortcut.description, std::move(trigger)});
    }
    return std::make_unique<ShortcutPortal>(
        std::move(asked), [&owner](const std::string& id) { owner.activated(id); },
        [&owner](const std::vector<BoundShortcut>& bound, const std::string& failure) {
            owner.settled(bound, failure);
        },
        [&owner](const std::vector<BoundShortcut>& changed) { owner.changed(changed); });
}

}  // namespace glintora
