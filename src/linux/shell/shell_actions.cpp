/*
 * Carries out what the user asks of the desktop: showing and opening files and folders, moving
 * files to the trash, and picking a folder. Most of it goes through GIO, and opening falls back
 * step by step, from a text editor to the file manager's D-Bus call to the default handler for the
 * folder. Failures come back as a Status or a code, and GError and GObject references are released
 * before each return.
 */
#include "linux/shell/shell_actions.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <vector>

#include "base/log.h"
#include "base/unicode_text.h"
#include "linux/base/launch_context.h"
#include "page/text_opener.h"
#include "shell/tray_texts.h"

namespace glintora {
namespace {

// GIO does the percent-escaping, so a space in a name becomes %20. The C string is copied before
// it is freed.
std::string uri_of(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string text = uri != nullptr ? uri : "";
    g_free(uri);
    g_object_unref(file);
    return text;
}

Status open_with_default_application(const std::filesystem::path& path) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri_of(path).c_str(), launch_context().get(), &error)) {
        // Copied first, because clearing the error frees its message.
        const std::string reason = error->message;
        log_line("could not open " + path_to_utf8(path) + ": " + reason);
        g_clear_error(&error);
        return Error{reason};
    }
    return {};
}

// The file manager's own "show this item" call; false when no file
// manager on the bus offers it.
bool file_manager_shows(const std::filesystem::path& file) {
    // The session bus connection is shared. The reference taken here is dropped right after the
    // call, which leaves the connection open for its other users.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        return false;
    }
    const std::string uri = uri_of(file);
    // The "^as" format reads a C array of strings up to a null pointer, so the final nullptr is
    // required.
    const char* uris[] = {uri.c_str(), nullptr};
    GError* error = nullptr;
    // Waits up to 3000 ms for the file manager. Any reply counts as success, since no reply type
    // is demanded and its content is not read.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}  // namespace

// The fallback opens the containing folder, without the file being selected in it.
Status LinuxShellActions::show_in_folder(const std::filesystem::path& file) {
    if (file_manager_shows(file)) {
        return {};
    }
    return open_with_default_application(file.parent_path());
}

// Returns 0 on success and otherwise a nonzero code, with the message going to the log.
int LinuxShellActions::move_to_trash(const std::filesystem::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) {
        return 0;
    }
    // GIO's generic failure has the code 0, which would read as success.
    const int code = error->code != 0 ? error->code : -1;
    // Must come before the error is cleared, since it reads the message.
    log_line("could not move " + path_to_utf8(path) + " to the bin: " + error->message);
    g_clear_error(&error);
    return code;
}

// Does the same move as move_to_trash(), but hands the reason back as text and does not log it.
Status LinuxShellActions::recycle(const std::filesystem::path& path) {
    // GIO's trash follows the freedesktop.org trash: it moves, and refuses
    // (G_IO_ERROR_NOT_SUPPORTED) where no trash folder can be used.
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const bool trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    if (trashed) {
        return {};
    }
    Error failure{error != nullptr ? error->message : "unknown error"};
    g_clear_error(&error);
    return failure;
}

Status LinuxShellActions::open_folder(const std::filesystem::path& folder) {
    return open_with_default_application(folder);
}

// Lists the installed programs for plain text, lets choose_text_app() pick one, and launches it
// with the file. If none is chosen or the launch fails, the file is shown in its folder instead;
// an error is returned only when that fails too.
Status LinuxShellActions::open_text_file(const std::filesystem::path& file) {
    // The programs for text, the default marked.
    GList* all = g_app_info_get_all_for_type("text/plain");
    // FALSE means the default program need not be able to take URIs.
    GAppInfo* fallback = g_app_info_get_default_for_type("text/plain", FALSE);
    std::vector<GAppInfo*> infos;
    std::vector<TextApp> apps;
    for (GList* item = all; item != nullptr; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        TextApp app;
        // A program may have no id, and building a std::string from null is undefined.
        app.id = g_app_info_get_id(info) != nullptr ? g_app_info_get_id(info) : "";
        // The type is checked first because the "Terminal" key can only be read from a
        // desktop-file entry.
        app.needs_terminal = G_IS_DESKTOP_APP_INFO(info) &&
                             g_desktop_app_info_get_boolean(G_DESKTOP_APP_INFO(info), "Terminal");
        app.is_default = fallback != nullptr && g_app_info_equal(info, fallback);
        // infos and apps grow in step, so the index chosen from apps also fits infos. The pointers
        // are borrowed from the list, which must stay alive until after the launch.
        infos.push_back(info);
        apps.push_back(std::move(app));
    }
    bool opened = false;
    std::string reason;
    if (const auto chosen = choose_text_app(apps)) {
        GFile* target = g_file_new_for_path(file.c_str());
        // A one-element list on the stack is enough, since the launch does not take ownership of
        // it.
        GList files{target, nullptr, nullptr};
        GError* error = nullptr;
        opened = g_app_info_launch(infos[*chosen], &files, launch_context().get(), &error);
        if (!opened) {
            reason = error->message;
            g_clear_error(&error);
        }
        g_object_unref(target);
    }
    if (fallback != nullptr) {
        g_object_unref(fallback);
    }
    // Frees the list and its references, after which the pointers in infos dangle.
    g_list_free_full(all, g_object_unref);
    if (opened) {
        return {};
    }
    // The reason stays empty when no program was chosen, so only a launch that was tried and
    // failed is logged.
    if (!reason.empty()) {
        log_line("could not open " + path_to_utf8(file) + ": " + reason);
    }
    // No editor with a window of its own: the file in the file manager.
    if (file_manager_shows(file)) {
        return {};
    }
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri_of(file.parent_path()).c_str(),
                                          launch_context().get(), &error)) {
        return {};
    }
    g_clear_error(&error);
    // The launch error is dropped in favour of a text that names the file the user wanted to open.
    return Error{nothing_opens_text(path_to_utf8(file))};
}

// Blocks until the dialog closes, while GTK keeps handling events. Cancelling gives an empty
// optional, which is different from an error.
std::optional<std::string> LinuxShellActions::pick_folder(const std::filesystem::path& start) {
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("Choose where clips are saved", nullptr,
                                    GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (!start.empty()) {
        (void)gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    }
    std::optional<std::string> picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        if (char* folder = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            // Converted to a string of its own before GTK's buffer is freed.
            picked = path_to_utf8(folder);
            g_free(folder);
        }
    }
    g_object_unref(chooser);
    return picked;
}

// Rebuilds the whole tooltip, so it has to be called again whenever the settings or the desktop's
// shortcuts change.
void LinuxShellActions::refresh_tray_tip(const Config& config,
                                         const std::vector<DesktopShortcut>& desktop) {
    tray_.set_tooltip(tooltip_text(config, desktop));
}

}  // namespace glintora
