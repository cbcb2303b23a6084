#include "linux/export_poster.h"

namespace glintora {
namespace {

struct PendingNotification {
    std::shared_ptr<const MainContextExportPoster::Handler> handler;
    std::unique_ptr<ExportNotification> notification;
};

gboolean deliver(gpointer data) {
    auto* pending = static_cast<PendingNotification*>(data);
    (*pending->handler)(std::move(pending->notification));
    return G_SOURCE_REMOVE;
}

// Also runs when the context goes away before the closure ran, so an
// undelivered notification is freed either way.
void release(gpointer data) {
    delete static_cast<PendingNotification*>(data);
}

}  // namespace

MainContextExportPoster::MainContextExportPoster(GMainContext* context, Handler handler)
    : context_(g_main_context_ref(context != nullptr ? context : g_main_context_default())),
      handler_(std::make_shared<const Handler>(std::move(handler))) {}

MainContextExportPoster::~MainContextExportPoster() {
    g_main_context_unref(context_);
}

bool MainContextExportPoster::post(std::unique_ptr<ExportNotification> notification) {
    auto* pending = new PendingNotification{handler_, std::move(notification)};
    GSource* source = g_idle_source_new();
    // Same priority as the save results: notifications keep their order.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, deliver, pending, release);
    const guint id = g_source_attach(source, context_);
    g_source_unref(source);
    return id != 0;
}

}  // namespace glintora
