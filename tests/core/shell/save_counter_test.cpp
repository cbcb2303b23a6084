/*
 * Checks with real threads that SaveCounter can hold up shutdown until each save it was told about
 * has posted its result or been cancelled. Each begin() must be matched by one post() or cancel(),
 * and post() also passes the result on to the poster given at construction.
 */
#include "shell/tracked_recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "saving/waiting_save_poster.h"

namespace glintora {
namespace {

TEST(SaveCounterConcurrency, WaitingReturnsOnlyAfterEveryStartedSaveHasPosted) {
    auto results = std::make_shared<WaitingSavePoster>();
    SaveCounter counter(results);
    counter.wait_until_idle();  // nothing running: returns at once

    std::atomic<int> posted{0};
    std::vector<std::thread> saves;
    for (int i = 0; i < 3; ++i) {
        // Counted on this thread before the save's thread exists. If the thread did it, waiting
        // could see zero and return too early.
        counter.begin();
        saves.emplace_back([&, i] {
            // The saves end at about 20, 40 and 60 ms, so a wait that returned after the first one
            // would find fewer than 3 posted.
            std::this_thread::sleep_for(std::chrono::milliseconds(20 * (i + 1)));
            posted.fetch_add(1);
            counter.post(std::make_unique<SaveResult>(std::filesystem::path("clip.mp4")));
        });
    }
    counter.wait_until_idle();
    EXPECT_EQ(posted.load(), 3);
    EXPECT_EQ(counter.running(), 0u);
    for (auto& save : saves) {
        save.join();
    }
    for (int i = 0; i < 3; ++i) {
        // A timeout of zero shows that the results had already been passed on.
        EXPECT_NE(results->wait(std::chrono::milliseconds(0)), nullptr);
    }
}

TEST(SaveCounterConcurrency, ASaveThatCouldNotStartIsNotWaitedFor) {
    SaveCounter counter(std::make_shared<WaitingSavePoster>());
    counter.begin();
    counter.cancel();
    // Would block forever if cancel() did not undo begin(), as no result is coming.
    counter.wait_until_idle();
    EXPECT_EQ(counter.running(), 0u);
}

}  // namespace
}  // namespace glintora
