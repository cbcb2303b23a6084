/*
 * Checks how a request path and Range header become a status, headers and bytes, mostly through
 * answer_clip_request on real files. The fixture fills a clips folder with files of known content
 * and puts one file just outside it that no request may reach. Some tests call respond_with_file
 * directly, so that the file can change between opening and answering. The last test sends
 * requests through serve_clip_media and its worker threads, and checks that each responder runs
 * once.
 */
#include "page/clip_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8_text.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::TempDir;
using test::write_file;

// Bytes whose value depends on their position, so offsets can be checked.
std::string pattern(std::uint64_t size) {
    // i * 7 alone would repeat every 256 bytes, so a read that is off by 256 would pass unnoticed.
    // Adding i / 251 breaks the repeat: byte 0 is 0, while byte 256 is (1792 + 1) & 0xFF = 1.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    for (std::uint64_t i = 0; i < size; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    }
    return bytes;
}

std::string body_text(const ProtocolResponse& response) {
    const auto body = response.body();
    // The length is passed explicitly because the pattern holds zero bytes, the first of them at
    // position 0, where a plain C string would end.
    return {reinterpret_cast<const char*>(body.data()), body.size()};
}

ProtocolRequest request(std::string path, std::optional<std::string> range = std::nullopt) {
    ProtocolRequest r;
    r.path = std::move(path);
    // Another header comes first, so the search for Range has to step past it.
    r.headers.push_back({"Accept", "*/*"});
    if (range) {
        r.headers.push_back({"Range", *range});
    }
    return r;
}

class ClipProtocol : public ::testing::Test {
  protected:
    void SetUp() override {
        clips_ = root_ / "clips";
        std::filesystem::create_directories(clips_ / ".glintora" / "Clip A");
        std::filesystem::create_directories(clips_ / "folder.mp4");
        write_file(clips_ / "clip one.mp4", pattern(1000));
        write_file(clips_ / path_from_utf8_lossy("\xC3\xA9t\xC3\xA9.mp4"), pattern(1000));
        write_file(clips_ / "100%.mp4", pattern(1000));
        write_file(clips_ / "x..y.mp4", pattern(1000));
        // These three names probe the choice of content type. clip.AAC is audio whatever its case,
        // while .aac and clip.aac2 are answered as video/mp4.
        write_file(clips_ / "clip.AAC", pattern(1000));
        write_file(clips_ / ".aac", pattern(1000));
        write_file(clips_ / "clip.aac2", pattern(1000));
        write_file(clips_ / "empty.mp4", "");
        write_file(clips_ / ".glintora" / "Clip A" / "0.aac", pattern(1000));
        // Lies next to the clips folder, so a path reaches it just by climbing out with "..".
        write_file(root_ / "secret.mp4", "outside");
        folder_.set(clips_);
    }

    ProtocolResponse get(std::string path, std::optional<std::string> range = std::nullopt) {
        return answer_clip_request(request(std::move(path), std::move(range)), folder_);
    }

    TempDir root_;
    std::filesystem::path clips_;
    ClipsFolder folder_;
};

TEST_F(ClipProtocol, RequestFormsAndRefusals) {
    struct Case {
        std::string path;
        int status;
        std::string content_type;  // of a media answer; empty for a text answer
        std::string text;          // body of a text answer
    };
    // Leading slashes and the query are dropped, then the name is percent-decoded. A % without two
    // hex digits stays as it is, so /100%.mp4 and /100%25.mp4 reach the same file. A decoded name
    // with a slash, a backslash or ".." is refused with 403 even if such a file exists, as
    // x..y.mp4 does. A sidecar path needs exactly one folder and one file after .glintora. That
    // prefix is matched before decoding and with its case, so /%2Eglintora/... counts as a clip
    // name with slashes.
    const Case cases[] = {
        {"/clip%20one.mp4", 200, "video/mp4", ""},
        {"//clip%20one.mp4", 200, "video/mp4", ""},
        {"clip%20one.mp4", 200, "video/mp4", ""},
        {"/clip%20one.mp4?t=5", 200, "video/mp4", ""},
        {"/%C3%A9t%C3%A9.mp4", 200, "video/mp4", ""},
        {"/100%.mp4", 200, "video/mp4", ""},
        {"/100%25.mp4", 200, "video/mp4", ""},
        {"/clip.AAC", 200, "audio/aac", ""},
        {"/.aac", 200, "video/mp4", ""},
        {"/clip.aac2", 200, "video/mp4", ""},
        {"/.glintora/Clip%20A/0.aac", 200, "audio/aac", ""},
        {"///.glintora/Clip%20A/0.aac", 200, "audio/aac", ""},
        {"/missing.mp4", 404, "", "not found"},
        {"/folder.mp4", 404, "", "not found"},
        {"/.glintora/Clip%20A/9.aac", 404, "", "not found"},
        {"/a%2Fx.mp4", 403, "", "forbidden"},
        {"/x..y.mp4", 403, "", "forbidden"},
        {"/..", 403, "", "forbidden"},
        {"/%2E%2E/secret.mp4", 403, "", "forbidden"},
        {"/..%2Fsecret.mp4", 403, "", "forbidden"},
        {"/..%5Csecret.mp4", 403, "", "forbidden"},
        {"/clips%2F..%2Fsecret.mp4", 403, "", "forbidden"},
        {"/a\\b.mp4", 403, "", "forbidden"},
#ifdef _WIN32
        {"/C%3Asecret.mp4", 403, "", "forbidden"},
        {"/C:secret.mp4", 403, "", "forbidden"},
#else
        {"/C%3Asecret.mp4", 404, "", "not found"},
        {"/C:secret.mp4", 404, "", "not found"},
#endif
        {"/", 403, "", "forbidden"},
        {"", 403, "", "forbidden"},
        {"/.", 403, "", "forbidden"},
        {"/%20", 403, "", "forbidden"},
        {"/empty.mp4%00", 403, "", "forbidden"},
        {"/.glintora/Clip%20A/", 403, "", "forbidden"},
        {"/.glintora/Clip%20A/x/y.aac", 403, "", "forbidden"},
        {"/.glintoraX/a/b", 403, "", "forbidden"},
        {"/.glintora", 403, "", "forbidden"},
        {"/.glintora/Clip%20A", 403, "", "forbidden"},
        {"/.glintora//0.aac", 403, "", "forbidden"},
        {"/.glintora/..%2F../0.aac", 403, "", "forbidden"},
        {"/.glintora/Clip%20A/..", 403, "", "forbidden"},
        {"/.glintora/..%2Fclips/0.aac", 403, "", "forbidden"},
#ifdef _WIN32
        {"/.glintora/Clip%3AA/0.aac", 403, "", "forbidden"},
#else
        // The sidecar folder of a clip whose name holds a colon.
        {"/.glintora/Clip%3AA/0.aac", 404, "", "not found"},
#endif
        {"/.glintora/Clip%5CA/0.aac", 403, "", "forbidden"},
        {"/.glintora/Clip%20A/0%2F.aac", 403, "", "forbidden"},
        {"/.GLINTORA/Clip%20A/0.aac", 403, "", "forbidden"},    // a clip name with slashes
        {"/.GLINTORA", 404, "", "not found"},                   // an ordinary clip name
        {"/%2Eglintora/Clip%20A/0.aac", 403, "", "forbidden"},  // a clip name with slashes
    };
    for (const auto& c : cases) {
        const ProtocolResponse response = get(c.path);
        EXPECT_EQ(response.status, c.status) << c.path;
        // An empty content_type marks the rows that expect a text answer.
        if (c.content_type.empty()) {
            EXPECT_EQ(body_text(response), c.text) << c.path;
            EXPECT_EQ(response.header("Content-Type"), "text/plain") << c.path;
            EXPECT_EQ(response.header("Cache-Control"), "no-store") << c.path;
        } else {
            EXPECT_EQ(response.header("Content-Type"), c.content_type) << c.path;
            // Every file served here holds the same 1000 bytes, so one comparison fits all rows,
            // and a request without a range must return all of them.
            EXPECT_EQ(body_text(response), pattern(1000)) << c.path;
        }
    }
}

TEST_F(ClipProtocol, MediaAnswerHasFiveHeadersInOrder) {
    const ProtocolResponse response = get("/clip%20one.mp4");
    ASSERT_EQ(response.status, 200);
    // Content-Range is sent even with status 200, when the answer covers the whole file.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Content-Type", "video/mp4"}, {"Access-Control-Allow-Origin", "*"},
        {"Accept-Ranges", "bytes"},    {"Content-Range", "bytes 0-999/1000"},
        {"Content-Length", "1000"},
    };
    ASSERT_EQ(response.headers.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(response.headers[i].name, expected[i].first);
        EXPECT_EQ(response.headers[i].value, expected[i].second);
    }
    const ProtocolResponse text = text_response(404, "not found");
    ASSERT_EQ(text.headers.size(), 2u);
    EXPECT_EQ(text.headers[0].name, "Content-Type");
    EXPECT_EQ(text.headers[1].name, "Cache-Control");
}

TEST_F(ClipProtocol, RangesOnRealFiles) {
    // Larger than the 4,194,304 bytes that one answer carries at most, so the cap shows.
    write_file(clips_ / "big.mp4", pattern(10'000'000));
    const std::string big = pattern(10'000'000);
    struct Case {
        std::string path;
        std::optional<std::string> range;
        int status;
        std::string content_range;
        std::uint64_t first;
        std::uint64_t length;
    };
    // An open range is cut at the cap: from 5000000 the last byte is 5000000 + 4194304 - 1 =
    // 9194303. An end past the file is pulled back to 9999999, and -500 means the last 500 bytes,
    // from 9999500. Of several ranges the first is served. A range that cannot be used, such as
    // items=0-1 or 500-100, counts as none. The status says whether the whole file was sent, so
    // bytes=abc- on the small clip gives 200 and the big file gives 206 even without a range.
    const Case cases[] = {
        {"/big.mp4", std::nullopt, 206, "bytes 0-4194303/10000000", 0, 4'194'304},
        {"/big.mp4", "bytes=5000000-", 206, "bytes 5000000-9194303/10000000", 5'000'000, 4'194'304},
        {"/big.mp4", "bytes=100-199", 206, "bytes 100-199/10000000", 100, 100},
        {"/big.mp4", "bytes=9999990-20000000", 206, "bytes 9999990-9999999/10000000", 9'999'990,
         10},
        {"/big.mp4", "bytes=0-99, 200-299", 206, "bytes 0-99/10000000", 0, 100},
        {"/big.mp4", "bytes=-500", 206, "bytes 9999500-9999999/10000000", 9'999'500, 500},
        {"/big.mp4", "items=0-1", 206, "bytes 0-4194303/10000000", 0, 4'194'304},
        {"/big.mp4", "bytes=500-100", 206, "bytes 0-4194303/10000000", 0, 4'194'304},
        {"/clip%20one.mp4", "bytes=abc-", 200, "bytes 0-999/1000", 0, 1000},
        {"/clip%20one.mp4", "bytes=990-", 206, "bytes 990-999/1000", 990, 10},
    };
    for (const auto& c : cases) {
        const ProtocolResponse response = get(c.path, c.range);
        const std::string label = c.path + " " + c.range.value_or("(no range)");
        EXPECT_EQ(response.status, c.status) << label;
        EXPECT_EQ(response.header("Content-Range"), c.content_range) << label;
        EXPECT_EQ(response.header("Content-Length"), std::to_string(c.length)) << label;
        // The two branches differ in kind, so the result is a temporary copy, which this reference
        // keeps alive until the end of the pass.
        const std::string& source = c.path == "/big.mp4" ? big : pattern(1000);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
        EXPECT_TRUE(body_text(response) == source.substr(static_cast<std::size_t>(c.first),
                                                         static_cast<std::size_t>(c.length)))
            << label;
    }
}

TEST_F(ClipProtocol, StartAtOrPastTheEndIs416WithOnlyContentRange) {
    write_file(clips_ / "big.mp4", std::string(10'000'000, 'x'));
    // The last byte of the big file is 9999999, so 10000000 is already past the end. In an empty
    // file even 0 is, and -0 asks for the last zero bytes.
    for (const auto& [path, range, content_range] :
         {std::tuple{"/big.mp4", "bytes=10000000-", "bytes */10000000"},
          std::tuple{"/empty.mp4", "bytes=0-", "bytes */0"},
          std::tuple{"/big.mp4", "bytes=-0", "bytes */10000000"}}) {
        const ProtocolResponse response = get(path, range);
        EXPECT_EQ(response.status, 416) << path;
        ASSERT_EQ(response.headers.size(), 1u) << path;
        EXPECT_EQ(response.headers[0].name, "Content-Range");
        EXPECT_EQ(response.headers[0].value, content_range);
        EXPECT_TRUE(response.body().empty());
    }
}

// With bytes=0- the same file gives 416. Without a range there is no start to refuse, so the
// failure appears as a read error.
TEST_F(ClipProtocol, EmptyFileWithoutRangeIsAReadError) {
    const ProtocolResponse response = get("/empty.mp4");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(body_text(response), "read error");
}

TEST_F(ClipProtocol, RangeHeaderNameIsCaseInsensitiveAndFirstWins) {
    ProtocolRequest r = request("/clip%20one.mp4");
    // Both spellings name the same header. The answer 10-19 shows that the first one wins, since
    // the second would give 20-29.
    r.headers.push_back({"RANGE", "bytes=10-19"});
    r.headers.push_back({"range", "bytes=20-29"});
    const ProtocolResponse response = answer_clip_request(r, folder_);
    EXPECT_EQ(response.header("Content-Range"), "bytes 10-19/1000");
}

TEST_F(ClipProtocol, FileDeletedAfterOpeningStillServesItsBytes) {
    const auto path = clips_ / "clip one.mp4";
    auto file = SharedReadFile::open(path);
    ASSERT_TRUE(file);
    std::filesystem::remove(path);  // allowed: the file is opened with full sharing
    const ProtocolResponse response = respond_with_file(*file, 1000, "video/mp4", "bytes=0-9");
    EXPECT_EQ(response.status, 206);
    EXPECT_EQ(body_text(response), pattern(1000).substr(0, 10));
    // Closed before asking again, because on Windows a deleted file can keep its name until its
    // last handle is closed.
    file.reset();
    EXPECT_EQ(get("/clip%20one.mp4").status, 404);
}

TEST_F(ClipProtocol, FileShorterThanItsReportedSizeIsAReadError) {
    const auto path = clips_ / "clip one.mp4";
    auto file = SharedReadFile::open(path);
    ASSERT_TRUE(file);
    // Taken before the file shrinks, so the call below is told 1000 bytes while 500 are left. It
    // must fail rather than send a short body under a Content-Length of 1000.
    const auto size = file->size();
    ASSERT_EQ(size, 1000u);
    std::filesystem::resize_file(path, 500);
    const ProtocolResponse response = respond_with_file(*file, *size, "video/mp4", std::nullopt);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(body_text(response), "read error");
}

TEST_F(ClipProtocol, NoFolderSetRefusesEverything) {
    // With no folder to look in, clips and sidecar files alike get 403, not 404.
    ClipsFolder unset;
    for (const char* path : {"/clip%20one.mp4", "/.glintora/Clip%20A/0.aac"}) {
        const ProtocolResponse response = answer_clip_request(request(path), unset);
        EXPECT_EQ(response.status, 403) << path;
        EXPECT_EQ(body_text(response), "forbidden");
    }
}

// The worker threads: every responder is called exactly once, off the
// calling thread, while the folder changes under them.
using ClipMediaConcurrency = ClipProtocol;

TEST_F(ClipMediaConcurrency, EveryResponderIsCalledOnceOffTheCallingThread) {
    constexpr int kRequests = 24;
    std::mutex mutex;
    std::condition_variable done;
    std::vector<int> calls(kRequests, 0);
    std::vector<int> statuses(kRequests, 0);
    int finished = 0;
    const auto caller = std::this_thread::get_id();
    std::atomic<bool> on_caller_thread{false};
    for (int i = 0; i < kRequests; ++i) {
        // Every third request, 8 of the 24, asks for a missing file, so that both outcomes run
        // side by side.
        const std::string path = i % 3 == 0 ? "/missing.mp4" : "/clip%20one.mp4";
        // i is captured by value because the loop may move on before a worker answers. The
        // counters are captured by reference and must outlive the last call.
        serve_clip_media(
            request(path, "bytes=0-99"),
            [&, i](ProtocolResponse response) {
                // Recorded in an atomic because this happens before the lock is taken, and checked
                // on the test's own thread, where a failure is easy to report.
                if (std::this_thread::get_id() == caller) {
                    on_caller_thread = true;
                }
                // The mutex guards calls, statuses and finished. Notifying while it is held keeps
                // the waiting test from moving on before this call is done with the condition
                // variable.
                std::lock_guard lock(mutex);
                ++calls[static_cast<std::size_t>(i)];
                statuses[static_cast<std::size_t>(i)] = response.status;
                ++finished;
                done.notify_all();
            },
            folder_);
        if (i == kRequests / 2) {
            // Set to the same path, so the expected statuses hold whether a worker reads the
            // folder before or after the change.
            folder_.set(clips_);  // replaced under the workers' feet
        }
    }
    std::unique_lock lock(mutex);
    // The predicate covers answers that arrive before the wait begins, and the time limit turns a
    // lost answer into a failure instead of a hang.
    ASSERT_TRUE(
        done.wait_for(lock, std::chrono::seconds(60), [&] { return finished == kRequests; }));
    // Released during the pause, since a second call needs this mutex to count itself.
    lock.unlock();
    // Give a stray second call the chance to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    lock.lock();
    for (int i = 0; i < kRequests; ++i) {
        EXPECT_EQ(calls[static_cast<std::size_t>(i)], 1) << i;
        // A found clip gives 206 because 100 of its 1000 bytes are asked for.
        EXPECT_EQ(statuses[static_cast<std::size_t>(i)], i % 3 == 0 ? 404 : 206) << i;
    }
    EXPECT_FALSE(on_caller_thread);
}

}  // namespace
}  // namespace glintora
