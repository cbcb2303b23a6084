// The Clips page with real clips in a real clips folder, listed by the real
// listClips and played through the real clip protocol.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser, Host, openPage, clipsShown, placeClips, fixtureClip, REALISTIC } from './harness.mjs';

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

async function session(clips, scripting = {}, options = {}) {
  const host = await Host.start(Object.assign({}, REALISTIC, scripting));
  placeClips(host.clipsDir, clips);
  const page = await openPage(browser.context, host, options);
  await clipsShown(page, clips.filter((c) => /\.mp4$/i.test(c.name)).length);
  return { host, page };
}

const T0 = 1746300000; // 2025-05-03

// The clip name a poster request asks for ("/.poster/{name}?v=..."), or null.
function posterName(requestPath) {
  const m = /^\/\.poster\/([^?]*)/.exec(requestPath);
  return m ? decodeURIComponent(m[1]) : null;
}

// Waits until every card in view shows its poster.
async function visiblePostersDrawn(page) {
  await page.waitForFunction(() => {
    const main = document.getElementById('main').getBoundingClientRect();
    return [...document.querySelectorAll('#clip-grid .thumb')].filter((t) => {
      const r = t.getBoundingClientRect();
      return r.bottom > main.top && r.top < main.bottom;
    }).every((t) => { const img = t.querySelector('img[src]'); return img && img.complete && img.naturalWidth > 0; });
  });
}

async function scrollToTopAndWaitForPosters(page) {
  await page.evaluate(() => { document.getElementById('main').scrollTop = 0; });
  await visiblePostersDrawn(page);
}

describe('list', () => {
  test('no clips: the empty panel and "Your saved replays"', async () => {
    const { host, page } = await session([]);
    try {
      assert.equal(await page.locator('#clips-sub').innerText(), 'Your saved replays');
      assert.equal(await page.locator('#clips-empty p').innerText(),
        'Glintora is recording in the background. Press Alt+F10 in game to save the last 90s.');
      assert.equal(await page.locator('#clips-empty img').getAttribute('src'), 'logo.png');
      assert.equal(await page.locator('#clip-grid .clip').count(), 0);
    } finally {
      await host.close();
    }
  });

  test('subtitles count clips: 1 clip, 2 clips', async () => {
    const { host, page } = await session([{ name: 'one.mp4', modified: T0 }]);
    try {
      assert.equal(await page.locator('#clips-sub').innerText(), `1 clip in ${host.clipsDir}`);
      placeClips(host.clipsDir, [{ name: 'two.mp4', modified: T0 + 60 }]);
      await host.ctl('event', { message: { type: 'clipSaved' } });
      await clipsShown(page, 2);
      assert.equal(await page.locator('#clips-sub').innerText(), `2 clips in ${host.clipsDir}`);
    } finally {
      await host.close();
    }
  });

  test('cards: newest first, names without .mp4 in any case, sizes, dates', async () => {
    const { host, page } = await session([
      { name: 'Match.MP4', modified: T0 + 30, size: 4e9 },
      { name: 'Old clip.mp4', modified: T0, size: 999999999 },
      { name: 'notes.txt', modified: T0 + 99, size: 10 },
      { name: 'Glintora 2025-05-03 21-14-07.mp4', modified: T0 + 60 },
    ]);
    try {
      const cards = await page.evaluate(() => [...document.querySelectorAll('#clip-grid .clip')].map((c) => ({
        name: c.querySelector('.clip-name').textContent,
        title: c.querySelector('.clip-name').title,
        info: c.querySelector('.clip-info').textContent,
        buttons: [...c.querySelectorAll('button')].map((b) => b.textContent),
      })));
      assert.deepEqual(cards.map((c) => c.name), ['Glintora 2025-05-03 21-14-07', 'Match', 'Old clip']);
      assert.deepEqual(cards.map((c) => c.title), ['Glintora 2025-05-03 21-14-07.mp4', 'Match.MP4', 'Old clip.mp4']);
      const when = await page.evaluate((t) => new Date(t * 1000).toLocaleString(), T0 + 30);
      assert.equal(cards[1].info, `${when} · 4.0 GB`);
      assert.match(cards[2].info, / · 1000 MB$/);
      // The actions, then the star pinned on the card's corner.
      assert.deepEqual(cards[0].buttons, ['Edit', 'Show in folder', 'Delete', '★']);
    } finally {
      await host.close();
    }
  });

  test('a failing listClips leaves the list as it was', async () => {
    const { host, page } = await session([{ name: 'kept.mp4', modified: T0 }]);
    try {
      host.rewrite = (t) => t.replace('"cmd":"listClips"', '"cmd":"listClipz"');
      placeClips(host.clipsDir, [{ name: 'new.mp4', modified: T0 + 1 }]);
      await page.click('.nav-item[data-page="general"]');
      await page.click('.nav-item[data-page="clips"]');
      await page.waitForFunction(() => gx.waits.size === 0);
      assert.deepEqual(await page.locator('.clip-name').allTextContents(), ['kept']);
    } finally {
      await host.close();
    }
  });
});

describe('a clip named with markup characters and non-ASCII letters', () => {
  const NAME = '<img src=x onerror="window.pwned=1"> Tom & "Jerry" — Ünïcødé 日本 #1 100%.mp4';
  let host;
  let page;
  before(async () => {
    ({ host, page } = await session([{ name: NAME, modified: T0 }, { name: 'other.mp4', modified: T0 - 10 }]));
  });
  after(async () => {
    await host?.close();
  });

  test('shows as text and requests its media percent-encoded', async () => {
    const card = page.locator('#clip-grid .clip').first();
    assert.equal(await card.locator('.clip-name').textContent(), NAME.slice(0, -4));
    assert.equal(await card.locator('.clip-name').getAttribute('title'), NAME);
    assert.equal(await page.locator('#clip-grid img[src="x"]').count(), 0);
    await page.waitForFunction(() => document.querySelector('#clip-grid .badge').textContent !== '');
    assert.equal(await card.locator('.badge').textContent(), '0:03');
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const media = await host.ctl('media');
    const wanted = '/.poster/' + encodeURIComponent(NAME) + '?';
    assert.ok(media.some((r) => r.path.startsWith(wanted) && r.status === 200), JSON.stringify(media));
  });

  test('shows a letterboxed poster, plays muted on hover, and lets the player go when left', async () => {
    await page.waitForFunction(() => document.querySelectorAll('#clip-grid .thumb img').length === 2);
    assert.equal(await page.locator('#clip-grid .thumb img').first().evaluate((i) => getComputedStyle(i).objectFit), 'contain');
    await page.locator('#clip-grid .thumb').first().hover();
    await page.waitForFunction(() => {
      const v = document.querySelector('#clip-grid video.hover');
      return v && !v.paused && v.currentTime > 0.7;
    });
    assert.equal(await page.locator('#clip-grid video').count(), 1);
    assert.equal(await page.locator('#clip-grid video').evaluate((v) => v.muted), true);
    await page.mouse.move(5, 5);
    assert.equal(await page.locator('#clip-grid video').count(), 0);
  });

  test('Show in folder names the real file', async () => {
    await page.locator('#clip-grid .clip').first().locator('button:text-is("Show in folder")').click();
    await page.waitForFunction(() => gx.waits.size === 0);
    const shown = (await host.ctl('calls')).shell.filter((c) => c.op === 'showInFolder');
    assert.deepEqual(shown.map((c) => c.path), [path.join(host.clipsDir, NAME)]);
  });

  test('Delete asks first; Cancel keeps it, Delete moves it to the bin', async () => {
    const card = () => page.locator('#clip-grid .clip').first();
    await card().locator('button:text-is("Delete")').click();
    assert.equal(await page.locator('#confirm').isVisible(), true);
    assert.equal(await page.locator('#confirm-text').textContent(), `Move "${NAME}" to the Trash?`);
    assert.equal(await page.locator('#confirm-yes').textContent(), 'Delete');
    assert.deepEqual(await page.locator('.dialog-actions button:visible').allInnerTexts(), ['Cancel', 'Delete']);
    await page.click('#confirm-no');
    assert.equal(await page.locator('#confirm').isHidden(), true);
    assert.ok(fs.existsSync(path.join(host.clipsDir, NAME)));

    await card().locator('button:text-is("Delete")').click();
    await page.click('#confirm-yes');
    await clipsShown(page, 1);
    assert.deepEqual(await page.locator('.clip-name').allTextContents(), ['other']);
    assert.ok(!fs.existsSync(path.join(host.clipsDir, NAME)));
    assert.ok(fs.existsSync(path.join(host.root, 'trash', NAME)));
    const trashed = (await host.ctl('calls')).shell.filter((c) => c.op === 'trash');
    assert.deepEqual(trashed.map((c) => c.path), [path.join(host.clipsDir, NAME)]);
    assert.equal(await page.locator('#clips-sub').innerText(), `1 clip in ${host.clipsDir}`);
  });
});

test('a card shows a short export in kB and keeps the "(edit)" of a long name in view', async () => {
  const long = 'A very long clip name that goes on and on well past the card';
  const { host, page } = await session([
    { name: long + ' (edit) (2).mp4', modified: T0, size: 377000 },
  ]);
  try {
    const card = page.locator('#clip-grid .clip').first();
    assert.equal(await card.locator('.clip-name').textContent(), long + ' (edit) (2)');
    assert.match(await card.locator('.clip-info').textContent(), / · 377 kB$/);
    const [name, suffix] = await Promise.all([
      card.locator('.clip-name').boundingBox(), card.locator('.clip-suffix').boundingBox()]);
    assert.ok(suffix.x >= name.x && suffix.x + suffix.width <= name.x + name.width + 0.5,
      JSON.stringify({ name, suffix }));
    assert.ok(await card.locator('.clip-stem').evaluate((e) => e.scrollWidth > e.clientWidth));
  } finally {
    await host.close();
  }
});

test('a refused delete shows the shell\'s error and keeps the clip', async () => {
  const { host, page } = await session([{ name: 'keep me.mp4', modified: T0 }], { trashCode: 1223 });
  try {
    await page.locator('#clip-grid button:text-is("Delete")').click();
    await page.click('#confirm-yes');
    await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
    assert.equal(await page.locator('#toast').textContent(), "Couldn't delete the clip (error 1223).");
    await clipsShown(page, 1);
  } finally {
    await host.close();
  }
});

test('thumbnails off-screen request no media until scrolled into view', async () => {
  const clip = fixtureClip({ seconds: 1, width: 320, height: 180 });
  const clips = Array.from({ length: 40 }, (_, i) => ({
    name: `Clip ${String(i).padStart(2, '0')}.mp4`, from: clip, modified: T0 + 1000 - i,
  }));
  const { host, page } = await session(clips);
  try {
    const visibleNames = () => page.evaluate(() => {
      const main = document.getElementById('main').getBoundingClientRect();
      return [...document.querySelectorAll('#clip-grid .thumb')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > main.top && r.top < main.bottom;
      }).map((t) => t.closest('.clip').querySelector('.clip-name').title);
    });
    const asked = [];
    const requested = async () => {
      const names = (await host.ctl('media')).map((r) => posterName(r.path));
      assert.ok(names.every((n) => n !== null), 'only posters are read');
      asked.push(...names);
      return new Set(names);
    };

    const visible = await visibleNames();
    assert.ok(visible.length >= 3 && visible.length < 20, `${visible.length} visible`);
    await page.waitForFunction((n) => [...document.querySelectorAll('#clip-grid .badge')]
      .filter((b) => b.textContent).length >= n, visible.length);
    await page.waitForTimeout(300);
    const first = await requested();
    assert.deepEqual([...first].sort(), [...visible].sort());
    const untouched = await page.evaluate(() => [...document.querySelectorAll('#clip-grid .thumb')]
      .filter((t) => !t.querySelector('img')).length);
    assert.equal(untouched, 40 - visible.length);

    await page.evaluate(() => { document.getElementById('main').scrollTop = 1e6; });
    await page.waitForFunction(() => {
      const main = document.getElementById('main').getBoundingClientRect();
      const shown = [...document.querySelectorAll('#clip-grid .thumb')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > main.top && r.top < main.bottom;
      });
      return shown.length > 0 && shown.every((t) => t.querySelector('img'));
    });
    const bottom = await visibleNames();
    const second = new Set();
    for (let i = 0; i < 50 && !bottom.every((n) => second.has(n) || first.has(n)); i++) {
      for (const name of await requested()) second.add(name);
      await page.waitForTimeout(100);
    }
    assert.ok(bottom.includes('Clip 39.mp4'));
    for (const name of bottom) assert.ok(second.has(name) || first.has(name), `${name} requested when shown`);
    for (const name of second) assert.ok(bottom.includes(name), `${name} requested while not shown`);
    // Far from the view a card lets its picture go...
    const firstDrawn = () => page.evaluate(() =>
      document.querySelector('#clip-grid .thumb').querySelector('img').hasAttribute('src'));
    assert.equal(await firstDrawn(), false, 'the first card still holds its picture at the bottom');
    // ...and scrolling back draws the posters already fetched, without asking again.
    await scrollToTopAndWaitForPosters(page);
    await page.waitForTimeout(300);
    await requested();
    assert.equal(asked.length, new Set(asked).size, 'a card asked for its poster twice');
  } finally {
    await host.close();
  }
});

describe('reloading', () => {
  test('"clipSaved" reloads on the clips page, not while the editor is shown; entering clips does', async () => {
    const { host, page } = await session([{ name: 'a.mp4', modified: T0 }]);
    try {
      const lists = () => host.requests.filter((r) => JSON.parse(r).cmd === 'listClips').length;
      await page.locator('#clip-grid .thumb').first().click();
      await page.waitForFunction(() => current === 'editor');
      const before = lists();
      placeClips(host.clipsDir, [{ name: 'b.mp4', modified: T0 + 5 }]);
      await host.ctl('event', { message: { type: 'clipSaved' } });
      await page.waitForTimeout(300);
      assert.equal(lists(), before);
      assert.equal(await page.locator('#clip-grid .clip').count(), 1);
      await page.click('.nav-item[data-page="clips"]');
      await clipsShown(page, 2);
      assert.equal(lists(), before + 1);
    } finally {
      await host.close();
    }
  });

  test('a saved clip adds one card: the others stay, with their posters', async () => {
    const { host, page } = await session([{ name: 'a.mp4', modified: T0 }, { name: 'b.mp4', modified: T0 - 5 }]);
    try {
      await page.waitForFunction(() => document.querySelectorAll('#clip-grid .thumb img').length === 2);
      await page.evaluate(() => {
        window.oldCards = [...document.querySelectorAll('#clip-grid .clip')];
        window.oldPosters = [...document.querySelectorAll('#clip-grid .thumb img')].map((i) => i.src);
      });
      const media = () => host.ctl('media');
      await media(); // forget the requests so far
      placeClips(host.clipsDir, [{ name: 'c.mp4', modified: T0 + 5 }]);
      await host.ctl('event', { message: { type: 'clipSaved' } });
      await clipsShown(page, 3);
      assert.deepEqual(await page.locator('.clip-name').allTextContents(), ['c', 'a', 'b']);
      assert.ok(await page.evaluate(() => {
        const cards = [...document.querySelectorAll('#clip-grid .clip')];
        return cards[1] === window.oldCards[0] && cards[2] === window.oldCards[1] &&
          cards[1].querySelector('img').src === window.oldPosters[0];
      }));
      await page.waitForFunction(() => document.querySelectorAll('#clip-grid .thumb img').length === 3);
      const requested = (await media()).map((r) => posterName(r.path));
      assert.deepEqual(requested, ['c.mp4']);
    } finally {
      await host.close();
    }
  });

  test('500 clips: never more than one media element, posters only for cards shown', async () => {
    const clip = fixtureClip({ seconds: 1, width: 320, height: 180 });
    const clips = Array.from({ length: 500 }, (_, i) => ({
      name: `Clip ${String(i).padStart(3, '0')}.mp4`, from: clip, modified: T0 + 1000 - i,
    }));
    const { host, page } = await session(clips);
    try {
      await page.evaluate(() => {
        posterKeep = 2; // fewer than a screen draws, so cards scrolled away let theirs go
        window.mostMedia = 0;
        const count = () => {
          window.mostMedia = Math.max(window.mostMedia, document.querySelectorAll('video, audio').length - 1);
        };
        new MutationObserver(count).observe(document.getElementById('clip-grid'), { childList: true, subtree: true });
      });
      // Scroll through the whole library in steps, hovering a card at each.
      for (let step = 0; step < 12; step++) {
        await page.evaluate((s) => {
          const main = document.getElementById('main');
          main.scrollTop = (main.scrollHeight * s) / 11;
        }, step);
        await page.waitForTimeout(120);
        await page.mouse.move(500, 300);
        await page.waitForTimeout(80);
        await page.mouse.move(5, 5);
      }
      await page.waitForTimeout(1500);
      assert.ok(await page.evaluate(() => window.mostMedia) <= 1, 'more than one media element in the library');
      // Only cards near the view keep a picture.
      const posters = await page.locator('#clip-grid .thumb img[src]').count();
      assert.ok(posters > 0 && posters < 60, `${posters} posters drawn`);
      // Requests went only to clips whose cards were shown or hovered, and
      // each card asked for its poster once.
      const media = await host.ctl('media');
      const requested = new Set(media.map((r) => r.path.replace(/\?.*/, '')));
      assert.ok(requested.size < 150, `${requested.size} clips read`);
      const posterAsks = media.map((r) => posterName(r.path)).filter((n) => n !== null);
      assert.equal(posterAsks.length, new Set(posterAsks).size, 'a card asked for its poster twice');
      // The page keeps only the posters drawn last: the first card's, let
      // go at the bottom, comes back at the top.
      await visiblePostersDrawn(page);
      assert.equal(await page.evaluate(() => posters.has(document.querySelector('#clip-grid .thumb').dataset.key)),
        false, 'the first card keeps its poster at the bottom');
      await scrollToTopAndWaitForPosters(page);
    } finally {
      await host.close();
    }
  });

  test('"Save replay" saves through the recorder and the new clip appears', async () => {
    const { host, page } = await session([{ name: 'older.mp4', modified: T0 }], { saveFrom: fixtureClip() });
    try {
      await page.click('#save-replay');
      await page.waitForFunction(() => document.getElementById('toast').textContent === 'Saving replay…');
      await clipsShown(page, 2);
      assert.match(await page.locator('.clip-name').first().textContent(), /^Glintora \d{4}-\d\d-\d\d \d\d-\d\d-\d\d$/);
      assert.equal((await host.ctl('calls')).saves, 1);
    } finally {
      await host.close();
    }
  });

  test('"Open folder" opens the clips folder; Edit opens the editor with the clip', async () => {
    const { host, page } = await session([{ name: 'edit me.mp4', modified: T0 }]);
    try {
      await page.click('#open-folder');
      await page.waitForFunction(() => gx.waits.size === 0);
      const opened = (await host.ctl('calls')).shell.filter((c) => c.op === 'openFolder');
      assert.deepEqual(opened.map((c) => c.path), [host.clipsDir]);
      // A desktop without a handler: the reason shows in a toast.
      await host.set({ openError: 'No application is registered as handling this file' });
      await page.click('#open-folder');
      await page.waitForFunction(() => document.getElementById('toast').classList.contains('show'));
      assert.equal(await page.locator('#toast').textContent(),
        "Couldn't open the clips folder: No application is registered as handling this file");
      await page.click('#clip-grid button:text-is("Edit")');
      await page.waitForFunction(() => current === 'editor');
      assert.equal(await page.locator('#ed-sub').innerText(), 'edit me.mp4');
    } finally {
      await host.close();
    }
  });
});
