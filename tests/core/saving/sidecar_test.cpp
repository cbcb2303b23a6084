/*
 * Exercises the record of a clip's separate audio sources: where it lies, its JSON text, and the
 * files written for it. One sample value and its exact text serve both directions, so the writer
 * and the parser are held to the same bytes. The later tests work in a temporary directory, where
 * write_sidecar stores the audio and an index and read_sidecar loads that index back. Doubtful
 * text or a missing index yields a result that tests false.
 */
#include "saving/sidecar.h"

#include <gtest/gtest.h>

#include "base/unicode_text.h"
#include "media/adts.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::TempDir;
using test::write_file;

// The microphone was left out of the clip's mix.
const Sidecar kTwoSources{
    1, {{"Desktop Audio", "0.aac", 0, true}, {"Microphone", "1.aac", 213333, false}}};

// Compared byte for byte with the written text, so key order, indentation and the lack of a final
// newline all matter here.
constexpr std::string_view kTwoSourcesJson = R"({
  "version": 1,
  "sources": [
    {
      "name": "Desktop Audio",
      "file": "0.aac",
      "offset_hns": 0,
      "in_mix": true
    },
    {
      "name": "Microphone",
      "file": "1.aac",
      "offset_hns": 213333,
      "in_mix": false
    }
  ]
})";

TEST(SidecarDir, IsTheClipStemInsideTheHiddenFolderBesideIt) {
    const auto clip = path_from_utf8("clips/Glintora 2025-01-31 09-05-07.mp4");
    EXPECT_EQ(sidecar_dir(clip), path_from_utf8("clips/.glintora/Glintora 2025-01-31 09-05-07"));
    // Just the last extension is dropped, so "a.b.mp4" gives "a.b". A clip path without a folder
    // gives a relative result.
    EXPECT_EQ(sidecar_dir("a.b.mp4"), std::filesystem::path(".glintora") / "a.b");
}

TEST(SidecarJson, IsWrittenWithOrderedKeysAndTwoSpaceIndentation) {
    EXPECT_EQ(sidecar_json(kTwoSources), kTwoSourcesJson);
    // Quotes in a name are escaped, while the two UTF-8 bytes of the accented letter pass through
    // as they are. The source leaves out its last field, which then counts as in the mix.
    Sidecar quoted{1, {{"Mic \"USB\" \xc3\xbc", "0.aac", -5}}};
    EXPECT_EQ(sidecar_json(quoted),
              "{\n  \"version\": 1,\n  \"sources\": [\n    {\n      \"name\": \"Mic \\\"USB\\\" "
              "\xc3\xbc\",\n      \"file\": \"0.aac\",\n      \"offset_hns\": -5,\n      "
              "\"in_mix\": true\n    }\n  ]\n}");
}

TEST(SidecarJson, ReadsBackWhatIsWrittenAndIgnoresUnknownKeys) {
    EXPECT_EQ(parse_sidecar_json(kTwoSourcesJson), kTwoSources);
    EXPECT_EQ(parse_sidecar_json(std::string(kTwoSourcesJson) + " \n\t"), kTwoSources);
    // The version is taken as found, unknown keys are skipped even when they hold an array, and
    // the second source has its keys in another order.
    const auto extra = parse_sidecar_json(
        R"({"extra": [1], "version": 7, "sources": [{"name": "a", "file": "0.aac",
            "offset_hns": -10, "gain": 2}, {"file": "1.aac", "name": "b", "offset_hns": 9}]})");
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->version, 7u);
    EXPECT_EQ(extra->sources[0], (Sidecar::Source{"a", "0.aac", -10}));
    // Written before sources could be left out of the mix: all were in it.
    EXPECT_TRUE(extra->sources[1].in_mix);
    EXPECT_FALSE(extra->mix_changed);

    Sidecar changed = kTwoSources;
    changed.mix_changed = true;
    const std::string text = sidecar_json(changed);
    // The flag comes after the sources, and the compared ending is exactly 28 characters long. The
    // sample without the flag has no such key at all.
    EXPECT_EQ(text.substr(text.size() - 28), "  ],\n  \"mix_changed\": true\n}");
    EXPECT_EQ(parse_sidecar_json(text), changed);
}

TEST(SidecarJson, AnythingDoubtfulIsAbsent) {
    // Puts the given text second, after a sound source, so that a refusal comes from the second
    // entry and not from having too few sources.
    const auto two = [](std::string_view second) {
        return std::string(R"({"version": 1, "sources": [{"name": "a", "file": "0.aac",)"
                           R"( "offset_hns": 0}, )") +
               std::string(second) + "]}";
    };
    // A lone source is refused as well as broken text. File names must be plain: separators, a
    // drive prefix and ".." are turned down, which keeps the audio inside the clip's folder.
    // 9223372036854775808 is one more than a signed 64-bit offset can hold. The "mix_changed" case
    // closes the list itself and opens "x", so the ending added by the helper still balances and
    // the wrong type is the sole fault.
    const std::string cases[] = {
        "",
        "[]",
        std::string(kTwoSourcesJson) + "x",
        std::string(kTwoSourcesJson).substr(0, kTwoSourcesJson.size() - 1),  // truncated
        R"({"version": 1, "sources": [{"name": "a", "file": "0.aac", "offset_hns": 0}]})",
        R"({"sources": [])",
        two(R"({"name": "b", "file": "../x.aac", "offset_hns": 0})"),
        two(R"({"name": "b", "file": "a/b.aac", "offset_hns": 0})"),
        two(R"({"name": "b", "file": "a\\b.aac", "offset_hns": 0})"),
        two(R"({"name": "b", "file": "C:x.aac", "offset_hns": 0})"),
        two(R"({"name": "b", "file": "..", "offset_hns": 0})"),
        two(R"({"name": "b", "file": "1.aac"})"),
        two(R"({"file": "1.aac", "offset_hns": 0})"),
        two(R"({"name": "b", "file": 1, "offset_hns": 0})"),
        two(R"({"name": "b", "file": "1.aac", "offset_hns": 1.5})"),
        two(R"({"name": "b", "file": "1.aac", "offset_hns": 9223372036854775808})"),
        two(R"("1.aac")"),
        two(R"({"name": "b", "file": "1.aac", "offset_hns": 0, "in_mix": "no"})"),
        two(R"({"name": "b", "file": "1.aac", "offset_hns": 0, "in_mix": 0})"),
        two(R"({"name": "b", "file": "1.aac", "offset_hns": 0}], "mix_changed": "yes", "x": [0)"),
        R"({"version": -1, "sources": [{"name": "a", "file": "0.aac", "offset_hns": 0},)"
        R"( {"name": "b", "file": "1.aac", "offset_hns": 0}]})",
    };
    for (const auto& text : cases) {
        EXPECT_FALSE(parse_sidecar_json(text)) << text;
    }
    // The same helper with a sound second source parses, which shows that the refusals above are
    // not caused by the helper's own text.
    EXPECT_TRUE(parse_sidecar_json(two(R"({"name": "b", "file": "1.aac", "offset_hns": 1})")));
}

TEST(ReadSidecar, ReadsTheIndexOfTheClipOrNothing) {
    TempDir dir;
    const auto clip = dir / "clip.mp4";
    EXPECT_FALSE(read_sidecar(clip));
    std::filesystem::create_directories(sidecar_dir(clip));
    write_file(sidecar_dir(clip) / "sources.json", std::string(kTwoSourcesJson));
    EXPECT_EQ(read_sidecar(clip), kTwoSources);
}

// The payload repeats one byte, so each frame can be recognised in the written file by its fill.
Packet frame(std::int64_t pts, std::uint8_t fill, std::size_t size = 300) {
    return {SharedBytes::copy_of(std::vector<std::uint8_t>(size, fill)), pts, true};
}

TEST(WriteSidecar, WritesTheFramesInsideTheClipAsAdtsAndIndexesThem) {
    TempDir dir;
    const auto clip = dir / path_from_utf8("Glintora 2025-01-31 09-05-07.mp4");
    const std::int64_t span = 1'000'000;
    // The times sit on the edges of the span: -10 and 1'000'000 fall outside, 0 and 999'999
    // inside. The 2041-byte payload makes 2048 bytes with its header, a length that sets just the
    // top bits of the ADTS length field. The last track has no frame inside the span.
    const std::vector<SidecarTrack> tracks = {
        {"Desktop Audio",
         {frame(-10, 1), frame(0, 2), frame(213'333, 3), frame(999'999, 4), frame(1'000'000, 5)}},
        {"Mic \"USB\"", {frame(213'333, 6, 2041), frame(426'666, 7)}, false},
        {"Silent", {frame(-1, 8), frame(span, 9)}},
    };
    ASSERT_TRUE(write_sidecar(clip, tracks, span));

    const auto folder = dir / ".glintora" / path_from_utf8("Glintora 2025-01-31 09-05-07");
    EXPECT_EQ(sidecar_dir(clip), folder);
    const auto sidecar = read_sidecar(clip);
    ASSERT_TRUE(sidecar);
    // Each offset is the time of the track's first kept frame, so the second track gets 213'333. A
    // track with none kept still has its entry and file, with offset 0.
    EXPECT_EQ(*sidecar, (Sidecar{1,
                                 {{"Desktop Audio", "0.aac", 0},
                                  {"Mic \"USB\"", "1.aac", 213'333, false},
                                  {"Silent", "2.aac", 0}}}));
    EXPECT_EQ(test::read_file(folder / "sources.json"), sidecar_json(*sidecar));

    const auto bytes = [&](const char* name) {
        const std::string content = test::read_file(folder / name);
        return std::vector<std::uint8_t>(content.begin(), content.end());
    };
    // Only 0 <= pts < span, each frame behind its own 7-byte header.
    std::vector<std::uint8_t> expected;
    // These fills belong to the frames at 0, 213'333 and 999'999.
    for (std::uint8_t fill : {2, 3, 4}) {
        const auto one = adts_frame(std::vector<std::uint8_t>(300, fill));
        expected.insert(expected.end(), one.begin(), one.end());
    }
    EXPECT_EQ(bytes("0.aac"), expected);
    const auto second = bytes("1.aac");
    ASSERT_EQ(adts_payloads(second).size(), 2u);
    EXPECT_EQ(adts_payloads(second)[0].size(), 2041u);
    EXPECT_TRUE(bytes("2.aac").empty());
    // Nothing but the audio files and the index remains.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 4);
}

TEST(WriteSidecar, FailureIsReportedBeforeAnyIndexIsWritten) {
    TempDir dir;
    // A plain file under this name keeps the folder from being created, so writing fails at its
    // first step.
    write_file(dir / ".glintora", "a file where the folder belongs");
    const std::vector<SidecarTrack> tracks = {{"a", {frame(0, 1)}}, {"b", {frame(0, 2)}}};
    const Status status = write_sidecar(dir / "clip.mp4", tracks, 1'000'000);
    ASSERT_FALSE(status);
    EXPECT_NE(status.message().find("(os error "), std::string::npos) << status.message();
    EXPECT_FALSE(read_sidecar(dir / "clip.mp4"));
}

TEST(WriteSidecar, ReplacesALeftoverIndexOfAnEarlierClipOfTheSameName) {
    TempDir dir;
    const auto clip = dir / "clip.mp4";
    std::filesystem::create_directories(sidecar_dir(clip));
    write_file(sidecar_dir(clip) / "sources.json", std::string(kTwoSourcesJson));
    // The second track has no frames at all, yet it must be indexed like the first.
    const std::vector<SidecarTrack> tracks = {{"x", {frame(5, 1)}}, {"y", {}}};
    ASSERT_TRUE(write_sidecar(clip, tracks, 100));
    EXPECT_EQ(read_sidecar(clip), (Sidecar{1, {{"x", "0.aac", 5}, {"y", "1.aac", 0}}}));
}

}  // namespace
}  // namespace glintora
