// Save results handed to the GLib main loop: each result becomes an idle
// closure on the given main context, run by whichever thread iterates it
// (the main thread), never by the saving thread.
#pragma once

#include <memory>

#include "linux/base/main_context_poster.h"
#include "saving/save_result.h"

namespace glintora {

class MainContextSaveResultPoster final : public SaveResultPoster {
  public:
    using Handler = MainContextPoster<SaveResult>::Handler;

    // `context` null means the global default context.
    MainContextSaveResultPoster(GMainContext* context, Handler handler)
        : poster_(context, std::move(handler)) {}

    bool post(std::unique_ptr<SaveResult> item) override { return poster_.post(std::move(item)); }

  private:
    MainContextPoster<SaveResult> poster_;
};

}  // namespace glintora
