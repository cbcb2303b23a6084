// What the shell needs from the platform, as small interfaces: the process
// and its message hub, the tray icon with its notifications, the global
// hotkey and the start-up entry left by the earlier product name. Windows
// and Linux implement them; tests use scripted fakes.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"
#include "page/hotkey.h"
#include "shell/hand_over.h"

namespace glintora {

class Shell;

// One notification (a balloon on Windows, a desktop notification on
// Linux). Title and text are already cut to their fields.
struct Notice {
    enum class Kind {
        clip_saved,          // information, silent
        save_failed,         // error
        hotkey_unavailable,  // error
    };
    Kind kind = Kind::clip_saved;
    std::string title;
    std::string text;

    bool is_error() const { return kind != Kind::clip_saved; }
    friend bool operator==(const Notice&, const Notice&) = default;
};

// The icon in the notification area, and what goes through it.
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    // Adds the icon (at start-up, and again when the tray host restarts).
    // Failures are ignored: the program runs on without an icon.
    virtual void add(const std::string& tooltip) = 0;
    virtual void set_tooltip(const std::string& tooltip) = 0;
    virtual void remove() = 0;
    virtual void notify(const Notice& notice) = 0;
    // The "clip saved" sound.
    virtual void play_save_sound() = 0;
};

// The system-wide save hotkey's registration.
class GlobalHotkey {
  public:
    virtual ~GlobalHotkey() = default;
    // Drops the registration, if any.
    virtual void unregister() = 0;
    // Registers `hotkey` (its modifiers include kModNoRepeat); false when
    // another program holds the combination.
    virtual bool register_hotkey(const Hotkey& hotkey) = 0;
};

// The start-at-sign-in entry written under the earlier product name.
class LegacyStartupEntry {
  public:
    virtual ~LegacyStartupEntry() = default;
    virtual bool exists() = 0;
    // False when it could not be removed.
    virtual bool remove() = 0;
};

enum class InstanceClaim {
    only_instance,    // this process runs the program
    another_running,  // hand over to it and exit
};

// The process: one instance per session, media start-up, the message hub
// and its loop.
class AppPlatform {
  public:
    virtual ~AppPlatform() = default;
    // Process-wide preparation that may fail quietly (DPI awareness).
    virtual void prepare_process() = 0;
    // Makes this process the session's only instance, or finds the one that
    // runs. An error when the check itself fails.
    virtual Result<InstanceClaim> claim_instance() = 0;
    // Gives the claim up again (a hand-over request found nobody to take it).
    virtual void release_instance() = 0;
    // Hands `text` to the running instance. With `wait_for_outcome`, then
    // waits (at most kSaveOutcomeWait) for the report it sends back.
    virtual HandOverAnswer hand_over(std::string_view text, bool wait_for_outcome) = 0;
    virtual Status start_media() = 0;
    virtual void stop_media() = 0;
    // Creates the message hub. From then on the platform delivers its
    // events (tray, hotkey, hand-overs, posted results) to `shell` on the
    // main thread.
    virtual Status create_message_hub(Shell& shell) = 0;
    // Watches the settings file for edits from outside: each change reaches
    // Shell::settings_file_changed on the main thread. A platform that
    // cannot watch logs why and carries on.
    virtual void watch_settings_file(const std::filesystem::path& file) = 0;
    // Runs until quit_message_loop (the tray menu's "Exit", or the end of
    // the session).
    virtual void run_message_loop() = 0;
    virtual void quit_message_loop() = 0;
    // The modal start-up error box ("Glintora failed to start:\n{}").
    virtual void show_startup_error(const std::string& text) = 0;
    // Tells a user who ran a hand-over request from a terminal that no
    // instance runs (standard error where there is one).
    virtual void report_to_user(const std::string& text) = 0;
};

}  // namespace glintora
