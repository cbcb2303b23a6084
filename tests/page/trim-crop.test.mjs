// The editor's trim and crop arithmetic on its own, in Node: the module
// imports nothing of the page, so it loads without a browser. The tables
// for single cases run in the page (editor.test.mjs); here the rules that
// must hold for every drag and every frame.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ASPECT_RATIOS, defaultCrop, dragCrop, shownRect } from '../../ui/modules/trim-crop.js';

// Frames the recorder writes: even sizes, landscape and portrait.
const FRAMES = [[1920, 1080], [1280, 720], [2560, 1080], [1080, 1920], [640, 360]];
const FIXED = Object.entries(ASPECT_RATIOS).filter(([, r]) => r);

function assertFits(c, W, H, what) {
  for (const k of ['x', 'y', 'w', 'h']) assert.ok(Number.isInteger(c[k]) && c[k] % 2 === 0, `${what}: ${k} even, ${JSON.stringify(c)}`);
  assert.ok(c.w >= 64 && c.h >= 64, `${what}: at least 64, ${JSON.stringify(c)}`);
  assert.ok(c.x >= 0 && c.y >= 0 && c.x + c.w <= W && c.y + c.h <= H, `${what}: inside ${W}x${H}, ${JSON.stringify(c)}`);
}

// Sizes are rounded to even pixels on their own, so a fixed ratio holds to
// within one rounding step of each side.
function assertRatio(c, r, what) {
  assert.ok(Math.abs(c.w - c.h * r) <= 2 + 2 * r, `${what}: ${c.w}x${c.h} is not ${r}`);
}

test('shownRect: the picture letterboxed or pillarboxed, centred in the element', () => {
  const cases = [
    // [element box, video size, expected]
    [{ left: 10, top: 20, width: 800, height: 600 }, [1920, 1080], { x: 10, y: 95, w: 800, h: 450, scale: 800 / 1920 }],
    [{ left: 0, top: 0, width: 800, height: 450 }, [1080, 1920], { x: 273.4375, y: 0, w: 253.125, h: 450, scale: 450 / 1920 }],
    [{ left: 5, top: 5, width: 640, height: 360 }, [640, 360], { x: 5, y: 5, w: 640, h: 360, scale: 1 }],
    // Nothing known yet: the element itself, at no scale.
    [{ left: 3, top: 4, width: 800, height: 600 }, [0, 0], { x: 3, y: 4, w: 800, h: 600, scale: 0 }],
    [{ left: 3, top: 4, width: 0, height: 600 }, [1920, 1080], { x: 3, y: 4, w: 0, h: 600, scale: 0 }],
  ];
  for (const [box, [W, H], expected] of cases) assert.deepEqual(shownRect(box, W, H), expected, JSON.stringify(box));
});

test('defaultCrop: every aspect on every frame is centred, even, inside and keeps its ratio', () => {
  for (const [W, H] of FRAMES) {
    assert.equal(defaultCrop('off', W, H), null);
    for (const [aspect, r] of [...FIXED, ['free', W / H]]) {
      const c = defaultCrop(aspect, W, H);
      const what = `${aspect} on ${W}x${H}`;
      assertFits(c, W, H, what);
      assertRatio(c, r, what);
      assert.ok(Math.abs(c.x - (W - c.x - c.w)) <= 2 && Math.abs(c.y - (H - c.y - c.h)) <= 2, `${what}: centred`);
      // A fixed aspect fills the frame's width or height.
      if (aspect !== 'free') assert.ok(W - c.w <= 2 || H - c.h <= 2, `${what}: fills a side`);
    }
  }
});

test('dragCrop: any drag of any corner or the box leaves an even crop inside the frame, ratio kept', () => {
  const [W, H] = [1920, 1080];
  const steps = [-5000, -700, -123, -1, 0, 37, 450, 5000];
  for (const [aspect, r] of [['free', null], ...FIXED]) {
    // A box of the aspect, away from the frame's edges.
    const c0 = r ? { x: 600, y: 200, w: 2 * Math.round(200 * r), h: 400 } : { x: 400, y: 200, w: 800, h: 450 };
    for (const mode of ['move', 'nw', 'ne', 'sw', 'se']) {
      for (const dx of steps) {
        for (const dy of steps) {
          const c = dragCrop(c0, mode, dx, dy, r, W, H);
          const what = `${aspect} ${mode} by ${dx},${dy}`;
          assertFits(c, W, H, what);
          if (r) assertRatio(c, r, what);
          if (mode === 'move') assert.deepEqual([c.w, c.h], [c0.w, c0.h], `${what}: same size`);
        }
      }
    }
  }
});
