// The Audio page's device list: which devices and applications are
// recorded, at what volume, which are in the clip's mix, and which sources
// are not being recorded now.

import { $ } from './helpers.js';
import { gx } from './messages.js';
import { S, words } from './state.js';
import { setConfig } from './settings.js';
import { sliderSettled, sliderBusy, heldSlider } from './sliders.js';
import { setMeterBars, drawMeters } from './meters.js';

function defaultDevices() {
  const w = words();
  return [
    { id: 'default:output', name: 'Default speakers / headset', desc: w.defaultOutput, source: 'Desktop Audio' },
    { id: 'default:input', name: 'Default microphone', desc: w.defaultInput, source: 'Microphone' },
  ];
}

// The applications playing sound now, as the last audioApplications reply
// gave them (without the pictures, which go to iconData), asked again
// every 2 s while the Audio page is shown.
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
    // The icons this page holds: the host sends only the others' pictures.
    reply = await gx.call('audioApplications', { icons: [...iconData.keys()] });
  } catch (e) {
    reply = null; // a failed tick keeps the list shown
  }
  if (!appsWanted) return;
  if (reply && typeof reply === 'object' && Array.isArray(reply.applications)) {
    const next = {
      offered: reply.offered === true,
      except: reply.except === true,
      applications: reply.applications.filter((a) => a && typeof a.only === 'string').map(rememberIcon),
    };
    const changed = picturesArrived || JSON.stringify(next) !== JSON.stringify(apps);
    picturesArrived = false;
    apps = next;
    forgetUnusedIcons();
    if (changed && S) renderDevices();
  }
  appsTimer = setTimeout(appsTick, APPS_TICK_MS);
}

// The icons as the host made them (PNG data: addresses at 24 and 48 px)
// by the host's key, and which key each application's "Only" id showed
// last, kept after it stops playing so that its stored rows keep their
// icon. The host sends a picture once per page load: while its key is
// listed in the requests it sends the key alone.
const ICON_PREFIX = 'data:image/png;base64,';
const ICONS_KEPT = 64;
const iconData = new Map(); // key -> { icon, icon2x }
const appIcons = new Map(); // "Only" id -> key, the least recently seen first
let picturesArrived = false; // a reply brought a picture not held before

// The entry of the list as kept: the pictures, where it brings them, are
// taken out into iconData.
function rememberIcon(a) {
  const key = typeof a.iconKey === 'string' && a.iconKey ? a.iconKey : '';
  if (key && typeof a.icon === 'string' && a.icon.startsWith(ICON_PREFIX)) {
    const icon2x = typeof a.icon2x === 'string' && a.icon2x.startsWith(ICON_PREFIX) ? a.icon2x : '';
    if (!iconData.has(key)) picturesArrived = true;
    iconData.set(key, { icon: a.icon, icon2x });
  }
  appIcons.delete(a.only);
  if (key) {
    appIcons.set(a.only, key);
    if (appIcons.size > ICONS_KEPT) appIcons.delete(appIcons.keys().next().value);
  }
  const kept = { only: a.only, name: String(a.name || a.only.slice(4)) };
  if (typeof a.except === 'string') kept.except = a.except;
  if (key) kept.iconKey = key;
  return kept;
}

// A picture no application shows any more (its icon changed, or it was
// forgotten) is dropped, and so no longer named to the host.
function forgetUnusedIcons() {
  const used = new Set(appIcons.values());
  for (const key of [...iconData.keys()]) {
    if (!used.has(key)) iconData.delete(key);
  }
}

// The "Only" id a row's icon is kept under.
function iconOwner(id) {
  return id.startsWith('app-except:') ? 'app:' + id.slice(11) : id;
}

// A neutral application glyph (a tile with a note) where the desktop gives
// no icon; the same 24 px box as an icon, so nothing moves.
const FALLBACK_ICON = '<svg viewBox="0 0 24 24" width="24" height="24" aria-hidden="true" fill="currentColor">' +
  '<rect x="1" y="1" width="22" height="22" rx="6" opacity="0.16"/>' +
  '<path d="M10 7.6 17.5 6v9" fill="none" stroke="currentColor" stroke-width="1.6" stroke-linejoin="round"/>' +
  '<path d="M10 7.6v9.1" fill="none" stroke="currentColor" stroke-width="1.6"/>' +
  '<ellipse cx="8" cy="16.8" rx="2.4" ry="1.9"/><ellipse cx="15.5" cy="15.2" rx="2.4" ry="1.9"/></svg>';

function showFallback(slot) {
  slot.classList.add('fallback');
  slot.innerHTML = FALLBACK_ICON;
}

// The slot shows the picture of `key` (or the glyph); one that already
// shows it is left alone, so an icon never flickers or reloads. The key
// shown stays on the slot also when its picture failed to decode, so a
// broken picture is not tried again at every refresh.
function drawIcon(slot, id) {
  const key = appIcons.get(iconOwner(id)) || '';
  const urls = key ? iconData.get(key) : null;
  const shown = urls ? key : '';
  if (slot.dataset.icon === shown) return;
  slot.dataset.icon = shown;
  if (!urls) {
    showFallback(slot);
    return;
  }
  const img = new Image(24, 24);
  img.alt = '';
  img.draggable = false;
  if (urls.icon2x) img.srcset = urls.icon + ' 1x, ' + urls.icon2x + ' 2x';
  img.src = urls.icon;
  img.addEventListener('error', () => {
    if (img.parentNode === slot) showFallback(slot);
  });
  slot.classList.remove('fallback');
  slot.replaceChildren(img);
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
    add(a.only, a.name);
    if (apps.except && typeof a.except === 'string') add(a.except, a.name);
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

// With several sources and none in the mix, the clip's mixed track is silent.
function mixWarning() {
  const sources = S.config.audio_sources;
  if (sources.length < 2 || sources.some((s) => s.in_mix !== false)) return '';
  return 'No source is in the mix: the clip\'s mixed track will be silent. ' +
    'Each source is still saved on its own track.';
}

// The rows drawn, by their key ("row:" and the source's id), each with
// what it shows: the page keeps every row element for as long as its row
// is listed and updates it in place, so a slider being dragged and the
// focus stay where they are while the lists change.
const rowInfo = new WeakMap(); // row element -> { d, bar }

function setText(el, text) {
  if (el.textContent !== text) el.textContent = text;
  if (el.title !== text) el.title = text;
}

function newElement(cls, key) {
  const el = document.createElement('div');
  el.className = cls;
  el.dataset.key = key;
  return el;
}

function newRow(d, key) {
  const el = newElement('dev', key);
  el.innerHTML = '<label class="switch"><input type="checkbox"><span></span></label>' +
    (d.app ? '<div class="dev-text app-text"><span class="app-icon"></span><div class="app-words">' : '<div class="dev-text">') +
    '<div class="dev-name"></div><div class="dev-desc"></div></div>' +
    (d.app ? '</div>' : '') +
    '<div class="meter"><div class="meter-cover"></div></div>' +
    '<input type="range" class="slider" min="0" max="200" step="1" value="100" title="Volume">' +
    '<span class="dev-pct"></span>' +
    '<label class="dev-mix"><input type="checkbox" class="mix-box"><span>In the mix</span></label>';
  rowInfo.set(el, { d, bar: { cover: el.querySelector('.meter-cover'), source: -1, drawn: null } });
  return el;
}

// The "In the mix" checkbox of a row: live for a recorded source among
// several; a lone source's track is the clip's sound, so there is no mix
// to leave.
function updateMixBox(el, i) {
  const sources = S.config.audio_sources;
  const on = i >= 0;
  const lone = on && sources.length === 1;
  const usable = on && !lone;
  const label = el.querySelector('.dev-mix');
  const box = label.querySelector('.mix-box');
  label.classList.toggle('unusable', !usable);
  label.title = lone ? LONE_TIP : MIX_TIP;
  box.checked = !on || lone || sources[i].in_mix !== false;
  box.disabled = !usable;
  if (usable) box.removeAttribute('tabindex');
  else box.tabIndex = -1;
}

function updateRow(el, d) {
  const info = rowInfo.get(el);
  info.d = d;
  const i = sourceIndex(d.id);
  const on = i >= 0;
  const note = on ? conditionNote(i) : null;
  el.classList.toggle('off', !on);
  el.classList.toggle('gone', !!note && note.cls === 'gone');
  el.classList.toggle('waiting', !!note && note.cls === 'waiting');
  el.querySelector('.switch input').checked = on;
  setText(el.querySelector('.dev-name'), d.name);
  setText(el.querySelector('.dev-desc'), note ? note.text : d.desc);
  const slider = el.querySelector('.slider');
  if (on) slider.removeAttribute('tabindex');
  else slider.tabIndex = -1;
  // A slider the user holds, or whose change is on its way, shows the
  // user's value, not the settings' of a moment ago.
  if (!sliderBusy(slider)) {
    const volume = String(on ? Math.round(S.config.audio_sources[i].volume * 100) : 100);
    if (slider.value !== volume) slider.value = volume;
    el.querySelector('.dev-pct').textContent = volume + '%';
  }
  updateMixBox(el, i);
  if (d.app) drawIcon(el.querySelector('.app-icon'), d.id);
  info.bar.source = i;
}

// Puts `wanted` into `list` in order, moving as little as it can and never
// `pinned` (taking a row out and back in would drop the drag or the focus
// it holds): what stands before it is moved behind instead.
function placeChildren(list, wanted, pinned) {
  const keep = new Set(wanted);
  for (const el of [...list.children]) {
    if (!keep.has(el)) el.remove();
  }
  let cursor = list.firstChild;
  for (const el of wanted) {
    if (el === cursor) {
      cursor = cursor.nextSibling;
    } else if (el === pinned) {
      while (cursor !== pinned) {
        const next = cursor.nextSibling;
        list.appendChild(cursor);
        cursor = next;
      }
      cursor = pinned.nextSibling;
    } else {
      list.insertBefore(el, cursor);
    }
  }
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

  const list = $('devices');
  const existing = new Map([...list.children].map((el) => [el.dataset.key, el]));
  const wanted = [];
  const take = (key, make) => {
    const el = existing.get(key) || make(key);
    existing.delete(key); // a key listed twice gets a second element
    wanted.push(el);
    return el;
  };
  const warning = mixWarning();
  if (warning) {
    take('warn', (key) => {
      const el = newElement('dev-warn', key);
      el.setAttribute('role', 'status');
      return el;
    }).textContent = warning;
  }
  const bars = [];
  for (const [title, rows] of groups) {
    take('group:' + title, (key) => newElement('dev-group', key)).textContent = title;
    if (!rows.length) {
      take('none:' + title, (key) => newElement('dev-none', key)).textContent =
        title === 'Applications' ? 'No application is playing sound' : 'None found';
    }
    for (const d of rows) {
      const el = take('row:' + d.id, (key) => newRow(d, key));
      updateRow(el, d);
      bars.push(rowInfo.get(el).bar);
    }
  }
  const focused = document.activeElement && list.contains(document.activeElement) ? document.activeElement : null;
  const hold = heldSlider() || focused;
  placeChildren(list, wanted, hold && list.contains(hold) ? hold.closest('#devices > *') : null);
  setMeterBars(bars);
  drawMeters();
}

$('devices').addEventListener('change', (e) => {
  const row = e.target.closest('.dev');
  if (!row || !S) return;
  const d = rowInfo.get(row).d;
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
      if (i < 0) return null;
      now[i].volume = Number(slider.value) / 100;
      return setConfig({ audio_sources: now });
    });
  }
});

$('devices').addEventListener('input', (e) => {
  if (e.target.type !== 'range') return;
  const pct = e.target.closest('.dev').querySelector('.dev-pct');
  if (pct) pct.textContent = e.target.value + '%';
});
