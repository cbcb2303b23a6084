// The page's small pure helpers, run in the browser that shows the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, Host, openPage } from './harness.mjs';

let browser;
let host;
let page;

before(async () => {
  browser = await launchBrowser();
  host = await Host.start();
  page = await openPage(browser.context, host);
});

after(async () => {
  await host?.close();
  await browser?.close();
});

test('fmtTime, fmtSize and fmtLen', async () => {
  const cases = [
    ['fmtTime', 65.25, '1:05.3'],
    ['fmtTime', 0, '0:00.0'],
    ['fmtTime', 9.04, '0:09.0'],
    ['fmtTime', 59.96, '1:00.0'],
    ['fmtTime', 600, '10:00.0'],
    ['fmtTime', NaN, '0:00.0'],
    ['fmtTime', Infinity, '0:00.0'],
    ['fmtSize', 4e9, '4.0 GB'],
    ['fmtSize', 999999999, '1000 MB'],
    ['fmtSize', 1e9, '1000 MB'],
    ['fmtSize', 1000000001, '1.0 GB'],
    ['fmtSize', 1499999, '1 MB'],
    ['fmtSize', 999500, '1 MB'],
    ['fmtSize', 999499, '999 kB'],
    ['fmtSize', 377000, '377 kB'],
    ['fmtSize', 0, '0 kB'],
    ['fmtLen', 15, '15s'],
    ['fmtLen', 45, '45s'],
    ['fmtLen', 60, '1 min'],
    ['fmtLen', 90, '90s'],
    ['fmtLen', 120, '2 min'],
    ['fmtLen', 300, '5 min'],
  ];
  const got = await page.evaluate((list) => list.map(([fn, v]) => window[fn](v)), cases);
  assert.deepEqual(got, cases.map((c) => c[2]));
});

test('esc replaces the characters that change markup', async () => {
  assert.equal(await page.evaluate(() => esc('<a href="x">Tom & Jerry\'s</a>')),
    '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry\'s&lt;/a&gt;');
  assert.equal(await page.evaluate(() => esc(42)), '42');
});

test('clip media base follows the page origin', async () => {
  const cases = [
    ['app://localhost/index.html', 'clip://localhost/'],
    ['http://app.localhost/index.html', 'http://clip.localhost/'],
    ['http://app.localhost:4321/index.html', 'http://clip.localhost:4321/'],
    ['https://app.localhost/index.html', 'https://clip.localhost/'],
    ['http://example.com/index.html', 'http://clip.localhost/'],
  ];
  const got = await page.evaluate((list) => list.map(([url]) => {
    const u = new URL(url);
    return clipBaseFor({ protocol: u.protocol, host: u.host });
  }), cases);
  assert.deepEqual(got, cases.map((c) => c[1]));
  assert.equal(await page.evaluate(() => CLIP_URL), host.clipOrigin + '/');
});

test('level scale: 1.0 fills it, 0.001 and silence are empty', async () => {
  const cases = [[1, 1], [0.1, 2 / 3], [0.01, 1 / 3], [0.001, 0], [0.0001, 0], [0, 0], [2, 1 + Math.log10(2) / 3]];
  const got = await page.evaluate((list) => list.map(([v]) => levelOf(v)), cases);
  got.forEach((v, i) => assert.ok(Math.abs(v - cases[i][1]) < 1e-9, `levelOf(${cases[i][0]}) = ${v}`));
});

test('message client: replies matched by id in any order, error texts', async () => {
  const result = await page.evaluate(async () => {
    // A second client with the page's own methods, fed replies by hand. Its
    // ids start far from the page's own: its requests do reach the native
    // side, whose replies then go to the page's client, which ignores them.
    const client = { seq: 1000, waits: new Map(), call: gx.call, recv: gx.recv };
    const outcome = [];
    const a = client.call('levels');
    const b = client.call('listClips', { id: 99, cmd: 'x', extra: 1 });
    client.recv({ type: 'reply', id: 1002, ok: true, data: ['second'] });
    client.recv({ type: 'reply', id: 1007, ok: true, data: 'nobody waits' });
    client.recv({ type: 'reply', id: 1001, ok: false, error: '' });
    outcome.push(await b);
    await a.catch((e) => outcome.push('rejected: ' + e.message));
    const c = client.call('showClip', { name: 'x' });
    client.recv({ type: 'reply', id: 1003, ok: false });
    await c.catch((e) => outcome.push('rejected: ' + e.message));
    const d = client.call('showClip', { name: 'x' });
    client.recv({ type: 'reply', id: 1004, ok: false, error: 'Invalid clip name' });
    await d.catch((e) => outcome.push('rejected: ' + e.message));
    // The real native side answers an unknown command.
    await gx.call('bogus').catch((e) => outcome.push('native: ' + e.message));
    return { outcome, waiting: client.waits.size };
  });
  assert.deepEqual(result.outcome, [['second'], 'rejected: Something went wrong',
    'rejected: Something went wrong', 'rejected: Invalid clip name', 'native: unknown command bogus']);
  assert.equal(result.waiting, 0);
  const sent = host.requests.map((t) => JSON.parse(t)).find((r) => r.cmd === 'bogus');
  assert.ok(sent.id > 2);
});

test('the page posts requests with ids counting from 1, "id" and "cmd" first', async () => {
  const first = JSON.parse(host.requests[0]);
  assert.deepEqual(Object.keys(first).slice(0, 2), ['id', 'cmd']);
  assert.equal(first.id, 1);
  assert.equal(first.cmd, 'getState');
  assert.equal(JSON.parse(host.requests[1]).cmd, 'listClips');
  assert.equal(JSON.parse(host.requests[1]).id, 2);
  assert.deepEqual(page.errors || [], []);
});

test('events of unknown type and replies nobody waits for are ignored', async () => {
  const errors = await page.evaluate(() => {
    const out = [];
    for (const msg of [{ type: 'toString' }, { type: '__proto__' }, { type: 'constructor' },
      { type: 'reply', id: 12345, ok: true }, null, 7, { type: 'navigate' }]) {
      try {
        gx.recv(msg);
      } catch (e) {
        out.push(String(e));
      }
    }
    return out;
  });
  assert.deepEqual(errors, []);
  assert.equal(await page.evaluate(() => current), 'clips');
});
