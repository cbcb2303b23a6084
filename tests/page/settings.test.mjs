// The General and Video pages against the real settings commands: what a
// state report shows, and what every control sends back.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { launchBrowser, Host, openPage, REALISTIC, artefact } from './harness.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

async function session(scripting = {}) {
  const host = await Host.start(Object.assign({}, REALISTIC, scripting));
  const page = await openPage(browser.context, host);
  return { host, page };
}

const text = (page, selector) => page.locator(selector).innerText();

// Waits until the page shows a state report built after `marker` was set
// as the recorder's status.
async function stateShown(page, marker) {
  await page.waitForFunction((m) => document.getElementById('status').textContent === m, marker);
}

describe('state shown', () => {
  test('a realistic state: sidebar, General and Video', async () => {
    const { host, page } = await session({ config: { hotkey: 'Ctrl+Shift+F9', bitrate_kbps: 20000, clip_seconds: 90, monitor: 1 } });
    try {
      assert.equal(await text(page, '#status'), REALISTIC.status);
      assert.equal(await text(page, '#save-key'), 'Ctrl+Shift+F9');
      assert.equal(await page.locator('#clips-empty .hk').textContent(), 'Ctrl+Shift+F9');
      assert.equal(await page.locator('#clips-empty .len').textContent(), '90s');
      await page.click('.nav-item[data-page="general"]');
      assert.equal(await text(page, '#hotkey'), 'Ctrl+Shift+F9');
      assert.equal(await page.locator('#hotkey-warn').isHidden(), true);
      assert.deepEqual(await page.locator('#lengths button').allInnerTexts(),
        ['15s', '30s', '1 min', '90s', '2 min', '3 min', '5 min', '10 min', '30 min', '60 min']);
      assert.deepEqual(await page.locator('#lengths button.on').allInnerTexts(), ['90s']);
      assert.equal(await text(page, '#clips-dir'), host.clipsDir);
      assert.equal(await page.isChecked('#sound-on-save'), true);
      assert.equal(await page.isChecked('#start-with-windows'), false);
      assert.match(await text(page, '#version'), /^Glintora \d+\.\d+\.\d+$/);

      await page.click('.nav-item[data-page="video"]');
      assert.equal(await text(page, '#video-sub'), REALISTIC.status);
      assert.deepEqual(await page.locator('#monitor option').allInnerTexts(),
        ['Display 1 (2560x1440) - primary', 'Display 2 (1920x1080)']);
      assert.equal(await page.inputValue('#monitor'), '1');
      assert.deepEqual(await page.locator('#codecs .choice.on b').allInnerTexts(), ['H.264 (graphics card)']);
      assert.equal(await page.inputValue('#resolution'), '0');
      // Display 2 is 1080 pixels high: nothing taller is offered.
      assert.deepEqual(await page.locator('#resolution option').allInnerTexts(), ['Native', '1080p', '720p']);
      assert.deepEqual(await page.locator('#fps button.on').allInnerTexts(), ['60']);
      assert.equal(await page.inputValue('#quality'), '20');
      assert.equal(await text(page, '#quality-label'), '20 Mbps');
      assert.equal(await text(page, '#quality-hint'), 'Higher looks better and uses more memory: about 225 MB of RAM for a 90s replay.');
      assert.deepEqual(page.errors || [], []);
    } finally {
      await host.close();
    }
  });

  test('edge values: 1200 s marks 5 min, unmatched options select nothing, monitor clamped', async () => {
    const { host, page } = await session({ config: { clip_seconds: 1200, output_height: 900, fps: 90, monitor: 5, bitrate_kbps: 80000 } });
    try {
      assert.equal(await page.locator('#clips-empty .len').textContent(), '5 min');
      assert.equal(await page.locator('#clips-empty p').innerText(),
        'Glintora is recording in the background. Press Alt+F10 in game to save the last 5 min.');
      assert.deepEqual(await page.locator('#lengths button.on').allTextContents(), ['5 min']);
      assert.equal(await page.evaluate(() => document.getElementById('resolution').selectedIndex), -1);
      assert.equal(await page.locator('#fps button.on').count(), 0);
      assert.equal(await page.inputValue('#monitor'), '1');
      assert.equal(await page.locator('#quality-hint').textContent(),
        'Higher looks better and uses more memory: about 3000 MB of RAM for a 5 min replay.');
    } finally {
      await host.close();
    }
  });

  test('no monitors and a stopped recorder', async () => {
    const { host, page } = await session({ monitors: [], running: false });
    try {
      assert.equal(await page.locator('#monitor option').count(), 0);
      assert.equal(await page.locator('#status').textContent(), '');
    } finally {
      await host.close();
    }
  });

  test('the status changes only when a state report arrives', async () => {
    const { host, page } = await session();
    try {
      await host.set({ status: 'Recording at 30 fps' });
      await page.waitForTimeout(400);
      assert.equal(await text(page, '#status'), REALISTIC.status);
      await page.click('.nav-item[data-page="video"]');
      await page.click('#fps button[data-fps="30"]');
      await stateShown(page, 'Recording at 30 fps');
      assert.equal(await text(page, '#video-sub'), 'Recording at 30 fps');
      const polls = host.requests.map((r) => JSON.parse(r).cmd).filter((c) => c === 'getState');
      assert.equal(polls.length, 1);
    } finally {
      await host.close();
    }
  });
});

describe('controls', () => {
  let host;
  let page;
  before(async () => {
    ({ host, page } = await session({ pickFolder: null }));
  });
  after(async () => {
    await host?.close();
  });

  // Each control, the settings key it changes and the value the settings
  // file then holds. The recorder's status is changed before each action, so
  // seeing it in the sidebar proves the page showed the returned state.
  const other = () => path.join(host.root, 'Other clips');
  const rows = [
    ['replay length button', 'general', (p) => p.click('#lengths button:text-is("2 min")'), 'clip_seconds', () => 120,
      async (p) => assert.deepEqual(await p.locator('#lengths button.on').allInnerTexts(), ['2 min'])],
    ['Change… (clips folder)', 'general', async (p) => {
      await host.set({ pickFolder: other() });
      await p.click('#change-folder');
    }, 'output_dir', () => other(), async (p) => assert.equal(await text(p, '#clips-dir'), other())],
    ['sound switch', 'general', (p) => p.click('#sound-on-save'), 'play_sound_on_save', () => false,
      async (p) => assert.equal(await p.isChecked('#sound-on-save'), false)],
    ['display list', 'video', (p) => p.selectOption('#monitor', '1'), 'monitor', () => 1,
      async (p) => assert.equal(await p.inputValue('#monitor'), '1')],
    ['codec card', 'video', (p) => p.click('#codecs .choice[data-codec="hevc"]'), 'codec', () => 'hevc',
      async (p) => assert.deepEqual(await p.locator('#codecs .choice.on b').allInnerTexts(), ['HEVC'])],
    ['resolution list', 'video', (p) => p.selectOption('#resolution', '1080'), 'output_height', () => 1080,
      async (p) => assert.equal(await p.inputValue('#resolution'), '1080')],
    ['frame-rate button', 'video', (p) => p.click('#fps button[data-fps="144"]'), 'fps', () => 144,
      async (p) => assert.deepEqual(await p.locator('#fps button.on').allInnerTexts(), ['144'])],
    ['quality slider (released)', 'video', (p) => p.locator('#quality').fill('35'), 'bitrate_kbps', () => 35000,
      async (p) => assert.equal(await text(p, '#quality-label'), '35 Mbps')],
    ['separate-tracks switch', 'audio', (p) => p.click('#separate-tracks'), 'separate_audio_tracks', () => true,
      async (p) => assert.equal(await p.isChecked('#separate-tracks'), true)],
    ['audio quality list', 'audio', (p) => p.selectOption('#audio-quality', '128'), 'audio_bitrate_kbps', () => 128,
      async (p) => assert.equal(await p.inputValue('#audio-quality'), '128')],
    ['hotkey field', 'general', async (p) => {
      await p.click('#hotkey');
      await p.keyboard.press('Control+Shift+F9');
    }, 'hotkey', () => 'Ctrl+Shift+F9', async (p) => assert.equal(await text(p, '#save-key'), 'Ctrl+Shift+F9')],
  ];

  rows.forEach(([label, pageName, act, key, value, shows], i) => {
    test(`${label} sets ${key}`, async () => {
      const marker = `state after ${label}`;
      await host.set({ status: marker });
      await page.click(`.nav-item[data-page="${pageName}"]`);
      await act(page);
      await stateShown(page, marker);
      const saved = await host.ctl('config');
      assert.deepEqual(saved[key], value(), `${key} in the settings file`);
      await shows(page);
      void i;
    });
  });

  test('start-with-Windows switch goes through setStartup', async () => {
    await host.set({ status: 'after startup' });
    await page.click('.nav-item[data-page="general"]');
    const before = (await host.ctl('config'));
    await page.click('#start-with-windows');
    await stateShown(page, 'after startup');
    assert.equal((await host.ctl('calls')).startup, true);
    assert.equal(await page.isChecked('#start-with-windows'), true);
    assert.deepEqual(await host.ctl('config'), before);
    const last = JSON.parse(host.requests.at(-1));
    assert.deepEqual([last.cmd, last.on], ['setStartup', true]);
  });

  test('quality slider while moving changes only its label and hint', async () => {
    await page.click('.nav-item[data-page="video"]');
    const count = host.requests.length;
    await page.evaluate(() => {
      const q = document.getElementById('quality');
      q.value = '64';
      q.dispatchEvent(new Event('input', { bubbles: true }));
    });
    assert.equal(await text(page, '#quality-label'), '64 Mbps');
    assert.match(await text(page, '#quality-hint'), /about 960 MB of RAM for a 2 min replay\.$/);
    await page.waitForTimeout(200);
    assert.equal(host.requests.length, count);
  });

  test('a cancelled folder picker changes nothing', async () => {
    await host.set({ pickFolder: null });
    await page.click('.nav-item[data-page="general"]');
    const count = host.requests.length;
    await page.click('#change-folder');
    await page.waitForFunction(() => gx.waits.size === 0);
    const sent = host.requests.slice(count).map((r) => JSON.parse(r).cmd);
    assert.deepEqual(sent, ['pickFolder']);
  });

  test('Open log file asks the shell for the log', async () => {
    await page.click('.nav-item[data-page="general"]');
    await page.click('#open-log');
    await page.waitForFunction(() => gx.waits.size === 0);
    const calls = (await host.ctl('calls')).shell.filter((c) => c.op === 'openTextFile');
    assert.deepEqual(calls.map((c) => path.basename(c.path)), ['glintora.log']);
  });

  test('a refused setConfig shows the native error as a toast', async () => {
    await page.click('.nav-item[data-page="video"]');
    host.rewrite = (t) => t.replace(/"fps":\d+/, '"fps":"fast"');
    try {
      await page.click('#fps button[data-fps="30"]');
      await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
      assert.match(await text(page, '#toast'), /^Invalid settings: .+/);
    } finally {
      host.rewrite = null;
    }
    assert.notEqual((await host.ctl('config')).fps, 30);
  });
});

describe('hotkey capture', () => {
  test('key mapping table', async () => {
    const { host, page } = await session();
    try {
      const cases = [
        [{ key: 'F9', code: 'F9', ctrlKey: true, shiftKey: true }, 'Ctrl+Shift+F9'],
        [{ key: '`', code: 'Backquote', ctrlKey: true }, 'Ctrl+`'],
        [{ key: 's', code: 'KeyS', altKey: true, shiftKey: true, ctrlKey: true, metaKey: true }, 'Ctrl+Alt+Shift+Win+S'],
        [{ key: 'q', code: 'KeyQ' }, 'Q'],
        [{ key: '7', code: 'Digit7', altKey: true }, 'Alt+7'],
        [{ key: '5', code: 'Numpad5', ctrlKey: true }, 'Ctrl+Num5'],
        [{ key: 'F24', code: 'F24' }, 'F24'],
        [{ key: 'Insert', code: 'Insert' }, 'Insert'],
        [{ key: 'Delete', code: 'Delete' }, 'Delete'],
        [{ key: 'Home', code: 'Home' }, 'Home'],
        [{ key: 'End', code: 'End' }, 'End'],
        [{ key: 'PageUp', code: 'PageUp' }, 'PageUp'],
        [{ key: 'PageDown', code: 'PageDown' }, 'PageDown'],
        [{ key: 'Pause', code: 'Pause' }, 'Pause'],
        [{ key: 'ScrollLock', code: 'ScrollLock' }, 'ScrollLock'],
        [{ key: 'PrintScreen', code: 'PrintScreen' }, 'PrintScreen'],
        [{ key: ' ', code: 'Space', altKey: true }, 'Alt+Space'],
        [{ key: 'Tab', code: 'Tab' }, null],
        [{ key: 'Control', code: 'ControlLeft', ctrlKey: true }, null],
        [{ key: 'Shift', code: 'ShiftRight', shiftKey: true }, null],
        [{ key: 'Alt', code: 'AltLeft', altKey: true }, null],
        [{ key: 'Meta', code: 'MetaLeft', metaKey: true }, null],
        [{ key: 'ArrowLeft', code: 'ArrowLeft' }, null],
        [{ key: 'Enter', code: 'Enter' }, null],
        [{ key: '-', code: 'Minus' }, null],
        [{ key: '+', code: 'NumpadAdd' }, null],
        [{ key: 'F25', code: 'F25' }, null],
      ];
      const got = await page.evaluate((list) => list.map(([e]) => hotkeyFor(Object.assign(
        { ctrlKey: false, altKey: false, shiftKey: false, metaKey: false }, e))), cases);
      assert.deepEqual(got, cases.map((c) => c[1]));
    } finally {
      await host.close();
    }
  });

  test('real key presses: Tab and modifiers alone are ignored, Ctrl+` is sent, Escape cancels', async () => {
    const { host, page } = await session();
    try {
      await page.click('.nav-item[data-page="general"]');
      await page.click('#hotkey');
      assert.equal(await text(page, '#hotkey'), 'Press keys…');
      assert.equal(await page.locator('#hotkey.capturing').count(), 1);
      const count = host.requests.length;
      await page.keyboard.press('Tab');
      await page.keyboard.press('Shift');
      await page.keyboard.press('Control');
      await page.keyboard.press('ArrowUp');
      assert.equal(await text(page, '#hotkey'), 'Press keys…');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'hotkey');
      assert.equal(host.requests.length, count);

      await page.keyboard.press('Control+Backquote');
      await page.waitForFunction(() => document.getElementById('save-key').textContent === 'Ctrl+`');
      assert.equal((await host.ctl('config')).hotkey, 'Ctrl+`');
      assert.deepEqual((await host.ctl('calls')).hotkeys, ['Ctrl+`']);

      await page.click('#hotkey');
      await page.keyboard.press('Escape');
      assert.equal(await text(page, '#hotkey'), 'Ctrl+`');
      assert.equal(await page.locator('#hotkey.capturing').count(), 0);
      await page.keyboard.press('F8');
      await page.waitForTimeout(150);
      assert.equal((await host.ctl('config')).hotkey, 'Ctrl+`');
    } finally {
      await host.close();
    }
  });

  test('a hotkey another program holds shows the warning with its text', async () => {
    const { host, page } = await session({ hotkeyTaken: ['Alt+F9'] });
    try {
      await page.click('.nav-item[data-page="general"]');
      await page.click('#hotkey');
      await page.keyboard.press('Alt+F9');
      await page.waitForFunction(() => !document.getElementById('hotkey-warn').hidden);
      assert.equal(await text(page, '#hotkey-warn'),
        'Alt+F9 is already used by another app or the desktop. Pick another key.');
      await page.click('#hotkey');
      await page.keyboard.press('Alt+F8');
      await page.waitForFunction(() => document.getElementById('hotkey-warn').hidden);
    } finally {
      await host.close();
    }
  });
});

describe('navigation', () => {
  test('"navigate" events switch pages; an unknown page changes nothing', async () => {
    const { host, page } = await session();
    try {
      const visible = () => page.evaluate(() =>
        [...document.querySelectorAll('main > section.page')].filter((s) => !s.hidden).map((s) => s.id));
      await host.ctl('event', { message: { type: 'navigate', page: 'general' } });
      await page.waitForFunction(() => current === 'general');
      assert.deepEqual(await visible(), ['page-general']);
      assert.deepEqual(await page.locator('.nav-item.active').allInnerTexts(), ['General']);
      for (const bogus of ['settings', 'toast', 'GENERAL', '', 'clip-grid']) {
        await host.ctl('event', { message: { type: 'navigate', page: bogus } });
      }
      await host.ctl('event', { message: { type: 'navigate', page: 42 } });
      await page.waitForTimeout(200);
      assert.equal(await page.evaluate(() => current), 'general');
      assert.deepEqual(await visible(), ['page-general']);
      await host.ctl('event', { message: { type: 'navigate', page: 'clips' } });
      await page.waitForFunction(() => current === 'clips');
      assert.deepEqual(await visible(), ['page-clips']);
    } finally {
      await host.close();
    }
  });
});

describe('keeping the replay', () => {
  test('a change that restarts recording asks first: Cancel, Change anyway, Save first', async () => {
    const { host, page } = await session({ buffered: 75 });
    try {
      await page.click('.nav-item[data-page="video"]');
      await page.click('#fps button[data-fps="30"]');
      await page.waitForFunction(() => !document.getElementById('confirm').hidden);
      assert.equal(await text(page, '#confirm-text'),
        'Changing this restarts recording: the last 75 seconds will not be saved.');
      assert.deepEqual(await page.locator('.dialog-actions button:visible').allInnerTexts(),
        ['Cancel', 'Change anyway', 'Save first']);
      await page.click('#confirm-no');
      await page.waitForTimeout(200);
      let calls = await host.ctl('calls');
      assert.equal(calls.restarts, 0);
      assert.deepEqual(await page.locator('#fps button.on').allInnerTexts(), ['60']);

      await page.click('#fps button[data-fps="30"]');
      await page.click('#confirm-alt');
      await page.waitForFunction(() => S.config.fps === 30);
      calls = await host.ctl('calls');
      assert.deepEqual([calls.restarts, calls.saves], [1, 0]);

      // The next question with one choice shows only its own two buttons.
      await page.evaluate(() => { window.asked = import('./modules/dialogs.js').then((m) => m.confirmDialog('Delete it?', 'Delete')); });
      await page.waitForFunction(() => !document.getElementById('confirm').hidden);
      assert.deepEqual(await page.locator('.dialog-actions button:visible').allInnerTexts(), ['Cancel', 'Delete']);
      await page.click('#confirm-no');

      await page.click('#fps button[data-fps="60"]');
      await page.click('#confirm-yes');
      await page.waitForFunction(() => S.config.fps === 60);
      calls = await host.ctl('calls');
      assert.deepEqual([calls.restarts, calls.saves], [2, 1]);

      // Nothing buffered, or a change that keeps recording: no question.
      await page.click('.nav-item[data-page="general"]');
      await page.click('#sound-on-save');
      await page.waitForFunction(() => S.config.play_sound_on_save === false);
      await host.set({ buffered: 0 });
      await page.click('.nav-item[data-page="video"]');
      await page.click('#fps button[data-fps="120"]');
      await page.waitForFunction(() => S.config.fps === 120);
      assert.equal(await page.locator('#confirm').isHidden(), true);
      assert.equal((await host.ctl('calls')).restarts, 3);
    } finally {
      await host.close();
    }
  });

  test('arrow keys on the quality slider make one change after a pause', async () => {
    const { host, page } = await session({ config: { bitrate_kbps: 20000 } });
    try {
      await page.click('.nav-item[data-page="video"]');
      await page.focus('#quality');
      for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
      assert.equal(await text(page, '#quality-label'), '23 Mbps');
      await page.waitForFunction(() => S.config.bitrate_kbps === 23000);
      await page.waitForTimeout(800);
      const calls = await host.ctl('calls');
      assert.equal(calls.restarts, 1);
      assert.equal(host.requests.filter((r) => JSON.parse(r).cmd === 'setConfig').length, 1);
    } finally {
      await host.close();
    }
  });

  test('a status the native side pushes shows at once', async () => {
    const { host, page } = await session({ status: 'Recording 1920x1080@60 H.264' });
    try {
      const polls = () => host.requests.filter((r) => JSON.parse(r).cmd === 'getStatus').length;
      const before = polls();
      await host.ctl('event', { message: { type: 'status', status: 'Recording 1920x1080@60 H.264 · dropping frames', bufferedSeconds: 12 } });
      await page.waitForFunction(() => document.getElementById('status').textContent.endsWith('dropping frames'), null, { timeout: 5000 });
      assert.equal(await page.evaluate(() => S.bufferedSeconds), 12);
      assert.equal(polls(), before, 'the pushed line needs no asking');
    } finally {
      await host.close();
    }
  });

  test('"Starting..." is asked again until the recorder runs', async () => {
    const { host, page } = await session({ status: 'Starting...' });
    try {
      assert.equal(await text(page, '#status'), 'Starting…');
      await host.set({ status: 'Recording 1920x1080@60 H.264 (CPU)' });
      await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Recording'), null, { timeout: 5000 });
      const polls = () => host.requests.filter((r) => JSON.parse(r).cmd === 'getStatus').length;
      const settled = polls();
      await page.waitForTimeout(2500);
      assert.equal(polls(), settled, 'no polling once recording');
      await page.click('.nav-item[data-page="video"]');
      assert.match(await text(page, '#codec-hint'), /^Your CPU encodes right now/);
    } finally {
      await host.close();
    }
  });
});

test('the frame rate row says what the machine sustains only while frames are dropped', async () => {
  // "Starting..." makes the page ask for the status until recording runs.
  const { host, page } = await session({ status: 'Starting...' });
  try {
    await page.click('.nav-item[data-page="video"]');
    assert.equal(await page.locator('#fps-note').isVisible(), false);
    await host.set({ status: 'Recording 1920x1080@60 H.264 (CPU) \u00b7 dropping frames', sustainedFps: 38.8 });
    await page.waitForFunction(() => !document.getElementById('fps-note').hidden, null, { timeout: 5000 });
    assert.equal(await text(page, '#fps-note'),
      'Your CPU encodes about 39 of 60 frames per second right now; the others are skipped. A lower frame rate or resolution records every frame.');
    await page.screenshot({ path: artefact('video-page-frames-dropped.png') });
    // Caught up: the next state report (here after a frame rate change) hides it.
    await host.set({ status: 'Recording 1920x1080@30 H.264 (CPU)', sustainedFps: 0 });
    await page.click('#fps button[data-fps="30"]');
    await page.waitForFunction(() => document.getElementById('fps-note').hidden, null, { timeout: 5000 });
  } finally {
    await host.close();
  }
});

describe('the desktop\'s words', () => {
  test('Linux: Start at login, System defaults, Trash, no vendor overlay; Windows keeps its own', async () => {
    const { host, page } = await session({ hotkeyOk: false });
    try {
      assert.equal(await page.evaluate(() => S.platform), 'linux');
      await page.click('.nav-item[data-page="general"]');
      assert.equal(await text(page, '#startup-title'), 'Start at login');
      assert.equal(await text(page, '#hotkey-warn'), 'Alt+F10 is already used by another app or the desktop. Pick another key.');
      await page.click('.nav-item[data-page="audio"]');
      assert.equal(await page.locator('.dev-group').first().innerText(), 'SYSTEM DEFAULTS');
      assert.equal(await page.evaluate(() => words().bin), 'the Trash');

      await page.evaluate(() => applyState(Object.assign({}, S, { platform: 'windows' })));
      assert.equal(await page.locator('.dev-group').first().innerText(), 'WINDOWS DEFAULTS');
      assert.equal(await text(page, '#startup-title'), 'Start with Windows');
      assert.match(await page.locator('#hotkey-warn').textContent(), /GeForce Experience/);
      assert.equal(await page.evaluate(() => words().bin), 'the Recycle Bin');
    } finally {
      await host.close();
    }
  });

  test('Linux: no page claims Windows-only things; the codec being recorded says where it is encoded', async () => {
    const { host, page } = await session({ hotkeyOk: false, status: 'Recording 1920x1080@60 AV1 (CPU)', config: { codec: 'av1' } });
    try {
      // Every page's text, shown or not, and every tooltip.
      const allText = () => page.evaluate(() => document.body.textContent + ' ' +
        [...document.querySelectorAll('[title]')].map((el) => el.title).join(' '));
      const windowsOnly = /Windows|Recycle Bin|Explorer|\btray\b|RTX|RX 7000|Intel Arc|GeForce|NVIDIA App/;
      assert.doesNotMatch(await allText(), windowsOnly);
      await page.click('.nav-item[data-page="video"]');
      const cards = () => page.locator('#codecs .choice').allInnerTexts();
      assert.deepEqual((await cards()).map((t) => t.split('\n')[0]), ['H.264', 'HEVC', 'AV1 (CPU)']);
      assert.match((await cards())[2], /on the CPU/);

      // A graphics card encoder for a fallback codec: only that card says so.
      await host.set({ status: 'Recording 1920x1080@60 H.264' });
      await page.evaluate(() => refreshStatus());
      await page.waitForFunction(() => document.querySelector('#codecs .choice').textContent.includes('graphics card'));
      assert.deepEqual((await cards()).map((t) => t.split('\n')[0]), ['H.264 (graphics card)', 'HEVC', 'AV1']);

      // Windows keeps its own words.
      await page.evaluate(() => applyState(Object.assign({}, S, { platform: 'windows' })));
      assert.match(await page.locator('#codecs [data-codec="av1"] .codec-desc').textContent(), /RTX 40/);
      assert.equal(await text(page, '#hotkey-desc'), 'Works in any game, even fullscreen.');
    } finally {
      await host.close();
    }
  });
});

describe('the replay on disk', () => {
  test('a length over 5 minutes offers Disk; the Video page sets where the replay is kept', async () => {
    const { host, page } = await session({ config: { clip_seconds: 90, bitrate_kbps: 20000 } });
    try {
      await page.click('.nav-item[data-page="video"]');
      assert.deepEqual(await page.locator('#storage button.on').allInnerTexts(), ['Memory']);
      assert.equal(await text(page, '#storage-hint'), 'Up to 5 minutes, held in RAM.');

      await page.click('.nav-item[data-page="general"]');
      await page.click('#lengths button:text-is("30 min")');
      await page.waitForFunction(() => !document.getElementById('confirm').hidden);
      assert.equal(await text(page, '#confirm-text'),
        'Memory keeps up to 5 minutes. Keep a 30 min replay on disk instead?');
      await page.click('#confirm-yes');
      await page.waitForFunction(() => S.config.replay_storage === 'disk');
      let saved = await host.ctl('config');
      assert.deepEqual([saved.clip_seconds, saved.replay_storage], [1800, 'disk']);
      assert.deepEqual(await page.locator('#lengths button.on').allInnerTexts(), ['30 min']);
      await page.click('.nav-item[data-page="video"]');
      assert.deepEqual(await page.locator('#storage button.on').allInnerTexts(), ['Disk']);
      assert.equal(await text(page, '#quality-hint'),
        'Higher looks better and uses more disk space: about 4500 MB of disk space for a 30 min replay.');

      // Back to memory: the length comes down to what memory keeps.
      await page.click('#storage button[data-storage="memory"]');
      await page.waitForFunction(() => S.config.replay_storage === 'memory');
      saved = await host.ctl('config');
      assert.deepEqual([saved.clip_seconds, saved.replay_storage], [300, 'memory']);
    } finally {
      await host.close();
    }
  });

  test('a replay from before a crash is offered on the Clips page and saved from there', async () => {
    const { host, page } = await session({ previousReplay: 1500 });
    try {
      assert.equal(await page.locator('#previous-replay').isVisible(), true);
      assert.equal(await text(page, '#save-previous-replay'),
        'Save the replay from before the crash (25 min)');
      await page.click('#save-previous-replay');
      await page.waitForFunction(() => document.getElementById('previous-replay').hidden);
      assert.equal((await host.ctl('calls')).previousSaves, 1);
    } finally {
      await host.close();
    }
  });

  test('without one, nothing is offered', async () => {
    const { host, page } = await session();
    try {
      assert.equal(await page.locator('#previous-replay').isHidden(), true);
    } finally {
      await host.close();
    }
  });
});
