// The Audio page's device list: which devices are recorded, at what volume.

import { $, esc } from './helpers.js';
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

function sourceIndex(id) {
  return S ? S.config.audio_sources.findIndex((s) => s.id === id) : -1;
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
