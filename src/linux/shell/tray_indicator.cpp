/*
 * Shows the tray icon with a menu mirrored from the shell, and sends notices and the save sound.
 * Adding the icon writes its image to disk, makes the indicator with an empty GTK menu and starts
 * a timer; the first sync that gets items from the shell builds the widgets, and later syncs only
 * change their labels and the status line's visibility. Clicks go back to the shell by command id.
 * The shell is looked up afresh at each use and may be absent, in which case the click or sync
 * does nothing.
 */
#include "linux/shell/tray_indicator.h"

#include <canberra.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <system_error>

#include "base/log.h"
#include "shell/drawn_icon.h"
#include "shell/shell.h"
#include "shell/tray_texts.h"

namespace glintora {
namespace {

// Serves both as the PNG's file name and as the icon name the indicator looks up in that folder,
// so the two must stay the same.
constexpr const char* kIconName = "glintora";
// The status line changes while recording; the menu follows it this often.
constexpr guint kMenuRefreshMs = 1000;

}  // namespace

std::filesystem::path write_icon_png(const std::filesystem::path& folder) {
    constexpr int kSize = 64;
    std::vector<std::uint8_t> pixels = drawn_icon_bgra(kSize);
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
        std::swap(pixels[i], pixels[i + 2]);  // BGRA to RGBA
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    const auto path = folder / (std::string(kIconName) + ".png");
    // The pixbuf borrows `pixels` without copying and has no destroy callback, so the vector must
    // outlive it. The byte swap above is needed because GdkPixbuf takes red first.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, kSize,
                                                 kSize, kSize * 4, nullptr, nullptr);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        log_line(std::string("could not write the tray icon: ") + error->message);
        g_clear_error(&error);
        return {};
    }
    return path;
}

// One menu row: the widget belongs to the menu, and `item` records what was last shown there, so a
// sync can tell whether the label is out of date.
struct MenuEntry {
    GtkWidget* widget = nullptr;
    MenuItem item;
};

// The state behind the tray. GTK signals, the timer and the notification callback hold its bare
// address, so it lives on the heap at a fixed place and must outlast them.
struct TrayIndicator::Impl {
    std::function<Shell*()> shell;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    std::vector<MenuEntry> entries;
    guint refresh = 0;
    std::unique_ptr<DesktopNotifications> notifications;
    ca_context* sounds = nullptr;
    std::filesystem::path icon;

    // Finds the clicked widget's row and passes its command on. The command runs last, with
    // nothing of `self` used after it.
    static void on_activate(GtkMenuItem* widget, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        for (const auto& entry : self->entries) {
            if (entry.widget == GTK_WIDGET(widget)) {
                if (Shell* shell = self->shell()) {
                    shell->menu_command(entry.item.id);
                }
                return;
            }
        }
    }

    // The widgets are made once and then only relabelled: the tray
    // library keeps pointers to them (the middle-click target).
    void create_entries(const std::vector<MenuItem>& items) {
        std::vector<MenuItem> all = items;
        const bool has_status = std::any_of(all.begin(), all.end(), [](const MenuItem& item) {
            return item.kind == MenuItem::Kind::status;
        });
        // A status row is made even when there is nothing to report, since rows are not added
        // later. Items A, B become A, status, B, and the sync that called this then hides the
        // empty row. The insert at index 1 needs a non-empty list, which sync_menu has checked.
        if (!has_status) {
            all.insert(all.begin() + 1,
                       {MenuItem::Kind::status, MenuCommand::none, "", true, false});
        }
        for (const auto& item : all) {
            GtkWidget* widget = item.kind == MenuItem::Kind::separator
                                    ? gtk_separator_menu_item_new()
                                    : gtk_menu_item_new_with_label(
                                          label_without_shortcut_column(item.text).c_str());
            gtk_widget_set_sensitive(widget, item.grayed ? FALSE : TRUE);
            // Separators and the status row get no handler, so clicking them sends no command.
            if (item.kind == MenuItem::Kind::command) {
                g_signal_connect(widget, "activate", G_CALLBACK(on_activate), this);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
            gtk_widget_show(widget);
            if (item.is_default && indicator != nullptr) {
                // A middle click on the icon runs it.
                app_indicator_set_secondary_activate_target(indicator, widget);
            }
            entries.push_back({widget, item});
        }
    }

    // Brings labels and the status line up to date, touching only what changed.
    void sync_menu() {
        Shell* target = shell();
        if (target == nullptr || menu == nullptr) {
            return;
        }
        const std::vector<MenuItem> items = target->current_menu();
        if (items.empty()) {
            return;  // the state is out; keep what is shown
        }
        // The rows are built from the first non-empty menu; a command that first appears in a
        // later menu gets no row until remove() and add() have run.
        if (entries.empty()) {
            create_entries(items);
        }
        bool status_shown = false;
        for (const auto& item : items) {
            if (item.kind == MenuItem::Kind::separator) {
                continue;
            }
            status_shown = status_shown || item.kind == MenuItem::Kind::status;
            for (auto& entry : entries) {
                // Rows are matched by kind and id, not by position, so the extra status row does
                // not shift the others. The first match takes the text.
                if (entry.item.kind == item.kind && entry.item.id == item.id) {
                    if (entry.item.text != item.text) {
                        gtk_menu_item_set_label(GTK_MENU_ITEM(entry.widget),
                                                label_without_shortcut_column(item.text).c_str());
                        entry.item.text = item.text;
                    }
                    break;
                }
            }
        }
        // Hides the status row when this menu has none and shows it again when one returns,
        // leaving the widget itself in place.
        for (auto& entry : entries) {
            if (entry.item.kind == MenuItem::Kind::status &&
                gtk_widget_get_visible(entry.widget) != (status_shown ? TRUE : FALSE)) {
                gtk_widget_set_visible(entry.widget, status_shown ? TRUE : FALSE);
            }
        }
    }

    static gboolean on_refresh(gpointer data) {
        static_cast<Impl*>(data)->sync_menu();
        return G_SOURCE_CONTINUE;
    }
};

TrayIndicator::TrayIndicator(std::function<Shell*()> shell,
                             std::function<std::filesystem::path()> icon_folder)
    : impl_(std::make_unique<Impl>()), icon_folder_(std::move(icon_folder)) {
    impl_->shell = std::move(shell);
}

TrayIndicator::~TrayIndicator() {
    remove();
    // The sound context is kept for the life of the process: destroying it
    // unloads its sound-server driver while the driver's thread may still
    // be winding down, which can crash the exit.
}

void TrayIndicator::add(const std::string& tooltip) {
    Impl& s = *impl_;
    // The indicator, menu and timer are made on the first call, or the first after remove(); a
    // repeated call just updates the title and status and syncs the menu.
    if (s.indicator == nullptr) {
        const std::filesystem::path folder = icon_folder_();
        s.icon = write_icon_png(folder);
        s.indicator = app_indicator_new_with_path(
            "glintora", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
        s.menu = gtk_menu_new();
        // A new menu has a floating reference. Sinking it makes this object an owner, so `menu`
        // stays valid until remove() releases it.
        g_object_ref_sink(s.menu);
        app_indicator_set_menu(s.indicator, GTK_MENU(s.menu));
        s.refresh = g_timeout_add(kMenuRefreshMs, Impl::on_refresh, &s);
    }
    app_indicator_set_title(s.indicator, tooltip.c_str());
    app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_ACTIVE);
    s.sync_menu();
}

void TrayIndicator::set_tooltip(const std::string& tooltip) {
    if (impl_->indicator != nullptr) {
        app_indicator_set_title(impl_->indicator, tooltip.c_str());
        impl_->sync_menu();
    }
}

void TrayIndicator::refresh_menu() {
    impl_->sync_menu();
}

// Can be called repeatedly, and add() can build everything again afterwards. The timer goes first
// so that no sync runs against a menu being taken down, and the rows are forgotten before the menu
// destroys their widgets.
void TrayIndicator::remove() {
    Impl& s = *impl_;
    if (s.refresh != 0) {
        g_source_remove(s.refresh);
        s.refresh = 0;
    }
    if (s.indicator != nullptr) {
        app_indicator_set_status(s.indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(s.indicator);
        s.indicator = nullptr;
    }
    s.entries.clear();
    if (s.menu != nullptr) {
        gtk_widget_destroy(s.menu);
        g_object_unref(s.menu);
        s.menu = nullptr;
    }
}

// The notification sender is made on the first notice and kept. It takes the icon path as it is
// then: empty when add() has not run or the image could not be written.
void TrayIndicator::notify(const Notice& notice) {
    Impl& s = *impl_;
    if (!s.notifications) {
        // Without a session bus this gives null, which is handed on as it is.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        const std::string icon = s.icon.empty() ? std::string() : s.icon.string();
        s.notifications = std::make_unique<DesktopNotifications>(bus, icon, [&s] {
            if (Shell* shell = s.shell()) {
                shell->notification_clicked();
            }
        });
        if (bus != nullptr) {
            g_object_unref(bus);
        }
    }
    s.notifications->show(notice);
}

void TrayIndicator::play_save_sound() {
    Impl& s = *impl_;
    // A failed creation leaves the pointer null, so the next save tries again; a context once made
    // is reused.
    if (s.sounds == nullptr && ca_context_create(&s.sounds) != CA_SUCCESS) {
        s.sounds = nullptr;
    }
    // Success means the sound was accepted for playing. Otherwise the display's bell stands in, if
    // there is a display. The property list is name and value pairs ended by null.
    if (s.sounds != nullptr &&
        ca_context_play(s.sounds, 0, CA_PROP_EVENT_ID, "complete", CA_PROP_EVENT_DESCRIPTION,
                        "Clip saved", nullptr) == CA_SUCCESS) {
        return;
    }
    if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_display_beep(display);
    }
}

}  // namespace glintora
