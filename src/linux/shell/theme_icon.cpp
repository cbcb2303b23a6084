/*
 * Asks GTK's current icon theme for a named icon at a given size and copies the result into a
 * tightly packed BGRA buffer with straight alpha. The loaded picture's layout is checked before
 * its bytes are read. Each way to fail, from a missing display to an unexpected pixel format, ends
 * in an empty result with no error text.
 */
#include "linux/shell/theme_icon.h"

#include <gtk/gtk.h>

#include <memory>

namespace glintora {
namespace {

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};

}  // namespace

std::optional<BgraImage> theme_icon(const std::string& name, std::uint32_t pixels) {
    if (gdk_screen_get_default() == nullptr || pixels == 0 || pixels > 1024) {
        return std::nullopt;
    }
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (theme == nullptr) {
        return std::nullopt;
    }
    GError* error = nullptr;
    // FORCE_SIZE has GTK scale the picture to the asked size where the theme has no exact match. A
    // missing icon gives null here, and the error is cleared unread.
    std::unique_ptr<GdkPixbuf, PixbufUnref> pixbuf(gtk_icon_theme_load_icon(
        theme, name.c_str(), static_cast<gint>(pixels), GTK_ICON_LOOKUP_FORCE_SIZE, &error));
    g_clear_error(&error);
    if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8) {
        return std::nullopt;
    }
    // Rows of red, green, blue (and alpha, straight) bytes, `rowstride`
    // apart; the last row may be cut to its pixels.
    const int width = gdk_pixbuf_get_width(pixbuf.get());
    const int height = gdk_pixbuf_get_height(pixbuf.get());
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    const bool has_alpha = gdk_pixbuf_get_has_alpha(pixbuf.get()) != FALSE;
    const int rowstride = gdk_pixbuf_get_rowstride(pixbuf.get());
    // The copy below steps by `channels` and `rowstride`, so a layout that disagrees with them
    // would make it read the wrong bytes.
    if (width <= 0 || height <= 0 || channels != (has_alpha ? 4 : 3) ||
        rowstride < width * channels) {
        return std::nullopt;
    }
    const guint8* bytes = gdk_pixbuf_read_pixels(pixbuf.get());
    BgraImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.pixels.resize(std::size_t{image.width} * image.height * 4);
    std::uint8_t* out = image.pixels.data();
    for (int y = 0; y < height; ++y) {
        // Rows can be padded: 33 pixels of 3 bytes fill 99 bytes but may lie 100 apart, so each
        // row starts from the stride and not from where the last one ended.
        const guint8* in = bytes + static_cast<std::size_t>(y) * rowstride;
        for (int x = 0; x < width; ++x, in += channels, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            out[3] = has_alpha ? in[3] : 255;
        }
    }
    return image;
}

}  // namespace glintora
