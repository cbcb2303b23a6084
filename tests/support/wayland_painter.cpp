// A Wayland client for the Wayland capture tests: a GTK window (drawn into
// shared memory, so it needs no GPU) that fills the compositor's output
// with fixed colour blocks and a bar that moves every frame. Run with
// GDK_BACKEND=wayland (or x11, for the same picture on an X display).
#include <gtk/gtk.h>

#include <cstdint>

namespace {

std::int64_t frames = 0;

gboolean draw(GtkWidget* widget, cairo_t* cairo, gpointer) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    // Eight vertical colour blocks: enough structure that a wrong channel
    // order or a black picture scores badly against a screenshot.
    const double colours[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                  {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0.1, 0.1, 0.1}};
    for (int i = 0; i < 8; ++i) {
        cairo_set_source_rgb(cairo, colours[i][0] * 0.75, colours[i][1] * 0.75,
                             colours[i][2] * 0.75);
        cairo_rectangle(cairo, width * i / 8.0, 0, width / 8.0 + 1, height);
        cairo_fill(cairo);
    }
    // The moving bar: a tenth of the height, walking down the output.
    const double bar = height / 10.0;
    const double top = static_cast<double>(frames * 8 % height);
    cairo_set_source_rgb(cairo, 0.05, 0.05, 0.05);
    cairo_rectangle(cairo, 0, top, width, bar);
    cairo_fill(cairo);
    return TRUE;
}

gboolean tick(GtkWidget* widget, GdkFrameClock*, gpointer) {
    ++frames;
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "glintora-painter");
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
    gtk_widget_add_tick_callback(area, tick, nullptr, nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    // On an X11 display without a window manager (the benchmark's Xvfb)
    // the fullscreen request goes unheard: cover the monitor by size too.
    if (GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0)) {
        GdkRectangle area_of_monitor{};
        gdk_monitor_get_geometry(monitor, &area_of_monitor);
        gtk_window_set_default_size(GTK_WINDOW(window), area_of_monitor.width,
                                    area_of_monitor.height);
    }
    gtk_window_fullscreen(GTK_WINDOW(window));
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
