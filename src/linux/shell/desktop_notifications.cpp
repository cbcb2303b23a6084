/*
 * Sends notices to the desktop's notification server over D-Bus and turns a click on one into the
 * clicked_ callback. show() sends an asynchronous Notify call; its reply arrives in on_shown,
 * which keeps the server's id in ours_. on_signal hears about other programs' notifications too,
 * so it goes by ours_ to pick out the ones sent here. A reply may come after the object is gone,
 * so it reaches the object only through the shared self_ cell.
 */
#include "linux/shell/desktop_notifications.h"

#include <memory>

namespace glintora {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

// Whether the server reads markup in the body; then our texts are escaped.
bool server_reads_markup(GDBusConnection* bus) {
    // Blocks the caller for at most 1000 ms. A server that is missing, slow or failing counts as
    // one without markup.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kService, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    bool markup = false;
    GVariantIter* iter = nullptr;
    const char* capability = nullptr;
    g_variant_get(reply, "(as)", &iter);
    // "&s" lends a pointer into reply, so nothing is freed per item and capability is not usable
    // once reply is released.
    while (g_variant_iter_loop(iter, "&s", &capability)) {
        if (g_strcmp0(capability, "body-markup") == 0) {
            markup = true;
        }
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return markup;
}

// One is allocated for each Notify call. It shares the cell that holds the owner's address, not
// the owner, so it stays valid after the owner is destroyed.
struct PendingShow {
    std::shared_ptr<DesktopNotifications*> owner;
};

}  // namespace

DesktopNotifications::DesktopNotifications(GDBusConnection* bus, std::string icon,
                                           std::function<void()> clicked)
    : bus_(bus != nullptr ? G_DBUS_CONNECTION(g_object_ref(bus)) : nullptr),
      icon_(std::move(icon)),
      clicked_(std::move(clicked)),
      self_(std::make_shared<DesktopNotifications*>(this)) {
    if (bus_ == nullptr) {
        return;
    }
    // The null signal name subscribes to every signal of the interface, and on_signal sorts them
    // by name.
    subscription_ =
        g_dbus_connection_signal_subscribe(bus_, kService, kInterface, nullptr, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
}

// Emptying the cell makes pending replies skip this object, and unsubscribing keeps on_signal from
// being called with a dangling pointer.
DesktopNotifications::~DesktopNotifications() {
    *self_ = nullptr;
    if (bus_ != nullptr) {
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        g_object_unref(bus_);
    }
}

void DesktopNotifications::show(const Notice& notice) {
    if (bus_ == nullptr) {
        return;
    }
    // The optional tells "not asked yet" from "no", so a failed query is remembered as false and
    // not repeated.
    if (!body_markup_) {
        body_markup_ = server_reads_markup(bus_);
    }
    std::string body = notice.text;
    if (*body_markup_) {
        char* escaped = g_markup_escape_text(body.c_str(), -1);
        body = escaped;
        g_free(escaped);
    }
    // Actions go out as a flat list of pairs, an id and then its label. "default" is the id a
    // server reports when the notification itself is clicked.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s",
                          notice.kind == Notice::Kind::clip_saved ? "Show in folder" : "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    // The urgency hint must be a byte: 2 is critical and 1 is normal.
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(notice.is_error() ? 2 : 1));
    if (!notice.is_error()) {
        // The program plays its own sound when the settings ask for one.
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    // Building the tuple consumes both builders, so neither is cleared here. The id 0 replaces no
    // earlier notification, and -1 leaves the expiry time to the server.
    g_dbus_connection_call(bus_, kService, kPath, kInterface, "Notify",
                           g_variant_new("(susssasa{sv}i)", "Glintora", 0u, icon_.c_str(),
                                         notice.title.c_str(), body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown,
                           new PendingShow{self_});
}

void DesktopNotifications::on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    // Takes over the allocation made in show(), so it is freed on the failure path as well.
    std::unique_ptr<PendingShow> pending(static_cast<PendingShow*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (reply == nullptr) {
        // No notification server: nothing to show it with.
        g_clear_error(&error);
        return;
    }
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    if (DesktopNotifications* self = *pending->owner) {
        self->ours_.insert(id);
    }
}

void DesktopNotifications::on_signal(GDBusConnection*, const char*, const char*, const char*,
                                     const char* name, GVariant* parameters, gpointer data) {
    auto* self = static_cast<DesktopNotifications*>(data);
    // The type check comes first because g_variant_get requires the value to match its format
    // string.
    if (g_strcmp0(name, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        std::uint32_t id = 0;
        const char* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (self->ours_.count(id) != 0) {
            self->clicked_();
        }
    } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        std::uint32_t id = 0;
        std::uint32_t reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        // Forgetting closed ids keeps the set small and stops a reused id from passing as ours.
        // Erasing an id that is not in the set does nothing.
        self->ours_.erase(id);
    }
}

}  // namespace glintora
