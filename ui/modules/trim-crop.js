// The editor's trim and crop arithmetic, kept free of the page so it can be
// checked alone.

const MIN_KEPT = 0.5; // seconds
const MIN_CROP = 64; // pixels
export const ASPECT_RATIOS = { off: null, free: null, '16:9': 16 / 9, '9:16': 9 / 16, '1:1': 1, '4:5': 4 / 5 };

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// "Set start" and "Set end": the kept part stays at least half a second long.
export function trimStart(t, outT) {
  return Math.min(t, outT - MIN_KEPT);
}
export function trimEnd(t, inT) {
  return Math.max(t, inT + MIN_KEPT);
}

// The clip time under a pointer at `x` over a timeline from `left`, `width` wide.
export function timeAtX(x, left, width, duration) {
  return clamp(width > 0 ? (x - left) / width : 0, 0, 1) * duration;
}

// Even sizes and positions, at least 64 pixels, inside the W by H frame.
export function makeEven(c, W, H) {
  const w = Math.max(MIN_CROP, Math.min(W, Math.round(c.w / 2) * 2));
  const h = Math.max(MIN_CROP, Math.min(H, Math.round(c.h / 2) * 2));
  const x = Math.max(0, Math.min(W - w, Math.round(c.x / 2) * 2));
  const y = Math.max(0, Math.min(H - h, Math.round(c.y / 2) * 2));
  return { x, y, w, h };
}

// The centred crop an aspect starts with; null for "off".
export function defaultCrop(aspect, W, H) {
  let w;
  let h;
  if (aspect === 'free') {
    w = Math.round(0.8 * W);
    h = Math.round(0.8 * H);
  } else {
    const r = ASPECT_RATIOS[aspect];
    if (!r) return null;
    if (W / H > r) {
      w = Math.round(H * r);
      h = H;
    } else {
      w = W;
      h = Math.round(W / r);
    }
  }
  return makeEven({ x: (W - w) / 2, y: (H - h) / 2, w, h }, W, H);
}

// The crop after dragging by dx, dy video pixels from c0: "move" inside the
// box, or one of the corners "nw", "ne", "sw", "se". A fixed ratio r keeps
// w / h. A corner dragged inward stops at the smallest size with its
// opposite edges where they were.
export function dragCrop(c0, mode, dx, dy, r, W, H) {
  let { x, y, w, h } = c0;
  if (mode === 'move') {
    x += dx;
    y += dy;
  } else {
    const west = mode.includes('w');
    const north = mode.includes('n');
    w = west ? c0.w - dx : c0.w + dx;
    h = north ? c0.h - dy : c0.h + dy;
    if (r) {
      w = Math.max(w, MIN_CROP, MIN_CROP * r);
      h = w / r;
      if (h > H) {
        h = H;
        w = H * r;
      }
      if (w > W) {
        w = W;
        h = W / r;
      }
    } else {
      w = Math.max(w, MIN_CROP);
      h = Math.max(h, MIN_CROP);
    }
    if (west) x = c0.x + c0.w - w;
    if (north) y = c0.y + c0.h - h;
  }
  return makeEven({ x, y, w, h }, W, H);
}

// The part of an element showing a W by H video (letterboxed to fit).
export function shownRect(box, W, H) {
  if (!W || !H || !box.width || !box.height) return { x: box.left, y: box.top, w: box.width, h: box.height, scale: 0 };
  const scale = Math.min(box.width / W, box.height / H);
  const w = W * scale;
  const h = H * scale;
  return { x: box.left + (box.width - w) / 2, y: box.top + (box.height - h) / 2, w, h, scale };
}
