/*
 * Checks the JSON the page gets about the app: the full report, the smaller status report, and the
 * messages that dispatch posts for the page's commands. Each test fills the fakes in FakeApp and
 * then builds a report. The builders read the fakes afresh on each call, so a test can change one
 * field and build again to see its effect. Several keys are conditional: they are absent when
 * there is nothing to tell, not sent as null or empty, and the tests check both sides of that.
 */
#include "page/state_report.h"

#include <gtest/gtest.h>

#include <string>

#include "capture/capture_rules.h"
#include "page/page_commands.h"
#include "page/page_messages.h"
#include "support/fake_app_services.h"

namespace glintora {
namespace {

using nlohmann::json;
using test::FakeApp;

TEST(MonitorLabel, SizeAndPrimarySuffix) {
    EXPECT_EQ(monitor_label(1, {0, 0, 2560, 1440}), "Display 1 (2560x1440) - primary");
    // The four numbers are edges (left, top, right, bottom), not a position and a size: 4480 -
    // 2560 gives the width 1920.
    EXPECT_EQ(monitor_label(2, {2560, 0, 4480, 1080}), "Display 2 (1920x1080)");
    // Edges can be negative for a display left of or above the origin: 0 - (-1920) is still 1920.
    // This display and the next each have one zero among left and top, which does not earn the
    // primary suffix.
    EXPECT_EQ(monitor_label(3, {-1920, 0, 0, 1080}), "Display 3 (1920x1080)");
    EXPECT_EQ(monitor_label(4, {0, -1080, 1920, 0}), "Display 4 (1920x1080)");
    // A 2560x1440 panel turned a quarter: its desktop rectangle, and its
    // clip, are 1440x2560.
    EXPECT_EQ(monitor_label(5, {1920, 0, 3360, 2560}), "Display 5 (1440x2560)");
}

// Compares the whole serialized text, so a new key, a changed config default or a new version
// number means updating it. Keys are sorted by byte value, which puts capitals and the underscore
// before small letters: "monitorHeights" comes before "monitors", and "clip_seconds" before
// "clips_folder_max_gb".
TEST(StateReport, ExactTextWithKeysInByteOrder) {
    FakeApp app;
    app.state.config.output_dir = "/clips/x";
    // in_mix is not given here and shows up as true, its default. The volume 0.5 is exact in
    // binary, so the float prints without stray digits.
    app.state.config.audio_sources = {{"default:output", "Desktop Audio", 0.5f}};
    // A device with an empty id is still listed, and the quotes in its name must come out escaped.
    app.platform.devices = {{"sink.1", "Speakers", true}, {"", "Mic \"USB\"", false}};
    app.platform.screens = {{0, 0, 2560, 1440}, {2560, 0, 4480, 1080}};
    // Both flags are set against the values the next test sees by default (false and true), so a
    // builder that ignored them would fail.
    app.startup.on = true;
    app.state.hotkey_ok = false;
    app.recorder.buffered = 42;
    const std::string text = encode_page_message(build_state_report(app.state, app.services));
    EXPECT_EQ(text,
              R"j({"bufferedSeconds":42,"clipsDir":"/clips/x",)j"
              R"j("config":{"audio_bitrate_kbps":192,)j"
              R"j("audio_sources":[{"id":"default:output","in_mix":true,"name":"Desktop Audio",)j"
              R"j("volume":0.5}],)j"
              R"j("bitrate_kbps":20000,"clip_naming":"date","clip_seconds":90,)j"
              R"j("clips_folder_max_gb":0,"clips_max_age_days":0,"codec":"h264","fps":60,)j"
              R"j("fresh_replay_after_save":false,"hotkey":"Alt+F10","mark_hotkey":"",)j"
              R"j("monitor":0,"output_dir":"/clips/x","output_height":0,)j"
              R"j("play_sound_on_save":true,"replay_storage":"memory","save_lengths":[],)j"
              R"j("separate_audio_tracks":false},)j"
              R"j("devices":[{"id":"sink.1","isOutput":true,"name":"Speakers"},)j"
              R"j({"id":"","isOutput":false,"name":"Mic \"USB\""}],)j"
              R"j("effectiveClipSeconds":90,"hotkeyOk":false,"maxClipSeconds":300,)j"
              R"j("monitorHeights":[1440,1080],)j"
              R"j("monitors":["Display 1 (2560x1440) - primary","Display 2 (1920x1080)"],)j"
              R"j("platform":")j" +
                  std::string(kPlatformName) +
                  R"j(",)j"
                  R"j("startWithWindows":true,"status":"Recording 1920x1080 at 60 fps",)j"
                  R"j("version":"0.4.3"})j");
}

// With the default memory storage the limit is 300 seconds, so a configured 1200 is reported as
// 300, while 299, just under the limit, passes unchanged.
TEST(StateReport, EffectiveLengthStatusAndEmptyPlatform) {
    FakeApp app;
    app.state.config.clip_seconds = 1200;
    // The fake's own status text is not empty, as the exact text above shows, so the empty status
    // comes from the recorder being stopped.
    app.recorder.is_running = false;
    const json report = build_state_report(app.state, app.services);
    EXPECT_EQ(report["effectiveClipSeconds"], 300);
    EXPECT_EQ(report["maxClipSeconds"], 300);
    EXPECT_EQ(report["status"], "");
    // Unlike the conditional keys, the lists of devices and monitors stay in the report as empty
    // arrays.
    EXPECT_EQ(report["devices"], json::array());
    EXPECT_EQ(report["monitors"], json::array());
    EXPECT_EQ(report["startWithWindows"], false);
    EXPECT_EQ(report["hotkeyOk"], true);
    EXPECT_EQ(report["bufferedSeconds"], 0);
    app.state.config.clip_seconds = 299;
    EXPECT_EQ(build_state_report(app.state, app.services)["effectiveClipSeconds"], 299);
}

// In a Wayland session: which hotkeys the user has to bind by hand, and
// only there.
TEST(StateReport, HotkeysLeftToTheUserOnlyWhereThereAreSome) {
    FakeApp app;
    json report = build_state_report(app.state, app.services);
    // contains is needed here: operator[] on a json that is not const would insert the missing key
    // as null.
    EXPECT_FALSE(report.contains("hotkeyX11Only"));
    EXPECT_FALSE(report.contains("saveLengthsX11Only"));
    app.platform.x11_only_lengths = {15, 60};
    report = build_state_report(app.state, app.services);
    // The two keys are independent: lengths left to the user say nothing about the main hotkey.
    EXPECT_FALSE(report.contains("hotkeyX11Only"));
    EXPECT_EQ(report["saveLengthsX11Only"], json::array({15, 60}));
    app.platform.x11_only = true;
    EXPECT_EQ(build_state_report(app.state, app.services)["hotkeyX11Only"], true);
}

TEST(StateReport, TheDesktopsTriggersOnlyWhereItBoundSome) {
    FakeApp app;
    EXPECT_FALSE(build_state_report(app.state, app.services).contains("desktopShortcuts"));
    // The trigger is free text, not always a key combination, and is passed on as it stands.
    app.platform.desktop_triggers = {{"save-replay", "Save the replay", "Super+S"},
                                     {"save-last-30", "Save last 30 s", "Press \"Ctrl+3\""}};
    // Both sides are compared as json values, so the key order in this literal does not matter.
    EXPECT_EQ(
        build_state_report(app.state, app.services)["desktopShortcuts"],
        json::parse(R"([{"id":"save-replay","description":"Save the replay","trigger":"Super+S"},
                  {"id":"save-last-30","description":"Save last 30 s","trigger":"Press \"Ctrl+3\""}])"));
}

// A disk replay keeps up to an hour; a replay left by a crash is in the
// report (and saved by its command) only while it is offered.
TEST(StateReport, DiskReplayLengthAndTheReplayFromBeforeACrash) {
    FakeApp app;
    app.state.config.replay_storage = "disk";
    // Exactly the disk limit; with memory storage it would be cut to 300.
    app.state.config.clip_seconds = 3600;
    json report = build_state_report(app.state, app.services);
    EXPECT_EQ(report["effectiveClipSeconds"], 3600);
    EXPECT_EQ(report["maxClipSeconds"], 3600);
    EXPECT_FALSE(report.contains("previousReplaySeconds"));
    app.recorder.previous_replay = 1'234;
    EXPECT_EQ(build_state_report(app.state, app.services)["previousReplaySeconds"], 1'234);
    dispatch(R"({"id":1,"cmd":"savePreviousReplay"})", app.state, app.services);
    // An assertion that stops the test, since the next line indexes the first message.
    ASSERT_EQ(app.page.messages().size(), 1u);
    EXPECT_EQ(app.page.messages()[0], R"({"data":null,"id":1,"ok":true,"type":"reply"})");
    EXPECT_EQ(app.recorder.previous_saves, 1);
    // Once saved, the replay is no longer offered, and the key goes away instead of turning into
    // 0.
    EXPECT_FALSE(build_state_report(app.state, app.services).contains("previousReplaySeconds"));
}

TEST(StateReport, GetStateRepliesWithTheReport) {
    FakeApp app;
    dispatch(R"({"id":1,"cmd":"getState"})", app.state, app.services);
    ASSERT_EQ(app.page.messages().size(), 1u);
    const json reply = json::parse(app.page.messages()[0]);
    // The report is built a second time here; the two match because nothing in the fakes changes
    // in between.
    EXPECT_EQ(reply["data"], build_state_report(app.state, app.services));
    EXPECT_EQ(reply["ok"], true);
}

TEST(StateReport, GetStatusRepliesWithOnlyTheRecorderPart) {
    FakeApp app;
    app.recorder.status = "Starting...";
    app.recorder.buffered = 7;
    dispatch(R"({"id":2,"cmd":"getStatus"})", app.state, app.services);
    ASSERT_EQ(app.page.messages().size(), 1u);
    const json reply = json::parse(app.page.messages()[0]);
    // Comparing the whole object also proves that no other key is sent. The extra parentheses keep
    // the macro from splitting the braces at their commas.
    EXPECT_EQ(reply["data"], (json{{"bufferedSeconds", 7}, {"status", "Starting..."}}));
    app.recorder.is_running = false;
    // The fake still holds 7 buffered seconds and its status text, but a stopped recorder reports
    // 0 and an empty text.
    EXPECT_EQ(build_status_report(app.services), (json{{"bufferedSeconds", 0}, {"status", ""}}));
}

// What the machine sustains is told only while frames are being dropped.
TEST(StateReport, SustainedRateOnlyWhileDroppingFrames) {
    FakeApp app;
    EXPECT_FALSE(build_state_report(app.state, app.services).contains("sustainedFps"));
    EXPECT_FALSE(build_status_report(app.services).contains("sustainedFps"));
    app.recorder.sustained = 38.84;
    // The rate is told to one decimal: 38.84 becomes 38.8.
    EXPECT_EQ(build_state_report(app.state, app.services)["sustainedFps"], 38.8);
    EXPECT_EQ(build_status_report(app.services)["sustainedFps"], 38.8);
    // The sustained rate is still set in the fake; being stopped is enough to leave it out.
    app.recorder.is_running = false;
    EXPECT_FALSE(build_status_report(app.services).contains("sustainedFps"));
}

// The sources' conditions are told only while one is not being recorded.
TEST(StateReport, SourceConditionsOnlyWhileOneIsNotRecorded) {
    FakeApp app;
    // A default SourceCondition means the source is being recorded, so two of them give nothing to
    // tell.
    app.recorder.conditions = {SourceCondition{}, SourceCondition{}};
    EXPECT_FALSE(build_state_report(app.state, app.services).contains("audioSources"));
    EXPECT_FALSE(build_status_report(app.services).contains("audioSources"));
    // One source in trouble brings the whole list, in order and with the recorded source included;
    // that one has no reason key.
    app.recorder.conditions = {{SourceState::Unavailable, "Connection refused"},
                               {SourceState::Waiting, "game.exe"},
                               SourceCondition{}};
    const json expected =
        json::parse(R"([{"state":"unavailable","reason":"Connection refused"},)"
                    R"({"state":"waiting","reason":"game.exe"},{"state":"recording"}])");
    EXPECT_EQ(build_state_report(app.state, app.services)["audioSources"], expected);
    EXPECT_EQ(build_status_report(app.services)["audioSources"], expected);
    app.recorder.is_running = false;
    EXPECT_FALSE(build_status_report(app.services).contains("audioSources"));
}

TEST(StateReport, AChangedStatusIsPushedAsAnEventWithoutAReply) {
    FakeApp app;
    app.recorder.status = "Recording 1920x1080@60 H.264 (CPU)";
    app.recorder.buffered = 3;
    dispatch(kStatusChangedRequest, app.state, app.services);
    ASSERT_EQ(app.page.messages().size(), 1u);
    // An event has no id or ok, and its fields sit beside the type instead of under data as in a
    // reply.
    EXPECT_EQ(json::parse(app.page.messages()[0]),
              (json{{"type", "status"},
                    {"bufferedSeconds", 3},
                    {"status", "Recording 1920x1080@60 H.264 (CPU)"}}));
}

TEST(StatusText, ListenersHearEachChangeOnce) {
    int heard = 0;
    StatusText status("Starting...", [&heard] { ++heard; });
    // Setting the text it was constructed with is no change, so the listener stays silent.
    status.set("Starting...");
    EXPECT_EQ(heard, 0);
    status.set("Recording 1920x1080 at 60 fps");
    status.set("Recording 1920x1080 at 60 fps");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(status.get(), "Recording 1920x1080 at 60 fps");
    StatusText quiet;
    quiet.set("Video error");  // no listener: nothing to call
    EXPECT_EQ(quiet.get(), "Video error");
}

}  // namespace
}  // namespace glintora
