// The Audio page's application icons for real: paplay clients of a private
// PulseAudio daemon name their icons; GTK's icon theme on a private display
// draws them; the PNG files the page gets are judged by FFmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "linux/media_commands.h"
#include "linux/shell/platform_queries.h"
#include "linux/window_harness.h"
#include "media/icon_image.h"
#include "page/application_icons.h"
#include "support/base64_text.h"
#include "support/child_process.h"
#include "support/gtk_display.h"
#include "support/pulse_daemon.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tone_wav.h"
#include "support/wait_until.h"
#include "support/webdriver.h"

namespace glintora {
namespace {

using namespace std::chrono_literals;
using test::quoted;
using test::run_command;

constexpr std::array<std::uint8_t, 4> kGreen{40, 170, 30, 255};  // blue, green, red, alpha

BgraImage solid(std::uint32_t size) {
    BgraImage image{size, size, {}};
    for (std::uint32_t i = 0; i < size * size; ++i) {
        image.pixels.insert(image.pixels.end(), kGreen.begin(), kGreen.end());
    }
    return image;
}

struct Decoded {
    std::uint32_t size = 0;  // width; 0 when FFmpeg could not read it
    std::string rgba;        // red, green, blue, alpha bytes
};

class ApplicationIconsOnLinux : public ::testing::Test {
  protected:
    ApplicationIconsOnLinux() {
        test::GtkDisplay::get();
        test::write_tone_wav(dir_.path() / "tone.wav", 1000.0);
        // A loose icon in a folder on the theme's search path, and the same
        // picture where only a path could reach it.
        std::filesystem::create_directories(dir_.path() / "icons");
        test::write_file(dir_.path() / "icons" / "glintora-test-game.png",
                         encode_icon_png(solid(64)));
        test::write_file(dir_.path() / "decoy.png", encode_icon_png(solid(64)));
        gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(),
                                          (dir_.path() / "icons").c_str());
    }

    // paplay as program `binary`, naming `icon` (none when empty).
    test::ChildProcess play(const std::string& binary, const std::string& icon) {
        std::vector<std::string> argv = {"paplay", "--client-name=" + binary};
        if (!icon.empty()) {
            argv.push_back("--property=application.icon_name=" + icon);
        }
        argv.push_back((dir_.path() / "tone.wav").string());
        return test::ChildProcess(argv, {"PATH=/usr/bin:/bin", "PULSE_SERVER=" + daemon_.server(),
                                         "HOME=" + dir_.path().string(),
                                         "PULSE_PROP=application.process.binary=" + binary});
    }

    // The PNG file of a data: address, as FFmpeg reads it.
    Decoded decode(const std::string& url) {
        const auto png = dir_.path() / "icon.png";
        const auto raw = dir_.path() / "icon.rgba";
        test::write_file(png, test::png_of_data_url(url));
        std::filesystem::remove(raw);
        const auto probe = run_command("ffprobe -v error -show_entries stream=width -of csv=p=0 " +
                                       quoted(png.string()));
        const auto made = run_command("ffmpeg -v error -i " + quoted(png.string()) +
                                      " -f rawvideo -pix_fmt rgba " + quoted(raw.string()));
        if (probe.exit_code != 0 || made.exit_code != 0) {
            return {};
        }
        return {static_cast<std::uint32_t>(std::stoul(probe.output)), test::read_file(raw)};
    }

    test::TempDir dir_;
    test::PulseDaemon daemon_;
    test::ScopedEnv pulse_{"PULSE_SERVER", daemon_.server()};
};

// The stream's icon name, looked up in the theme (a test icon and one of
// Adwaita's), reaches the page as PNG files of 24 and 48 pixels; a path in
// place of a name, or no name, gives no icon.
TEST_F(ApplicationIconsOnLinux, StreamsIconNamesBecomeThemeIcons) {
    auto game = play("game-a", "glintora-test-game");
    auto player = play("player-c", "multimedia-player");
    auto chat = play("chat-b", (dir_.path() / "decoy.png").string());
    auto plain = play("plain-d", "");
    LinuxPlatformQueries queries(nullptr);
    std::map<std::string, AudioApplication> listed;
    ASSERT_TRUE(test::wait_until([&] {
        listed.clear();
        for (const auto& app : queries.audio_applications().applications) {
            listed[app.identity] = app;
        }
        return listed.size() >= 4;
    }));
    EXPECT_EQ(listed["game-a"].icon, "glintora-test-game");
    EXPECT_EQ(listed["player-c"].icon, "multimedia-player");
    EXPECT_EQ(listed["chat-b"].icon, (dir_.path() / "decoy.png").string());
    EXPECT_EQ(listed["plain-d"].icon, "");

    ApplicationIcons icons;
    const auto started = std::chrono::steady_clock::now();
    const ApplicationIconUrls game_urls = icons.urls_for(listed["game-a"], queries);
    std::cout << "[ icons    ] the first icon (both sizes) made in "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           started)
                     .count()
              << " ms\n";
    for (const auto& [url, size] : {std::pair{game_urls.normal, kApplicationIconPixels},
                                    std::pair{game_urls.doubled, 2 * kApplicationIconPixels}}) {
        const Decoded decoded = decode(url);
        ASSERT_EQ(decoded.size, size);
        ASSERT_EQ(decoded.rgba.size(), std::size_t{size} * size * 4);
        for (std::size_t i = 0; i < decoded.rgba.size(); i += 4) {
            ASSERT_EQ(decoded.rgba.substr(i, 4),
                      std::string({static_cast<char>(kGreen[2]), static_cast<char>(kGreen[1]),
                                   static_cast<char>(kGreen[0]), static_cast<char>(kGreen[3])}))
                << "pixel " << i / 4 << " of the " << size << " px icon";
        }
    }

    // A real theme icon: some of it opaque, some of it transparent.
    const auto player_started = std::chrono::steady_clock::now();
    const ApplicationIconUrls& player_urls = icons.urls_for(listed["player-c"], queries);
    std::cout << "[ icons    ] a theme icon (both sizes) made in "
              << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                           player_started)
                     .count()
              << " ms\n";
    std::cout << "[ icons    ] multimedia-player: data: addresses of " << player_urls.normal.size()
              << " and " << player_urls.doubled.size() << " bytes (24 and 48 px)\n";
    const Decoded player_icon = decode(player_urls.normal);
    ASSERT_EQ(player_icon.size, kApplicationIconPixels);
    int opaque = 0;
    int clear = 0;
    for (std::size_t i = 3; i < player_icon.rgba.size(); i += 4) {
        opaque += static_cast<std::uint8_t>(player_icon.rgba[i]) == 255;
        clear += player_icon.rgba[i] == 0;
    }
    EXPECT_GT(opaque, 50);
    EXPECT_GT(clear, 10);

    for (const char* identity : {"chat-b", "plain-d"}) {
        const ApplicationIconUrls& urls = icons.urls_for(listed[identity], queries);
        EXPECT_EQ(urls.normal, "") << identity;
        EXPECT_EQ(urls.doubled, "") << identity;
    }
    // No path reaches GTK, whatever the theme would make of it.
    EXPECT_FALSE(queries.application_icon(listed["chat-b"], 24));
    EXPECT_FALSE(queries.application_icon({"x", "X", "../icons/glintora-test-game"}, 24));
}

// The program's window end to end: the sound server's streams, the theme's
// icons on the main loop, the real page in WebKitGTK. Each playing
// application's rows show its icon (or the fallback glyph); the screenshot
// is kept in the build tree to be looked at.
TEST_F(ApplicationIconsOnLinux, TheWindowsAudioPageDrawsThem) {
    auto game = play("game-a", "applications-games");
    auto player = play("player-c", "multimedia-player");
    auto chat = play("chat-b", (dir_.path() / "decoy.png").string());
    auto plain = play("plain-d", "");
    LinuxPlatformQueries queries(nullptr);
    ASSERT_TRUE(
        test::wait_until([&] { return queries.audio_applications().applications.size() >= 4; }));

    test::WindowHarness app(embedded_assets(), /*allow_automation=*/true, std::nullopt, &queries);
    app.show();
    test::WebDriver driver;
    driver.start_session();
    ASSERT_TRUE(test::pump_until([&] {
        return driver.execute("return document.readyState") == "complete" &&
               driver.execute("return !!document.querySelector('.nav-item[data-page=audio]')") ==
                   true;
    }));
    driver.click(".nav-item[data-page=audio]");
    const std::string slots = R"(
        const slots = [...document.querySelectorAll('#devices .dev')].filter((el) => el.querySelector('.app-icon'));
        return slots.map((el) => {
          const img = el.querySelector('.app-icon img');
          const kind = img ? (img.complete && img.naturalWidth === 24 ? 'icon' : 'loading')
            : el.querySelector('.app-icon.fallback svg') ? 'fallback' : 'empty';
          return el.querySelector('.dev-name').textContent + ': ' + kind;
        }).sort();)";
    const nlohmann::json expected = {"Everything except chat-b: fallback",
                                     "Everything except game-a: icon",
                                     "Everything except plain-d: fallback",
                                     "Everything except player-c: icon",
                                     "Only chat-b: fallback",
                                     "Only game-a: icon",
                                     "Only plain-d: fallback",
                                     "Only player-c: icon"};
    nlohmann::json drawn;
    EXPECT_TRUE(test::pump_until([&] {
        drawn = driver.execute(slots);
        return drawn == expected;
    })) << drawn.dump();

    const auto shots = std::filesystem::path(GLINTORA_BINARY_DIR) / "window-screenshots";
    std::filesystem::create_directories(shots);
    driver.execute("document.querySelector('#devices .dev-group:last-of-type').scrollIntoView()");
    test::pump_for(500ms);
    const auto shot = shots / "audio-application-icons.png";
    GtkWindow* window = app.gtk()->window();
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    gtk_window_get_size(window, &width, &height);
    const auto taken =
        run_command("DISPLAY=" + test::GtkDisplay::get().display() + " import -window root -crop " +
                    std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) +
                    "+" + std::to_string(y) + " +repage " + quoted(shot.string()));
    EXPECT_EQ(taken.exit_code, 0) << taken.output;
}

}  // namespace
}  // namespace glintora
