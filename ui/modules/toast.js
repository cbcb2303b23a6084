// The short message that shows at the bottom of the window and fades.

import { $ } from './helpers.js';

let toastTimer = null;

export function toast(text) {
  const el = $('toast');
  el.textContent = text;
  el.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => el.classList.remove('show'), 2200);
}
