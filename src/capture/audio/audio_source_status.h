// Whether each audio source is being recorded, for the status line, the
// Audio page and the log: the capture thread writes its source's cell, the
// recorder and the page read them.
#pragma once

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace glintora {

enum class SourceState {
    Recording,    // opened (or not yet tried)
    Unavailable,  // the device or the sound system cannot be opened; retried
    Waiting,      // an application source whose application plays nothing yet
};

struct SourceCondition {
    SourceState state = SourceState::Recording;
    // Why it is not recorded: the error without its code, or the awaited
    // application's name.
    std::string reason;
    bool operator==(const SourceCondition&) const = default;
};

// "recording", "unavailable" or "waiting": the names the page reads.
std::string_view source_state_name(SourceState state);

// "Connection refused (0x00000006)" -> "Connection refused".
std::string error_without_code(std::string_view error);

class SourceStatusCell {
  public:
    // `on_change` runs on the writing thread after a change, outside the lock.
    explicit SourceStatusCell(std::function<void()> on_change = {})
        : on_change_(std::move(on_change)) {}
    void set(SourceCondition condition);
    SourceCondition get() const;

  private:
    mutable std::mutex mutex_;
    SourceCondition condition_;
    const std::function<void()> on_change_;
};

// " · {name}, {name} unavailable" for the unavailable sources; empty when
// every source is recorded or waiting. `names` and `conditions` are in
// settings order and of one length.
std::string unavailable_sources_suffix(std::span<const std::string> names,
                                       std::span<const SourceCondition> conditions);

// "audio '{name}' is back".
std::string source_back_log_line(std::string_view name);

}  // namespace glintora
