// Which page is shown (`current`), and going from one to another.

import { $ } from './helpers.js';
import { handlers } from './messages.js';
import { refreshStatus } from './status.js';
import { syncMeters } from './meters.js';
import { syncApplications } from './devices.js';
import { releaseLibraryVideo, loadClips } from './library.js';
import { ed } from './editor-state.js';
import { pauseEditor, checkEditorClip } from './editor.js';

export let current = 'clips';

handlers.navigate = (msg) => go(msg.page);

export function showSection(name) {
  for (const section of document.querySelectorAll('main > section.page')) {
    section.hidden = section.id !== 'page-' + name;
  }
  for (const item of document.querySelectorAll('.nav-item')) {
    item.classList.toggle('active', item.dataset.page === name);
  }
}

export function go(name) {
  if (typeof name !== 'string') return;
  const section = document.getElementById('page-' + name);
  if (!section || !section.matches('main > section.page')) return;
  const changed = current !== name;
  current = name;
  showSection(name);
  if (changed) $('main').scrollTop = 0;
  if (name === 'clips') loadClips();
  if (name !== 'clips') releaseLibraryVideo();
  syncMeters();
  syncApplications(name === 'audio' && !document.hidden);
  if (name !== 'editor') pauseEditor();
  else if (ed.name) checkEditorClip();
}

// Nothing polls or plays while the window is hidden or minimised.
document.addEventListener('visibilitychange', () => {
  syncMeters();
  syncApplications(current === 'audio' && !document.hidden);
  if (document.hidden) releaseLibraryVideo();
  else refreshStatus();
});

document.addEventListener('click', (e) => {
  const target = e.target.closest('[data-page], [data-goto]');
  if (!target) return;
  e.preventDefault();
  go(target.dataset.page || target.dataset.goto);
});
