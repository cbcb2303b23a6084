// A session with the desktop's ScreenCast portal
// (org.freedesktop.portal.ScreenCast over the session bus, through GDBus):
// CreateSession, SelectSources (one monitor, the pointer drawn into the
// picture, kept until revoked and restored from a stored token), Start and
// OpenPipeWireRemote. Start may show the user a dialog, so it is begun and
// then waited for in slices. Everything runs on the calling thread with its
// own GLib main context.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace glintora::portal {

// How a Start request ended.
enum class StartState {
    Pending,    // the dialog is still open
    Started,    // a stream is there
    Cancelled,  // the user said no (response 1)
    Failed,     // the portal gave up (response 2)
};

class ScreenCastSession {
  public:
    // Connects to the session bus, creates a session and selects the source,
    // then begins Start. `restore_token` may be empty.
    static Result<std::unique_ptr<ScreenCastSession>> begin(const std::string& restore_token);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    // Waits up to `timeout_ms` for Start's answer. An error for a broken bus.
    Result<StartState> wait_started(int timeout_ms);

    // After Started: the stream's PipeWire node and size (0 when the portal
    // did not say), and the token for the next start (empty when none came).
    std::uint32_t node_id() const { return node_id_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    const std::string& restore_token() const { return new_token_; }
    // Whether a restore token went with the request.
    bool sent_token() const { return sent_token_; }

    // A new PipeWire connection to the session's stream; the caller owns it.
    Result<int> open_pipewire_remote();

    // True once the portal closed the session (or the bus went away).
    bool closed();

  private:
    ScreenCastSession() = default;
    Status init(const std::string& restore_token);
    // Calls `method` on the ScreenCast interface with a request handle and
    // waits for its Response (not for Start).
    Result<GVariant*> request(const char* method, GVariant* parameters, const std::string& token,
                              int timeout_ms);
    std::string request_path(const std::string& token) const;
    void iterate(int timeout_ms);

    static void on_response(GDBusConnection*, const char*, const char* path, const char*,
                            const char*, GVariant* parameters, gpointer self);
    static void on_closed(GDBusConnection*, const char*, const char*, const char*, const char*,
                          GVariant*, gpointer self);

    GMainContext* context_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint response_subscription_ = 0;
    guint closed_subscription_ = 0;
    std::string sender_;  // our unique name as a path element
    std::string session_path_;
    std::string awaited_path_;
    bool answered_ = false;
    std::uint32_t response_ = 0;
    GVariant* results_ = nullptr;
    bool closed_ = false;
    std::string failed_call_error_;  // the D-Bus error name of the last failed call
    bool sent_token_ = false;
    StartState start_state_ = StartState::Pending;
    std::uint32_t node_id_ = 0;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    std::string new_token_;
};

}  // namespace glintora::portal
