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

// A host whose media player cannot read its clip protocol (WebKitGTK) names
// the address that serves the same clips in the bridge.
const CLIP_URL =
  window.ipc && typeof window.ipc.clipBase === 'string' ? window.ipc.clipBase : clipBaseFor(location);

// ---------------------------------------------------------- message client

const handlers = Object.create(null);

const gx = {
  seq: 0,
  waits: new Map(),

  // With { withNote: true } the promise gives { data, note }: the reply's
  // "note" is what the user should read beside a result.
  call(cmd, args, options) {
    const id = ++this.seq;
    const withNote = !!(options && options.withNote);
    return new Promise((resolve, reject) => {
      this.waits.set(id, { resolve, reject, withNote });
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
        const note = typeof msg.note === 'string' ? msg.note : '';
        wait.resolve(wait.withNote ? { data: msg.data, note } : msg.data);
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
// The recorder's status line, pushed by the native side when it changes.
handlers.status = (msg) => {
  if (!S || typeof msg.status !== 'string') return;
  S.status = msg.status;
  S.bufferedSeconds = Number(msg.bufferedSeconds) || 0;
  S.sustainedFps = Number(msg.sustainedFps) || 0;
  showStatus(S.status);
  showFpsNote();
  scheduleStatus();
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
  if (name !== 'clips') releaseLibraryVideo();
  syncMeters();
  if (name !== 'editor') pauseEditor();
  else if (ed.name) checkEditorClip();
}

// Nothing polls or plays while the window is hidden or minimised.
document.addEventListener('visibilitychange', () => {
  syncMeters();
  if (document.hidden) releaseLibraryVideo();
  else refreshStatus();
});

document.addEventListener('click', (e) => {
  const target = e.target.closest('[data-page], [data-goto]');
  if (!target) return;
  e.preventDefault();
  go(target.dataset.page || target.dataset.goto);
});

// ------------------------------------------------------------ the state

const LENGTHS = [15, 30, 60, 90, 120, 180, 300];

// The desktop's own words: the state report says which one the page runs on.
function onLinux() {
  return !!S && S.platform === 'linux';
}

function words() {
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

// The recorder's status line; the dot pulses a few times when it changes
// and then rests, so an idle window paints nothing.
function showStatus(status) {
  const text = typeof status === 'string' ? status.replace(/\.\.\.$/, '…') : '';
  const el = $('status');
  if (el.textContent === text && S) return;
  el.textContent = text;
  el.title = text;
  $('video-sub').textContent = text;
  const dot = $('rec-dot');
  dot.classList.toggle('idle', !text || /^(Video error|Starting)/.test(text));
  dot.classList.remove('pulse');
  void dot.offsetWidth; // restarts the animation
  dot.classList.add('pulse');
  showCodecHint(text);
}

// While the encoder cannot keep up, the frame rate row says what this
// machine sustains; the choice stays the user's.
function showFpsNote() {
  const note = $('fps-note');
  const fps = Math.round(Number(S && S.sustainedFps) || 0);
  note.hidden = !(fps > 0);
  if (!(fps > 0)) return;
  const who = / \(CPU\)/.test(S.status || '') ? 'Your CPU encodes' : 'The encoder manages';
  note.textContent = who + ' about ' + fps + ' of ' + S.config.fps +
    ' frames per second right now; the others are skipped. A lower frame rate or resolution records every frame.';
}

// What the codec row claims follows the encoder that runs; the card of
// the codec being recorded says where it is encoded.
function showCodecHint(status) {
  const software = / \(CPU\)/.test(status || '');
  const running = /^Recording .*?\b(H\.264|HEVC|AV1)\b/.exec(status || '');
  const codecOfCard = { h264: 'H.264', hevc: 'HEVC', av1: 'AV1' };
  for (const card of document.querySelectorAll('#codecs .choice')) {
    const now = running && running[1] === codecOfCard[card.dataset.codec];
    card.querySelector('.encoder-now').textContent = now ? (software ? '(CPU)' : '(graphics card)') : '';
  }
  $('codec-hint').textContent = software
    ? 'Your CPU encodes right now (no graphics card encoder for this codec). If the codec you pick can\'t be encoded, Glintora records H.264 instead.'
    : 'Glintora encodes on your graphics card when it can. If the codec you pick can\'t be encoded, it records H.264 instead.';
}

function applyState(st) {
  if (!st || typeof st !== 'object' || !st.config) return;
  const folderChanged = !!S && S.clipsDir !== st.clipsDir;
  S = st;
  const c = st.config;
  const hotkey = String(c.hotkey);
  const effective = st.effectiveClipSeconds;
  const w = words();

  // Sidebar and inline mentions.
  showStatus(st.status);
  scheduleStatus();
  $('save-key').textContent = hotkey;
  for (const el of document.querySelectorAll('.hk')) el.textContent = hotkey;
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
  for (const card of document.querySelectorAll('#codecs .choice')) {
    card.classList.toggle('on', card.dataset.codec === c.codec);
  }
  $('resolution').value = String(c.output_height);
  for (const b of document.querySelectorAll('#fps button')) {
    b.classList.toggle('on', Number(b.dataset.fps) === c.fps);
  }
  showFpsNote();
  const quality = $('quality');
  if (document.activeElement !== quality) quality.value = String(Math.round(c.bitrate_kbps / 1000));
  showQuality();

  // Audio.
  renderDevices();
  $('separate-tracks').checked = !!c.separate_audio_tracks;
  $('audio-quality').value = String(c.audio_bitrate_kbps);

  if (folderChanged && ed.name) checkEditorClip();
}

// The native side pushes the status line when it changes; while the
// recorder starts, the line is also asked again every second until the
// start is over (an event lost with a closed window changes nothing), and
// whenever the window is shown.
let statusTimer = null;

function scheduleStatus() {
  clearTimeout(statusTimer);
  if (!S || !/^Starting/.test(S.status || '')) return;
  statusTimer = setTimeout(refreshStatus, 1000);
}

async function refreshStatus() {
  clearTimeout(statusTimer);
  if (!S || document.hidden) return;
  try {
    const st = await gx.call('getStatus');
    if (st && typeof st === 'object') {
      S.status = typeof st.status === 'string' ? st.status : '';
      S.bufferedSeconds = Number(st.bufferedSeconds) || 0;
      S.sustainedFps = Number(st.sustainedFps) || 0;
      showStatus(S.status);
      showFpsNote();
    }
  } catch (e) {
    // an older native side: the next state report brings the status
  }
  scheduleStatus();
}

// Whether going from settings `a` to `b` starts a new recording (the
// native side's rule: any recording value, or which sources, not volumes).
const RECORDING_KEYS = ['clip_seconds', 'fps', 'codec', 'bitrate_kbps', 'monitor', 'output_height',
  'separate_audio_tracks', 'audio_bitrate_kbps'];

function restartsRecording(a, b) {
  if (RECORDING_KEYS.some((k) => a[k] !== b[k])) return true;
  const ids = (c) => (Array.isArray(c.audio_sources) ? c.audio_sources.map((s) => s.id).join('\n') : '');
  return ids(a) !== ids(b);
}

function secondsText(n) {
  return n === 1 ? '1 second' : n + ' seconds';
}

// Asks before a change that throws the buffered replay away: "save" (save
// first, then change), "change" or "cancel".
async function confirmRestart() {
  let buffered = S.bufferedSeconds || 0;
  try {
    const st = await gx.call('getStatus');
    if (st && typeof st === 'object') buffered = Number(st.bufferedSeconds) || 0;
  } catch (e) {
    // keep the last known figure
  }
  if (buffered <= 0) return 'change';
  return choiceDialog('Changing this restarts recording: the last ' + secondsText(buffered) +
    ' will not be saved.', [['save', 'Save first', 'primary'], ['change', 'Change anyway', '']]);
}

// The settings with `patch` applied, sent and shown; a refusal is a toast
// and the controls keep what the user set until the next state arrives.
async function setConfig(patch) {
  if (!S) return;
  const config = Object.assign({}, S.config, patch);
  if (restartsRecording(S.config, config)) {
    const answer = await confirmRestart();
    if (answer === 'cancel') {
      applyState(S); // the controls go back to the settings in force
      return;
    }
    if (answer === 'save') {
      try {
        await gx.call('saveClip');
        toast('Saving replay…');
      } catch (e) {
        toast(e.message);
        return;
      }
    }
  }
  try {
    applyState(await gx.call('setConfig', { config }));
  } catch (e) {
    toast(e.message);
  }
}

// A slider's value is applied when it is let go, or after a short pause
// in key presses, so that a run of arrow keys is one change.
const SLIDER_PAUSE_MS = 600;
const sliderPending = new WeakMap();

function sliderSettled(el, apply) {
  clearTimeout(sliderPending.get(el));
  if (el.dataset.pointer === '1') {
    delete el.dataset.pointer;
    apply();
  } else {
    sliderPending.set(el, setTimeout(apply, SLIDER_PAUSE_MS));
  }
}

document.addEventListener('pointerdown', (e) => {
  if (e.target.matches && e.target.matches('input[type="range"]')) e.target.dataset.pointer = '1';
}, true);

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

$('open-log').addEventListener('click', () => gx.call('openLog').catch((e) => toast(e.message)));
$('choose-screen').addEventListener('click', () =>
  gx.call('chooseScreen').then(() => toast('Asking the desktop which screen to record…'), (e) => toast(e.message)));
$('open-folder').addEventListener('click', () => gx.call('openFolder').catch((e) => toast(e.message)));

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
$('quality').addEventListener('change', (e) =>
  sliderSettled(e.target, () => setConfig({ bitrate_kbps: Number(e.target.value) * 1000 })));

$('separate-tracks').addEventListener('change', (e) => setConfig({ separate_audio_tracks: e.target.checked }));

$('audio-quality').addEventListener('change', (e) => setConfig({ audio_bitrate_kbps: Number(e.target.value) }));

$('save-replay').addEventListener('click', () => {
  gx.call('saveClip').then(() => toast('Saving replay…'), (e) => toast(e.message));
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

function defaultDevices() {
  const w = words();
  return [
    { id: 'default:output', name: 'Default speakers / headset', desc: w.defaultOutput, source: 'Desktop Audio' },
    { id: 'default:input', name: 'Default microphone', desc: w.defaultInput, source: 'Microphone' },
  ];
}

let deviceRows = []; // row index -> device, in the order drawn

function sourceIndex(id) {
  return S ? S.config.audio_sources.findIndex((s) => s.id === id) : -1;
}

function renderDevices() {
  const devices = Array.isArray(S.devices) ? S.devices : [];
  const groups = [
    [words().defaults, defaultDevices()],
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
        '<div class="meter"><div class="meter-cover"></div></div>' +
        '<input type="range" class="slider" min="0" max="200" step="1" value="' + volume + '" title="Volume"' +
        (on ? '' : ' tabindex="-1"') + '>' +
        '<span class="dev-pct">' + volume + '%</span>' +
        '</div>';
      deviceRows.push(d);
    }
  }
  $('devices').innerHTML = html;
  meterBars = [...$('devices').querySelectorAll('.dev')].map((row) => ({
    cover: row.querySelector('.meter-cover'),
    source: sourceIndex(deviceRows[Number(row.dataset.row)].id),
    drawn: null,
  }));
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

// ------------------------------------------------------------ level meters

// Polled every 80 ms while a bar moves; while every source is silent and
// every bar empty, only a few times a second, which is enough to notice
// sound starting and keeps an idle Audio page from waking the web process
// a dozen times a second.
const METER_TICK_MS = 80;
const METER_QUIET_TICK_MS = 400;

let meterTimer = null;
let meterRun = 0; // counts starts, so a reply of an earlier run is dropped
let meterRunning = false;
let meterQuiet = false;
const shown = []; // per source index: the displayed level, falling slowly
let meterBars = []; // per device row: { cover, source index, drawn percent }

function levelOf(v) {
  return v > 0 ? Math.max(0, 1 + Math.log10(v) / 3) : 0;
}

// A reply that never comes must not stop the meters for good.
function levelsOrNull() {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), 1000);
    gx.call('levels')
      .then(resolve, () => resolve(null)) // a failed tick is skipped
      .finally(() => clearTimeout(timer));
  });
}

async function meterTick(run) {
  meterTimer = null;
  const peaks = await levelsOrNull();
  if (!meterRunning || run !== meterRun) return;
  if (Array.isArray(peaks)) {
    let moving = false;
    peaks.forEach((v, i) => {
      const level = Math.max(levelOf(typeof v === 'number' ? v : 0), 0.85 * (shown[i] || 0));
      shown[i] = level < 0.002 ? 0 : level; // below a pixel: silent
      if (shown[i] > 0) moving = true;
    });
    shown.length = peaks.length;
    meterQuiet = !moving;
    drawMeters();
  }
  meterTimer = setTimeout(() => meterTick(run), meterQuiet ? METER_QUIET_TICK_MS : METER_TICK_MS);
}

// The bar is the meter's own gradient, uncovered by sliding a cover to the
// right: a transform on a layer of its own, so a moving meter costs no
// layout and no repaint of the row. Changes too small to see are skipped.
function drawMeters() {
  if (!S) return;
  for (const bar of meterBars) {
    let width = 0;
    if (bar.source >= 0) {
      const volume = S.config.audio_sources[bar.source].volume;
      const v = typeof volume === 'number' ? volume : 1;
      width = Math.min(100, (shown[bar.source] || 0) * 100 * Math.min(v, 1.5));
    }
    if (width < 0.3) width = 0;
    if (bar.drawn !== null && Math.abs(width - bar.drawn) < 0.25 && (width > 0) === (bar.drawn > 0)) continue;
    bar.drawn = width;
    bar.cover.style.transform = 'translateX(' + width + '%)';
  }
}

// The meters poll only while the Audio page is shown and the window visible.
function syncMeters() {
  const wanted = current === 'audio' && !document.hidden;
  if (wanted && !meterRunning) {
    meterRunning = true;
    meterQuiet = false;
    meterTick(++meterRun);
  } else if (!wanted && meterRunning) {
    meterRunning = false;
    clearTimeout(meterTimer);
    meterTimer = null;
  }
}

// ------------------------------------------------------------ clips page

let clips = [];
let clipsLoad = 0;
const cardClip = new WeakMap(); // card element -> its clip

const dateTime = new Intl.DateTimeFormat(undefined, {
  year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
});

function clipKey(clip) {
  return String(clip.name) + '\n' + clip.size + '\n' + clip.modified;
}

// Posters are still pictures the native side makes (one frame near each
// clip's start, cached beside the clip): each card version is asked for
// while its card is in view, a few at a time, and the last posterKeep
// drawn are kept, so scrolling back nearby costs nothing while a library of
// thousands holds no more than those. The library owns at most one media
// element: the player of the hovered card.
const posters = new Map(); // clipKey -> { url, duration } ('' url: none), least recently drawn first
const postersAsked = new Set(); // clipKeys being fetched
const inView = new Set(); // thumbs on the screen
let libVideo = null;
let libUse = null; // { kind: 'hover', thumb }

const POSTER_SLOTS = 3;
const POSTER_TRIES = 3;
let posterKeep = 120; // a test lowers it

// Marks `key`'s poster as just drawn and lets the longest undrawn ones go
// (never one near the view; a clip without a picture stays remembered).
function keepPoster(key, poster) {
  posters.delete(key);
  posters.set(key, poster);
  for (const [k, p] of posters) {
    if (posters.size <= posterKeep) break;
    if (!p.url || document.querySelector('#clip-grid .thumb[data-near][data-key="' + CSS.escape(k) + '"]')) continue;
    forgetPoster(k);
  }
}

function posterUrl(clip) {
  return CLIP_URL + '.poster/' + encodeURIComponent(String(clip.name)) +
    '?v=' + encodeURIComponent(clip.size + '-' + clip.modified);
}

function releaseLibraryVideo() {
  if (!libVideo) return;
  const video = libVideo;
  libVideo = null;
  libUse = null;
  video.pause();
  video.removeAttribute('src');
  video.load();
  video.remove();
}

function takeLibraryVideo(kind, thumb) {
  releaseLibraryVideo();
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.className = kind;
  libVideo = video;
  libUse = { kind, thumb };
  // Above the poster, below the badge.
  thumb.insertBefore(video, thumb.querySelector('.play-hint'));
  return video;
}

function showPoster(thumb, poster) {
  if (!poster) return;
  if (poster.url) {
    let img = thumb.querySelector('img');
    if (!img) {
      img = document.createElement('img');
      img.alt = '';
      img.decoding = 'async';
      thumb.prepend(img);
    }
    if (img.getAttribute('src') !== poster.url) img.src = poster.url;
  } else {
    thumb.classList.add('no-poster');
  }
  if (Number.isFinite(poster.duration) && poster.duration > 0) {
    thumb.querySelector('.badge').textContent = fmtTime(poster.duration).replace(/\.\d$/, '');
  }
}

function forgetPoster(key) {
  const poster = posters.get(key);
  if (poster && poster.url) URL.revokeObjectURL(poster.url);
  posters.delete(key);
}

function nextPosterThumb() {
  for (const thumb of inView) {
    if (!thumb.isConnected) {
      inView.delete(thumb);
      continue;
    }
    const key = thumb.dataset.key;
    if (!posters.has(key) && !postersAsked.has(key) && !(Number(thumb.dataset.tries) >= POSTER_TRIES)) {
      return thumb;
    }
  }
  return null;
}

// Asks for the posters of the cards in view that have none yet.
function schedulePosters() {
  if (current !== 'clips' || document.hidden) return;
  while (postersAsked.size < POSTER_SLOTS) {
    const thumb = nextPosterThumb();
    if (!thumb) return;
    askPoster(thumb);
  }
}

async function askPoster(thumb) {
  const key = thumb.dataset.key;
  postersAsked.add(key);
  let poster = null;
  try {
    const response = await fetch(thumb.dataset.poster);
    const duration = parseFloat(response.headers.get('X-Clip-Duration'));
    // A clip the native side cannot picture (damaged, not a video) keeps
    // its plain tile for good; a failed transfer is asked again later.
    poster = response.ok ? { url: URL.createObjectURL(await response.blob()), duration } : { url: '', duration: NaN };
  } catch (e) {
    thumb.dataset.tries = String((Number(thumb.dataset.tries) || 0) + 1);
  } finally {
    postersAsked.delete(key);
  }
  if (poster) {
    const stillShown = [...document.querySelectorAll('#clip-grid .thumb')].filter((t) => t.dataset.key === key);
    if (stillShown.length) {
      keepPoster(key, poster);
      for (const t of stillShown) if (t.dataset.near) showPoster(t, poster);
    } else if (poster.url) {
      URL.revokeObjectURL(poster.url);
    }
  }
  setTimeout(schedulePosters, poster ? 0 : 2000);
}

const thumbWatcher = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    if (entry.isIntersecting) inView.add(entry.target);
    else inView.delete(entry.target);
  }
  schedulePosters();
}, { root: $('main') });

// Only cards within a screen or two of the view hold a picture: the web
// view keeps every drawn image decoded, so a long library scrolled end to
// end would otherwise keep hundreds of them. The image's address is taken
// away (which lets the picture go at once, where a removed element would
// hold it until garbage collection); the fetched poster stays, so a card
// scrolled back draws it again without asking the native side.
const pictureKeeper = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    const thumb = entry.target;
    if (entry.isIntersecting) {
      thumb.dataset.near = '1';
      const poster = posters.get(thumb.dataset.key);
      if (poster) {
        keepPoster(thumb.dataset.key, poster);
        showPoster(thumb, poster);
      }
    } else {
      delete thumb.dataset.near;
      const img = thumb.querySelector('img');
      if (img) img.removeAttribute('src');
    }
  }
}, { root: $('main'), rootMargin: '150% 0px' });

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
  if (ed.name && !list.some((c) => c.name === ed.name)) closeEditor(ed.name);
}

function newCard(clip) {
  const name = String(clip.name);
  const card = document.createElement('div');
  card.className = 'clip';
  card.dataset.key = clipKey(clip);
  card.innerHTML =
    '<div class="thumb" data-key="' + esc(clipKey(clip)) + '" data-src="' + esc(CLIP_URL + encodeURIComponent(name)) +
    '" data-poster="' + esc(posterUrl(clip)) + '">' +
    '<span class="play-hint" aria-hidden="true"></span><span class="badge"></span></div>' +
    '<div class="clip-meta"><div class="clip-name" title="' + esc(name) + '">' + esc(stripMp4(name)) + '</div>' +
    '<div class="clip-info">' + esc(dateTime.format(new Date(clip.modified * 1000))) + ' · ' +
    esc(fmtSize(clip.size)) + '</div></div>' +
    '<div class="clip-actions"><button class="btn sm" type="button" data-act="edit">Edit</button>' +
    '<button class="btn sm" type="button" data-act="show">Show in folder</button>' +
    '<button class="btn sm push" type="button" data-act="delete">Delete</button></div>';
  const thumb = card.firstChild;
  thumbWatcher.observe(thumb);
  pictureKeeper.observe(thumb);
  return card;
}

// Shows `list` keeping the cards already shown: a new clip adds one card,
// a deleted one removes its card, and no poster is drawn twice.
function renderClips(list) {
  const grid = $('clip-grid');
  const empty = !list.length;
  $('clips-empty').hidden = !empty;
  const n = list.length;
  $('clips-sub').textContent = empty ? 'Your saved replays'
    : n + ' clip' + (n === 1 ? '' : 's') + ' in ' + (S ? S.clipsDir : '');
  const kept = new Map();
  for (const card of grid.children) kept.set(card.dataset.key, card);
  clips = list;
  let at = grid.firstElementChild;
  for (const clip of list) {
    const key = clipKey(clip);
    let card = kept.get(key);
    if (card) kept.delete(key);
    else card = newCard(clip);
    cardClip.set(card, clip);
    if (card === at) at = at.nextElementSibling;
    else grid.insertBefore(card, at);
  }
  for (const card of kept.values()) {
    const thumb = card.querySelector('.thumb');
    if (libUse && libUse.thumb === thumb) releaseLibraryVideo();
    thumbWatcher.unobserve(thumb);
    pictureKeeper.unobserve(thumb);
    inView.delete(thumb);
    forgetPoster(card.dataset.key);
    card.remove();
  }
  schedulePosters();
}

function clipOf(el) {
  const card = el.closest('.clip');
  return card ? cardClip.get(card) : undefined;
}

const grid = $('clip-grid');

grid.addEventListener('click', async (e) => {
  const clip = clipOf(e.target);
  if (!clip) return;
  const action = e.target.closest('[data-act]');
  if (e.target.closest('.thumb') || (action && action.dataset.act === 'edit')) {
    openEditor(clip.name);
  } else if (action && action.dataset.act === 'show') {
    gx.call('showClip', { name: clip.name }).catch((err) => toast(err.message));
  } else if (action && action.dataset.act === 'delete') {
    if (!(await confirmDialog('Move "' + clip.name + '" to ' + words().bin + '?', 'Delete'))) return;
    const thumb = action.closest('.clip').querySelector('.thumb');
    if (libUse && libUse.thumb === thumb) releaseLibraryVideo();
    try {
      await gx.call('deleteClip', { name: clip.name });
    } catch (err) {
      toast(err.message);
    }
    loadClips();
  }
});

// Hover plays the card in the library's one media element; leaving
// releases it (and its decoder and audio stream) at once.
grid.addEventListener('mouseover', (e) => {
  const thumb = e.target.closest('.thumb');
  if (!thumb || thumb.contains(e.relatedTarget)) return;
  if (libUse && libUse.kind === 'hover' && libUse.thumb === thumb) return;
  const video = takeLibraryVideo('hover', thumb);
  video.preload = 'auto';
  video.addEventListener('loadedmetadata', () => {
    if (Number.isFinite(video.duration)) {
      thumb.querySelector('.badge').textContent = fmtTime(video.duration).replace(/\.\d$/, '');
    }
  });
  video.addEventListener('playing', () => video.classList.add('on'));
  video.src = thumb.dataset.src + '#t=0.5';
  video.play().catch(() => {});
});

grid.addEventListener('mouseout', (e) => {
  const thumb = e.target.closest('.thumb');
  if (!thumb || thumb.contains(e.relatedTarget)) return;
  if (libUse && libUse.kind === 'hover' && libUse.thumb === thumb) {
    releaseLibraryVideo();
    schedulePosters();
  }
});

// -------------------------------------------------------------- editor

// Trim and crop arithmetic, kept free of the page so it can be checked alone.

const MIN_KEPT = 0.5; // seconds
const MIN_CROP = 64; // pixels
const ASPECT_RATIOS = { off: null, free: null, '16:9': 16 / 9, '9:16': 9 / 16, '1:1': 1, '4:5': 4 / 5 };

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// "Set start" and "Set end": the kept part stays at least half a second long.
function trimStart(t, outT) {
  return Math.min(t, outT - MIN_KEPT);
}
function trimEnd(t, inT) {
  return Math.max(t, inT + MIN_KEPT);
}

// The clip time under a pointer at `x` over a timeline from `left`, `width` wide.
function timeAtX(x, left, width, duration) {
  return clamp(width > 0 ? (x - left) / width : 0, 0, 1) * duration;
}

// Even sizes and positions, at least 64 pixels, inside the W by H frame.
function makeEven(c, W, H) {
  const w = Math.max(MIN_CROP, Math.min(W, Math.round(c.w / 2) * 2));
  const h = Math.max(MIN_CROP, Math.min(H, Math.round(c.h / 2) * 2));
  const x = Math.max(0, Math.min(W - w, Math.round(c.x / 2) * 2));
  const y = Math.max(0, Math.min(H - h, Math.round(c.y / 2) * 2));
  return { x, y, w, h };
}

// The centred crop an aspect starts with; null for "off".
function defaultCrop(aspect, W, H) {
  let w;
  let h;
  if (aspect === 'free') {
    w = Math.round(0.8 * W);
    h = Math.round(0.8 * H);
  } else {
    const r = ASPECT_RATIOS[aspect];
    if (!r) return null;
    if (W / H > r) {
      w = Math.round(H * r);
      h = H;
    } else {
      w = W;
      h = Math.round(W / r);
    }
  }
  return makeEven({ x: (W - w) / 2, y: (H - h) / 2, w, h }, W, H);
}

// The crop after dragging by dx, dy video pixels from c0: "move" inside the
// box, or one of the corners "nw", "ne", "sw", "se". A fixed ratio r keeps
// w / h. A corner dragged inward stops at the smallest size with its
// opposite edges where they were.
function dragCrop(c0, mode, dx, dy, r, W, H) {
  let { x, y, w, h } = c0;
  if (mode === 'move') {
    x += dx;
    y += dy;
  } else {
    const west = mode.includes('w');
    const north = mode.includes('n');
    w = west ? c0.w - dx : c0.w + dx;
    h = north ? c0.h - dy : c0.h + dy;
    if (r) {
      w = Math.max(w, MIN_CROP, MIN_CROP * r);
      h = w / r;
      if (h > H) {
        h = H;
        w = H * r;
      }
      if (w > W) {
        w = W;
        h = W / r;
      }
    } else {
      w = Math.max(w, MIN_CROP);
      h = Math.max(h, MIN_CROP);
    }
    if (west) x = c0.x + c0.w - w;
    if (north) y = c0.y + c0.h - h;
  }
  return makeEven({ x, y, w, h }, W, H);
}

// The part of an element showing a W by H video (letterboxed to fit).
function shownRect(box, W, H) {
  if (!W || !H || !box.width || !box.height) return { x: box.left, y: box.top, w: box.width, h: box.height, scale: 0 };
  const scale = Math.min(box.width / W, box.height / H);
  const w = W * scale;
  const h = H * scale;
  return { x: box.left + (box.width - w) / 2, y: box.top + (box.height - h) / 2, w, h, scale };
}

const ed = { name: null, inT: 0, outT: 0, aspect: 'off', crop: null, ready: false, exporting: false };

const edVideo = $('ed-video');

function duration() {
  const d = edVideo.duration;
  return Number.isFinite(d) && d > 0 ? d : 1;
}

function openEditor(name) {
  ed.name = name;
  ed.aspect = 'off';
  ed.crop = null;
  ed.ready = false;
  ed.inT = 0;
  ed.outT = 0;
  markAspect();
  $('crop-box').hidden = true;
  $('ed-stage').classList.remove('cropping');
  $('ed-progress').hidden = true;
  $('ed-empty').hidden = true;
  $('ed-empty').querySelector('p').innerHTML = 'Open a clip from the Clips page and choose <b>Edit</b>.';
  $('ed-body').hidden = false;
  $('ed-sub').textContent = name;
  $('ed-sub').title = name;
  const field = $('ed-name');
  field.value = stripMp4(name) + ' (edit)';
  field.disabled = false;
  $('ed-export').disabled = true;
  edVideo.pause();
  edVideo.crossOrigin = 'anonymous';
  edVideo.src = CLIP_URL + encodeURIComponent(name);
  setupMixer(name);
  go('editor');
  drawTimeline();
}

function pauseEditor() {
  edVideo.pause();
  suspendMixer();
}

// The clip open in the editor went away (deleted, or the clips folder
// changed): the editor closes and says why.
function closeEditor(name) {
  if (!ed.name || ed.name !== name || ed.exporting) return;
  ed.name = null;
  ed.ready = false;
  edVideo.pause();
  edVideo.removeAttribute('src');
  edVideo.load();
  setupMixer(null);
  $('ed-body').hidden = true;
  $('ed-empty').hidden = false;
  $('ed-progress').hidden = true;
  $('ed-name').disabled = true;
  $('ed-export').disabled = true;
  $('ed-sub').textContent = 'Pick a clip from Clips to trim or crop it';
  $('ed-sub').title = '';
  const text = '"' + name + '" is no longer in the clips folder, so the editor closed it.';
  $('ed-empty').querySelector('p').textContent = text;
  toast(text);
}

// Asks the clips folder whether the open clip is still there.
async function checkEditorClip() {
  const name = ed.name;
  if (!name) return;
  let list;
  try {
    list = await gx.call('listClips');
  } catch (e) {
    return;
  }
  if (Array.isArray(list) && !list.some((c) => c.name === name)) closeEditor(name);
}

edVideo.addEventListener('error', () => {
  if (ed.name) checkEditorClip();
});

edVideo.addEventListener('loadedmetadata', () => {
  if (!ed.name) return;
  ed.inT = 0;
  ed.outT = edVideo.duration;
  ed.ready = true;
  $('ed-export').disabled = ed.exporting;
  drawCrop();
});

function drawTimeline() {
  const d = duration();
  const t = edVideo.currentTime || 0;
  const pct = (v) => clamp(v / d, 0, 1) * 100 + '%';
  $('tl-in').style.left = pct(ed.inT);
  $('tl-out').style.left = pct(ed.outT);
  $('tl-kept').style.left = pct(ed.inT);
  $('tl-kept').style.width = clamp((ed.outT - ed.inT) / d, 0, 1) * 100 + '%';
  $('tl-playhead').style.left = pct(t);
  $('ed-time').textContent = fmtTime(t) + ' / ' + fmtTime(d);
  // The length is the difference of the times shown, so the line adds up.
  const inTenths = Math.round(ed.inT * 10);
  const outTenths = Math.round(ed.outT * 10);
  let summary = 'Clip: ' + fmtTime(inTenths / 10) + ' → ' + fmtTime(outTenths / 10) +
    ' (' + ((outTenths - inTenths) / 10).toFixed(1) + 's)';
  if (ed.crop) summary += ' · crop ' + ed.crop.w + '×' + ed.crop.h;
  $('ed-summary').textContent = summary;
}

// ------------------------------------------------- playback and trimming

let playheadFrame = 0;

function watchPlayhead() {
  cancelAnimationFrame(playheadFrame);
  const step = () => {
    if (edVideo.paused) return;
    keepInside();
    drawTimeline();
    playheadFrame = requestAnimationFrame(step);
  };
  playheadFrame = requestAnimationFrame(step);
}

// Playing stops at the end point and goes back to the start point.
function keepInside() {
  if (!edVideo.paused && ed.ready && edVideo.currentTime >= ed.outT) {
    edVideo.pause();
    edVideo.currentTime = ed.inT;
  }
}

function togglePlay() {
  if (!ed.name) return;
  if (edVideo.paused) {
    const t = edVideo.currentTime;
    if (t < ed.inT || t >= ed.outT - 0.05) edVideo.currentTime = ed.inT;
    edVideo.play().catch(() => {});
  } else {
    edVideo.pause();
  }
}

function setStart() {
  if (!ed.ready) return;
  ed.inT = trimStart(edVideo.currentTime, ed.outT);
  drawTimeline();
}

function setEnd() {
  if (!ed.ready) return;
  ed.outT = trimEnd(edVideo.currentTime, ed.inT);
  drawTimeline();
}

edVideo.addEventListener('play', () => {
  $('ed-play').textContent = '❚❚';
  if (mixer.ctx) mixer.ctx.resume().catch(() => {});
  watchPlayhead();
  syncSources('play');
});
edVideo.addEventListener('pause', () => {
  $('ed-play').textContent = '▶';
  syncSources('pause');
  suspendMixer();
  drawTimeline();
});
edVideo.addEventListener('timeupdate', () => {
  keepInside();
  drawTimeline();
  if (!edVideo.paused) syncSources('drift');
});
edVideo.addEventListener('seeked', () => {
  drawTimeline();
  syncSources('seek');
});

$('ed-play').addEventListener('click', togglePlay);
$('ed-set-start').addEventListener('click', setStart);
$('ed-set-end').addEventListener('click', setEnd);

// Pressing on a handle drags that end; anywhere else on the timeline moves
// the playhead. The press counts as the first move.
const timeline = $('ed-timeline');
let timelineDrag = null;

function timelineMove(e) {
  if (!timelineDrag || !ed.ready) return;
  const box = timeline.getBoundingClientRect();
  const t = timeAtX(e.clientX, box.left, box.width, edVideo.duration);
  if (timelineDrag.mode === 'in') {
    ed.inT = trimStart(t, ed.outT);
    edVideo.currentTime = ed.inT;
  } else if (timelineDrag.mode === 'out') {
    ed.outT = trimEnd(t, ed.inT);
    edVideo.currentTime = ed.outT;
  } else {
    edVideo.currentTime = t;
  }
  drawTimeline();
}

timeline.addEventListener('pointerdown', (e) => {
  if (!ed.ready || e.button !== 0) return;
  const mode = e.target.id === 'tl-in' ? 'in' : e.target.id === 'tl-out' ? 'out' : 'seek';
  timelineDrag = { mode, element: e.target };
  e.target.setPointerCapture(e.pointerId);
  e.preventDefault();
  timelineMove(e);
});
timeline.addEventListener('pointermove', timelineMove);
const endTimelineDrag = (e) => {
  if (!timelineDrag) return;
  if (timelineDrag.element.hasPointerCapture(e.pointerId)) timelineDrag.element.releasePointerCapture(e.pointerId);
  timelineDrag = null;
};
timeline.addEventListener('pointerup', endTimelineDrag);
timeline.addEventListener('pointercancel', endTimelineDrag);

// Keys reach the editor only when the hotkey field is not capturing them.
function fromInput(e) {
  const el = e.target;
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
}

window.onEditorKey = (e) => {
  if (current !== 'editor' || !ed.name || fromInput(e) || !$('confirm').hidden) return;
  if (e.ctrlKey || e.altKey || e.metaKey) return;
  if (e.code === 'Space' || e.key === ' ') {
    e.preventDefault();
    togglePlay();
  } else if (e.key === '[') {
    setStart();
  } else if (e.key === ']') {
    setEnd();
  } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
    if (!ed.ready) return;
    e.preventDefault();
    const step = e.key === 'ArrowLeft' ? -1 / 30 : 1 / 30;
    edVideo.currentTime = clamp(edVideo.currentTime + step, 0, edVideo.duration);
    drawTimeline();
  }
};

// ------------------------------------------------------------------ crop

function markAspect() {
  for (const b of document.querySelectorAll('#ed-aspects button')) {
    b.classList.toggle('on', b.dataset.aspect === ed.aspect);
  }
}

$('ed-aspects').addEventListener('click', (e) => {
  const b = e.target.closest('button[data-aspect]');
  if (!b || !ed.name) return;
  ed.aspect = b.dataset.aspect;
  markAspect();
  ed.crop = ed.aspect === 'off' || !edVideo.videoWidth ? null
    : defaultCrop(ed.aspect, edVideo.videoWidth, edVideo.videoHeight);
  drawCrop();
});

// Places the crop box and the shaded panels over the shown picture, and
// redraws the timeline (whose summary names the crop size).
function drawCrop() {
  const stage = $('ed-stage');
  const box = $('crop-box');
  const W = edVideo.videoWidth;
  const H = edVideo.videoHeight;
  if (!ed.crop || !W || !H) {
    box.hidden = true;
    stage.classList.remove('cropping');
    drawTimeline();
    return;
  }
  const s = stage.getBoundingClientRect();
  const v = edVideo.getBoundingClientRect();
  const shown = shownRect({ left: v.left - s.left, top: v.top - s.top, width: v.width, height: v.height }, W, H);
  const c = ed.crop;
  const left = shown.x + c.x * shown.scale;
  const top = shown.y + c.y * shown.scale;
  const width = c.w * shown.scale;
  const height = c.h * shown.scale;
  const place = (el, x, y, w, h) => {
    el.style.left = x + 'px';
    el.style.top = y + 'px';
    el.style.width = Math.max(0, w) + 'px';
    el.style.height = Math.max(0, h) + 'px';
  };
  place(box, left, top, width, height);
  place($('shade-top'), shown.x, shown.y, shown.w, top - shown.y);
  place($('shade-bottom'), shown.x, top + height, shown.w, shown.y + shown.h - top - height);
  place($('shade-left'), shown.x, top, left - shown.x, height);
  place($('shade-right'), left + width, top, shown.x + shown.w - left - width, height);
  box.hidden = false;
  stage.classList.add('cropping');
  drawTimeline();
}

let cropDrag = null;

$('crop-box').addEventListener('pointerdown', (e) => {
  if (!ed.crop || e.button !== 0) return;
  const v = edVideo.getBoundingClientRect();
  const shown = shownRect({ left: 0, top: 0, width: v.width, height: v.height }, edVideo.videoWidth, edVideo.videoHeight);
  cropDrag = { mode: e.target.dataset.h || 'move', x: e.clientX, y: e.clientY, c0: Object.assign({}, ed.crop), scale: shown.scale };
  $('crop-box').setPointerCapture(e.pointerId);
  e.preventDefault();
});
$('crop-box').addEventListener('pointermove', (e) => {
  if (!cropDrag || !cropDrag.scale) return;
  const dx = (e.clientX - cropDrag.x) / cropDrag.scale;
  const dy = (e.clientY - cropDrag.y) / cropDrag.scale;
  ed.crop = dragCrop(cropDrag.c0, cropDrag.mode, dx, dy, ASPECT_RATIOS[ed.aspect], edVideo.videoWidth, edVideo.videoHeight);
  drawCrop();
});
const endCropDrag = (e) => {
  if (!cropDrag) return;
  if ($('crop-box').hasPointerCapture(e.pointerId)) $('crop-box').releasePointerCapture(e.pointerId);
  cropDrag = null;
};
$('crop-box').addEventListener('pointerup', endCropDrag);
$('crop-box').addEventListener('pointercancel', endCropDrag);

new ResizeObserver(() => drawCrop()).observe($('ed-stage'));
window.addEventListener('resize', () => drawCrop());

// ----------------------------------------------------------------- mixer

const mixer = { ctx: null, videoGain: null, sources: [], volumes: [1] };

// While nothing plays the audio graph is suspended, so it holds no
// running output stream.
function suspendMixer() {
  if (mixer.ctx && mixer.ctx.state === 'running') mixer.ctx.suspend().catch(() => {});
}

async function setupMixer(name) {
  for (const s of mixer.sources) {
    s.audio.pause();
    s.audio.removeAttribute('src');
    s.audio.load();
    s.gain.disconnect();
    s.node.disconnect();
  }
  mixer.sources = [];
  if (!name) return;
  let list = [];
  try {
    const reply = await gx.call('clipAudio', { name });
    if (reply && Array.isArray(reply.sources)) list = reply.sources;
  } catch (e) {
    list = [];
  }
  if (ed.name !== name) return; // another clip was opened meanwhile
  if (!mixer.ctx) {
    mixer.ctx = new AudioContext();
    mixer.videoGain = mixer.ctx.createGain();
    mixer.ctx.createMediaElementSource(edVideo).connect(mixer.videoGain).connect(mixer.ctx.destination);
    if (edVideo.paused) suspendMixer();
  }
  if (list.length) {
    mixer.videoGain.gain.value = 0;
    mixer.sources = list.map((src) => {
      const audio = new Audio();
      audio.crossOrigin = 'anonymous';
      audio.preload = 'auto';
      audio.src = CLIP_URL + src.url;
      const node = mixer.ctx.createMediaElementSource(audio);
      const gain = mixer.ctx.createGain();
      node.connect(gain).connect(mixer.ctx.destination);
      return { name: String(src.name), offset: Number(src.offset) || 0, audio, node, gain };
    });
    mixer.volumes = list.map(() => 1);
    $('mix-hint').textContent = 'Adjust each source. Changes are heard right away and applied on export.';
  } else {
    mixer.videoGain.gain.value = 1;
    mixer.volumes = [1];
    $('mix-hint').textContent = 'This clip has one combined audio track. Clips saved with several audio devices get a slider per device.';
  }
  drawMixer();
  if (!edVideo.paused) syncSources('play');
}

function applyVolume(i) {
  const gain = mixer.sources.length ? mixer.sources[i].gain : mixer.videoGain;
  gain.gain.value = mixer.volumes[i];
}

function drawMixer() {
  const names = mixer.sources.length ? mixer.sources.map((s) => s.name) : ['Clip audio'];
  $('mix-rows').innerHTML = names.map((name, i) => {
    const pct = Math.round(mixer.volumes[i] * 100);
    return '<div class="mix-row" data-i="' + i + '"><div class="mix-name" title="' + esc(name) + '">' + esc(name) + '</div>' +
      '<input type="range" class="slider" min="0" max="200" step="1" value="' + pct + '">' +
      '<span class="mix-pct" title="Reset to 100%">' + pct + '%</span></div>';
  }).join('');
}

$('mix-rows').addEventListener('input', (e) => {
  const row = e.target.closest('.mix-row');
  if (!row || e.target.type !== 'range') return;
  const i = Number(row.dataset.i);
  mixer.volumes[i] = Number(e.target.value) / 100;
  applyVolume(i);
  row.querySelector('.mix-pct').textContent = Math.round(mixer.volumes[i] * 100) + '%';
});

$('mix-rows').addEventListener('click', (e) => {
  const row = e.target.closest('.mix-row');
  if (!row || !e.target.classList.contains('mix-pct')) return;
  const i = Number(row.dataset.i);
  mixer.volumes[i] = 1;
  applyVolume(i);
  drawMixer();
});

// Keeps each per-source player at the video's time less its offset.
function syncSources(why) {
  if (!mixer.sources.length) return;
  const t = edVideo.currentTime;
  if (why === 'play' && mixer.ctx) mixer.ctx.resume().catch(() => {});
  for (const s of mixer.sources) {
    const target = Math.max(0, t - s.offset);
    if (why === 'pause') {
      s.audio.pause();
    } else if (why === 'drift') {
      if (Math.abs(s.audio.currentTime - target) > 0.08) s.audio.currentTime = target;
      if (s.audio.paused) s.audio.play().catch(() => {});
    } else {
      s.audio.currentTime = target;
      if (why === 'play') s.audio.play().catch(() => {});
    }
  }
}

// ---------------------------------------------------------------- export

async function startExport() {
  if (!ed.name || !ed.ready || ed.exporting) return;
  edVideo.pause();
  ed.exporting = true;
  $('ed-export').disabled = true;
  $('ed-progress').hidden = false;
  $('ed-progress').classList.remove('failed');
  $('ed-progress-bar').style.width = '0%';
  const text = $('ed-progress-text');
  text.textContent = 'Exporting…';
  try {
    const result = await gx.call('export', {
      name: ed.name,
      outName: $('ed-name').value,
      start: ed.inT,
      end: ed.outT,
      crop: ed.crop ? Object.assign({}, ed.crop) : null,
      volumes: mixer.volumes.slice(),
    }, { withNote: true });
    const out = result.data;
    $('ed-progress-bar').style.width = '100%';
    // A note (such as a clip that ends early) comes before the result.
    text.innerHTML = (result.note ? '<span id="ed-note">' + esc(result.note) + '</span> ' : '') +
      'Saved as <b>' + esc(out) + '</b> · <a class="link" id="ed-show" href="#" role="button">Show in folder</a>';
    $('ed-show').addEventListener('click', (e) => {
      e.preventDefault();
      gx.call('showClip', { name: String(out) }).catch((err) => toast(err.message));
    });
    toast('Exported ' + out + (result.note ? '. ' + result.note : ''));
    if (current === 'clips') loadClips();
  } catch (e) {
    $('ed-progress').classList.add('failed');
    text.textContent = e.message;
    toast('Export failed: ' + e.message);
    setTimeout(checkEditorClip, 0); // once the export is over
  } finally {
    ed.exporting = false;
    $('ed-export').disabled = !ed.ready;
  }
}

window.onExportProgress = (progress) => {
  if (!ed.exporting) return;
  const pct = Math.round(clamp(Number(progress) || 0, 0, 1) * 100);
  $('ed-progress-bar').style.width = pct + '%';
  $('ed-progress-text').textContent = 'Exporting… ' + pct + '%';
};

$('ed-export').addEventListener('click', startExport);
$('ed-name').addEventListener('keydown', (e) => {
  if (e.key === 'Enter') {
    e.preventDefault();
    startExport();
  }
});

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

// Asks `question` with buttons [value, label, style] before Cancel;
// resolves the chosen value, or 'cancel'. The first choice has the focus.
function choiceDialog(question, choices) {
  if (confirmAnswer) confirmAnswer('cancel');
  $('confirm-text').textContent = question;
  const [first, second] = choices;
  const yes = $('confirm-yes');
  yes.textContent = first[1];
  yes.className = 'btn ' + (first[2] || '');
  yes.dataset.value = first[0];
  const alt = $('confirm-alt');
  alt.hidden = !second;
  if (second) {
    alt.textContent = second[1];
    alt.className = 'btn ' + (second[2] || '');
    alt.dataset.value = second[0];
  }
  $('confirm').hidden = false;
  yes.focus();
  return new Promise((resolve) => {
    confirmAnswer = (value) => {
      confirmAnswer = null;
      $('confirm').hidden = true;
      resolve(value);
    };
  });
}

// Asks `question`; resolves true for the confirm button, false otherwise.
async function confirmDialog(question, confirmText) {
  return (await choiceDialog(question, [['yes', confirmText || 'Delete', 'danger']])) === 'yes';
}

$('confirm-yes').addEventListener('click', () => confirmAnswer && confirmAnswer($('confirm-yes').dataset.value));
$('confirm-alt').addEventListener('click', () => confirmAnswer && confirmAnswer($('confirm-alt').dataset.value));
$('confirm-no').addEventListener('click', () => confirmAnswer && confirmAnswer('cancel'));
$('confirm').addEventListener('click', (e) => {
  if (e.target === $('confirm') && confirmAnswer) confirmAnswer('cancel');
});
$('confirm').addEventListener('keydown', (e) => {
  if (e.key === 'Escape' && confirmAnswer) {
    e.preventDefault();
    confirmAnswer('cancel');
  }
});

// ---------------------------------------------------------------- start

showSection(current);
gx.call('getState')
  .then(applyState, () => {})
  .then(loadClips);
