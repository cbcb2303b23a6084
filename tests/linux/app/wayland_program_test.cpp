// The program itself in a Wayland session: a headless sway with the
// ScreenCast portal and PipeWire (tests/support/wayland_session.h). It
// records through the portal from the start, and a second start with
// --save-replay saves a clip that FFmpeg reads.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode_text.h"
#include "linux/media_commands.h"
#include "saving/settings.h"
#include "support/child_process.h"
#include "support/desktop_bus.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/wayland_session.h"

namespace glintora {
namespace {

using namespace std::chrono_literals;

std::string built(const std::string& path) {
    return std::string(GLINTORA_BINARY_DIR) + "/" + path;
}

TEST(WaylandProgram, RecordsThroughThePortalAndSavesOnRequest) {
    test::TempDir dir;
    test::WaylandSession session(built("tests/wayland_painter"), built("tests/screencopy_proxy"));
    // The desktop's notification server, on the session's bus.
    test::DesktopServices services(session.bus_address());
    std::filesystem::create_directories(dir / "appdata/Glintora");
    Config config;
    config.clip_seconds = 10;
    config.fps = 30;
    config.output_height = 720;
    config.bitrate_kbps = 2000;
    config.output_dir = path_to_utf8(dir / "clips");
    ASSERT_TRUE(save_config(config, dir / "appdata/Glintora/config.toml"));

    std::vector<std::string> environment = session.client_environment();
    for (std::string variable :
         {"APPDATA=" + (dir / "appdata").string(), "XDG_CONFIG_HOME=" + (dir / "config").string(),
          std::string("NO_AT_BRIDGE=1"), std::string("GSETTINGS_BACKEND=memory"),
          // GTK keeps caches for the life of the process.
          std::string("ASAN_OPTIONS=detect_leaks=0"),
          std::string("UBSAN_OPTIONS=print_stacktrace=1")}) {
        environment.push_back(std::move(variable));
    }
    const auto log = [&] { return test::read_file(dir / "appdata/Glintora/glintora.log"); };
    const std::string program = built("src/glintora");
    test::ChildProcess running({program, "--background"}, environment, -1,
                               (dir / "program.out").string());
    ASSERT_TRUE(
        test::wait_until([&] { return log().find("video: first") != std::string::npos; }, 60s))
        << log();
    // Through the portal, which asked once and gave a token to keep.
    EXPECT_NE(log().find("video: screen-cast frames"), std::string::npos) << log();
    EXPECT_EQ(session.choices(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "appdata/Glintora/screencast_token"));
    // Debian 12's portals offer no global shortcuts: the log says what to bind instead.
    EXPECT_TRUE(test::wait_until(
        [&] {
            return log().find("hotkey: the desktop's portal offers no global shortcuts") !=
                   std::string::npos;
        },
        30s))
        << log();
    EXPECT_NE(log().find("bind glintora --save-replay to a desktop shortcut"), std::string::npos);

    // A couple of seconds in the buffer, then the save a desktop shortcut
    // would ask for.
    std::this_thread::sleep_for(2s);
    test::ChildProcess save({program, "--save-replay"}, environment, -1,
                            (dir / "save.out").string());
    ASSERT_EQ(save.wait_for_exit(30s), 0) << test::read_file(dir / "save.out");
    ASSERT_TRUE(test::wait_until([&] { return !services.notices().empty(); }, 30s)) << log();
    EXPECT_EQ(services.notices()[0].title, "Clip saved") << services.notices()[0].text;

    std::vector<std::filesystem::path> clips;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "clips")) {
        if (entry.path().extension() == ".mp4") {
            clips.push_back(entry.path());
        }
    }
    ASSERT_EQ(clips.size(), 1u);
    const auto streams = test::run_command(
        "ffprobe -v error -show_entries stream=codec_type,width,height -of csv=p=0 " +
        test::quoted(clips[0].string()));
    ASSERT_EQ(streams.exit_code, 0) << streams.output;
    EXPECT_NE(streams.output.find("video,1280,720"), std::string::npos) << streams.output;
    EXPECT_NE(streams.output.find("audio"), std::string::npos) << streams.output;
    EXPECT_EQ(test::decode_problems(clips[0].string(), test::kMp4Input), "");

    // SIGTERM (logging out) ends it cleanly.
    kill(running.pid(), SIGTERM);
    EXPECT_EQ(running.wait_for_exit(30s), 0) << test::read_file(dir / "program.out");
}

}  // namespace
}  // namespace glintora
