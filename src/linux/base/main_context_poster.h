// Hands items from any thread to the thread that iterates a GLib main
// context (the main thread): each item becomes an idle closure there,
// never run by the posting thread.
#pragma once

#include <glib.h>

#include <functional>
#include <memory>

namespace glintora {

template <typename Item>
class MainContextPoster {
  public:
    using Handler = std::function<void(std::unique_ptr<Item>)>;

    // `context` null means the global default context.
    MainContextPoster(GMainContext* context, Handler handler)
        : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
          handler_(std::make_shared<const Handler>(std::move(handler))) {}
    ~MainContextPoster() { g_main_context_unref(context_); }
    MainContextPoster(const MainContextPoster&) = delete;
    MainContextPoster& operator=(const MainContextPoster&) = delete;

    // False when the closure could not be attached (`item` is freed).
    bool post(std::unique_ptr<Item> item) {
        auto* pending = new Pending{handler_, std::move(item)};
        GSource* source = g_idle_source_new();
        // One priority for every poster, so that items keep their order.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, &deliver, pending, &release);
        const guint id = g_source_attach(source, context_);
        g_source_unref(source);
        return id != 0;
    }

  private:
    struct Pending {
        std::shared_ptr<const Handler> handler;
        std::unique_ptr<Item> item;
    };

    static gboolean deliver(gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        (*pending->handler)(std::move(pending->item));
        return G_SOURCE_REMOVE;
    }

    // Also runs when the context goes away before the closure ran, so an
    // undelivered item is freed either way.
    static void release(gpointer data) { delete static_cast<Pending*>(data); }

    GMainContext* context_;
    std::shared_ptr<const Handler> handler_;
};

}  // namespace glintora
