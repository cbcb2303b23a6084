/*
 * Tests the page commands that deal with clips, from the JSON request to the JSON reply. Each
 * request goes through dispatch against a FakeApp, whose clips folder is a real one and whose
 * shell records what it was asked to show, open or trash. The tests then compare the reply, the
 * shell's records and the files left on disk. Many replies are compared as whole strings, so a new
 * or renamed field in a reply breaks them.
 */
#include "page/clip_commands.h"

#include "saving/clip_info.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/utf8_text.h"
#include "page/clip_protocol.h"
#include "page/page_commands.h"
#include "saving/sidecar.h"
#include "support/fake_app_services.h"

namespace glintora {
namespace {

using nlohmann::json;
using test::FakeApp;
using test::write_file;

// The file clock's epoch is not fixed by the standard, so the Unix time is converted through the
// system clock instead of being used as a count directly.
void touch(const std::filesystem::path& path, std::int64_t unix_seconds) {
    std::filesystem::last_write_time(
        path, std::chrono::file_clock::from_sys(
                  std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds))));
}

// Writes only the list of sources; a test that needs the audio files themselves adds them.
void write_sources(const std::filesystem::path& clip, const Sidecar& sidecar) {
    std::filesystem::create_directories(sidecar_dir(clip));
    write_file(sidecar_dir(clip) / "sources.json", sidecar_json(sidecar));
}

class ClipCommands : public ::testing::Test {
  protected:
    // Gives the newest message on the page, so the reply has to be posted by the time dispatch
    // returns. The text is empty only as long as no message has been posted at all.
    std::string ask(std::string_view request) {
        dispatch(request, app_.state, app_.services);
        return app_.page.messages().empty() ? std::string() : app_.page.messages().back();
    }

    FakeApp app_;
};

TEST_F(ClipCommands, ListClipsRepliesNewestFirstWithSizesAndTimes) {
    // The capital extension must be accepted, while c.mkv and the .glintora folder below must not
    // show up in the list.
    write_file(app_.clips() / "A.MP4", "aaaa");
    touch(app_.clips() / "A.MP4", 1'700'000'000);
    write_file(app_.clips() / "b.mp4", "bb");
    touch(app_.clips() / "b.mp4", 1'700'000'500);
    write_file(app_.clips() / "c.mkv", "c");
    const auto accented = app_.clips() / path_from_utf8_lossy("it's \xC3\xA9.mp4");
    write_file(accented, "e");
    touch(accented, 1'600'000'000);
    std::filesystem::create_directories(app_.clips() / ".glintora" / "b");
    // Keys come out in alphabetical order because nlohmann::json keeps objects sorted. The line
    // with the accented name is an ordinary literal, since a raw one would not turn \xC3\xA9 into
    // bytes.
    EXPECT_EQ(ask(R"({"id":1,"cmd":"listClips"})"),
              R"({"data":[{"keep":false,"modified":1700000500,"name":"b.mp4","size":2},)"
              R"({"keep":false,"modified":1700000000,"name":"A.MP4","size":4},)"
              "{\"keep\":false,\"modified\":1600000000,\"name\":\"it's \xC3\xA9.mp4\",\"size\":1}],"
              R"("id":1,"ok":true,"type":"reply"})");
    // A folder that does not exist is an empty list, not an error.
    std::filesystem::remove_all(app_.clips());
    EXPECT_EQ(ask(R"({"id":2,"cmd":"listClips"})"),
              R"({"data":[],"id":2,"ok":true,"type":"reply"})");
}

TEST_F(ClipCommands, TheListCarriesEachClipsAppMarkersAndStarWhichSetKeepChanges) {
    const auto clip = app_.clips() / "Firefox 2026-05-01 18-30-00.mp4";
    write_file(clip, "mp4");
    touch(clip, 1'700'000'000);
    // Written after touch, yet the reply below still gives the time from touch and the 3 bytes of
    // "mp4", so the clip's information is kept without altering the clip file.
    ASSERT_TRUE(write_clip_info(clip, ClipInfo{"Firefox", {1500, 20'000}, false, ""}));
    EXPECT_EQ(ask(R"({"id":1,"cmd":"listClips"})"),
              R"({"data":[{"app":"Firefox","keep":false,"markers":[1500,20000],)"
              R"("modified":1700000000,"name":"Firefox 2026-05-01 18-30-00.mp4","size":3}],)"
              R"("id":1,"ok":true,"type":"reply"})");

    EXPECT_EQ(
        ask(R"({"id":2,"cmd":"setKeep","name":"Firefox 2026-05-01 18-30-00.mp4","keep":true})"),
        R"({"data":null,"id":2,"ok":true,"type":"reply"})");
    // Only the star differs from what was written above; the application and the markers must
    // survive the change.
    EXPECT_EQ(read_clip_info(clip), (ClipInfo{"Firefox", {1500, 20'000}, true, ""}));
    EXPECT_EQ(ask(R"({"id":3,"cmd":"setKeep","name":"../x.mp4","keep":true})"),
              R"({"error":"Invalid clip name","id":3,"ok":false,"type":"reply"})");
    // The number 1 is not accepted for true, and the refused requests leave the star as it was.
    EXPECT_EQ(ask(R"({"id":4,"cmd":"setKeep","name":"Firefox 2026-05-01 18-30-00.mp4","keep":1})"),
              R"({"error":"keep must be true or false","id":4,"ok":false,"type":"reply"})");
    EXPECT_TRUE(read_clip_info(clip).keep);
}

TEST_F(ClipCommands, RefusedNamesFailAndStartNothing) {
    for (const std::string command : {"showClip", "deleteClip", "clipAudio"}) {
        // These are pieces of JSON, quotes included, so that 5 and null can stand where a string
        // belongs. Two dots are refused even inside a name, and "a\\b.mp4" reaches the command as
        // a name with one backslash.
        for (const std::string name : {R"("a/b.mp4")", R"("..")", R"("x..y.mp4")", R"("a\\b.mp4")",
#ifdef _WIN32
                                       R"("c:x.mp4")",
#endif
                                       R"("")", "5", "null"}) {
            const std::string request =
                R"({"id":1,"cmd":")" + command + R"(","name":)" + name + "}";
            EXPECT_EQ(ask(request),
                      R"({"error":"Invalid clip name","id":1,"ok":false,"type":"reply"})")
                << request;
        }
        // A request with no name at all gets the same answer as a bad one.
        EXPECT_EQ(ask(R"({"id":1,"cmd":")" + command + R"("})"),
                  R"({"error":"Invalid clip name","id":1,"ok":false,"type":"reply"})");
    }
    EXPECT_TRUE(app_.shell.shown.empty());
    EXPECT_TRUE(app_.shell.trashed.empty());
}

TEST_F(ClipCommands, ShowClipHandsTheResolvedPathToTheShell) {
    // The clip does not exist, and the request is still passed on and answered with ok; showClip
    // leaves that question to the shell.
    EXPECT_EQ(ask(R"({"id":1,"cmd":"showClip","name":"not there.mp4"})"),
              R"({"data":null,"id":1,"ok":true,"type":"reply"})");
    EXPECT_EQ(app_.shell.shown, std::vector<std::filesystem::path>{app_.clips() / "not there.mp4"});
}

TEST_F(ClipCommands, DeleteClipRemovesTheSidecarFolderOnlyAfterTheClip) {
    const auto clip = app_.clips() / "Glintora 2025-01-31 09-05-07.mp4";
    write_file(clip, "x");
    write_sources(clip, Sidecar{1, {{"Desktop Audio", "0.aac", 0}, {"Mic", "1.aac", 0}}});
    write_file(sidecar_dir(clip) / "0.aac", "a");

    // Any code but 0 makes the fake shell report a failure. The per-source files must then stay,
    // or the clip that is still there would lose its audio tracks.
    app_.shell.trash_code = 1223;
    EXPECT_EQ(
        ask(R"({"id":1,"cmd":"deleteClip","name":"Glintora 2025-01-31 09-05-07.mp4"})"),
        R"({"error":"Couldn't delete the clip (error 1223).","id":1,"ok":false,"type":"reply"})");
    EXPECT_TRUE(std::filesystem::exists(sidecar_dir(clip)));

    app_.shell.trash_code = 0;
    EXPECT_EQ(ask(R"({"id":2,"cmd":"deleteClip","name":"Glintora 2025-01-31 09-05-07.mp4"})"),
              R"({"data":null,"id":2,"ok":true,"type":"reply"})");
    EXPECT_FALSE(std::filesystem::exists(clip));
    EXPECT_FALSE(std::filesystem::exists(sidecar_dir(clip)));
    // Only the folder of this clip goes; the shared parent stays for the other clips.
    EXPECT_TRUE(std::filesystem::exists(app_.clips() / ".glintora"));

    // A clip without per-source files is deleted just as well.
    write_file(app_.clips() / "plain.mp4", "x");
    EXPECT_EQ(ask(R"({"id":3,"cmd":"deleteClip","name":"plain.mp4"})"),
              R"({"data":null,"id":3,"ok":true,"type":"reply"})");
}

TEST_F(ClipCommands, ClipAudioListsPerSourceFilesWithEncodedUrls) {
    const std::string clip_name = "Clip \xC3\xA9 (1).mp4";
    const auto clip = app_.clips() / path_from_utf8_lossy(clip_name);
    write_file(clip, "x");
    // Offsets are stored in units of 100 nanoseconds and sent as seconds: 5'000'000 becomes 0.5
    // and -2'500'000 becomes -0.25. Leaving out the fourth value means that the source is in the
    // mix. In the URLs the clip's name has lost its .mp4, and spaces, brackets and the bytes of
    // the accented letter are percent-encoded, while the slashes stay.
    write_sources(clip, Sidecar{1,
                                {{"Desktop Audio", "0.aac", 0},
                                 {"Mic (USB)", "Mic (USB).aac", 5'000'000, false},
                                 {"\xC3\xA9", "\xC3\xA9.aac", -2'500'000}}});
    EXPECT_EQ(ask(R"({"id":1,"cmd":"clipAudio","name":")" + clip_name + R"("})"),
              "{\"data\":{\"sources\":["
              "{\"inMix\":true,\"name\":\"Desktop Audio\",\"offset\":0.0,"
              "\"url\":\".glintora/Clip%20%C3%A9%20%281%29/0.aac\"},"
              "{\"inMix\":false,\"name\":\"Mic (USB)\",\"offset\":0.5,"
              "\"url\":\".glintora/Clip%20%C3%A9%20%281%29/Mic%20%28USB%29.aac\"},"
              "{\"inMix\":true,\"name\":\"\xC3\xA9\",\"offset\":-0.25,"
              "\"url\":\".glintora/Clip%20%C3%A9%20%281%29/%C3%A9.aac\"}]},"
              "\"id\":1,\"ok\":true,\"type\":\"reply\"}");
}

TEST_F(ClipCommands, ClipAudioWithoutAUsableSidecarIsEmpty) {
    write_file(app_.clips() / "solo.mp4", "x");
    const std::string empty = R"({"data":{"sources":[]},"id":1,"ok":true,"type":"reply"})";
    EXPECT_EQ(ask(R"({"id":1,"cmd":"clipAudio","name":"solo.mp4"})"), empty);
    // A single source also gives an empty list, as do a missing sidecar before it and an
    // unreadable one after it.
    write_sources(app_.clips() / "solo.mp4", Sidecar{1, {{"Only", "0.aac", 0}}});
    EXPECT_EQ(ask(R"({"id":1,"cmd":"clipAudio","name":"solo.mp4"})"), empty);
    write_file(sidecar_dir(app_.clips() / "solo.mp4") / "sources.json", "{not json");
    EXPECT_EQ(ask(R"({"id":1,"cmd":"clipAudio","name":"solo.mp4"})"), empty);
}

TEST_F(ClipCommands, ClipAudioUrlsAreServedByTheClipProtocol) {
    // Left unencoded, '%' could be read as the start of an escape and '#' as the start of a
    // fragment, so these names show that what clipAudio encodes is decoded to the same file by the
    // clip protocol.
    const std::string clip_name = "50% a+b #1.mp4";
    const auto clip = app_.clips() / path_from_utf8_lossy(clip_name);
    write_file(clip, "x");
    write_sources(clip, Sidecar{1, {{"A", "Mic (USB).aac", 0}, {"B", "\xC3\xA9#.aac", 0}}});
    write_file(sidecar_dir(clip) / "Mic (USB).aac", "first");
    write_file(sidecar_dir(clip) / path_from_utf8_lossy("\xC3\xA9#.aac"), "second");
    // Built with the JSON library so that the name is quoted properly whatever characters it
    // holds.
    const json reply =
        json::parse(ask(json{{"id", 1}, {"cmd", "clipAudio"}, {"name", clip_name}}.dump()));
    ASSERT_EQ(reply["data"]["sources"].size(), 2u);
    for (const auto& [index, body] : {std::pair{0, "first"}, std::pair{1, "second"}}) {
        const std::string url = reply["data"]["sources"][index]["url"];
        const ProtocolResponse response =
            answer_clip_request(ProtocolRequest{"/" + url, {}}, app_.clips_folder);
        EXPECT_EQ(response.status, 200) << url;
        EXPECT_EQ(response.header("Content-Type"), "audio/aac") << url;
        EXPECT_EQ(std::string(response.body().begin(), response.body().end()), body) << url;
    }
}

TEST_F(ClipCommands, OpenFolderCreatesTheFolderFirst) {
    // The folder must be back on disk before the file manager is asked to open it.
    std::filesystem::remove_all(app_.clips());
    EXPECT_EQ(ask(R"({"id":1,"cmd":"openFolder"})"),
              R"({"data":null,"id":1,"ok":true,"type":"reply"})");
    EXPECT_TRUE(std::filesystem::is_directory(app_.clips()));
    EXPECT_EQ(app_.shell.opened_folders, std::vector<std::filesystem::path>{app_.clips()});
}

TEST_F(ClipCommands, OpenLogOpensTheLogFile) {
    EXPECT_EQ(ask(R"({"id":1,"cmd":"openLog"})"),
              R"({"data":null,"id":1,"ok":true,"type":"reply"})");
    EXPECT_EQ(app_.shell.opened_files, std::vector<std::filesystem::path>{app_.services.log_file});
}

TEST_F(ClipCommands, FailedShellActionsReplyWithTheDesktopsReason) {
    write_file(app_.clips() / "a.mp4", "a");
    // One setting makes all three requests fail, each with its own opening before the same reason
    // from the desktop.
    app_.shell.open_result = Error{"No application is registered as handling this file"};
    const struct {
        const char* request;
        const char* error;
    } cases[] = {
        {R"({"id":1,"cmd":"showClip","name":"a.mp4"})", "Couldn't show the clip: "},
        {R"({"id":2,"cmd":"openFolder"})", "Couldn't open the clips folder: "},
        {R"({"id":3,"cmd":"openLog"})", "Couldn't open the log file: "},
    };
    for (const auto& c : cases) {
        const json reply = json::parse(ask(c.request));
        EXPECT_EQ(reply["ok"], false) << c.request;
        EXPECT_EQ(reply["error"],
                  std::string(c.error) + "No application is registered as handling this file")
            << c.request;
    }
}

TEST_F(ClipCommands, PickFolderAnswersThePathOrNullAndChangesNoSetting) {
    const Config before = app_.state.config;
    // Nothing has been picked yet, which is what closing the dialog without a choice looks like:
    // null with ok, not an error.
    EXPECT_EQ(ask(R"({"id":1,"cmd":"pickFolder"})"),
              R"({"data":null,"id":1,"ok":true,"type":"reply"})");
    app_.shell.picked = "/home/me/Videos/\xC3\xA9";
    EXPECT_EQ(ask(R"({"id":2,"cmd":"pickFolder"})"),
              "{\"data\":\"/home/me/Videos/\xC3\xA9\",\"id\":2,\"ok\":true,\"type\":\"reply\"}");
    // The dialog starts in the current clips folder. The picked path goes back to the page only,
    // so the settings must still equal the copy taken before.
    EXPECT_EQ(app_.shell.pick_starts.front(), clips_dir(before));
    EXPECT_EQ(app_.state.config, before);
}

}  // namespace
}  // namespace glintora
