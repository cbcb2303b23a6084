// Desktop capture in a Wayland session: the ScreenCast portal and PipeWire
// on a private headless sway (tests/support/wayland_session.h), the choice
// between X11 and the portal, and the stored restore token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/log.h"
#include "base/unicode_text.h"
#include "capture/capture.h"
#include "capture/transform.h"
#include "linux/capture/capture_choice.h"
#include "linux/capture/screencast_token.h"
#include "linux/media_commands.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "support/wayland_session.h"

namespace glintora {
namespace {

using ::testing::HasSubstr;

TEST(CaptureChoice, FollowsTheSessionUnlessForced) {
    struct Case {
        const char* forced;
        const char* wayland_display;
        const char* session_type;
        DesktopCaptureKind expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, DesktopCaptureKind::X11},
        {nullptr, nullptr, "x11", DesktopCaptureKind::X11},
        {nullptr, "", "tty", DesktopCaptureKind::X11},
        {nullptr, "wayland-0", nullptr, DesktopCaptureKind::Portal},
        {nullptr, nullptr, "wayland", DesktopCaptureKind::Portal},
        {"x11", "wayland-0", "wayland", DesktopCaptureKind::X11},
        {"portal", nullptr, "x11", DesktopCaptureKind::Portal},
        {"bogus", "wayland-0", nullptr, DesktopCaptureKind::Portal},
        {"", nullptr, nullptr, DesktopCaptureKind::X11},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_desktop_capture(c.forced, c.wayland_display, c.session_type), c.expected)
            << (c.forced ? c.forced : "-") << " " << (c.wayland_display ? c.wayland_display : "-")
            << " " << (c.session_type ? c.session_type : "-");
    }
}

TEST(ScreencastToken, IsOwnerOnlyReplacedAndRejectsJunk) {
    test::TempDir dir;
    const auto path = dir / "settings" / "screencast_token";
    EXPECT_EQ(portal::read_screencast_token(path), "");
    ASSERT_TRUE(portal::write_screencast_token(path, "first-token"));
    EXPECT_EQ(portal::read_screencast_token(path), "first-token");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(portal::write_screencast_token(path, "second-token"));
    EXPECT_EQ(portal::read_screencast_token(path), "second-token");
    EXPECT_FALSE(std::filesystem::exists(path.string() + ".new"));

    // Nothing that is not a token is written or read back.
    EXPECT_FALSE(portal::write_screencast_token(path, "two words"));
    EXPECT_EQ(portal::read_screencast_token(path), "second-token");
    std::ofstream(path, std::ios::trunc) << std::string(5000, 'a');
    EXPECT_EQ(portal::read_screencast_token(path), "");
    std::filesystem::remove(path);
    std::filesystem::create_symlink(dir / "elsewhere", path);
    std::ofstream(dir / "elsewhere") << "linked-token";
    EXPECT_EQ(portal::read_screencast_token(path), "");

    portal::remove_screencast_token(path);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    portal::remove_screencast_token(path);  // already gone: fine
}

std::string test_program(const char* name) {
    return std::string(GLINTORA_BINARY_DIR) + "/tests/" + name;
}

// Raw RGB frames of `width` x `height` from any picture or clip.
std::vector<std::vector<std::uint8_t>> rgb_frames(const std::filesystem::path& file,
                                                  const std::filesystem::path& raw, int width,
                                                  int height) {
    const auto result =
        test::run_command("ffmpeg -v error -y -i " + test::quoted(file.string()) +
                          " -vf scale=" + std::to_string(width) + ":" + std::to_string(height) +
                          " -pix_fmt rgb24 -f rawvideo " + test::quoted(raw.string()));
    std::vector<std::vector<std::uint8_t>> frames;
    if (result.exit_code != 0) {
        ADD_FAILURE() << result.output;
        return frames;
    }
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::size_t size = static_cast<std::size_t>(width) * height * 3;
    for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
        frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return frames;
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// Each column's mean colour over all rows of a `width`-wide RGB frame: the
// painter's colour blocks without its moving bar's position, which a frame
// and a screenshot taken a moment apart need not share.
std::vector<std::uint8_t> column_profile(const std::vector<std::uint8_t>& frame, int width) {
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    const std::size_t rows = frame.size() / row;
    std::vector<std::uint8_t> profile(row);
    for (std::size_t i = 0; i < row; ++i) {
        double sum = 0;
        for (std::size_t y = 0; y < rows; ++y) {
            sum += frame[y * row + i];
        }
        profile[i] = static_cast<std::uint8_t>(std::lround(sum / double(rows)));
    }
    return profile;
}

// Opens the capture as the video thread would, retrying until it opens or
// `limit` passes.
struct OpenAttempt {
    std::unique_ptr<DesktopDuplication> duplication;
    std::string last_error;
    std::string user_status;
};
OpenAttempt open_until(DesktopCapture& capture, std::chrono::seconds limit) {
    OpenAttempt attempt;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto opened = capture.open(0);
        if (opened) {
            attempt.duplication = std::move(*opened);
            attempt.user_status.clear();
            return attempt;
        }
        attempt.last_error = opened.message();
        attempt.user_status = capture.user_status();
        if (attempt.user_status == "Screen recording was not allowed") {
            return attempt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return attempt;
}

class PortalCapture : public ::testing::Test {
  protected:
    std::string tool_environment() const {
        std::string env = "env -i";
        for (const auto& variable : session_.client_environment()) {
            env += " " + test::quoted(variable);
        }
        return env + " " + test::quoted("APPDATA=" + (dir_ / "appdata").string());
    }

    test::CommandResult record(int seconds) {
        return test::run_command(tool_environment() + " " + test::quoted(test::tool_path()) +
                                 " record --seconds " + std::to_string(seconds) + " --config " +
                                 test::quoted(settings_.string()));
    }

    void write_settings() {
        std::ofstream(settings_) << "fps = 30\noutput_height = 720\noutput_dir = '"
                                 << (dir_ / "clips").string() << "'\n";
    }

    std::filesystem::path token_path() const {
        return dir_ / "appdata" / "Glintora" / "screencast_token";
    }

    test::TempDir dir_;
    test::WaylandSession session_{test_program("wayland_painter"),
                                  test_program("screencopy_proxy")};
    std::filesystem::path settings_ = dir_ / "settings.toml";
};

TEST_F(PortalCapture, RecordsTheOutputAndAsksOnlyOnce) {
    write_settings();
    // A screenshot while the tool records; the clip must hold that picture.
    std::thread shooter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        session_.screenshot(dir_ / "shot.png");
    });
    auto first = record(5);
    shooter.join();
    ASSERT_EQ(first.exit_code, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("Recording 1280x720@30 H.264"));
    EXPECT_EQ(session_.choices(), 1);
    const std::string clip =
        first.output.substr(first.output.rfind('/', first.output.find(".mp4")));
    const auto clip_path = std::filesystem::path(first.output.substr(
        first.output.find((dir_ / "clips").string()),
        first.output.find(".mp4") + 4 - first.output.find((dir_ / "clips").string())));
    ASSERT_TRUE(std::filesystem::exists(clip_path)) << first.output;

    EXPECT_EQ(test::decode_problems(clip_path.string(), test::kMp4Input), "");
    const auto size = test::run_command(
        "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
        test::quoted(clip_path.string()));
    EXPECT_EQ(size.output, "1280,720\n");
    // At the configured rate: every picture on the 1/30 s grid.
    const auto times = test::run_command(
        "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 " +
        test::quoted(clip_path.string()));
    std::istringstream lines(times.output);
    int pictures = 0;
    for (std::string line; std::getline(lines, line); ++pictures) {
        const double frames_in = std::stod(line) * 30;
        EXPECT_NEAR(frames_in, std::round(frames_in), 0.03) << line;
    }
    EXPECT_GE(pictures, 30);  // how many depends on the portal's start-up time
    // With sound: the desktop's output through PipeWire's pulse server.
    const auto audio = test::run_command(
        "ffprobe -v error -select_streams a -count_packets -show_entries "
        "stream=codec_name,nb_read_packets -of csv=p=0 " +
        test::quoted(clip_path.string()));
    EXPECT_THAT(audio.output, ::testing::StartsWith("aac,"));
    EXPECT_GT(std::atoi(audio.output.substr(audio.output.find(',') + 1).c_str()), 100)
        << audio.output;

    const auto frames = rgb_frames(clip_path, dir_ / "clip.rgb", 320, 180);
    const auto shot = rgb_frames(dir_ / "shot.png", dir_ / "shot.rgb", 320, 180);
    ASSERT_GE(frames.size(), 60u);
    ASSERT_EQ(shot.size(), 1u);
    double best = 0;
    const auto shot_profile = column_profile(shot[0], 320);
    for (const auto& frame : frames) {
        best = std::max(best, psnr(column_profile(frame, 320), shot_profile));
    }
    EXPECT_GT(best, 30.0) << "no frame of the clip shows the output";
    // The picture moves: many frames differ from the one before. (Comparing
    // two chosen frames can meet the bar at the same place again: it walks
    // the output in a period of about two seconds.)
    std::size_t changed = 0;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        changed += psnr(frames[i - 1], frames[i]) < 40.0;
    }
    EXPECT_GE(changed, frames.size() / 4) << "the clip's picture stands still";

    // The choice was kept, owner-only, and the next start does not ask.
    const std::string token = portal::read_screencast_token(token_path());
    ASSERT_NE(token, "");
    struct stat info {};
    ASSERT_EQ(stat(token_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto second = record(2);
    ASSERT_EQ(second.exit_code, 0) << second.output;
    EXPECT_EQ(session_.choices(), 1);
    EXPECT_NE(portal::read_screencast_token(token_path()), "");

    // A token the portal does not know (forgotten, or not even its form):
    // it asks again at once, and the new token replaces the old one.
    int choices = 1;
    for (const char* unknown : {"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9", "not-a-known-token"}) {
        ASSERT_TRUE(portal::write_screencast_token(token_path(), unknown));
        // Long enough for the new question and a first frame beside the
        // whole suite (4 s once recorded nothing there).
        auto again = record(8);
        ASSERT_EQ(again.exit_code, 0) << unknown << "\n" << again.output;
        EXPECT_EQ(session_.choices(), ++choices) << unknown;
        const std::string replaced = portal::read_screencast_token(token_path());
        EXPECT_NE(replaced, "") << unknown;
        EXPECT_NE(replaced, unknown);
    }
}

// Frames arrive from an opened capture within `limit`.
bool sees_frames(DesktopDuplication& duplication, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int images = 0;
    while (std::chrono::steady_clock::now() < deadline && images < 3) {
        auto outcome = duplication.acquire(100);
        if (!outcome || *outcome == AcquireOutcome::AccessLost) {
            return false;
        }
        images += *outcome == AcquireOutcome::NewImage ? 1 : 0;
    }
    return images >= 3;
}

TEST_F(PortalCapture, RefusalIsReportedUntilTheUserAsksAgain) {
    test::ScopedEnv appdata("APPDATA", (dir_ / "appdata").string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", session_.runtime_dir().string());
    test::ScopedEnv wayland("WAYLAND_DISPLAY", session_.wayland_display());
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session_.bus_address());
    session_.refuse_choice(true);
    auto capture = create_portal_desktop_capture();
    auto refused = open_until(*capture, std::chrono::seconds(20));
    ASSERT_EQ(refused.duplication, nullptr);
    EXPECT_EQ(refused.user_status, "Screen recording was not allowed") << refused.last_error;
    EXPECT_EQ(session_.choices(), 1);
    // The video thread's retries do not ask again.
    EXPECT_FALSE(capture->open(0));
    EXPECT_EQ(capture->user_status(), "Screen recording was not allowed");
    EXPECT_EQ(session_.choices(), 1);

    session_.refuse_choice(false);
    request_screencast_choice();
    auto allowed = open_until(*capture, std::chrono::seconds(20));
    ASSERT_NE(allowed.duplication, nullptr) << allowed.last_error;
    EXPECT_EQ(capture->user_status(), "");
    EXPECT_EQ(session_.choices(), 2);
    EXPECT_EQ(allowed.duplication->source_width(), 1920u);
    EXPECT_EQ(allowed.duplication->source_height(), 1080u);
    ASSERT_TRUE(allowed.duplication->prepare_output(1920, 1080, 30));
    EXPECT_TRUE(sees_frames(*allowed.duplication, std::chrono::seconds(5)));
    EXPECT_TRUE(allowed.duplication->convert(0, false));
}

TEST_F(PortalCapture, RebuildsAfterAResizeAndAPipeWireRestart) {
    test::ScopedEnv appdata("APPDATA", (dir_ / "appdata").string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", session_.runtime_dir().string());
    test::ScopedEnv wayland("WAYLAND_DISPLAY", session_.wayland_display());
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session_.bus_address());
    auto capture = create_portal_desktop_capture();
    auto first = open_until(*capture, std::chrono::seconds(20));
    ASSERT_NE(first.duplication, nullptr) << first.last_error;
    ASSERT_TRUE(sees_frames(*first.duplication, std::chrono::seconds(5)));

    // A new mode: the running stream ends its run, the next one has the new size.
    session_.set_output_size(1280, 720);
    EXPECT_FALSE(sees_frames(*first.duplication, std::chrono::seconds(10)));
    first.duplication.reset();
    auto resized = open_until(*capture, std::chrono::seconds(20));
    ASSERT_NE(resized.duplication, nullptr) << resized.last_error;
    EXPECT_EQ(resized.duplication->source_width(), 1280u);
    EXPECT_EQ(resized.duplication->source_height(), 720u);
    EXPECT_TRUE(sees_frames(*resized.duplication, std::chrono::seconds(5)));

    // PipeWire and the portal die and come back: the run fails, a later one
    // captures again without asking the user.
    session_.restart_pipewire_and_portal();
    EXPECT_FALSE(sees_frames(*resized.duplication, std::chrono::seconds(10)));
    resized.duplication.reset();
    auto restarted = open_until(*capture, std::chrono::seconds(30));
    ASSERT_NE(restarted.duplication, nullptr) << restarted.last_error;
    EXPECT_TRUE(sees_frames(*restarted.duplication, std::chrono::seconds(5)));
    EXPECT_EQ(session_.choices(), 1);
}

}  // namespace
}  // namespace glintora