// The shortcuts through the GlobalShortcuts portal, against a portal played
// by this test on a private session bus (Debian 12's portals offer none):
// every shortcut bound in one session with the hotkeys as preferred
// triggers, Activated presses reaching their actions, the desktop's later
// ShortcutsChanged reaching the page and the tray, a settings change
// binding anew in a new session, and a desktop that declines or lacks the
// portal leaving the commands to the user.
#include "linux/shell/shortcut_portal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "linux/shell/platform_queries.h"
#include "page/hotkey.h"
#include "shell/shell.h"
#include "support/desktop_bus.h"
#include "support/fake_shell_parts.h"
#include "support/scoped_env.h"

namespace glintora {
namespace {

using test::Events;

// GDBus checks each incoming call against this description, so on_call can read arguments by
// position without testing their types. The order of the interfaces matters: interfaces[0] is
// registered for the portal object and interfaces[1] for each session. Activated is emitted
// without being declared here, since emitting a signal does not consult the XML.
constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="request_handle" direction="out"/>
    </method>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
  </interface>
</node>)xml";

// Both the path the portal object is registered at and the prefix of the request and session paths
// that path_for builds.
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// Declines accepts the session and records the bind, then answers it with response 1. Lacks still
// owns the portal's bus name but registers no object there, so calls to it fail.
enum class Portal { Binds, Declines, Lacks };

// One shortcut as BindShortcuts asked for it. The defaulted comparison lets a test compare a whole
// list, order included; an empty trigger means that no preferred trigger was given.
struct Asked {
    std::string id;
    std::string description;
    std::string trigger;
    friend bool operator==(const Asked&, const Asked&) = default;
};

// A desktop portal whose GlobalShortcuts binds what it is asked (except
// the ids in `left_out`), declines, or is not there. Like the real one, it
// binds a session's shortcuts only once.
class FakeShortcutsPortal {
  public:
    // GDBus runs the handlers registered here in the main context of the registering thread, so
    // the portal answers only while a test iterates that context. The vectors and sets the tests
    // read therefore need no lock.
    FakeShortcutsPortal(const std::string& address, Portal kind)
        : decline_(kind == Portal::Declines) {
        GError* error = nullptr;
        // A connection of its own with its own unique name, apart from the one the tested code
        // opens, so calls and signals really cross the bus.
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
        node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        if (kind != Portal::Lacks) {
            registrations_.push_back(g_dbus_connection_register_object(
                bus_, kPortalPath, node_->interfaces[0], vtable(), this, nullptr, nullptr));
        }
        // The name is taken after the object is registered, so whoever finds the name also finds
        // the interface. The reply is owned by the caller and released below.
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_variant_unref(owned);
    }
    // The objects are unregistered while the connection still exists, and their handlers point at
    // this instance, so none may outlive it. Closing the connection gives up the bus name.
    ~FakeShortcutsPortal() {
        for (const guint registration : registrations_) {
            g_dbus_connection_unregister_object(bus_, registration);
        }
        g_dbus_node_info_unref(node_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    // The signal has no destination, so it is broadcast with whatever session and id are given,
    // bound or not; telling them apart is the receiver's work. The timestamp is spelled as a
    // 64-bit value because the "t" format reads 64 bits from the variable arguments, and "@a{sv}"
    // takes the ready-made empty dictionary.
    void press(const std::string& session, const char* id) {
        g_dbus_connection_emit_signal(
            bus_, nullptr, kPortalPath, "org.freedesktop.portal.GlobalShortcuts", "Activated",
            g_variant_new("(ost@a{sv})", session.c_str(), id, std::uint64_t{0},
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr);
    }

    // The user gave the shortcuts in `triggers` (id, trigger description)
    // other keys in the desktop's settings.
    void change(const std::string& session,
                const std::vector<std::pair<std::string, std::string>>& triggers) {
        // Only the shortcuts in `triggers` are put in the signal, not the session's full list.
        // Passing a builder for an "a..." format ends and consumes it, so neither builder is
        // cleared afterwards.
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("a(sa{sv})"));
        for (const auto& [id, trigger] : triggers) {
            GVariantBuilder described;
            g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&described, "{sv}", "trigger_description",
                                  g_variant_new_string(trigger.c_str()));
            g_variant_builder_add(&shortcuts, "(sa{sv})", id.c_str(), &described);
        }
        g_dbus_connection_emit_signal(bus_, nullptr, kPortalPath,
                                      "org.freedesktop.portal.GlobalShortcuts", "ShortcutsChanged",
                                      g_variant_new("(oa(sa{sv}))", session.c_str(), &shortcuts),
                                      nullptr);
    }

    // A bind the portal accepted for handling. A declined one is recorded too, while one refused
    // with an error only raises refused_binds.
    struct Bind {
        std::string session;
        std::vector<Asked> shortcuts;
    };
    // Closed sessions stay in this list, so its size counts every CreateSession and an index keeps
    // naming the same session.
    std::vector<std::string> sessions;  // created, in order
    std::vector<Bind> binds;
    std::set<std::string> closed;
    // Read while a bind is handled, so it has to be filled before the shortcuts are applied.
    std::set<std::string> left_out;  // ids the desktop does not bind
    int refused_binds = 0;           // a second bind of one session

  private:
    // One table serves the portal object and the session objects; on_call tells them apart by the
    // interface name.
    static const GDBusInterfaceVTable* vtable() {
        static const GDBusInterfaceVTable table = {
            &FakeShortcutsPortal::on_call, &FakeShortcutsPortal::on_get, nullptr, {}};
        return &table;
    }

    static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GError**, gpointer) {
        // The only readable property in the XML is "version", so the property's name need not be
        // looked at.
        return g_variant_new_uint32(1);
    }

    // The object path element the portal makes of a sender and a token.
    static std::string path_for(const char* sender, const char* kind, const char* token) {
        // `sender + 1` skips the colon of a unique bus name, and the dots become underscores
        // because an object path may not hold them. Sender ":1.5", kind "request" and token "t"
        // give "/org/freedesktop/portal/desktop/request/1_5/t".
        std::string path = std::string(kPortalPath) + "/" + kind + "/" + (sender + 1) + "/" + token;
        std::replace(path.begin(), path.end(), '.', '_');
        return path;
    }

    // Handles Close on a session, and CreateSession and BindShortcuts on the portal. The portal's
    // methods answer in two steps: the reply names a request path, then a Response signal on that
    // path carries the code and the results. An invalid bind gets a D-Bus error instead, with no
    // Response.
    static void on_call(GDBusConnection* bus, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<FakeShortcutsPortal*>(data);
        if (std::string(interface) == "org.freedesktop.portal.Session") {
            // The path called is the session's own, the same string CreateSession stored. The
            // object stays registered until the destructor, but later binds of the session are
            // refused.
            self->closed.insert(path);
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // The options are the last argument of both methods: index 0 for CreateSession and index 3
        // for BindShortcuts.
        GVariant* options =
            g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        // The default stays when the caller gave no token. "&s" lends a pointer into `options`, so
        // `options` is released only after the last use of the tokens.
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        const std::string request = path_for(sender, "request", token);
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        std::uint32_t response = 0;
        if (std::string(method) == "CreateSession") {
            const gchar* session_token = "s";
            g_variant_lookup(options, "session_handle_token", "&s", &session_token);
            const std::string session = path_for(sender, "session", session_token);
            self->sessions.push_back(session);
            // The session gets its own object before its path is sent, so that a Close call on it
            // can be answered. `self` is passed as the data, which makes the close land in the
            // same `closed` set.
            self->registrations_.push_back(
                g_dbus_connection_register_object(bus, session.c_str(), self->node_->interfaces[1],
                                                  vtable(), self, nullptr, nullptr));
            // A string, as the portal sends it (documented as an object path).
            g_variant_builder_add(&results, "{sv}", "session_handle",
                                  g_variant_new_string(session.c_str()));
        } else {
            const gchar* session = nullptr;
            g_variant_get_child(parameters, 0, "&o", &session);
            // Three cases are refused: a session never created here, one already bound and one
            // already closed. As a declined bind is also in `binds`, a second try on its session
            // is refused as well, and a client has to create a new session for each bind.
            const bool known = std::find(self->sessions.begin(), self->sessions.end(), session) !=
                               self->sessions.end();
            const bool bound_before =
                std::any_of(self->binds.begin(), self->binds.end(),
                            [&](const Bind& bind) { return bind.session == session; });
            if (!known || bound_before || self->closed.contains(session)) {
                ++self->refused_binds;
                g_dbus_method_invocation_return_dbus_error(
                    invocation, "org.freedesktop.DBus.Error.Failed", "Invalid session");
                // The early return skips the code that would consume the builder and release the
                // options, so both are freed here.
                g_variant_builder_clear(&results);
                g_variant_unref(options);
                return;
            }
            Bind bind{session, {}};
            GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
            GVariantBuilder bound;
            g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
            for (gsize i = 0; i < g_variant_n_children(shortcuts); ++i) {
                const gchar* id = nullptr;
                GVariant* properties = nullptr;
                // The id is borrowed from `shortcuts`, but "@a{sv}" hands out a new reference to
                // the properties, which is released at the end of each round.
                g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, &properties);
                const gchar* description = "";
                const gchar* trigger = "";
                g_variant_lookup(properties, "description", "&s", &description);
                g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
                // What was asked is recorded before `left_out` is considered, so a test sees the
                // full request even when the answer omits some ids.
                bind.shortcuts.push_back({id, description, trigger});
                if (!self->left_out.contains(id)) {
                    GVariantBuilder described;
                    g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&described, "{sv}", "description",
                                          g_variant_new_string(description));
                    // Without a preferred trigger the answer has a description only, so the
                    // shortcut is bound but has no keys to show. The "Press " prefix sets the
                    // desktop's wording apart from the request: "ALT+F10" comes back as "Press
                    // ALT+F10".
                    if (*trigger != '\0') {
                        g_variant_builder_add(
                            &described, "{sv}", "trigger_description",
                            g_variant_new_string((std::string("Press ") + trigger).c_str()));
                    }
                    g_variant_builder_add(&bound, "(sa{sv})", id, &described);
                }
                g_variant_unref(properties);
            }
            g_variant_unref(shortcuts);
            self->binds.push_back(std::move(bind));
            // The list is filled in for a decline too, so a client must go by the response code
            // and not by the presence of shortcuts.
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
            response = self->decline_ ? 1 : 0;
        }
        // The reply goes out before the signal on the same connection, so the caller gets them in
        // that order. The signal is addressed to the caller alone, and its "a{sv}" format consumes
        // `results`.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
        g_dbus_connection_emit_signal(bus, sender, request.c_str(),
                                      "org.freedesktop.portal.Request", "Response",
                                      g_variant_new("(ua{sv})", response, &results), nullptr);
        g_variant_unref(options);
    }

    bool decline_;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    // The portal's object, unless it lacks one, followed by one object for each session created.
    std::vector<guint> registrations_;
};

// Runs the default main context until `done` holds or ten seconds have passed, and returns the
// final check, so a timeout shows as false. The iteration does not block; the short sleep keeps
// the loop from spinning while nothing is pending.
template <typename Done>
bool iterate_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Runs the main context a little, for what must not happen.
void iterate_briefly() {
    // The condition is the passing of 300 ms, far below the ten second limit, so its result is of
    // no interest.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    iterate_until([&] { return std::chrono::steady_clock::now() > until; });
}

// The 60 s save has no hotkey, which covers a shortcut asked for without a preferred trigger. The
// replay's hotkey is left at the default of Config, which the tests expect to be asked for as
// "ALT+F10".
Config lengths_and_mark() {
    Config config;
    config.save_lengths = {{15, "Alt+F7"}, {60, ""}};
    config.mark_hotkey = "Ctrl+F8";
    return config;
}

// The program's side: the shell (its window open, so each outcome is sent
// to the page), the shortcuts with this desktop's portal session and the
// state report's queries over them, which the page's state and the tray's
// menu are made with.
struct Desktop {
    // The order of the members is the order of construction: the bus first, then the address that
    // points at it, then the portal and the program. Destruction runs backwards, so the shortcuts
    // are gone before the portal and the bus they talk to.
    test::SessionBus bus;
    test::ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
    FakeShortcutsPortal portal;
    test::FakeShellApp app;
    // `shell` is declared further down, so only its address may be handed out until the
    // constructor has finished; the lambda defers even that until it is called.
    PortalShortcuts shortcuts{open_shortcut_portal, [this] { return &shell; }};
    LinuxPlatformQueries queries{&shortcuts};
    AppServices services{app.recorder,
                         app.page.shell,
                         app.hotkey,
                         app.page.startup,
                         queries,
                         app.page.page,
                         app.page.exports,
                         app.page.main_thread,
                         app.page.clips_folder,
                         app.page.services.settings_file,
                         app.page.services.log_file};
    AppParts parts{app.platform, app.tray, app.legacy, app.window, app.recorder, services};
    Shell shell{parts};

    // The state has to be in the shell's slot before apply(), which writes the configuration
    // through run_if_available.
    explicit Desktop(Portal kind) : portal(bus.address(), kind) {
        auto state = std::make_unique<ShellState>();
        app.recorder.is_running = true;
        app.window.open = true;
        shell.slot().place(std::move(state));
    }

    // Applies `config` as a settings change does; true once the desktop
    // answered (the page was sent the new state).
    bool apply(const Config& config) {
        (void)shell.slot().run_if_available([&](ShellState& state) { state.app.config = config; });
        // Counted after the configuration is stored and before the shortcuts are applied, so that
        // only a script sent from here on ends the wait. If none comes, the result is false after
        // ten seconds.
        const std::size_t before = app.page.page.scripts.size();
        shortcuts.apply(config);
        return iterate_until([&] { return app.page.page.scripts.size() > before; });
    }

    // The saves and marks after presses of `ids`, once `expected` of them
    // came (and a little longer, for any that should not).
    Events saves_after(const std::string& session, std::initializer_list<const char*> ids,
                       std::size_t expected) {
        // All presses are sent before the context runs, so they arrive in the order of `ids`.
        for (const char* id : ids) {
            portal.press(session, id);
        }
        // `expected` only ends the wait; the caller compares the events themselves, so too few
        // fail there. With 0 there is no wait and just the brief run remains. The events are
        // cleared at the end, so the next call starts from none.
        iterate_until([&] { return app.events_starting({"save", "mark"}).size() >= expected; });
        iterate_briefly();
        Events events = app.events_starting({"save", "mark"});
        app.events.clear();
        return events;
    }
};

TEST(ShortcutPortal, BindsEveryShortcutInOneSessionAndEachPressReachesItsAction) {
    Desktop desktop(Portal::Binds);
    ASSERT_TRUE(desktop.apply(lengths_and_mark()));
    ASSERT_EQ(desktop.portal.sessions.size(), 1u);
    ASSERT_EQ(desktop.portal.binds.size(), 1u);
    EXPECT_EQ(desktop.portal.binds[0].session, desktop.portal.sessions[0]);
    // The order asked for is the replay, the lengths as configured, then the mark. The 60 s save
    // is included with an empty trigger, so the user can still give it keys on the desktop.
    EXPECT_EQ(desktop.portal.binds[0].shortcuts,
              (std::vector<Asked>{{"save-replay", "Save the replay", "ALT+F10"},
                                  {"save-last-15", "Save last 15 s", "ALT+F7"},
                                  {"save-last-60", "Save last 60 s", ""},
                                  {"mark-moment", "Mark the moment", "CTRL+F8"}}));
    // A bound shortcut is not reported as limited to X11 programs. That holds for the 60 s save as
    // well, though it has no trigger yet.
    EXPECT_FALSE(desktop.queries.hotkey_only_in_x11_programs());
    EXPECT_TRUE(desktop.queries.save_lengths_only_in_x11_programs().empty());

    const std::string session = desktop.portal.sessions[0];
    // Five presses give four events, in the order pressed: "another-shortcut" was never bound and
    // adds nothing.
    EXPECT_EQ(
        desktop.saves_after(
            session,
            {"save-last-60", "save-replay", "another-shortcut", "mark-moment", "save-last-15"}, 4),
        (Events{"save 60", "save", "mark", "save 15"}));
    // Another session's presses are not ours (signals arrive in order: once
    // the later press counted, the earlier one was seen).
    desktop.portal.press("/org/freedesktop/portal/desktop/session/other/s9", "save-replay");
    EXPECT_EQ(desktop.saves_after(session, {"mark-moment"}, 1), (Events{"mark"}));
}

// The desktop's shortcuts in the last state the page was sent, as
// "id=trigger"; "(none sent)" before any.
std::vector<std::string> desktop_shortcuts_told(const test::FakeShellApp& app) {
    // Searches from the newest message backwards. Parsing without exceptions turns a malformed
    // message into a value that is no object, so it is passed over. A state without
    // "desktopShortcuts" gives an empty list, which differs from "(none sent)".
    const auto messages = app.page.page.messages();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        const auto message = nlohmann::json::parse(*it, nullptr, false);
        if (message.is_object() && message.value("type", "") == "state") {
            std::vector<std::string> told;
            for (const auto& shortcut :
                 message["data"].value("desktopShortcuts", nlohmann::json::array())) {
                told.push_back(shortcut["id"].get<std::string>() + "=" +
                               shortcut["trigger"].get<std::string>());
            }
            return told;
        }
    }
    return {"(none sent)"};
}

TEST(ShortcutPortal, TheDesktopsLaterChangesOfItsSessionsShortcutsReachThePageAndTheTray) {
    // The 60 s save is missing, because it was bound without a trigger description.
    const std::vector<std::string> at_bind = {
        "save-replay=Press ALT+F10", "save-last-15=Press ALT+F7", "mark-moment=Press CTRL+F8"};
    // `told` is the list expected after the case's own signal alone; the closing change to the
    // replay's keys is laid over its first entry later. `ours` selects between the bound session
    // and a foreign one.
    const struct Case {
        const char* signal;
        bool ours;
        std::vector<std::pair<std::string, std::string>> changed;
        std::vector<std::string> told;
        const char* tray_item;  // the 15 s save's
    } cases[] = {
        {"one shortcut changed",
         true,
         {{"save-last-15", "Press SUPER+1"}},
         {"save-replay=Press ALT+F10", "save-last-15=Press SUPER+1", "mark-moment=Press CTRL+F8"},
         "Save last 15 s\tPress SUPER+1"},
        {"an id it did not bind",
         true,
         {{"save-last-30", "Press SUPER+3"}},
         at_bind,
         "Save last 15 s\tPress ALT+F7"},
        {"another session's",
         false,
         {{"save-last-15", "Press SUPER+1"}},
         at_bind,
         "Save last 15 s\tPress ALT+F7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        Desktop desktop(Portal::Binds);
        ASSERT_TRUE(desktop.apply(lengths_and_mark()));
        ASSERT_EQ(desktop_shortcuts_told(desktop.app), at_bind);
        const std::string session = desktop.portal.sessions.at(0);
        desktop.portal.change(c.ours ? session : "/org/freedesktop/portal/desktop/session/other/s9",
                              c.changed);
        // Then a change that counts: once the page is told of it, the one
        // before was seen (signals arrive in order).
        desktop.portal.change(session, {{"save-replay", "Press SUPER+S"}});
        // The emptiness test comes first because told[0] is read right after it.
        ASSERT_TRUE(iterate_until([&] {
            const auto told = desktop_shortcuts_told(desktop.app);
            return !told.empty() && told[0] == "save-replay=Press SUPER+S";
        }));
        // For the first case this gives SUPER+S for the replay, SUPER+1 for the 15 s save and the
        // unchanged CTRL+F8 for the mark: a change signal updates the ids it names and keeps the
        // rest.
        std::vector<std::string> told = c.told;
        told[0] = "save-replay=Press SUPER+S";
        EXPECT_EQ(desktop_shortcuts_told(desktop.app), told);
        const std::vector<MenuItem> menu = desktop.shell.current_menu();
        // Stops the case before the two items are read from a menu that is too short. The tab in
        // their texts parts the label from the keys.
        ASSERT_GE(menu.size(), 2u);
        EXPECT_EQ(menu[0].text, "Save last 90s\tPress SUPER+S");
        EXPECT_EQ(menu[1].text, c.tray_item);
        EXPECT_EQ(desktop.app.tray.tooltip, "Glintora - 90s replay\nPress SUPER+S to save");
        EXPECT_EQ(desktop.saves_after(session, {"save-last-15"}, 1), (Events{"save 15"}));
    }
}

TEST(ShortcutPortal, ASettingsChangeBindsAnewInANewSessionAndClosesTheOld) {
    Desktop desktop(Portal::Binds);
    Config config = lengths_and_mark();
    ASSERT_TRUE(desktop.apply(config));
    const std::string first = desktop.portal.sessions.at(0);

    // Nothing the shortcuts hold: no new session, no dialog.
    config.play_sound_on_save = false;
    // Called on the shortcuts directly, since Desktop::apply would wait for a page update that an
    // unchanged set of shortcuts need not bring.
    desktop.shortcuts.apply(config);
    iterate_briefly();
    EXPECT_EQ(desktop.portal.sessions.size(), 1u);

    // Alt+F7 moves from the 15 s save to a 30 s one, so the same trigger is now asked for under a
    // new id, and the mark is dropped.
    config.hotkey = "Ctrl+F10";
    config.save_lengths = {{30, "Alt+F7"}};
    config.mark_hotkey.clear();
    ASSERT_TRUE(desktop.apply(config));
    ASSERT_EQ(desktop.portal.sessions.size(), 2u);
    const std::string second = desktop.portal.sessions[1];
    EXPECT_NE(second, first);
    ASSERT_EQ(desktop.portal.binds.size(), 2u);
    EXPECT_EQ(desktop.portal.binds[1].session, second);
    EXPECT_EQ(desktop.portal.binds[1].shortcuts,
              (std::vector<Asked>{{"save-replay", "Save the replay", "CTRL+F10"},
                                  {"save-last-30", "Save last 30 s", "ALT+F7"}}));
    // Zero refusals mean that the second bind did not try the already bound first session.
    EXPECT_EQ(desktop.portal.refused_binds, 0);
    // The close call may arrive after the page was told, so it is waited for and not read at once.
    EXPECT_TRUE(iterate_until([&] { return desktop.portal.closed.contains(first); }));

    // "save-replay" is bound in both sessions, so only the session path can rule out the old one's
    // press. Of the five presses sent, just "save-last-30" in the new session counts.
    desktop.portal.press(first, "save-last-15");
    desktop.portal.press(first, "save-replay");
    EXPECT_EQ(desktop.saves_after(second, {"save-last-15", "mark-moment", "save-last-30"}, 1),
              (Events{"save 30"}));
}

TEST(ShortcutPortal, WhatTheDesktopLeavesUnboundIsLeftToTheUser) {
    {
        Desktop desktop(Portal::Binds);
        desktop.portal.left_out = {"save-last-60"};
        ASSERT_TRUE(desktop.apply(lengths_and_mark()));
        EXPECT_FALSE(desktop.queries.hotkey_only_in_x11_programs());
        EXPECT_EQ(desktop.queries.save_lengths_only_in_x11_programs(),
                  (std::vector<std::uint32_t>{60}));
        const std::string session = desktop.portal.sessions.at(0);
        // The portal sends the press of the unbound 60 s save all the same, and the program has to
        // ignore it.
        EXPECT_EQ(desktop.saves_after(session, {"save-last-60", "save-last-15"}, 1),
                  (Events{"save 15"}));
        // Bound later by the user in the desktop's settings: its presses count.
        desktop.portal.change(session, {{"save-last-60", "Press SUPER+6"}});
        // An id that was asked for but left out is taken up once the desktop names it with a
        // trigger. The earlier "save-last-30" was never asked for, which is why a similar signal
        // had no effect there.
        ASSERT_TRUE(iterate_until(
            [&] { return desktop.queries.save_lengths_only_in_x11_programs().empty(); }));
        EXPECT_EQ(desktop.saves_after(session, {"save-last-60"}, 1), (Events{"save 60"}));
    }
    for (const Portal kind : {Portal::Declines, Portal::Lacks}) {
        SCOPED_TRACE(kind == Portal::Declines ? "declined" : "no portal");
        Desktop desktop(kind);
        ASSERT_TRUE(desktop.apply(lengths_and_mark()));
        // A decline comes only at the bind, after the session was created; without the interface
        // not even that succeeds. In both cases the page is still sent a state, so apply() returns
        // true.
        EXPECT_EQ(desktop.portal.sessions.size(), kind == Portal::Declines ? 1u : 0u);
        EXPECT_TRUE(desktop.queries.hotkey_only_in_x11_programs());
        // Here the 60 s save is listed although it has no hotkey, as nothing at all was bound.
        EXPECT_EQ(desktop.queries.save_lengths_only_in_x11_programs(),
                  (std::vector<std::uint32_t>{15, 60}));
        // Only the declining portal has a session to press in; reading sessions[0] without the
        // interface would index an empty list.
        if (kind == Portal::Declines) {
            EXPECT_TRUE(desktop
                            .saves_after(desktop.portal.sessions[0],
                                         {"save-replay", "save-last-15", "mark-moment"}, 0)
                            .empty());
        }
    }
}

TEST(ShortcutPortal, TriggersUseThePortalsModifierAndKeyNames) {
    EXPECT_EQ(shortcut_trigger(kModAlt, "F10"), "ALT+F10");
    // The modifiers come out in a fixed order, whatever the order of the flags, and the key keeps
    // its case. With no key the result is empty even if modifiers are set, so no trigger like
    // "ALT+" arises.
    EXPECT_EQ(shortcut_trigger(kModControl | kModShift | kModWin | kModAlt, "s"),
              "CTRL+ALT+SHIFT+LOGO+s");
    EXPECT_EQ(shortcut_trigger(0, "Print"), "Print");
    EXPECT_EQ(shortcut_trigger(kModAlt, nullptr), "");
}

}  // namespace
}  // namespace glintora
