// Exporting the trimmed and cropped clip, with its progress.

import { $, esc } from './helpers.js';
import { handlers, gx } from './messages.js';
import { toast } from './toast.js';
import { clamp } from './trim-crop.js';
import { ed, edVideo } from './editor-state.js';
import { checkEditorClip } from './editor.js';
import { mixer } from './mixer.js';
import { exportTargetMb, showExportSize } from './replay-extras.js';

export async function startExport() {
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
      inMix: mixer.sources.length ? mixer.inMix.slice() : null,
      maxMb: exportTargetMb(),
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
    showExportSize(String(out));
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

handlers.exportProgress = (msg) => {
  if (typeof window.onExportProgress === 'function') window.onExportProgress(msg.progress);
};
