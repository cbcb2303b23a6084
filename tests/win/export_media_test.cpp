// The export on Windows, under wine as far as wine goes: a small H.264 clip
// (made by our own writer, tests/win/data/export_source.mp4) through the
// Media Foundation chain either exports or fails with one of the export's
// own messages, leaving no file behind; and notifications reach the tray
// window as WM_APP + 5.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "export/export_job.h"
#include "media/demux.h"
#include "support/temp_dir.h"
#include "win/export/export_poster.h"

namespace glintora {
namespace {

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::StartsWith;

// Directory iteration has no defined order, so the names are sorted before the test compares them
// with a literal list. Subfolders would be listed as well, because nothing filters the entries.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WinExport, ExportsTheClipOrFailsWithTheExportsMessage) {
    test::TempDir dir;
    const auto clip = dir / "Clip.mp4";
    // The export works on a copy inside the temporary folder. Its result is looked for beside that
    // copy, and the failure check at the end relies on the folder holding nothing but this one
    // file beforehand.
    std::filesystem::copy_file(
        std::filesystem::path(GLINTORA_SOURCE_DIR) / "tests" / "win" / "data" / "export_source.mp4",
        clip);
    ExportJob job;
    job.source = clip;
    job.start = 0.5;
    job.end = 1.5;
    // The crop's 64 by 96 must come back as the size of the exported track.
    job.crop = CropRect{16, 0, 64, 96};
    auto result = run_export(job, ExportEnvironment{});
    if (result) {
        std::cout << "exported under this system: " << result->name << "\n";
        EXPECT_EQ(result->name, "Clip (edit).mp4");
        auto tracks = read_mp4(dir / result->name);
        ASSERT_TRUE(tracks) << tracks.message();
        ASSERT_FALSE(tracks->empty());
        EXPECT_EQ(tracks->front().kind, Mp4TrackKind::Video);
        EXPECT_EQ(tracks->front().width, 64);
        EXPECT_EQ(tracks->front().height, 96);
        ASSERT_FALSE(tracks->front().samples.empty());
        // A player can start decoding only at a sync sample, so the cut at 0.5 s must still begin
        // with one.
        EXPECT_TRUE(tracks->front().samples.front().sync);
        return;
    }
    std::cout << "the export failed under this system: " << result.message() << "\n";
    EXPECT_THAT(
        result.message(),
        AnyOf(StartsWith("Graphics setup failed: "),
              Eq("No H.264 decoder is available on this PC."),
              StartsWith("No video encoder available: "), StartsWith("Decoding failed: "),
              StartsWith("Frame conversion failed: "), Eq("The video decoder stopped responding."),
              Eq("The video encoder stopped responding."),
              Eq("The encoder produced no usable video."), StartsWith("No AAC decoder available: "),
              StartsWith("No AAC encoder available: ")));
    // A partly written output would show up here as a second name.
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"Clip.mp4"});
}

TEST(WindowExportPoster, PostsNotificationsToTheWindowAsWmApp5) {
    // A message-only window of the built-in STATIC class needs no class registration. It belongs
    // to this thread, so what the other thread posts lands in this thread's queue.
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    WindowExportPoster poster(window);
    // The posts come from a second thread, and the join matters: PeekMessageW does not wait, so
    // both messages must be queued before the first peek. Messages posted by one thread keep their
    // order, hence progress first and outcome second.
    std::thread([&] {
        EXPECT_TRUE(poster.post(std::make_unique<ExportNotification>(ExportProgress{0.25f})));
        ExportOutcome outcome;
        outcome.request_id = 7;
        outcome.output = std::string("Clip (edit).mp4");
        EXPECT_TRUE(poster.post(std::make_unique<ExportNotification>(std::move(outcome))));
    }).join();

    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, window, kExportNotificationMessage,
                             kExportNotificationMessage, PM_REMOVE));
    // WM_APP is 0x8000, so WM_APP + 5 is 0x8005.
    EXPECT_EQ(message.message, 0x8005u);
    auto progress = take_posted_export_notification(message.lParam);
    ASSERT_TRUE(progress);
    EXPECT_FLOAT_EQ(std::get<ExportProgress>(*progress).value, 0.25f);
    ASSERT_TRUE(PeekMessageW(&message, window, kExportNotificationMessage,
                             kExportNotificationMessage, PM_REMOVE));
    auto outcome = take_posted_export_notification(message.lParam);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(std::get<ExportOutcome>(*outcome).request_id, 7u);
    EXPECT_EQ(std::get<ExportOutcome>(*outcome).output.value(), "Clip (edit).mp4");
    DestroyWindow(window);

    // The handle no longer names a window, so the post must report false to its caller.
    WindowExportPoster gone(window);
    EXPECT_FALSE(gone.post(std::make_unique<ExportNotification>(ExportProgress{1.0f})));
}

}  // namespace
}  // namespace glintora
