// The editor page: its trim and crop arithmetic as tables, and a real clip
// trimmed, cropped, re-balanced and handed to the export command in the
// browser (the export job itself is scripted here: its progress and outcome
// come from the test).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { launchBrowser, Host, openPage, clipsShown, placeClips, fixtureClip, tempDir, artefact, TOOL } from './harness.mjs';

let browser;

// The scale of a 640x360 picture shown letterboxed in the video element.
const shownScale = (box) => Math.min(box.width / 640, box.height / 360);

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

describe('arithmetic', () => {
  let host;
  let page;
  before(async () => {
    host = await Host.start();
    page = await openPage(browser.context, host);
  });
  after(async () => {
    await host?.close();
  });

  test('default crops of a 1920x1080 video', async () => {
    const cases = [
      ['16:9', { x: 0, y: 0, w: 1920, h: 1080 }],
      ['9:16', { x: 656, y: 0, w: 608, h: 1080 }],
      ['1:1', { x: 420, y: 0, w: 1080, h: 1080 }],
      ['4:5', { x: 528, y: 0, w: 864, h: 1080 }],
      ['free', { x: 192, y: 108, w: 1536, h: 864 }],
      ['off', null],
    ];
    const got = await page.evaluate((list) => list.map(([a]) => defaultCrop(a, 1920, 1080)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
    // A portrait video: the width bounds the wide aspects.
    assert.deepEqual(await page.evaluate(() => defaultCrop('16:9', 1080, 1920)), { x: 0, y: 656, w: 1080, h: 608 });
  });

  test('making even: sizes at least 64 and inside the frame, halves rounded up', async () => {
    const cases = [
      [{ x: 1, y: 3, w: 101, h: 99 }, { x: 2, y: 4, w: 102, h: 100 }],
      [{ x: -7, y: -1, w: 10, h: 2000 }, { x: 0, y: 0, w: 64, h: 1080 }],
      [{ x: 1900, y: 1070, w: 300, h: 300 }, { x: 1620, y: 780, w: 300, h: 300 }],
      [{ x: 0, y: 0, w: 5000, h: 5000 }, { x: 0, y: 0, w: 1920, h: 1080 }],
      [{ x: 4.9, y: 5, w: 65, h: 63 }, { x: 4, y: 6, w: 66, h: 64 }],
    ];
    const got = await page.evaluate((list) => list.map(([c]) => makeEven(c, 1920, 1080)), cases);
    assert.deepEqual(got, cases.map((c) => c[1]));
  });

  test('dragging the crop: moves, corners, the 64-pixel minimum, fixed ratios at the frame', async () => {
    const box = { x: 400, y: 200, w: 800, h: 600 };
    const cases = [
      // [mode, dx, dy, ratio, expected]
      ['move', 100, -50, null, { x: 500, y: 150, w: 800, h: 600 }],
      ['move', 5000, 5000, null, { x: 1120, y: 480, w: 800, h: 600 }],
      ['se', 100, 50, null, { x: 400, y: 200, w: 900, h: 650 }],
      ['nw', 100, 50, null, { x: 500, y: 250, w: 700, h: 550 }],
      // Inward past the minimum: 64 pixels, the opposite edges stay.
      ['se', -2000, -2000, null, { x: 400, y: 200, w: 64, h: 64 }],
      ['nw', 2000, 2000, null, { x: 1136, y: 736, w: 64, h: 64 }],
      ['ne', -2000, 2000, null, { x: 400, y: 736, w: 64, h: 64 }],
      ['sw', 2000, -2000, null, { x: 1136, y: 200, w: 64, h: 64 }],
      // Fixed 9:16: the height follows the width; top handles keep the bottom edge.
      ['se', -300, 0, 9 / 16, { x: 400, y: 192, w: 500, h: 888 }],
      ['se', 90, 0, 9 / 16, { x: 400, y: 0, w: 608, h: 1080 }],
      ['ne', -350, 0, 9 / 16, { x: 400, y: 0, w: 450, h: 800 }],
      // Wider than the frame allows at 16:9: capped by the frame's height, then width.
      ['se', 5000, 0, 16 / 9, { x: 0, y: 0, w: 1920, h: 1080 }],
      ['sw', -100, 0, 1, { x: 300, y: 180, w: 900, h: 900 }],
      // Inward with a ratio: the smaller side stops at 64.
      ['se', -5000, 0, 16 / 9, { x: 400, y: 200, w: 114, h: 64 }],
    ];
    const got = await page.evaluate(({ list, c0 }) =>
      list.map(([mode, dx, dy, r]) => dragCrop(c0, mode, dx, dy, r, 1920, 1080)), { list: cases, c0: box });
    got.forEach((crop, i) => assert.deepEqual(crop, cases[i][4], `case ${i}: ${cases[i].slice(0, 4)}`));
  });

  test('trim: at least half a second kept; pointer positions clamp to the timeline', async () => {
    const got = await page.evaluate(() => ({
      start: [trimStart(2, 10), trimStart(9.8, 10), trimStart(12, 10)],
      end: [trimEnd(8, 2), trimEnd(2.2, 2), trimEnd(1, 2)],
      at: [timeAtX(150, 100, 200, 10), timeAtX(50, 100, 200, 10), timeAtX(400, 100, 200, 10), timeAtX(100, 100, 0, 10)],
    }));
    assert.deepEqual(got, { start: [2, 9.5, 9.5], end: [8, 2.5, 2.5], at: [2.5, 0, 10, 0] });
  });
});

// A clip saved from two sources: the clip's own mixed track, and beside it
// the hidden sidecar with one ADTS file per source, as a save writes them.
// With `voiceInMix` false the voice was left out of the clip's mix.
function twoSourceClip(folder, name, seconds = 4, voiceInMix = true) {
  const work = tempDir('glintora-two-sources-');
  const video = path.join(work, 'v.h264');
  const game = path.join(work, 'game.aac');
  const voice = path.join(work, 'voice.aac');
  const mix = path.join(work, 'mix.aac');
  const ff = (args) => execFileSync('ffmpeg', ['-v', 'error', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
  ff(['-f', 'lavfi', '-i', `testsrc2=size=640x360:rate=30`, '-t', String(seconds), '-c:v', 'libx264', '-bf', '0',
    '-pix_fmt', 'yuv420p', '-x264-params', 'aud=1', '-f', 'h264', video]);
  ff(['-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000', '-ac', '2', '-t', String(seconds), '-c:a', 'aac', '-f', 'adts', game]);
  ff(['-f', 'lavfi', '-i', 'sine=frequency=2000:sample_rate=48000', '-ac', '2', '-t', String(seconds), '-c:a', 'aac', '-f', 'adts', voice]);
  if (voiceInMix) {
    ff(['-i', game, '-i', voice, '-filter_complex', 'amix=inputs=2:normalize=0', '-ac', '2', '-c:a', 'aac', '-f', 'adts', mix]);
  } else {
    fs.copyFileSync(game, mix);
  }
  execFileSync(TOOL, ['mux', '--codec', 'h264', '--fps', '30', '--width', '640', '--height', '360', '-i', video,
    '--audio', `Mix=${mix}`, '-o', path.join(folder, name)]);
  const side = path.join(folder, '.glintora', name.replace(/\.mp4$/i, ''));
  fs.mkdirSync(side, { recursive: true });
  fs.copyFileSync(game, path.join(side, '0.aac'));
  fs.copyFileSync(voice, path.join(side, '1.aac'));
  fs.writeFileSync(path.join(side, 'sources.json'), JSON.stringify({
    version: 1,
    sources: [{ name: 'Game', file: '0.aac', offset_hns: 0, in_mix: true },
      { name: 'Voice', file: '1.aac', offset_hns: 0, in_mix: voiceInMix }],
  }, null, 2));
  fs.rmSync(work, { recursive: true, force: true });
}

async function openClip(host, name) {
  const page = await openPage(browser.context, host);
  await page.click(`#clip-grid .clip:has(.clip-name[title="${name}"]) button:text-is("Edit")`);
  await page.waitForFunction(() => ed.ready);
  return page;
}

describe('a clip with one combined track', () => {
  let host;
  let page;
  before(async () => {
    // The export's progress and outcome are scripted here.
    host = await Host.start({ realExport: false });
    placeClips(host.clipsDir, [{ name: 'Ace round.MP4', from: fixtureClip({ seconds: 3 }) }]);
    page = await openPage(browser.context, host);
    await clipsShown(page, 1);
  });
  after(async () => {
    await host?.close();
  });

  test('opening: name field, Export only once the metadata is known, one "Clip audio" row', async () => {
    assert.equal(await page.locator('#ed-body').isHidden(), true);
    assert.equal(await page.locator('#ed-empty').isVisible(), false); // on the clips page
    await page.click('#clip-grid .thumb');
    assert.equal(await page.evaluate(() => current), 'editor');
    assert.equal(await page.inputValue('#ed-name'), 'Ace round (edit)');
    assert.equal(await page.locator('#ed-sub').textContent(), 'Ace round.MP4');
    await page.waitForFunction(() => ed.ready);
    assert.equal(await page.isDisabled('#ed-export'), false);
    assert.equal(await page.evaluate(() => edVideo.crossOrigin), 'anonymous');
    assert.deepEqual(await page.locator('#mix-rows .mix-name').allTextContents(), ['Clip audio']);
    assert.match(await page.locator('#mix-hint').textContent(), /^This clip has one combined audio track\./);
    assert.match(await page.locator('#ed-summary').textContent(), /^Clip: 0:00\.0 → 0:03\.0 \(3\.0s\)$/);
    assert.deepEqual(await page.locator('#ed-aspects button.on').allTextContents(), ['Off']);
  });

  test('keys: [ and ] with the 0.5 s minimum, arrows by a thirtieth, Space plays; not from inputs', async () => {
    const t = () => page.evaluate(() => edVideo.currentTime);
    const seek = (s) => page.evaluate((v) => new Promise((r) => {
      edVideo.addEventListener('seeked', r, { once: true });
      edVideo.currentTime = v;
    }), s);
    await page.locator('#ed-stage').click({ position: { x: 5, y: 5 } });
    await seek(1.0);
    await page.keyboard.press('[');
    await seek(0.8);
    await page.keyboard.press(']');
    assert.deepEqual(await page.evaluate(() => [ed.inT, ed.outT]), [1.0, 1.5]);
    await seek(2.5);
    await page.keyboard.press(']');
    await page.keyboard.press('ArrowRight');
    assert.ok(Math.abs((await t()) - (2.5 + 1 / 30)) < 0.005);
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.ok(Math.abs((await t()) - (2.5 - 1 / 30)) < 0.005);
    await seek(0.01);
    await page.keyboard.press('ArrowLeft');
    assert.equal(await t(), 0);
    assert.equal(await page.locator('#ed-summary').textContent(), 'Clip: 0:01.0 → 0:02.5 (1.5s)');

    // Typing in the name field trims nothing.
    await page.focus('#ed-name');
    await page.keyboard.press('End');
    await page.keyboard.press('[');
    await page.keyboard.press('Space');
    assert.equal(await page.inputValue('#ed-name'), 'Ace round (edit)[ ');
    assert.deepEqual(await page.evaluate(() => [ed.inT, ed.outT, edVideo.paused]), [1.0, 2.5, true]);
    await page.fill('#ed-name', 'Ace round (edit)');
  });

  test('playing at the end point restarts from the start and stops at the end', async () => {
    await page.evaluate(() => { ed.inT = 0.5; ed.outT = 1.3; edVideo.currentTime = 1.3; });
    await page.locator('#ed-stage').click({ position: { x: 5, y: 5 } });
    await page.keyboard.press('Space');
    await page.waitForFunction(() => !edVideo.paused);
    const startedAt = await page.evaluate(() => edVideo.currentTime);
    assert.ok(startedAt < 1.0, `restarted near the start: ${startedAt}`);
    await page.waitForFunction(() => edVideo.paused, null, { timeout: 10000 });
    const stoppedAt = await page.evaluate(() => edVideo.currentTime);
    assert.equal(stoppedAt, 0.5);
    assert.equal(await page.locator('#ed-play').textContent(), '▶');
  });

  test('dragging the timeline handles trims; pressing elsewhere seeks', async () => {
    await page.evaluate(() => { ed.inT = 0; ed.outT = edVideo.duration; drawTimeline(); });
    const tl = await page.locator('#ed-timeline').boundingBox();
    const d = await page.evaluate(() => edVideo.duration);
    const xAt = (s) => tl.x + (s / d) * tl.width;
    const inBox = await page.locator('#tl-in').boundingBox();
    await page.mouse.move(inBox.x + 2, inBox.y + inBox.height / 2);
    await page.mouse.down();
    await page.mouse.move(xAt(0.9), inBox.y + 5, { steps: 4 });
    // Dragging past the end point stops half a second before it.
    await page.mouse.move(tl.x + tl.width + 50, inBox.y + 5, { steps: 4 });
    await page.mouse.up();
    assert.ok(Math.abs((await page.evaluate(() => ed.inT)) - (d - 0.5)) < 1e-9);
    await page.mouse.move(xAt(1.2), inBox.y + 5);
    await page.mouse.down();
    await page.mouse.up();
    const inT = await page.evaluate(() => ed.inT);
    assert.ok(Math.abs(inT - (d - 0.5)) < 1e-9, 'a press off the handles leaves the trim');
    assert.ok(Math.abs((await page.evaluate(() => edVideo.currentTime)) - 1.2) < 0.05);

    // The start handle back to 0.6 s, the end handle to 2.4 s.
    const inNow = await page.locator('#tl-in').boundingBox();
    await page.mouse.move(inNow.x + 2, inNow.y + 5);
    await page.mouse.down();
    await page.mouse.move(xAt(0.6) + 2, inNow.y + 5, { steps: 5 });
    await page.mouse.up();
    const outBox = await page.locator('#tl-out').boundingBox();
    await page.mouse.move(outBox.x + outBox.width - 2, outBox.y + 5);
    await page.mouse.down();
    await page.mouse.move(xAt(2.4) - 2, outBox.y + 5, { steps: 5 });
    await page.mouse.up();
    const [a, b] = await page.evaluate(() => [ed.inT, ed.outT]);
    assert.ok(Math.abs(a - 0.6) < 0.05 && Math.abs(b - 2.4) < 0.05, `${a} .. ${b}`);
  });

  test('crop: 9:16 box and its shaded panels, dragged inside the frame, summary names the size', async () => {
    await page.click('#ed-aspects button[data-aspect="9:16"]');
    assert.deepEqual(await page.evaluate(() => ed.crop), { x: 218, y: 0, w: 204, h: 360 });
    assert.match(await page.locator('#ed-summary').textContent(), / · crop 204×360$/);
    const video = await page.locator('#ed-video').boundingBox();
    const box = await page.locator('#crop-box').boundingBox();
    const scale = shownScale(video);
    assert.ok(Math.abs(box.width - 204 * scale) < 2 && Math.abs(box.height - 360 * scale) < 2, JSON.stringify(box));
    const shades = await page.evaluate(() => ['top', 'bottom', 'left', 'right'].map((s) => {
      const el = document.getElementById('shade-' + s);
      return [el.offsetWidth, el.offsetHeight];
    }));
    assert.equal(shades[0][1], 0);
    assert.equal(shades[1][1], 0);
    assert.ok(shades[2][0] > 0 && shades[3][0] > 0);

    // Drag the box 100 shown pixels to the right, then far beyond the frame.
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + 100 * scale, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => ed.crop), { x: 318, y: 0, w: 204, h: 360 });
    const moved = await page.locator('#crop-box').boundingBox();
    await page.mouse.move(moved.x + 20, moved.y + 20);
    await page.mouse.down();
    await page.mouse.move(moved.x + 2000, moved.y + 20, { steps: 3 });
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => ed.crop), { x: 436, y: 0, w: 204, h: 360 });

    // The south-west corner dragged inward keeps the ratio.
    const now = await page.locator('#crop-box').boundingBox();
    await page.mouse.move(now.x + 1, now.y + now.height - 1);
    await page.mouse.down();
    await page.mouse.move(now.x + 1 + 50 * scale, now.y + now.height - 1, { steps: 3 });
    await page.mouse.up();
    const c = await page.evaluate(() => ed.crop);
    assert.equal(c.x + c.w, 640);
    assert.ok(Math.abs(c.w / c.h - 9 / 16) < 0.02 && c.w < 204, JSON.stringify(c));

    await page.setViewportSize({ width: 900, height: 600 });
    await page.waitForTimeout(200);
    const v2 = await page.locator('#ed-video').boundingBox();
    const b2 = await page.locator('#crop-box').boundingBox();
    assert.ok(Math.abs(b2.width - c.w * shownScale(v2)) < 2, 'redrawn after a resize');
    await page.setViewportSize({ width: 1180, height: 760 });
    await page.waitForTimeout(200);
    await page.screenshot({ path: artefact('page-editor-crop.png') });

    await page.click('#ed-aspects button[data-aspect="off"]');
    assert.equal(await page.evaluate(() => ed.crop), null);
    assert.equal(await page.locator('#crop-box').isHidden(), true);
  });

  test('the mixer row changes the video\'s own loudness; the label resets it', async () => {
    await page.locator('#mix-rows .slider').fill('40');
    assert.equal(await page.locator('#mix-rows .mix-pct').textContent(), '40%');
    assert.equal(await page.evaluate(() => mixer.videoGain.gain.value), 0.4000000059604645);
    await page.click('#mix-rows .mix-pct');
    assert.equal(await page.evaluate(() => mixer.videoGain.gain.value), 1);
    assert.equal(await page.locator('#mix-rows .slider').inputValue(), '100');
  });

  test('export: the request, progress, "Saved as", Show in folder; one export at a time', async () => {
    await page.evaluate(() => { ed.inT = 0.5; ed.outT = 2.5; drawTimeline(); });
    await page.click('#ed-aspects button[data-aspect="1:1"]');
    await page.fill('#ed-name', 'Ace <round> & "more"');
    await page.locator('#mix-rows .slider').fill('150');
    await page.press('#ed-name', 'Enter');
    await page.waitForFunction(() => !document.getElementById('ed-progress').hidden);
    assert.equal(await page.locator('#ed-progress-text').textContent(), 'Exporting…');
    assert.equal(await page.isDisabled('#ed-export'), true);
    const calls = await host.ctl('calls');
    assert.equal(calls.exports.length, 1);
    const job = calls.exports[0];
    assert.equal(job.source, path.join(host.clipsDir, 'Ace round.MP4'));
    assert.deepEqual([job.start, job.end, job.crop, job.outName, job.volumes],
      [0.5, 2.5, { x: 140, y: 0, w: 360, h: 360 }, 'Ace <round> & "more"', [1.5]]);

    // A second press while it runs sends nothing.
    await page.press('#ed-name', 'Enter');
    await page.click('#ed-export', { force: true });
    await host.ctl('exportProgress', { value: 0.424 });
    await page.waitForFunction(() => document.getElementById('ed-progress-text').textContent === 'Exporting… 42%');
    assert.equal(await page.evaluate(() => document.getElementById('ed-progress-bar').style.width), '42%');
    assert.equal((await host.ctl('calls')).exports.length, 1);

    await host.ctl('exportDone', { id: job.id, name: 'Ace <round> & "more".mp4' });
    await page.waitForFunction(() => document.getElementById('ed-progress-text').textContent.startsWith('Saved as'));
    assert.equal(await page.locator('#ed-progress-text').textContent(), 'Saved as Ace <round> & "more".mp4 · Show in folder');
    assert.equal(await page.locator('#ed-progress-text b').textContent(), 'Ace <round> & "more".mp4');
    assert.equal(await page.isDisabled('#ed-export'), false);
    await page.click('#ed-show');
    await page.waitForFunction(() => gx.waits.size === 0);
    const shown = (await host.ctl('calls')).shell.filter((c) => c.op === 'showInFolder');
    assert.deepEqual(shown.map((c) => c.path), [path.join(host.clipsDir, 'Ace <round> & "more".mp4')]);
  });

  test('export errors replace the progress text; "crop" is null when off', async () => {
    await page.click('#ed-aspects button[data-aspect="off"]');
    await page.fill('#ed-name', '   ');
    const before = (await host.ctl('calls')).exports.length;
    await page.click('#ed-export');
    let jobs = (await host.ctl('calls')).exports;
    for (let i = 0; i < 100 && jobs.length === before; i++) jobs = (await host.ctl('calls')).exports;
    const job = jobs.at(-1);
    assert.equal(job.crop, null);
    assert.equal(job.outName, null);
    await host.ctl('exportDone', { id: job.id, error: 'The clip has no video track.' });
    await page.waitForFunction(() => document.getElementById('ed-progress-text').textContent === 'The clip has no video track.');
    assert.equal(await page.isDisabled('#ed-export'), false);

    // A name that cleans to nothing is refused by the native side at once.
    await page.fill('#ed-name', '...');
    await page.click('#ed-export');
    await page.waitForFunction(() => document.getElementById('ed-progress-text').textContent === 'Please enter a name with letters or numbers.');
    assert.equal((await host.ctl('calls')).exports.length, jobs.length);
  });

  test('a clip that ends early: the note comes before "Saved as"', async () => {
    await page.fill('#ed-name', 'Short');
    const before = (await host.ctl('calls')).exports.length;
    await page.click('#ed-export');
    let jobs = (await host.ctl('calls')).exports;
    for (let i = 0; i < 100 && jobs.length === before; i++) jobs = (await host.ctl('calls')).exports;
    await host.ctl('exportDone', {
      id: jobs.at(-1).id, name: 'Short.mp4', note: 'The clip ends at 29.9 s; exported to there.',
    });
    await page.waitForFunction(() => document.getElementById('ed-progress-text').textContent.includes('Saved as'));
    assert.equal(await page.locator('#ed-progress-text').textContent(),
      'The clip ends at 29.9 s; exported to there. Saved as Short.mp4 · Show in folder');
  });

  test('leaving the editor pauses the video and keeps trim and crop', async () => {
    await page.click('#ed-aspects button[data-aspect="4:5"]');
    await page.evaluate(() => edVideo.play());
    await page.waitForFunction(() => !edVideo.paused);
    await page.click('.nav-item[data-page="general"]');
    assert.equal(await page.evaluate(() => edVideo.paused), true);
    await page.click('.nav-item[data-page="editor"]');
    assert.deepEqual(await page.locator('#ed-aspects button.on').allTextContents(), ['4:5']);
  });
});

describe('answers in view', () => {
  test('at 860x560 the export\'s progress and result sit beside Export, even scrolled down; a toast says it', async () => {
    const host = await Host.start();
    placeClips(host.clipsDir, [{ name: 'small.mp4' }]);
    const page = await openPage(browser.context, host, { viewport: { width: 860, height: 560 } });
    try {
      await clipsShown(page, 1);
      await page.click('#clip-grid button:text-is("Edit")');
      await page.waitForFunction(() => ed.ready);
      // The trim summary is the difference of the times it shows.
      await page.evaluate(() => { ed.inT = 20.24; ed.outT = 56.76; drawTimeline(); });
      assert.equal(await page.locator('#ed-summary').textContent(), 'Clip: 0:20.2 → 0:56.8 (36.6s)');
      await page.evaluate(() => { ed.inT = 0; ed.outT = edVideo.duration; drawTimeline(); });
      await page.evaluate(() => { document.getElementById('main').scrollTop = 1e6; });
      await page.click('#ed-export');
      await page.waitForFunction(() => !document.getElementById('ed-progress').hidden);
      const inView = () => page.evaluate(() => {
        const r = document.getElementById('ed-progress-text').getBoundingClientRect();
        return r.top >= 0 && r.bottom <= innerHeight && r.left >= 0 && r.right <= innerWidth && r.height > 0;
      });
      assert.equal(await inView(), true);
      const job = (await host.ctl('calls')).exports.at(-1);
      await host.ctl('exportDone', { id: job.id, error: 'Disk full' });
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'Export failed: Disk full');
      assert.equal(await inView(), true);
      await page.screenshot({ path: artefact('page-editor-860x560-export.png') });
    } finally {
      await host.close();
    }
  });

  test('a clip that vanishes from under the editor closes it with a message', async () => {
    const host = await Host.start();
    placeClips(host.clipsDir, [{ name: 'gone soon.mp4' }]);
    const page = await openPage(browser.context, host);
    try {
      await clipsShown(page, 1);
      await page.click('#clip-grid button:text-is("Edit")');
      await page.waitForFunction(() => ed.ready);
      // Paused: the editor's audio graph holds no running stream.
      await page.waitForFunction(() => mixer.ctx && mixer.ctx.state === 'suspended');
      await page.evaluate(() => edVideo.play());
      await page.waitForFunction(() => mixer.ctx.state === 'running');
      await page.evaluate(() => edVideo.pause());
      await page.waitForFunction(() => mixer.ctx.state === 'suspended');

      fs.rmSync(path.join(host.clipsDir, 'gone soon.mp4'));
      await page.click('.nav-item[data-page="clips"]');
      await clipsShown(page, 0);
      const message = '"gone soon.mp4" is no longer in the clips folder, so the editor closed it.';
      await page.waitForFunction((m) => document.getElementById('toast').textContent === m, message);
      await page.click('.nav-item[data-page="editor"]');
      assert.equal(await page.locator('#ed-body').isHidden(), true);
      assert.equal(await page.locator('#ed-empty p').textContent(), message);
      assert.equal(await page.isDisabled('#ed-export'), true);
    } finally {
      await host.close();
    }
  });
});

describe('a clip with two recorded sources', () => {
  let host;
  let page;
  before(async () => {
    host = await Host.start();
    twoSourceClip(host.clipsDir, 'Duo.mp4');
    page = await openClip(host, 'Duo.mp4');
  });
  after(async () => {
    await host?.close();
  });

  test('one row per source, the video\'s own sound muted', async () => {
    await page.waitForFunction(() => mixer.sources.length === 2);
    assert.deepEqual(await page.locator('#mix-rows .mix-name').allTextContents(), ['Game', 'Voice']);
    assert.equal(await page.locator('#mix-hint').textContent(),
      'Adjust each source. Changes are heard right away and applied on export.');
    assert.equal(await page.evaluate(() => mixer.videoGain.gain.value), 0);
    const urls = await page.evaluate(() => mixer.sources.map((s) => s.audio.src));
    assert.deepEqual(urls, [`${host.clipOrigin}/.glintora/Duo/0.aac`, `${host.clipOrigin}/.glintora/Duo/1.aac`]);
  });

  test('a source at 0 % contributes nothing to what is heard', async () => {
    // Listen to everything the page sends to the speakers.
    const levels = async () => page.evaluate(() => new Promise((resolve) => {
      const ctx = mixer.ctx;
      if (!window.tap) {
        window.tap = ctx.createAnalyser();
        window.tap.fftSize = 8192;
        window.tap.smoothingTimeConstant = 0;
        for (const s of mixer.sources) s.gain.connect(window.tap);
        mixer.videoGain.connect(window.tap);
      }
      const bins = new Float32Array(window.tap.frequencyBinCount);
      const hz = ctx.sampleRate / window.tap.fftSize;
      setTimeout(() => {
        window.tap.getFloatFrequencyData(bins);
        const at = (f) => Math.max(...[-2, -1, 0, 1, 2].map((k) => bins[Math.round(f / hz) + k]));
        resolve({ game: at(440), voice: at(2000) });
      }, 400);
    }));
    await page.evaluate(() => { ed.inT = 0; ed.outT = edVideo.duration; edVideo.currentTime = 0; edVideo.loop = true; });
    await page.evaluate(() => edVideo.play());
    await page.waitForFunction(() => !edVideo.paused && edVideo.currentTime > 0.3);
    const both = await levels();
    assert.ok(both.game > -60 && both.voice > -60, `both heard: ${JSON.stringify(both)}`);

    await page.locator('#mix-rows .mix-row').nth(0).locator('.slider').fill('0');
    assert.equal(await page.locator('#mix-rows .mix-pct').nth(0).textContent(), '0%');
    await page.waitForTimeout(200);
    const voiceOnly = await levels();
    assert.ok(voiceOnly.voice > -60, `voice still heard: ${JSON.stringify(voiceOnly)}`);
    assert.ok(voiceOnly.game < -100, `game silent: ${JSON.stringify(voiceOnly)}`);
    await page.evaluate(() => { edVideo.loop = false; edVideo.pause(); });
    assert.deepEqual(await page.evaluate(() => mixer.volumes), [0, 1]);
  });

  test('sources follow the video: paused with it, moved to its time after a seek', async () => {
    await page.evaluate(() => new Promise((r) => {
      edVideo.addEventListener('seeked', r, { once: true });
      edVideo.currentTime = 2.0;
    }));
    const times = await page.evaluate(() => mixer.sources.map((s) => [s.audio.paused, s.audio.currentTime]));
    for (const [paused, time] of times) {
      assert.equal(paused, true);
      assert.ok(Math.abs(time - 2.0) < 0.08, `at ${time}`);
    }
  });

  test('opening another clip resets the mixer', async () => {
    placeClips(host.clipsDir, [{ name: 'Solo.mp4', from: fixtureClip() }]);
    await page.click('.nav-item[data-page="clips"]');
    await clipsShown(page, 2);
    await page.click('#clip-grid .clip:has(.clip-name[title="Solo.mp4"]) button:text-is("Edit")');
    await page.waitForFunction(() => ed.ready && mixer.sources.length === 0 && mixer.volumes.length === 1);
    assert.deepEqual(await page.locator('#mix-rows .mix-name').allTextContents(), ['Clip audio']);
    assert.equal(await page.evaluate(() => mixer.videoGain.gain.value), 1);
    assert.deepEqual(page.errors || [], []);
  });
});

function stderrOf(cmd, args) {
  return spawnSync(cmd, args, { encoding: 'utf8' }).stderr;
}

function probe(file) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file], { encoding: 'utf8' }));
}

// What ffmpeg hears in a band around `hz`: the mean volume in dB.
// The mean level around `hz`: two band-pass stages, since one lets the other
// tone through only about 25 dB down.
function meanVolume(file, hz) {
  const band = `bandpass=f=${hz}:width_type=h:w=${hz / 4}`;
  const result = stderrOf('ffmpeg', ['-hide_banner', '-nostats', '-i', file, '-map', '0:a:0', '-af',
    `${band},${band},volumedetect`, '-f', 'null', '-']);
  const m = /mean_volume: (-?[\d.]+|-inf) dB/.exec(result);
  return m ? (m[1] === '-inf' ? -Infinity : Number(m[1])) : NaN;
}

describe('a clip saved with the voice left out of its mix', () => {
  test('the voice starts unticked and unheard; ticked, it is heard and the export mixes it back in', async (t) => {
    const host = await Host.start();
    try {
      twoSourceClip(host.clipsDir, 'Apart.mp4', 3, false);
      const page = await openClip(host, 'Apart.mp4');
      await page.waitForFunction(() => mixer.sources.length === 2);
      const boxes = page.locator('#mix-rows .mix-in input');
      assert.deepEqual([await boxes.nth(0).isChecked(), await boxes.nth(1).isChecked()], [true, false]);
      assert.deepEqual(await page.evaluate(() => mixer.sources.map((s) => s.gain.gain.value)), [1, 0]);
      await page.locator('#mix-rows .mix-row').nth(1).scrollIntoViewIfNeeded();
      await page.screenshot({ path: artefact('page-editor-left-out-of-mix.png') });

      await page.locator('#mix-rows .mix-in').nth(1).click();
      assert.deepEqual(await page.evaluate(() => [mixer.inMix, mixer.sources.map((s) => s.gain.gain.value)]),
        [[true, true], [1, 1]]);
      if (!(await host.ctl('calls')).realExport) {
        t.skip('page_host was built without the export job');
        return;
      }
      await page.fill('#ed-name', 'Apart together');
      await page.click('#ed-export');
      await page.waitForFunction(() => document.getElementById('ed-progress-text').textContent.startsWith('Saved as')
        || !document.getElementById('ed-export').disabled, null, { timeout: 120000 });
      assert.match(await page.locator('#ed-progress-text').textContent(), /^Saved as Apart together\.mp4/);
      const request = host.requests.map((r) => JSON.parse(r)).find((r) => r.cmd === 'export');
      assert.deepEqual([request.volumes, request.inMix], [[1, 1], [true, true]]);
      const source = path.join(host.clipsDir, 'Apart.mp4');
      const out = path.join(host.clipsDir, 'Apart together.mp4');
      const [srcVoice, voice, game] = [meanVolume(source, 2000), meanVolume(out, 2000), meanVolume(out, 440)];
      assert.ok(game > -40, `game kept: ${game}`);
      assert.ok(voice > srcVoice + 30, `voice added back: ${voice} (the clip's mix ${srcVoice})`);
    } finally {
      await host.close();
    }
  });
});

describe('exporting with the program\'s export job', () => {
  test('trimmed by keys and handles, cropped 9:16 and moved, one source at 0 %: the new file beside the clip', async (t) => {
    const host = await Host.start();
    try {
      if (!(await host.ctl('calls')).realExport) {
        t.skip('page_host was built without the export job');
        return;
      }
      twoSourceClip(host.clipsDir, 'Duo.mp4', 4);
      const page = await openClip(host, 'Duo.mp4');
      await page.waitForFunction(() => mixer.sources.length === 2);
      const seek = (v) => page.evaluate((s) => new Promise((r) => {
        edVideo.addEventListener('seeked', r, { once: true });
        edVideo.currentTime = s;
      }), v);
      await page.locator('#ed-stage').click({ position: { x: 5, y: 5 } });
      await seek(0.5);
      await page.keyboard.press('[');
      await seek(3.5);
      await page.keyboard.press(']');
      // The end handle dragged back to 2.5 s.
      const tl = await page.locator('#ed-timeline').boundingBox();
      const d = await page.evaluate(() => edVideo.duration);
      const outBox = await page.locator('#tl-out').boundingBox();
      await page.mouse.move(outBox.x + outBox.width - 2, outBox.y + 5);
      await page.mouse.down();
      await page.mouse.move(tl.x + (2.5 / d) * tl.width - 2, outBox.y + 5, { steps: 5 });
      await page.mouse.up();
      const [inT, outT] = await page.evaluate(() => [ed.inT, ed.outT]);
      assert.equal(inT, 0.5);
      assert.ok(Math.abs(outT - 2.5) < 0.05, `end ${outT}`);

      await page.click('#ed-aspects button[data-aspect="9:16"]');
      const box = await page.locator('#crop-box').boundingBox();
      const scale = shownScale(await page.locator('#ed-video').boundingBox());
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width / 2 - 60 * scale, box.y + box.height / 2, { steps: 4 });
      await page.mouse.up();
      const crop = await page.evaluate(() => ed.crop);
      assert.deepEqual(crop, { x: 158, y: 0, w: 204, h: 360 });

      await page.locator('#mix-rows .mix-row').nth(1).locator('.slider').fill('0');
      await page.fill('#ed-name', 'Duo short');
      await page.evaluate(() => {
        window.progressTexts = [];
        new MutationObserver(() => window.progressTexts.push(document.getElementById('ed-progress-text').textContent))
          .observe(document.getElementById('ed-progress-text'), { childList: true, characterData: true, subtree: true });
      });
      await page.click('#ed-export');
      assert.equal(await page.isDisabled('#ed-export'), true);
      await page.press('#ed-name', 'Enter');
      await page.waitForFunction(() => document.getElementById('ed-progress-text').textContent.startsWith('Saved as')
        || !document.getElementById('ed-export').disabled, null, { timeout: 120000 });
      // The outcome's real size comes once the file is listed.
      await page.waitForFunction(() => document.getElementById('ed-size-out'));
      assert.match(await page.locator('#ed-progress-text').textContent(),
        /^Saved as Duo short\.mp4 · \d+\.\d MB · Show in folder$/);
      assert.equal(host.requests.filter((r) => JSON.parse(r).cmd === 'export').length, 1);
      const texts = await page.evaluate(() => window.progressTexts);
      const pcts = texts.map((x) => /^Exporting… (\d+)%$/.exec(x)).filter(Boolean).map((m) => Number(m[1]));
      assert.ok(pcts.length >= 1, `progress shown: ${texts}`);
      for (let i = 1; i < pcts.length; i++) assert.ok(pcts[i] >= pcts[i - 1], `progress advances: ${pcts}`);

      const out = path.join(host.clipsDir, 'Duo short.mp4');
      assert.ok(fs.existsSync(out));
      const info = probe(out);
      const video = info.streams.find((st) => st.codec_type === 'video');
      assert.deepEqual([video.width, video.height], [204, 360]);
      assert.ok(Math.abs(Number(info.format.duration) - (outT - inT)) < 0.15, `duration ${info.format.duration}`);
      // Only the game's 440 Hz is left; the voice's 2 kHz is gone. The
      // source clip has both at similar levels.
      const source = path.join(host.clipsDir, 'Duo.mp4');
      const [srcGame, srcVoice] = [meanVolume(source, 440), meanVolume(source, 2000)];
      const [game, voice] = [meanVolume(out, 440), meanVolume(out, 2000)];
      assert.ok(srcVoice > -40 && srcGame > -40, `source: game ${srcGame}, voice ${srcVoice}`);
      assert.ok(game > srcGame - 6, `game kept: ${game} (source ${srcGame})`);
      assert.ok(voice < srcVoice - 30, `voice removed: ${voice} (source ${srcVoice})`);
      await page.screenshot({ path: artefact('page-editor-exported.png') });
    } finally {
      await host.close();
    }
  });
});
