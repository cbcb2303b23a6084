// Where an export is written: a hidden temporary file that becomes the
// export only when complete, and disappears when it does not.
#include "export/export_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "export/clip_source.h"
#include "media/byte_sink.h"
#include "media/mp4.h"
#include "support/temp_dir.h"

namespace glintora {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Checks the life of an export's file on a real temporary folder: create, write, finish, publish,
// or removal when the pending object is destroyed early. The tests set up the folder with
// write_text, act through PendingExportFile, and compare the whole folder with files_in, so a
// stray file fails them as much as a missing one. Names are sorted because directory iteration has
// no fixed order. The last test covers the reading side, ClipSource, with a small clip written by
// write_mp4.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The stream is a temporary, closed at the end of the statement, so the text is in the file when
// this returns. An existing file is overwritten.
void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ExportFileTest, StaleTemporariesOfInterruptedExportsAreRemovedBeforeTheNext) {
    test::TempDir dir;
    // Two hours back counts as left over. The file .export-2.partial below keeps its fresh time
    // and must survive as a running export.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* name : {".export-1.partial", ".export-12.partial", ".export-x.partial",
                             "clip.mp4", ".export-3.partial.mp4"}) {
        write_text(dir / name, "left over");
        std::filesystem::last_write_time(dir / name, old);
    }
    write_text(dir / ".export-2.partial", "another export, running");
    {
        auto pending = PendingExportFile::create(dir.path());
        ASSERT_TRUE(pending) << pending.message();
        // Number 1 is free again because the stale file of that name was removed first. Number 12
        // went too, while a name without a number or with text after .partial is not touched.
        EXPECT_EQ(pending->temporary_path().filename(), ".export-1.partial");
        EXPECT_THAT(files_in(dir.path()),
                    ElementsAre(".export-1.partial", ".export-2.partial", ".export-3.partial.mp4",
                                ".export-x.partial", "clip.mp4"));
    }
    // Leaving the scope without publishing removed the new temporary, and nothing else.
    EXPECT_THAT(files_in(dir.path()), ElementsAre(".export-2.partial", ".export-3.partial.mp4",
                                                  ".export-x.partial", "clip.mp4"));
}

TEST(ExportFileTest, AnUnfinishedExportLeavesNothingBehind) {
    test::TempDir dir;
    {
        auto pending = PendingExportFile::create(dir.path());
        ASSERT_TRUE(pending) << pending.message();
        const std::string bytes = "half an export";
        // Written but neither finished nor published, so the destructor has a file with content to
        // remove.
        ASSERT_TRUE(pending->sink().write(
            {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
        // Hidden, and not a clip name: no listing shows it meanwhile.
        const std::string name = pending->temporary_path().filename().string();
        EXPECT_EQ(name.front(), '.');
        EXPECT_FALSE(name.ends_with(".mp4"));
    }
    EXPECT_THAT(files_in(dir.path()), IsEmpty());
}

TEST(ExportFileTest, AFinishedExportTakesTheFirstFreeNameAndReplacesNothing) {
    test::TempDir dir;
    const auto source = dir / "Clip.mp4";
    write_text(source, "source");
    write_text(dir / "Clip (edit).mp4", "an earlier export");
    auto pending = PendingExportFile::create(dir.path());
    ASSERT_TRUE(pending);
    const std::string bytes = "the new export";
    ASSERT_TRUE(
        pending->sink().write({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    // The file is finished before it is published, once all bytes are written.
    ASSERT_TRUE(pending->finish());
    auto published = pending->publish(source, std::nullopt);
    ASSERT_TRUE(published) << published.message();
    // With no name given, the source's stem plus (edit) is tried first; that is taken, so the
    // counter starts at 2.
    EXPECT_EQ(published->filename(), "Clip (edit) (2).mp4");
    EXPECT_EQ(read_text(*published), "the new export");
    EXPECT_EQ(read_text(dir / "Clip (edit).mp4"), "an earlier export");
    // The temporary is gone as well. A space sorts before a dot, which puts the (2) file first.
    EXPECT_THAT(files_in(dir.path()),
                ElementsAre("Clip (edit) (2).mp4", "Clip (edit).mp4", "Clip.mp4"));
}

TEST(ExportFileTest, TwoExportsAtOnceGetTwoFiles) {
    test::TempDir dir;
    // This source is not created: publish succeeds with its path alone.
    const auto source = dir / "Clip.mp4";
    auto first = PendingExportFile::create(dir.path());
    auto second = PendingExportFile::create(dir.path());
    ASSERT_TRUE(first && second);
    // Both are pending at the same time, so the second must step past the first one's temporary.
    EXPECT_NE(first->temporary_path(), second->temporary_path());
    ASSERT_TRUE(first->finish() && second->finish());
    // Published in reverse order: the plain name goes to whoever publishes first, not to whoever
    // was created first.
    auto a = second->publish(source, "Take");
    auto b = first->publish(source, "Take");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->filename(), "Take.mp4");
    EXPECT_EQ(b->filename(), "Take (2).mp4");
    EXPECT_THAT(files_in(dir.path()), ElementsAre("Take (2).mp4", "Take.mp4"));
}

TEST(ClipSourceTest, SamplesAreReadWholeOrNotAtAll) {
    test::TempDir dir;
    const std::vector<std::uint8_t> key = {0,    0, 0, 1, 0x67, 100,  0x00, 0x28, 0xAC,
                                           0xD9, 0, 0, 0, 1,    0x68, 0xEE, 0x3C, 0x80,
                                           0,    0, 0, 1, 0x65, 0x88, 0x84};
    const std::vector<Packet> video = {{SharedBytes::copy_of(key), 0, true}};
    MemorySink sink;
    ASSERT_TRUE(write_mp4(sink, video, {64, 64, 30, VideoCodec::H264}, {}));
    const std::string bytes(sink.bytes().begin(), sink.bytes().end());
    write_text(dir / "clip.mp4", bytes);

    auto clip = ClipSource::open(dir / "clip.mp4");
    ASSERT_TRUE(clip) << clip.message();
    const Mp4Sample& sample = clip->tracks().at(0).samples.at(0);
    auto read = clip->read(sample);
    ASSERT_TRUE(read);
    // The sample form: the IDR unit behind its 4-byte length.
    EXPECT_THAT(std::vector<std::uint8_t>(read->begin(), read->end()),
                ElementsAre(0, 0, 0, 3, 0x65, 0x88, 0x84));

    Mp4Sample beyond = sample;
    // The sample is 7 bytes long and 2 are left in the file, so a partial read would be possible;
    // it must be an error instead.
    beyond.offset = bytes.size() - 2;
    EXPECT_EQ(clip->read(beyond).message(), kShortRead);
    // An offset far past the end has to give the same error as a sample that is cut off.
    beyond.offset = std::uint64_t{1} << 62;
    EXPECT_EQ(clip->read(beyond).message(), kShortRead);

    EXPECT_THAT(ClipSource::open(dir / "missing.mp4").message(),
                ::testing::HasSubstr("(os error 2)"));
    write_text(dir / "text.mp4", "not a clip");
    EXPECT_EQ(ClipSource::open(dir / "text.mp4").message(), "not an MP4 file (no moov)");
}

}  // namespace
}  // namespace glintora
