// The main thread's handlers: everything the platform's message hub
// delivers (tray clicks and menu, the hotkey, save results, page requests,
// export notices, hand-overs from a second start) lands here, and the
// application state is checked out for the work that needs it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "page/app_services.h"
#include "saving/save_result.h"
#include "shell/shell_platform.h"
#include "shell/state_slot.h"
#include "shell/tracked_recorder.h"
#include "shell/tray_menu.h"

namespace glintora {

// Everything run_app and the handlers drive. `recorder` is the object the
// services' recorder refers to.
struct AppParts {
    AppPlatform& platform;
    TrayIcon& tray;
    LegacyStartupEntry& legacy_startup;
    MainWindowControl& window;
    RecorderSlot& recorder;
    AppServices& services;
};

// A successful save: the sound when the settings ask for it, the "Clip
// saved" notification, the clip kept as the last saved one and the
// clipSaved event for the page. A failed one: the "Could not save clip"
// notification with the save's message, nothing else.
void notify_save_result(const SaveResult& result, ShellState& state, TrayIcon& tray,
                        AppServices& services);

// Keeps the clips folder within its size and age limits (after each save,
// at start-up and hourly): the oldest saved clips go to the bin. What kept
// it over its limit, if anything, is kept for the page.
void clean_up_clips_folder(AppState& app, AppServices& services);

// Creates the clips folder when missing (failures ignored) and opens it.
void open_clips_folder(const Config& config, ShellActions& shell);

class Shell {
  public:
    explicit Shell(AppParts& parts) : parts_(parts) {}
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    StateSlot& slot() { return slot_; }
    AppParts& parts() { return parts_; }

    // A left click on the icon, and a hand-over other than "save".
    void tray_activated();
    // A right click: `show_menu` presents the items (modally on Windows) and
    // returns the chosen command (none when dismissed), which then runs with
    // the state. Ignored while the state is out.
    void tray_menu_requested(
        const std::function<MenuCommand(const std::vector<MenuItem>&)>& show_menu);
    // A command picked from a menu that is always on show (Linux); ignored
    // while the state is out.
    void menu_command(MenuCommand command);
    // The menu as it reads now (Linux keeps its exported menu up to date);
    // empty while the state is out.
    std::vector<MenuItem> current_menu() const;
    // The save hotkey; ignored while the state is out.
    void hotkey_pressed();
    // An extra save length's hotkey (slot 0 ... 3) or the mark's (slot 4).
    void extra_hotkey_pressed(std::size_t slot);
    // The desktop's shortcuts portal bound (or refused) the shortcuts, or
    // the desktop changed their triggers later: an open window's page
    // learns the triggers and which commands are left to bind by hand, and
    // the tray's menu shows the triggers.
    void desktop_shortcuts_changed();
    // Posted from the "save" thread.
    void save_finished(std::unique_ptr<SaveResult> result);
    // A page request text, posted from the web view's callback.
    void page_request(std::string text);
    // An export's progress or outcome, posted from the "export" thread.
    void export_notice(ExportNotification notice);
    // The text of a second start: "save" saves a clip, "save {N}" the last
    // N seconds, "exit" ends the program, anything else shows the main window.
    // For a save, `reply` (when given) gets the save's outcome
    // (save_outcome_text) once it is known.
    void hand_over(const std::string& text, HandOverReply reply = {});
    // A click on a notification: the last saved clip in its folder, else
    // the main window.
    void notification_clicked();
    // The tray host restarted and forgot the icon.
    void tray_host_restarted();
    // The hourly timer: the clips folder's limits; ignored while the state is out.
    void clean_up_timer();
    // The settings file changed on disk: a hand edit is applied as a change
    // in the window would be.
    void settings_file_changed();

    // The menu's commands, with the checked-out state.
    void run_menu_command(MenuCommand command, ShellState& state);

  private:
    // The tooltip, with the desktop's key for the save where it bound one.
    std::string tray_tooltip(const Config& config) const;
    // Saves the extra length at `index` of the settings, if there is one.
    void save_length(std::size_t index, ShellState& state);

    AppParts& parts_;
    StateSlot slot_;
};

}  // namespace glintora
