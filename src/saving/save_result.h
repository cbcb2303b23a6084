// The outcome of one save and the way it reaches the main thread. Saving runs
// on its own thread and never touches the user interface: it hands the
// result to a poster, which the platform implements (a window message on
// Windows, a closure on the GLib main context on Linux).
#pragma once

#include <filesystem>
#include <memory>

#include "base/result.h"

namespace glintora {

// The full path of the saved clip, or the error text shown to the user.
using SaveResult = Result<std::filesystem::path>;

class SaveResultPoster {
  public:
    virtual ~SaveResultPoster() = default;
    // Queues `result` for the main thread, which then owns it. When that is
    // not possible the result is freed here and false is returned.
    virtual bool post(std::unique_ptr<SaveResult> result) = 0;
};

}  // namespace glintora
