/*
 * Hands a closure from any thread to the main loop as a one-shot source; GLib frees the closure
 * through release() whether or not it ran.
 */
#include "linux/shell/main_loop.h"

#include <glib.h>

namespace glintora {
namespace {

gboolean run_once(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void release(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool post_to_main(std::function<void()> work) {
    auto* closure = new std::function<void()>(std::move(work));
    GSource* source = g_idle_source_new();
    // Idle sources start at a lower priority, where busy event handling could hold them back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, run_once, closure, release);
    const guint id = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return id != 0;
}

}  // namespace glintora
