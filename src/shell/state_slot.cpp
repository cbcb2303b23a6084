#include "shell/state_slot.h"

#include <utility>

namespace glintora {
namespace {

// Puts the state back into its slot when the handler is done, even when it throws.
class Checkout {
  public:
    explicit Checkout(std::unique_ptr<ShellState>& slot) : slot_(slot), state_(std::move(slot)) {}
    ~Checkout() { slot_ = std::move(state_); }
    Checkout(const Checkout&) = delete;
    Checkout& operator=(const Checkout&) = delete;
    ShellState& state() { return *state_; }

  private:
    std::unique_ptr<ShellState>& slot_;
    std::unique_ptr<ShellState> state_;
};

}  // namespace

void StateSlot::place(std::unique_ptr<ShellState> state) {
    taken_ = false;
    state_ = std::move(state);
    if (state_ && !deferred_.empty()) {
        Checkout checkout(state_);
        drain(checkout.state());
    }
}

std::unique_ptr<ShellState> StateSlot::take() {
    taken_ = true;
    deferred_.clear();
    return std::move(state_);
}

bool StateSlot::run_if_available(const Work& handler) {
    if (!state_) {
        return false;
    }
    Checkout checkout(state_);
    handler(checkout.state());
    drain(checkout.state());
    return true;
}

void StateSlot::run_or_defer(Work work) {
    if (!state_) {
        if (!taken_) {
            deferred_.push_back(std::move(work));
        }
        return;
    }
    Checkout checkout(state_);
    work(checkout.state());
    drain(checkout.state());
}

void StateSlot::drain(ShellState& state) {
    // Work queued while draining runs too, after what was already waiting.
    while (!deferred_.empty()) {
        Work next = std::move(deferred_.front());
        deferred_.pop_front();
        next(state);
    }
}

}  // namespace glintora
