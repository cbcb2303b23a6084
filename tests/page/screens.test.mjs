// What users see: a screenshot of each page at the window's first size with
// a realistic state (kept in the build tree), no horizontal scroll bar at
// the window's minimum size, and the figures of the first state and of a
// library of 1,000 clips.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { launchBrowser, Host, openPage, clipsShown, placeClips, fixtureClip, artefact, REALISTIC } from './harness.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

const T0 = 1746300000;

function realisticClips() {
  const patterns = ['testsrc2', 'smptehdbars', 'mandelbrot', 'rgbtestsrc', 'testsrc', 'yuvtestsrc'];
  const names = [
    'Glintora 2025-05-03 21-14-07', 'Clutch 1v3 on Inferno', 'Glintora 2025-05-03 20-51-42',
    'Boss fight — phase 2', 'Glintora 2025-05-02 23-08-19', 'Glintora 2025-05-02 22-47-55',
    'Speedrun PB attempt', 'Glintora 2025-05-01 19-30-00',
  ];
  return names.map((name, i) => ({
    name: name + '.mp4',
    from: fixtureClip({ pattern: patterns[i % patterns.length], width: 1280, height: 720, seconds: [5, 9, 13][i % 3], kbps: 12000 }),
    modified: T0 - i * 4000,
  }));
}

async function session(clips, scripting = {}, options = {}) {
  const host = await Host.start(Object.assign({}, REALISTIC, scripting));
  placeClips(host.clipsDir, clips);
  const page = await openPage(browser.context, host, options);
  await clipsShown(page, clips.length);
  return { host, page };
}

test('screenshots of every page at 1180x760', async () => {
  const { host, page } = await session(realisticClips(), {
    holdLevels: true,
    levels: [0.32, 0.045, 0.12],
    config: {
      audio_sources: [
        { id: 'default:output', name: 'Desktop Audio', volume: 1 },
        { id: 'default:input', name: 'Microphone', volume: 0.8 },
        { id: REALISTIC.devices[3].id, name: REALISTIC.devices[3].name, volume: 1.3 },
      ],
      bitrate_kbps: 35000,
      clip_seconds: 120,
    },
  });
  try {
    await page.waitForFunction(() => [...document.querySelectorAll('#clip-grid .badge')].filter((b) => b.textContent).length >= 6);
    await page.waitForTimeout(500);
    const shots = [];
    for (const name of ['clips', 'general', 'video', 'audio', 'editor']) {
      await page.click(`.nav-item[data-page="${name}"]`);
      await page.waitForTimeout(name === 'audio' ? 700 : 250);
      if (name === 'clips') {
        await page.waitForFunction(() => [...document.querySelectorAll('#clip-grid .thumb img')].filter((i) => i.complete && i.naturalWidth).length >= 6);
        await page.waitForTimeout(300);
      }
      const file = artefact(`page-${name}.png`);
      await page.screenshot({ path: file });
      shots.push(file);
    }
    // The confirm dialog and a toast over the clips page.
    await page.click('.nav-item[data-page="clips"]');
    await page.locator('#clip-grid .clip').nth(1).locator('button:text-is("Delete")').click();
    await page.screenshot({ path: artefact('page-clips-confirm.png') });
    await page.click('#confirm-no');
    for (const file of shots) assert.ok(fs.statSync(file).size > 10000, file);
    assert.deepEqual(page.errors || [], []);
  } finally {
    await host.close();
  }
});

test('the hotkey warning and an empty library', async () => {
  const { host, page } = await session([], { hotkeyOk: false });
  try {
    await page.screenshot({ path: artefact('page-clips-empty.png') });
    await page.click('.nav-item[data-page="general"]');
    assert.equal(await page.locator('#hotkey-warn').isVisible(), true);
    await page.screenshot({ path: artefact('page-general-warning.png') });
  } finally {
    await host.close();
  }
});

test('no horizontal scroll bar at the minimum window size (860x560)', async () => {
  const { host, page } = await session(realisticClips().slice(0, 3), {
    status: 'Recording Display 2 (1920x1080) at 144 fps · AV1 on a graphics card with a very long name indeed',
    devices: REALISTIC.devices.concat([{ id: 'x', name: 'A device whose friendly name goes on and on and on without end', isOutput: true }]),
    clipsFolder: 'Videos/Glintora/a folder with a rather long name/and another one below it, just to be sure',
    config: { hotkey: 'Ctrl+Alt+Shift+Win+PrintScreen' },
    hotkeyOk: false,
  }, { viewport: { width: 860, height: 560 } });
  try {
    const pages = ['clips', 'editor', 'general', 'video', 'audio', 'an open clip'];
    for (const name of pages) {
      if (name === 'an open clip') {
        await page.click('.nav-item[data-page="clips"]');
        await page.locator('#clip-grid button:text-is("Edit")').first().click();
        await page.waitForFunction(() => ed.ready);
        await page.click('#ed-aspects button[data-aspect="9:16"]');
      } else {
        await page.click(`.nav-item[data-page="${name}"]`);
      }
      await page.waitForTimeout(100);
      const sizes = await page.evaluate(() => {
        const main = document.getElementById('main');
        return {
          main: [main.scrollWidth, main.clientWidth],
          doc: [document.documentElement.scrollWidth, document.documentElement.clientWidth],
        };
      });
      assert.ok(sizes.main[0] <= sizes.main[1], `${name}: main ${sizes.main}`);
      assert.ok(sizes.doc[0] <= sizes.doc[1], `${name}: document ${sizes.doc}`);
      await page.screenshot({ path: artefact(`page-${name.replace(/ /g, '-')}-860x560.png`) });
    }
  } finally {
    await host.close();
  }
});

test('figures: first state, and 1,000 clips', async (t) => {
  // First state: from the start of navigation to the status text shown.
  const host = await Host.start(REALISTIC);
  const clip = fixtureClip({ seconds: 1, width: 320, height: 180 });
  placeClips(host.clipsDir, Array.from({ length: 1000 }, (_, i) => ({
    name: `Glintora clip ${String(i).padStart(4, '0')}.mp4`, from: clip, modified: T0 - i,
  })));
  try {
    const page = await browser.context.newPage();
    await page.addInitScript(() => {
      window.__marks = {};
      const seen = () => {
        const status = document.getElementById('status');
        if (!window.__marks.state && status && status.textContent !== 'Starting…') {
          window.__marks.state = performance.now();
        }
        const grid = document.getElementById('clip-grid');
        if (!window.__marks.cards && grid && grid.children.length) {
          window.__marks.cardsInDom = performance.now();
          requestAnimationFrame(() => requestAnimationFrame(() => {
            window.__marks.cards = performance.now();
          }));
        }
      };
      new MutationObserver(seen).observe(document, { childList: true, subtree: true, characterData: true });
    });
    // The same bridge as openPage, set up by hand so the marks come first.
    await page.exposeBinding('__glintoraPost', (_s, text) => host.postFromPage(String(text)));
    await page.addInitScript(() => {
      const post = window.__glintoraPost;
      Object.defineProperty(window, 'ipc', {
        value: Object.freeze({
          postMessage: (s) => {
            const cmd = JSON.parse(s).cmd;
            if (!window.__marks[cmd]) window.__marks[cmd] = performance.now();
            post(String(s));
          },
        }),
      });
    });
    let chain = Promise.resolve();
    host.onScript = (script) => {
      chain = chain.then(() => page.evaluate(script)).catch(() => {});
    };
    await page.goto(host.origin + '/index.html');
    await page.waitForFunction(() => window.__marks.cards);
    // Posters are taken one clip at a time, for the cards in view only.
    await page.waitForFunction(() => {
      const main = document.getElementById('main').getBoundingClientRect();
      return [...document.querySelectorAll('#clip-grid .thumb')].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.bottom > main.top && r.top < main.bottom;
      }).every((el) => el.querySelector('img'));
    }, null, { timeout: 60000 }).catch(async (e) => {
      t.diagnostic(JSON.stringify(await page.evaluate(() => ({ imgs: document.querySelectorAll('#clip-grid .thumb img').length, inView: inView.size, posters: posters.size, use: libUse && libUse.kind, rs: libVideo && libVideo.readyState, current, hidden: document.hidden }))));
      throw e;
    });
    await page.waitForTimeout(500);
    const marks = await page.evaluate(() => window.__marks);
    const media = await host.ctl('media');
    const visible = await page.evaluate(() => {
      const main = document.getElementById('main').getBoundingClientRect();
      return [...document.querySelectorAll('#clip-grid .thumb')].filter((el) => {
        const r = el.getBoundingClientRect();
        return r.bottom > main.top && r.top < main.bottom;
      }).length;
    });
    const files = new Set(media.map((r) => r.path));
    const loaded = await page.evaluate(() => performance.getEntriesByType('navigation')[0].domContentLoadedEventEnd);
    const figures = {
      domContentLoadedMs: Math.round(loaded),
      getStateSentMs: Math.round(marks.getState),
      firstStateMs: Math.round(marks.state),
      listClipsSentMs: Math.round(marks.listClips),
      cardsInDomMs: Math.round(marks.cardsInDom),
      cardsPaintedMs: Math.round(marks.cards),
      visibleCards: visible,
      clipFilesRequested: files.size,
      clipRequests: media.length,
    };
    t.diagnostic(JSON.stringify(figures));
    fs.writeFileSync(artefact('figures.json'), JSON.stringify(figures, null, 2) + '\n');
    assert.equal(files.size, visible);
    await page.close();
  } finally {
    await host.close();
  }
});
