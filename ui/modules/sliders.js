// A slider's value is applied when it is let go, or after a short pause
// in key presses, so that a run of arrow keys is one change.
const SLIDER_PAUSE_MS = 600;
const sliderPending = new WeakMap();

export function sliderSettled(el, apply) {
  clearTimeout(sliderPending.get(el));
  if (el.dataset.pointer === '1') {
    delete el.dataset.pointer;
    apply();
  } else {
    sliderPending.set(el, setTimeout(apply, SLIDER_PAUSE_MS));
  }
}

document.addEventListener('pointerdown', (e) => {
  if (e.target.matches && e.target.matches('input[type="range"]')) e.target.dataset.pointer = '1';
}, true);
