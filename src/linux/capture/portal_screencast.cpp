/*
 * Drives the ScreenCast portal over a D-Bus connection of its own, from creating a session to
 * handing out the PipeWire descriptor. CreateSession, SelectSources and Start reply only with a
 * request path; the real answer follows as a Response signal, which on_response() stores in
 * response_ and results_ and marks with answered_. Signals are dispatched only while a method here
 * iterates context_, so the callbacks run on the calling thread and need no lock. begin() goes as
 * far as sending Start, wait_started() collects the answer, over several calls if need be, and
 * open_pipewire_remote() comes after that.
 */
#include "linux/capture/portal_screencast.h"

#include <gio/gunixfdlist.h>

#include <atomic>
#include <chrono>

namespace glintora::portal {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
// Calls that only set things up; D-Bus activation of the portal may take a
// while on a cold start.
constexpr int kCallTimeoutMs = 10'000;

constexpr std::uint32_t kMonitorSource = 1;
// Serves both as the bit tested in AvailableCursorModes and as the value sent as cursor_mode.
constexpr std::uint32_t kEmbeddedCursor = 2;
constexpr std::uint32_t kPersistUntilRevoked = 2;

// The counter is shared by the whole process, so no two requests get the same path. The first
// session takes glintora1 and glintora2 for CreateSession, glintora3 for SelectSources and
// glintora4 for Start.
std::string next_token() {
    static std::atomic<std::uint32_t> counter{0};
    return "glintora" + std::to_string(++counter);
}

// Frees `error`, so the caller must not touch it afterwards. A null `error` is allowed and leaves
// `what` as the whole message.
Error bus_error(const std::string& what, GError* error) {
    std::string message = what;
    if (error != nullptr) {
        message += ": ";
        message += error->message;
        g_error_free(error);
    }
    return Error{message};
}

// Has nothing to do: the timer firing is already enough to make the blocking iteration in
// iterate() return.
gboolean stop_waiting(gpointer) {
    return G_SOURCE_REMOVE;
}

}  // namespace

// Success means that the set-up ended, not that the user agreed: the outcome comes from
// wait_started(). When init() fails halfway, the unique_ptr destroys the session, so the
// destructor has to cope with members that were never set.
Result<std::unique_ptr<ScreenCastSession>> ScreenCastSession::begin(
    const std::string& restore_token) {
    std::unique_ptr<ScreenCastSession> session(new ScreenCastSession());
    if (auto status = session->init(restore_token); !status) {
        return status.error();
    }
    return session;
}

// The order matters: Close needs the live connection, the subscriptions must go before the
// connection does, and the context they deliver to is released last.
ScreenCastSession::~ScreenCastSession() {
    if (bus_ != nullptr) {
        // Close is sent only for a session that exists and has not ended already. Its reply is
        // ignored, and the one-second limit keeps a hung portal from blocking destruction for
        // long.
        if (!session_path_.empty() && !closed_ && !g_dbus_connection_is_closed(bus_)) {
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, kPortalName, session_path_.c_str(), "org.freedesktop.portal.Session", "Close",
                nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            if (reply != nullptr) {
                g_variant_unref(reply);
            }
        }
        if (response_subscription_ != 0) {
            g_dbus_connection_signal_unsubscribe(bus_, response_subscription_);
        }
        if (closed_subscription_ != 0) {
            g_dbus_connection_signal_unsubscribe(bus_, closed_subscription_);
        }
        // The connection was opened for this object alone and is not GIO's shared one, so closing
        // it disturbs no other user of the bus.
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    if (results_ != nullptr) {
        g_variant_unref(results_);
    }
    if (context_ != nullptr) {
        // Dispatch what the unsubscriptions left queued, then let go.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        g_main_context_unref(context_);
    }
}

Status ScreenCastSession::init(const std::string& restore_token) {
    context_ = g_main_context_new();
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address == nullptr) {
        return bus_error("no session bus", error);
    }
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus_ == nullptr) {
        return bus_error("cannot connect to the session bus", error);
    }
    // With this flag set, GIO would end the process when the bus goes away. Instead, iterate() and
    // closed() notice the loss and set closed_.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    // Request paths contain the sender's unique name in this form: ":1.42" becomes "1_42".
    sender_ = g_dbus_connection_get_unique_name(bus_) + 1;  // without the ':'
    for (char& c : sender_) {
        if (c == '.') {
            c = '_';
        }
    }

    // Signals are delivered to the context that is the thread's default
    // while subscribing: ours.
    g_main_context_push_thread_default(context_);
    // No object path is given, because each request has a new one; on_response() picks out the
    // awaited path itself.
    response_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, "org.freedesktop.portal.Request", "Response", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &ScreenCastSession::on_response, this, nullptr);
    g_main_context_pop_thread_default(context_);

    // What this portal offers.
    std::uint32_t version = 1;
    std::uint32_t cursor_modes = 0;
    for (const char* property : {"version", "AvailableCursorModes"}) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kScreenCast, property), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (reply == nullptr) {
            return bus_error("the ScreenCast portal is not available", error);
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // A value of another type counts as 0, which turns off the options below that depend on
        // it.
        const std::uint32_t number =
            g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
        (std::string(property) == "version" ? version : cursor_modes) = number;
        g_variant_unref(value);
        g_variant_unref(reply);
    }

    // CreateSession.
    {
        const std::string token = next_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        const std::string session_token = next_token();
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        auto results =
            request("CreateSession", g_variant_new("(a{sv})", &options), token, kCallTimeoutMs);
        if (!results) {
            return results.error();
        }
        // "&s" borrows the string from *results, so it is copied into session_path_ before the
        // results are released.
        const gchar* handle = nullptr;
        if (!g_variant_lookup(*results, "session_handle", "&s", &handle) || handle == nullptr) {
            g_variant_unref(*results);
            return Error{"the ScreenCast portal created no session"};
        }
        session_path_ = handle;
        g_variant_unref(*results);
    }
    g_main_context_push_thread_default(context_);
    // This can be subscribed only now, since the session's path comes with the CreateSession
    // answer. Filtering on that path keeps other sessions' Closed signals away.
    closed_subscription_ = g_dbus_connection_signal_subscribe(
        bus_, kPortalName, "org.freedesktop.portal.Session", "Closed", session_path_.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &ScreenCastSession::on_closed, this, nullptr);
    g_main_context_pop_thread_default(context_);

    // SelectSources: one monitor, the pointer in the picture, remembered
    // until the user revokes it.
    {
        const std::string token = next_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kMonitorSource));
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
        // Modes 3 contain the bit (3 & 2 = 2), so the option is sent; with modes 1 (1 & 2 = 0) it
        // is left out and the portal's default applies.
        if (version >= 2 && (cursor_modes & kEmbeddedCursor) != 0) {
            g_variant_builder_add(&options, "{sv}", "cursor_mode",
                                  g_variant_new_uint32(kEmbeddedCursor));
        }
        // Below version 4 the token is not sent and sent_token_ stays false, so the caller does
        // not blame or delete the stored token when the start fails.
        if (version >= 4) {
            g_variant_builder_add(&options, "{sv}", "persist_mode",
                                  g_variant_new_uint32(kPersistUntilRevoked));
            if (!restore_token.empty()) {
                g_variant_builder_add(&options, "{sv}", "restore_token",
                                      g_variant_new_string(restore_token.c_str()));
                sent_token_ = true;
            }
        }
        auto results =
            request("SelectSources", g_variant_new("(oa{sv})", session_path_.c_str(), &options),
                    token, kCallTimeoutMs);
        if (!results) {
            // Some backends (xdg-desktop-portal-wlr) ask the user here
            // rather than in Start: their answer ends the start the same way.
            if (answered_ && response_ == 1) {
                start_state_ = StartState::Cancelled;
                return {};
            }
            if (answered_ && response_ == 2) {
                start_state_ = StartState::Failed;
                return {};
            }
            // xdg-desktop-portal refuses a token it cannot read as one of
            // its own outright; the other failures (bus, time-out) are no
            // verdict on the token.
            if (sent_token_ &&
                failed_call_error_ == "org.freedesktop.portal.Error.InvalidArgument") {
                start_state_ = StartState::Failed;
                return {};
            }
            return results.error();
        }
        g_variant_unref(*results);
    }

    // Start: the portal may now ask the user; wait_started() collects it.
    {
        const std::string token = next_token();
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        // Start does not go through request(), which would block until the user has answered. Only
        // the request path is fetched here.
        awaited_path_ = request_path(token);
        answered_ = false;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kPortalName, kPortalPath, kScreenCast, "Start",
            g_variant_new("(osa{sv})", session_path_.c_str(), "", &options), G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (reply == nullptr) {
            return bus_error("the ScreenCast portal did not start", error);
        }
        const gchar* handle = nullptr;
        g_variant_get(reply, "(&o)", &handle);
        // A Response that arrived before this reply is still queued in context_, so it will be
        // compared with this final path and is not lost.
        awaited_path_ = handle;
        g_variant_unref(reply);
    }
    return {};
}

std::string ScreenCastSession::request_path(const std::string& token) const {
    return "/org/freedesktop/portal/desktop/request/" + sender_ + "/" + token;
}

// Dispatches signals until the awaited answer comes, the session closes or the time is up; the
// caller tells these apart by answered_ and closed_. With a timeout of 0 it returns without
// dispatching anything.
void ScreenCastSession::iterate(int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!answered_ && !closed_) {
        // Worked out anew each round, because an unrelated signal also ends an iteration and must
        // not extend the wait. Fractions are cut off, so 0.6 ms left counts as 0 and ends it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return;
        }
        // Without a timer, the blocking iteration below would sleep until some signal came,
        // however late.
        GSource* timer = g_timeout_source_new(static_cast<guint>(left));
        g_source_set_callback(timer, &stop_waiting, nullptr, nullptr);
        g_source_attach(timer, context_);
        g_main_context_iteration(context_, TRUE);
        // An iteration ended by a signal leaves the timer attached; it must be destroyed or it
        // would wake a later wait.
        g_source_destroy(timer);
        g_source_unref(timer);
        // On a lost connection neither Response nor Closed can arrive any more, so this has to end
        // the loop.
        if (g_dbus_connection_is_closed(bus_)) {
            closed_ = true;
        }
    }
}

// Makes one portal call and waits for its Response. On success the caller owns the returned
// dictionary and must unref it. After a failure, answered_, response_ and failed_call_error_ tell
// init() what kind it was.
Result<GVariant*> ScreenCastSession::request(const char* method, GVariant* parameters,
                                             const std::string& token, int timeout_ms) {
    awaited_path_ = request_path(token);
    answered_ = false;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, kPortalName, kPortalPath, kScreenCast, method, parameters, G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        // The name must be read before bus_error() frees the error. It is null when the error did
        // not come from the other side of the bus, and failed_call_error_ then stays as it was.
        if (gchar* name = g_dbus_error_get_remote_error(error); name != nullptr) {
            failed_call_error_ = name;
            g_free(name);
        }
        return bus_error(std::string("ScreenCast ") + method + " failed", error);
    }
    const gchar* handle = nullptr;
    g_variant_get(reply, "(&o)", &handle);
    awaited_path_ = handle;  // older portals choose their own path
    g_variant_unref(reply);
    iterate(timeout_ms);
    // Covers both a time-out and a session or bus that closed during the wait.
    if (!answered_) {
        return Error{std::string("the ScreenCast portal did not answer ") + method};
    }
    if (response_ != 0) {
        return Error{std::string("the ScreenCast portal refused ") + method + " (response " +
                     std::to_string(response_) + ")"};
    }
    // Hands the reference over; were results_ not cleared, on_response() or the destructor would
    // release it a second time.
    GVariant* results = results_;
    results_ = nullptr;
    return results;
}

// May be called again after Pending and goes on waiting for the same answer. Once the state is
// settled, it is returned at once without looking at the bus.
Result<StartState> ScreenCastSession::wait_started(int timeout_ms) {
    if (start_state_ != StartState::Pending) {
        return start_state_;
    }
    iterate(timeout_ms);
    // An answer that has arrived counts even if the session closed as well; closed_ is an error
    // only without one.
    if (!answered_) {
        if (closed_) {
            return Error{"the ScreenCast portal closed the session"};
        }
        return StartState::Pending;
    }
    if (response_ == 1) {
        start_state_ = StartState::Cancelled;
        return start_state_;
    }
    if (response_ != 0) {
        start_state_ = StartState::Failed;
        return start_state_;
    }
    GVariant* streams = g_variant_lookup_value(results_, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (streams == nullptr || g_variant_n_children(streams) == 0) {
        if (streams != nullptr) {
            g_variant_unref(streams);
        }
        return Error{"the ScreenCast portal started no stream"};
    }
    GVariant* properties = nullptr;
    // SelectSources asked for a single source, so only the first stream is read. "@a{sv}" yields a
    // new reference, released below.
    g_variant_get_child(streams, 0, "(u@a{sv})", &node_id_, &properties);
    std::int32_t width = 0;
    std::int32_t height = 0;
    // The size is optional: if it is missing or not positive, width_ and height_ keep their values
    // and the start still succeeds.
    if (g_variant_lookup(properties, "size", "(ii)", &width, &height) && width > 0 && height > 0) {
        width_ = static_cast<std::uint32_t>(width);
        height_ = static_cast<std::uint32_t>(height);
    }
    g_variant_unref(properties);
    g_variant_unref(streams);
    const gchar* token = nullptr;
    if (g_variant_lookup(results_, "restore_token", "&s", &token) && token != nullptr) {
        new_token_ = token;
    }
    start_state_ = StartState::Started;
    return start_state_;
}

// The returned descriptor belongs to the caller, who must close it or pass it on.
Result<int> ScreenCastSession::open_pipewire_remote() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session_path_.c_str(), &options), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (reply == nullptr) {
        return bus_error("cannot open the PipeWire remote", error);
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // The reply carries only an index into the attached descriptor list. g_unix_fd_list_get()
    // duplicates the descriptor, so it outlives the list released below.
    const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &error) : -1;
    if (fds != nullptr) {
        g_object_unref(fds);
    }
    if (fd < 0) {
        return bus_error("the portal sent no PipeWire connection", error);
    }
    return fd;
}

// Once the start is answered, nothing else iterates context_, so a Closed signal stays queued
// until this call dispatches it. It never blocks.
bool ScreenCastSession::closed() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
    if (g_dbus_connection_is_closed(bus_)) {
        closed_ = true;
    }
    return closed_;
}

void ScreenCastSession::on_response(GDBusConnection*, const char*, const char* path, const char*,
                                    const char*, GVariant* parameters, gpointer self) {
    auto* session = static_cast<ScreenCastSession*>(self);
    // Drops answers to other requests, such as a late one to a call that timed out, and any second
    // answer to the same request.
    if (session->awaited_path_ != path || session->answered_) {
        return;
    }
    // Results are still held here if the previous request was refused, since request() hands them
    // out only on success.
    if (session->results_ != nullptr) {
        g_variant_unref(session->results_);
        session->results_ = nullptr;
    }
    g_variant_get(parameters, "(u@a{sv})", &session->response_, &session->results_);
    session->answered_ = true;
}

// Only sets the flag: it runs inside an iteration of context_, and the code that iterates checks
// closed_ afterwards.
void ScreenCastSession::on_closed(GDBusConnection*, const char*, const char*, const char*,
                                  const char*, GVariant*, gpointer self) {
    static_cast<ScreenCastSession*>(self)->closed_ = true;
}

}  // namespace glintora::portal
