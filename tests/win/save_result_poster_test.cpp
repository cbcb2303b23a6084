/*
 * Posts save results to a bare message-only window and checks both outcomes: a message whose
 * lParam yields the result again through take_posted_save_result, or false when the window is
 * already destroyed.
 */
#include "win/saving/save_result_poster.h"

#include <gtest/gtest.h>

#include <thread>

namespace glintora {
namespace {

TEST(WindowSaveResultPoster, PostsTheResultToTheWindowAsWmApp2) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    WindowSaveResultPoster poster(window);
    // A posted message goes to the queue of the thread that created the window, so the peek
    // belongs here; the join makes sure the post has happened first.
    std::thread([&] {
        EXPECT_TRUE(poster.post(std::make_unique<SaveResult>(std::filesystem::path(L"C:\\c.mp4"))));
    }).join();

    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, window, kSaveResultMessage, kSaveResultMessage, PM_REMOVE));
    // WM_APP is 0x8000, so WM_APP + 2 is 0x8002; the literal notices a changed constant, which the
    // peek's filter would follow.
    EXPECT_EQ(message.message, 0x8002u);
    EXPECT_EQ(message.wParam, 0u);
    auto result = take_posted_save_result(message.lParam);
    ASSERT_TRUE(result && result->ok());
    EXPECT_EQ(result->value(), std::filesystem::path(L"C:\\c.mp4"));
    DestroyWindow(window);
}

TEST(WindowSaveResultPoster, ReportsFailureWhenTheWindowIsGone) {
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(window, nullptr);
    DestroyWindow(window);
    WindowSaveResultPoster poster(window);
    EXPECT_FALSE(poster.post(std::make_unique<SaveResult>(Error{"Nothing recorded yet"})));
}

}  // namespace
}  // namespace glintora
