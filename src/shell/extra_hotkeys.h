// The hotkeys besides the main save: one per extra save length and "Mark
// the moment", each a registration of its own. The platform makes one
// global hotkey per slot; a press of slot i reaches Shell::extra_hotkey_pressed(i).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "saving/settings.h"
#include "shell/shell_platform.h"

namespace glintora {

// Slots 0 ... kMaxSaveLengths - 1 are the save lengths in settings order,
// then the mark.
inline constexpr std::size_t kMarkHotkeySlot = kMaxSaveLengths;
inline constexpr std::size_t kExtraHotkeySlots = kMaxSaveLengths + 1;

// Slot -> the hotkey text the settings give it ("" for none).
std::vector<std::string> extra_hotkey_texts(const Config& config);

class ExtraHotkeys {
  public:
    // Makes the registration of one slot; nullptr where the platform has
    // no global hotkeys (a Wayland session: the page names the commands).
    using Factory = std::function<std::unique_ptr<GlobalHotkey>(std::size_t slot)>;
    explicit ExtraHotkeys(Factory factory) : factory_(std::move(factory)) {}

    // Registers every slot's hotkey anew; the texts that could not be
    // registered (invalid, or held by another program) are returned and
    // logged as the main hotkey's are.
    std::vector<std::string> apply(const Config& config);
    void unregister_all();

  private:
    Factory factory_;
    std::vector<std::unique_ptr<GlobalHotkey>> slots_;
};

}  // namespace glintora
