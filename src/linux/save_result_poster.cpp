/*
 * Moves each posted result into a heap record held by a one-shot GLib source, which passes it to
 * the handler when the context runs.
 */
#include "linux/save_result_poster.h"

namespace glintora {
namespace {

struct PendingResult {
    // Shared with the poster, so a closure still queued can run after the poster is destroyed.
    std::shared_ptr<const MainContextSaveResultPoster::Handler> handler;
    std::unique_ptr<SaveResult> result;
};

gboolean deliver(gpointer data) {
    auto* pending = static_cast<PendingResult*>(data);
    (*pending->handler)(std::move(pending->result));
    return G_SOURCE_REMOVE;
}

// Also runs when the context goes away before the closure ran, so an
// undelivered result is freed either way.
void release(gpointer data) {
    delete static_cast<PendingResult*>(data);
}

}  // namespace

MainContextSaveResultPoster::MainContextSaveResultPoster(GMainContext* context, Handler handler)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
      handler_(std::make_shared<const Handler>(std::move(handler))) {}

MainContextSaveResultPoster::~MainContextSaveResultPoster() {
    g_main_context_unref(context_);
}

bool MainContextSaveResultPoster::post(std::unique_ptr<SaveResult> result) {
    auto* pending = new PendingResult{handler_, std::move(result)};
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority; the default one keeps a busy loop from holding
    // results back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, deliver, pending, release);
    const guint id = g_source_attach(source, context_);
    // Attaching gave the context its own reference, so this drops just the local one.
    g_source_unref(source);
    return id != 0;
}

}  // namespace glintora
