// The page's names on window, for what reaches in from outside the modules:
// the page tests and the window tests drive and read the page by these
// names, as they could when the page was one script. (window.gx, the native
// side's way in, is set by the message client.)

import { esc, fmtTime, fmtSize, fmtLen, clipBaseFor, CLIP_URL } from './helpers.js';
import { gx } from './messages.js';
import { S, applyState, words } from './state.js';
import { current, go } from './navigation.js';
import { refreshStatus } from './status.js';
import { hotkeyFor } from './hotkey.js';
import { levelOf } from './meters.js';
import { libVideo, libUse } from './library.js';
import { posters, inView, posterKeep, setPosterKeep } from './posters.js';
import { trimStart, trimEnd, timeAtX, makeEven, defaultCrop, dragCrop } from './trim-crop.js';
import { ed, edVideo } from './editor-state.js';
import { openEditor, drawTimeline } from './editor.js';
import { mixer } from './mixer.js';
import { startExport } from './export.js';

const fixed = {
  esc, fmtTime, fmtSize, fmtLen, clipBaseFor, CLIP_URL, gx, applyState, words, go, refreshStatus, hotkeyFor,
  levelOf, posters, inView, trimStart, trimEnd, timeAtX, makeEven, defaultCrop, dragCrop, ed, edVideo,
  openEditor, drawTimeline, mixer, startExport,
};
for (const [name, value] of Object.entries(fixed)) window[name] = value;

// Names whose value changes are read through, so they always give the
// module's own; the poster count kept can be set (a test lowers it).
const live = {
  S: () => S,
  current: () => current,
  libVideo: () => libVideo,
  libUse: () => libUse,
};
for (const [name, get] of Object.entries(live)) Object.defineProperty(window, name, { get, configurable: true });
Object.defineProperty(window, 'posterKeep', { get: () => posterKeep, set: setPosterKeep, configurable: true });
