// Save results handed to the hidden tray window as WM_APP + 2, with the
// heap-allocated result's address in lParam; the window procedure takes it
// back with take_posted_save_result and owns it from then on.
#pragma once

#include <windows.h>

#include <memory>

#include "saving/save_result.h"

namespace glintora {

inline constexpr UINT kSaveResultMessage = WM_APP + 2;

class WindowSaveResultPoster final : public SaveResultPoster {
  public:
    explicit WindowSaveResultPoster(HWND window) : window_(window) {}

    bool post(std::unique_ptr<SaveResult> result) override;

  private:
    HWND window_;
};

// The result carried by a kSaveResultMessage's lParam.
std::unique_ptr<SaveResult> take_posted_save_result(LPARAM lparam);

}  // namespace glintora
