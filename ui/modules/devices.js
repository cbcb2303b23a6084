// The Audio page's device list: which devices and applications are
// recorded, at what volume, which are in the clip's mix, and which sources
// are not being recorded now.

import { $, esc } from './helpers.js';
import { gx } from './messages.js';
import { S, words } from './state.js';
import { setConfig } from './settings.js';
import { sliderSettled } from './sliders.js';
import { setMeterBars, drawMeters } from './meters.js';

function defaultDevices() {
  const w = words();
  return [
    { id: 'default:output', name: 'Default speakers / headset', desc: w.defaultOutput, source: 'Desktop Audio' },
    { id: 'default:input', name: 'Default microphone', desc: w.defaultInput, source: 'Microphone' },
  ];
}

let deviceRows = []; // row index -> device, in the order drawn

// The applications playing sound now, as the last audioApplications reply
// gave them, asked again every 2 s while the Audio page is shown.
const APPS_TICK_MS = 2000;
let apps = { offered: false, except: false, applications: [] };
let appsTimer = null;
let appsWanted = false;

export function syncApplications(wanted) {
  if (wanted === appsWanted) return;
  appsWanted = wanted;
  clearTimeout(appsTimer);
  appsTimer = null;
  if (wanted) appsTick();
}

async function appsTick() {
  appsTimer = null;
  let reply = null;
  try {
    reply = await gx.call('audioApplications');
  } catch (e) {
    reply = null; // a failed tick keeps the list shown
  }
  if (!appsWanted) return;
  if (reply && typeof reply === 'object' && Array.isArray(reply.applications)) {
    const changed = JSON.stringify(reply) !== JSON.stringify(apps);
    apps = reply;
    if (changed && S) renderDevices();
  }
  appsTimer = setTimeout(appsTick, APPS_TICK_MS);
}

// Each application's icon as the host made it (PNG data: addresses at 24
// and 48 px), by its "Only" id, kept after it stops playing so that its
// stored rows keep their icon; and the <img> drawn for each row, reused
// when the list is drawn again so an icon never flickers or reloads.
const ICON_PREFIX = 'data:image/png;base64,';
const ICONS_KEPT = 64;
const knownIcons = new Map();
const iconImages = new Map();

function rememberIcon(a) {
  if (typeof a.icon !== 'string' || !a.icon.startsWith(ICON_PREFIX)) return;
  const icon2x = typeof a.icon2x === 'string' && a.icon2x.startsWith(ICON_PREFIX) ? a.icon2x : '';
  knownIcons.delete(a.only);
  knownIcons.set(a.only, { icon: a.icon, icon2x });
  if (knownIcons.size > ICONS_KEPT) {
    const oldest = knownIcons.keys().next().value;
    knownIcons.delete(oldest);
    iconImages.delete(oldest);
    iconImages.delete('app-except:' + oldest.slice(4));
  }
}

// The "Only" id a row's icon is kept under.
function iconKey(id) {
  return id.startsWith('app-except:') ? 'app:' + id.slice(11) : id;
}

// A neutral application glyph (a tile with a note) where the desktop gives
// no icon; the same 24 px box as an icon, so nothing moves.
const FALLBACK_ICON = '<svg viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" fill="currentColor">' +
  '<rect x="1" y="1" width="22" height="22" rx="6" opacity="0.16"/>' +
  '<path d="M10 7.6 17.5 6v9" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round"/>' +
  '<path d="M10 7.6v9.1" fill="none" stroke="currentColor" stroke-width="1.6"/>' +
  '<ellipse cx="8" cy="16.8" rx="2.4" ry="1.9"/><ellipse cx="15.5" cy="15.2" rx="2.4" ry="1.9"/></svg>';

function iconImage(rowId, urls) {
  const kept = iconImages.get(rowId);
  if (kept && kept.dataset.icon === urls.icon) return kept;
  const img = new Image(24, 24);
  img.alt = '';
  img.draggable = false;
  img.dataset.icon = urls.icon;
  if (urls.icon2x) img.srcset = urls.icon + ' 1x, ' + urls.icon2x + ' 2x';
  img.src = urls.icon;
  img.addEventListener('error', () => {
    iconImages.delete(rowId);
    if (img.parentNode) {
      img.parentNode.classList.add('fallback');
      img.parentNode.innerHTML = FALLBACK_ICON;
    }
  });
  iconImages.set(rowId, img);
  return img;
}

function drawIcons(rows) {
  for (const slot of $('devices').querySelectorAll('.app-icon')) {
    const d = rows[Number(slot.closest('.dev').dataset.row)];
    const urls = d && knownIcons.get(iconKey(d.id));
    if (urls) {
      slot.appendChild(iconImage(d.id, urls));
    } else {
      slot.classList.add('fallback');
      slot.innerHTML = FALLBACK_ICON;
    }
  }
}

// The applications' rows: each playing application ("Only" and, where the
// system can, "Everything except"), then stored ones that play nothing now.
function applicationRows() {
  const rows = [];
  const seen = new Set();
  const add = (id, name) => {
    if (seen.has(id)) return;
    seen.add(id);
    const except = id.startsWith('app-except:');
    rows.push({
      id,
      app: true,
      name: (except ? 'Everything except ' : 'Only ') + name,
      desc: except ? 'Everything you hear but this application' : 'This application\'s sound alone',
      source: except ? 'All but ' + name : name,
    });
  };
  for (const a of apps.applications) {
    if (!a || typeof a.only !== 'string') continue;
    const name = String(a.name || a.only.slice(4));
    rememberIcon(a);
    add(a.only, name);
    if (apps.except && typeof a.except === 'string') add(a.except, name);
  }
  for (const s of S.config.audio_sources) {
    if (/^app(-except)?:./.test(s.id)) add(s.id, s.id.startsWith('app-except:') && s.name.startsWith('All but ') ? s.name.slice(8) : s.name);
  }
  return rows;
}

// What the row of source `i` says while the source is not recorded.
function conditionNote(i) {
  const c = i >= 0 && Array.isArray(S.audioSources) ? S.audioSources[i] : null;
  if (!c || typeof c !== 'object') return null;
  if (c.state === 'unavailable') return { cls: 'gone', text: 'Not recorded: ' + (c.reason || 'unavailable') };
  if (c.state === 'waiting') return { cls: 'waiting', text: 'waiting for ' + (S.config.audio_sources[i].name || c.reason) };
  return null;
}

function sourceIndex(id) {
  return S ? S.config.audio_sources.findIndex((s) => s.id === id) : -1;
}

const MIX_TIP = 'Heard in the clip\'s mixed track. Left out, the source is still saved as a track and file of its own.';
const LONE_TIP = 'With one source, the clip\'s sound is that source\'s own track.';

// The "In the mix" checkbox of a row: live for a recorded source among
// several; a lone source's track is the clip's sound, so there is no mix
// to leave.
function mixBox(i) {
  const sources = S.config.audio_sources;
  const on = i >= 0;
  const lone = on && sources.length === 1;
  const ticked = !on || lone || sources[i].in_mix !== false;
  const usable = on && !lone;
  return '<label class="dev-mix' + (usable ? '' : ' unusable') + '" title="' + esc(lone ? LONE_TIP : MIX_TIP) + '">' +
    '<input type="checkbox" class="mix-box"' + (ticked ? ' checked' : '') + (usable ? '' : ' disabled tabindex="-1"') + '>' +
    '<span>In the mix</span></label>';
}

// With several sources and none in the mix, the clip's mixed track is silent.
function mixWarning() {
  const sources = S.config.audio_sources;
  if (sources.length < 2 || sources.some((s) => s.in_mix !== false)) return '';
  return '<div class="dev-warn" role="status">No source is in the mix: the clip\'s mixed track will be silent. ' +
    'Each source is still saved on its own track.</div>';
}

export function renderDevices() {
  const devices = Array.isArray(S.devices) ? S.devices : [];
  const groups = [
    [words().defaults, defaultDevices()],
    ['Output devices', devices.filter((d) => d.isOutput).map((d) =>
      ({ id: d.id, name: d.name, desc: 'What you hear on this device', source: d.name }))],
    ['Input devices', devices.filter((d) => !d.isOutput).map((d) =>
      ({ id: d.id, name: d.name, desc: 'Microphone / input', source: d.name }))],
  ];
  const appList = applicationRows();
  if (apps.offered || appList.length) groups.push(['Applications', appList]);
  deviceRows = [];
  let html = mixWarning();
  for (const [title, list] of groups) {
    html += '<div class="dev-group">' + esc(title) + '</div>';
    if (!list.length) {
      html += '<div class="dev-none">' + (title === 'Applications' ? 'No application is playing sound' : 'None found') + '</div>';
    }
    for (const d of list) {
      const i = sourceIndex(d.id);
      const on = i >= 0;
      const volume = on ? Math.round(S.config.audio_sources[i].volume * 100) : 100;
      const note = on ? conditionNote(i) : null;
      const desc = note ? note.text : d.desc;
      html += '<div class="dev' + (on ? '' : ' off') + (note ? ' ' + note.cls : '') + '" data-row="' + deviceRows.length + '">' +
        '<label class="switch"><input type="checkbox"' + (on ? ' checked' : '') + '><span></span></label>' +
        (d.app ? '<div class="dev-text app-text"><span class="app-icon"></span><div class="app-words">' : '<div class="dev-text">') +
        '<div class="dev-name" title="' + esc(d.name) + '">' + esc(d.name) + '</div>' +
        '<div class="dev-desc" title="' + esc(desc) + '">' + esc(desc) + '</div></div>' +
        (d.app ? '</div>' : '') +
        '<div class="meter"><div class="meter-cover"></div></div>' +
        '<input type="range" class="slider" min="0" max="200" step="1" value="' + volume + '" title="Volume"' +
        (on ? '' : ' tabindex="-1"') + '>' +
        '<span class="dev-pct">' + volume + '%</span>' +
        mixBox(i) +
        '</div>';
      deviceRows.push(d);
    }
  }
  $('devices').innerHTML = html;
  drawIcons(deviceRows);
  setMeterBars([...$('devices').querySelectorAll('.dev')].map((row) => ({
    cover: row.querySelector('.meter-cover'),
    source: sourceIndex(deviceRows[Number(row.dataset.row)].id),
    drawn: null,
  })));
  drawMeters();
}

$('devices').addEventListener('change', (e) => {
  const row = e.target.closest('.dev');
  if (!row || !S) return;
  const d = deviceRows[Number(row.dataset.row)];
  const sources = S.config.audio_sources.map((s) => Object.assign({}, s));
  if (e.target.classList.contains('mix-box')) {
    const i = sources.findIndex((s) => s.id === d.id);
    if (i < 0) return;
    sources[i].in_mix = e.target.checked;
    setConfig({ audio_sources: sources });
  } else if (e.target.type === 'checkbox') {
    if (e.target.checked) {
      if (!sources.some((s) => s.id === d.id)) sources.push({ id: d.id, name: d.source, volume: 1, in_mix: true });
      setConfig({ audio_sources: sources });
    } else {
      setConfig({ audio_sources: sources.filter((s) => s.id !== d.id) });
    }
  } else if (e.target.type === 'range') {
    const slider = e.target;
    sliderSettled(slider, () => {
      const now = S.config.audio_sources.map((s) => Object.assign({}, s));
      const i = now.findIndex((s) => s.id === d.id);
      if (i < 0) return;
      now[i].volume = Number(slider.value) / 100;
      setConfig({ audio_sources: now });
    });
  }
});

$('devices').addEventListener('input', (e) => {
  if (e.target.type !== 'range') return;
  const pct = e.target.closest('.dev').querySelector('.dev-pct');
  if (pct) pct.textContent = e.target.value + '%';
});
