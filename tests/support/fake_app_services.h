// Scripted fakes of the page commands' platform interfaces, and one bundle
// that wires them to an AppState in a temporary folder.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/utf8_text.h"
#include "page/app_services.h"
#include "page/app_state.h"
#include "page/clip_paths.h"
#include "support/temp_dir.h"

namespace glintora::test {

// Stands in for the interfaces that page code calls, so a test sets the answers in public fields
// beforehand and reads the recorded calls back afterwards. The fakes mostly append their arguments
// to a vector or raise a counter, then return the scripted value; none of them starts a recorder,
// an export or a script. Moving to the trash is the exception with a real effect, as it deletes
// the file. FakeApp builds one of each fake, passes them to one AppServices and creates the clips
// folder on disk.
struct FakeRecorder : RecorderControl {
    bool is_running = true;
    int restarts = 0;
    std::vector<Config> volume_updates;
    std::vector<float> levels;
    std::string status = "Recording 1920x1080 at 60 fps";
    std::uint32_t buffered = 0;
    double sustained = 0;
    int saves = 0;

    // A stopped recorder reports 0 whatever the field holds: with buffered at 30, clearing
    // is_running turns the answer from 30 into 0.
    std::uint32_t buffered_seconds() const override { return is_running ? buffered : 0; }
    std::uint32_t previous_replay = 0;
    int previous_saves = 0;
    std::uint32_t previous_replay_seconds() const override {
        return is_running ? previous_replay : 0;
    }
    // Uses up the leftover replay: with previous_replay at 12 the first call counts one save and
    // sets it to 0, so a second call counts nothing. It does not look at is_running, unlike the
    // query above.
    void save_previous_replay(const Config&) override {
        if (previous_replay > 0) {
            ++previous_saves;
            previous_replay = 0;
        }
    }
    double sustained_fps() const override { return sustained; }

    bool running() const override { return is_running; }
    void restart(const Config&) override {
        ++restarts;
        is_running = true;
    }
    void set_volumes(const Config& config) override { volume_updates.push_back(config); }
    std::vector<float> read_levels() override {
        if (!is_running) {
            return {};
        }
        // Copied before the loop clears the stored levels, so each peak is reported once: levels
        // of 0.5 and 0.2 come back as such, and the next read gives two zeros. The early return
        // for a stopped recorder leaves the levels in place.
        auto peaks = levels;
        for (float& level : levels) {
            level = 0.0f;
        }
        return peaks;
    }
    std::string status_text() const override { return is_running ? status : std::string(); }
    std::vector<SourceCondition> conditions;
    std::vector<SourceCondition> source_conditions() const override {
        return is_running ? conditions : std::vector<SourceCondition>{};
    }
    void save(const Config&) override {
        if (is_running) {
            ++saves;
        }
    }
    // Kept apart from saves, so a test can tell a save of the last seconds from a full one. Like
    // save, it leaves no trace while the recorder is stopped.
    void save_last(const Config&, std::uint32_t seconds) override {
        if (is_running) {
            saved_lengths.push_back(seconds);
        }
    }
    // Counts even while the recorder is stopped, unlike the saves.
    void mark_moment() override { ++marks; }
    std::vector<std::uint32_t> saved_lengths;
    int marks = 0;
};

struct FakeShell : ShellActions {
    std::vector<std::filesystem::path> shown;
    std::vector<std::filesystem::path> trashed;
    // Returned as is by move_to_trash; only 0 also removes the file, so any other value leaves it
    // on disk.
    int trash_code = 0;
    Status open_result;  // what show, open folder and open file answer
    std::vector<std::filesystem::path> opened_folders;
    std::vector<std::filesystem::path> opened_files;
    std::optional<std::string> picked;
    std::vector<std::filesystem::path> pick_starts;
    int tray_tips = 0;

    Status show_in_folder(const std::filesystem::path& file) override {
        shown.push_back(file);
        return open_result;
    }
    // Only records the path: the file stays on disk whatever recycle_result holds, unlike in
    // move_to_trash.
    Status recycle(const std::filesystem::path& path) override {
        recycled.push_back(path);
        return recycle_result;
    }
    std::vector<std::filesystem::path> recycled;
    Status recycle_result;
    int move_to_trash(const std::filesystem::path& file) override {
        trashed.push_back(file);
        if (trash_code == 0) {
            // The overload taking an error code does not throw when the removal fails, so the call
            // still returns 0 then.
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
        return trash_code;
    }
    Status open_folder(const std::filesystem::path& folder) override {
        opened_folders.push_back(folder);
        return open_result;
    }
    Status open_text_file(const std::filesystem::path& file) override {
        opened_files.push_back(file);
        return open_result;
    }
    std::optional<std::string> pick_folder(const std::filesystem::path& start) override {
        pick_starts.push_back(start);
        return picked;
    }
    // The count covers each refresh, but only the shortcuts of the latest one are kept.
    void refresh_tray_tip(const Config&, const std::vector<DesktopShortcut>& desktop) override {
        ++tray_tips;
        tray_tip_desktop = desktop;
    }
    std::vector<DesktopShortcut> tray_tip_desktop;
};

struct FakeHotkey : HotkeyRegistrar {
    std::vector<std::string> registered;
    bool succeeds = true;
    // The text is recorded before the outcome is known, so refused attempts show up in registered
    // too.
    bool register_hotkey(const std::string& text) override {
        registered.push_back(text);
        return succeeds;
    }
    std::vector<std::vector<std::string>> extras;  // each registration's slot texts
    // Adds one list per call: the save lengths' hotkeys in the config's order, then the mark
    // hotkey. Two save lengths give three texts, none gives one. Empty texts are kept, so
    // positions still match save_lengths.
    void register_extra_hotkeys(const Config& config) override {
        std::vector<std::string> texts;
        for (const SaveLength& length : config.save_lengths) {
            texts.push_back(length.hotkey);
        }
        texts.push_back(config.mark_hotkey);
        extras.push_back(std::move(texts));
    }
    std::vector<Config> desktop_shortcuts;  // each settings change's
    void bind_desktop_shortcuts(const Config& config) override {
        desktop_shortcuts.push_back(config);
    }
};

struct FakeStartup : StartupEntry {
    bool on = false;
    // Holds repeats as well, while on shows only the last value set.
    std::vector<bool> sets;
    bool exists() override { return on; }
    void set(bool value) override {
        sets.push_back(value);
        on = value;
    }
};

struct FakePlatform : PlatformQueries {
    std::vector<AudioDevice> devices;
    std::vector<MonitorRect> screens;
    std::vector<AudioDevice> audio_devices() override { return devices; }
    ApplicationChoices applications;
    ApplicationChoices audio_applications() override { return applications; }
    // The picture for each icon; every request, as "icon@pixels".
    std::map<std::string, BgraImage> icons;
    std::vector<std::string> icon_requests;
    std::optional<BgraImage> application_icon(const AudioApplication& app,
                                              std::uint32_t pixels) override {
        // Logged before the lookup, so requests without a picture are seen too. The size matters
        // only here: an icon name gives the same picture for any pixel count.
        icon_requests.push_back(app.icon + "@" + std::to_string(pixels));
        const auto found = icons.find(app.icon);
        return found == icons.end() ? std::nullopt : std::optional(found->second);
    }
    std::vector<MonitorRect> monitors() override { return screens; }
    bool x11_only = false;
    bool hotkey_only_in_x11_programs() override { return x11_only; }
    std::vector<std::uint32_t> x11_only_lengths;
    std::vector<std::uint32_t> save_lengths_only_in_x11_programs() override {
        return x11_only_lengths;
    }
    std::vector<DesktopShortcut> desktop_triggers;
    std::vector<DesktopShortcut> desktop_shortcut_triggers() override { return desktop_triggers; }
};

struct FakePage : PageWindow {
    std::vector<std::string> scripts;
    void run_script(std::string script) override { scripts.push_back(std::move(script)); }

    // The messages delivered, without the delivery script around them.
    std::vector<std::string> messages() const {
        // Has to match the start of the delivery script character for character; otherwise
        // messages come out with the marker text below.
        const std::string prefix = "window.gx && window.gx.recv(";
        std::vector<std::string> out;
        for (const auto& script : scripts) {
            if (script.starts_with(prefix) && script.ends_with(")")) {
                // Cuts the prefix and the closing parenthesis: a script of 36 characters, less 28
                // and 1, leaves a 7-character message such as {"a":1}. The prefix ends in an
                // opening parenthesis, so a script passing both checks has at least 29 characters
                // and the length cannot go below zero.
                out.push_back(script.substr(prefix.size(), script.size() - prefix.size() - 1));
            } else {
                // Kept in its place, so the result has one entry per script in the same order.
                out.push_back("(not a delivery script) " + script);
            }
        }
        return out;
    }
};

struct FakeExports : ExportStarter {
    std::vector<ExportJob> jobs;
    std::optional<std::string> failure;
    // A job refused because failure is set is not added to jobs.
    Status start_export(ExportJob job) override {
        if (failure) {
            return Error{*failure};
        }
        jobs.push_back(std::move(job));
        return {};
    }
};

struct FakeMainThread : MainThreadQueue {
    std::vector<std::string> posted;
    bool accepts = true;
    // Queues the text without handling it; a test has to process posted itself. A refused text is
    // not recorded.
    bool post_page_request(std::string text) override {
        if (!accepts) {
            return false;
        }
        posted.push_back(std::move(text));
        return true;
    }
};

// Everything wired up: settings file, log and clips folder in a temporary
// folder, the clips folder set as current.
struct FakeApp {
    // Declared first because services builds its paths from it; members are destroyed in reverse
    // order, so it also goes last.
    TempDir dir;
    FakeRecorder recorder;
    FakeShell shell;
    FakeHotkey hotkey;
    FakeStartup startup;
    FakePlatform platform;
    FakePage page;
    FakeExports exports;
    FakeMainThread main_thread;
    ClipsFolder clips_folder;
    // Has to stay below the members it names, since members are initialised in the order of
    // declaration. The constructor creates the clips folder but not the settings folder.
    AppServices services{recorder,
                         shell,
                         hotkey,
                         startup,
                         platform,
                         page,
                         exports,
                         main_thread,
                         clips_folder,
                         dir / "settings" / "config.toml",
                         dir / "glintora.log"};
    AppState state;

    FakeApp() {
        // The config takes the folder as text and clips_folder takes it as a path; both have to
        // name the same place.
        state.config.output_dir = utf8_from_path_lossy(dir / "clips");
        std::filesystem::create_directories(dir / "clips");
        clips_folder.set(dir / "clips");
    }

    std::filesystem::path clips() const { return dir / "clips"; }
};

}  // namespace glintora::test
