// The GLib main loop as the program's message hub: any thread posts a
// closure, the main thread runs it.
#pragma once

#include <functional>

namespace glintora {

// Queues `work` on the default main context; false when it could not be
// queued (the closure is then released unrun).
bool post_to_main(std::function<void()> work);

}  // namespace glintora
