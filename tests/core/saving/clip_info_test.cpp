/*
 * Checks the record kept for a clip in its sidecar folder: writing and reading it back through
 * files, then the JSON parser alone on bad and partial text. Reading a clip that has no record
 * gives a default ClipInfo.
 */
#include "saving/clip_info.h"

#include <gtest/gtest.h>

#include "base/unicode_text.h"
#include "saving/sidecar.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::TempDir;
using test::write_file;

TEST(ClipInfo, ReadsBackWhatItWroteBesideThePerSourceFiles) {
    TempDir dir;
    const auto clip = dir / "Firefox 2026-05-01 18-30-00.mp4";
    write_file(clip, "mp4");
    EXPECT_EQ(read_clip_info(clip), ClipInfo{});  // none yet

    const ClipInfo info{"Firefox", {0, 1234, 30'000}, true, "Only 12 s were recorded."};
    ASSERT_TRUE(write_clip_info(clip, info));
    EXPECT_EQ(read_clip_info(clip), info);
    EXPECT_TRUE(std::filesystem::exists(sidecar_dir(clip) / "clip.json"));
    // A changed record replaces the old one whole.
    ASSERT_TRUE(write_clip_info(clip, ClipInfo{"Firefox", {}, false, ""}));
    EXPECT_EQ(read_clip_info(clip), (ClipInfo{"Firefox", {}, false, ""}));
}

TEST(ClipInfo, MalformedRecordsAreRefusedAndMissingKeysTakeDefaults) {
    // Marker times must be whole, not negative and in ascending order. The largest one here is
    // 2^64 - 1, which would turn into -1 if cast to a signed 64-bit number.
    const char* refused[] = {
        "",
        "[]",
        "{\"app\": 3}",
        "{\"keep\": \"yes\"}",
        "{\"markers_ms\": [5, 3]}",
        "{\"markers_ms\": [-1]}",
        "{\"markers_ms\": [1.5]}",
        "{\"markers_ms\": [18446744073709551615]}",
        "{\"markers_ms\": 5}",
        "{\"note\": null}",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(parse_clip_info_json(text)) << text;
    }
    // An unknown key and another version number do not refuse the record.
    const auto partial = parse_clip_info_json(R"({"version": 7, "keep": true, "future": {}})");
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, (ClipInfo{"", {}, true, ""}));
    // Equal neighbours among the markers are allowed, and a UTF-8 name survives the round trip.
    const ClipInfo named{"\xC3\xA9t\xC3\xA9", {1, 1, 2}, false, ""};
    EXPECT_EQ(parse_clip_info_json(clip_info_json(named)), named);
}

}  // namespace
}  // namespace glintora
