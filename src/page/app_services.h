// What the page's commands need from the platform and from the rest of the
// program, as small interfaces. The shell and window code implement them;
// tests use scripted fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "capture/monitor_list.h"
#include "capture/recorder_control.h"
#include "media/icon_image.h"
#include "page/clip_paths.h"
#include "saving/settings.h"

namespace glintora {

// A shortcut the desktop bound for the program, with how the desktop says
// it is triggered now ("Press Alt+F10", "Ctrl+Alt+S": its own words).
struct DesktopShortcut {
    std::string id;           // "save-replay", "save-last-30", "mark-moment"
    std::string description;  // "Save the replay", "Save last 30 s", "Mark the moment"
    std::string trigger;

    friend bool operator==(const DesktopShortcut&, const DesktopShortcut&) = default;
};

// The desktop shell: the file manager, the bin, the tray and the folder picker.
class ShellActions {
  public:
    virtual ~ShellActions() = default;
    // Failures carry the desktop's reason, for the page to show.
    virtual Status show_in_folder(const std::filesystem::path& file) = 0;
    // Moves a file to the bin: 0 on success, else the shell's error code.
    virtual int move_to_trash(const std::filesystem::path& file) = 0;
    // Moves a file or folder to the bin for the clips folder's cleanup,
    // never deleting: an error, with the reason, where the path's drive has
    // no bin.
    virtual Status recycle(const std::filesystem::path& path) = 0;
    virtual Status open_folder(const std::filesystem::path& folder) = 0;
    virtual Status open_text_file(const std::filesystem::path& file) = 0;
    // The modal folder picker, opening at `start`; nothing when cancelled.
    virtual std::optional<std::string> pick_folder(const std::filesystem::path& start) = 0;
    // The tray's tooltip for `config`, naming the desktop's key for the
    // save where its portal bound one (`desktop`).
    virtual void refresh_tray_tip(const Config& config,
                                  const std::vector<DesktopShortcut>& desktop) = 0;
};

// The global save hotkey.
class HotkeyRegistrar {
  public:
    virtual ~HotkeyRegistrar() = default;
    // Replaces the registration with `text`; true when it is now registered.
    virtual bool register_hotkey(const std::string& text) = 0;
    // Registers the extra save lengths' and the mark's hotkeys anew.
    virtual void register_extra_hotkeys(const Config& config) = 0;
    // After every settings change (and at start): where the desktop's
    // shortcuts portal binds the hotkeys, the shortcuts `config` asks for,
    // bound anew when they differ from those already asked for.
    virtual void bind_desktop_shortcuts(const Config& config) = 0;
};

// The entry that starts the program quietly at sign-in.
class StartupEntry {
  public:
    virtual ~StartupEntry() = default;
    virtual bool exists() = 0;
    virtual void set(bool on) = 0;  // failures leave it unchanged
};

struct AudioDevice {
    std::string id;  // empty when it cannot be read
    std::string name;
    bool is_output = false;  // recorded in loopback
};

// An application playing sound now, as a source can be made of it.
struct AudioApplication {
    std::string identity;  // what the source's id holds
    std::string name;      // as the desktop names it
    // Where the desktop's icon comes from: an icon theme's name (Linux) or
    // the executable's full path (Windows); empty when it gives none.
    std::string icon;
};

// Which application sources this system can record.
struct ApplicationChoices {
    bool offered = false;  // "Only {application}"
    bool except = false;   // "Everything except {application}" too
    std::vector<AudioApplication> applications;
};

// Devices and monitors, asked afresh for every state report. Failures give
// shorter lists, never errors.
class PlatformQueries {
  public:
    virtual ~PlatformQueries() = default;
    // Active output endpoints, then active input endpoints.
    virtual std::vector<AudioDevice> audio_devices() = 0;
    // The applications playing sound now, each once.
    virtual ApplicationChoices audio_applications() = 0;
    // The icon of `app` (one that audio_applications listed) made for about
    // `pixels` a side (the caller fits it to the size); nothing where the
    // desktop gives none.
    virtual std::optional<BgraImage> application_icon(const AudioApplication& app,
                                                      std::uint32_t pixels) = 0;
    // Every readable monitor, in the order the `monitor` setting indexes.
    virtual std::vector<MonitorRect> monitors() = 0;
    // True where the desktop's screen-cast portal, not the `monitor`
    // setting, picks the monitor (Wayland sessions); `monitors` then lists
    // the one it picked.
    virtual bool portal_chooses_monitor() { return false; }
    // Lets the user pick the monitor again through the portal (also after a
    // refusal), without restarting the recorder.
    virtual void choose_monitor_again() {}
    // True where the save hotkey reaches only X11 programs (a Wayland
    // session whose portal bound no global shortcut).
    virtual bool hotkey_only_in_x11_programs() { return false; }
    // The same for the extra save lengths: the seconds of those whose
    // hotkeys the portal did not bind, in settings order.
    virtual std::vector<std::uint32_t> save_lengths_only_in_x11_programs() { return {}; }
    // The shortcuts the desktop's portal bound with a trigger it described,
    // as it describes them now; none where no portal binds them.
    virtual std::vector<DesktopShortcut> desktop_shortcut_triggers() { return {}; }
};

// The page in the main window.
class PageWindow {
  public:
    virtual ~PageWindow() = default;
    // Runs `script` in the page, or keeps it until the web view exists.
    virtual void run_script(std::string script) = 0;
};

// The main window as the shell sees it: created on demand, destroyed when
// the user closes it, while the program goes on in the notification area.
class MainWindowControl {
  public:
    virtual ~MainWindowControl() = default;
    // True while the window and its web view exist.
    virtual bool is_open() const = 0;
    // Opens the window, or restores it and brings it to the front; with a
    // page name the page is told to go there ("navigate" event).
    virtual void show(const std::optional<std::string>& page) = 0;
    // Destroys the window when it is open (shutdown).
    virtual void destroy() = 0;
};

struct CropRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t w = 0;
    std::uint32_t h = 0;

    friend bool operator==(const CropRect&, const CropRect&) = default;
};

// One export, checked and ready to run.
struct ExportJob {
    std::filesystem::path source;
    double start = 0.0;                               // seconds
    double end = std::numeric_limits<double>::max();  // the largest value: the clip's end
    std::optional<CropRect> crop;
    std::optional<std::string> output_name;  // the user's text, not blank
    std::vector<float> volumes;              // gains 0..4
    // Per source, whether it goes into the mix; empty: as the clip was saved.
    std::vector<bool> in_mix;
    std::uint64_t request_id = 0;
    // The file must come out under this many bytes ("Fit 10 MB"); 0: the
    // original quality.
    std::uint64_t max_bytes = 0;
};

// What a running export reports back to the main thread.
struct ExportProgress {
    float value = 0.0f;
};
struct ExportOutcome {
    std::uint64_t request_id = 0;
    Result<std::string> output = Error{""};  // the new clip's file name, or the job's message
    std::string note;  // what the user should know about a successful export, if anything
};
using ExportNotification = std::variant<ExportProgress, ExportOutcome>;

class ExportStarter {
  public:
    virtual ~ExportStarter() = default;
    // Starts the "export" thread for `job`. It reports through
    // ExportNotifications handed to export_notify on the main thread.
    virtual Status start_export(ExportJob job) = 0;
};

// The main thread's queue, for callers on any thread.
class MainThreadQueue {
  public:
    virtual ~MainThreadQueue() = default;
    // Queues one page request text for dispatch; false when it cannot.
    virtual bool post_page_request(std::string text) = 0;
};

struct AppServices {
    RecorderControl& recorder;
    ShellActions& shell;
    HotkeyRegistrar& hotkey;
    StartupEntry& startup;
    PlatformQueries& platform;
    PageWindow& page;
    ExportStarter& exports;
    MainThreadQueue& main_thread;
    ClipsFolder& clips_folder;
    std::filesystem::path settings_file;  // config.toml
    std::filesystem::path log_file;       // glintora.log
};

}  // namespace glintora
