// The program's shortcuts as the desktop's GlobalShortcuts portal binds
// them (Wayland sessions, where no program may grab keys): one session
// holding the main save, each extra save length and the mark, each with an
// id of its own and the settings' hotkey as the preferred trigger. A
// session binds only once, so a change of what it holds opens a new one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page/app_services.h"
#include "page/hotkey.h"
#include "saving/settings.h"

namespace glintora {

class Shell;

inline constexpr std::string_view kMainSaveShortcutId = "save-replay";
inline constexpr std::string_view kMarkShortcutId = "mark-moment";

// "save-last-{seconds}": a save length's id.
std::string save_length_shortcut_id(std::uint32_t seconds);

struct PortalShortcut {
    // "save-replay", "save-last-30" (named after its length, so that the
    // desktop's binding follows the length, not its row), "mark-moment".
    std::string id;
    std::string description;          // "Save the replay", "Save last 30 s", "Mark the moment"
    std::optional<Hotkey> preferred;  // the settings' hotkey, when it is a valid one
    // The extra hotkey slot a press reaches (Shell::extra_hotkey_pressed);
    // none for the main save.
    std::optional<std::size_t> slot;
    std::uint32_t seconds = 0;  // a save length's; 0 for the others

    friend bool operator==(const PortalShortcut&, const PortalShortcut&) = default;
};

// What the settings ask the portal for: the main save always, every save
// length (with or without a hotkey: the desktop lets the user pick one; a
// length given twice once), the mark when it has a hotkey (it is off
// otherwise).
std::vector<PortalShortcut> portal_shortcuts(const Config& config);

// A shortcut the desktop bound, with how it says to trigger it ("Press
// Alt+F10"; empty when it says nothing).
struct BoundShortcut {
    std::string id;
    std::string trigger;
};

// The platform's portal session: dropping it closes the session, which
// unbinds its shortcuts.
class ShortcutPortalSession {
  public:
    virtual ~ShortcutPortalSession() = default;
};

class PortalShortcuts {
  public:
    // Opens a session asking for `shortcuts`; the session reports to
    // `owner` (settled once, then activated per press) on the main thread,
    // possibly already inside the call. Empty where no portal is asked
    // (X11 sessions, Windows).
    using Open = std::function<std::unique_ptr<ShortcutPortalSession>(
        const std::vector<PortalShortcut>& shortcuts, PortalShortcuts& owner)>;
    // The shell presses go to; null while there is none.
    using ShellLookup = std::function<Shell*()>;

    PortalShortcuts(Open open, ShellLookup shell)
        : open_(std::move(open)), shell_(std::move(shell)) {}
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    // Binds what `config` asks for in a new session, unless the session
    // already asked for exactly that (other settings changed).
    void apply(const Config& config);

    // The session's outcome: the shortcuts the desktop bound (none after
    // a refusal, with `failure` saying why). Logged; the page is told.
    void settled(const std::vector<BoundShortcut>& bound, const std::string& failure);
    // The desktop changed how some of the session's shortcuts are
    // triggered (the user picked other keys in its settings): each one
    // named that the session bound takes its new trigger, one it asked for
    // and the desktop left unbound is bound now, one log line per change,
    // and the page and tray are told. Ids it never asked for change nothing.
    void changed(const std::vector<BoundShortcut>& shortcuts);
    // A press of `id` in the current session: the main save, a save length
    // or the mark; ids it did not bind do nothing.
    void activated(const std::string& id);

    // True where the portal is asked (a Wayland session).
    bool asks_desktop() const { return static_cast<bool>(open_); }
    // In such a session, until the portal bound it: the main save must be
    // bound to `glintora --save-replay` by hand.
    bool main_unbound() const;
    // The lengths (seconds, in settings order) the portal has not bound,
    // for `glintora --save-replay=N` by hand; empty where it is not asked.
    std::vector<std::uint32_t> unbound_lengths() const;
    // The bound shortcuts whose trigger the desktop described, as it
    // describes it now, in the order asked.
    std::vector<DesktopShortcut> triggers() const;

  private:
    const PortalShortcut* asked(const std::string& id) const;

    Open open_;
    ShellLookup shell_;
    std::unique_ptr<ShortcutPortalSession> session_;
    bool opened_ = false;
    std::vector<PortalShortcut> asked_;
    std::map<std::string, std::string> bound_;  // id -> the desktop's trigger
};

}  // namespace glintora
