// The save hotkey registered on the tray window as hotkey id 1.
#pragma once

#include <windows.h>

#include "page/app_services.h"

namespace glintora::win {

inline constexpr int kSaveHotkeyId = 1;

class WindowHotkey final : public HotkeyRegistrar {
  public:
    explicit WindowHotkey(HWND window) : window_(window) {}

    // Drops the current registration, then registers `text` without key
    // repeat. False when the text is not a hotkey or another program holds
    // the combination; then nothing is registered at all.
    bool register_hotkey(const std::string& text) override;

  private:
    HWND window_;
};

}  // namespace glintora::win
