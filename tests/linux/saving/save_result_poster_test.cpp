/*
 * Posts save results from other threads and checks that the callback runs only where the
 * GMainContext is iterated, and that a result nobody collects is dropped without a call. Both
 * tests create a context of their own, so nothing is delivered until the test itself iterates it.
 * The poster goes out of scope before the test gives up its context reference.
 */
#include "linux/saving/save_result_poster.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace glintora {
namespace {

struct Received {
    std::thread::id thread;
    std::string text;
};

TEST(SaveResultPosterConcurrency, ResultsRunOnTheThreadThatIteratesTheContext) {
    GMainContext* context = g_main_context_new();
    std::vector<Received> received;  // touched by the iterating thread only
    {
        MainContextSaveResultPoster poster(context, [&](std::unique_ptr<SaveResult> result) {
            received.push_back({std::this_thread::get_id(),
                                result->ok() ? result->value().string() : result->message()});
        });
        std::vector<std::thread> savers;
        for (int i = 0; i < 4; ++i) {
            savers.emplace_back([&poster, i] {
                auto result = i % 2 == 0
                                  ? std::make_unique<SaveResult>(
                                        std::filesystem::path("clip" + std::to_string(i) + ".mp4"))
                                  : std::make_unique<SaveResult>(Error{"Nothing recorded yet"});
                EXPECT_TRUE(poster.post(std::move(result)));
            });
        }
        for (auto& saver : savers) {
            saver.join();
        }
        // The savers have finished but the context has not been iterated yet, so anything in the
        // vector here was delivered from inside post().
        EXPECT_TRUE(received.empty()) << "delivered on a saving thread";
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    ASSERT_EQ(received.size(), 4u);
    int errors = 0;
    for (const auto& r : received) {
        EXPECT_EQ(r.thread, std::this_thread::get_id());
        errors += r.text == "Nothing recorded yet";
    }
    // i = 1 and 3 post the error, i = 0 and 2 a path, so two of the four texts match in whatever
    // order they arrive.
    EXPECT_EQ(errors, 2);
    g_main_context_unref(context);
}

TEST(SaveResultPosterConcurrency, UndeliveredResultsAreFreedWithTheContext) {
    // Leak detection under the sanitizers checks that nothing stays behind.
    GMainContext* context = g_main_context_new();
    bool delivered = false;
    {
        MainContextSaveResultPoster poster(context,
                                           [&](std::unique_ptr<SaveResult>) { delivered = true; });
        std::thread([&] {
            EXPECT_TRUE(poster.post(std::make_unique<SaveResult>(Error{"x"})));
        }).join();
    }
    // The context was not iterated after the post, so the pending result goes with it.
    g_main_context_unref(context);
    EXPECT_FALSE(delivered);
}

}  // namespace
}  // namespace glintora
