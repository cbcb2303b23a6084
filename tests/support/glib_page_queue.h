// The main thread's page-request queue over the GLib main loop, as the
// Linux shell runs it: a posted text is handled in a later turn of the
// loop, never inside the web view's callback that posted it.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>
#include <string>

#include "page/app_services.h"

namespace glintora::test {

class GlibPageQueue final : public MainThreadQueue {
  public:
    using Handler = std::function<void(const std::string&)>;
    explicit GlibPageQueue(Handler handler)
        : handler_(std::make_shared<Handler>(std::move(handler))) {}

    bool post_page_request(std::string text) override {
        auto* item = new Item{handler_, std::move(text)};
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                auto* posted = static_cast<Item*>(data);
                (*posted->handler)(posted->text);
                return G_SOURCE_REMOVE;
            },
            item, [](gpointer data) { delete static_cast<Item*>(data); });
        const guint id = g_source_attach(source, g_main_context_default());
        g_source_unref(source);
        return id != 0;
    }

  private:
    struct Item {
        std::shared_ptr<Handler> handler;
        std::string text;
    };
    std::shared_ptr<Handler> handler_;
};

}  // namespace glintora::test
