/*
 * Puts the hotkey settings into one ordered list, parses each in turn and compares it with those
 * already accepted, stopping at the first problem. The order decides the message: the earlier
 * setting is named first.
 */
#include "page/hotkey_conflicts.h"

#include <vector>

#include "page/hotkey.h"
#include "saving/save_lengths.h"

namespace glintora {

std::optional<std::string> hotkey_conflict(const Config& config) {
    struct Slot {
        std::string label;
        const std::string* text;
    };
    std::vector<Slot> slots{{"Save replay", &config.hotkey}};
    for (const SaveLength& length : config.save_lengths) {
        slots.push_back({save_length_text(length.seconds), &length.hotkey});
    }
    slots.push_back({"Mark the moment", &config.mark_hotkey});

    // Holds parsed keys, so "ctrl+s" and "Control+S" collide. The pointers refer into `slots`,
    // which must not grow from here on, because a reallocation would leave them dangling.
    std::vector<std::pair<Hotkey, const Slot*>> taken;
    for (const Slot& slot : slots) {
        if (slot.text->empty()) {
            continue;
        }
        const std::optional<Hotkey> keys = parse_hotkey(*slot.text);
        if (!keys) {
            // The main hotkey's own text is checked where it is registered.
            if (&slot == &slots.front()) {
                continue;
            }
            return "\"" + *slot.text + "\" is not a hotkey (for \"" + slot.label +
                   "\"): use keys such as Alt+F7.";
        }
        for (const auto& [other_keys, other] : taken) {
            if (other_keys == *keys) {
                return *slot.text + " is set for both \"" + other->label + "\" and \"" +
                       slot.label + "\": pick a different hotkey for one of them.";
            }
        }
        taken.emplace_back(*keys, &slot);
    }
    return std::nullopt;
}

}  // namespace glintora
