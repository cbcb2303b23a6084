// The clip open in the editor and its video element. Kept apart from the
// editor's code, which imports other parts of the page, so any module can
// use them from its first line.

import { $ } from './helpers.js';

export const ed = { name: null, inT: 0, outT: 0, aspect: 'off', crop: null, ready: false, exporting: false };

export const edVideo = $('ed-video');
