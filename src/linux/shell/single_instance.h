// One instance per login session: a lock file and a Unix socket beside it
// in the user's runtime folder ($XDG_RUNTIME_DIR when it is the user's own,
// else a private folder under the user's home: ~/.cache/Glintora/
// instance-{host}). A second start connects to the socket and
// hands over its text ("show", "save").
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/hand_over.h"

namespace glintora {

// The folder holding the lock and the socket; created owner-only when it
// is our own, refused when another user owns it.
Result<std::filesystem::path> instance_folder();

class InstanceLock {
  public:
    // The lock, or nothing when another process holds it.
    static Result<std::optional<InstanceLock>> acquire(const std::filesystem::path& folder);
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The running instance's end: accepts connections from the same user on
// the GLib main loop and passes each complete text to `receive`, with the
// reply that answers the sender on the same connection (kept open until the
// reply is called or dropped).
class HandOverServer {
  public:
    using Receiver = std::function<void(std::string text, HandOverReply reply)>;
    static Result<std::unique_ptr<HandOverServer>> listen(const std::filesystem::path& folder,
                                                          Receiver receive);
    ~HandOverServer();
    HandOverServer(const HandOverServer&) = delete;
    HandOverServer& operator=(const HandOverServer&) = delete;

    struct Impl;

  private:
    explicit HandOverServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The second start's end: sends `text` and waits for the running instance
// to take it (not taken when nobody answered in time). With
// `wait_for_outcome`, then waits up to `outcome_wait` for its reply.
HandOverAnswer hand_over_text(const std::filesystem::path& folder, std::string_view text,
                              bool wait_for_outcome = false,
                              std::chrono::milliseconds outcome_wait = kSaveOutcomeWait);

// The socket's path in `folder`.
std::filesystem::path hand_over_socket_path(const std::filesystem::path& folder);

}  // namespace glintora
