/*
 * Decides whether a reported change of default device means an open source must be reopened. A
 * notification first has to match the source's kind by flow and role, then name a device other
 * than the one opened; only then is the flag set that moved() reads under the same mutex.
 */
#include "capture/audio/audio_default_follow.h"

namespace glintora {

bool follows_default_change(SourceKind kind, AudioFlow flow, AudioRole role) {
    if (role == AudioRole::Communications) {
        return false;
    }
    switch (kind) {
        case SourceKind::DefaultOutput:
            return flow == AudioFlow::Render;
        case SourceKind::DefaultInput:
            return flow == AudioFlow::Capture;
        case SourceKind::Endpoint:
        case SourceKind::Application:
        case SourceKind::AllExceptApplication:
            break;
    }
    return false;
}

void DefaultDeviceWatch::on_default_changed(AudioFlow flow, AudioRole role,
                                            std::optional<std::string_view> device) {
    if (!follows_default_change(kind_, flow, role)) {
        return;
    }
    // Systems repeat a notification for each role and on unrelated server
    // changes: only a different device is a move.
    if (device && *device == opened_) {
        return;
    }
    // An absent device gets here too, so losing the default counts as a move. Nothing clears the
    // flag: a default that switches away and back still reads as moved.
    std::lock_guard lock(mutex_);
    moved_ = true;
}

bool DefaultDeviceWatch::moved() const {
    std::lock_guard lock(mutex_);
    return moved_;
}

std::string default_changed_log_line(SourceKind kind, std::string_view name) {
    return std::string(kind == SourceKind::DefaultInput ? "Default input" : "Default output") +
           " changed to " + std::string(name) + ": following it";
}

}  // namespace glintora
