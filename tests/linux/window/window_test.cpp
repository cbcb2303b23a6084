// The real main window on a private Xvfb: the WebKit web view loading the
// page from the app scheme, page messages through window.ipc to the real
// dispatcher and back, clip media through the clip scheme, the navigation
// policy, scripts kept while the window is closed, and reopening. WebDriver
// (WebKitWebDriver) drives and reads the page where a test asks for it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "export/export_media.h"
#include "export/poster_maker.h"
#include "linux/media_commands.h"
#include "linux/window_harness.h"
#include "page/page_commands.h"
#include "page/page_messages.h"
#include "support/temp_dir.h"
#include "support/webdriver.h"

namespace glintora {
namespace {

using namespace std::chrono_literals;
using test::pump_until;
using test::WindowHarness;

// The span points into the caller's characters and copies nothing, so the text must outlive it.
// Here it is used on a constexpr literal, which lasts for the whole program. The size comes from
// the string_view, so the terminating zero is not part of the page.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A page shaped like the real one: it defines window.gx, asks for the
// state as soon as it loads, and echoes every event it is sent back
// through window.ipc so the test sees what arrived, in order.
constexpr std::string_view kTestPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>window test</title>
<style>body{margin:0;background:#203040;color:#f0f0f0;font:24px sans-serif}
button{font-size:24px;margin:20px}</style></head>
<body>
<h1 id="heading">Glintora window test</h1>
<button id="ask">Ask for the state</button>
<a id="outside" href="https://example.com/help">help</a>
<a id="blank" href="https://example.org/new" target="_blank">new</a>
<a id="lookalike" href="app://localhost.evil.example/index.html">look-alike</a>
<a id="file" href="file:///usr/bin/env">file</a>
<button id="popup" onclick="window.open('https://example.net/popup')">pop-up</button>
<pre id="log"></pre>
<script>
window.received = [];
window.gx = { recv(m) {
  window.received.push(m);
  document.getElementById('log').textContent += JSON.stringify(m) + '\n';
  if (m.type !== 'reply') window.ipc.postMessage(JSON.stringify({cmd: 'echo ' + m.type}));
} };
document.getElementById('ask').addEventListener('click', () =>
  window.ipc.postMessage(JSON.stringify({id: 7, cmd: 'getState'})));
window.ipc.postMessage(JSON.stringify({id: 1, cmd: 'getState'}));
</script></body></html>)html";

// Built when the program starts, not at compile time, because the reinterpret_cast in bytes_of is
// not allowed in a constant expression. kTestPage is a constant, so it is ready by then.
const std::array<EmbeddedAsset, 1> kTestAssets = {
    EmbeddedAsset{"/index.html", bytes_of(kTestPage)}};

// Waits for the page's own getState at load; false when it never came.
bool wait_for_page(WindowHarness& app, std::size_t loads) {
    // Matches the raw text of the page's first message, and the comma after the 1 keeps ids such
    // as 10 from counting. The count covers the harness's whole life and is not reset when the
    // window closes, so a caller that reopens the window passes the total so far: 1 for the first
    // load, 2 after one reopening.
    return pump_until([&] { return app.requests_containing("\"id\":1,") >= loads; });
}

// The screen as a PNG, through ImageMagick.
std::filesystem::path screenshot(const std::filesystem::path& folder, const std::string& name) {
    // Takes the whole display, so a window's pixels sit at its position on the screen; window_shot
    // cuts the window out.
    const auto path = folder / (name + ".png");
    const auto result = test::run_command("DISPLAY=" + test::GtkDisplay::get().display() +
                                          " import -window root " + test::quoted(path.string()));
    // EXPECT is used because gtest's ASSERT macros return without a value and so do not compile in
    // a function that returns one. After a failed capture the path still comes back and the caller
    // goes on.
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return path;
}

// ImageMagick's answer for an fx expression over the image.
double image_measure(const std::filesystem::path& png, const std::string& expression) {
    // The expression goes between single quotes in the shell command, so it must not contain a
    // single quote itself. Channel values in fx run from 0 to 1, which is why callers multiply by
    // 255 to compare with a colour's byte.
    const auto result = test::run_command("convert " + test::quoted(png.string()) +
                                          " -format '%[fx:" + expression + "]' info:");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    // If convert printed no number, stod throws and the test ends there, after the EXPECT above
    // has recorded the command's output.
    return std::stod(result.output);
}

TEST(MainWindowLinux, TheProgramsPageLoadsFromTheAppSchemeWithAFrozenBridge) {
    // Automation has to be asked for when the harness is built, since the WebDriver session below
    // drives this window's page.
    WindowHarness app(embedded_assets(), /*allow_automation=*/true);
    app.show();
    ASSERT_TRUE(app.window.is_open());
    test::WebDriver driver;
    driver.start_session();
    ASSERT_TRUE(
        pump_until([&] { return driver.execute("return document.readyState") == "complete"; }));
    EXPECT_EQ(driver.url(), "app://localhost/index.html");
    EXPECT_EQ(driver.execute("return document.title"), "Glintora");
    EXPECT_EQ(gtk_window_get_title(app.gtk()->window()), std::string("Glintora"));
    // Each assignment has its own try block, because writing to a read-only property throws in
    // strict mode and is silently ignored otherwise. The comparison with `before` and the type of
    // postMessage then show that neither write took effect. The last field checks the shape of
    // clipBase: loopback address, port, then 32 hexadecimal digits as a path of their own.
    const auto bridge = driver.execute(R"(
        const before = window.ipc;
        try { window.ipc = null; } catch (e) {}
        try { window.ipc.postMessage = null; } catch (e) {}
        const d = Object.getOwnPropertyDescriptor(window, 'ipc');
        return {same: window.ipc === before, frozen: Object.isFrozen(window.ipc),
                writable: d.writable, configurable: d.configurable,
                post: typeof window.ipc.postMessage,
                media: /^http:\/\/127\.0\.0\.1:[0-9]+\/[0-9a-f]{32}\/$/.test(window.ipc.clipBase)};)");
    EXPECT_EQ(bridge, (nlohmann::json{{"same", true},
                                      {"frozen", true},
                                      {"writable", false},
                                      {"configurable", false},
                                      {"post", "function"},
                                      {"media", true}}));

    // What the user sees: the page's dark background fills the window.
    // Kept in the build tree for people to look at.
    const auto shots = std::filesystem::path(GLINTORA_BINARY_DIR) / "window-screenshots";
    std::filesystem::create_directories(shots);
    // A readyState of complete says that the document has loaded, not that its pixels are on the
    // display, so the loop runs on for a while before the capture.
    test::pump_for(1500ms);
    const auto shot = screenshot(shots, "program-page");
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(app.gtk()->window(), &width, &height);
    EXPECT_EQ(width, 1180);
    EXPECT_EQ(height, 760);
    // #0f1115 below the clips panel, and text drawn on it.
    EXPECT_NEAR(image_measure(shot, "p{700,600}.r*255"), 15, 2);
    // The blue byte 0x15 is 21, as the red byte 0x0f is 15; a margin of 2 allows for small
    // rounding on the way to the PNG.
    EXPECT_NEAR(image_measure(shot, "p{700,600}.b*255"), 21, 2);
    // The background's red is only about 15/255, or 0.06, so a maximum above 0.5 has to come from
    // something brighter drawn over it.
    EXPECT_GT(image_measure(shot, "maxima.r"), 0.5);
}

TEST(MainWindowLinux, APageRequestGetsTheRealDispatchersReply) {
    WindowHarness app(kTestAssets, /*allow_automation=*/true);
    app.show();
    ASSERT_TRUE(wait_for_page(app, 1));
    test::WebDriver driver;
    driver.start_session();
    // The button posts id 7, which keeps this reply apart from the one to the page's own request
    // at load, id 1.
    driver.click("#ask");
    ASSERT_TRUE(pump_until([&] {
        return driver.execute("return window.received.filter(m => m.id === 7).length") == 1;
    }));
    const auto reply = driver.execute("return window.received.find(m => m.id === 7)");
    EXPECT_EQ(reply["type"], "reply");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(reply["data"]["version"], "0.4.3");
    EXPECT_EQ(reply["data"]["status"], "Recording 1920x1080 at 60 fps");  // the fake recorder's

    // Messages arrive as text, in order; an unknown command is answered,
    // a text that is not JSON is dropped.
    driver.execute(R"(
        window.ipc.postMessage('{"id":"a","cmd":"levels"}');
        window.ipc.postMessage('not json');
        window.ipc.postMessage('{"id":"b","cmd":"GetState"}');)");
    // Waiting for the reply to "b" is enough for all three messages: they are handled in order, so
    // a reply to "a" or to the bad text would already have come. The list compared below is
    // therefore complete.
    ASSERT_TRUE(pump_until([&] {
        return driver.execute("return window.received.filter(m => m.id === 'b').length") == 1;
    }));
    EXPECT_EQ(driver.execute("return window.received.filter(m => m.type === 'reply')"
                             ".map(m => [m.id, m.ok, m.error || null])"),
              nlohmann::json::parse(R"([[1,true,null],[7,true,null],["a",true,null],)"
                                    R"(["b",false,"unknown command GetState"]])"));
    // The harness records the raw text of each message, including the one that gets no reply. The
    // page does not echo replies, so nothing is posted after the script's three messages and they
    // are exactly the last three entries.
    const std::vector<std::string> tail(app.requests.end() - 3, app.requests.end());
    EXPECT_EQ(tail, (std::vector<std::string>{R"({"id":"a","cmd":"levels"})", "not json",
                                              R"({"id":"b","cmd":"GetState"})"}));
}

// A clip written by the program's own MP4 writer from real H.264 and AAC
// streams: 12 seconds at a high bitrate, so that it is larger than the
// 4 MiB a clip response carries and the player has to ask for ranges.
std::filesystem::path make_clip(const std::filesystem::path& folder, const std::string& name) {
    // The raw streams go into a subfolder that is removed at the end, which leaves just the
    // finished clip in the folder and lets the next call use the same names again.
    const auto work = folder / "work";
    std::filesystem::create_directories(work);
    const auto video = (work / "video.h264").string();
    const auto audio = (work / "audio.aac").string();
    // A quantizer of 2 makes the file large. Without B-frames the decoding order is also the
    // display order, which matters because a raw H.264 stream carries no timestamps of its own. A
    // keyframe comes every 60 frames, so 12 seconds at 30 fps give 360 frames with 6 keyframes, 2
    // seconds apart. The aud option marks where each picture begins.
    auto result = test::run_command(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 12 -c:v libx264 "
        "-preset ultrafast -qp 2 -bf 0 -g 60 -keyint_min 60 -sc_threshold 0 -x264-params aud=1 "
        "-f h264 " +
        test::quoted(video));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    result = test::run_command(
        "ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -t 12 "
        "-c:a aac -b:a 192k -f adts " +
        test::quoted(audio));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    const auto clip = folder / name;
    // The frame rate and size given here must match the ffmpeg command above. The track name and
    // the audio path form one argument, "Mix=" followed by the path, so they are quoted together.
    result = test::run_command(test::tool_path() +
                               " mux --codec h264 --fps 30 --width 640 --height 360 -i " +
                               test::quoted(video) + " --audio " + test::quoted("Mix=" + audio) +
                               " -o " + test::quoted(clip.string()));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    std::filesystem::remove_all(work);
    return clip;
}

TEST(MainWindowLinux, AClipPlaysThroughTheClipSchemeAndSeeksNearItsEnd) {
    WindowHarness app(kTestAssets, /*allow_automation=*/true);
    const auto clip = make_clip(app.fakes.clips(), "Glintora 2024-05-01 20-15-07.mp4");
    const auto size = std::filesystem::file_size(clip);
    // 4,194,304 is 4 MiB. A smaller clip would fit into one response and the seek below would
    // prove nothing about ranges, so the test stops here instead of passing for the wrong reason.
    ASSERT_GT(size, 4'194'304u);
    app.show();
    ASSERT_TRUE(wait_for_page(app, 1));
    test::WebDriver driver;
    driver.start_session();

    // The page's origin reads clip media across origins (as Web Audio
    // needs), a range at a time.
    const auto piece =
        driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        fetch(arguments[0], {headers: {Range: 'bytes=100-199'}})
          .then(r => r.arrayBuffer().then(b => done({status: r.status, length: b.byteLength,
                range: r.headers.get('Content-Range'), type: r.headers.get('Content-Type')})))
          .catch(e => done({error: String(e)}));)",
                             {"clip://localhost/Glintora%202024-05-01%2020-15-07.mp4"});
    // Both ends of a byte range are included, so 100-199 is 100 bytes. The number after the slash
    // is the size of the whole file.
    EXPECT_EQ(piece, (nlohmann::json{{"status", 206},
                                     {"length", 100},
                                     {"range", "bytes 100-199/" + std::to_string(size)},
                                     {"type", "video/mp4"}}));
    // Each base is a JavaScript expression pasted into the script: the first is a quoted literal,
    // the second is read from the page when the script runs. The two dots sit inside a longer
    // name, so the browser does not resolve them as a parent folder and the name reaches the
    // handler as written. Both ways of fetching media must refuse it with 403.
    for (const std::string base : {"'clip://localhost/'", "window.ipc.clipBase"}) {
        const auto refused = driver.execute_async(
            R"(
            const done = arguments[arguments.length - 1];
            fetch()" +
            base + R"( + 'x..y.mp4').then(r => done(r.status)).catch(e => done(String(e)));)");
        EXPECT_EQ(refused, 403) << base;
    }
    // The media server answers only under its secret.
    const auto guessed = driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        const u = new URL(window.ipc.clipBase);
        fetch(u.origin + '/' + arguments[0]).then(r => done(r.status)).catch(e => done(String(e)));)",
                                              {"Glintora%202024-05-01%2020-15-07.mp4"});
    // u.origin keeps the scheme, host and port of clipBase but drops its path. The request
    // therefore reaches the right server with the name of a clip that exists, and only the missing
    // path part makes it a 404.
    EXPECT_EQ(guessed, 404);

    // WebDriver appends its callback as the last argument, so the clip's name is arguments[0] and
    // the script ends when `done` is called. The order matters: the handlers are set before src,
    // so that no event is missed, and onseeked is set before currentTime starts the seek. With a
    // duration of 12.0 the seek goes to 11.5, far from the bytes that were loaded first.
    const auto played = driver.execute_async(R"(
        const done = arguments[arguments.length - 1];
        const v = document.createElement('video');
        v.crossOrigin = 'anonymous';
        v.muted = true;
        v.preload = 'auto';
        v.onerror = () => done({error: v.error ? v.error.code + ' ' + v.error.message : 'error'});
        v.onloadedmetadata = () => {
          const duration = v.duration;
          v.onseeked = () => done({duration, time: v.currentTime, width: v.videoWidth});
          v.currentTime = duration - 0.5;
        };
        v.src = window.ipc.clipBase + arguments[0];
        document.body.appendChild(v);)",
                                             {"Glintora%202024-05-01%2020-15-07.mp4"});
    // The error handler answers with an object that has just an "error" field, so this check must
    // come before the numbers are read.
    ASSERT_FALSE(played.contains("error")) << played.dump();
    EXPECT_NEAR(played["duration"].get<double>(), 12.0, 0.1);
    EXPECT_NEAR(played["time"].get<double>(), 11.5, 0.1);
    EXPECT_EQ(played["width"], 640);
}

// The mean brightness (0 to 1) and its spread over a rectangle of `png`.
std::pair<double, double> region_brightness(const std::filesystem::path& png, int x, int y, int w,
                                            int h) {
    // The crop is written as width x height + x + y, for example 192x100+24+30. The image is
    // turned to grey first, so one mean and one deviation stand for all three colour channels.
    const auto result = test::run_command(
        "convert " + test::quoted(png.string()) + " -crop " + std::to_string(w) + "x" +
        std::to_string(h) + "+" + std::to_string(x) + "+" + std::to_string(y) +
        " -colorspace Gray -format '%[fx:mean] %[fx:standard_deviation]' info:");
    EXPECT_EQ(result.exit_code, 0) << result.output;
    double mean = 0;
    double spread = 0;
    // Both numbers start at zero and stay so if the output cannot be read; callers that expect a
    // bright, varied region then fail instead of comparing undefined values.
    std::sscanf(result.output.c_str(), "%lf %lf", &mean, &spread);
    return {mean, spread};
}

TEST(MainWindowLinux, ASavedClipAddsACardWhosePosterShows) {
    WindowHarness app(embedded_assets(), /*allow_automation=*/true);
    // The renderer is set outside the harness, so it does not go away with it; the last line of
    // the test puts it back. It has to be in place before the page opens and asks for its first
    // poster.
    set_poster_renderer(make_poster_renderer(create_platform_export_media));
    make_clip(app.fakes.clips(), "Glintora 2024-05-01 20-15-07.mp4");
    app.show();
    test::WebDriver driver;
    driver.start_session();
    // An image that failed to load also counts as complete, but its natural width is 0, so both
    // conditions are needed. The exact count comes first because `every` is true for an empty
    // list.
    const auto posters_shown = [&](int cards) {
        return pump_until(
            [&] {
                return driver.execute(
                           "const imgs = [...document.querySelectorAll('#clip-grid .thumb img')];"
                           "return imgs.length === arguments[0] && "
                           "imgs.every(i => i.complete && i.naturalWidth > 0)",
                           {cards}) == true;
            },
            30s);
    };
    ASSERT_TRUE(posters_shown(1));
    // Keeping the element itself on window lets the later === tell a card that was moved from one
    // that was built again with the same content.
    driver.execute("window.firstCard = document.querySelector('#clip-grid .clip')");

    // A save: the clip appears, the page is told, and one card is added.
    make_clip(app.fakes.clips(), "Glintora 2024-05-01 20-16-00.mp4");
    post_to_page({{"type", "clipSaved"}}, app.services);
    ASSERT_TRUE(posters_shown(2));
    // The newest clip comes first, so the old card must now be at index 1 and must still be the
    // same element. A grid rebuilt from scratch would look the same and fail here.
    EXPECT_EQ(driver.execute("return document.querySelectorAll('#clip-grid .clip')[1] === "
                             "window.firstCard"),
              true);
    EXPECT_EQ(driver.execute("return document.querySelector('#clip-grid .badge').textContent"),
              "0:12");

    const auto shots = std::filesystem::path(GLINTORA_BINARY_DIR) / "window-screenshots";
    std::filesystem::create_directories(shots);
    test::pump_for(500ms);
    const auto shot = screenshot(shots, "library-after-save");
    const auto rect = driver.execute(
        "const r = document.querySelector('#clip-grid .thumb').getBoundingClientRect();"
        "return [Math.round(r.left), Math.round(r.top), Math.round(r.width), "
        "Math.round(r.height)]");
    // The page measures the thumbnail from the corner of its viewport, while the screenshot starts
    // at the corner of the display, so the window's origin is added. Four pixels are cut from each
    // side to keep borders and rounded corners out: a thumbnail at left 20 and 200 wide is
    // measured from 24 over 192 pixels.
    gint origin_x = 0;
    gint origin_y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(app.gtk()->window())), &origin_x,
                          &origin_y);
    const auto [mean, spread] = region_brightness(shot, origin_x + rect[0].get<int>() + 4,
                                                  origin_y + rect[1].get<int>() + 4,
                                                  rect[2].get<int>() - 8, rect[3].get<int>() - 8);
    // The test pattern's colour bars: bright and varied, not a black tile.
    EXPECT_GT(mean, 0.3);
    EXPECT_GT(spread, 0.1);
    set_poster_renderer(nullptr);
}

// The window alone, cut out of a screenshot of the display.
std::filesystem::path window_shot(WindowHarness& app, const std::filesystem::path& folder,
                                  const std::string& name) {
    const auto path = screenshot(folder, name);
    GtkWindow* window = app.gtk()->window();
    gint x = 0;
    gint y = 0;
    gint width = 0;
    gint height = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &x, &y);
    gtk_window_get_size(window, &width, &height);
    // The cut-out replaces the full screenshot under the same name. +repage drops the offset that
    // -crop leaves in the image, so the PNG is just the window, starting at 0,0.
    const auto result = test::run_command("convert " + test::quoted(path.string()) + " -crop " +
                                          std::to_string(width) + "x" + std::to_string(height) +
                                          "+" + std::to_string(x) + "+" + std::to_string(y) +
                                          " +repage " + test::quoted(path.string()));
    EXPECT_EQ(result.exit_code, 0) << result.output;
    return path;
}

// Every page of the program's own page in the real window, at the size it
// opens with and at its smallest, without clips and with one, the editor
// with the clip open, exporting and done: the screenshots are kept to be
// looked at, and the export's answer is checked to be in view.
TEST(MainWindowLinux, EveryPageAtBothWindowSizesWithTheExportsAnswerInView) {
    WindowHarness app(embedded_assets(), /*allow_automation=*/true);
    set_poster_renderer(make_poster_renderer(create_platform_export_media));
    app.fakes.recorder.status = "Recording 1920x1080@60 H.264 (CPU)";
    app.fakes.recorder.levels = {0.3f, 0.05f};
    app.fakes.platform.devices = {
        {"alsa_output.pci.analog-stereo.monitor", "Built-in Audio Analog Stereo", true},
        {"alsa_input.usb-mic", "USB Microphone", false}};
    app.fakes.platform.screens = {{0, 0, 1920, 1080}};
    app.show();
    test::WebDriver driver;
    driver.start_session();
    ASSERT_TRUE(pump_until([&] { return driver.execute("return !!S") == true; }, 30s));
    const auto shots = std::filesystem::path(GLINTORA_BINARY_DIR) / "window-screenshots";
    std::filesystem::create_directories(shots);
    const std::string clip_name = "Glintora 2024-05-01 20-15-07.mp4";

    // The order of the sizes matters: the clip does not exist in the first pass until it is made
    // halfway through, and the second pass finds it there. The page without clips is therefore
    // captured at 1180x760 only.
    for (const auto& [width, height] : {std::pair{1180, 760}, std::pair{860, 560}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        gtk_window_resize(app.gtk()->window(), width, height);
        test::pump_for(500ms);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        // Read once per pass, before the clip is made, so the value stays false for the rest of
        // the first pass even after make_clip.
        const bool with_clip = std::filesystem::exists(app.fakes.clips() / clip_name);
        for (const char* page : {"clips", "general", "video", "audio", "editor"}) {
            driver.execute("go(arguments[0])", {page});
            test::pump_for(700ms);
            // In the second pass the editor's file from this loop has the same name as the one
            // taken after openEditor below, which replaces it.
            window_shot(app, shots, size + "-" + page + (with_clip ? "" : "-no-clip"));
        }
        // In the first pass the loop wrote only "-no-clip" files, so the clips page is captured
        // again here once the poster has loaded. make_clip returns after the file is finished, so
        // the page hears of a complete clip.
        if (!with_clip) {
            make_clip(app.fakes.clips(), clip_name);
            post_to_page({{"type", "clipSaved"}}, app.services);
            driver.execute("go('clips')");
            ASSERT_TRUE(pump_until(
                [&] {
                    return driver.execute(
                               "const i = document.querySelector('#clip-grid img');"
                               "return !!i && i.complete && i.naturalWidth > 0") == true;
                },
                30s));
            test::pump_for(500ms);
            window_shot(app, shots, size + "-clips");
        }

        driver.execute("openEditor(arguments[0])", {clip_name});
        ASSERT_TRUE(pump_until([&] { return driver.execute("return ed.ready") == true; }, 30s));
        test::pump_for(700ms);
        window_shot(app, shots, size + "-editor");

        // Exporting: the answer sits beside the button, inside the window.
        const std::size_t jobs = app.fakes.exports.jobs.size();
        driver.execute("startExport()");
        ASSERT_TRUE(pump_until([&] { return app.fakes.exports.jobs.size() > jobs; }, 10s));
        // The fake exporter only records the job, and the test plays its part by sending the
        // notifications itself. A progress of 0.42 must show as 42%.
        export_notify(ExportProgress{0.42f}, app.fakes.state, app.services);
        test::pump_for(500ms);
        // The hidden flag is checked along with the edges because a hidden element has a rectangle
        // of zeros, which would pass the bounds.
        const auto in_view =
            "const r = document.getElementById('ed-progress').getBoundingClientRect();"
            "return !document.getElementById('ed-progress').hidden && r.top >= 0 && "
            "r.bottom <= window.innerHeight && r.right <= window.innerWidth";
        EXPECT_EQ(driver.execute(in_view), true);
        EXPECT_EQ(driver.execute("return document.getElementById('ed-progress-text').textContent"),
                  "Exporting… 42%");
        window_shot(app, shots, size + "-editor-exporting");
        // The outcome carries the request id of the newest job, the one this pass started, not
        // that of an earlier pass.
        export_notify(ExportOutcome{app.fakes.exports.jobs.back().request_id,
                                    std::string("Glintora 2024-05-01 20-15-07 (edit).mp4"), ""},
                      app.fakes.state, app.services);
        ASSERT_TRUE(pump_until(
            [&] {
                return driver.execute(
                           "return document.getElementById('ed-progress-text')"
                           ".textContent.startsWith('Saved as')") == true;
            },
            10s));
        EXPECT_EQ(driver.execute(in_view), true);
        test::pump_for(300ms);
        window_shot(app, shots, size + "-editor-exported");
    }
    set_poster_renderer(nullptr);
}

// The Audio page in WebKit: a volume slider dragged with the real pointer
// while the applications playing change stays the very element, still
// dragged and focused, and the value it is let go at is the one stored.
TEST(MainWindowLinux, ADraggedVolumeSliderOutlastsAChangeOfTheApplications) {
    WindowHarness app(embedded_assets(), /*allow_automation=*/true);
    app.fakes.recorder.status = "Recording 1920x1080@60 H.264 (CPU)";
    app.fakes.recorder.levels = {0.3f, 0.2f};
    app.fakes.platform.devices = {
        {"alsa_output.pci.analog-stereo.monitor", "Built-in Audio Analog Stereo", true}};
    app.fakes.platform.screens = {{0, 0, 1920, 1080}};
    app.fakes.platform.applications = {
        true, true, {{"game", "Game", "game"}, {"music", "Music", ""}}};
    app.fakes.platform.icons["game"] = {2,
                                        2,
                                        {0xd5, 0x7b, 0x3a, 255, 0xd5, 0x7b, 0x3a, 255, 0xd5, 0x7b,
                                         0x3a, 255, 0xd5, 0x7b, 0x3a, 255}};
    // The game is the second source, at index 1, and starts at half volume. The checks at the end
    // read that index.
    app.fakes.state.config.audio_sources = {{"default:output", "Desktop Audio", 1.0f, true},
                                            {"app:game", "Game", 0.5f, true}};
    app.show("audio");
    test::WebDriver driver;
    driver.start_session();
    ASSERT_TRUE(pump_until([&] { return driver.execute("return !!S") == true; }, 30s));
    driver.execute("go('audio')");
    // Finds the row by the start of its name, and leaves it in `row` for the code appended after
    // it.
    const std::string row_of_game =
        "const row = [...document.querySelectorAll('#devices .dev')].find((el) => "
        "el.querySelector('.dev-name').textContent.startsWith('Only Game'));";
    ASSERT_TRUE(pump_until(
        [&] {
            return driver.execute(
                       "return document.getElementById('devices').textContent"
                       ".includes('Everything except Music')") == true;
        },
        10s));
    // The id gives WebDriver a selector for this one slider. window.held keeps the element itself,
    // so the test can tell later whether the page replaced it.
    driver.execute(row_of_game +
                   "row.querySelector('.slider').id = 'held'; window.held = "
                   "document.getElementById('held');");
    const std::string slider = driver.find("#held");
    ASSERT_FALSE(slider.empty());
    // Every call names the same input source, "mouse", and WebDriver keeps that source's state
    // between calls. The button pressed in the first call therefore stays down while the
    // applications change, until the second call releases it. Changing the id or releasing the
    // actions in between would end the drag.
    const auto pointer = [&](nlohmann::json steps) {
        return driver.call("POST", "/actions",
                           {{"actions",
                             {{{"type", "pointer"},
                               {"id", "mouse"},
                               {"parameters", {{"pointerType", "mouse"}}},
                               {"actions", std::move(steps)}}}}});
    };
    // From a little left of the middle (100 %), pressed, a little to the right.
    pointer(
        {{{"type", "pointerMove"},
          {"duration", 0},
          {"origin", {{"element-6066-11e4-a52e-4f735466cecf", slider}}},
          {"x", -30},
          {"y", 0}},
         {{"type", "pointerDown"}, {"button", 0}},
         {{"type", "pointerMove"}, {"duration", 100}, {"origin", "pointer"}, {"x", 15}, {"y", 0}}});
    // The move starts 30 pixels left of the slider's centre and ends 15 left of it, so the value
    // lies a little under 100. The stored volume was 0.5, so a value above 60 shows that the drag
    // moved the slider. The DOM gives the value as text, hence stoi.
    const int dragged = std::stoi(driver.execute("return window.held.value").get<std::string>());
    EXPECT_GT(dragged, 60);
    EXPECT_LT(dragged, 100);

    // Held: Music stops, Chat starts, Game is renamed.
    app.fakes.platform.applications.applications = {{"chat", "Chat", ""},
                                                    {"game", "Game (beta)", "game"}};
    // "Only Music" disappearing is the sign that the page has drawn the new list. Checking the
    // slider earlier could pass simply because nothing had changed yet.
    ASSERT_TRUE(pump_until(
        [&] {
            return driver.execute(
                       "return !document.getElementById('devices').textContent"
                       ".includes('Only Music')") == true;
        },
        10s));
    // One script reads all four facts at the same moment: the element is still in the document,
    // has the focus, holds the dragged value, and its row already shows the new name. The name
    // matters because it proves that the row was updated around the slider.
    EXPECT_EQ(driver.execute("const el = window.held; return [el.isConnected, "
                             "document.activeElement === el, el.value, "
                             "el.closest('.dev').querySelector('.dev-name').textContent]"),
              (nlohmann::json{true, true, std::to_string(dragged), "Only Game (beta)"}));
    test::pump_for(300ms);
    const auto shots = std::filesystem::path(GLINTORA_BINARY_DIR) / "window-screenshots";
    std::filesystem::create_directories(shots);
    window_shot(app, shots, "audio-slider-held");

    // Still dragged: moved on and let go, the value is the one stored.
    pointer(
        {{{"type", "pointerMove"}, {"duration", 100}, {"origin", "pointer"}, {"x", 40}, {"y", 0}},
         {{"type", "pointerUp"}, {"button", 0}}});
    // Another 40 pixels to the right take the pointer from 15 left of the centre to 25 right of
    // it. Had the drag been broken, the value would have stayed at `dragged`.
    const int moved = std::stoi(driver.execute("return window.held.value").get<std::string>());
    EXPECT_GT(moved, dragged + 20);
    // The volume reaches the configuration some time after the release, so it is polled. The
    // slider counts in percent and the configuration in fractions: 120 is stored as 1.2. The small
    // tolerance covers float rounding.
    ASSERT_TRUE(pump_until(
        [&] {
            return std::abs(app.fakes.state.config.audio_sources[1].volume - moved / 100.0f) <
                   1e-6f;
        },
        10s));
    EXPECT_EQ(app.fakes.state.config.audio_sources[1].id, "app:game");
}

TEST(MainWindowLinux, OutsideAddressesNeverLoadInsideAndWebOnesReachTheOpener) {
    WindowHarness app(kTestAssets, /*allow_automation=*/true);
    app.show();
    ASSERT_TRUE(wait_for_page(app, 1));
    test::WebDriver driver;
    driver.start_session();
    // Six attempts follow, each by a different route: a link, a new-window link, two links with
    // other schemes or hosts, a scripted pop-up and a script that sets the location. Only the four
    // with web addresses may reach the opener, in the order they were tried.
    driver.click("#outside");
    driver.click("#blank");
    driver.click("#lookalike");
    driver.click("#file");
    driver.click("#popup");
    driver.execute("location.href = 'http://app.localhost.evil.example/';");
    ASSERT_TRUE(pump_until([&] { return app.opener.opened.size() >= 4; }, 10s))
        << ::testing::PrintToString(app.opener.opened);
    // The wait above ends at the fourth address. This extra time lets an unwanted fifth one
    // arrive, so that the exact comparison would catch it.
    test::pump_for(300ms);
    EXPECT_EQ(app.opener.opened,
              (std::vector<std::string>{"https://example.com/help", "https://example.org/new",
                                        "https://example.net/popup",
                                        "http://app.localhost.evil.example/"}));
    // The page stayed where it was: same document, still talking.
    EXPECT_EQ(driver.url(), "app://localhost/index.html");
    EXPECT_EQ(driver.execute("return document.getElementById('heading').textContent"),
              "Glintora window test");
    EXPECT_EQ(app.requests_containing("\"id\":1,"), 1u);  // never reloaded
}

TEST(MainWindowLinux, ScriptsSentWhileClosedRunInTheNextPageInOrder) {
    WindowHarness app(kTestAssets);
    // No window exists yet, so both events are held as pending scripts. The count is checked
    // before show(), which hands them to the page.
    post_to_page({{"type", "clipSaved"}}, app.services);
    post_to_page({{"type", "exportProgress"}, {"progress", 0.5}}, app.services);
    EXPECT_EQ(app.window.pending_scripts(), 2u);
    // Opening with a page name sends a navigate event of its own. It must come third, after the
    // two events that were already waiting.
    app.show("general");
    ASSERT_TRUE(pump_until([&] { return app.requests_containing("echo ") >= 3; }));
    std::vector<std::string> echoes;
    for (const auto& request : app.requests) {
        // The page's own getState is among the requests too, so only the echoes are kept before
        // the order is compared.
        if (request.find("echo ") != std::string::npos) {
            echoes.push_back(request);
        }
    }
    EXPECT_EQ(echoes, (std::vector<std::string>{R"({"cmd":"echo clipSaved"})",
                                                R"({"cmd":"echo exportProgress"})",
                                                R"({"cmd":"echo navigate"})"}));

    // Closed again: a saved clip's event waits for the next window.
    app.close_as_user();
    post_to_page({{"type", "clipSaved"}}, app.services);
    app.show();
    // The requests from the first window are still in the list, so three echoes are there already
    // and the new one makes four.
    ASSERT_TRUE(pump_until([&] { return app.requests_containing("echo ") >= 4; }));
    EXPECT_EQ(app.requests.back(), R"({"cmd":"echo clipSaved"})");
}

TEST(MainWindowLinux, ClosingAndOpeningTenTimesLeavesNothingBehind) {
    WindowHarness app(kTestAssets);
    // The first opening loads what stays for good (libraries, caches).
    const auto since_show = [&app] {
        return std::chrono::duration<double, std::milli>(*app.first_get_state_at - app.shown_at)
            .count();
    };
    std::printf("resident before the first opening: %.1f MB\n",
                static_cast<double>(test::resident_bytes()) / 1048576.0);
    app.show();
    ASSERT_TRUE(wait_for_page(app, 1));
    std::printf("show to first getState: %.0f ms (first opening)\n", since_show());
    test::pump_for(1s);
    std::printf("resident with the window open: %.1f MB\n",
                static_cast<double>(test::resident_bytes()) / 1048576.0);
    app.close_as_user();
    // The web context lives as long as the program, so its network process
    // stays; each window's web process ends with it ("comm" holds 15 bytes).
    const auto web_processes = [] { return test::child_processes_named("WebKitWebProces"); };
    // The baseline is taken after one full opening and closing, once its web process has gone.
    // What is loaded just once is then part of `before` and does not count as growth.
    ASSERT_TRUE(pump_until([&] { return web_processes() == 0; }));
    const std::uint64_t before = test::resident_bytes();
    // Starts at 2 because wait_for_page counts all loads since the harness was made and the first
    // opening was one of them; 2 to 11 makes ten more openings.
    for (std::size_t round = 2; round <= 11; ++round) {
        app.show();
        ASSERT_TRUE(app.window.is_open());
        ASSERT_TRUE(wait_for_page(app, round)) << "opening " << round;
        std::printf("show to first getState: %.0f ms (opening %zu)\n", since_show(), round);
        app.close_as_user();
        ASSERT_FALSE(app.window.is_open());
        EXPECT_EQ(app.fakes.recorder.saves, 0);  // the program goes on untouched
    }
    EXPECT_TRUE(pump_until([&] { return web_processes() == 0; }));
    test::pump_for(500ms);
    const std::uint64_t after = test::resident_bytes();
    // Both values become doubles before the subtraction, since unsigned numbers would wrap to a
    // huge value if memory had shrunk. Going from 100 MB to 98 MB gives -2.0, which passes.
    const double grown_mb = (static_cast<double>(after) - static_cast<double>(before)) / 1048576.0;
    std::printf("resident: %.1f MB after the first window, %.1f MB after ten more\n",
                static_cast<double>(before) / 1048576.0, static_cast<double>(after) / 1048576.0);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer holds freed memory in its quarantine (LeakSanitizer
    // reports real leaks when the process ends); only a window kept whole
    // each time would pass this.
    EXPECT_LT(grown_mb, 100.0);
#else
    // Twenty megabytes over ten openings leave room for about 2 MB each, for caches and
    // fragmentation, but not for a window that is kept.
    EXPECT_LT(grown_mb, 20.0);
#endif
}

TEST(MainWindowLinux, AtOneAndAHalfTimesTheResolutionTheWindowScales) {
    WindowHarness app(kTestAssets);
    GdkScreen* screen = gdk_screen_get_default();
    const double resolution = gdk_screen_get_resolution(screen);
    // 144 dots per inch is 1.5 times the usual 96. The setting belongs to the screen, not to the
    // window, so it is changed only around show() and then put back for the tests that follow; the
    // window keeps the scale it was built with.
    gdk_screen_set_resolution(screen, 144.0);
    app.show();
    gdk_screen_set_resolution(screen, resolution);
    ASSERT_TRUE(wait_for_page(app, 1));
    GtkWindow* window = app.gtk()->window();
    gint width = 0;
    gint height = 0;
    gtk_window_get_size(window, &width, &height);
    // 1180 x 1.5 is 1770 and 760 x 1.5 is 1140. The page is zoomed by the same factor, so its
    // layout has as much room as at normal resolution.
    EXPECT_EQ(width, 1770);
    EXPECT_EQ(height, 1140);
    EXPECT_DOUBLE_EQ(webkit_web_view_get_zoom_level(app.gtk()->web_view()), 1.5);
    // Asks for far less than the window allows, so GTK stops at the minimum size. That is scaled
    // as well: 860 x 1.5 is 1290 and 560 x 1.5 is 840.
    gtk_window_resize(window, 200, 100);
    test::pump_for(300ms);
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ(width, 1290);
    EXPECT_EQ(height, 840);
}

TEST(MainWindowLinux, AWindowThatCannotBeBuiltIsLoggedAndShownAndTriedAgain) {
    test::TempDir dir;
    // A plain file under the folder's name makes creating the folder fail whatever the user's
    // rights are, so the test also works when run as root.
    test::write_file(dir / "WebView", "a file where the web view's folder should be");
    open_log_in(dir.path());
    WindowHarness app(kTestAssets, false, dir / "WebView");
    app.show();
    EXPECT_FALSE(app.window.is_open());
    // The second attempt must fail and report in the same way, which is why two shown errors are
    // expected below; a failed opening must not block later ones.
    app.show();
    // The log is closed before it is read, so that everything written to it is in the file.
    close_log();
    const std::string log = test::read_file(dir / "glintora.log");
    EXPECT_NE(log.find("could not open window: the web view's folder "), std::string::npos) << log;
    ASSERT_EQ(app.errors.shown.size(), 2u);
    EXPECT_EQ(app.errors.shown[0], kLinuxWindowFailedText);
    // The rest of the program goes on: the dispatcher still answers, into
    // the pending list.
    dispatch(R"({"id":3,"cmd":"levels"})", app.fakes.state, app.services);
    // The reply has no page to go to and waits as one pending script. Exactly one also shows that
    // the two failed openings left nothing in the list.
    EXPECT_EQ(app.window.pending_scripts(), 1u);
}

}  // namespace
}  // namespace glintora
