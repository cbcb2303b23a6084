// The settings file's folder watched for edits from outside: a thread waits
// on a change notification and posts kSettingsChangedMessage to the tray
// window, whose handler lets the shell decide whether anything changed.
#pragma once

#include <windows.h>

#include <filesystem>
#include <thread>

namespace glintora::win {

// No payload: the shell reads the file itself.
inline constexpr UINT kSettingsChangedMessage = WM_APP + 7;

class SettingsFileWatch {
  public:
    SettingsFileWatch() = default;
    ~SettingsFileWatch();
    SettingsFileWatch(const SettingsFileWatch&) = delete;
    SettingsFileWatch& operator=(const SettingsFileWatch&) = delete;

    // Starts watching the folder of `file`; false (with the system's error
    // left in GetLastError) when it cannot be watched.
    bool start(const std::filesystem::path& file);

  private:
    HANDLE change_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    std::thread thread_;
};

}  // namespace glintora::win
