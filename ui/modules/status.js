// The recorder's status line in the sidebar, with the Video page's notes
// that follow it, and the Save replay button below it.

import { $ } from './helpers.js';
import { handlers, gx } from './messages.js';
import { toast } from './toast.js';
import { S } from './state.js';
import { renderDevices } from './devices.js';

// The recorder's status line, pushed by the native side when it changes.
handlers.status = (msg) => {
  if (!S || typeof msg.status !== 'string') return;
  S.status = msg.status;
  S.bufferedSeconds = Number(msg.bufferedSeconds) || 0;
  S.sustainedFps = Number(msg.sustainedFps) || 0;
  // Told only while a source is not recorded.
  const sources = Array.isArray(msg.audioSources) ? msg.audioSources : undefined;
  if (JSON.stringify(sources) !== JSON.stringify(S.audioSources)) {
    S.audioSources = sources;
    renderDevices();
  }
  showStatus(S.status);
  showFpsNote();
  scheduleStatus();
};

// The recorder's status line; the dot pulses a few times when it changes
// and then rests, so an idle window paints nothing.
export function showStatus(status) {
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
export function showFpsNote() {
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


// The native side pushes the status line when it changes; while the
// recorder starts, the line is also asked again every second until the
// start is over (an event lost with a closed window changes nothing), and
// whenever the window is shown.
let statusTimer = null;

export function scheduleStatus() {
  clearTimeout(statusTimer);
  if (!S || !/^Starting/.test(S.status || '')) return;
  statusTimer = setTimeout(refreshStatus, 1000);
}

export async function refreshStatus() {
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

$('save-replay').addEventListener('click', () => {
  gx.call('saveClip').then(() => toast('Saving replay…'), (e) => toast(e.message));
});
