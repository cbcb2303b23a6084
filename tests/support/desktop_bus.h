// A private session bus for one test (dbus-daemon), and the desktop's
// services on it, played by this process: a notification server that
// records what it is asked to show, a StatusNotifierWatcher with which tray
// icons register, and a file manager that records ShowItems. A thread runs
// their GLib main context; the test reads what they saw, clicks
// notifications and reads or clicks a tray icon's menu over D-Bus.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace glintora::test {

// Starts a dbus-daemon on a socket in a temporary folder and answers desktop calls on it from a
// background thread. A test builds SessionBus first and passes its address to DesktopServices,
// which connects, exports three objects and waits until it owns their names. From then on, D-Bus
// calls arrive on the loop thread, which appends to lists guarded by one mutex, and the test
// thread reads copies of those lists. Clicks and menu reads go the other way, sent from the test
// thread over the same connection. The bus should outlive the services that are connected to it.
class SessionBus {
  public:
    SessionBus() {
        const std::string socket = (dir_ / "bus").string();
        address_ = "unix:path=" + socket;
        // With --nofork the daemon keeps the pid that ChildProcess recorded, so stop() reaches the
        // daemon itself. The move assignment sets the temporary's pid to -1, so destroying the
        // temporary does not kill the process just started.
        process_ = ChildProcess(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
            {"PATH=/usr/bin:/bin"}, -1, (dir_ / "dbus.log").string());
        // The constructor returns only once the socket file exists, since a client given the
        // address earlier would have nothing to connect to. If this throws, the already built
        // members are destroyed, which also stops the child.
        if (!wait_until([&] { return std::filesystem::exists(socket); },
                        std::chrono::seconds(10))) {
            throw std::runtime_error("dbus-daemon did not start");
        }
    }
    const std::string& address() const { return address_; }

  private:
    // Members are destroyed in reverse order, so the daemon is stopped before the folder object
    // holding its socket and log goes away. Keep process_ after dir_.
    TempDir dir_;
    std::string address_;
    ChildProcess process_;
};

// One recorded Notify call. The strings are copies, so they stay valid after the D-Bus message is
// freed.
struct ShownNotice {
    // Counts from 1 in order of arrival, so the notice with id 3 is at index 2 of notices().
    std::uint32_t id = 0;
    std::string app_name;
    std::string title;
    std::string text;
    // The flat list as sent. The notification protocol alternates keys and labels, so one button
    // takes two elements.
    std::vector<std::string> actions;
    // Stays -1 when the call carried no "urgency" hint, which keeps that case apart from an
    // explicit urgency of 0.
    int urgency = -1;
};

// The defaults matter here: a menu property that is absent from the reply leaves its field as
// initialised, so an entry without "enabled" or "visible" counts as both.
struct TrayMenuEntry {
    std::int32_t id = 0;
    std::string label;
    std::string type;  // "separator" or empty
    bool enabled = true;
    bool visible = true;
};

// Plays the desktop side of the bus. The constructor blocks until all three names are owned, so
// code under test started afterwards finds the services present.
class DesktopServices {
  public:
    explicit DesktopServices(const std::string& bus_address) {
        std::mutex ready_mutex;
        std::condition_variable ready;
        bool started = false;
        // The lambda captures the constructor's locals by reference, which works because the
        // constructor waits for `started` and then for the names, and those are only counted once
        // the loop below is running.
        thread_ = std::thread([&] {
            context_ = g_main_context_new();
            // GDBus delivers method calls and name callbacks to the context that is the thread
            // default at registration. This push must therefore come before export_objects(), or
            // the callbacks would go to a context that this thread does not run.
            g_main_context_push_thread_default(context_);
            loop_ = g_main_loop_new(context_, FALSE);
            GError* error = nullptr;
            // Opening the address directly gives a connection to the test's bus and not to the
            // user's session bus. The message-bus flag makes GLib perform the Hello handshake,
            // which assigns the unique name that owning names requires.
            bus_ = g_dbus_connection_new_for_address_sync(
                bus_address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            if (bus_ != nullptr) {
                export_objects();
            } else {
                g_clear_error(&error);
            }
            {
                std::lock_guard lock(ready_mutex);
                // Set after the connection attempt whether it worked or not, so the constructor
                // wakes in both cases and then tells them apart by bus_.
                started = true;
            }
            ready.notify_all();
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        std::unique_lock lock(ready_mutex);
        ready.wait(lock, [&] { return started; });
        if (bus_ == nullptr) {
            throw std::runtime_error("cannot connect to the test bus");
        }
        // The count must equal the number of rows in the `objects` table in export_objects().
        // Adding a service there means changing this 3 too.
        if (!wait_until([&] { return names_owned_ == 3; }, std::chrono::seconds(10))) {
            throw std::runtime_error("the desktop services did not get their names");
        }
    }

    ~DesktopServices() {
        // The loop thread owns the context while it runs, so the quit is queued as a source and
        // executed there, between callbacks and not in the middle of one.
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        // After the join no handler can run, so the id vectors can be read without a lock and
        // `this` is no longer used by the loop thread.
        thread_.join();
        for (const guint id : registrations_) {
            g_dbus_connection_unregister_object(bus_, id);
        }
        for (const guint id : owners_) {
            g_bus_unown_name(id);
        }
        // Comes after unregistering and unowning, which both still work on this connection.
        g_object_unref(bus_);
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }

    // Returns a copy taken under the lock, because the loop thread may append while the test
    // inspects the result. A later notice shows up only in a new call.
    std::vector<ShownNotice> notices() const {
        std::lock_guard lock(mutex_);
        return notices_;
    }
    std::vector<std::string> shown_items() const {
        std::lock_guard lock(mutex_);
        return shown_items_;
    }
    // The bus name and object path of each tray icon that registered.
    std::vector<std::pair<std::string, std::string>> tray_items() const {
        std::lock_guard lock(mutex_);
        return tray_items_;
    }

    // The user clicks notification `id`.
    void click_notice(std::uint32_t id) {
        // A null destination broadcasts the signal to every subscriber on the bus. "default" is
        // the protocol's key for a click on the notification body. The id is not checked against
        // the recorded notices.
        g_dbus_connection_emit_signal(bus_, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", "ActionInvoked",
                                      g_variant_new("(us)", id, "default"), nullptr);
        // Flushing makes sure the signal has left this process on return. It does not wait for the
        // receiver to act on it, so tests still have to poll for the effect.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }

    // The first registered tray icon's menu, top level only.
    std::vector<TrayMenuEntry> tray_menu() {
        // An empty result can mean no registered icon, a failed GetLayout call or a menu without
        // entries.
        std::vector<TrayMenuEntry> entries;
        const auto items = tray_items();
        if (items.empty()) {
            return entries;
        }
        const std::string menu_path = tray_menu_path(items[0]);
        // Parent 0 is the menu's root, depth -1 asks for all levels and the empty name list asks
        // for all properties. The reply is (u(ia{sv}av)), a revision followed by the root node,
        // hence child index 1 below.
        GVariant* layout = call(items[0].first, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (layout == nullptr) {
            return entries;
        }
        GVariant* root = g_variant_get_child_value(layout, 1);  // (ia{sv}av)
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            GVariant* boxed = g_variant_get_child_value(children, i);
            // Each child arrives wrapped in a variant. Unwrapping gives another (ia{sv}av) node,
            // of which only the id and the properties are read. Each value obtained here is a new
            // reference, released at the end of the pass.
            GVariant* child = g_variant_get_variant(boxed);
            TrayMenuEntry entry;
            GVariant* properties = nullptr;
            g_variant_get_child(child, 0, "i", &entry.id);
            properties = g_variant_get_child_value(child, 1);
            const char* text = nullptr;
            // "&s" lends a pointer into `properties`, so the text is copied into the entry before
            // that value is released.
            if (g_variant_lookup(properties, "label", "&s", &text)) {
                entry.label = text;
            }
            if (g_variant_lookup(properties, "type", "&s", &text)) {
                entry.type = text;
            }
            // The lookup writes `flag` only when it finds the key. With enabled=false and no
            // "visible", the flag stays FALSE but the second assignment is skipped, so visible
            // remains true.
            gboolean flag = TRUE;
            if (g_variant_lookup(properties, "enabled", "b", &flag)) {
                entry.enabled = flag;
            }
            if (g_variant_lookup(properties, "visible", "b", &flag)) {
                entry.visible = flag;
            }
            entries.push_back(entry);
            g_variant_unref(properties);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
        return entries;
    }

    // Clicks the tray menu's entry `id`.
    void click_tray_entry(std::int32_t id) {
        const auto items = tray_items();
        if (items.empty()) {
            return;
        }
        // The call is synchronous, so on success the menu's owner has answered the event before
        // this returns. A failure is dropped silently, and the test notices it by the absent
        // effect.
        GVariant* reply =
            call(items[0].first, tray_menu_path(items[0]), "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", id, "clicked", g_variant_new_string(""), 0u));
        if (reply != nullptr) {
            g_variant_unref(reply);
        }
    }

  private:
    // Blocks the calling thread for up to five seconds while the loop thread keeps serving
    // requests. It takes over the floating `parameters`. The caller must unref the reply, which is
    // null on any error, with the error's details discarded.
    GVariant* call(const std::string& name, const std::string& path, const char* interface,
                   const char* method, GVariant* parameters) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, name.c_str(), path.c_str(), interface, method, parameters, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        g_clear_error(&error);
        return reply;
    }

    // Reads the icon's Menu property, which holds the object path of its menu.
    std::string tray_menu_path(const std::pair<std::string, std::string>& item) {
        GVariant* reply = call(item.first, item.second, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        if (reply == nullptr) {
            // "/" is a valid object path, so the caller's next D-Bus call is well formed even
            // though the lookup failed. GLib rejects an empty path.
            return "/";
        }
        GVariant* boxed = nullptr;
        // The "v" format already unwraps the variant, so `boxed` is the inner value.
        // g_variant_get_string accepts an object path as well as a plain string.
        g_variant_get(reply, "(v)", &boxed);
        std::string path = g_variant_get_string(boxed, nullptr);
        g_variant_unref(boxed);
        g_variant_unref(reply);
        return path;
    }

    // Serves all three interfaces through one vtable, on the loop thread. Every path must answer
    // the invocation exactly once, otherwise the caller waits until its timeout.
    static void on_method(GDBusConnection*, const char* sender, const char*, const char* interface,
                          const char* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<DesktopServices*>(data);
        const std::string name = method;
        if (g_strcmp0(interface, "org.freedesktop.Notifications") == 0) {
            if (name == "Notify") {
                ShownNotice notice;
                const char *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
                std::uint32_t replaces = 0;
                GVariantIter* actions = nullptr;
                GVariant* hints = nullptr;
                std::int32_t timeout = 0;
                // The "&s" strings are borrowed from `parameters`, while the actions iterator and
                // the hints value are owned here and released below.
                g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title,
                              &body, &actions, &hints, &timeout);
                notice.app_name = app;
                notice.title = title;
                notice.text = body;
                const char* action = nullptr;
                while (g_variant_iter_loop(actions, "&s", &action)) {
                    notice.actions.emplace_back(action);
                }
                g_variant_iter_free(actions);
                guchar urgency = 0;
                // The hint has to be a byte ("y"). With another type the lookup fails and urgency
                // stays -1.
                if (g_variant_lookup(hints, "urgency", "y", &urgency)) {
                    notice.urgency = urgency;
                }
                g_variant_unref(hints);
                {
                    std::lock_guard lock(self->mutex_);
                    // Taking the id under the same lock as the append ties it to the position.
                    // `replaces` is not consulted, so an update of an earlier notice is recorded
                    // as a further entry with its own id.
                    notice.id = static_cast<std::uint32_t>(self->notices_.size() + 1);
                    self->notices_.push_back(notice);
                }
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notice.id));
            } else if (name == "GetCapabilities") {
                const char* capabilities[] = {"actions", "body", nullptr};
                g_dbus_method_invocation_return_value(invocation,
                                                      g_variant_new("(^as)", capabilities));
            } else if (name == "GetServerInformation") {
                g_dbus_method_invocation_return_value(
                    invocation, g_variant_new("(ssss)", "test", "glintora", "1", "1.2"));
            } else {
                // Reached by CloseNotification, which gets an empty reply and leaves the recorded
                // notices as they are.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            }
            return;
        }
        if (g_strcmp0(interface, "org.freedesktop.FileManager1") == 0) {
            if (name == "ShowItems") {
                const char** uris = nullptr;
                const char* startup = nullptr;
                g_variant_get(parameters, "(^a&s&s)", &uris, &startup);
                std::lock_guard lock(self->mutex_);
                for (const char** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
                    self->shown_items_.emplace_back(*uri);
                }
                // The "^a&s" format allocates only the array, while the strings belong to
                // `parameters`. Hence g_free and not g_strfreev.
                g_free(uris);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // org.kde.StatusNotifierWatcher
        if (name == "RegisterStatusNotifierItem") {
            const char* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::string path = service;
            std::string bus_name = sender;
            // Icons register with either an object path or a bus name. "/tray/1" from sender
            // ":1.5" becomes (":1.5", "/tray/1"), while "org.example.Item" becomes
            // ("org.example.Item", "/StatusNotifierItem").
            if (!path.starts_with("/")) {
                bus_name = path;
                path = "/StatusNotifierItem";
            }
            std::lock_guard lock(self->mutex_);
            self->tray_items_.emplace_back(bus_name, path);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Only the watcher interface declares properties, so the interface needs no check. The third
    // property, RegisteredStatusNotifierItems, is the fall-through case.
    static GVariant* on_property(GDBusConnection*, const char*, const char*, const char*,
                                 const char* property, GError**, gpointer data) {
        auto* self = static_cast<DesktopServices*>(data);
        const std::string name = property;
        if (name == "IsStatusNotifierHostRegistered") {
            // Tells icons that some host displays them. Without one, a client may decide not to
            // use the tray.
            return g_variant_new_boolean(TRUE);
        }
        if (name == "ProtocolVersion") {
            return g_variant_new_int32(0);
        }
        GVariantBuilder items;
        // The explicit type lets the builder finish with an empty list when no icon has
        // registered.
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        std::lock_guard lock(self->mutex_);
        for (const auto& item : self->tray_items_) {
            // Name and path are joined without a separator, for example ":1.5/tray/1".
            g_variant_builder_add(&items, "s", (item.first + item.second).c_str());
        }
        return g_variant_builder_end(&items);
    }

    // Runs on the loop thread, after the context push and before the loop starts.
    void export_objects() {
        static const char* kXml =
            "<node>"
            "<interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='as' direction='in'/>"
            "<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/></method>"
            "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
            "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
            "</interface>"
            "<interface name='org.kde.StatusNotifierWatcher'>"
            "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
            "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
            "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
            "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
            "<property name='ProtocolVersion' type='i' access='read'/>"
            "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
            "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
            "<signal name='StatusNotifierHostRegistered'/>"
            "</interface>"
            "<interface name='org.freedesktop.FileManager1'>"
            "<method name='ShowItems'><arg type='as' direction='in'/>"
            "<arg type='s' direction='in'/></method>"
            "</interface>"
            "</node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
        static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
        const struct {
            const char* path;
            // Index into the node's interfaces, in the order they appear in the XML above.
            // Reordering the XML means changing these numbers.
            int interface;
            const char* name;
        } objects[] = {
            {"/org/freedesktop/Notifications", 0, "org.freedesktop.Notifications"},
            {"/StatusNotifierWatcher", 1, "org.kde.StatusNotifierWatcher"},
            {"/org/freedesktop/FileManager1", 2, "org.freedesktop.FileManager1"},
        };
        for (const auto& object : objects) {
            // Each object is registered before its name is requested, so a client that sees the
            // name appear can call the object at once.
            registrations_.push_back(g_dbus_connection_register_object(
                bus_, object.path, node->interfaces[object.interface], &vtable, this, nullptr,
                nullptr));
            owners_.push_back(g_bus_own_name_on_connection(
                bus_, object.name, G_BUS_NAME_OWNER_FLAGS_NONE,
                [](GDBusConnection*, const char*, gpointer data) {
                    // Called from the running loop once the bus grants the name, which is why the
                    // constructor can wait for it only after starting the thread.
                    ++static_cast<DesktopServices*>(data)->names_owned_;
                },
                nullptr, this, nullptr));
        }
        g_dbus_node_info_unref(node);
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::vector<guint> registrations_;
    std::vector<guint> owners_;
    // Atomic because the loop thread increments it while the constructor polls it from the test's
    // thread.
    std::atomic<int> names_owned_{0};
    // Guards the three lists below, and is mutable so that the const getters can lock it.
    mutable std::mutex mutex_;
    std::vector<ShownNotice> notices_;
    std::vector<std::string> shown_items_;
    std::vector<std::pair<std::string, std::string>> tray_items_;
};

}  // namespace glintora::test
