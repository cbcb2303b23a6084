// The state report from the native side (`S`), and drawing it: the
// sidebar, the General, Video and Audio pages, in the desktop's own words.

import { $, esc, fmtLen } from './helpers.js';
import { showStatus, showFpsNote, scheduleStatus } from './status.js';
import { showQuality } from './settings.js';
import { capturing } from './hotkey.js';
import { renderDevices } from './devices.js';
import { ed } from './editor-state.js';
import { checkEditorClip } from './editor.js';
import { renderExtras } from './replay-extras.js';
import { handlers } from './messages.js';

export let S = null;

const LENGTHS = [15, 30, 60, 90, 120, 180, 300, 600, 1800, 3600];
const HEIGHTS = [2160, 1440, 1080, 720];

// The Resolution menu: Native and the heights up to the chosen monitor's
// (a larger one would only upscale), plus the setting's own value.
function showResolutions(st, c) {
  const heights = Array.isArray(st.monitorHeights) ? st.monitorHeights : [];
  const tallest = heights.length ? Math.max(...heights) : Infinity;
  // The monitor the menu above shows (a number past the last is the last).
  const shown = heights[Math.min(c.monitor, heights.length - 1)];
  const monitor = Number.isFinite(shown) ? shown : tallest;
  const offered = HEIGHTS.filter((h) => h <= monitor || h === c.output_height);
  $('resolution').innerHTML = '<option value="0">Native</option>' +
    offered.map((h) => '<option value="' + h + '">' + h + 'p</option>').join('');
  $('resolution').value = String(c.output_height);
}

// The desktop's own words: the state report says which one the page runs on.
function onLinux() {
  return !!S && S.platform === 'linux';
}

// How the desktop says shortcut `id` is triggered where its shortcuts
// portal bound it (its own words, as it says them now), else `setting`.
export function desktopTrigger(id, setting) {
  const bound = S && Array.isArray(S.desktopShortcuts) ? S.desktopShortcuts.find((s) => s && s.id === id) : null;
  return bound && typeof bound.trigger === 'string' ? bound.trigger : setting;
}

export function words() {
  return onLinux()
    ? {
      startupTitle: 'Start at login',
      startupDesc: 'Starts quietly in the notification area so you never miss a moment.',
      defaults: 'System defaults',
      // An X11 key grab: another program that holds the whole keyboard
      // (as some fullscreen games do) keeps it from Glintora.
      hotkeyDesc: 'Works in other programs too, unless one holds the whole keyboard (some fullscreen games do).',
      // FFmpeg's VA-API or NVENC encoder when one opens, else SVT-AV1.
      av1Desc: 'Best quality per MB. On the graphics card where it encodes AV1, else on the CPU (heavy).',
      defaultOutput: 'Follows your system\'s default output',
      defaultInput: 'Follows your system\'s default input',
      bin: 'the Trash',
    }
    : {
      startupTitle: 'Start with Windows',
      startupDesc: 'Starts quietly in the tray so you never miss a moment.',
      defaults: 'Windows defaults',
      hotkeyDesc: 'Works in any game, even fullscreen.',
      av1Desc: 'Best quality per MB. RTX 40, RX 7000, Intel Arc.',
      defaultOutput: 'Follows your Windows default output',
      defaultInput: 'Follows your Windows default input',
      bin: 'the Recycle Bin',
    };
}

// A replay's length as people say it: seconds below a minute, else minutes.
function roughLength(seconds) {
  return seconds < 60 ? seconds + 's' : Math.round(seconds / 60) + ' min';
}

function storageHint(c) {
  if (c.replay_storage === 'disk') {
    return 'Up to 60 minutes, in a private folder on this computer\'s disk. A replay there ' +
      'survives a crash and leaves your RAM to the game.';
  }
  const longer = c.clip_seconds > 300
    ? ' Your replay length is ' + fmtLen(c.clip_seconds) + ': choose Disk to keep all of it.' : '';
  return 'Up to 5 minutes, held in RAM.' + longer;
}

export function applyState(st) {
  if (!st || typeof st !== 'object' || !st.config) return;
  const folderChanged = !!S && S.clipsDir !== st.clipsDir;
  S = st;
  const c = st.config;
  const hotkey = String(c.hotkey);
  // What the user presses: the desktop's key where it bound the save.
  const pressed = desktopTrigger('save-replay', hotkey);
  const effective = st.effectiveClipSeconds;
  const w = words();

  // Sidebar and inline mentions.
  showStatus(st.status);
  scheduleStatus();
  $('save-key').textContent = pressed;
  for (const el of document.querySelectorAll('.hk')) el.textContent = pressed;
  for (const el of document.querySelectorAll('.len')) el.textContent = fmtLen(effective);

  // General.
  if (!capturing) $('hotkey').textContent = hotkey;
  const warn = $('hotkey-warn');
  warn.hidden = st.hotkeyOk !== false;
  warn.textContent = st.hotkeyOk !== false ? ''
    : onLinux() ? hotkey + ' is already used by another app or the desktop. Pick another key.'
      : hotkey + ' is already used by another app (GeForce Experience / NVIDIA App use Alt+F10). Pick another key or turn theirs off.';
  const marked = Math.min(c.clip_seconds, st.maxClipSeconds);
  $('lengths').innerHTML = LENGTHS.map((s) =>
    '<button type="button" data-seconds="' + s + '"' + (s === marked ? ' class="on"' : '') + '>' +
    esc(fmtLen(s)) + '</button>').join('');
  $('clips-dir').textContent = st.clipsDir;
  $('sound-on-save').checked = !!c.play_sound_on_save;
  $('start-with-windows').checked = !!st.startWithWindows;
  $('startup-title').textContent = w.startupTitle;
  $('hotkey-desc').textContent = w.hotkeyDesc;
  document.querySelector('#codecs [data-codec="av1"] .codec-desc').textContent = w.av1Desc;
  $('startup-desc').textContent = w.startupDesc;
  $('version').textContent = 'Glintora ' + st.version;

  // Video.
  const monitors = Array.isArray(st.monitors) ? st.monitors : [];
  $('monitor').innerHTML = monitors.map((label, i) =>
    '<option value="' + i + '">' + esc(label) + '</option>').join('');
  $('monitor').value = String(Math.min(c.monitor, Math.max(monitors.length - 1, 0)));
  // Wayland: the desktop's screen-cast portal picks the monitor.
  $('monitor').disabled = !!st.screenCast;
  $('choose-screen').hidden = !st.screenCast;
  $('hotkey-wayland').hidden = !st.hotkeyX11Only;
  // The desktop's keys, which its own settings change.
  const bound = Array.isArray(st.desktopShortcuts) ? st.desktopShortcuts.filter((s) => s && s.trigger) : [];
  $('hotkey-desktop').hidden = !bound.length;
  $('hotkey-desktop').textContent = bound.length
    ? 'Your desktop binds ' + bound.map((s) => s.description + ' to ' + s.trigger).join(', ') +
      '. Change ' + (bound.length === 1 ? 'it' : 'them') + ' in its keyboard settings.'
    : '';
  for (const card of document.querySelectorAll('#codecs .choice')) {
    card.classList.toggle('on', card.dataset.codec === c.codec);
  }
  showResolutions(st, c);
  for (const b of document.querySelectorAll('#fps button')) {
    b.classList.toggle('on', Number(b.dataset.fps) === c.fps);
  }
  showFpsNote();
  const quality = $('quality');
  if (document.activeElement !== quality) quality.value = String(Math.round(c.bitrate_kbps / 1000));
  showQuality();
  for (const b of document.querySelectorAll('#storage button')) {
    b.classList.toggle('on', b.dataset.storage === c.replay_storage);
  }
  $('storage-hint').textContent = storageHint(c);
  const previous = Number(st.previousReplaySeconds) || 0;
  $('previous-replay').hidden = previous <= 0;
  $('save-previous-replay').textContent = 'Save the replay from before the crash (' +
    roughLength(previous) + ')';

  // Audio.
  renderDevices();
  $('separate-tracks').checked = !!c.separate_audio_tracks;
  $('audio-quality').value = String(c.audio_bitrate_kbps);

  renderExtras();

  if (folderChanged && ed.name) checkEditorClip();
}

// The settings file was edited by hand and the program took the edit, or a
// replay from before a crash is on offer now that its index is rebuilt.
handlers.state = (msg) => {
  if (msg.data && typeof msg.data === 'object') applyState(msg.data);
};
