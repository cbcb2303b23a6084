// The PulseAudio client library sets the process umask to 077 and back while
// it makes its runtime folder. Sources opened at the same moment must neither
// leave that umask behind nor lend it to a clip or folder created meanwhile.
#include <dlfcn.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "base/durable_file.h"
#include "capture/audio/audio_source_device.h"
#include "capture/capture.h"
#include "capture/recorder.h"
#include "linux/recorder_fixture.h"
#include "saving/sidecar.h"
#include "saving/waiting_save_poster.h"

namespace {

// The library's umask change lasts microseconds; while a test sets this, it
// lasts 5 ms, so that opens started together overlap every time.
std::atomic<bool> stretch_umask_changes{false};

}  // namespace

// Every umask call of the process comes through here (the library's too).
extern "C" mode_t umask(mode_t mask) {
    using Umask = mode_t (*)(mode_t);
    static const auto real = reinterpret_cast<Umask>(dlsym(RTLD_NEXT, "umask"));
    const mode_t previous = real(mask);
    if (stretch_umask_changes.load() && mask == 077) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return previous;
}

namespace glintora {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::wait_until;

mode_t current_umask() {
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The permission bits in octal, as "0644".
std::string permissions(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return text;
}

std::string octal(mode_t mask) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mask));
    return text;
}

// The user's umask for one test, and the library's umask changes stretched.
class UserUmask {
  public:
    UserUmask() : previous_(::umask(022)) { stretch_umask_changes = true; }
    ~UserUmask() {
        stretch_umask_changes = false;
        ::umask(previous_);
    }

  private:
    mode_t previous_;
};

// The library only makes its runtime folder when no server is named: it is
// then found through XDG_RUNTIME_DIR, where `socket` (when given) is linked
// in as the library expects it.
class ServerInRuntimeFolder {
  public:
    ServerInRuntimeFolder(const std::filesystem::path& folder,
                          const std::filesystem::path& socket = {})
        : runtime_("XDG_RUNTIME_DIR", folder.string()) {
        std::filesystem::create_directories(folder / "pulse");
        std::filesystem::permissions(folder / "pulse", std::filesystem::perms::owner_all);
        if (!socket.empty()) {
            std::filesystem::create_symlink(socket, folder / "pulse" / "native");
        }
    }

  private:
    ScopedEnv server_{"PULSE_SERVER", std::nullopt};
    ScopedEnv runtime_path_{"PULSE_RUNTIME_PATH", std::nullopt};
    ScopedEnv runtime_;
};

TEST(PulseUmaskConcurrency, OpensTogetherNeitherKeepNorLendTheLibrarysUmask) {
    TempDir dir;
    test::PulseDaemon daemon;
    const UserUmask user_umask;
    // Each open makes the library's runtime folder, then its cookie's.
    const ServerInRuntimeFolder runtime(dir / "runtime", daemon.socket_path());
    ScopedEnv home("HOME", (dir / "home").string());
    const auto made = dir / "made";
    std::filesystem::create_directories(made);

    std::atomic<bool> opening{true};
    std::thread creator([&] {
        for (int i = 0; opening; ++i) {
            const std::string name = std::to_string(i);
            auto file =
                DurableFile::open(made / ("clip" + name + ".mp4"), DurableFile::Mode::create_new);
            EXPECT_TRUE(file) << file.message();
            EXPECT_TRUE(create_folders(made / ("folder" + name) / ".glintora"));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    constexpr int kSources = 4;
    std::atomic<bool> stop{false};
    for (int round = 0; round < 10; ++round) {
        std::latch together(kSources);
        std::vector<std::thread> sources;
        for (int s = 0; s < kSources; ++s) {
            sources.emplace_back([&] {
                auto capture = create_audio_capture();
                together.arrive_and_wait();
                auto stream = capture->open("default:output", stop);
                EXPECT_TRUE(stream) << stream.message();
            });
        }
        for (auto& source : sources) {
            source.join();
        }
    }
    opening = false;
    creator.join();

    EXPECT_EQ(octal(current_umask()), "0022");
    int checked = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(made)) {
        EXPECT_EQ(permissions(entry.path()), entry.is_directory() ? "0755" : "0644")
            << entry.path();
        ++checked;
    }
    EXPECT_GT(checked, 30);
}

using RecorderUmaskConcurrency = test::RecorderOnDevices;

TEST_F(RecorderUmaskConcurrency, SourcesStartedTogetherLeaveEveryClipReadableToOthers) {
    const UserUmask user_umask;
    const ServerInRuntimeFolder runtime(dir_ / "runtime", daemon_.socket_path());
    ScopedEnv home("HOME", (dir_ / "home").string());
    config_.audio_sources = {{"default:output", "Desktop Audio", 1.0f},
                             {"default:input", "Microphone", 1.0f},
                             {"glintora_test", "Sink", 1.0f},
                             {"glintora_test.monitor", "Monitor", 1.0f}};
    const auto capturing = [&] {
        const std::string text = log();
        std::size_t count = 0;
        for (auto at = text.find("': capturing '"); at != std::string::npos;
             at = text.find("': capturing '", at + 1)) {
            ++count;
        }
        return count;
    };
    for (std::size_t run = 1; run <= 4; ++run) {
        auto recorder = Recorder::start(config_, platform_recorder_services());
        ASSERT_TRUE(wait_until([&] { return capturing() >= 4 * run; })) << log();
        // Sources capture before the first frame is encoded; under a sanitizer
        // the encoder can take seconds to open, and a save before it has
        // nothing to write.
        ASSERT_TRUE(wait_until([&] { return recorder->buffer()->snapshot(0).has_value(); }))
            << log();
        auto poster = std::make_shared<WaitingSavePoster>();
        recorder->save(config_, poster);
        auto saved = poster->wait(std::chrono::seconds(60));
        recorder->stop();
        ASSERT_TRUE(saved) << "no save result within a minute";
        ASSERT_TRUE(*saved) << saved->message();
        const std::filesystem::path clip = **saved;
        EXPECT_EQ(permissions(clip), "0644") << "run " << run;
        // The per-source files are the program's own, owner-only by choice;
        // the clip follows the user's umask.
        EXPECT_EQ(permissions(sidecar_dir(clip).parent_path()), "0700") << "run " << run;
        EXPECT_EQ(permissions(sidecar_dir(clip)), "0700") << "run " << run;
        for (const auto& entry : std::filesystem::directory_iterator(sidecar_dir(clip))) {
            EXPECT_EQ(permissions(entry.path()), "0600") << entry.path();
        }
    }
    EXPECT_EQ(octal(current_umask()), "0022");
}

}  // namespace
}  // namespace glintora
