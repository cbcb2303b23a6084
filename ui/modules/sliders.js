// A slider's value is applied when it is let go, or after a short pause
// in key presses, so that a run of arrow keys is one change. Until it is
// applied and the change answered, the value is the user's: a list drawn
// again meanwhile leaves it alone (see sliderBusy).
const SLIDER_PAUSE_MS = 600;
const sliderPending = new WeakMap(); // slider -> the pause's timer
const sliderSending = new WeakMap(); // slider -> changes not yet answered
let held = null; // the slider under a pressed pointer

export function sliderSettled(el, apply) {
  clearTimeout(sliderPending.get(el));
  sliderPending.delete(el);
  const run = () => {
    sliderPending.delete(el);
    sliderSending.set(el, (sliderSending.get(el) || 0) + 1);
    Promise.resolve(apply()).catch(() => {}).finally(() => {
      const left = sliderSending.get(el) - 1;
      if (left > 0) sliderSending.set(el, left);
      else sliderSending.delete(el);
    });
  };
  if (el.dataset.pointer === '1') {
    delete el.dataset.pointer;
    run();
  } else {
    sliderPending.set(el, setTimeout(run, SLIDER_PAUSE_MS));
  }
}

// The slider being dragged (or held) now, if any.
export function heldSlider() {
  return held && held.isConnected ? held : null;
}

// True while the user holds `el`, or its value waits to be applied or for
// the answer to its change.
export function sliderBusy(el) {
  return el === heldSlider() || sliderPending.has(el) || sliderSending.has(el);
}

document.addEventListener('pointerdown', (e) => {
  if (e.target.matches && e.target.matches('input[type="range"]')) {
    e.target.dataset.pointer = '1';
    held = e.target;
  }
}, true);

for (const type of ['pointerup', 'pointercancel']) {
  document.addEventListener(type, () => {
    held = null;
  }, true);
}
