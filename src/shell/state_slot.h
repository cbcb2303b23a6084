// The application state of the main thread and the slot it lives in. A
// handler checks the state out for the whole of its work; work that needs
// the state while it is out waits in a first-in-first-out queue and runs,
// in arrival order, right after that handler.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "page/app_state.h"

namespace glintora {

struct ShellState {
    AppState app;
    // The most recent clip saved since start-up; a notification click shows it.
    std::optional<std::filesystem::path> last_saved_clip;
    // The replay from before a crash was offered in a notification.
    bool previous_replay_noticed = false;
};

class StateSlot {
  public:
    using Work = std::function<void(ShellState&)>;

    // Places the state (start-up) and runs any work that was waiting for it.
    void place(std::unique_ptr<ShellState> state);
    // Takes the state out for good (shutdown); work that arrives later is dropped.
    std::unique_ptr<ShellState> take();

    // True while the state is in its slot (not checked out, not taken).
    bool available() const { return state_ != nullptr; }
    // The state for a quick look, or null while it is out.
    const ShellState* peek() const { return state_.get(); }

    // Checks the state out, runs `handler`, then the waiting work, and puts
    // it back. False (and nothing runs) while the state is out: hotkey and
    // menu requests are ignored then.
    bool run_if_available(const Work& handler);
    // Like run_if_available, but while the state is out the work waits in
    // the queue (save results, page requests, export notices).
    void run_or_defer(Work work);

    std::size_t waiting() const { return deferred_.size(); }

  private:
    void drain(ShellState& state);

    std::unique_ptr<ShellState> state_;
    std::deque<Work> deferred_;
    bool taken_ = false;
};

}  // namespace glintora
