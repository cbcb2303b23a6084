// The save shortcut through the GlobalShortcuts portal, against a portal
// played by this test on a private session bus (Debian 12's portals offer
// none): the shortcut bound with the hotkey as the preferred trigger,
// Activated presses, and a desktop without the portal.
#include "linux/shell/shortcut_portal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "page/hotkey.h"
#include "support/desktop_bus.h"
#include "support/scoped_env.h"

namespace glintora {
namespace {

// GDBus checks calls against this description, so on_call gets arguments of the declared types.
// Only one interface is described, which is why the constructor uses interfaces[0]; Activated is
// emitted without being declared.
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
    <property name="version" type="u" access="read"/>
  </interface>
</node>)xml";

// Handed out for every CreateSession, so a test can send presses for the session without reading
// its path back.
constexpr const char* kSession = "/org/freedesktop/portal/desktop/session/test/s1";

// Declines creates a session and refuses at the bind; Lacks owns the bus name but exports nothing
// under it.
enum class Portal { Binds, Declines, Lacks };

// A desktop portal whose GlobalShortcuts binds what it is asked, declines,
// or is not there.
class FakeShortcutsPortal {
  public:
    // The handlers run in the main context of the thread that registers the object, so the portal
    // answers only while the test iterates that context, and `triggers` needs no lock.
    FakeShortcutsPortal(const std::string& address, Portal kind)
        : decline_(kind == Portal::Declines) {
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        EXPECT_NE(bus_, nullptr) << (error ? error->message : "");
        node_ = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {
            &FakeShortcutsPortal::on_call, &FakeShortcutsPortal::on_get, nullptr, {}};
        if (kind != Portal::Lacks) {
            registration_ = g_dbus_connection_register_object(
                bus_, "/org/freedesktop/portal/desktop", node_->interfaces[0], &vtable, this,
                nullptr, nullptr);
        }
        // Requested once the object is in place, so a client that finds the name also finds the
        // interface.
        GVariant* owned = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        g_variant_unref(owned);
    }
    // Zero stands for nothing registered, as with a portal that lacks the interface. The object
    // goes before the connection, because its handlers point at this instance.
    ~FakeShortcutsPortal() {
        if (registration_ != 0) {
            g_dbus_connection_unregister_object(bus_, registration_);
        }
        g_dbus_node_info_unref(node_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    // Broadcast with any session and id, including ones never bound, so the receiver has to
    // filter. The explicit 64-bit zero matches the "t" format, and "@a{sv}" takes the empty
    // dictionary as built.
    void press(const char* session, const char* id) {
        g_dbus_connection_emit_signal(
            bus_, nullptr, "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.GlobalShortcuts", "Activated",
            g_variant_new("(ost@a{sv})", session, id, std::uint64_t{0},
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
            nullptr);
    }

    // Grows by one entry for each shortcut in each bind, declined binds included, and is never
    // cleared.
    std::vector<std::string> triggers;  // preferred triggers asked for

  private:
    static GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char*,
                            GError**, gpointer) {
        return g_variant_new_uint32(1);
    }

    // Replies with a request path first, then sends the outcome as a Response signal on that path.
    // The XML allows two methods only, so whatever is not CreateSession is handled as
    // BindShortcuts.
    static void on_call(GDBusConnection* bus, const char* sender, const char*, const char*,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data) {
        auto* self = static_cast<FakeShortcutsPortal*>(data);
        // The options come last in both methods, though at different positions. The token read
        // from them is a borrowed pointer, so they are released at the end.
        GVariant* options =
            g_variant_get_child_value(parameters, g_variant_n_children(parameters) - 1);
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        // Built from the caller's unique name without its colon, with dots turned into underscores
        // below: ":1.5" and token "t" end in "request/1_5/t".
        std::string path =
            std::string("/org/freedesktop/portal/desktop/request/") + (sender + 1) + "/" + token;
        for (char& c : path) {
            c = c == '.' ? '_' : c;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        std::uint32_t response = 0;
        if (std::string(method) == "CreateSession") {
            g_variant_builder_add(&results, "{sv}", "session_handle",
                                  g_variant_new_string(kSession));
        } else {
            GVariant* shortcuts = g_variant_get_child_value(parameters, 1);
            GVariantBuilder bound;
            g_variant_builder_init(&bound, G_VARIANT_TYPE("a(sa{sv})"));
            for (gsize i = 0; i < g_variant_n_children(shortcuts); ++i) {
                const gchar* id = nullptr;
                GVariant* properties = nullptr;
                // The id is borrowed, while the properties are a new reference that each round has
                // to release.
                g_variant_get_child(shortcuts, i, "(&s@a{sv})", &id, &properties);
                const gchar* trigger = "";
                g_variant_lookup(properties, "preferred_trigger", "&s", &trigger);
                self->triggers.emplace_back(trigger);
                GVariantBuilder described;
                g_variant_builder_init(&described, G_VARIANT_TYPE_VARDICT);
                // The same text whatever trigger was asked for, so a message holding "Press
                // Alt+F10" shows that the desktop's answer was used and not the requested
                // "ALT+F10".
                g_variant_builder_add(&described, "{sv}", "trigger_description",
                                      g_variant_new_string("Press Alt+F10"));
                g_variant_builder_add(&bound, "(sa{sv})", id, &described);
                g_variant_unref(properties);
            }
            g_variant_unref(shortcuts);
            g_variant_builder_add(&results, "{sv}", "shortcuts", g_variant_builder_end(&bound));
            // Response 0 means granted and 1 cancelled by the user. The shortcuts are in the
            // results either way, so the code alone decides.
            response = self->decline_ ? 1 : 0;
        }
        // Addressed to the caller only, and sent after the reply on the same connection, so it
        // arrives second. The "a{sv}" format consumes `results`.
        g_dbus_connection_emit_signal(bus, sender, path.c_str(), "org.freedesktop.portal.Request",
                                      "Response", g_variant_new("(ua{sv})", response, &results),
                                      nullptr);
        g_variant_unref(options);
    }

    bool decline_;
    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint registration_ = 0;
};

// What the callbacks of one ShortcutPortal reported last. It starts as Asking, so a wait for any
// other state ends with the first real answer.
struct Outcome {
    ShortcutPortal::State state = ShortcutPortal::State::Asking;
    std::string message;
    int presses = 0;
};

// Iterates the default main context without blocking, sleeping 5 ms between rounds, until `done`
// holds or ten seconds are over. The last check is the result, so a timeout gives false.
template <typename Done>
bool iterate_until(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// Both callbacks keep a reference to `outcome`, so it must outlive the returned object; the tests
// declare it first for that reason.
std::unique_ptr<ShortcutPortal> start(Outcome& outcome, const std::string& trigger) {
    return std::make_unique<ShortcutPortal>(
        trigger, [&outcome] { ++outcome.presses; },
        [&outcome](ShortcutPortal::State state, const std::string& message) {
            outcome.state = state;
            outcome.message = message;
        });
}

TEST(ShortcutPortal, BindsThePreferredTriggerAndReactsToItsPresses) {
    test::SessionBus bus;
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    FakeShortcutsPortal portal(bus.address(), Portal::Binds);
    Outcome outcome;
    // kModNoRepeat has no counterpart among the portal's modifiers and is dropped: the portal is
    // asked for plain "ALT+F10".
    auto shortcut = start(outcome, shortcut_trigger(kModAlt | kModNoRepeat, "F10"));
    ASSERT_TRUE(iterate_until([&] { return outcome.state != ShortcutPortal::State::Asking; }));
    EXPECT_EQ(outcome.state, ShortcutPortal::State::Bound) << outcome.message;
    EXPECT_EQ(outcome.message, "the desktop bound the save shortcut to Press Alt+F10");
    EXPECT_EQ(portal.triggers, std::vector<std::string>{"ALT+F10"});

    // Of the four presses the first and last count; the second has a foreign id and the third a
    // foreign session. Ending with a valid press gives the wait something to stop at.
    portal.press(kSession, "save-replay");
    portal.press(kSession, "another-shortcut");
    portal.press("/org/freedesktop/portal/desktop/session/other/s9", "save-replay");
    portal.press(kSession, "save-replay");
    // Signals arrive in order: once the last one counted, the others were seen.
    EXPECT_TRUE(iterate_until([&] { return outcome.presses >= 2; }));
    EXPECT_EQ(outcome.presses, 2);

    // Gone with its owner: later presses reach nobody.
    shortcut.reset();
    portal.press(kSession, "save-replay");
    // The absence of a press cannot be waited for, so the context runs for 300 ms and the count
    // must still be 2.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    iterate_until([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_EQ(outcome.presses, 2);
}

TEST(ShortcutPortal, ADeclineOrAMissingPortalLeavesItUnbound) {
    test::SessionBus bus;
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    {
        // The block ends before the next portal is made, which frees the bus name; otherwise the
        // second request for it would be queued behind the first owner. Within the block
        // `shortcut` is destroyed before the outcome and the portal it uses.
        FakeShortcutsPortal portal(bus.address(), Portal::Declines);
        Outcome declined;
        auto shortcut = start(declined, "ALT+F10");
        ASSERT_TRUE(iterate_until([&] { return declined.state != ShortcutPortal::State::Asking; }));
        EXPECT_EQ(declined.state, ShortcutPortal::State::Unavailable);
        EXPECT_EQ(declined.message, "the user declined the save shortcut");
    }
    FakeShortcutsPortal portal(bus.address(), Portal::Lacks);
    Outcome missing;
    auto shortcut = start(missing, "ALT+F10");
    ASSERT_TRUE(iterate_until([&] { return missing.state != ShortcutPortal::State::Asking; }));
    EXPECT_EQ(missing.state, ShortcutPortal::State::Unavailable);
    // Only a part of the message is compared, so text around it may vary.
    EXPECT_NE(missing.message.find("the desktop's portal offers no global shortcuts"),
              std::string::npos)
        << missing.message;
}

TEST(ShortcutPortal, TriggersUseThePortalsModifierAndKeyNames) {
    EXPECT_EQ(shortcut_trigger(kModAlt, "F10"), "ALT+F10");
    // The output order is fixed and does not follow the flags. The null key further down gives an
    // empty trigger even with a modifier set.
    EXPECT_EQ(shortcut_trigger(kModControl | kModShift | kModWin | kModAlt, "s"),
              "CTRL+ALT+SHIFT+LOGO+s");
    EXPECT_EQ(shortcut_trigger(0, "Print"), "Print");
    EXPECT_EQ(shortcut_trigger(kModAlt, nullptr), "");
}

}  // namespace
}  // namespace glintora
