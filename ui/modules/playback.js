// The editor's playback and trimming: play and pause, set start and end,
// the timeline's handles and the editor's keys.

import { $ } from './helpers.js';
import { current } from './navigation.js';
import { clamp, trimStart, trimEnd, timeAtX } from './trim-crop.js';
import { ed, edVideo } from './editor-state.js';
import { drawTimeline } from './editor.js';
import { mixer, suspendMixer, syncSources } from './mixer.js';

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
