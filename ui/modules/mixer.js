// The editor's audio levels: one slider and one "In the mix" box per
// recorded source, heard at once and handed to the export. A source the
// clip was saved without in its mix starts unticked.

import { $, esc, CLIP_URL } from './helpers.js';
import { gx } from './messages.js';
import { ed, edVideo } from './editor-state.js';

export const mixer = { ctx: null, videoGain: null, sources: [], volumes: [1], inMix: [true] };

// While nothing plays the audio graph is suspended, so it holds no
// running output stream.
export function suspendMixer() {
  if (mixer.ctx && mixer.ctx.state === 'running') mixer.ctx.suspend().catch(() => {});
}

export async function setupMixer(name) {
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
    mixer.inMix = list.map((src) => src.inMix !== false);
    mixer.sources.forEach((s, i) => applyVolume(i));
    $('mix-hint').textContent = 'Adjust each source. Changes are heard right away and applied on export.';
  } else {
    mixer.videoGain.gain.value = 1;
    mixer.volumes = [1];
    mixer.inMix = [true];
    $('mix-hint').textContent = 'This clip has one combined audio track. Clips saved with several audio devices get a slider per device.';
  }
  drawMixer();
  if (!edVideo.paused) syncSources('play');
}

// What is heard is the mix: a source left out of it is silent here.
function applyVolume(i) {
  const gain = mixer.sources.length ? mixer.sources[i].gain : mixer.videoGain;
  gain.gain.value = mixer.inMix[i] ? mixer.volumes[i] : 0;
}

function drawMixer() {
  const several = mixer.sources.length > 0;
  const names = several ? mixer.sources.map((s) => s.name) : ['Clip audio'];
  $('mix-rows').innerHTML = names.map((name, i) => {
    const pct = Math.round(mixer.volumes[i] * 100);
    const box = several
      ? '<label class="mix-in" title="Heard in the exported clip\'s mix. Its own track keeps it either way.">' +
        '<input type="checkbox"' + (mixer.inMix[i] ? ' checked' : '') + '><span>In the mix</span></label>'
      : '<span></span>';
    return '<div class="mix-row' + (mixer.inMix[i] ? '' : ' left-out') + '" data-i="' + i + '"><div class="mix-name" title="' + esc(name) + '">' + esc(name) + '</div>' +
      box +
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

$('mix-rows').addEventListener('change', (e) => {
  const row = e.target.closest('.mix-row');
  if (!row || e.target.type !== 'checkbox') return;
  const i = Number(row.dataset.i);
  mixer.inMix[i] = e.target.checked;
  applyVolume(i);
  row.classList.toggle('left-out', !e.target.checked);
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
export function syncSources(why) {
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
