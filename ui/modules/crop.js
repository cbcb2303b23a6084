// The editor's crop box over the picture.

import { $ } from './helpers.js';
import { ASPECT_RATIOS, defaultCrop, dragCrop, shownRect } from './trim-crop.js';
import { ed, edVideo } from './editor-state.js';
import { drawTimeline } from './editor.js';

export function markAspect() {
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
export function drawCrop() {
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
