// A Wayland client for the Wayland capture tests: a GTK window (drawn into
// shared memory, so it needs no GPU) that fills the compositor's output
// with fixed colour blocks and a bar that moves every frame. Run with
// GDK_BACKEND=wayland (or x11, for the same picture on an X display).
// With the argument "flash" it paints the A/V checks' stimulus instead: a
// grey that changes every frame, white for the first 100 ms of every second
// of the monotonic clock, judged at the moment the frame is expected on the
// output.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace {

std::int64_t frames = 0;
bool flash = false;
std::int64_t shown_at_us = 0;  // when the frame being drawn should be seen

gboolean draw(GtkWidget* widget, cairo_t* cairo, gpointer) {
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    if (flash) {
        const double grey = (0x20 + frames % 32) / 255.0;
        const bool white = shown_at_us % 1'000'000 < 100'000;
        cairo_set_source_rgb(cairo, white ? 1 : grey, white ? 1 : grey, white ? 1 : grey);
        cairo_paint(cairo);
        return TRUE;
    }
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

gboolean tick(GtkWidget* widget, GdkFrameClock* clock, gpointer) {
    ++frames;
    // The compositor's predicted presentation when it tells one, else one
    // refresh after the frame starts.
    GdkFrameTimings* timings = gdk_frame_clock_get_current_timings(clock);
    const std::int64_t predicted =
        timings != nullptr ? gdk_frame_timings_get_predicted_presentation_time(timings) : 0;
    if (predicted > 0) {
        shown_at_us = predicted;
    } else {
        gint64 refresh = 0;
        gint64 presentation = 0;
        gdk_frame_clock_get_refresh_info(clock, gdk_frame_clock_get_frame_time(clock), &refresh,
                                         &presentation);
        shown_at_us = gdk_frame_clock_get_frame_time(clock) + refresh;
    }
    gtk_widget_queue_draw(widget);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    flash = argc > 1 && std::string(argv[1]) == "flash";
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
