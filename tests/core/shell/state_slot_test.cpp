/*
 * Exercises a slot that lends its one ShellState to a handler and takes it back afterwards. While
 * the state is out, run_or_defer queues work and run_if_available refuses it. When the handler
 * ends, the queue is drained in order before the outer call returns. The remaining tests cover the
 * time before place, the time after take, and a handler that throws.
 */
#include "shell/state_slot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glintora {
namespace {

struct SlotWithLog {
    StateSlot slot;
    std::vector<std::string> log;

    // Places a state at once, so a test's first run_if_available finds it there.
    SlotWithLog() { slot.place(std::make_unique<ShellState>()); }

    // The work keeps a pointer to this object, which must stay where it is until the work has run.
    StateSlot::Work record(std::string name) {
        return [this, name](ShellState&) { log.push_back(name); };
    }
};

TEST(StateSlot, WorkArrivingWhileTheStateIsOutRunsAfterTheHandlerInArrivalOrder) {
    SlotWithLog s;
    ASSERT_TRUE(s.slot.run_if_available([&](ShellState&) {
        // A nested loop inside the handler (a menu, a dialog) delivers these.
        EXPECT_FALSE(s.slot.available());
        s.slot.run_or_defer(s.record("save result"));
        s.slot.run_or_defer(s.record("page request"));
        s.slot.run_or_defer(s.record("export notice"));
        s.log.push_back("handler done");
    }));
    EXPECT_EQ(s.log, (std::vector<std::string>{"handler done", "save result", "page request",
                                               "export notice"}));
    EXPECT_TRUE(s.slot.available());
    EXPECT_EQ(s.slot.waiting(), 0u);
}

TEST(StateSlot, HotkeyAndMenuRequestsAreIgnoredWhileTheStateIsOut) {
    SlotWithLog s;
    // Starts as true so that only a refused nested call can make the check pass.
    bool nested_ran = true;
    s.slot.run_if_available(
        [&](ShellState&) { nested_ran = s.slot.run_if_available(s.record("hotkey")); });
    EXPECT_FALSE(nested_ran);
    EXPECT_TRUE(s.log.empty());
}

TEST(StateSlot, WorkQueuedWhileDrainingRunsInTheSameDrain) {
    SlotWithLog s;
    s.slot.run_if_available([&](ShellState&) {
        s.slot.run_or_defer([&](ShellState&) {
            s.log.push_back("first");
            // This one opens a dialog of its own, during which more arrives.
            s.slot.run_or_defer(s.record("during first"));
        });
        s.slot.run_or_defer(s.record("second"));
    });
    // Work queued by "first" goes behind "second", which was already waiting, and does not run
    // nested inside "first".
    EXPECT_EQ(s.log, (std::vector<std::string>{"first", "second", "during first"}));
}

TEST(StateSlot, WorkSeesTheStateTheHandlerLeft) {
    SlotWithLog s;
    std::optional<std::filesystem::path> seen;
    s.slot.run_if_available([&](ShellState& state) {
        // Queued before the assignment below, yet it must read the new path.
        s.slot.run_or_defer([&](ShellState& later) { seen = later.last_saved_clip; });
        state.last_saved_clip = "clip.mp4";
    });
    EXPECT_EQ(seen, std::filesystem::path("clip.mp4"));
}

TEST(StateSlot, WorkBeforeStartUpWaitsAndWorkAfterShutdownIsDropped) {
    StateSlot slot;
    std::vector<std::string> log;
    slot.run_or_defer([&](ShellState&) { log.push_back("early"); });
    EXPECT_TRUE(log.empty());
    // place itself runs what was waiting; no further call is needed.
    slot.place(std::make_unique<ShellState>());
    EXPECT_EQ(log, std::vector<std::string>{"early"});

    auto state = slot.take();
    ASSERT_NE(state, nullptr);
    slot.run_or_defer([&](ShellState&) { log.push_back("late"); });
    // Nothing may be kept here, since no later drain is expected after take.
    EXPECT_EQ(slot.waiting(), 0u);
    EXPECT_EQ(log, std::vector<std::string>{"early"});
}

TEST(StateSlot, AHandlerThatThrowsStillPutsTheStateBack) {
    SlotWithLog s;
    EXPECT_THROW(
        s.slot.run_if_available([](ShellState&) { throw std::runtime_error("handler failed"); }),
        std::runtime_error);
    // Without the state back in the slot, each later request would be refused or left waiting.
    EXPECT_TRUE(s.slot.available());
}

}  // namespace
}  // namespace glintora
