// Small helpers every part of the page uses: element lookup, markup
// escaping, the texts of times, sizes and lengths, and where clip media lives.

export const $ = (id) => document.getElementById(id);

export function esc(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// Minutes and seconds with tenths: 65.25 gives 1:05.3. Rounded to tenths
// before splitting, so 59.96 reads 1:00.0 rather than 0:60.0.
export function fmtTime(t) {
  if (!Number.isFinite(t) || t < 0) t = 0;
  const tenths = Math.round(t * 10);
  const m = Math.floor(tenths / 600);
  const s = ((tenths - m * 600) / 10).toFixed(1).padStart(4, '0');
  return m + ':' + s;
}

export function fmtSize(bytes) {
  if (bytes > 1e9) return (bytes / 1e9).toFixed(1) + ' GB';
  // A short export is a few hundred kB, not "0 MB".
  if (bytes < 999500) return Math.round(bytes / 1e3) + ' kB';
  return Math.round(bytes / 1e6) + ' MB';
}

// The replay length as the tray says it: 45s, 90s, 2 min.
export function fmtLen(seconds) {
  if (seconds >= 60 && seconds % 60 === 0) return seconds / 60 + ' min';
  return seconds + 's';
}

export function stripMp4(name) {
  return name.replace(/\.mp4$/i, '');
}

// Clip media lives beside the page's own origin: app://localhost serves the
// page and clip://localhost the clips; on hosts that map protocols to
// http://{name}.localhost the same rule swaps the leading "app." of the host.
export function clipBaseFor(loc) {
  if (loc.protocol === 'app:') return 'clip://' + loc.host + '/';
  if ((loc.protocol === 'http:' || loc.protocol === 'https:') && /^app\./.test(loc.host)) {
    return loc.protocol + '//clip.' + loc.host.slice(4) + '/';
  }
  return 'http://clip.localhost/';
}

// A host whose media player cannot read its clip protocol (WebKitGTK) names
// the address that serves the same clips in the bridge.
export const CLIP_URL =
  window.ipc && typeof window.ipc.clipBase === 'string' ? window.ipc.clipBase : clipBaseFor(location);
