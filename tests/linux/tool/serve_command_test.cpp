// glintora-tool serve, run as a program against real files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "linux/media_commands.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::quoted;
using test::run_command;
using test::tool_path;

// Compares the whole printed text, so the order of the headers counts too. The exit code is 0 even
// for 403, 404 and 416: the HTTP status is output, not a failure of the command.
TEST(ServeCommand, PrintsStatusHeadersAndBodySize) {
    test::TempDir dir;
    // Larger than the 4194304 bytes one reply carries, so a request without a range gets 206 and
    // bytes 0-4194303. The 1000-byte sidecar file below fits whole and gets 200.
    test::write_file(dir / "my clip.mp4", std::string(10'000'000, 'v'));
    std::filesystem::create_directories(dir / ".glintora" / "my clip");
    test::write_file(dir / ".glintora" / "my clip" / "0.aac", std::string(1000, 'a'));
    const std::string serve = tool_path() + " serve " + quoted(dir.path().string()) + " ";
    struct Case {
        std::string arguments;
        std::string output;
    };
    // Range ends are inclusive: 100-199 is 100 bytes. The last byte of the clip is 9999999, so a
    // range from 10000000 starts just past it and gets 416; that row also puts --range before
    // --path. In the 403 row %2F stands for a slash, which turns the path into a step up out of
    // the folder.
    const Case cases[] = {
        {"--path '/my%20clip.mp4'",
         "206\nContent-Type: video/mp4\nAccess-Control-Allow-Origin: *\nAccept-Ranges: bytes\n"
         "Content-Range: bytes 0-4194303/10000000\nContent-Length: 4194304\nbody 4194304 bytes\n"},
        {"--path '/my%20clip.mp4' --range 'bytes=100-199'",
         "206\nContent-Type: video/mp4\nAccess-Control-Allow-Origin: *\nAccept-Ranges: bytes\n"
         "Content-Range: bytes 100-199/10000000\nContent-Length: 100\nbody 100 bytes\n"},
        {"--range 'bytes=10000000-' --path '/my%20clip.mp4'",
         "416\nContent-Range: bytes */10000000\nbody 0 bytes\n"},
        {"--path '//.glintora/my%20clip/0.aac'",
         "200\nContent-Type: audio/aac\nAccess-Control-Allow-Origin: *\nAccept-Ranges: bytes\n"
         "Content-Range: bytes 0-999/1000\nContent-Length: 1000\nbody 1000 bytes\n"},
        {"--path '/..%2Fx.mp4'",
         "403\nContent-Type: text/plain\nCache-Control: no-store\nbody 9 bytes\n"},
        {"--path '/missing.mp4'",
         "404\nContent-Type: text/plain\nCache-Control: no-store\nbody 9 bytes\n"},
    };
    for (const auto& c : cases) {
        const auto run = run_command(serve + c.arguments);
        EXPECT_EQ(run.exit_code, 0) << c.arguments << "\n" << run.output;
        EXPECT_EQ(run.output, c.output) << c.arguments;
    }
}

// An option without its value, as in the fourth case, counts as a missing argument and not as a
// usage error.
TEST(ServeCommand, MissingOrExtraArgumentsAreErrors) {
    // A missing argument fails the command (1); one it does not take is a
    // usage error (2).
    const std::pair<std::string, int> cases[] = {{"serve", 1},
                                                 {"serve /tmp", 1},
                                                 {"serve --path /a.mp4", 1},
                                                 {"serve /tmp --path", 1},
                                                 {"serve /tmp /other --path /a", 2}};
    for (const auto& [arguments, exit_code] : cases) {
        const auto run = run_command(tool_path() + " " + arguments);
        EXPECT_EQ(run.exit_code, exit_code) << arguments;
        // The message must name the subcommand as well, so a matching exit code alone does not
        // pass.
        EXPECT_NE(run.output.find("glintora-tool serve: "), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace glintora
