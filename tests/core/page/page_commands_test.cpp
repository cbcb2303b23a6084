/*
 * Drives the page's JSON commands through dispatch against the fake services of a FakeApp, then
 * checks the reply text, the changed state and the calls the fakes recorded. Most commands answer
 * at once, so the fixture's ask compares the page's messages before and after a request. An
 * accepted export is the exception: it queues a job and sets export_running, and export_notify
 * later sends the reply and clears the flag. The settings tests also follow a change into the
 * recorder, the hotkeys, the tray and the settings file, including edits made to that file by
 * hand.
 */
#include "page/page_commands.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "base/log.h"
#include "page/page_messages.h"
#include "support/fake_app_services.h"

namespace glintora {
namespace {

using nlohmann::json;
using test::FakeApp;

// GoogleTest builds a new fixture object for every test, so app_ starts fresh and the tests can
// count saves, restarts and registrations from zero.
class PageCommands : public ::testing::Test {
  protected:
    // The one reply (or nothing) that `request` produces.
    std::optional<std::string> ask(std::string_view request) {
        // The count comes from the raw scripts but is compared with the decoded messages below, so
        // this works as long as every script sent to the page is one message.
        const std::size_t before = app_.page.scripts.size();
        dispatch(request, app_.state, app_.services);
        const auto messages = app_.page.messages();
        // A request may add one message or none. More than one is reported as a failure, and the
        // last one is still returned.
        EXPECT_LE(messages.size(), before + 1) << request;
        if (messages.size() == before) {
            return std::nullopt;
        }
        return messages.back();
    }
    json ask_json(std::string_view request) {
        // A missing reply is recorded as a failure and replaced by a null JSON value, so the empty
        // optional is not dereferenced.
        const auto reply = ask(request);
        EXPECT_TRUE(reply) << request;
        return reply ? json::parse(*reply) : json();
    }

    FakeApp app_;
};

TEST_F(PageCommands, IdsOfEveryTypeComeBackUnchanged) {
    struct Case {
        std::string request;
        std::string reply;
    };
    const Case cases[] = {
        {R"({"id":1,"cmd":"saveClip"})", R"({"data":null,"id":1,"ok":true,"type":"reply"})"},
        {R"({"cmd":"saveClip"})", R"({"data":null,"id":null,"ok":true,"type":"reply"})"},
        {R"({"id":"a","cmd":"saveClip"})", R"({"data":null,"id":"a","ok":true,"type":"reply"})"},
        {R"({"id":null,"cmd":"saveClip"})", R"({"data":null,"id":null,"ok":true,"type":"reply"})"},
        {R"({"id":true,"cmd":"saveClip"})", R"({"data":null,"id":true,"ok":true,"type":"reply"})"},
        {R"({"id":-3,"cmd":"saveClip"})", R"({"data":null,"id":-3,"ok":true,"type":"reply"})"},
        {R"({"id":2.5,"cmd":"saveClip"})", R"({"data":null,"id":2.5,"ok":true,"type":"reply"})"},
        {R"({"id":18446744073709551615,"cmd":"saveClip"})",
         R"({"data":null,"id":18446744073709551615,"ok":true,"type":"reply"})"},
        {R"({"id":[1,"x",{}],"cmd":"saveClip"})",
         R"({"data":null,"id":[1,"x",{}],"ok":true,"type":"reply"})"},
        {R"({"cmd":"saveClip","id":{"b":1,"a":[]}})",
         R"({"data":null,"id":{"a":[],"b":1},"ok":true,"type":"reply"})"},
        {R"({"id":"\u00e9\n","cmd":"saveClip"})",
         "{\"data\":null,\"id\":\"\xC3\xA9\\n\",\"ok\":true,\"type\":\"reply\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
    }
    // One save per row: an unusual or missing id must not keep the command from running.
    EXPECT_EQ(app_.recorder.saves, static_cast<int>(std::size(cases)));
}

// The whole text has to be one valid JSON value. The rows cover trailing text, a missing brace,
// empty input, single quotes, a trailing comma, a byte that is not UTF-8, a comment and a number
// too large for a double. A leading byte order mark is refused as well, although nlohmann's parser
// skips one by default.
TEST_F(PageCommands, TextsThatAreNotOneJsonValueGetNoReply) {
    for (const std::string text : {
             R"({"id":1,"cmd":"saveClip"}x)",
             R"({"id":1,"cmd":"saveClip"}})",
             R"({"id":1,"cmd":"saveClip"} {"id":2})",
             R"({"id":1,"cmd":"saveClip")",
             "",
             "   ",
             "{'id':1}",
             R"({"id":1,"cmd":"saveClip",})",
             "\xEF\xBB\xBF{\"id\":1,\"cmd\":\"saveClip\"}",
             "{\"id\":\"\xFF\",\"cmd\":\"saveClip\"}",
             R"({"id":1,"cmd":"saveClip"} // note)",
             R"({"id":1e999,"cmd":"saveClip"})",
         }) {
        // Nothing was parsed, so there is no id to answer to, and the page gets silence instead of
        // an error reply.
        EXPECT_EQ(ask(text), std::nullopt) << text;
    }
    // Several rows begin with a complete saveClip request. They must not save either, so the text
    // has to be checked to its end before the command runs.
    EXPECT_EQ(app_.recorder.saves, 0);
    // White space after the value is fine.
    EXPECT_TRUE(ask("{\"id\":1,\"cmd\":\"saveClip\"} \t\r\n"));
}

TEST_F(PageCommands, NonObjectsAndUnknownCommands) {
    struct Case {
        std::string request;
        std::string reply;
    };
    // These texts do parse, so unlike broken JSON they get an error reply. A value that is not an
    // object, or a cmd that is not a string, counts as an empty command name, which leaves the
    // message ending in a space. Names are matched with their case: "SaveClip" and "getstate" are
    // unknown.
    const Case cases[] = {
        {"[1,2]", R"({"error":"unknown command ","id":null,"ok":false,"type":"reply"})"},
        {R"("saveClip")", R"({"error":"unknown command ","id":null,"ok":false,"type":"reply"})"},
        {"42", R"({"error":"unknown command ","id":null,"ok":false,"type":"reply"})"},
        {"null", R"({"error":"unknown command ","id":null,"ok":false,"type":"reply"})"},
        {R"({"id":4})", R"({"error":"unknown command ","id":4,"ok":false,"type":"reply"})"},
        {R"({"id":4,"cmd":7})", R"({"error":"unknown command ","id":4,"ok":false,"type":"reply"})"},
        {R"({"id":5,"cmd":"getstate"})",
         R"({"error":"unknown command getstate","id":5,"ok":false,"type":"reply"})"},
        {R"({"id":6,"cmd":"SaveClip"})",
         R"({"error":"unknown command SaveClip","id":6,"ok":false,"type":"reply"})"},
        {R"({"id":7,"cmd":"rm -rf \"/\""})",
         R"({"error":"unknown command rm -rf \"/\"","id":7,"ok":false,"type":"reply"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
    }
    EXPECT_EQ(app_.recorder.saves, 0);
}

TEST_F(PageCommands, PageMessagesAreOnlyQueuedForTheMainThread) {
    // The handler hands over the text unread: no save has happened and no script has gone to the
    // page until the main thread dispatches it.
    on_page_message(R"({"id":1,"cmd":"saveClip"})", app_.services);
    EXPECT_EQ(app_.main_thread.posted, std::vector<std::string>{R"({"id":1,"cmd":"saveClip"})"});
    EXPECT_EQ(app_.recorder.saves, 0);
    EXPECT_TRUE(app_.page.scripts.empty());
    // When the main thread takes no more messages the text is dropped, so the count stays at the
    // one from before.
    app_.main_thread.accepts = false;
    on_page_message("dropped", app_.services);
    EXPECT_EQ(app_.main_thread.posted.size(), 1u);
}

TEST_F(PageCommands, LevelsAreThePeaksSinceTheLastCall) {
    // JSON has no NaN, and nlohmann::json writes it as null. The page therefore has to expect null
    // among the numbers.
    app_.recorder.levels = {0.5f, std::numeric_limits<float>::quiet_NaN(), 1.0f};
    EXPECT_EQ(ask(R"({"id":1,"cmd":"levels"})"),
              R"({"data":[0.5,null,1.0],"id":1,"ok":true,"type":"reply"})");
    // The first call used up the peaks, so the second reports 0.0 for each of the three sources.
    EXPECT_EQ(ask(R"({"id":2,"cmd":"levels"})"),
              R"({"data":[0.0,0.0,0.0],"id":2,"ok":true,"type":"reply"})");
    // A stopped recorder yields an empty list and not a row of zeros, which keeps "not recording"
    // apart from "silent".
    app_.recorder.is_running = false;
    EXPECT_EQ(ask(R"({"id":3,"cmd":"levels"})"), R"({"data":[],"id":3,"ok":true,"type":"reply"})");
}

// Each application with the ids a source of it is stored under and its
// icon where the desktop gives one; nothing where the system cannot record
// applications.
TEST_F(PageCommands, AudioApplicationsCarryTheirSourceIds) {
    EXPECT_EQ(ask_json(R"({"id":1,"cmd":"audioApplications"})")["data"],
              json::parse(R"({"offered":false,"except":false,"applications":[]})"));
    // Three kinds of entry: one with a name and a picture, one with neither, which is listed under
    // its id "paplay", and one whose icon "gone" has no picture behind it.
    app_.platform.applications = {
        true, false, {{"game-a", "Game A", "game"}, {"paplay", "", ""}, {"chat", "Chat", "gone"}}};
    // 2 by 2 pixels at four bytes each make the 16 bytes.
    app_.platform.icons["game"] = {2, 2, std::vector<std::uint8_t>(16, 255)};
    json data = ask_json(R"({"id":2,"cmd":"audioApplications"})")["data"];
    // Copied before the loop below strips the picture fields, because the whole entry is compared
    // again after the second request.
    const json game = data["applications"][0];
    EXPECT_EQ(game["icon"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(game["icon2x"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
    EXPECT_NE(game["icon"], game["icon2x"]);
    EXPECT_EQ(game["iconKey"].get<std::string>().empty(), false);
    // The picture fields depend on the PNG encoding, so they are removed and the rest can be
    // compared exactly. Erasing a key that an entry lacks does nothing.
    for (auto& entry : data["applications"]) {
        entry.erase("icon");
        entry.erase("icon2x");
        entry.erase("iconKey");
    }
    EXPECT_EQ(data, json::parse(R"({"offered":true,"except":false,"applications":[)"
                                R"({"name":"Game A","only":"app:game-a"},)"
                                R"({"name":"paplay","only":"app:paplay"},)"
                                R"({"name":"Chat","only":"app:chat"}]})"));
    // Asked again (the page does every 2 s): the same icons, made once.
    EXPECT_EQ(ask_json(R"({"id":3,"cmd":"audioApplications"})")["data"]["applications"][0], game);
    // A picture is asked for at 24 and at 48, the larger one for icon2x. "gone" failed at 24, so
    // 48 was not tried, and the second request did not ask for it again: failures are remembered
    // too. The empty icon name of paplay led to no request.
    EXPECT_EQ(app_.platform.icon_requests,
              (std::vector<std::string>{"game@24", "game@48", "gone@24"}));

    // Where the system can also record everything except one application, each entry carries a
    // second id with the prefix "app-except:".
    app_.platform.applications = {true, true, {{"Game.exe", "Game", ""}}};
    EXPECT_EQ(
        ask_json(R"({"id":4,"cmd":"audioApplications"})")["data"]["applications"],
        json::parse(R"([{"name":"Game","only":"app:Game.exe","except":"app-except:Game.exe"}])"));
    // The platform still names Game.exe here, but with offered off the list must come back empty.
    app_.platform.applications.offered = false;
    EXPECT_EQ(ask_json(R"({"id":5,"cmd":"audioApplications"})")["data"]["applications"],
              json::array());
}

// The pictures go to a page once: a page that names an icon's key among
// those it holds gets the key alone; a fresh page load (holding none) gets
// them all again, and a changed icon comes with a new key.
TEST_F(PageCommands, AudioApplicationIconsGoOncePerPageLoad) {
    // game and game-2 name the same icon but are different applications. That is why the list of
    // requests at the end of this test holds game@24 and game@48 twice, while Player, with an
    // empty icon name, adds nothing to it.
    app_.platform.applications = {true,
                                  true,
                                  {{"game", "Game", "game"},
                                   {"chat", "Chat", "chat"},
                                   {"player", "Player", ""},
                                   {"game-2", "Game 2", "game"}}};
    app_.platform.icons["game"] = {2, 2, std::vector<std::uint8_t>(16, 255)};
    app_.platform.icons["chat"] = {2, 2, std::vector<std::uint8_t>(16, 128)};
    app_.platform.icons["chat-new"] = {2, 2, std::vector<std::uint8_t>(16, 64)};
    // Per application: its key, or "-"; and "+" where the pictures came along.
    const auto ask_icons = [&](const std::string& held) {
        const json data =
            ask_json(R"({"id":1,"cmd":"audioApplications","icons":)" + held + "}")["data"];
        std::vector<std::string> out;
        for (const auto& entry : data["applications"]) {
            const bool has_icon = entry.contains("icon");
            // The two sizes travel together: a page that got one without the other would hold half
            // an icon under its key.
            EXPECT_EQ(has_icon, entry.contains("icon2x")) << entry;
            // For example "-" for Player, which has no key, a bare key where the page already
            // holds the pictures, and the key followed by "+" where they were sent.
            out.push_back(entry.value("iconKey", "-") + (has_icon ? "+" : ""));
        }
        return out;
    };
    const auto first = ask_icons("[]");
    ASSERT_EQ(first.size(), 4u);
    // The last character is the "+" that ask_icons added, so cutting it off leaves the key itself.
    const std::string game = first[0].substr(0, first[0].size() - 1);
    const std::string chat = first[1].substr(0, first[1].size() - 1);
    EXPECT_NE(game, chat);
    // Game 2 has its own entry (another identity) and so its own key.
    const std::string game2 = first[3].substr(0, first[3].size() - 1);
    EXPECT_EQ(first, (std::vector<std::string>{game + "+", chat + "+", "-", game2 + "+"}));

    // Several strings in braces become a JSON array, so dump gives the list of keys in the form
    // the request needs.
    const std::string all_held = json{game, chat, game2}.dump();
    EXPECT_EQ(ask_icons(all_held), (std::vector<std::string>{game, chat, "-", game2}));
    // Repeated on purpose: what the page holds is named in the request, and the same request must
    // give the same answer.
    EXPECT_EQ(ask_icons(all_held), (std::vector<std::string>{game, chat, "-", game2}));
    // Only what the page lacks is sent.
    EXPECT_EQ(ask_icons(json{game}.dump()),
              (std::vector<std::string>{game, chat + "+", "-", game2 + "+"}));
    // A reload: the page holds nothing, or says it in a form that is not a
    // list of keys; either way every picture comes again.
    for (const std::string held : {"[]", "null", R"("i1")", "[1,null,{}]"}) {
        // Equality with the first answer also shows that the keys stay the same over a reload. If
        // they changed, a page could not name what it holds.
        EXPECT_EQ(ask_icons(held), first) << held;
    }
    // No "icons" at all: the same.
    const json bare = ask_json(R"({"id":2,"cmd":"audioApplications"})")["data"]["applications"];
    // Older or simpler requests without the list must still get pictures, so a missing list is
    // read as holding nothing.
    EXPECT_TRUE(bare[0].contains("icon"));

    // Chat's icon changes: a new key with its pictures, though the page
    // names the old one.
    app_.platform.applications.applications[1].icon = "chat-new";
    const auto changed = ask_icons(all_held);
    ASSERT_EQ(changed.size(), 4u);
    // The held list contains chat's former key, which no longer matches, so the pictures come
    // along. Game is unchanged and gets its key alone.
    EXPECT_EQ(changed[1].back(), '+');
    EXPECT_NE(changed[1].substr(0, changed[1].size() - 1), chat);
    EXPECT_EQ(changed[0], game);
    // Each picture was made once throughout.
    EXPECT_EQ(app_.platform.icon_requests,
              (std::vector<std::string>{"game@24", "game@48", "chat@24", "chat@48", "game@24",
                                        "game@48", "chat-new@24", "chat-new@48"}));
}

TEST_F(PageCommands, SetStartupCountsOnlyTheValueTrue) {
    struct Case {
        std::string on;
        bool expected;
    };
    // Values that many languages take as true, such as "yes" and 1, must switch the start-up entry
    // off. The closing true row shows that it can be switched on again afterwards.
    const Case cases[] = {{"true", true},   {R"("yes")", false}, {"1", false},
                          {"false", false}, {"null", false},     {"true", true}};
    for (const auto& c : cases) {
        const json reply = ask_json(R"({"id":1,"cmd":"setStartup","on":)" + c.on + "}");
        // Both sides are checked: the value handed to the start-up service and the state the page
        // reads back in the reply.
        EXPECT_EQ(app_.startup.sets.back(), c.expected) << c.on;
        EXPECT_EQ(reply["data"]["startWithWindows"], c.expected) << c.on;
    }
    // A missing "on" is not ignored: it reaches the service as false.
    ask_json(R"({"id":1,"cmd":"setStartup"})");
    EXPECT_FALSE(app_.startup.sets.back());
}

// --- setConfig ---

TEST_F(PageCommands, SetConfigWithAnEmptyObjectRestoresTheDefaults) {
    // Moves three settings away from their defaults first, so that the restore has something to
    // change.
    app_.state.config.fps = 30;
    app_.state.config.hotkey = "Ctrl+F9";
    app_.state.config.audio_sources.clear();
    // Fields that the request leaves out take their default values and do not keep the current
    // ones. A page must therefore send its full settings when it wants to change just one.
    const json reply = ask_json(R"({"id":9,"cmd":"setConfig","config":{}})");
    EXPECT_EQ(app_.state.config, Config{});
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["data"]["config"], config_to_json(Config{}));
    // The frame rate and the audio sources differ from before, which calls for one restart. The
    // hotkey differs too and is registered again as the default Alt+F10.
    EXPECT_EQ(app_.recorder.restarts, 1);
    EXPECT_EQ(app_.hotkey.registered, std::vector<std::string>{"Alt+F10"});
    EXPECT_EQ(app_.clips_folder.get(), clips_dir(Config{}));
    EXPECT_TRUE(std::filesystem::exists(app_.services.settings_file));
}

TEST_F(PageCommands, SetConfigWithOnlyAVolumeChangeSetsVolumesWithoutRestart) {
    // Starting from the current settings leaves the two edits below as the sole differences, so
    // whatever the fakes record was caused by them.
    json config = config_to_json(app_.state.config);
    config["audio_sources"][1]["volume"] = 2.5;
    config["audio_sources"][0]["name"] = "Speakers";
    const json reply = ask_json(json{{"id", 1}, {"cmd", "setConfig"}, {"config", config}}.dump());
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(app_.recorder.restarts, 0);
    // The new volume reaches the running recorder through a single update that carries the whole
    // configuration, so the replay recorded so far need not be given up for it.
    ASSERT_EQ(app_.recorder.volume_updates.size(), 1u);
    EXPECT_EQ(app_.recorder.volume_updates[0].audio_sources[1].volume, 2.5f);
    EXPECT_TRUE(app_.hotkey.registered.empty());
    EXPECT_EQ(app_.state.config.audio_sources[0].name, "Speakers");
    // One tip refresh without a restart; a change that restarts recording refreshes it twice.
    EXPECT_EQ(app_.shell.tray_tips, 1);
}

TEST_F(PageCommands, SetConfigWithOnlyTheHotkeyReRegistersIt) {
    json config = config_to_json(app_.state.config);
    config["hotkey"] = "Ctrl+Shift+S";
    // The fake now turns the key down. The failure has to show in state.hotkey_ok and again in the
    // state that the reply carries, which is how the page learns of it.
    app_.hotkey.succeeds = false;
    const json reply = ask_json(json{{"id", 1}, {"cmd", "setConfig"}, {"config", config}}.dump());
    EXPECT_EQ(app_.hotkey.registered, std::vector<std::string>{"Ctrl+Shift+S"});
    EXPECT_EQ(app_.recorder.restarts, 0);
    EXPECT_FALSE(app_.state.hotkey_ok);
    EXPECT_EQ(reply["data"]["hotkeyOk"], false);
}

TEST_F(PageCommands, SetConfigRefusesHotkeysThatClashAndKeepsTheOldSettings) {
    json config = config_to_json(app_.state.config);
    // "alt+f10" equals the default main hotkey "Alt+F10" once case is ignored, so the two actions
    // would share one key.
    config["save_lengths"] = json::array({{{"seconds", 30}, {"hotkey", "alt+f10"}}});
    const json reply = ask_json(json{{"id", 1}, {"cmd", "setConfig"}, {"config", config}}.dump());
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["error"],
              "alt+f10 is set for both \"Save replay\" and \"Save last 30 s\": pick a different "
              "hotkey for one of them.");
    // The check comes before anything is applied: neither the new length nor a hotkey registration
    // may be left behind by a refused change.
    EXPECT_TRUE(app_.state.config.save_lengths.empty());
    EXPECT_TRUE(app_.hotkey.registered.empty());
}

// The desktop's shortcuts hear of every change (they name the lengths, and
// decide themselves whether to bind anew).
TEST_F(PageCommands, SetConfigRegistersTheExtraHotkeysOnlyWhenTheyChange) {
    json config = config_to_json(app_.state.config);
    // First of three changes: it adds an extra hotkey, the second alters a length alone, and the
    // third sets the mark hotkey.
    config["save_lengths"] = json::array({{{"seconds", 30}, {"hotkey", "Alt+F7"}}});
    ask_json(json{{"id", 1}, {"cmd", "setConfig"}, {"config", config}}.dump());
    config["save_lengths"][0]["seconds"] = 45;  // the length alone: no new registration
    ask_json(json{{"id", 2}, {"cmd", "setConfig"}, {"config", config}}.dump());
    config["mark_hotkey"] = "Alt+F8";
    ask_json(json{{"id", 3}, {"cmd", "setConfig"}, {"config", config}}.dump());
    // Three changes, two registrations. Each list holds the hotkeys of the save lengths followed
    // by the mark hotkey, with "" where that one is unset, so the first is {"Alt+F7", ""}.
    EXPECT_EQ(app_.hotkey.extras,
              (std::vector<std::vector<std::string>>{{"Alt+F7", ""}, {"Alt+F7", "Alt+F8"}}));
    // The desktop shortcuts were told about all three, including the step from 30 to 45 seconds
    // that registered no hotkey.
    ASSERT_EQ(app_.hotkey.desktop_shortcuts.size(), 3u);
    EXPECT_EQ(app_.hotkey.desktop_shortcuts[1].save_lengths,
              (std::vector<SaveLength>{{45, "Alt+F7"}}));
    EXPECT_EQ(app_.hotkey.desktop_shortcuts[2].mark_hotkey, "Alt+F8");
}

TEST_F(PageCommands, SaveLastAsksTheRecorderForThatLength) {
    EXPECT_EQ(ask_json(R"({"id":1,"cmd":"saveLast","seconds":30})")["ok"], true);
    // One below the lower limit, one above the upper limit, a number sent as a string, and no
    // number at all. All four get the same text.
    for (const char* bad :
         {R"({"id":2,"cmd":"saveLast","seconds":4})", R"({"id":3,"cmd":"saveLast","seconds":301})",
          R"({"id":4,"cmd":"saveLast","seconds":"30"})", R"({"id":5,"cmd":"saveLast"})"}) {
        EXPECT_EQ(ask_json(bad)["error"], "seconds must be a whole number from 5 to 300") << bad;
    }
    // A replay on disk offers lengths up to an hour.
    app_.state.config.replay_storage = "disk";
    EXPECT_EQ(ask_json(R"({"id":7,"cmd":"saveLast","seconds":1800})")["ok"], true);
    EXPECT_EQ(ask_json(R"({"id":8,"cmd":"saveLast","seconds":3601})")["error"],
              "seconds must be a whole number from 5 to 3600");
    // The refused lengths did not reach the recorder: 30 and 1800 are the two accepted requests.
    EXPECT_EQ(app_.recorder.saved_lengths, (std::vector<std::uint32_t>{30, 1800}));
    EXPECT_EQ(ask_json(R"({"id":6,"cmd":"markMoment"})")["ok"], true);
    EXPECT_EQ(app_.recorder.marks, 1);
}

TEST_F(PageCommands, TheStateReportShowsTheClipsFolderAgainstItsLimit) {
    // Without the set-up below, the report leaves clipsFolder out altogether, so the page has to
    // treat it as optional.
    EXPECT_FALSE(ask_json(R"({"id":1,"cmd":"getState"})")["data"].contains("clipsFolder"));
    std::filesystem::create_directories(app_.clips());
    test::write_file(app_.clips() / "Glintora 2026-05-01 18-30-00.mp4", std::string(1000, 'x'));
    // This file does not carry the name pattern of a clip but still counts: 1000 + 500 gives the
    // 1500 bytes expected below.
    test::write_file(app_.clips() / "holiday.mp4", std::string(500, 'x'));
    // Gigabytes are decimal here: 20 becomes a limit of 20,000,000,000 bytes.
    app_.state.config.clips_folder_max_gb = 20;
    app_.state.cleanup_problem = "Clips were not moved to the Trash: no bin";
    const json folder = ask_json(R"({"id":2,"cmd":"getState"})")["data"]["clipsFolder"];
    EXPECT_EQ(folder, (json{{"bytes", 1500},
                            {"limitBytes", 20'000'000'000ull},
                            {"problem", "Clips were not moved to the Trash: no bin"}}));
}

TEST_F(PageCommands, SetConfigNormalisesAndRestartsForRecordingChanges) {
    json config = config_to_json(app_.state.config);
    // Numbers out of range are pulled to the nearest limit and not refused: 1000 frames per second
    // becomes 240, and a clip of 1 second becomes 5.
    config["fps"] = 1000;
    config["clip_seconds"] = 1;
    const json reply = ask_json(json{{"id", 1}, {"cmd", "setConfig"}, {"config", config}}.dump());
    EXPECT_EQ(app_.state.config.fps, 240u);
    EXPECT_EQ(app_.state.config.clip_seconds, 5u);
    // The reply carries the corrected value, so the page can show what is really in force.
    EXPECT_EQ(reply["data"]["config"]["fps"], 240);
    EXPECT_EQ(app_.recorder.restarts, 1);
    // The restart already takes the new configuration, so no separate volume update follows it.
    EXPECT_TRUE(app_.recorder.volume_updates.empty());
    EXPECT_EQ(app_.shell.tray_tips, 2);  // after the restart, and after every change
}

TEST_F(PageCommands, TheTraysTipNamesTheDesktopsKeyWhereItBoundTheSave) {
    app_.platform.desktop_triggers = {{"save-replay", "Save the replay", "Super+S"}};
    json config = config_to_json(app_.state.config);
    // Flipping this setting is a change whatever its default is, and it needs no restart. The tip
    // must pick up the desktop's key from an ordinary change.
    config["play_sound_on_save"] = !app_.state.config.play_sound_on_save;
    (void)ask_json(json{{"id", 1}, {"cmd", "setConfig"}, {"config", config}}.dump());
    EXPECT_EQ(app_.shell.tray_tip_desktop, app_.platform.desktop_triggers);
}

TEST_F(PageCommands, SetConfigWithAWrongTypeChangesNothing) {
    const Config before = app_.state.config;
    // Unlike a number that is merely too large, these are refused: a wrong type, a negative value,
    // the codec name in capitals, a config that is no object or is missing, and an audio source
    // with nothing but an id.
    for (const std::string body :
         {R"("config":{"fps":"60"})", R"("config":{"fps":-1})", R"("config":{"codec":"H264"})",
          R"("config":[])", R"("config":null)", R"("other":{})",
          R"("config":{"audio_sources":[{"id":"x"}]})"}) {
        const json reply = ask_json(R"({"id":3,"cmd":"setConfig",)" + body + "}");
        EXPECT_EQ(reply["ok"], false) << body;
        EXPECT_TRUE(reply["error"].get<std::string>().starts_with("Invalid settings: ")) << body;
        // The prefix "Invalid settings: " is 18 characters long, so anything longer means that a
        // reason follows it.
        EXPECT_GT(reply["error"].get<std::string>().size(), 18u) << body;
    }
    EXPECT_EQ(app_.state.config, before);
    // Not even the settings file was created. A refusal has to come before the first side effect,
    // or the file and the running program could disagree.
    EXPECT_FALSE(std::filesystem::exists(app_.services.settings_file));
    EXPECT_EQ(app_.recorder.restarts, 0);
    EXPECT_TRUE(app_.recorder.volume_updates.empty());
    EXPECT_TRUE(app_.hotkey.registered.empty());
    EXPECT_EQ(app_.shell.tray_tips, 0);
}

// Clips written inside the hidden folder of the clips' own files would
// mix with them: a hand-typed path there is refused.
TEST_F(PageCommands, SetConfigRefusesTheHiddenGlintoraFolderAsTheClipsFolder) {
    const Config before = app_.state.config;
    // The folder itself, the same with a trailing slash, and a folder below it with spaces around
    // the path: trimming and tidying must happen before the comparison.
    for (const std::string folder :
         {"/videos/.glintora", "/videos/.glintora/", " /videos/.glintora/x "}) {
        const json reply = ask_json(
            json{{"id", 1}, {"cmd", "setConfig"}, {"config", {{"output_dir", folder}}}}.dump());
        EXPECT_EQ(reply["ok"], false) << folder;
        EXPECT_EQ(reply["error"],
                  "The clips folder cannot be the hidden .glintora folder, which holds the "
                  "clips' own files: choose another folder.")
            << folder;
    }
    EXPECT_EQ(app_.state.config, before);
    // Sharing the first letters is not enough for a refusal. ".glintora-old" is another folder, so
    // whole path components must be compared and not a text prefix.
    const json fine = ask_json(
        json{{"id", 1}, {"cmd", "setConfig"}, {"config", {{"output_dir", "/videos/.glintora-old"}}}}
            .dump());
    EXPECT_EQ(fine["ok"], true);
}

TEST_F(PageCommands, SetConfigThatCannotBeSavedStillApplies) {
    // A plain file occupies the place of the settings folder, which makes writing the settings
    // fail without touching any permissions.
    test::write_file(app_.dir / "settings", "a file where the folder should be");
    open_log_in(app_.dir.path());
    const json reply = ask_json(R"({"id":1,"cmd":"setConfig","config":{"fps":30}})");
    // Closed before the log is read back below, and so that it does not stay open in this test's
    // folder.
    close_log();
    // A failed write goes to the log and not into the reply. The change itself stays in force for
    // the running program.
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(app_.state.config.fps, 30u);
    EXPECT_NE(test::read_file(app_.dir / "glintora.log").find("could not save settings: "),
              std::string::npos);
}

// The settings file edited by hand while the program runs: the program
// takes the edit as a change in the window would, never writes it back,
// and a later change in the window goes on top of it instead of over it.
TEST_F(PageCommands, AHandEditOfTheSettingsFileIsAppliedAndNeverOverwritten) {
    // The program's own write is no hand edit.
    ask_json(R"({"id":1,"cmd":"setConfig","config":{"fps":60,"clip_seconds":90}})");
    // The set-up above has already restarted the recorder and sent a reply, so later counts are
    // taken relative to these two.
    const int restarts = app_.recorder.restarts;
    const std::size_t messages = app_.page.messages().size();
    // The file still holds what the program itself wrote, so there is nothing to reload.
    EXPECT_FALSE(reload_hand_edited_settings(app_.state, app_.services));

    // Half-way through an edit the file does not parse: nothing happens.
    test::write_file(app_.services.settings_file, "clip_seconds = \n");
    EXPECT_FALSE(reload_hand_edited_settings(app_.state, app_.services));
    // The 90 seconds stay. Falling back to defaults on a half-typed line would restart recording
    // with settings nobody chose.
    EXPECT_EQ(app_.state.config.clip_seconds, 90u);

    // The finished edit: recording restarts with it, the page hears of it,
    // and the file stays as the user wrote it.
    const std::string edited = "clip_seconds = 30\nfps = 60\nhotkey = \"Ctrl+F9\"\n";
    test::write_file(app_.services.settings_file, edited);
    EXPECT_TRUE(reload_hand_edited_settings(app_.state, app_.services));
    EXPECT_EQ(app_.state.config.clip_seconds, 30u);
    EXPECT_EQ(app_.state.config.hotkey, "Ctrl+F9");
    EXPECT_EQ(app_.recorder.restarts, restarts + 1);
    EXPECT_EQ(app_.hotkey.registered.back(), "Ctrl+F9");
    // One message went out without a request: a "state" event and not a reply, so it has no id to
    // match.
    ASSERT_EQ(app_.page.messages().size(), messages + 1);
    const json event = json::parse(app_.page.messages().back());
    EXPECT_EQ(event["type"], "state");
    EXPECT_EQ(event["data"]["config"]["clip_seconds"], 30);
    // Compared as text: the hand-written file has just three lines, and writing the settings back
    // would put the program's own form in their place.
    EXPECT_EQ(test::read_file(app_.services.settings_file), edited);
    // The edit has been taken in, so looking again must not restart recording a second time.
    EXPECT_FALSE(reload_hand_edited_settings(app_.state, app_.services));

    // Another hand edit the program has not seen yet, then a change in the
    // window made from the older settings: both survive.
    test::write_file(app_.services.settings_file,
                     "clip_seconds = 120\nfps = 60\nhotkey = \"Ctrl+F9\"\n");
    // There is no reload in between, so the page still says 30 while the file says 120. Compared
    // with the program's settings the page changed just fps, from 60 to 30, so that field goes on
    // top of the file and its 120 seconds stay.
    json page_config = config_to_json(app_.state.config);  // the page's view: 30 s
    page_config["fps"] = 30;
    const json reply =
        ask_json(json{{"id", 2}, {"cmd", "setConfig"}, {"config", page_config}}.dump());
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(app_.state.config.clip_seconds, 120u);
    EXPECT_EQ(app_.state.config.fps, 30u);
    // The file must hold both changes as well, or the next start would bring one of them back to
    // its older value.
    const auto saved = read_config_file(app_.services.settings_file);
    EXPECT_EQ(saved.config.clip_seconds, 120u);
    EXPECT_EQ(saved.config.fps, 30u);
}

TEST(RecordingSettings, OnlyRecordingRelevantFieldsCount) {
    const Config base;
    // Applies one change to a fresh copy of the defaults, so every line below tests a single field
    // on its own.
    const auto differs = [&](auto change) {
        Config changed = base;
        change(changed);
        return recording_settings_differ(base, changed);
    };
    EXPECT_TRUE(differs([](Config& c) { c.monitor = 1; }));
    EXPECT_TRUE(differs([](Config& c) { c.clip_seconds = 400; }));
    EXPECT_TRUE(differs([](Config& c) { c.fps = 30; }));
    EXPECT_TRUE(differs([](Config& c) { c.bitrate_kbps = 1000; }));
    EXPECT_TRUE(differs([](Config& c) { c.output_height = 720; }));
    EXPECT_TRUE(differs([](Config& c) { c.codec = "hevc"; }));
    EXPECT_TRUE(differs([](Config& c) { c.audio_bitrate_kbps = 96; }));
    EXPECT_TRUE(differs([](Config& c) { c.separate_audio_tracks = true; }));
    EXPECT_TRUE(differs([](Config& c) { c.audio_sources[0].id = "sink"; }));
    // Order counts: the same two sources swapped are a different recording setup.
    EXPECT_TRUE(differs([](Config& c) { std::swap(c.audio_sources[0], c.audio_sources[1]); }));
    EXPECT_TRUE(differs([](Config& c) { c.audio_sources.pop_back(); }));
    EXPECT_FALSE(differs([](Config& c) { c.hotkey = "F9"; }));
    EXPECT_FALSE(differs([](Config& c) { c.output_dir = "elsewhere"; }));
    EXPECT_FALSE(differs([](Config& c) { c.play_sound_on_save = false; }));
    // The name and the volume of a source do not count although its id does. A volume change is
    // passed to the running recorder instead.
    EXPECT_FALSE(differs([](Config& c) { c.audio_sources[0].name = "Speakers"; }));
    EXPECT_FALSE(differs([](Config& c) { c.audio_sources[1].volume = 0.0f; }));
}

// --- export ---

class ExportCommand : public PageCommands {
  protected:
    // One byte is enough: these tests look at the queued job and the replies, not at an exported
    // video.
    void SetUp() override { test::write_file(app_.clips() / "clip.mp4", "x"); }
};

TEST_F(ExportCommand, ArgumentRules) {
    // Stands for "to the end of the clip": a request without a usable end gets the largest double.
    constexpr double kEnd = std::numeric_limits<double>::max();
    struct Case {
        std::string arguments;
        double start;
        double end;
        // A crop needs x, y, w and h as whole numbers from 0 that fit 32 bits. With 640.5, -1,
        // 4294967296 or a missing h the whole crop is dropped and the export goes ahead without
        // one.
        std::optional<CropRect> crop;
        // A name of nothing but spaces counts as none. Otherwise the text is passed on as typed,
        // with the spaces around it.
        std::optional<std::string> output_name;
        // Entries that are not numbers are left out and the rest are held between 0 and 4, so
        // [1,"a",0.5,9] becomes 1, 0.5, 4.
        std::vector<float> volumes;
        // In bytes, from decimal megabytes: 12.5 becomes 12,500,000. 0 is what a missing maxMb or
        // one of the wrong type gives.
        std::uint64_t max_bytes = 0;
        std::vector<bool> in_mix = {};
    };
    const Case cases[] = {
        {R"("maxMb":10)", 0.0, kEnd, std::nullopt, std::nullopt, {}, 10'000'000},
        {R"("maxMb":12.5)", 0.0, kEnd, std::nullopt, std::nullopt, {}, 12'500'000},
        {R"("maxMb":0)", 0.0, kEnd, std::nullopt, std::nullopt, {}, 0},
        {R"("maxMb":"10")", 0.0, kEnd, std::nullopt, std::nullopt, {}, 0},
        {R"("start":1.5,"end":4)", 1.5, 4.0, std::nullopt, std::nullopt, {}},
        {R"("start":2)", 2.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("start":"3","end":"9")", 0.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("start":null,"end":true)", 0.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("crop":{"x":0,"y":8,"w":640,"h":360})",
         0.0,
         kEnd,
         CropRect{0, 8, 640, 360},
         std::nullopt,
         {}},
        {R"("crop":{"x":0,"y":0,"w":640.5,"h":360})", 0.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("crop":{"x":-1,"y":0,"w":640,"h":360})", 0.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("crop":{"x":0,"y":0,"w":4294967296,"h":360})",
         0.0,
         kEnd,
         std::nullopt,
         std::nullopt,
         {}},
        {R"("crop":{"x":0,"y":0,"w":640})", 0.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("crop":[0,0,640,360])", 0.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("volumes":[1,"a",0.5,9])", 0.0, kEnd, std::nullopt, std::nullopt, {1.0f, 0.5f, 4.0f}},
        {R"("volumes":[-2,1e300,null])", 0.0, kEnd, std::nullopt, std::nullopt, {0.0f, 4.0f}},
        {R"("volumes":0.5)", 0.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("inMix":[true,false])", 0.0, kEnd, std::nullopt, std::nullopt, {}, 0, {true, false}},
        {R"("inMix":null)", 0.0, kEnd, std::nullopt, std::nullopt, {}, 0, {}},
        {R"("outName":"  my cut ")", 0.0, kEnd, std::nullopt, "  my cut ", {}},
        {R"("outName":"   ")", 0.0, kEnd, std::nullopt, std::nullopt, {}},
        {R"("outName":42)", 0.0, kEnd, std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // Every row starts an export, and nothing here reports an outcome. Without clearing the
        // flag the second row would be refused as already running.
        app_.exports.jobs.clear();
        app_.state.export_running = false;
        const std::string request =
            R"({"id":12,"cmd":"export","name":"clip.mp4",)" + c.arguments + "}";
        EXPECT_EQ(ask(request), std::nullopt) << "no reply until the export ends: " << request;
        ASSERT_EQ(app_.exports.jobs.size(), 1u) << request;
        const ExportJob& job = app_.exports.jobs[0];
        EXPECT_EQ(job.source, app_.clips() / "clip.mp4");
        // The job carries the request's id because the reply is sent later, from the outcome, when
        // the request itself is gone.
        EXPECT_EQ(job.request_id, 12u);
        EXPECT_EQ(job.start, c.start) << request;
        EXPECT_EQ(job.end, c.end) << request;
        EXPECT_EQ(job.crop, c.crop) << request;
        EXPECT_EQ(job.output_name, c.output_name) << request;
        EXPECT_EQ(job.volumes, c.volumes) << request;
        EXPECT_EQ(job.max_bytes, c.max_bytes) << request;
        EXPECT_EQ(job.in_mix, c.in_mix) << request;
        EXPECT_TRUE(app_.state.export_running);
    }
}

TEST_F(ExportCommand, RefusalsAndTheirTexts) {
    struct Case {
        std::string request;
        std::string reply;
    };
    // Unlike a bad start, crop or volume, which is ignored, these stop the export: a clip name
    // that is missing, not a string or contains a path, an output name with no letters or digits,
    // and a malformed inMix.
    const Case cases[] = {
        {R"({"id":1,"cmd":"export","name":"../clip.mp4"})",
         R"({"error":"Invalid clip name","id":1,"ok":false,"type":"reply"})"},
        {R"({"id":2,"cmd":"export"})",
         R"({"error":"Invalid clip name","id":2,"ok":false,"type":"reply"})"},
        {R"({"id":3,"cmd":"export","name":7})",
         R"({"error":"Invalid clip name","id":3,"ok":false,"type":"reply"})"},
        {R"({"id":4,"cmd":"export","name":"clip.mp4","outName":"??? .mp4"})",
         R"({"error":"Please enter a name with letters or numbers.","id":4,"ok":false,"type":"reply"})"},
        // A choice per source that is not one would shift the others.
        {R"({"id":5,"cmd":"export","name":"clip.mp4","inMix":[true,1]})",
         R"({"error":"What is in the mix must be a list of true or false per source.","id":5,"ok":false,"type":"reply"})"},
        {R"({"id":6,"cmd":"export","name":"clip.mp4","inMix":"all"})",
         R"({"error":"What is in the mix must be a list of true or false per source.","id":6,"ok":false,"type":"reply"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.request), c.reply) << c.request;
    }
    // A refusal must leave the flag clear as well, or the next valid request would be turned away.
    EXPECT_TRUE(app_.exports.jobs.empty());
    EXPECT_FALSE(app_.state.export_running);
}

TEST_F(ExportCommand, OneAtATimeUntilTheOutcomeArrives) {
    const std::string request = R"({"id":5,"cmd":"export","name":"clip.mp4"})";
    EXPECT_EQ(ask(request), std::nullopt);
    // The second request is answered at once under its own id, 6, and leaves the running job
    // alone.
    EXPECT_EQ(ask(R"({"id":6,"cmd":"export","name":"clip.mp4"})"),
              R"({"error":"An export is already running.","id":6,"ok":false,"type":"reply"})");
    EXPECT_EQ(app_.exports.jobs.size(), 1u);

    export_notify(ExportProgress{0.5f}, app_.state, app_.services);
    EXPECT_EQ(app_.page.messages().back(), R"({"progress":0.5,"type":"exportProgress"})");
    // Infinity has no JSON form and arrives as null, so the page must cope with progress that is
    // not a number.
    export_notify(ExportProgress{std::numeric_limits<float>::infinity()}, app_.state,
                  app_.services);
    EXPECT_EQ(app_.page.messages().back(), R"({"progress":null,"type":"exportProgress"})");
    // Progress does not end the export: the flag stays set until an outcome arrives.
    EXPECT_TRUE(app_.state.export_running);

    // The outcome brings the id of the request that started the export, so this is the late reply
    // to id 5.
    export_notify(ExportOutcome{5, std::string("clip (edit).mp4"), {}}, app_.state, app_.services);
    EXPECT_EQ(app_.page.messages().back(),
              R"({"data":"clip (edit).mp4","id":5,"ok":true,"type":"reply"})");
    EXPECT_FALSE(app_.state.export_running);
    // A note for the user travels beside the name.
    export_notify(ExportOutcome{5, std::string("short (edit).mp4"),
                                "The clip ends at 29.9 s; exported to there."},
                  app_.state, app_.services);
    EXPECT_EQ(app_.page.messages().back(),
              R"({"data":"short (edit).mp4","id":5,)"
              R"("note":"The clip ends at 29.9 s; exported to there.","ok":true,"type":"reply"})");

    // Accepted again, because the outcome cleared the flag. Export ids are kept as numbers, so
    // unlike other commands this one cannot echo "seven": its reply comes back under id 0.
    EXPECT_EQ(ask(R"({"id":"seven","cmd":"export","name":"clip.mp4"})"), std::nullopt);
    EXPECT_EQ(app_.exports.jobs.back().request_id, 0u) << "a string id has numeric id 0";
    open_log_in(app_.dir.path());
    // A failed export takes the same way back as a finished one: an error reply to the page and a
    // cleared flag, with the reason also written to the log.
    export_notify(ExportOutcome{0, Error{"The selection is too short."}, {}}, app_.state,
                  app_.services);
    close_log();
    EXPECT_EQ(app_.page.messages().back(),
              R"({"error":"The selection is too short.","id":0,"ok":false,"type":"reply"})");
    EXPECT_NE(test::read_file(app_.dir / "glintora.log")
                  .find("export failed: The selection is too short."),
              std::string::npos);
    EXPECT_FALSE(app_.state.export_running);
}

TEST_F(ExportCommand, AThreadThatCannotStartClearsTheFlag) {
    // The fake fails to start the job, so no outcome will ever arrive to clear the flag. The
    // command has to clear it itself and reply at once, or every later export would be refused as
    // already running.
    app_.exports.failure = "Resource temporarily unavailable";
    EXPECT_EQ(ask(R"({"id":1,"cmd":"export","name":"clip.mp4"})"),
              R"({"error":"Resource temporarily unavailable","id":1,"ok":false,"type":"reply"})");
    EXPECT_FALSE(app_.state.export_running);
}

}  // namespace
}  // namespace glintora
