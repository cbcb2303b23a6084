// The Clips page: the cards of the clips folder, their actions, and the
// one media element that plays the hovered card.

import { $, esc, fmtTime, fmtSize, stripMp4, CLIP_URL } from './helpers.js';
import { handlers, gx } from './messages.js';
import { toast } from './toast.js';
import { confirmDialog } from './dialogs.js';
import { S, words } from './state.js';
import { current } from './navigation.js';
import { inView, posterUrl, forgetPoster, schedulePosters, thumbWatcher, pictureKeeper } from './posters.js';
import { ed } from './editor-state.js';
import { openEditor, closeEditor } from './editor.js';
import { refreshFolderUse } from './replay-extras.js';

let clips = [];
let clipsLoad = 0;
const cardClip = new WeakMap(); // card element -> its clip

const dateTime = new Intl.DateTimeFormat(undefined, {
  year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric',
});

function clipKey(clip) {
  return String(clip.name) + '\n' + clip.size + '\n' + clip.modified;
}

// The library owns at most one media element: the player of the hovered card.
export let libVideo = null;
export let libUse = null; // { kind: 'hover', thumb }

export function releaseLibraryVideo() {
  if (!libVideo) return;
  const video = libVideo;
  libVideo = null;
  libUse = null;
  video.pause();
  video.removeAttribute('src');
  video.load();
  video.remove();
}

function takeLibraryVideo(kind, thumb) {
  releaseLibraryVideo();
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.className = kind;
  libVideo = video;
  libUse = { kind, thumb };
  // Above the poster, below the badge.
  thumb.insertBefore(video, thumb.querySelector('.play-hint'));
  return video;
}

handlers.clipSaved = () => {
  if (current === 'clips') loadClips();
  refreshFolderUse();
};

export async function loadClips() {
  const token = ++clipsLoad;
  let list;
  try {
    list = await gx.call('listClips');
  } catch (e) {
    return;
  }
  if (token !== clipsLoad || !Array.isArray(list)) return;
  renderClips(list);
  if (ed.name && !list.some((c) => c.name === ed.name)) closeEditor(ed.name);
}

// A card's title: the name, whose end is cut off when it is too long, and
// an export's "(edit)" suffix (with its number), which always shows.
function nameHtml(name) {
  const shown = stripMp4(name);
  const suffix = / \(edit\)(?: \(\d+\))?$/.exec(shown);
  const stem = suffix ? shown.slice(0, suffix.index) : shown;
  return '<span class="clip-stem">' + esc(stem) + '</span>' +
    (suffix ? '<span class="clip-suffix">' + esc(suffix[0]) + '</span>' : '');
}

function newCard(clip) {
  const name = String(clip.name);
  const card = document.createElement('div');
  card.className = 'clip';
  card.dataset.key = clipKey(clip);
  card.innerHTML =
    '<div class="thumb" data-key="' + esc(clipKey(clip)) + '" data-src="' + esc(CLIP_URL + encodeURIComponent(name)) +
    '" data-poster="' + esc(posterUrl(clip)) + '">' +
    '<span class="play-hint" aria-hidden="true"></span><span class="badge"></span></div>' +
    '<div class="clip-meta"><div class="clip-name" title="' + esc(name) + '">' + nameHtml(name) + '</div>' +
    '<div class="clip-info">' + esc(dateTime.format(new Date(clip.modified * 1000))) + ' · ' +
    esc(fmtSize(clip.size)) + '</div></div>' +
    '<div class="clip-actions"><button class="btn sm" type="button" data-act="edit">Edit</button>' +
    '<button class="btn sm" type="button" data-act="show">Show in folder</button>' +
    '<button class="btn sm push" type="button" data-act="delete">Delete</button></div>' +
    // A pin on the card's corner: "Keep", which the folder's cleanup honours.
    '<button class="star" type="button" data-act="keep" aria-pressed="false" title="Keep: the clips folder\'s cleanup never moves it">★</button>';
  const thumb = card.firstChild;
  thumbWatcher.observe(thumb);
  pictureKeeper.observe(thumb);
  return card;
}

// Shows `list` keeping the cards already shown: a new clip adds one card,
// a deleted one removes its card, and no poster is drawn twice.
function renderClips(list) {
  const grid = $('clip-grid');
  const empty = !list.length;
  $('clips-empty').hidden = !empty;
  const n = list.length;
  $('clips-sub').textContent = empty ? 'Your saved replays'
    : n + ' clip' + (n === 1 ? '' : 's') + ' in ' + (S ? S.clipsDir : '');
  const kept = new Map();
  for (const card of grid.children) kept.set(card.dataset.key, card);
  clips = list;
  let at = grid.firstElementChild;
  for (const clip of list) {
    const key = clipKey(clip);
    let card = kept.get(key);
    if (card) kept.delete(key);
    else card = newCard(clip);
    cardClip.set(card, clip);
    showClipExtras(card, clip);
    if (card === at) at = at.nextElementSibling;
    else grid.insertBefore(card, at);
  }
  for (const card of kept.values()) {
    const thumb = card.querySelector('.thumb');
    if (libUse && libUse.thumb === thumb) releaseLibraryVideo();
    thumbWatcher.unobserve(thumb);
    pictureKeeper.unobserve(thumb);
    inView.delete(thumb);
    forgetPoster(card.dataset.key);
    card.remove();
  }
  schedulePosters();
  renderChips(list);
}

// The star, and the application the clip was saved from.
function showClipExtras(card, clip) {
  const star = card.querySelector('.star');
  star.setAttribute('aria-pressed', clip.keep ? 'true' : 'false');
  star.classList.toggle('on', !!clip.keep);
  card.dataset.app = typeof clip.app === 'string' ? clip.app : '';
  card.hidden = appFilter !== '' && card.dataset.app !== appFilter;
}

export function clipByName(name) {
  return clips.find((c) => c.name === name);
}

// "All" and one chip per application, newest first; the chosen one filters the cards.
let appFilter = '';
function renderChips(list) {
  const apps = [];
  for (const clip of list) {
    if (typeof clip.app === 'string' && clip.app && !apps.includes(clip.app)) apps.push(clip.app);
  }
  if (appFilter && !apps.includes(appFilter)) {
    appFilter = '';
    for (const card of grid.children) card.hidden = false;
  }
  const chips = $('app-chips');
  chips.hidden = !apps.length;
  chips.innerHTML = apps.length ? ['', ...apps].map((app) =>
    '<button type="button" class="chip' + (app === appFilter ? ' on' : '') + '" data-app="' + esc(app) + '">' +
    esc(app || 'All') + '</button>').join('') : '';
  showLibraryBar();
}

export function showLibraryBar() {
  $('lib-bar').hidden = $('app-chips').hidden && $('folder-use').hidden;
}

$('app-chips').addEventListener('click', (e) => {
  const chip = e.target.closest('.chip');
  if (!chip) return;
  appFilter = chip.dataset.app;
  for (const b of $('app-chips').children) b.classList.toggle('on', b === chip);
  for (const card of grid.children) card.hidden = appFilter !== '' && card.dataset.app !== appFilter;
  schedulePosters();
});

function clipOf(el) {
  const card = el.closest('.clip');
  return card ? cardClip.get(card) : undefined;
}

const grid = $('clip-grid');

grid.addEventListener('click', async (e) => {
  const clip = clipOf(e.target);
  if (!clip) return;
  const action = e.target.closest('[data-act]');
  if (action && action.dataset.act === 'keep') {
    const keep = !clip.keep;
    try {
      await gx.call('setKeep', { name: clip.name, keep });
      clip.keep = keep;
      showClipExtras(action.closest('.clip'), clip);
    } catch (err) {
      toast(err.message);
    }
  } else if (e.target.closest('.thumb') || (action && action.dataset.act === 'edit')) {
    openEditor(clip.name);
  } else if (action && action.dataset.act === 'show') {
    gx.call('showClip', { name: clip.name }).catch((err) => toast(err.message));
  } else if (action && action.dataset.act === 'delete') {
    if (!(await confirmDialog('Move "' + clip.name + '" to ' + words().bin + '?', 'Delete'))) return;
    const thumb = action.closest('.clip').querySelector('.thumb');
    if (libUse && libUse.thumb === thumb) releaseLibraryVideo();
    try {
      await gx.call('deleteClip', { name: clip.name });
    } catch (err) {
      toast(err.message);
    }
    loadClips();
  }
});

// Hover plays the card in the library's one media element; leaving
// releases it (and its decoder and audio stream) at once.
grid.addEventListener('mouseover', (e) => {
  const thumb = e.target.closest('.thumb');
  if (!thumb || thumb.contains(e.relatedTarget)) return;
  if (libUse && libUse.kind === 'hover' && libUse.thumb === thumb) return;
  const video = takeLibraryVideo('hover', thumb);
  video.preload = 'auto';
  video.addEventListener('loadedmetadata', () => {
    if (Number.isFinite(video.duration)) {
      thumb.querySelector('.badge').textContent = fmtTime(video.duration).replace(/\.\d$/, '');
    }
  });
  video.addEventListener('playing', () => video.classList.add('on'));
  video.src = thumb.dataset.src + '#t=0.5';
  video.play().catch(() => {});
});

grid.addEventListener('mouseout', (e) => {
  const thumb = e.target.closest('.thumb');
  if (!thumb || thumb.contains(e.relatedTarget)) return;
  if (libUse && libUse.kind === 'hover' && libUse.thumb === thumb) {
    releaseLibraryVideo();
    schedulePosters();
  }
});

$('open-folder').addEventListener('click', () => gx.call('openFolder').catch((e) => toast(e.message)));
