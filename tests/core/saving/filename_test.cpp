/*
 * Checks how clip file names are built, cleaned and claimed on disk. The first tests work on plain
 * text: a timestamp, a typed name or a path goes in and a name comes out. The later ones give each
 * test its own temporary folder, fill it with taken names and check which free name comes next.
 * Choosing a path creates nothing, while the create functions return an open file, and the last
 * test races threads for one name.
 */
#include "saving/filename.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "base/unicode_text.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Expected paths go through the UTF-8 conversion because a path built straight from a narrow
// string uses the system code page on Windows.
std::filesystem::path u8(std::string_view text) {
    return path_from_utf8(text);
}

TEST(ClipBaseName, PadsYearToFourAndOtherFieldsToTwoDigits) {
    EXPECT_EQ(clip_base_name({2025, 1, 31, 9, 5, 7}), "Glintora 2025-01-31 09-05-07");
    // A three-digit year still fills four places, so 987 becomes 0987, and a zero second prints as
    // 00.
    EXPECT_EQ(clip_base_name({987, 12, 1, 23, 59, 0}), "Glintora 0987-12-01 23-59-00");
}

TEST(SanitizeClipName, TurnsTypedTextIntoASafeName) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    // 200 characters in which the cut at 150 leaves 149 letters and one space. That space has to
    // be trimmed after the cut, or the name would end in " .mp4".
    const std::string long_name = std::string(149, 'a') + " " + std::string(50, 'b');
    // Typed endings are matched without regard to case and replaced by one ".mp4", so
    // "clip.mp4.mp4" loses one and gains one. Forbidden characters vanish, a tab becomes a space
    // and runs of spaces shrink to one. Device names such as "con" get " clip" added, but "com0"
    // and "lpt1x" are not device names and stay. The letter e is written \x65 after \x9f because a
    // plain e would be read as another hex digit.
    const Case cases[] = {
        {"  my: clip?? .MP4 ", "my clip.mp4"},
        {"a\tb", "a b.mp4"},
        {"...", std::nullopt},
        {".mp4", std::nullopt},
        {" <>:\"/\\|?* ", std::nullopt},
        {"\x01\x7f \xc2\x85", std::nullopt},  // controls, C1 NEL
        {"LPT1", "LPT1 clip.mp4"},
        {"con", "con clip.mp4"},
        {"com0", "com0.mp4"},
        {"lpt1x", "lpt1x.mp4"},
        {"Gr\xc3\xbc\xc3\x9f\x65 \xc3\xa9t\xc3\xa9",
         "Gr\xc3\xbc\xc3\x9f\x65 \xc3\xa9t\xc3\xa9.mp4"},
        {"a  .  b", "a . b.mp4"},
        {"trailing dots. . .", "trailing dots.mp4"},
        {"clip.mp4.mp4", "clip.mp4.mp4"},
        {"\xe3\x80\x80wide space\xe3\x80\x80", "wide space.mp4"},
        {std::string(200, 'x'), std::string(150, 'x') + ".mp4"},
        {long_name, std::string(149, 'a') + ".mp4"},  // the 150th character is a space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_clip_name(c.input), c.expected) << c.input;
    }
}

TEST(SanitizeClipName, CountsCharactersNotBytes) {
    // 160 two-byte letters make 320 bytes. The result must keep 150 of them plus the four
    // characters of ".mp4"; a limit counted in bytes would keep only 75.
    std::string umlauts;
    for (int i = 0; i < 160; ++i) {
        umlauts += "\xc3\xbc";  // two bytes each
    }
    const auto name = sanitize_clip_name(umlauts);
    ASSERT_TRUE(name);
    EXPECT_EQ(decode_utf8(*name).size(), 150u + 4u);
}

TEST(FileStem, StripsOnlyTheLastExtension) {
    struct Case {
        std::string path, stem;
    };
    // A leading dot does not start an extension, so ".hidden" is its own stem, and ".." is left
    // whole. A bare final dot counts as an empty extension and is dropped.
    const Case cases[] = {
        {"clips/Glintora 2025-01-31 09-05-07.mp4", "Glintora 2025-01-31 09-05-07"},
        {".hidden", ".hidden"},
        {"a.b.mp4", "a.b"},
        {"noext", "noext"},
        {"a.", "a"},
        {"..", ".."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_stem(u8(c.path)), c.stem) << c.path;
    }
}

TEST(UniqueClipPath, NumbersFromTwoWhileNamesAreTaken) {
    TempDir dir;
    const std::string base = "Glintora 2025-01-31 09-05-07";
    EXPECT_EQ(unique_clip_path(dir.path(), base), dir / u8(base + ".mp4"));
    // Asking for a path reserves nothing, so the test has to create the entry itself before the
    // next call moves on to (2).
    write_file(dir / u8(base + ".mp4"), "x");
    EXPECT_EQ(unique_clip_path(dir.path(), base), dir / u8(base + " (2).mp4"));
    std::filesystem::create_directory(dir / u8(base + " (2).mp4"));  // any entry counts
    EXPECT_EQ(unique_clip_path(dir.path(), base), dir / u8(base + " (3).mp4"));
}

TEST(ExportPath, DefaultsToTheEditNameAndNumbersCollisions) {
    TempDir dir;
    // The source is never written to disk: the export name is derived from the path alone.
    const auto source = dir / u8("Glintora 2025-01-31 09-05-07.mp4");
    const auto first = dir / u8("Glintora 2025-01-31 09-05-07 (edit).mp4");
    EXPECT_EQ(export_path(source, std::nullopt), first);
    write_file(first, "x");
    EXPECT_EQ(export_path(source, std::nullopt),
              dir / u8("Glintora 2025-01-31 09-05-07 (edit) (2).mp4"));
    // A name with nothing usable falls back to the default name.
    EXPECT_EQ(export_path(source, "???"), dir / u8("Glintora 2025-01-31 09-05-07 (edit) (2).mp4"));

    EXPECT_EQ(export_path(source, "my cut"), dir / u8("my cut.mp4"));
    // The typed name keeps one inner ".mp4" after cleaning, so "a.mp4.mp4" is the name that is
    // taken. Numbering then starts from the bare "a", giving "a (2).mp4" rather than "a.mp4
    // (2).mp4".
    write_file(dir / u8("a.mp4.mp4"), "x");
    EXPECT_EQ(export_path(source, "a.mp4.mp4"), dir / u8("a (2).mp4"));
    // Appending an empty component leaves a path that ends in a separator and has no file name, so
    // "clip" stands in for the stem.
    EXPECT_EQ(export_path(dir.path() / "", std::nullopt), dir / u8("clip (edit).mp4"));
}

TEST(CreateClipFile, CreatesTheFirstFreeNameWithoutTouchingExistingFiles) {
    TempDir dir;
    const std::string base = "Glintora 2025-01-31 09-05-07";
    write_file(dir / u8(base + ".mp4"), "first");
    auto created = create_clip_file(dir.path(), base);
    ASSERT_TRUE(std::holds_alternative<CreatedFile>(created));
    // The open file lives inside the variant, so it is used through a reference and closed before
    // its contents are read back.
    auto& file = std::get<CreatedFile>(created);
    EXPECT_EQ(file.path, dir / u8(base + " (2).mp4"));
    ASSERT_TRUE(file.file.write_all("second", 6));
    (void)file.file.close();
    EXPECT_EQ(read_file(dir / u8(base + ".mp4")), "first");
    EXPECT_EQ(read_file(file.path), "second");
}

TEST(CreateClipFile, ReportsThePathAndTheSystemErrorWhenTheFolderIsMissing) {
    TempDir dir;
    // The folder is not created on demand. The error carries the full path that was tried, not
    // only the folder.
    auto created = create_clip_file(dir / "missing", "clip");
    ASSERT_TRUE(std::holds_alternative<CreateFileError>(created));
    const auto& error = std::get<CreateFileError>(created);
    EXPECT_EQ(error.path, dir / "missing" / "clip.mp4");
    EXPECT_THAT(error.error, AllOf(HasSubstr(" (os error "), EndsWith(")")));
}

TEST(CreateExportFile, CreatesNextToTheSource) {
    TempDir dir;
    const auto source = dir / "clip.mp4";
    write_file(dir / "clip (edit).mp4", "taken");
    auto created = create_export_file(source, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<CreatedFile>(created));
    EXPECT_EQ(std::get<CreatedFile>(created).path, dir / "clip (edit) (2).mp4");
}

// Saves started in the same second race for the same name: each must get a
// file of its own.
TEST(CreateClipFileConcurrency, SimultaneousCreatorsNeverShareAName) {
    TempDir dir;
    constexpr int kThreads = 8;
    // Sized before the threads start, so each one writes its own element and no lock or
    // reallocation is involved. A creator that fails leaves its path empty.
    std::vector<std::filesystem::path> paths(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            auto created = create_clip_file(dir.path(), "same second");
            if (auto* file = std::get_if<CreatedFile>(&created)) {
                // The thread's number is the file's whole content, which later shows whether two
                // threads wrote to the same file.
                const std::string marker = std::to_string(i);
                (void)file->file.write_all(marker.data(), marker.size());
                paths[static_cast<std::size_t>(i)] = file->path;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::filesystem::path> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads));
    EXPECT_TRUE(distinct.count(dir / "same second.mp4"));
    // With eight winners the names run from the plain one to "(8)" without a gap. This also
    // catches a single failed creator: its empty path would still count as distinct, but "(8)"
    // would then not exist.
    EXPECT_TRUE(distinct.count(dir / ("same second (" + std::to_string(kThreads) + ").mp4")));
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(read_file(paths[static_cast<std::size_t>(i)]), std::to_string(i));
    }
}

}  // namespace
}  // namespace glintora
