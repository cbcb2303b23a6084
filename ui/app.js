// Glintora's window. Everything shown comes from the native side: the state
// report, the clip list and clip media. Requests go out through window.ipc
// and every reply or event comes back through window.gx.recv.
//
// Each part of the page is a module in modules/. They import one another in
// cycles (the library opens the editor, the editor goes back to the Clips
// page), so a module's first lines use only its own names and those of the
// modules outside every cycle: helpers, messages, toast, dialogs,
// editor-state and trim-crop. Everything else is used inside functions,
// which run once every module has loaded. A module that fails to load stops
// the whole page, and this start never runs.

import { gx } from './modules/messages.js';
import { applyState } from './modules/state.js';
import { current, showSection } from './modules/navigation.js';
import './modules/status.js';
import './modules/settings.js';
import './modules/hotkey.js';
import './modules/devices.js';
import './modules/meters.js';
import { loadClips } from './modules/library.js';
import './modules/editor.js';
import './modules/playback.js';
import './modules/crop.js';
import './modules/mixer.js';
import './modules/export.js';
import './modules/page-names.js';

showSection(current);
gx.call('getState')
  .then(applyState, () => {})
  .then(loadClips);
