// Capturing a new Save replay hotkey from a key press.

import { $ } from './helpers.js';
import { S } from './state.js';
import { setConfig } from './settings.js';

export let capturing = false;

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
export function hotkeyFor(e) {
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
