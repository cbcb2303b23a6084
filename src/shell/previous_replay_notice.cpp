/*
 * Builds the notice about a kept replay, with its texts fitted to the notification's fields, and
 * shows it at most once per ShellState.
 */
#include "shell/previous_replay_notice.h"

#include "shell/tray_texts.h"

namespace glintora {

Notice previous_replay_notice(std::uint32_t seconds) {
    return {Notice::Kind::clip_saved, fit_utf16_field(kPreviousReplayTitle, kNoticeTitleCapacity),
            fit_utf16_field(replay_length_text(seconds) +
                                " of replay were kept from the run that ended unexpectedly. Open "
                                "the Clips page to save it.",
                            kNoticeTextCapacity)};
}

void notice_previous_replay(ShellState& state, const RecorderSlot& recorder, TrayIcon& tray) {
    if (state.previous_replay_noticed) {
        return;
    }
    // With zero seconds the flag stays unset, so a later call can still show the notice once the
    // recorder reports a length.
    if (const std::uint32_t seconds = recorder.previous_replay_seconds(); seconds > 0) {
        tray.notify(previous_replay_notice(seconds));
        state.previous_replay_noticed = true;
    }
}

}  // namespace glintora
