// Scripted fakes of the shell's platform seams, all writing to one event
// list so tests can check the order of start-up and shutdown, wired to the
// page's fakes in one bundle.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/hotkey_registration.h"
#include "shell/run_app.h"
#include "shell/shell.h"
#include "shell/shell_platform.h"
#include "shell/tracked_recorder.h"
#include "support/fake_app_services.h"

namespace glintora::test {

using Events = std::vector<std::string>;

// Like the other fakes here that take an Events reference, it adds a short text to one shared list
// as calls come in, so a test can compare the order of steps across the tray, hotkey, window,
// recorder and platform. The fields beside it hold the details or the scripted answers.
// FakeShellApp owns the list, hands it to these fakes and joins them with the page's fakes.
struct FakeTray : TrayIcon {
    explicit FakeTray(Events& events) : events_(events) {}
    std::vector<Notice> notices;
    int sounds = 0;
    std::string tooltip;
    bool shown = false;

    void add(const std::string& text) override {
        events_.push_back("tray add");
        tooltip = text;
        shown = true;
    }
    void set_tooltip(const std::string& text) override {
        events_.push_back("tray tooltip");
        tooltip = text;
    }
    void remove() override {
        events_.push_back("tray remove");
        shown = false;
    }
    // The event carries only the title, as in "notice Saved"; the whole notice goes to notices.
    void notify(const Notice& notice) override {
        events_.push_back("notice " + notice.title);
        notices.push_back(notice);
    }
    void play_save_sound() override {
        events_.push_back("sound");
        ++sounds;
    }

  private:
    Events& events_;
};

struct FakeGlobalHotkey : GlobalHotkey {
    explicit FakeGlobalHotkey(Events& events) : events_(events) {}
    bool taken = false;
    std::optional<Hotkey> registered;

    void unregister() override {
        events_.push_back("hotkey unregister");
        registered.reset();
    }
    // The event is written before the outcome is known, so a refused attempt looks the same in the
    // list; check registered to tell them apart. A refusal leaves an earlier registered hotkey in
    // place, and only unregister clears it.
    bool register_hotkey(const Hotkey& hotkey) override {
        events_.push_back("hotkey register");
        if (taken) {
            return false;
        }
        registered = hotkey;
        return true;
    }

  private:
    Events& events_;
};

struct FakeLegacyStartup : LegacyStartupEntry {
    bool present = false;
    bool removable = true;
    bool exists() override { return present; }
    // Answers removable even when no entry is present, and writes no event.
    bool remove() override {
        if (removable) {
            present = false;
        }
        return removable;
    }
};

struct FakeWindow : MainWindowControl {
    explicit FakeWindow(Events& events) : events_(events) {}
    bool open = false;
    std::vector<std::optional<std::string>> shows;

    bool is_open() const override { return open; }
    // The page follows after a space when there is one, so "settings" gives "window show settings"
    // and no page gives "window show". Showing a window that is already open is recorded again.
    void show(const std::optional<std::string>& page) override {
        events_.push_back("window show" + (page ? " " + *page : std::string()));
        shows.push_back(page);
        open = true;
    }
    void destroy() override {
        events_.push_back("window destroy");
        open = false;
    }

  private:
    Events& events_;
};

struct FakeRecorderSlot : RecorderSlot {
    explicit FakeRecorderSlot(Events& events) : events_(events) {}
    bool is_running = false;
    bool starts = true;  // false: the recorder fails to start
    std::string status = "Recording 1920x1080 at 60 fps";
    int saves = 0;

    bool running() const override { return is_running; }
    void restart(const Config&) override {
        events_.push_back("recorder start");
        // With starts set to false this also ends a recorder that was running, while the start
        // event is written either way.
        is_running = starts;
    }
    void set_volumes(const Config&) override {}
    std::vector<float> read_levels() override { return {}; }
    std::string status_text() const override { return is_running ? status : std::string(); }
    std::vector<SourceCondition> source_conditions() const override { return {}; }
    void save(const Config&) override {
        if (is_running) {
            events_.push_back("save");
            ++saves;
        }
    }
    // Shares the saves counter with save; only the event tells them apart, "save 30" against
    // "save".
    void save_last(const Config&, std::uint32_t seconds) override {
        if (is_running) {
            events_.push_back("save " + std::to_string(seconds));
            ++saves;
        }
    }
    void mark_moment() override { events_.push_back("mark"); }
    // Writes its event even when nothing was running, so repeated stops are visible.
    void stop() override {
        events_.push_back("recorder stop");
        is_running = false;
    }
    // Returns at once; the event only marks where in the shutdown the wait was asked for.
    void wait_for_saves() override { events_.push_back("saves waited"); }
    std::uint32_t previous_replay = 0;  // seconds left on disk by a crash
    std::uint32_t previous_replay_seconds() const override {
        return is_running ? previous_replay : 0;
    }
    // Leaves previous_replay as it is, unlike the page's fake recorder, so the leftover is still
    // reported until the test clears it. It does not check is_running either.
    void save_previous_replay(const Config&) override { events_.push_back("save previous"); }
    // Outcome callbacks of reported saves, answered by the test.
    std::vector<std::function<void(const SaveResult&)>> reported;
    // A stopped recorder gets its error outcome before this call returns, with no event and
    // nothing stored. A running one logs the save and keeps the callback, which stays unanswered
    // until the test calls it from reported.
    void save_reporting(const Config& config,
                        std::function<void(const SaveResult&)> outcome) override {
        if (!is_running) {
            outcome(SaveResult(Error{std::string(kNotRecordingText)}));
            return;
        }
        save(config);
        reported.push_back(std::move(outcome));
    }
    void save_last_reporting(const Config& config, std::uint32_t seconds,
                             std::function<void(const SaveResult&)> outcome) override {
        if (!is_running) {
            outcome(SaveResult(Error{std::string(kNotRecordingText)}));
            return;
        }
        // Goes through save_last, so the event and the count match an unreported save. The
        // callback joins those of save_reporting in one vector, in call order.
        save_last(config, seconds);
        reported.push_back(std::move(outcome));
    }

  private:
    Events& events_;
};

struct FakeAppPlatform : AppPlatform {
    explicit FakeAppPlatform(Events& events) : events_(events) {}
    Result<InstanceClaim> claim = InstanceClaim::only_instance;
    bool hand_over_taken = true;
    std::optional<std::string> hand_over_outcome;  // what a waiting hand-over hears back
    std::vector<bool> waited_for_outcome;
    std::optional<std::string> media_failure;
    std::vector<std::string> handed_over;
    std::vector<std::string> error_boxes;
    std::vector<std::string> user_reports;
    // Runs inside the message loop, standing in for the user.
    std::function<void(Shell&)> during_loop;
    // Points at the shell given to create_message_hub and does not own it. It must be set before
    // the message loop runs with a during_loop, which receives it dereferenced.
    Shell* hub = nullptr;
    bool quit = false;

    void prepare_process() override { events_.push_back("prepare"); }
    Result<InstanceClaim> claim_instance() override {
        events_.push_back("claim");
        return claim;
    }
    void release_instance() override { events_.push_back("release"); }
    HandOverAnswer hand_over(std::string_view text, bool wait_for_outcome) override {
        // Makes a string of its own, as the view may not outlive the call. Text and wait flag are
        // recorded even for a refused hand-over, so both vectors keep the same length.
        handed_over.emplace_back(text);
        waited_for_outcome.push_back(wait_for_outcome);
        if (!hand_over_taken) {
            return {};
        }
        // The scripted outcome is passed on only to a caller that waits for it; otherwise the
        // hand-over counts as taken with no outcome.
        return {true, wait_for_outcome ? hand_over_outcome : std::nullopt};
    }
    Status start_media() override {
        // Written before the failure check, so a failed start appears in the list as well.
        events_.push_back("media start");
        if (media_failure) {
            return Error{*media_failure};
        }
        return {};
    }
    void stop_media() override { events_.push_back("media stop"); }
    Status create_message_hub(Shell& shell) override {
        events_.push_back("hub");
        hub = &shell;
        return {};
    }
    std::vector<std::filesystem::path> watched;
    void watch_settings_file(const std::filesystem::path& file) override {
        events_.push_back("watch settings");
        watched.push_back(file);
    }
    // Does not loop: it runs during_loop once, if set, and returns. What the callback causes lands
    // between "loop" and "loop end".
    void run_message_loop() override {
        events_.push_back("loop");
        if (during_loop) {
            during_loop(*hub);
        }
        events_.push_back("loop end");
    }
    // Only sets the flag and writes the event; a during_loop that is under way carries on to its
    // end.
    void quit_message_loop() override {
        events_.push_back("quit");
        quit = true;
    }
    // Kept in a list of its own and not among the events, so its place in the order is not
    // recorded; the same goes for report_to_user.
    void show_startup_error(const std::string& text) override { error_boxes.push_back(text); }
    void report_to_user(const std::string& text) override { user_reports.push_back(text); }

  private:
    Events& events_;
};

// The page's fakes plus the shell's, with the settings file in the
// bundle's temporary folder.
struct FakeShellApp {
    // Has to stay the first member: the fakes below keep references to it, so it must be built
    // before them and destroyed after them.
    Events events;
    FakeApp page;
    FakeTray tray{events};
    FakeGlobalHotkey global_hotkey{events};
    FakeLegacyStartup legacy;
    FakeWindow window{events};
    FakeRecorderSlot recorder{events};
    FakeAppPlatform platform{events};
    // Not a fake of its own but the shell's registration class working on three fakes, so its
    // calls show up in their fields and events.
    HotkeyRegistration hotkey{global_hotkey, window, tray};
    // Takes the recorder and hotkey from this bundle and the rest from page, including both file
    // paths, so page must be built first. Calls made through these services do not reach
    // page.recorder or page.hotkey.
    AppServices services{recorder,
                         page.shell,
                         hotkey,
                         page.startup,
                         page.platform,
                         page.page,
                         page.exports,
                         page.main_thread,
                         page.clips_folder,
                         page.services.settings_file,
                         page.services.log_file};
    AppParts parts{platform, tray, legacy, window, recorder, services};

    // Only the events whose text starts with one of `prefixes`.
    Events events_starting(const std::vector<std::string>& prefixes) const {
        // Keeps the order of events, not that of the prefixes; an empty prefix list gives an empty
        // result. The match is on plain text, so "save" also picks up "saves waited" and "save
        // previous".
        Events out;
        for (const auto& event : events) {
            for (const auto& prefix : prefixes) {
                if (event.starts_with(prefix)) {
                    out.push_back(event);
                    // Stops at the first match, so "save 30" is added once even when both "save"
                    // and "save 30" are asked for.
                    break;
                }
            }
        }
        return out;
    }
};

}  // namespace glintora::test
