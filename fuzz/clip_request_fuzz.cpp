// Clip-protocol requests from arbitrary bytes: "{path}\n{range header}".
// Whatever the bytes, a request may only ever reach a file inside the clips
// folder, and every answer is one of the protocol's answers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "page/byte_range.h"
#include "page/clip_protocol.h"
#include "support/temp_dir.h"

namespace {

using namespace glintora;

[[noreturn]] void fail(const char* what) {
    std::fputs(what, stderr);
    std::fputc('\n', stderr);
    std::abort();
}

// The root is declared before the clips path because the path is initialised from it. The two
// files inside the folder hold only the letters v and a, so the word "secret" in an answer can
// only have come from the file beside the folder.
struct Fixture {
    test::TempDir root;
    std::filesystem::path clips = root / "clips";
    ClipsFolder folder;

    Fixture() {
        std::filesystem::create_directories(clips / ".glintora" / "a b");
        test::write_file(clips / "a.mp4", std::string(100, 'v'));
        test::write_file(clips / ".glintora" / "a b" / "0.aac", std::string(50, 'a'));
        test::write_file(root / "outside.mp4", "secret");
        folder.set(clips);
    }
};

// Works on the path text alone and never asks the disk, so it judges the path exactly as the
// resolver returned it.
void check_inside(const std::filesystem::path& resolved, const std::filesystem::path& clips) {
    const auto relative = resolved.lexically_relative(clips);
    // An empty result means no relative path exists between the two. The folder itself gives "."
    // instead, which the loop below refuses.
    if (relative.empty()) {
        fail("resolved path is not below the clips folder");
    }
    for (const auto& part : relative) {
        const auto& native = part.native();
        // A zero character inside a component would end the name early in system calls that take C
        // strings, so the file opened would differ from the one checked here.
        if (native.empty() || part == "." || part == ".." ||
            native.find(std::filesystem::path::value_type{0}) != native.npos) {
            fail("resolved path has a component that leaves or names the folder");
        }
    }
    if (resolved.lexically_normal() != resolved) {
        fail("resolved path is not in normal form");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on the first input and shared by every later one, which keeps folder creation out of
    // each run.
    static Fixture fixture;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto newline = input.find('\n');
    ProtocolRequest request;
    // Without a newline the position is npos, so the whole input becomes the path and the request
    // carries no range header.
    request.path = std::string(input.substr(0, newline));
    std::optional<std::string_view> range;
    if (newline != input.npos) {
        request.headers.push_back({"range", std::string(input.substr(newline + 1))});
        // This view points into the string held by the request, so the headers must not change
        // while it is in use. An input ending in its newline gives an empty range, which is not
        // the same as none.
        range = request.headers.back().value;
    }

    if (const auto resolved = resolve_media_path(request.path, fixture.folder)) {
        check_inside(*resolved, fixture.clips);
    }

    // An empty file, one as long as a.mp4, one larger than a single answer may carry, and the
    // largest 64-bit size, where adding one to an offset could wrap to zero.
    for (const std::uint64_t file_size :
         {std::uint64_t{0}, std::uint64_t{100}, std::uint64_t{10'000'000}, ~std::uint64_t{0}}) {
        const ByteRangePlan plan = plan_byte_range(range, file_size);
        if (plan.status == 416) {
            continue;
        }
        // Both ends are inclusive: first 0 and last 99 mean 100 bytes. Comparing the difference
        // with >= therefore caps the length without an addition that could overflow, and testing
        // the order first keeps the subtraction from wrapping. An empty file has no valid last
        // byte, so that bound is skipped.
        if ((plan.status != 200 && plan.status != 206) || plan.first > plan.last ||
            plan.last - plan.first >= kMaxMediaResponseBytes ||
            (file_size > 0 && plan.last >= file_size)) {
            fail("range plan out of bounds");
        }
    }

    const ProtocolResponse response = answer_clip_request(request, fixture.folder);
    switch (response.status) {
        case 200:
        case 206:
            if (response.body().size() > kMaxMediaResponseBytes) {
                fail("body larger than 4 MiB");
            }
            if (std::string_view(reinterpret_cast<const char*>(response.body().data()),
                                 response.body().size())
                    .find("secret") != std::string_view::npos) {
                fail("served a file outside the clips folder");
            }
            break;
        case 403:
        case 404:
        case 416:
        case 500:
            break;
        default:
            fail("unexpected status");
    }
    return 0;
}
