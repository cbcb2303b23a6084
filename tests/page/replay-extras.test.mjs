// The replay's extras in the page: the save button's menu, the star and the
// application chips of the library, the export's size target with the
// outcome's real size, markers on the editor's timeline, and their settings
// on the General page, against page_host's real dispatcher and clips folder.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, Host, openPage, clipsShown, placeClips, fixtureClip, REALISTIC, artefact } from './harness.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const T0 = 1746300000;
const SIZES = [{ width: 1180, height: 760 }, { width: 860, height: 560 }];

// A clip's details as a save writes them, beside its per-source files.
function clipInfo(folder, name, info) {
  const dir = path.join(folder, '.glintora', name.replace(/\.mp4$/, ''));
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'clip.json'), JSON.stringify(Object.assign({ version: 1 }, info)));
}

function requests(host, cmd) {
  return host.requests.map((t) => JSON.parse(t)).filter((r) => r.cmd === cmd);
}

async function session(scripting, clips, options) {
  const host = await Host.start(Object.assign({}, REALISTIC, scripting));
  placeClips(host.clipsDir, clips);
  for (const clip of clips) if (clip.info) clipInfo(host.clipsDir, clip.name, clip.info);
  const page = await openPage(browser.context, host, options);
  await clipsShown(page, clips.length);
  return { host, page };
}

// A row's title as read, a field in it as "[its value]" ("[Off]" when empty).
function sentence(page, selector) {
  return page.locator(selector).evaluate((title) => [...title.childNodes]
    .map((node) => node.nodeName === 'INPUT' ? '[' + (node.value || node.placeholder) + ']' : node.textContent)
    .join('').replace(/\s+/g, ' ').trim());
}

const LENGTHS = { config: { save_lengths: [{ seconds: 15, hotkey: '' }, { seconds: 60, hotkey: 'Alt+F7' }], mark_hotkey: 'Alt+F8' } };

describe('save menu', () => {
  test('lists the lengths with their hotkeys and the mark, and asks for what was picked', async () => {
    const { host, page } = await session(LENGTHS, []);
    try {
      await page.click('#save-more');
      assert.deepEqual(await page.locator('#save-menu button').allInnerTexts(),
        ['Save last 15 s', 'Save last 60 s\nAlt+F7', 'Mark the moment\nAlt+F8']);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: artefact(`extras-save-menu-${size.width}x${size.height}.png`) });
      }
      await page.click('#save-menu button[data-seconds="60"]');
      assert.equal(await page.locator('#save-menu').isHidden(), true);
      await page.click('#save-more');
      await page.click('#save-menu button[data-mark]');
      await page.waitForFunction(() => document.getElementById('save-menu').hidden);
      assert.deepEqual(requests(host, 'saveLast').map((r) => r.seconds), [60]);
      assert.equal(requests(host, 'markMoment').length, 1);
      // Escape and a click elsewhere close it unasked.
      await page.click('#save-more');
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('#save-menu').isHidden(), true);
      assert.deepEqual(page.errors || [], []);
    } finally {
      await host.close();
    }
  });
});

describe('library', () => {
  const clips = [
    { name: 'Speedrun Game 2025-05-03 10-00-00.mp4', modified: T0 + 30, size: 300e6, info: { app: 'Speedrun Game' } },
    { name: 'Firefox 2025-05-03 09-00-00.mp4', modified: T0 + 20, size: 200e6, info: { app: 'Firefox', keep: true } },
    { name: 'Speedrun Game 2025-05-03 08-00-00.mp4', modified: T0 + 10, size: 100e6, info: { app: 'Speedrun Game' } },
    { name: 'Glintora 2025-05-03 07-00-00.mp4', modified: T0, size: 50e6 },
  ];

  test('chips per application newest first filter the cards; the star keeps a clip', async () => {
    const { host, page } = await session({ config: { clips_folder_max_gb: 2 } }, clips);
    try {
      assert.deepEqual(await page.locator('#app-chips .chip').allInnerTexts(), ['All', 'Speedrun Game', 'Firefox']);
      await page.click('#app-chips .chip[data-app="Speedrun Game"]');
      assert.deepEqual(await page.locator('#clip-grid .clip:visible .clip-name').allTextContents(),
        ['Speedrun Game 2025-05-03 10-00-00', 'Speedrun Game 2025-05-03 08-00-00']);
      await page.click('#app-chips .chip[data-app=""]');
      assert.equal(await page.locator('#clip-grid .clip:visible').count(), 4);

      // The folder against its limit.
      assert.equal(await page.locator('#folder-use').innerText(), '650 MB of 2.0 GB');
      // A new clip: the figure follows.
      placeClips(host.clipsDir, [{ name: 'Glintora 2025-05-03 11-00-00.mp4', modified: T0 + 40, size: 150e6 }]);
      await host.ctl('event', { message: { type: 'clipSaved' } });
      await page.waitForFunction(() => document.getElementById('folder-use').textContent === '800 MB of 2.0 GB');
      await clipsShown(page, 5);
      fs.rmSync(path.join(host.clipsDir, 'Glintora 2025-05-03 11-00-00.mp4'));
      await host.ctl('event', { message: { type: 'clipSaved' } });
      await clipsShown(page, 4);
      const stars = page.locator('#clip-grid .star');
      assert.deepEqual(await stars.evaluateAll((s) => s.map((b) => b.getAttribute('aria-pressed'))),
        ['false', 'true', 'false', 'false']);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: artefact(`extras-library-${size.width}x${size.height}.png`) });
      }
      await stars.nth(0).click();
      await page.waitForFunction(() => document.querySelector('#clip-grid .star').classList.contains('on'));
      const written = JSON.parse(fs.readFileSync(
        path.join(host.clipsDir, '.glintora', 'Speedrun Game 2025-05-03 10-00-00', 'clip.json'), 'utf8'));
      assert.equal(written.keep, true);
      assert.equal(written.app, 'Speedrun Game');
      await stars.nth(1).click();
      await page.waitForFunction(() => !document.querySelectorAll('#clip-grid .star')[1].classList.contains('on'));
      assert.deepEqual(requests(host, 'setKeep').map((r) => [r.name, r.keep]),
        [['Speedrun Game 2025-05-03 10-00-00.mp4', true], ['Firefox 2025-05-03 09-00-00.mp4', false]]);
      assert.deepEqual(page.errors || [], []);
    } finally {
      await host.close();
    }
  });
});

describe('editor', () => {
  test('markers are ticks on the timeline and a click jumps there', async () => {
    const from = fixtureClip({ seconds: 6 });
    const name = 'Speedrun Game 2025-05-03 10-00-00.mp4';
    const { host, page } = await session({}, [{ name, from, modified: T0, info: { app: 'Speedrun Game', markers_ms: [1500, 4250] } }]);
    try {
      await page.click('#clip-grid .thumb');
      await page.waitForFunction(() => document.querySelectorAll('#tl-marks .tl-mark').length === 2);
      const lefts = await page.locator('#tl-marks .tl-mark').evaluateAll((m) => m.map((e) => parseFloat(e.style.left)));
      assert.ok(Math.abs(lefts[0] - 25) < 1.5 && Math.abs(lefts[1] - 70.8) < 1.5, String(lefts));
      await page.locator('#tl-marks .tl-mark').nth(1).click();
      await page.waitForFunction(() => Math.abs(document.getElementById('ed-video').currentTime - 4.25) < 0.05);
      // The trim handles stay where they were: a marker is a jump, not a drag.
      assert.equal(await page.evaluate(() => document.getElementById('tl-in').style.left), '0%');
    } finally {
      await host.close();
    }
  });

  test('a size target goes with the export and the outcome shows the real size', async () => {
    const from = fixtureClip({ seconds: 6, kbps: 4000 });
    const name = 'Glintora 2025-05-03 10-00-00.mp4';
    const { host, page } = await session({}, [{ name, from, modified: T0 }]);
    try {
      await page.click('#clip-grid .thumb');
      await page.waitForFunction(() => !document.getElementById('ed-export').disabled);
      assert.deepEqual(await page.locator('#ed-size option').allInnerTexts(),
        ['Original quality', 'Fit 10 MB', 'Fit 25 MB', 'Fit 50 MB', 'Custom MB…']);
      await page.selectOption('#ed-size', 'custom');
      assert.equal(await page.locator('#ed-size-custom').isVisible(), true);
      await page.fill('#ed-size-mb', '1');
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: artefact(`extras-editor-size-${size.width}x${size.height}.png`) });
      }
      await page.setViewportSize(SIZES[0]);
      await page.click('#ed-export');
      await page.waitForFunction(() => document.getElementById('ed-size-out'), null, { timeout: 120000 });
      assert.equal(requests(host, 'export')[0].maxMb, 1);
      const out = path.join(host.clipsDir, 'Glintora 2025-05-03 10-00-00 (edit).mp4');
      const bytes = fs.statSync(out).size;
      assert.ok(bytes < 1e6, 'the file has ' + bytes + ' bytes');
      const mb = (bytes / 1e6).toFixed(1);
      const said = await page.locator('#ed-progress-text').innerText();
      assert.ok(said.includes(`${mb} MB · Show in folder`), said);
      await page.screenshot({ path: artefact('extras-editor-exported-1180x760.png') });
    } finally {
      await host.close();
    }
  });
});

describe('general', () => {
  test('the desktop hint names only the commands its shortcuts portal left unbound', async () => {
    const { host, page } = await session(Object.assign({ saveLengthsX11Only: [60] }, LENGTHS), []);
    try {
      await page.click('.nav-item[data-page="general"]');
      assert.equal(await page.locator('#shortcut-help').isVisible(), true);
      assert.deepEqual(await page.locator('#shortcut-commands code').allInnerTexts(), ['glintora --save-replay=60']);
      assert.match(await page.locator('#shortcut-help-text').innerText(), /^The desktop did not bind these save lengths/);
      assert.equal(await page.locator('#hotkey-wayland').isVisible(), false);
      await page.locator('#shortcut-help').scrollIntoViewIfNeeded();
      await page.screenshot({ path: artefact('extras-general-left-unbound-1180x760.png') });
      // The desktop bound the rest: the page is sent the new state, the hint goes.
      await host.set({ saveLengthsX11Only: [] });
      await page.evaluate(() => gx.call('getState').then((data) => gx.recv({ type: 'state', data })));
      await page.waitForFunction(() => document.getElementById('shortcut-help').hidden);
      assert.deepEqual(page.errors || [], []);
    } finally {
      await host.close();
    }
  });

  test('the keys the desktop bound are shown, and follow when it changes them', async () => {
    const bound = [['save-replay', 'Save the replay', 'Super+S'], ['save-last-60', 'Save last 60 s', 'Ctrl+Alt+6']];
    const { host, page } = await session(Object.assign({ desktopShortcuts: bound }, LENGTHS), []);
    try {
      assert.equal(await page.locator('#save-key').innerText(), 'Super+S');
      await page.click('#save-more');
      assert.deepEqual(await page.locator('#save-menu button').allInnerTexts(),
        ['Save last 15 s', 'Save last 60 s\nCtrl+Alt+6', 'Mark the moment\nAlt+F8']);
      await page.keyboard.press('Escape');
      await page.click('.nav-item[data-page="general"]');
      // The setting stays what the user typed; the desktop's key is said beside it.
      assert.equal(await page.locator('#hotkey').innerText(), 'Alt+F10');
      assert.equal(await page.locator('#hotkey-desktop').innerText(),
        'Your desktop binds Save the replay to Super+S, Save last 60 s to Ctrl+Alt+6. Change them in its keyboard settings.');
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.screenshot({ path: artefact(`extras-general-desktop-keys-${size.width}x${size.height}.png`) });
      }
      await page.setViewportSize(SIZES[0]);
      // The user picked another key in the desktop's settings: the page is sent the new state.
      await host.set({ desktopShortcuts: [['save-replay', 'Save the replay', 'Ctrl+Alt+S']] });
      await page.evaluate(() => gx.call('getState').then((data) => gx.recv({ type: 'state', data })));
      await page.waitForFunction(() => document.getElementById('save-key').textContent === 'Ctrl+Alt+S');
      assert.equal(await page.locator('#hotkey-desktop').innerText(),
        'Your desktop binds Save the replay to Ctrl+Alt+S. Change it in its keyboard settings.');
      // Nothing bound: the settings' keys, and no note.
      await host.set({ desktopShortcuts: [] });
      await page.evaluate(() => gx.call('getState').then((data) => gx.recv({ type: 'state', data })));
      await page.waitForFunction(() => document.getElementById('hotkey-desktop').hidden);
      assert.equal(await page.locator('#save-key').innerText(), 'Alt+F10');
      assert.deepEqual(page.errors || [], []);
    } finally {
      await host.close();
    }
  });

  test('lengths, the mark, naming and the folder limits are saved; clashing hotkeys are refused', async () => {
    const { host, page } = await session(Object.assign({ hotkeyX11Only: true, saveLengthsX11Only: [15, 60] }, LENGTHS), []);
    try {
      await page.click('.nav-item[data-page="general"]');
      const rows = page.locator('#length-rows .length-row');
      assert.equal(await rows.count(), 4);
      assert.deepEqual(await rows.evaluateAll((r) => r.map((row) => row.querySelector('[data-field="on"]').checked)),
        [true, true, false, false]);
      // Where the desktop gives no hotkeys: the exact commands to bind.
      assert.deepEqual(await page.locator('#shortcut-commands code').allInnerTexts(),
        ['glintora --save-replay', 'glintora --save-replay=15', 'glintora --save-replay=60']);
      assert.match(await page.locator('#shortcut-help-text').innerText(), /^This desktop gives no global hotkeys/);
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.locator('#more-saves').scrollIntoViewIfNeeded();
        await page.screenshot({ path: artefact(`extras-general-${size.width}x${size.height}.png`) });
      }
      await page.setViewportSize(SIZES[0]);

      // A third length: the suggested 60 s becomes 30 s with its hotkey.
      await rows.nth(2).locator('[data-field="on"]').check({ force: true });
      await page.waitForFunction(() => S.config.save_lengths.length === 3);
      await rows.nth(2).locator('select').selectOption('30');
      await page.waitForFunction(() => S.config.save_lengths[2] && S.config.save_lengths[2].seconds === 30);
      // The main hotkey again, spelt otherwise: refused, said beside the rows.
      await rows.nth(2).locator('[data-field="hotkey"]').fill('alt + f10');
      await rows.nth(2).locator('[data-field="hotkey"]').press('Tab');
      await page.waitForFunction(() => !document.getElementById('lengths-warn').hidden);
      assert.equal(await page.locator('#lengths-warn').innerText(),
        'alt + f10 is set for both "Save replay" and "Save last 30 s": pick a different hotkey for one of them.');
      await page.screenshot({ path: artefact('extras-general-conflict-1180x760.png') });
      assert.equal(await page.evaluate(() => S.config.save_lengths[2].hotkey), '');

      await page.selectOption('#clip-naming', 'app');
      await page.waitForFunction(() => S.config.clip_naming === 'app');
      await page.fill('#folder-limit', '50');
      await page.locator('#folder-limit').press('Tab');
      await page.waitForFunction(() => S.config.clips_folder_max_gb === 50);
      await page.fill('#folder-age', '30');
      await page.locator('#folder-age').press('Tab');
      await page.waitForFunction(() => S.config.clips_max_age_days === 30);
      // Each limit reads as one sentence with its number in it, and names its field.
      assert.equal(await sentence(page, '#limit-title'), 'Keep the clips folder under [50] GB');
      assert.equal(await sentence(page, '#age-title'), 'Move clips older than [30] days to the Trash');
      assert.equal(await page.getByRole('spinbutton', { name: 'Keep the clips folder under this many GB', exact: true }).count(), 1);
      assert.equal(await page.getByRole('spinbutton', { name: 'Move clips older than this many days to the Trash', exact: true }).count(), 1);
      await page.evaluate(() => applyState(Object.assign({}, S, { platform: 'windows' })));
      assert.equal(await sentence(page, '#age-title'), 'Move clips older than [30] days to the Recycle Bin');
      assert.equal(await page.getByRole('spinbutton', { name: 'Move clips older than this many days to the Recycle Bin', exact: true }).count(), 1);
      await page.evaluate(() => applyState(Object.assign({}, S, { platform: 'linux' })));
      for (const size of SIZES) {
        await page.setViewportSize(size);
        await page.locator('#age-title').scrollIntoViewIfNeeded();
        await page.screenshot({ path: artefact(`extras-general-limits-${size.width}x${size.height}.png`) });
      }
      await page.setViewportSize(SIZES[0]);
      await page.locator('#fresh-replay').check({ force: true });
      await page.waitForFunction(() => S.config.fresh_replay_after_save === true);
      const file = fs.readFileSync(path.join(host.root, 'settings', 'config.toml'), 'utf8');
      assert.match(file, /clip_naming = "app"\nclips_folder_max_gb = 50\nclips_max_age_days = 30\nfresh_replay_after_save = true/);
      assert.match(file, /\[\[save_lengths\]\]\nseconds = 30\nhotkey = ""/);
      assert.deepEqual(page.errors || [], []);
    } finally {
      await host.close();
    }
  });
});
