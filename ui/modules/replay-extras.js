// The replay's extras: the save button's menu (the extra lengths and "Mark
// the moment"), their settings on the General page with the commands to
// bind where the desktop gives no hotkeys, the clips folder's limits and
// its use on the Clips page, the export's size target, and the markers on
// the editor's timeline.

import { $, esc, fmtSize, fmtTime } from './helpers.js';
import { gx } from './messages.js';
import { toast } from './toast.js';
import { S, applyState, desktopTrigger } from './state.js';
import { setConfig } from './settings.js';
import { clipByName, showLibraryBar, loadClips } from './library.js';
import { ed, edVideo } from './editor-state.js';

const SLOTS = 4;
const SUGGESTED = [15, 30, 60, 120];
const CHOICES = [5, 10, 15, 20, 30, 45, 60, 90, 120, 180, 240, 300, 600, 1800, 3600];

function lengths() {
  return S && Array.isArray(S.config.save_lengths) ? S.config.save_lengths : [];
}

// ------------------------------------------------------ the save menu

const menu = $('save-menu');
const more = $('save-more');

function closeMenu() {
  menu.hidden = true;
  more.setAttribute('aria-expanded', 'false');
}

function keyOf(key) {
  return key ? '<kbd>' + esc(key) + '</kbd>' : '';
}

function openMenu() {
  const items = lengths().map((l) =>
    '<button type="button" role="menuitem" data-seconds="' + l.seconds + '">Save last ' + l.seconds + ' s' +
    keyOf(desktopTrigger('save-last-' + l.seconds, l.hotkey)) + '</button>');
  items.push('<button type="button" role="menuitem" data-mark="1">Mark the moment' +
    keyOf(desktopTrigger('mark-moment', S ? S.config.mark_hotkey : '')) + '</button>');
  if (!lengths().length) {
    items.push('<p class="menu-note">Add save lengths on the General page.</p>');
  }
  menu.innerHTML = items.join('');
  menu.hidden = false;
  more.setAttribute('aria-expanded', 'true');
}

more.addEventListener('click', (e) => {
  e.stopPropagation();
  if (menu.hidden) openMenu();
  else closeMenu();
});

menu.addEventListener('click', async (e) => {
  const item = e.target.closest('button');
  if (!item) return;
  closeMenu();
  try {
    if (item.dataset.mark) {
      await gx.call('markMoment');
      toast('Marked the moment');
    } else {
      const seconds = Number(item.dataset.seconds);
      await gx.call('saveLast', { seconds });
      toast('Saving the last ' + seconds + ' s…');
    }
  } catch (err) {
    toast(err.message);
  }
});

document.addEventListener('click', (e) => {
  if (!menu.hidden && !menu.contains(e.target)) closeMenu();
});
document.addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && !menu.hidden) closeMenu();
});

// ------------------------------------------------------ General page

function lengthRow(i) {
  const set = lengths()[i];
  const top = S ? S.effectiveClipSeconds : 300;
  const seconds = set ? set.seconds : SUGGESTED[i];
  const options = CHOICES.filter((s) => s <= top || s === seconds).map((s) =>
    '<option value="' + s + '"' + (s === seconds ? ' selected' : '') + '>' + s + ' s</option>').join('');
  return '<div class="length-row" data-slot="' + i + '">' +
    '<label class="switch" title="Offer this length"><input type="checkbox" data-field="on"' + (set ? ' checked' : '') +
    '><span></span></label>' +
    '<span class="length-label">Save last</span>' +
    '<select data-field="seconds"' + (set ? '' : ' disabled') + '>' + options + '</select>' +
    '<input type="text" class="key-field" data-field="hotkey" placeholder="No hotkey" spellcheck="false"' +
    ' value="' + esc(set ? set.hotkey : '') + '"' + (set ? '' : ' disabled') + ' title="A hotkey such as Alt+F7, or empty for none">' +
    '</div>';
}

function commandRow(command) {
  return '<div class="command"><code>' + esc(command) + '</code>' +
    '<button class="btn sm" type="button" data-copy="' + esc(command) + '">Copy</button></div>';
}

export function renderExtras() {
  if (!S) return;
  const c = S.config;
  const rows = $('length-rows');
  if (!rows.contains(document.activeElement)) {
    rows.innerHTML = Array.from({ length: SLOTS }, (_, i) => lengthRow(i)).join('');
  }
  if (document.activeElement !== $('mark-hotkey')) $('mark-hotkey').value = c.mark_hotkey || '';
  $('clip-naming').value = c.clip_naming === 'app' ? 'app' : 'date';
  $('fresh-replay').checked = !!c.fresh_replay_after_save;
  if (document.activeElement !== $('folder-limit')) $('folder-limit').value = c.clips_folder_max_gb ? String(c.clips_folder_max_gb) : '';
  if (document.activeElement !== $('folder-age')) $('folder-age').value = c.clips_max_age_days ? String(c.clips_max_age_days) : '';
  const bin = S.platform === 'linux' ? 'the Trash' : 'the Recycle Bin';
  $('limit-desc').textContent = 'The oldest clips go to ' + bin + '. Clips you keep (★) and exports stay.';
  $('age-bin').textContent = bin;
  $('folder-age').setAttribute('aria-label', 'Move clips older than this many days to ' + bin);

  // The exact commands to bind, for what the desktop did not bind itself
  // (all of it where it gives programs no global hotkeys).
  const unbound = Array.isArray(S.saveLengthsX11Only) ? S.saveLengthsX11Only : [];
  const commands = (S.hotkeyX11Only ? ['glintora --save-replay'] : [])
    .concat(lengths().filter((l) => unbound.includes(l.seconds)).map((l) => 'glintora --save-replay=' + l.seconds));
  const help = $('shortcut-help');
  help.hidden = !commands.length;
  if (!help.hidden) {
    // Where the desktop bound the main save, it bound others too: it left these out.
    $('shortcut-help-text').textContent = (S.hotkeyX11Only
      ? 'This desktop gives no global hotkeys to programs.'
      : 'The desktop did not bind these save lengths to keys.') +
      ' Bind these commands to keys in its keyboard settings (custom shortcuts):';
    $('shortcut-commands').innerHTML = [...new Set(commands)].map(commandRow).join('');
  }

  // The Clips page: the folder against its limit.
  const use = $('folder-use');
  const folder = S.clipsFolder;
  use.hidden = !folder;
  if (folder) {
    use.textContent = fmtSize(folder.bytes) + (folder.limitBytes ? ' of ' + fmtSize(folder.limitBytes) : '') +
      (folder.problem ? ' · ' + folder.problem : '');
    use.classList.toggle('over', !!folder.problem);
  }
  showLibraryBar();
}

// A save changes the folder's size (and its cleanup may have moved clips):
// with a limit shown, the state report is asked again.
export function refreshFolderUse() {
  if (S && S.clipsFolder) gx.call('getState').then(applyState, () => {});
}

function readLengths() {
  const out = [];
  for (const row of $('length-rows').children) {
    if (!row.querySelector('[data-field="on"]').checked) continue;
    out.push({
      seconds: Number(row.querySelector('[data-field="seconds"]').value),
      hotkey: row.querySelector('[data-field="hotkey"]').value.trim(),
    });
  }
  return out;
}

async function applyConfig(patch) {
  const warn = $('lengths-warn');
  if (!S) return;
  try {
    applyState(await gx.call('setConfig', { config: Object.assign({}, S.config, patch) }));
    warn.hidden = true;
  } catch (e) {
    // A clash of hotkeys: said beside the rows, the rows as the user left them.
    warn.textContent = e.message;
    warn.hidden = false;
    toast(e.message);
  }
}

$('length-rows').addEventListener('change', (e) => {
  const row = e.target.closest('.length-row');
  if (!row) return;
  if (e.target.dataset.field === 'on') {
    for (const field of row.querySelectorAll('select, .key-field')) field.disabled = !e.target.checked;
  }
  applyConfig({ save_lengths: readLengths() });
});

$('mark-hotkey').addEventListener('change', (e) => applyConfig({ mark_hotkey: e.target.value.trim() }));
$('clip-naming').addEventListener('change', (e) => setConfig({ clip_naming: e.target.value }));
$('fresh-replay').addEventListener('change', (e) => setConfig({ fresh_replay_after_save: e.target.checked }));
$('folder-limit').addEventListener('change', (e) =>
  setConfig({ clips_folder_max_gb: Math.max(0, Math.floor(Number(e.target.value) || 0)) }));
$('folder-age').addEventListener('change', (e) =>
  setConfig({ clips_max_age_days: Math.max(0, Math.floor(Number(e.target.value) || 0)) }));

$('shortcut-commands').addEventListener('click', async (e) => {
  const button = e.target.closest('[data-copy]');
  if (!button) return;
  try {
    await navigator.clipboard.writeText(button.dataset.copy);
    toast('Copied: ' + button.dataset.copy);
  } catch (err) {
    toast('Select the command and copy it: ' + button.dataset.copy);
  }
});

// ------------------------------------------------------ export size target

$('ed-size').addEventListener('change', () => {
  $('ed-size-custom').hidden = $('ed-size').value !== 'custom';
});

// The size target of the next export in MB; 0 for the original quality.
export function exportTargetMb() {
  const choice = $('ed-size').value;
  if (choice === 'custom') return Math.max(1, Number($('ed-size-mb').value) || 0);
  return Number(choice) || 0;
}

// The outcome's real size, once the file is there.
export async function showExportSize(name) {
  try {
    await loadClips();
  } catch (e) {
    return;
  }
  const clip = clipByName(name);
  const text = $('ed-progress-text');
  if (!clip || !text) return;
  let size = text.querySelector('#ed-size-out');
  if (!size) {
    size = document.createElement('span');
    size.id = 'ed-size-out';
    text.insertBefore(size, text.querySelector('#ed-show'));
  }
  // To a tenth of a megabyte: what counts against a chat's limit.
  size.textContent = (clip.size >= 1e9 ? fmtSize(clip.size) : (clip.size / 1e6).toFixed(1) + ' MB') + ' · ';
}

// ------------------------------------------------------ markers on the timeline

export function drawMarks() {
  const marks = $('tl-marks');
  const clip = ed.name ? clipByName(ed.name) : null;
  const d = edVideo.duration;
  if (!clip || !Array.isArray(clip.markers) || !(d > 0)) {
    marks.innerHTML = '';
    return;
  }
  marks.innerHTML = clip.markers.filter((ms) => ms / 1000 <= d).map((ms) =>
    '<button type="button" class="tl-mark" data-t="' + ms / 1000 + '" style="left:' + (ms / 1000 / d) * 100 + '%"' +
    ' title="Marker at ' + esc(fmtTime(ms / 1000)) + '" aria-label="Marker at ' + esc(fmtTime(ms / 1000)) + '"></button>').join('');
}

// A marker is a jump: pressing one moves the playhead there, not a drag.
$('tl-marks').addEventListener('pointerdown', (e) => {
  const mark = e.target.closest('.tl-mark');
  if (!mark || !ed.ready) return;
  e.stopPropagation();
  e.preventDefault();
  edVideo.currentTime = Number(mark.dataset.t);
});

edVideo.addEventListener('loadedmetadata', drawMarks);
