// The settings controls: a change is sent to the native side, asking first
// when it would throw the buffered replay away.

import { $, fmtLen } from './helpers.js';
import { gx } from './messages.js';
import { toast } from './toast.js';
import { choiceDialog } from './dialogs.js';
import { S, applyState } from './state.js';
import { sliderSettled } from './sliders.js';

// Whether going from settings `a` to `b` starts a new recording (the
// native side's rule: any recording value, or which sources, not volumes).
const RECORDING_KEYS = ['clip_seconds', 'fps', 'codec', 'bitrate_kbps', 'monitor', 'output_height',
  'separate_audio_tracks', 'audio_bitrate_kbps', 'replay_storage'];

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
export async function setConfig(patch) {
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

export function showQuality() {
  if (!S) return;
  const m = Number($('quality').value);
  const eff = S.effectiveClipSeconds;
  $('quality-label').textContent = m + ' Mbps';
  const where = S.config.replay_storage === 'disk' ? ' MB of disk space' : ' MB of RAM';
  $('quality-hint').textContent = 'Higher looks better and uses more ' +
    (S.config.replay_storage === 'disk' ? 'disk space' : 'memory') + ': about ' +
    Math.round(m * eff / 8) + where + ' for a ' + fmtLen(eff) + ' replay.';
}

// ------------------------------------------------------ settings controls

// Memory keeps 5 minutes at most: a longer replay is offered on disk.
$('lengths').addEventListener('click', async (e) => {
  const b = e.target.closest('button[data-seconds]');
  if (!b || !S) return;
  const seconds = Number(b.dataset.seconds);
  if (seconds <= 300 || S.config.replay_storage === 'disk') {
    setConfig({ clip_seconds: seconds });
    return;
  }
  const answer = await choiceDialog('Memory keeps up to 5 minutes. Keep a ' + fmtLen(seconds) +
    ' replay on disk instead?', [['disk', 'Keep it on disk', 'primary'], ['memory', 'Keep 5 minutes in memory', '']]);
  if (answer === 'disk') setConfig({ clip_seconds: seconds, replay_storage: 'disk' });
  else if (answer === 'memory') setConfig({ clip_seconds: 300 });
});

$('storage').addEventListener('click', (e) => {
  const b = e.target.closest('button[data-storage]');
  if (!b || !S || b.dataset.storage === S.config.replay_storage) return;
  // Memory holds 5 minutes at most.
  const patch = { replay_storage: b.dataset.storage };
  if (patch.replay_storage === 'memory' && S.config.clip_seconds > 300) patch.clip_seconds = 300;
  setConfig(patch);
});

$('save-previous-replay').addEventListener('click', async () => {
  try {
    await gx.call('savePreviousReplay');
    toast('Saving the replay from before the crash…');
    $('previous-replay').hidden = true;
  } catch (err) {
    toast(err.message);
  }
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
