/*
 * Manages the desktop entry that starts the program at login. The file itself is the only on/off
 * state: turning it on picks an icon, builds the text and writes it, turning it off deletes the
 * file, and exists looks for it. The folder functions return an empty path when neither an
 * absolute XDG variable nor a home folder is found.
 */
#include "linux/shell/autostart_entry.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/durable_file.h"
#include "base/log.h"
#include "base/os.h"
#include "base/unicode_text.h"
#include "linux/shell/tray_indicator.h"

namespace glintora {

std::filesystem::path user_icon_folder() {
    if (auto data = os::environment_path("XDG_DATA_HOME"); data && data->is_absolute()) {
        return *data / "icons" / "hicolor" / "64x64" / "apps";
    }
    if (auto home = os::home_folder()) {
        return *home / ".local" / "share" / "icons" / "hicolor" / "64x64" / "apps";
    }
    return {};
}

std::filesystem::path autostart_folder() {
    if (auto config = os::environment_path("XDG_CONFIG_HOME"); config && config->is_absolute()) {
        return *config / "autostart";
    }
    if (auto home = os::home_folder()) {
        return *home / ".config" / "autostart";
    }
    return {};
}

// Empty when the link cannot be read.
std::filesystem::path running_program_path() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : path;
}

// Escapes in two layers. For /opt/a$b%c the loop gives "/opt/a\$b%%c" with its quotes, where %%
// stands for a plain percent sign, and desktop_string then doubles the backslash: "/opt/a\\$b%%c".
std::string desktop_exec_argument(const std::filesystem::path& path) {
    std::string quoted = "\"";
    for (const char c : path.string()) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    // The file's own string escapes come on top of the quoting.
    return desktop_string(quoted);
}

std::string desktop_string(std::string_view text) {
    // Each backslash is written twice, and line breaks cannot start a new key.
    std::string escaped;
    for (const char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else if (c == '\r') {
            escaped += "\\r";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// Goes two levels up from the program: /usr/bin/glintora gives /usr, and the bare theme name if
// the image is there. Under /opt/glintora/bin the image's full path is returned instead. Empty
// means no usable installed icon.
std::string installed_icon(const std::filesystem::path& program) {
    const auto prefix = program.parent_path().parent_path();
    const auto image = prefix / "share/icons/hicolor/256x256/apps/glintora.png";
    std::error_code error;
    // With an empty prefix the image path would be relative and depend on the working directory.
    if (prefix.empty() || !std::filesystem::is_regular_file(image, error)) {
        return {};
    }
    if (prefix == "/usr" || prefix == "/usr/local") {
        return "glintora";
    }
    // Outside the standard prefixes the theme does not look; a line break
    // in the path must not start a new key.
    const std::string path = image.string();
    return path.find_first_of("\r\n") == std::string::npos ? path : std::string();
}

std::string autostart_file_text(const std::filesystem::path& program,
                                const std::filesystem::path& icon) {
    std::string text =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=Glintora\n"
        "Comment=Glintora instant replay\n"
        "Exec=" +
        desktop_exec_argument(program) +
        " --background\n"
        // Desktops skip the entry once the program is gone (a removed package).
        "TryExec=" +
        desktop_string(program.string()) + "\n";
    const std::string icon_text = path_to_utf8(icon);
    // The icon path is written without escaping, so one with a line break is left out rather than
    // allowed to add lines to the entry.
    const bool one_line = std::none_of(icon_text.begin(), icon_text.end(),
                                       [](char c) { return c == '\n' || c == '\r'; });
    if (!icon_text.empty() && one_line) {
        text += "Icon=" + icon_text + "\n";
    }
    text +=
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n";
    return text;
}

// A failed lookup counts as no entry, without throwing.
bool AutostartEntry::exists() {
    std::error_code error;
    return std::filesystem::is_regular_file(file_, error);
}

void AutostartEntry::set(bool on) {
    std::error_code error;
    if (!on) {
        // Removing an entry that is not there is no error.
        std::filesystem::remove(file_, error);
        return;
    }
    // The error is not checked here: if the folder is missing, the write below fails and is
    // logged.
    std::filesystem::create_directories(file_.parent_path(), error);
    std::filesystem::path icon = installed_icon(program_);
    // An icon is written to the user's folder only when no installed one was found and a folder is
    // known.
    if (icon.empty() && !icon_folder_.empty()) {
        icon = write_icon_png(icon_folder_);
    }
    if (Status written = write_file_atomically(file_, autostart_file_text(program_, icon));
        !written) {
        log_line("could not write " + path_to_utf8(file_) + ": " + written.message());
    }
}

bool LegacyAutostartEntry::exists() {
    std::error_code error;
    return std::filesystem::is_regular_file(file_, error);
}

bool LegacyAutostartEntry::remove() {
    std::error_code error;
    // True only when this call deleted the file; an entry already absent gives false.
    return std::filesystem::remove(file_, error) && !error;
}

}  // namespace glintora
