// Start at sign-in: an XDG autostart file whose Exec line runs this
// program with "--background". The state report's "startWithWindows" is
// whether the file exists.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "page/app_services.h"
#include "shell/shell_platform.h"

namespace glintora {

// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart.
std::filesystem::path autostart_folder();

// $XDG_DATA_HOME/icons/hicolor/64x64/apps, else under ~/.local/share; the
// autostart entry's icon is written there. Empty without a home.
std::filesystem::path user_icon_folder();

// The running program's full path; empty when it cannot be read.
std::filesystem::path running_program_path();

// `path` as one Exec argument: in double quotes, with the characters the
// desktop-entry rules reserve escaped, and "%" doubled.
std::string desktop_exec_argument(const std::filesystem::path& path);

// `text` as a desktop-entry string value: backslashes doubled, line breaks
// written as escapes.
std::string desktop_string(std::string_view text);

// The icon for the file when `program` runs from an installed tree (its
// folder's parent holds share/icons/hicolor/256x256/apps/glintora.png): the
// theme name "glintora" in the standard prefixes /usr and /usr/local, the
// image's own path in any other; empty for a program in a build tree.
std::string installed_icon(const std::filesystem::path& program);

// The whole file for `program`, with an Icon line for `icon` (a PNG file)
// unless it is empty or would not fit on one line.
std::string autostart_file_text(const std::filesystem::path& program,
                                const std::filesystem::path& icon = {});

class AutostartEntry final : public StartupEntry {
  public:
    // `file` is the autostart file (glintora.desktop); `program` what it
    // starts; the program's icon is written into `icon_folder` for the entry
    // to show (none when empty).
    AutostartEntry(std::filesystem::path file, std::filesystem::path program,
                   std::filesystem::path icon_folder = {})
        : file_(std::move(file)),
          program_(std::move(program)),
          icon_folder_(std::move(icon_folder)) {}
    bool exists() override;
    void set(bool on) override;

  private:
    std::filesystem::path file_;
    std::filesystem::path program_;
    std::filesystem::path icon_folder_;
};

// The entry of the earlier product name (brevanto.desktop).
class LegacyAutostartEntry final : public LegacyStartupEntry {
  public:
    explicit LegacyAutostartEntry(std::filesystem::path file) : file_(std::move(file)) {}
    bool exists() override;
    bool remove() override;

  private:
    std::filesystem::path file_;
};

}  // namespace glintora
