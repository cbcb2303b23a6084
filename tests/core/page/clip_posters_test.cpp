/*
 * Checks how clip posters are made, cached, remade and served, with a scripted renderer in place
 * of a video decoder. The fixture writes one clip, match.mp4, and counts renderer calls in made_.
 * Tests compare that count with the file names under .glintora/match to tell a reused poster from
 * a new one. Those names carry the drawing version, the clip's size and the poster's duration, so
 * a changed clip shows up as a changed name.
 */
#include "page/clip_posters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "page/clip_protocol.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Posters made by a scripted renderer that remembers what it was shown, so
// the cache's decisions (make, reuse, remake) can be counted.
class ClipPosters : public ::testing::Test {
  protected:
    void SetUp() override {
        clips_ = root_.path() / "clips";
        std::filesystem::create_directories(clips_);
        folder_.set(clips_);
        write_file(clips_ / "match.mp4", "first version");
    }

    // The returned function captures this fixture and must not be called after the test ends.
    PosterRenderer renderer() {
        return [this](SharedReadFile clip) -> Result<Poster> {
            // Counted before the damaged check, so a refused clip counts as a call too.
            ++made_;
            std::string bytes(static_cast<std::size_t>(clip.size().value_or(0)), '\0');
            std::size_t filled = 0;
            // One read may return fewer bytes than asked for, so the loop goes on until the buffer
            // is full. An error or a count of zero ends it early.
            while (filled < bytes.size()) {
                const auto count = clip.read_some(
                    reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, bytes.size() - filled);
                if (!count || *count == 0) {
                    break;
                }
                filled += *count;
            }
            if (bytes.starts_with("damaged")) {
                return Error{"This clip has no video frames."};
            }
            // The picture text repeats the clip's content, so an expectation can tell which
            // version of the clip was drawn.
            return Poster{"picture of " + bytes, 2500};
        };
    }

    std::vector<std::string> cached_files() const {
        std::vector<std::string> names;
        const auto folder = clips_ / ".glintora" / "match";
        // The folder does not exist until a poster is cached, and directory_iterator throws on a
        // missing folder. No folder therefore counts as no files.
        if (std::filesystem::is_directory(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    }

    TempDir root_;
    std::filesystem::path clips_;
    ClipsFolder folder_;
    int made_ = 0;
};

TEST_F(ClipPosters, IsMadeOnceCachedBesideTheClipAndRemadeWhenTheClipChanges) {
    auto first = clip_poster(folder_, "match.mp4", renderer());
    ASSERT_TRUE(first) << first.message();
    EXPECT_EQ(first->png, "picture of first version");
    EXPECT_EQ(first->duration_ms, 2500);
    EXPECT_EQ(made_, 1);
    const auto cached = cached_files();
    ASSERT_EQ(cached.size(), 1u);
    // 13 is the length in bytes of "first version". The 2500 at the end is the duration the
    // renderer gave, which lets a later call report it without decoding.
    EXPECT_TRUE(cached[0].starts_with("poster-v2-13-")) << cached[0];
    EXPECT_TRUE(cached[0].ends_with("-2500.png")) << cached[0];

    // Reused: the renderer is not asked again, the length comes from the cache.
    auto again = clip_poster(folder_, "match.mp4", renderer());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->png, "picture of first version");
    EXPECT_EQ(again->duration_ms, 2500);
    EXPECT_EQ(made_, 1);

    // The same size written again later, and then a new size: each is a new
    // version whose poster replaces the stale one.
    const auto earlier = std::filesystem::last_write_time(clips_ / "match.mp4");
    write_file(clips_ / "match.mp4", "other version");
    // "other version" is also 13 bytes long, so the time alone tells the two apart. Moving it five
    // seconds on makes the change visible even when both writes fall within the same second.
    std::filesystem::last_write_time(clips_ / "match.mp4", earlier + std::chrono::seconds(5));
    auto same_size = clip_poster(folder_, "match.mp4", renderer());
    ASSERT_TRUE(same_size);
    EXPECT_EQ(same_size->png, "picture of other version");
    EXPECT_EQ(made_, 2);
    write_file(clips_ / "match.mp4", "the third, longer version");
    auto longer = clip_poster(folder_, "match.mp4", renderer());
    ASSERT_TRUE(longer);
    EXPECT_EQ(longer->png, "picture of the third, longer version");
    EXPECT_EQ(made_, 3);
    const auto now_cached = cached_files();
    // One file after three versions shows that each remake removed the poster before it. The new
    // name starts with the new size, 25.
    ASSERT_EQ(now_cached.size(), 1u);
    EXPECT_TRUE(now_cached[0].starts_with("poster-v2-25-")) << now_cached[0];
}

TEST_F(ClipPosters, APosterDrawnByAnOlderDrawingIsMadeAgainOnce) {
    ASSERT_TRUE(clip_poster(folder_, "match.mp4", renderer()));
    auto cached = cached_files();
    ASSERT_EQ(cached.size(), 1u);
    // The same clip's poster as an older Glintora named it (no drawing version).
    const auto folder = clips_ / ".glintora" / "match";
    // Drops the version part, so a name like poster-v2-13-T-2500.png becomes poster-13-T-2500.png,
    // with the same size, time and duration.
    const std::string unversioned = "poster-" + cached[0].substr(std::string("poster-v2-").size());
    std::filesystem::rename(folder / cached[0], folder / unversioned);

    // The first of these calls finds just the unversioned name and draws again. The second reuses
    // that result, so made_ goes from 1 to 2 and stays there.
    ASSERT_TRUE(clip_poster(folder_, "match.mp4", renderer()));
    ASSERT_TRUE(clip_poster(folder_, "match.mp4", renderer()));
    EXPECT_EQ(made_, 2);
    cached = cached_files();
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_TRUE(cached[0].starts_with("poster-v2-13-")) << cached[0];
}

TEST_F(ClipPosters, ADamagedClipIsRefusedAndNothingIsCached) {
    write_file(clips_ / "match.mp4", "damaged bytes");
    auto poster = clip_poster(folder_, "match.mp4", renderer());
    ASSERT_FALSE(poster);
    // The renderer's own message must reach the caller unchanged.
    EXPECT_EQ(poster.message(), "This clip has no video frames.");
    EXPECT_TRUE(cached_files().empty());
}

TEST_F(ClipPosters, RefusalsBeforeAnyDecoding) {
    struct Case {
        std::string name;
        std::string error;
    };
    // A folder with a clip's extension exists on disk, yet must be answered like a missing clip.
    std::filesystem::create_directories(clips_ / "folder.mp4");
    const std::vector<Case> cases{
        {"missing.mp4", "no such clip"},
        {"folder.mp4", "no such clip"},
        {"../match.mp4", "not a clip name"},
        {"", "not a clip name"},
    };
    for (const Case& c : cases) {
        auto poster = clip_poster(folder_, c.name, renderer());
        ASSERT_FALSE(poster) << c.name;
        EXPECT_EQ(poster.message(), c.error) << c.name;
    }
    // A default-constructed renderer has nothing to call, so even a good clip must end in an
    // error.
    auto unrendered = clip_poster(folder_, "match.mp4", PosterRenderer());
    ASSERT_FALSE(unrendered);
    EXPECT_EQ(made_, 0);
}

TEST_F(ClipPosters, CachedNamesAreReadStrictly) {
    const std::string key = poster_key(13, 42);
    EXPECT_EQ(key, "poster-v2-13-42-");
    EXPECT_EQ(poster_file_name(key, 2500), "poster-v2-13-42-2500.png");
    EXPECT_EQ(poster_duration_from_name(key, "poster-v2-13-42-2500.png"), 2500);
    // The last: a poster drawn before the drawing had a version.
    for (const char* name : {"poster-v2-13-42-.png", "poster-v2-13-42-25x0.png",
                             "poster-v2-13-420-1.png", "poster-v2-13-42-2500.jpg",
                             "poster-v2-13-42-1234567890123456.png", "poster-13-42-2500.png"}) {
        // The key ends in a dash, so size and time must match in full: 42- does not match the
        // start of 420-. What follows must be digits and then .png, which rules out an empty
        // duration, 25x0 and .jpg. The sixteen-digit number is refused for its length.
        EXPECT_FALSE(poster_duration_from_name(key, name)) << name;
    }
}

TEST_F(ClipPosters, ServedThroughTheClipProtocolWithTheClipsLength) {
    // The protocol takes its renderer from this shared setting, not from an argument.
    set_poster_renderer(renderer());
    ProtocolRequest request;
    // The query after the name plays no part in finding the clip.
    request.path = "/.poster/match.mp4?v=13-1746300000";
    const ProtocolResponse served = answer_clip_request(request, folder_);
    // Cleared before any check, because the renderer points at this fixture and the setting would
    // outlive it.
    set_poster_renderer(nullptr);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.header("Content-Type"), "image/png");
    // 2500 ms written as seconds with three decimals.
    EXPECT_EQ(served.header("X-Clip-Duration"), "2.500");
    // Without this header, a browser hides X-Clip-Duration from scripts of another origin.
    EXPECT_EQ(served.header("Access-Control-Expose-Headers"), "X-Clip-Duration");
    const auto body = served.body();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body.data()), body.size()),
              "picture of first version");

    struct Case {
        std::string path;
        int status;
    };
    // A well-formed name with no file gives 404. An encoded slash, an empty name and a prefix that
    // merely begins like .poster give 403.
    for (const Case& c : std::vector<Case>{{"/.poster/missing.mp4", 404},
                                           {"/.poster/..%2Fsecret.mp4", 403},
                                           {"/.poster/", 403},
                                           {"/.posterx/match.mp4", 403}}) {
        request.path = c.path;
        EXPECT_EQ(answer_clip_request(request, folder_).status, c.status) << c.path;
    }
}

}  // namespace
}  // namespace glintora
