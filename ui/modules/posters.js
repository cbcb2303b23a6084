// The cards' posters: asked for while in view, drawn while near it.

import { $, fmtTime, CLIP_URL } from './helpers.js';
import { current } from './navigation.js';

// Posters are still pictures the native side makes (one frame near each
// clip's start, cached beside the clip): each card version is asked for
// while its card is in view, a few at a time, and the last posterKeep
// drawn are kept, so scrolling back nearby costs nothing while a library of
// thousands holds no more than those.
export const posters = new Map(); // clipKey -> { url, duration } ('' url: none), least recently drawn first
const postersAsked = new Set(); // clipKeys being fetched
export const inView = new Set(); // thumbs on the screen

const POSTER_SLOTS = 3;
const POSTER_TRIES = 3;
export let posterKeep = 120; // a test lowers it

export function setPosterKeep(n) {
  posterKeep = n;
}

// Marks `key`'s poster as just drawn and lets the longest undrawn ones go
// (never one near the view; a clip without a picture stays remembered).
function keepPoster(key, poster) {
  posters.delete(key);
  posters.set(key, poster);
  for (const [k, p] of posters) {
    if (posters.size <= posterKeep) break;
    if (!p.url || document.querySelector('#clip-grid .thumb[data-near][data-key="' + CSS.escape(k) + '"]')) continue;
    forgetPoster(k);
  }
}

export function posterUrl(clip) {
  return CLIP_URL + '.poster/' + encodeURIComponent(String(clip.name)) +
    '?v=' + encodeURIComponent(clip.size + '-' + clip.modified);
}

function showPoster(thumb, poster) {
  if (!poster) return;
  if (poster.url) {
    let img = thumb.querySelector('img');
    if (!img) {
      img = document.createElement('img');
      img.alt = '';
      img.decoding = 'async';
      thumb.prepend(img);
    }
    if (img.getAttribute('src') !== poster.url) img.src = poster.url;
  } else {
    thumb.classList.add('no-poster');
  }
  if (Number.isFinite(poster.duration) && poster.duration > 0) {
    thumb.querySelector('.badge').textContent = fmtTime(poster.duration).replace(/\.\d$/, '');
  }
}

export function forgetPoster(key) {
  const poster = posters.get(key);
  if (poster && poster.url) URL.revokeObjectURL(poster.url);
  posters.delete(key);
}

function nextPosterThumb() {
  for (const thumb of inView) {
    if (!thumb.isConnected) {
      inView.delete(thumb);
      continue;
    }
    const key = thumb.dataset.key;
    if (!posters.has(key) && !postersAsked.has(key) && !(Number(thumb.dataset.tries) >= POSTER_TRIES)) {
      return thumb;
    }
  }
  return null;
}

// Asks for the posters of the cards in view that have none yet.
export function schedulePosters() {
  if (current !== 'clips' || document.hidden) return;
  while (postersAsked.size < POSTER_SLOTS) {
    const thumb = nextPosterThumb();
    if (!thumb) return;
    askPoster(thumb);
  }
}

async function askPoster(thumb) {
  const key = thumb.dataset.key;
  postersAsked.add(key);
  let poster = null;
  try {
    const response = await fetch(thumb.dataset.poster);
    const duration = parseFloat(response.headers.get('X-Clip-Duration'));
    // A clip the native side cannot picture (damaged, not a video) keeps
    // its plain tile for good; a failed transfer is asked again later.
    poster = response.ok ? { url: URL.createObjectURL(await response.blob()), duration } : { url: '', duration: NaN };
  } catch (e) {
    thumb.dataset.tries = String((Number(thumb.dataset.tries) || 0) + 1);
  } finally {
    postersAsked.delete(key);
  }
  if (poster) {
    const stillShown = [...document.querySelectorAll('#clip-grid .thumb')].filter((t) => t.dataset.key === key);
    if (stillShown.length) {
      keepPoster(key, poster);
      for (const t of stillShown) if (t.dataset.near) showPoster(t, poster);
    } else if (poster.url) {
      URL.revokeObjectURL(poster.url);
    }
  }
  setTimeout(schedulePosters, poster ? 0 : 2000);
}

export const thumbWatcher = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    if (entry.isIntersecting) inView.add(entry.target);
    else inView.delete(entry.target);
  }
  schedulePosters();
}, { root: $('main') });

// Only cards within a screen or two of the view hold a picture: the web
// view keeps every drawn image decoded, so a long library scrolled end to
// end would otherwise keep hundreds of them. The image's address is taken
// away (which lets the picture go at once, where a removed element would
// hold it until garbage collection); the fetched poster stays, so a card
// scrolled back draws it again without asking the native side.
export const pictureKeeper = new IntersectionObserver((entries) => {
  for (const entry of entries) {
    const thumb = entry.target;
    if (entry.isIntersecting) {
      thumb.dataset.near = '1';
      const poster = posters.get(thumb.dataset.key);
      if (poster) {
        keepPoster(thumb.dataset.key, poster);
        showPoster(thumb, poster);
      }
    } else {
      delete thumb.dataset.near;
      const img = thumb.querySelector('img');
      if (img) img.removeAttribute('src');
    }
  }
}, { root: $('main'), rootMargin: '150% 0px' });
