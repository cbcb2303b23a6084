// The Audio page's level meters.

import { gx } from './messages.js';
import { S } from './state.js';
import { current } from './navigation.js';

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

// The device rows just drawn, each with its meter's cover and source.
export function setMeterBars(bars) {
  meterBars = bars;
}

export function levelOf(v) {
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
export function drawMeters() {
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
export function syncMeters() {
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
