// Save results handed to the GLib main loop: each result becomes an idle
// closure on the given main context, run by whichever thread iterates it
// (the main thread), never by the saving thread.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

#include "saving/save_result.h"

namespace glintora {

class MainContextSaveResultPoster final : public SaveResultPoster {
  public:
    using Handler = std::function<void(std::unique_ptr<SaveResult>)>;

    // `context` null means the global default context.
    MainContextSaveResultPoster(GMainContext* context, Handler handler);
    ~MainContextSaveResultPoster() override;
    MainContextSaveResultPoster(const MainContextSaveResultPoster&) = delete;
    MainContextSaveResultPoster& operator=(const MainContextSaveResultPoster&) = delete;

    bool post(std::unique_ptr<SaveResult> result) override;

  private:
    GMainContext* context_;
    std::shared_ptr<const Handler> handler_;
};

}  // namespace glintora
