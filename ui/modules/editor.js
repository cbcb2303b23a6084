// The editor: opening a clip, closing it when it goes away, and drawing the
// timeline.

import { $, fmtTime, stripMp4, CLIP_URL } from './helpers.js';
import { ed, edVideo } from './editor-state.js';
import { gx } from './messages.js';
import { toast } from './toast.js';
import { go } from './navigation.js';
import { clamp } from './trim-crop.js';
import { markAspect, drawCrop } from './crop.js';
import { suspendMixer, setupMixer } from './mixer.js';

function duration() {
  const d = edVideo.duration;
  return Number.isFinite(d) && d > 0 ? d : 1;
}

export function openEditor(name) {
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

export function pauseEditor() {
  edVideo.pause();
  suspendMixer();
}

// The clip open in the editor went away (deleted, or the clips folder
// changed): the editor closes and says why.
export function closeEditor(name) {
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
export async function checkEditorClip() {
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

export function drawTimeline() {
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
