/*
 * Turns the settings' hotkey texts into one registration per slot. The texts are first laid out by
 * slot number, then each is parsed and registered on its slot's object, and those that fail go
 * back to the caller. Each run begins by unregistering all slots, so a hotkey moved from one slot
 * to another does not collide with its own old registration.
 */
#include "shell/extra_hotkeys.h"

#include "base/log.h"
#include "page/hotkey.h"
#include "shell/tray_texts.h"

namespace glintora {

std::vector<std::string> extra_hotkey_texts(const Config& config) {
    std::vector<std::string> texts(kExtraHotkeySlots);
    for (std::size_t i = 0; i < config.save_lengths.size() && i < kMaxSaveLengths; ++i) {
        texts[i] = config.save_lengths[i].hotkey;
    }
    texts[kMarkHotkeySlot] = config.mark_hotkey;
    return texts;
}

void ExtraHotkeys::unregister_all() {
    for (auto& slot : slots_) {
        if (slot) {
            slot->unregister();
        }
    }
}

std::vector<std::string> ExtraHotkeys::apply(const Config& config) {
    unregister_all();
    if (!factory_) {
        return {};
    }
    // The slot objects are made once and reused by later calls; a null one keeps its place so that
    // indexes still match slots.
    if (slots_.empty()) {
        for (std::size_t i = 0; i < kExtraHotkeySlots; ++i) {
            slots_.push_back(factory_(i));
        }
    }
    std::vector<std::string> failed;
    const std::vector<std::string> texts = extra_hotkey_texts(config);
    for (std::size_t i = 0; i < kExtraHotkeySlots; ++i) {
        if (texts[i].empty() || !slots_[i]) {
            continue;
        }
        std::optional<Hotkey> keys = parse_hotkey(texts[i]);
        if (!keys) {
            failed.push_back(texts[i]);
            continue;
        }
        keys->modifiers |= kModNoRepeat;
        if (!slots_[i]->register_hotkey(*keys)) {
            log_line(hotkey_taken_log_line(texts[i]));
            failed.push_back(texts[i]);
        }
    }
    return failed;
}

}  // namespace glintora
