/*
 * Holds the latest condition of a source for other threads to read, and words conditions for the
 * status line and the log. A writer's set() replaces the condition under the mutex and then calls
 * the change callback; get() returns a copy.
 */
#include "capture/audio/audio_source_status.h"

#include <cstddef>

namespace glintora {

std::string_view source_state_name(SourceState state) {
    switch (state) {
        case SourceState::Unavailable:
            return "unavailable";
        case SourceState::Waiting:
            return "waiting";
        case SourceState::Recording:
            break;
    }
    return "recording";
}

std::string error_without_code(std::string_view error) {
    // The platform errors end in " (0x" and eight hex digits.
    constexpr std::size_t kCodeLength = 13;
    // "Connection refused (0x00000006)" has 31 characters, so the code is looked for at 18. The
    // digits themselves are not checked, and a text that is nothing but a code stays whole.
    if (error.size() > kCodeLength && error.ends_with(")") &&
        error.substr(error.size() - kCodeLength, 4) == " (0x") {
        return std::string(error.substr(0, error.size() - kCodeLength));
    }
    return std::string(error);
}

void SourceStatusCell::set(SourceCondition condition) {
    {
        std::lock_guard lock(mutex_);
        if (condition_ == condition) {
            return;
        }
        condition_ = std::move(condition);
    }
    // Called after the lock is released, so the callback may call get() without deadlocking on the
    // non-recursive mutex.
    if (on_change_) {
        on_change_();
    }
}

SourceCondition SourceStatusCell::get() const {
    std::lock_guard lock(mutex_);
    return condition_;
}

std::string unavailable_sources_suffix(std::span<const std::string> names,
                                       std::span<const SourceCondition> conditions) {
    std::string listed;
    for (std::size_t i = 0; i < names.size() && i < conditions.size(); ++i) {
        if (conditions[i].state != SourceState::Unavailable) {
            continue;
        }
        listed += listed.empty() ? "" : ", ";
        listed += names[i];
    }
    return listed.empty() ? std::string() : " \xC2\xB7 " + listed + " unavailable";
}

std::string source_back_log_line(std::string_view name) {
    return "audio '" + std::string(name) + "' is back";
}

}  // namespace glintora
