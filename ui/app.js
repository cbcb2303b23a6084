'use strict';

// Glintora's window. Everything shown comes from the native side: the state
// report, the clip list and clip media. Requests go out through window.ipc
// and every reply or event comes back through window.gx.recv.

// ---------------------------------------------------------------- helpers

const $ = (id) => document.getElementById(id);

function esc(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// Minutes and seconds with tenths: 65.25 gives 1:05.3. Rounded to tenths
// before splitting, so 59.96 reads 1:00.0 rather than 0:60.0.
function fmtTime(t) {
  if (!Number.isFinite(t) || t < 0) t = 0;
  const tenths = Math.round(t * 10);
  const m = Math.floor(tenths / 600);
  const s = ((tenths - m * 600) / 10).toFixed(1).padStart(4, '0');
  return m + ':' + s;
}

function fmtSize(bytes) {
  if (bytes > 1e9) return (bytes / 1e9).toFixed(1) + ' GB';
  return Math.round(bytes / 1e6) + ' MB';
}

// The replay length as the tray says it: 45s, 90s, 2 min.
function fmtLen(seconds) {
  if (seconds >= 60 && seconds % 60 === 0) return seconds / 60 + ' min';
  return seconds + 's';
}

function stripMp4(name) {
  return name.replace(/\.mp4$/i, '');
}

// Clip media lives beside the page's own origin: app://localhost serves the
// page and clip://localhost the clips; on hosts that map protocols to
// http://{name}.localhost the same rule swaps the leading "app." of the host.
function clipBaseFor(loc) {
  if (loc.protocol === 'app:') return 'clip://' + loc.host + '/';
  if ((loc.protocol === 'http:' || loc.protocol === 'https:') && /^app\./.test(loc.host)) {
    return loc.protocol + '//clip.' + loc.host.slice(4) + '/';
  }
  return 'http://clip.localhost/';
}

const CLIP_URL = clipBaseFor(location);

// ---------------------------------------------------------- message client

const handlers = Object.create(null);

const gx = {
  seq: 0,
  waits: new Map(),

  call(cmd, args) {
    const id = ++this.seq;
    return new Promise((resolve, reject) => {
      this.waits.set(id, { resolve, reject });
      try {
        window.ipc.postMessage(JSON.stringify(Object.assign({ id, cmd }, args, { id, cmd })));
      } catch (e) {
        this.waits.delete(id);
        reject(new Error('Something went wrong'));
      }
    });
  },

  recv(msg) {
    if (!msg || typeof msg !== 'object') return;
    if (msg.type === 'reply') {
      const wait = this.waits.get(msg.id);
      if (!wait) return;
      this.waits.delete(msg.id);
      if (msg.ok === true) {
        wait.resolve(msg.data);
      } else {
        const text = typeof msg.error === 'string' && msg.error ? msg.error : 'Something went wrong';
        wait.reject(new Error(text));
      }
      return;
    }
    if (typeof msg.type === 'string' && handlers[msg.type]) handlers[msg.type](msg);
  },
};
window.gx = gx;

handlers.navigate = (msg) => go(msg.page);
handlers.clipSaved = () => {
  if (current === 'clips') loadClips();
};
handlers.exportProgress = (msg) => {
  if (typeof window.onExportProgress === 'function') window.onExportProgress(msg.progress);
};

// ------------------------------------------------------------ page state

let S = null;
let current = 'clips';

// ------------------------------------------------------------- navigation

function showSection(name) {
  for (const section of document.querySelectorAll('main > section.page')) {
    section.hidden = section.id !== 'page-' + name;
  }
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.page === name);
  }
}

function go(name) {
  if (typeof name !== 'string') return;
  const section = document.getElementById('page-' + name);
  if (!section || !section.matches('main > section.page')) return;
  const changed = current !== name;
  current = name;
  showSection(name);
  if (changed) $('main').scrollTop = 0;
  if (name === 'clips') loadClips();
  if (name === 'audio') startMeters();
  else stopMeters();
  if (name !== 'editor') pauseEditor();
}

document.addEventListener('click', (e) => {
  const target = e.target.closest('[data-page], [data-goto]');
  if (!target) return;
  e.preventDefault();
  go(target.dataset.page || target.dataset.goto);
});

// ------------------------------------------------------------ the state

const LENGTHS = [15, 30, 60, 90, 120, 180, 300];

function applyState(st) {
  if (!st || typeof st !== 'object' || !st.config) return;
  S = st;
  const c = st.config;
  const hotkey = String(c.hotkey);
  const effective = st.effectiveClipSeconds;

  // Sidebar and inline mentions.
  $('status').textContent = st.status;
  $('save-key').textContent = hotkey;
  for (const el of document.querySelectorAll('.hk')) el.textContent = hotkey;
  for (const el of document.querySelectorAll('.len')) el.textContent = fmtLen(effective);

  // General.
  if (!capturing) $('hotkey').textContent = hotkey;
  const warn = $('hotkey-warn');
  warn.hidden = st.hotkeyOk !== false;
  warn.textContent = st.hotkeyOk === false
    ? hotkey + ' is already used by another app (GeForce Experience / NVIDIA App use Alt+F10). Pick another key or turn theirs off.'
    : '';
  const marked = Math.min(c.clip_seconds, st.maxClipSeconds);
  $('lengths').innerHTML = LENGTHS.map((s) =>
    '<button type="button" data-seconds="' + s + '"' + (s === marked ? ' class="on"' : '') + '>' +
    esc(fmtLen(s)) + '</button>').join('');
  $('clips-dir').textContent = st.clipsDir;
  $('sound-on-save').checked = !!c.play_sound_on_save;
  $('start-with-windows').checked = !!st.startWithWindows;
  $('version').textContent = 'Glintora ' + st.version;

  // Video.
  $('video-sub').textContent = st.status;
  const monitors = Array.isArray(st.monitors) ? st.monitors : [];
  $('monitor').innerHTML = monitors.map((label, i) =>
    '<option value="' + i + '">' + esc(label) + '</option>').join('');
  $('monitor').value = String(Math.min(c.monitor, Math.max(monitors.length - 1, 0)));
  for (const card of document.querySelectorAll('#codecs .choice')) {
    card.classList.toggle('on', card.dataset.codec === c.codec);
  }
  $('resolution').value = String(c.output_height);
  for (const b of document.querySelectorAll('#fps button')) {
    b.classList.toggle('on', Number(b.dataset.fps) === c.fps);
  }
  const quality = $('quality');
  if (document.activeElement !== quality) quality.value = String(Math.round(c.bitrate_kbps / 1000));
  showQuality();

  // Audio.
  renderDevices();
  $('separate-tracks').checked = !!c.separate_audio_tracks;
  $('audio-quality').value = String(c.audio_bitrate_kbps);
}

// The settings with `patch` applied, sent and shown; a refusal is a toast
// and the controls keep what the user set until the next state arrives.
async function setConfig(patch) {
  if (!S) return;
  const config = Object.assign({}, S.config, patch);
  try {
    applyState(await gx.call('setConfig', { config }));
  } catch (e) {
    toast(e.message);
  }
}

function showQuality() {
  if (!S) return;
  const m = Number($('quality').value);
  const eff = S.effectiveClipSeconds;
  $('quality-label').textContent = m + ' Mbps';
  $('quality-hint').textContent = 'Higher looks better and uses more memory: about ' +
    Math.round(m * eff / 8) + ' MB of RAM for a ' + fmtLen(eff) + ' replay.';
}

// ------------------------------------------------------ settings controls

$('lengths').addEventListener('click', (e) => {
  const b = e.target.closest('button[data-seconds]');
  if (b) setConfig({ clip_seconds: Number(b.dataset.seconds) });
});

$('change-folder').addEventListener('click', async () => {
  let folder = null;
  try {
    folder = await gx.call('pickFolder');
  } catch (e) {
    return;
  }
  if (typeof folder === 'string' && folder) setConfig({ output_dir: folder });
});

$('sound-on-save').addEventListener('change', (e) => setConfig({ play_sound_on_save: e.target.checked }));

$('start-with-windows').addEventListener('change', async (e) => {
  try {
    applyState(await gx.call('setStartup', { on: e.target.checked }));
  } catch (err) {
    toast(err.message);
  }
});

$('open-log').addEventListener('click', () => gx.call('openLog').catch(() => {}));
$('open-folder').addEventListener('click', () => gx.call('openFolder').catch(() => {}));

$('monitor').addEventListener('change', (e) => setConfig({ monitor: Number(e.target.value) }));

$('codecs').addEventListener('click', (e) => {
  const card = e.target.closest('.choice');
  if (card) setConfig({ codec: card.dataset.codec });
});

$('resolution').addEventListener('change', (e) => setConfig({ output_height: Number(e.target.value) }));

$('fps').addEventListener('click', (e) => {
  const b = e.target.closest('button[data-fps]');
  if (b) setConfig({ fps: Number(b.dataset.fps) });
});

$('quality').addEventListener('input', showQuality);
$('quality').addEventListener('change', (e) => setConfig({ bitrate_kbps: Number(e.target.value) * 1000 }));

$('separate-tracks').addEventListener('change', (e) => setConfig({ separate_audio_tracks: e.target.checked }));

$('audio-quality').addEventListener('change', (e) => setConfig({ audio_bitrate_kbps: Number(e.target.value) }));

$('save-replay').addEventListener('click', () => {
  gx.call('saveClip').then(() => toast('Saving replay…'), () => {});
});

// ------------------------------------------------------- hotkey capture

let capturing = false;

const KEPT_KEYS = new Set(['Insert', 'Delete', 'Home', 'End', 'PageUp', 'PageDown', 'Pause',
  'ScrollLock', 'PrintScreen', 'Space']);

// The hotkey grammar's name for a physical key, or null for keys it has none for.
function keyName(code) {
  let m;
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
  if ((m = /^Numpad([0-9])$/.exec(code))) return 'Num' + m[1];
  if (code === 'Backquote') return '`';
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  if (KEPT_KEYS.has(code)) return code;
  return null;
}

// The hotkey text for a key press: null while only modifiers are held or
// for keys that cannot be a hotkey.
function hotkeyFor(e) {
  if (['Control', 'Shift', 'Alt', 'Meta'].includes(e.key)) return null;
  const key = keyName(e.code);
  if (!key) return null;
  const parts = [];
  if (e.ctrlKey) parts.push('Ctrl');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  if (e.metaKey) parts.push('Win');
  parts.push(key);
  return parts.join('+');
}

function stopCapture() {
  capturing = false;
  const field = $('hotkey');
  field.classList.remove('capturing');
  field.textContent = S ? S.config.hotkey : 'Alt+F10';
}

$('hotkey').addEventListener('click', () => {
  if (capturing) return;
  capturing = true;
  const field = $('hotkey');
  field.classList.add('capturing');
  field.textContent = 'Press keys…';
});
$('hotkey').addEventListener('blur', () => {
  if (capturing) stopCapture();
});

window.addEventListener('keydown', (e) => {
  if (!capturing) {
    if (typeof window.onEditorKey === 'function') window.onEditorKey(e);
    return;
  }
  e.preventDefault();
  e.stopPropagation();
  if (e.key === 'Escape') {
    stopCapture();
    return;
  }
  const text = hotkeyFor(e);
  if (!text) return;
  stopCapture();
  $('hotkey').textContent = text;
  setConfig({ hotkey: text });
}, true);

// ------------------------------------------------------------ audio devices

const DEFAULT_DEVICES = [
  { id: 'default:output', name: 'Default speakers / headset', desc: 'Follows your Windows default output', source: 'Desktop Audio' },
  { id: 'default:input', name: 'Default microphone', desc: 'Follows your Windows default input', source: 'Microphone' },
];

let deviceRows = []; // row index -> device, in the order drawn

function sourceIndex(id) {
  return S ? S.config.audio_sources.findIndex((s) => s.id === id) : -1;
}

function renderDevices() {
  const devices = Array.isArray(S.devices) ? S.devices : [];
  const groups = [
    ['Windows defaults', DEFAULT_DEVICES],
    ['Output devices', devices.filter((d) => d.isOutput).map((d) =>
      ({ id: d.id, name: d.name, desc: 'What you hear on this device', source: d.name }))],
    ['Input devices', devices.filter((d) => !d.isOutput).map((d) =>
      ({ id: d.id, name: d.name, desc: 'Microphone / input', source: d.name }))],
  ];
  deviceRows = [];
  let html = '';
  for (const [title, list] of groups) {
    html += '<div class="dev-group">' + esc(title) + '</div>';
    if (!list.length) html += '<div class="dev-none">None found</div>';
    for (const d of list) {
      const i = sourceIndex(d.id);
      const on = i >= 0;
      const volume = on ? Math.round(S.config.audio_sources[i].volume * 100) : 100;
      html += '<div class="dev' + (on ? '' : ' off') + '" data-row="' + deviceRows.length + '">' +
        '<label class="switch"><input type="checkbox"' + (on ? ' checked' : '') + '><span></span></label>' +
        '<div class="dev-text"><div class="dev-name" title="' + esc(d.name) + '">' + esc(d.name) + '</div>' +
        '<div class="dev-desc">' + esc(d.desc) + '</div></div>' +
        '<div class="meter"><div></div></div>' +
        '<input type="range" class="slider" min="0" max="200" step="1" value="' + volume + '" title="Volume"' +
        (on ? '' : ' tabindex="-1"') + '>' +
        '</div>';
      deviceRows.push(d);
    }
  }
  $('devices').innerHTML = html;
  drawMeters();
}

$('devices').addEventListener('change', (e) => {
  const row = e.target.closest('.dev');
  if (!row || !S) return;
  const d = deviceRows[Number(row.dataset.row)];
  const sources = S.config.audio_sources.map((s) => Object.assign({}, s));
  if (e.target.type === 'checkbox') {
    if (e.target.checked) {
      if (!sources.some((s) => s.id === d.id)) sources.push({ id: d.id, name: d.source, volume: 1 });
      setConfig({ audio_sources: sources });
    } else {
      setConfig({ audio_sources: sources.filter((s) => s.id !== d.id) });
    }
  } else if (e.target.type === 'range') {
    const i = sources.findIndex((s) => s.id === d.id);
    if (i < 0) return;
    sources[i].volume = Number(e.target.value) / 100;
    setConfig({ audio_sources: sources });
  }
});

// ------------------------------------------------------------ level meters

let meterTimer = null;
let meterBusy = false;
const shown = []; // per source index: the displayed level, falling slowly

function levelOf(v) {
  return v > 0 ? Math.max(0, 1 + Math.log10(v) / 3) : 0;
}

async function meterTick() {
  if (meterBusy) return;
  meterBusy = true;
  let peaks;
  try {
    peaks = await gx.call('levels');
  } catch (e) {
    return;
  } finally {
    meterBusy = false;
  }
  if (!Array.isArray(peaks)) return;
  peaks.forEach((v, i) => {
    shown[i] = Math.max(levelOf(typeof v === 'number' ? v : 0), 0.85 * (shown[i] || 0));
  });
  drawMeters();
}

function drawMeters() {
  if (!S) return;
  for (const row of document.querySelectorAll('#devices .dev')) {
    const d = deviceRows[Number(row.dataset.row)];
    const i = sourceIndex(d.id);
    let width = 0;
    if (i >= 0) {
      const volume = S.config.audio_sources[i].volume;
      const v = typeof volume === 'number' ? volume : 1;
      width = Math.min(100, (shown[i] || 0) * 100 * Math.min(v, 1.5));
    }
    row.querySelector('.meter > div').style.width = width + '%';
  }
}

function startMeters() {
  if (meterTimer !== null) return;
  meterTimer = setInterval(meterTick, 80);
}

function stopMeters() {
  if (meterTimer === null) return;
  clearInterval(meterTimer);
  meterTimer = null;
}

// ------------------------------------------------------------ clips page

let clips = [];
let clipsLoad = 0;

const dateTime = new Intl.DateTimeFormat(undefined, {
  year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
});

// A thumbnail gets its video element only when it first comes into view:
// a library of a thousand clips then costs a thousand plain boxes, and
// only the clips on screen are asked for their metadata.
const thumbWatcher = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    if (!entry.isIntersecting) continue;
    const thumb = entry.target;
    thumbWatcher.unobserve(thumb);
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    video.preload = 'metadata';
    video.addEventListener('loadedmetadata', () => {
      thumb.querySelector('.badge').textContent = fmtTime(video.duration).replace(/\.\d$/, '');
    });
    video.src = thumb.dataset.src;
    thumb.prepend(video);
  }
}, { root: $('main') });

async function loadClips() {
  const token = ++clipsLoad;
  let list;
  try {
    list = await gx.call('listClips');
  } catch (e) {
    return;
  }
  if (token !== clipsLoad || !Array.isArray(list)) return;
  renderClips(list);
}

function releaseVideo(video) {
  video.pause();
  video.removeAttribute('src');
  video.load();
}

function renderClips(list) {
  const grid = $('clip-grid');
  const empty = !list.length;
  $('clips-empty').hidden = !empty;
  const n = list.length;
  $('clips-sub').textContent = empty ? 'Your saved replays'
    : n + ' clip' + (n === 1 ? '' : 's') + ' in ' + (S ? S.clipsDir : '');
  // The same list as shown keeps its cards, and the thumbnails already loaded.
  if (JSON.stringify(list) === JSON.stringify(clips) && grid.children.length === n) return;
  for (const thumb of grid.querySelectorAll('.thumb')) thumbWatcher.unobserve(thumb);
  for (const video of grid.querySelectorAll('video')) releaseVideo(video);
  clips = list;
  grid.innerHTML = list.map((clip, i) => {
    const name = String(clip.name);
    return '<div class="clip" data-i="' + i + '">' +
      '<div class="thumb" data-src="' + esc(CLIP_URL + encodeURIComponent(name) + '#t=0.5') + '">' +
      '<span class="badge"></span></div>' +
      '<div class="clip-meta"><div class="clip-name" title="' + esc(name) + '">' + esc(stripMp4(name)) + '</div>' +
      '<div class="clip-info">' + esc(dateTime.format(new Date(clip.modified * 1000))) + ' · ' +
      esc(fmtSize(clip.size)) + '</div></div>' +
      '<div class="clip-actions"><button class="btn sm" type="button" data-act="edit">Edit</button>' +
      '<button class="btn sm" type="button" data-act="show">Show in folder</button>' +
      '<button class="btn sm push" type="button" data-act="delete">Delete</button></div>' +
      '</div>';
  }).join('');
  for (const thumb of grid.querySelectorAll('.thumb')) thumbWatcher.observe(thumb);
}

function clipOf(el) {
  const card = el.closest('.clip');
  return card ? clips[Number(card.dataset.i)] : undefined;
}

const grid = $('clip-grid');

grid.addEventListener('click', async (e) => {
  const clip = clipOf(e.target);
  if (!clip) return;
  const action = e.target.closest('[data-act]');
  if (e.target.closest('.thumb') || (action && action.dataset.act === 'edit')) {
    openEditor(clip.name);
  } else if (action && action.dataset.act === 'show') {
    gx.call('showClip', { name: clip.name }).catch(() => {});
  } else if (action && action.dataset.act === 'delete') {
    if (!(await confirmDialog('Move "' + clip.name + '" to the Recycle Bin?', 'Delete'))) return;
    const video = action.closest('.clip').querySelector('video');
    if (video) releaseVideo(video);
    try {
      await gx.call('deleteClip', { name: clip.name });
    } catch (err) {
      toast(err.message);
    }
    loadClips();
  }
});

grid.addEventListener('mouseover', (e) => {
  const thumb = e.target.closest('.thumb');
  if (!thumb || thumb.contains(e.relatedTarget)) return;
  const video = thumb.querySelector('video');
  if (video) video.play().catch(() => {});
});

grid.addEventListener('mouseout', (e) => {
  const thumb = e.target.closest('.thumb');
  if (!thumb || thumb.contains(e.relatedTarget)) return;
  const video = thumb.querySelector('video');
  if (!video) return;
  video.pause();
  video.currentTime = 0.5;
});

// -------------------------------------------------------------- editor

function openEditor(name) {
  $('ed-sub').textContent = name;
  go('editor');
}

function pauseEditor() {}

// ------------------------------------------------------------- widgets

let toastTimer = null;

function toast(text) {
  const el = $('toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 2200);
}

let confirmAnswer = null;

// Asks `question`; resolves true for the confirm button, false otherwise.
function confirmDialog(question, confirmText) {
  if (confirmAnswer) confirmAnswer(false);
  $('confirm-text').textContent = question;
  $('confirm-yes').textContent = confirmText || 'Delete';
  $('confirm').hidden = false;
  $('confirm-yes').focus();
  return new Promise((resolve) => {
    confirmAnswer = (yes) => {
      confirmAnswer = null;
      $('confirm').hidden = true;
      resolve(yes);
    };
  });
}

$('confirm-yes').addEventListener('click', () => confirmAnswer && confirmAnswer(true));
$('confirm-no').addEventListener('click', () => confirmAnswer && confirmAnswer(false));
$('confirm').addEventListener('click', (e) => {
  if (e.target === $('confirm') && confirmAnswer) confirmAnswer(false);
});
$('confirm').addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && confirmAnswer) {
    e.preventDefault();
    confirmAnswer(false);
  }
});

// ---------------------------------------------------------------- start

showSection(current);
gx.call('getState')
  .then(applyState, () => {})
  .then(loadClips);
