// Sources chosen as "the default output" or "the default input" move with
// the system's default: the platform reports each change of a default
// device, and the capture thread reopens a source whose default is now
// another device.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "capture/audio/audio_source.h"

namespace glintora {

enum class AudioFlow { Render, Capture };
// The roles Windows keeps a default device for; other systems have one
// default per flow and report it as Console.
enum class AudioRole { Console, Multimedia, Communications };

// Whether a change of the default for (`flow`, `role`) concerns a source of
// `kind`: default outputs follow the render default, default inputs the
// capture default, for the console and multimedia roles (the ones a player
// changes in the volume flyout); devices chosen by id never move.
bool follows_default_change(SourceKind kind, AudioFlow flow, AudioRole role);

// One open source's view of the default it follows. The platform's
// notifications write it from any thread; the capture thread reads it.
class DefaultDeviceWatch {
  public:
    // `opened_device` is the platform's id of the device the source opened.
    DefaultDeviceWatch(SourceKind kind, std::string opened_device)
        : kind_(kind), opened_(std::move(opened_device)) {}

    // `device` is the new default's id; absent when there is none any more.
    void on_default_changed(AudioFlow flow, AudioRole role, std::optional<std::string_view> device);
    // True once the default this source follows is another device.
    bool moved() const;

  private:
    const SourceKind kind_;
    const std::string opened_;
    mutable std::mutex mutex_;
    bool moved_ = false;
};

// "Default output changed to {name}: following it" (or "Default input ...").
std::string default_changed_log_line(SourceKind kind, std::string_view name);

}  // namespace glintora
