// The Audio page: device groups and rows, the audio_sources they send, and
// the level meters fed by the real "levels" command.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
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
  await page.click('.nav-item[data-page="audio"]');
  return { host, page };
}

const row = (page, name) => page.locator('#devices .dev', { has: page.locator(`.dev-name:text-is("${name}")`) });

async function rows(page) {
  return page.evaluate(() => [...document.querySelectorAll('#devices > div')].map((el) => {
    if (el.classList.contains('dev-group')) return 'group ' + el.textContent;
    if (el.classList.contains('dev-none')) return el.textContent;
    const on = el.querySelector('input[type=checkbox]').checked ? 'on' : 'off';
    return `${on} ${el.querySelector('.dev-name').textContent} | ${el.querySelector('.dev-desc').textContent} | ${el.querySelector('.slider').value}`;
  }));
}

test('device groups and rows, in the report\'s order, names escaped', async () => {
  const devices = [
    { id: 'out-1', name: 'Speakers <b>Realtek</b> & "Co"', isOutput: true },
    { id: 'in-1', name: 'Mikrofon (Äänikortti)', isOutput: false },
    { id: 'out-2', name: 'HDMI Output', isOutput: true },
  ];
  const { host, page } = await session({
    devices,
    config: { audio_sources: [{ id: 'default:output', name: 'Desktop Audio', volume: 0.5 }, { id: 'in-1', name: 'Mikrofon', volume: 1.25 }] },
  });
  try {
    assert.deepEqual(await rows(page), [
      'group System defaults',
      'on Default speakers / headset | Follows your system\'s default output | 50',
      'off Default microphone | Follows your system\'s default input | 100',
      'group Output devices',
      'off Speakers <b>Realtek</b> & "Co" | What you hear on this device | 100',
      'off HDMI Output | What you hear on this device | 100',
      'group Input devices',
      'on Mikrofon (Äänikortti) | Microphone / input | 125',
    ]);
    assert.equal(await page.locator('#devices b').count(), 0);
    assert.equal(await row(page, 'HDMI Output').evaluate((el) => el.classList.contains('off')), true);
    assert.equal(await row(page, 'HDMI Output').locator('.slider').evaluate((el) => getComputedStyle(el).opacity), '0.25');
    assert.equal(await row(page, 'HDMI Output').locator('.slider').getAttribute('title'), 'Volume');
  } finally {
    await host.close();
  }
});

test('empty groups read "None found"', async () => {
  const { host, page } = await session({ devices: [{ id: 'o', name: 'Only output', isOutput: true }] });
  try {
    const list = await rows(page);
    assert.deepEqual(list.slice(-2), ['group Input devices', 'None found']);
  } finally {
    await host.close();
  }
});

test('switches and volumes send audio_sources; volume changes do not restart the recorder', async () => {
  const { host, page } = await session();
  try {
    const sources = async () => (await host.ctl('config')).audio_sources;
    const marker = async (m, act) => {
      await host.set({ status: m });
      await act();
      await page.waitForFunction((t) => document.getElementById('status').textContent === t, m);
    };
    const yeti = REALISTIC.devices[3];

    await marker('yeti on', () => row(page, yeti.name).locator('.switch').click());
    assert.deepEqual(await sources(), [
      { id: 'default:output', name: 'Desktop Audio', volume: 1, in_mix: true },
      { id: 'default:input', name: 'Microphone', volume: 1, in_mix: true },
      { id: yeti.id, name: yeti.name, volume: 1, in_mix: true },
    ]);
    assert.equal(await row(page, yeti.name).evaluate((el) => el.classList.contains('off')), false);

    await marker('desktop off', () => row(page, 'Default speakers / headset').locator('.switch').click());
    assert.deepEqual((await sources()).map((s) => s.id), ['default:input', yeti.id]);

    await marker('desktop on', () => row(page, 'Default speakers / headset').locator('.switch').click());
    assert.deepEqual((await sources()).at(-1), { id: 'default:output', name: 'Desktop Audio', volume: 1, in_mix: true });
    await marker('mic off', () => row(page, 'Default microphone').locator('.switch').click());
    await marker('mic on', () => row(page, 'Default microphone').locator('.switch').click());
    assert.deepEqual((await sources()).at(-1), { id: 'default:input', name: 'Microphone', volume: 1, in_mix: true });
    const restarts = (await host.ctl('calls')).restarts;
    assert.equal(restarts, 5);

    await marker('yeti louder', () => row(page, yeti.name).locator('.slider').fill('150'));
    assert.equal((await sources()).find((s) => s.id === yeti.id).volume, 1.5);
    assert.equal(await row(page, yeti.name).locator('.slider').inputValue(), '150');
    const calls = await host.ctl('calls');
    assert.equal(calls.restarts, restarts);
    assert.equal(calls.volumeUpdates, 1);
  } finally {
    await host.close();
  }
});

test('"In the mix": each recorded source can leave the mix without restarting the recorder; none in it is warned about', async () => {
  const { host, page } = await session({
    applications: { offered: true, list: [{ identity: 'chat', name: 'Chat' }] },
    config: { audio_sources: [
      { id: 'default:output', name: 'Desktop Audio', volume: 1 },
      { id: 'app:chat', name: 'Chat', volume: 0.5 },
    ] },
  });
  try {
    const sources = async () => (await host.ctl('config')).audio_sources;
    const box = (name) => row(page, name).locator('.mix-box');
    await page.waitForSelector('#devices .dev:has(.dev-name:text-is("Only Chat"))');
    assert.equal(await box('Only Chat').isChecked(), true);
    assert.equal(await box('Default microphone').isDisabled(), true, 'a source not recorded has no choice');
    assert.equal(await page.locator('#devices .dev-warn').count(), 0);
    const before = await host.ctl('calls');

    await row(page, 'Only Chat').locator('.dev-mix').click();
    await page.waitForFunction(() => S.config.audio_sources[1].in_mix === false);
    assert.deepEqual(await sources(), [
      { id: 'default:output', name: 'Desktop Audio', volume: 1, in_mix: true },
      { id: 'app:chat', name: 'Chat', volume: 0.5, in_mix: false },
    ]);
    assert.equal(await box('Only Chat').isChecked(), false);
    let calls = await host.ctl('calls');
    assert.equal(calls.restarts, before.restarts);
    assert.equal(calls.volumeUpdates, before.volumeUpdates + 1);
    // Its volume stays, for its own track.
    assert.equal(await row(page, 'Only Chat').locator('.slider').inputValue(), '50');
    await page.screenshot({ path: artefact('page-audio-one-left-out.png') });

    await row(page, 'Default speakers / headset').locator('.dev-mix').click();
    await page.waitForSelector('#devices .dev-warn');
    assert.equal(await page.locator('#devices .dev-warn').textContent(),
      'No source is in the mix: the clip\'s mixed track will be silent. Each source is still saved on its own track.');
    await page.screenshot({ path: artefact('page-audio-in-the-mix.png') });
    await page.setViewportSize({ width: 860, height: 700 });
    await page.screenshot({ path: artefact('page-audio-in-the-mix-narrow.png') });

    await row(page, 'Only Chat').locator('.dev-mix').click();
    await page.waitForFunction(() => document.querySelector('#devices .dev-warn') === null);
    calls = await host.ctl('calls');
    assert.equal(calls.restarts, before.restarts);

    // A lone source's track is the clip's sound: no mix to leave.
    await row(page, 'Default speakers / headset').locator('.switch').click();
    await page.waitForFunction(() => S.config.audio_sources.length === 1);
    assert.equal(await box('Only Chat').isDisabled(), true);
    assert.equal(await box('Only Chat').isChecked(), true);
    assert.deepEqual(page.errors || [], []);
  } finally {
    await host.close();
  }
});

// The share of the meter uncovered, as a fraction (the cover slides right
// by the level).
const shownLevel = (el) => {
  const m = /translateX\(([-\d.e]+)%\)/.exec(el.style.transform);
  return m ? parseFloat(m[1]) / 100 : NaN;
};
const barOf = (page, name) => row(page, name).locator('.meter-cover').evaluate(shownLevel);
const FIRST_LEVEL = `(${shownLevel})(document.querySelector('#devices .meter-cover'))`;

test('meters: peak 0.1 fills two thirds, scaled by the volume up to 1.5', async () => {
  const { host, page } = await session({
    holdLevels: true,
    levels: [0.1, 0.1, 0.5],
    config: {
      audio_sources: [
        { id: 'default:input', name: 'Microphone', volume: 1 },
        { id: REALISTIC.devices[0].id, name: 'Speakers', volume: 0.5 },
        { id: 'default:output', name: 'Desktop Audio', volume: 2 },
      ],
    },
  });
  try {
    await page.waitForFunction(() => document.querySelector('#devices .meter-cover').style.transform !== '');
    await page.waitForTimeout(300);
    const close = (a, b) => Math.abs(a - b) < 0.005;
    const mic = await barOf(page, 'Default microphone');
    const speakers = await barOf(page, REALISTIC.devices[0].name);
    const desktop = await barOf(page, 'Default speakers / headset');
    assert.ok(close(mic, 2 / 3), `mic at ${mic}`);
    assert.ok(close(speakers, 1 / 3), `speakers at ${speakers}`);
    assert.ok(close(desktop, 1), `desktop at ${desktop}`);
    assert.equal(await barOf(page, REALISTIC.devices[1].name), 0);
  } finally {
    await host.close();
  }
});

test('meters: fast rise, slow fall, polling every 80 ms while a bar moves, slowly while all are silent, only while the page is shown', async () => {
  const { host, page } = await session({ levels: [] });
  try {
    // One peak of 1.0, then silence: the bar jumps to full at once, then each
    // tick keeps 0.85 of it. Every width the bar takes is recorded in the page.
    await page.evaluate(() => {
      window.levelTimes = [];
      const call = gx.call;
      gx.call = function (cmd, args) {
        if (cmd === 'levels') window.levelTimes.push(performance.now());
        return call.call(this, cmd, args);
      };
      // The first row's bar, wherever it is: the first reply about the
      // applications playing may draw the rows anew. A bar drawn anew shows
      // the value it had, so only changes count.
      window.widths = [];
      window.risen = () => window.widths.filter((w) => w > 0).filter((w, i, all) => w !== all[i - 1]);
      new MutationObserver(() => {
        const bar = document.querySelector('#devices .meter-cover');
        const shown = bar && /translateX\(([-\d.e]+)%\)/.exec(bar.style.transform);
        if (shown) window.widths.push(parseFloat(shown[1]));
      }).observe(document.getElementById('devices'), { attributes: true, attributeFilter: ['style'], subtree: true, childList: true });
    });
    await host.set({ levels: [1, 0] });
    await page.waitForFunction(() => window.risen().length >= 6);
    const widths = await page.evaluate(() => window.risen());
    assert.equal(widths[0], 100, `fast rise: ${widths}`);
    for (let i = 1; i < 6; i++) {
      assert.ok(Math.abs(widths[i] / widths[i - 1] - 0.85) < 1e-3, `slow fall: ${widths}`);
    }

    // Polled about every 80 ms (a tick is skipped while the previous one is unanswered).
    await page.evaluate(() => { window.levelTimes = []; });
    await page.waitForFunction(() => window.levelTimes.length >= 8);
    const gapsOf = (times) => times.slice(1).map((t, i) => t - times[i]).sort((a, b) => a - b);
    let gaps = gapsOf(await page.evaluate(() => window.levelTimes));
    const median = gaps[gaps.length >> 1];
    assert.ok(median > 60 && median < 250, `median gap ${median}`);

    // Once the bar has fallen to nothing and the sources stay silent, the
    // meters ask a few times a second; sound brings the quick ticks back.
    await page.waitForFunction(() => window.widths.at(-1) === 0, null, { timeout: 10000 });
    await page.waitForTimeout(500);
    await page.evaluate(() => { window.levelTimes = []; });
    await page.waitForTimeout(2000);
    gaps = gapsOf(await page.evaluate(() => window.levelTimes));
    assert.ok(gaps.length >= 2 && gaps.length <= 6 && gaps[0] > 300, `silent gaps ${gaps}`);
    await host.set({ levels: [0.5, 0] });
    await page.waitForFunction(() => window.widths.at(-1) > 50, null, { timeout: 2000 });

    const levelCalls = () => host.requests.filter((r) => JSON.parse(r).cmd === 'levels').length;
    await page.click('.nav-item[data-page="general"]');
    await page.waitForTimeout(100);
    const stopped = levelCalls();
    await page.waitForTimeout(400);
    assert.equal(levelCalls(), stopped);

    // Back on the page, the remembered value is kept and keeps falling.
    const kept = (await barOf(page, 'Default speakers / headset'));
    await page.click('.nav-item[data-page="audio"]');
    const again = await barOf(page, 'Default speakers / headset');
    assert.ok(again > 0 && again <= kept, `kept ${again} <= ${kept}`);
  } finally {
    await host.close();
  }
});

test('a failing levels request skips the tick', async () => {
  const { host, page } = await session({ holdLevels: true, levels: [0.1, 0.1] });
  try {
    await page.waitForFunction(`${FIRST_LEVEL} > 0.6`);
    host.rewrite = (t) => t.replace('"cmd":"levels"', '"cmd":"levelz"');
    await host.set({ levels: [1, 1] });
    await page.waitForTimeout(300);
    const width = await barOf(page, 'Default speakers / headset');
    assert.ok(Math.abs(width - 2 / 3) < 0.01, `unchanged at ${width}`);
    host.rewrite = null;
    await page.waitForFunction(`${FIRST_LEVEL} > 0.99`);
    assert.deepEqual(page.errors || [], []);
  } finally {
    await host.close();
  }
});

test('applications: playing ones offered as "Only" (and "Everything except" where the system can), stored ones kept, refreshed while shown', async () => {
  const { host, page } = await session({
    applications: { offered: true, except: false, list: [{ identity: 'game-a', name: 'Game A' }] },
    config: { audio_sources: [{ id: 'default:output', name: 'Desktop Audio', volume: 1 }, { id: 'app:voice', name: 'Voice', volume: 0.8 }] },
  });
  try {
    await page.waitForFunction(() => document.querySelector('#devices').textContent.includes('Only Game A'));
    assert.deepEqual((await rows(page)).slice(-3), [
      'group Applications',
      'off Only Game A | This application\'s sound alone | 100',
      'on Only Voice | This application\'s sound alone | 80',
    ]);
    await row(page, 'Only Game A').locator('.switch').click();
    await page.waitForFunction(() => !document.querySelector('#devices .dev.off .dev-name')?.textContent.includes('Game A')
      || [...document.querySelectorAll('#devices .dev')].some((el) => el.textContent.includes('Only Game A') && !el.classList.contains('off')));
    assert.deepEqual((await host.ctl('config')).audio_sources.at(-1), { id: 'app:game-a', name: 'Game A', volume: 1, in_mix: true });

    // A newly playing application shows up without leaving the page; with
    // the exclusion offered, each application gets both rows.
    await host.set({ applications: { offered: true, except: true, list: [{ identity: 'game-a', name: 'Game A' }, { identity: 'chat.exe', name: 'Chat' }] } });
    await page.waitForFunction(() => document.querySelector('#devices').textContent.includes('Everything except Chat'), null, { timeout: 5000 });
    const names = await page.locator('#devices .dev-name').allTextContents();
    assert.deepEqual(names.slice(-5), ['Only Game A', 'Everything except Game A', 'Only Chat', 'Everything except Chat', 'Only Voice']);
    await page.locator('#devices .dev-group', { hasText: 'Applications' }).scrollIntoViewIfNeeded();
    await page.screenshot({ path: artefact('page-audio-applications.png') });
    await row(page, 'Everything except Chat').locator('.switch').click();
    await page.waitForFunction(() => [...document.querySelectorAll('#devices .dev')].some((el) => el.textContent.includes('Everything except Chat') && !el.classList.contains('off')));
    assert.deepEqual((await host.ctl('config')).audio_sources.at(-1), { id: 'app-except:chat.exe', name: 'All but Chat', volume: 1, in_mix: true });
  } finally {
    await host.close();
  }
});

// What the icon slot of each application row holds: "img WxH" (the
// picture decoded) or "fallback", with the slot's box.
async function iconSlots(page) {
  return page.evaluate(() => [...document.querySelectorAll('#devices .dev')].filter((el) => el.querySelector('.app-icon')).map((el) => {
    const slot = el.querySelector('.app-icon');
    const img = slot.querySelector('img');
    const box = slot.getBoundingClientRect();
    const what = img ? (img.complete && img.naturalWidth > 0 ? `img ${img.naturalWidth}x${img.naturalHeight}` : 'img loading')
      : slot.classList.contains('fallback') && slot.querySelector('svg') ? 'fallback' : 'empty';
    return `${el.querySelector('.dev-name').textContent}: ${what} ${box.width}x${box.height}`;
  }));
}

test('applications: each row shows its icon left of the name, or a fallback glyph, and keeps it while the list refreshes', async () => {
  const { host, page } = await session({
    applications: { offered: true, except: true, list: [
      { identity: 'game-a', name: 'Game A', icon: '3a7bd5' },
      { identity: 'chat.exe', name: 'Chat', icon: 'drawn' },
      { identity: 'paplay', name: 'Sound player' },
      { identity: 'music', name: 'Music', icon: 'not-in-the-theme' },
    ] },
    config: { audio_sources: [{ id: 'default:output', name: 'Desktop Audio', volume: 1 }, { id: 'app:voice', name: 'Voice', volume: 0.8 }, { id: 'app:game-a', name: 'Game A', volume: 1 }] },
  });
  try {
    await page.waitForFunction(() => document.querySelector('#devices').textContent.includes('Everything except Music'));
    await page.waitForFunction(() => [...document.querySelectorAll('#devices .app-icon img')].every((img) => img.complete && img.naturalWidth > 0));
    assert.deepEqual(await iconSlots(page), [
      'Only Game A: img 24x24 24x24',
      'Everything except Game A: img 24x24 24x24',
      'Only Chat: img 24x24 24x24',
      'Everything except Chat: img 24x24 24x24',
      'Only Sound player: fallback 24x24',
      'Everything except Sound player: fallback 24x24',
      'Only Music: fallback 24x24',
      'Everything except Music: fallback 24x24',
      'Only Voice: fallback 24x24',
    ]);
    // Left of the name, and only the host's data: addresses, with the
    // double-size picture for high-density screens.
    const game = row(page, 'Only Game A');
    const [icon, name] = await Promise.all([game.locator('.app-icon').boundingBox(), game.locator('.dev-name').boundingBox()]);
    assert.ok(icon.x + icon.width <= name.x, `icon ${JSON.stringify(icon)} name ${JSON.stringify(name)}`);
    const img = await game.locator('.app-icon img').evaluate((el) => ({ src: el.src.slice(0, 22), srcset: el.srcset.split(', ').map((s) => s.slice(0, 22) + s.slice(s.lastIndexOf(' '))) }));
    assert.deepEqual(img, { src: 'data:image/png;base64,', srcset: ['data:image/png;base64, 1x', 'data:image/png;base64, 2x'] });
    // The device rows have no icon slot.
    assert.equal(await row(page, 'Default speakers / headset').locator('.app-icon').count(), 0);
    await row(page, 'Only Voice').scrollIntoViewIfNeeded();
    await page.screenshot({ path: artefact('page-audio-application-icons.png') });
    // At the window's smallest size the icon stays left of the name.
    await page.setViewportSize({ width: 860, height: 560 });
    const [narrowIcon, narrowName] = await Promise.all([game.locator('.app-icon').boundingBox(), game.locator('.dev-name').boundingBox()]);
    assert.ok(narrowIcon.x + narrowIcon.width <= narrowName.x && narrowIcon.width === 24 && narrowIcon.height === 24);
    await row(page, 'Only Chat').scrollIntoViewIfNeeded();
    await page.screenshot({ path: artefact('page-audio-application-icons-narrow.png') });
    await page.setViewportSize({ width: 1180, height: 760 });

    // The list changes (Chat stops, another starts) and is drawn again: the
    // rows that stay keep the very same decoded picture, and every row its
    // height; Game A, stored, keeps its icon after it stops playing.
    const heights = async () => page.evaluate(() => [...document.querySelectorAll('#devices .dev')].map((el) => el.getBoundingClientRect().height));
    const before = await heights();
    await game.locator('.app-icon img').evaluate((el) => { el.dataset.mark = 'kept'; });
    await host.set({ applications: { offered: true, except: true, list: [
      { identity: 'game-a', name: 'Game A', icon: '3a7bd5' },
      { identity: 'paplay', name: 'Sound player' },
      { identity: 'music', name: 'Music', icon: 'not-in-the-theme' },
      { identity: 'radio', name: 'Radio', icon: 'e5484d' },
    ] } });
    await page.waitForFunction(() => document.querySelector('#devices').textContent.includes('Only Radio'), null, { timeout: 5000 });
    assert.equal(await game.locator('.app-icon img').getAttribute('data-mark'), 'kept');
    assert.ok((await heights()).every((h) => h === before[0]), 'every row as high as before');
    await host.set({ applications: { offered: true, except: true, list: [{ identity: 'radio', name: 'Radio', icon: 'e5484d' }] } });
    await page.waitForFunction(() => !document.querySelector('#devices').textContent.includes('Only Music'), null, { timeout: 5000 });
    assert.deepEqual(await iconSlots(page), [
      'Only Radio: img 24x24 24x24',
      'Everything except Radio: img 24x24 24x24',
      'Only Voice: fallback 24x24',
      'Only Game A: img 24x24 24x24',
    ]);
    assert.deepEqual(page.errors || [], []);
  } finally {
    await host.close();
  }
});

test('no Applications group where the system cannot record applications', async () => {
  const { host, page } = await session({ applications: { offered: false, list: [{ identity: 'game-a', name: 'Game A' }] } });
  try {
    await page.waitForTimeout(300);
    assert.equal((await rows(page)).some((r) => r.includes('Applications') || r.includes('Game A')), false);
  } finally {
    await host.close();
  }
});

test('sources not being recorded are marked with the reason, and recover', async () => {
  const { host, page } = await session({
    applications: { offered: true, list: [] },
    config: { audio_sources: [{ id: 'default:output', name: 'Desktop Audio', volume: 1 }, { id: 'app:game-a', name: 'Game A', volume: 1 }] },
  });
  try {
    const status = 'Recording 1920x1080@60 H.264 (CPU) \u00b7 Desktop Audio unavailable';
    await host.ctl('event', { message: { type: 'status', status, bufferedSeconds: 3,
      audioSources: [{ state: 'unavailable', reason: 'Connection refused' }, { state: 'waiting', reason: 'game-a' }] } });
    await page.waitForFunction(() => document.querySelector('#devices .dev.gone') !== null);
    const desktop = row(page, 'Default speakers / headset');
    assert.equal(await desktop.locator('.dev-desc').textContent(), 'Not recorded: Connection refused');
    assert.equal(await row(page, 'Only Game A').locator('.dev-desc').textContent(), 'waiting for Game A');
    assert.equal(await page.locator('#status').textContent(), status);
    assert.equal(await desktop.locator('.dev-desc').evaluate((el) => getComputedStyle(el).color), 'rgb(255, 184, 107)');
    await page.screenshot({ path: artefact('page-audio-sources-not-recorded.png') });

    await host.ctl('event', { message: { type: 'status', status: 'Recording 1920x1080@60 H.264 (CPU)', bufferedSeconds: 5 } });
    await page.waitForFunction(() => document.querySelector('#devices .dev.gone') === null);
    assert.equal(await desktop.locator('.dev-desc').textContent(), 'Follows your system\'s default output');
    assert.equal(await row(page, 'Only Game A').locator('.dev-desc').textContent(), 'This application\'s sound alone');
  } finally {
    await host.close();
  }
});

test('a slider held by the pointer or moved by keys while the lists change stays the same element, held and focused, and its value lands', async () => {
  const { host, page } = await session({
    applications: { offered: true, list: [{ identity: 'game-a', name: 'Game A', icon: '3a7bd5' }, { identity: 'music', name: 'Music' }] },
    config: { audio_sources: [{ id: 'default:output', name: 'Desktop Audio', volume: 1 }, { id: 'app:game-a', name: 'Game A', volume: 0.5 }] },
  });
  try {
    await page.waitForFunction(() => document.querySelector('#devices').textContent.includes('Only Music'));
    const slider = row(page, 'Only Game A').locator('.slider');
    await slider.evaluate((el) => {
      window.held = el;
      window.inputs = 0;
      el.addEventListener('input', () => { window.inputs++; });
    });
    const box = await slider.boundingBox();
    const y = box.y + box.height / 2;
    const at = (share) => box.x + box.width * share;
    await page.mouse.move(at(0.3), y);
    await page.mouse.down();
    await page.mouse.move(at(0.6), y, { steps: 4 });
    const dragged = Number(await slider.inputValue());
    assert.ok(dragged > 100 && dragged < 140, `dragged to ${dragged}`);

    // While it is held: an application starts above it, another stops, its
    // own is renamed, and the recorder says the source waits for it.
    const requests = () => host.requests.filter((r) => JSON.parse(r).cmd === 'audioApplications').length;
    const asked = requests();
    await host.set({ applications: { offered: true, list: [{ identity: 'chat', name: 'Chat' }, { identity: 'game-a', name: 'Game A beta', icon: '3a7bd5' }] } });
    await host.ctl('event', { message: { type: 'status', status: 'Recording', bufferedSeconds: 3,
      audioSources: [{ state: 'recording' }, { state: 'waiting', reason: 'game-a' }] } });
    await page.waitForFunction(() => !document.querySelector('#devices').textContent.includes('Only Music'), null, { timeout: 5000 });
    const held = await page.evaluate(() => {
      const el = window.held;
      const names = [...document.querySelectorAll('#devices .dev-name')].map((n) => n.textContent);
      return {
        connected: el.isConnected,
        focused: document.activeElement === el,
        value: el.value,
        name: el.closest('.dev').querySelector('.dev-name').textContent,
        desc: el.closest('.dev').querySelector('.dev-desc').textContent,
        apps: names.slice(names.indexOf('Only Chat')),
      };
    });
    assert.deepEqual(held, {
      connected: true, focused: true, value: String(dragged),
      name: 'Only Game A beta', desc: 'waiting for Game A', apps: ['Only Chat', 'Only Game A beta'],
    });
    assert.ok(requests() > asked);

    // Still being dragged: the pointer moves it on, and letting go sends it.
    const inputs = await page.evaluate(() => window.inputs);
    await page.mouse.move(at(0.8), y, { steps: 4 });
    const moved = Number(await page.evaluate(() => window.held.value));
    assert.ok(moved > dragged + 20, `moved on to ${moved}`);
    assert.ok(await page.evaluate((n) => window.inputs > n, inputs));
    await page.mouse.up();
    // Volumes are kept in single precision.
    const near = (a, b) => Math.abs(a - b) < 1e-6;
    await page.waitForFunction((v) => Math.abs(S.config.audio_sources[1].volume - v / 100) < 1e-6, moved);
    const stored = (await host.ctl('config')).audio_sources[1];
    assert.ok(near(stored.volume, moved / 100), `stored ${stored.volume}`);
    assert.deepEqual(Object.assign(stored, { volume: 0 }), { id: 'app:game-a', name: 'Game A', volume: 0, in_mix: true });
    assert.equal(await row(page, 'Only Game A beta').locator('.dev-pct').textContent(), moved + '%');
    assert.equal(await page.evaluate(() => window.held.isConnected), true);
    await page.screenshot({ path: artefact('page-audio-held-slider.png') });

    // Keys: the value waits for a pause before it is sent; a list drawn
    // meanwhile keeps it and the focus.
    const desktop = row(page, 'Default speakers / headset').locator('.slider');
    await desktop.focus();
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
    await host.ctl('event', { message: { type: 'status', status: 'Recording', bufferedSeconds: 4,
      audioSources: [{ state: 'unavailable', reason: 'Connection refused' }, { state: 'recording' }] } });
    await page.waitForFunction(() => document.querySelector('#devices .dev.gone') !== null);
    assert.deepEqual(await desktop.evaluate((el) => [el.value, document.activeElement === el]), ['103', true]);
    await page.waitForFunction(() => Math.abs(S.config.audio_sources[0].volume - 1.03) < 1e-6);
    assert.deepEqual(page.errors || [], []);
  } finally {
    await host.close();
  }
});

test('application icons reach a page once per load, and again after a reload or a change', async () => {
  const list = (colour) => ({ offered: true, except: true, list: [
    { identity: 'game-a', name: 'Game A', icon: colour },
    { identity: 'chat', name: 'Chat', icon: 'drawn' },
  ] });
  const { host, page } = await session({ applications: list('3a7bd5') });
  try {
    const pictures = () => host.scripts.filter((s) => s.includes('data:image/png')).length;
    const asks = () => host.requests.map((r) => JSON.parse(r)).filter((r) => r.cmd === 'audioApplications');
    const iconsLoaded = () => page.waitForFunction(() => {
      const imgs = [...document.querySelectorAll('#devices .app-icon img')];
      return imgs.length === 4 && imgs.every((img) => img.complete && img.naturalWidth > 0);
    });
    await iconsLoaded();
    const first = asks().length;
    await new Promise((resolve) => setTimeout(resolve, 4500)); // two more refreshes
    assert.ok(asks().length >= first + 2, `${asks().length} asks`);
    assert.equal(pictures(), 1, 'the pictures came in the first reply alone');
    assert.deepEqual(asks()[0].icons, []);
    assert.equal(asks().at(-1).icons.length, 2);
    await iconsLoaded();

    await page.reload();
    await page.waitForFunction(() => typeof S !== 'undefined' && S !== null);
    await page.click('.nav-item[data-page="audio"]');
    await iconsLoaded();
    assert.equal(pictures(), 2);
    assert.deepEqual(asks().at(-1).icons, []);

    // Game A's icon changes: its new picture comes, and only that one.
    const src = () => row(page, 'Only Game A').locator('.app-icon img').getAttribute('src');
    const before = await src();
    await host.set({ applications: list('e5484d') });
    await page.waitForFunction((old) => {
      const img = [...document.querySelectorAll('#devices .dev')].find((el) => el.querySelector('.dev-name').textContent === 'Only Game A')?.querySelector('.app-icon img');
      return img && img.getAttribute('src') !== old && img.complete && img.naturalWidth > 0;
    }, before, { timeout: 5000 });
    assert.equal(pictures(), 3);
    const changed = host.scripts.filter((s) => s.includes('data:image/png')).at(-1);
    assert.equal((changed.match(/data:image\/png/g) || []).length, 2, 'one icon at 1x and 2x');
    assert.deepEqual(page.errors || [], []);
  } finally {
    await host.close();
  }
});
