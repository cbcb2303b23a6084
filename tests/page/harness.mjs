// The browser tests' harness: Debian's Chromium through playwright-core, and
// page_host, the window's native side (real dispatcher, settings file, clips
// folder and protocol handlers) with scripted devices, recorder and shell.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

export const PAGE_HOST = process.env.GLINTORA_PAGE_HOST;
export const TOOL = process.env.GLINTORA_TOOL;
export const ARTEFACTS = process.env.GLINTORA_ARTEFACTS || path.join(os.tmpdir(), 'glintora-page-artefacts');
const CHROMIUM = process.env.GLINTORA_CHROMIUM || '/usr/bin/chromium';

if (!PAGE_HOST || !TOOL) {
  throw new Error('GLINTORA_PAGE_HOST and GLINTORA_TOOL must name the built page_host and glintora-tool');
}
fs.mkdirSync(ARTEFACTS, { recursive: true });

export function tempDir(prefix = 'glintora-page-') {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// ------------------------------------------------------------- browser

export async function launchBrowser() {
  const profile = tempDir('glintora-chromium-');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    viewport: { width: 1180, height: 760 },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      // Both local protocol hosts are answered by page_host on the loopback interface.
      '--host-resolver-rules=MAP app.localhost 127.0.0.1, MAP clip.localhost 127.0.0.1',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// ---------------------------------------------------------------- clips

const FIXTURES = path.join(ARTEFACTS, 'fixtures');

function run(cmd, args) {
  execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// A real clip as a save writes it: H.264 and AAC from FFmpeg's encoders,
// put together by Glintora's own MP4 writer (glintora-tool mux). Made once
// per pattern and size, then copied.
export function fixtureClip({ pattern = 'testsrc2', width = 640, height = 360, seconds = 3, kbps = 0 } = {}) {
  const out = path.join(FIXTURES, `${pattern}-${width}x${height}-${seconds}s${kbps ? '-' + kbps + 'k' : ''}.mp4`);
  if (fs.existsSync(out)) return out;
  fs.mkdirSync(FIXTURES, { recursive: true });
  const work = tempDir('glintora-fixture-');
  const video = path.join(work, 'v.h264');
  const audio = path.join(work, 'a.aac');
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `${pattern}=size=${width}x${height}:rate=30`,
    '-t', String(seconds), '-c:v', 'libx264', '-bf', '0', '-pix_fmt', 'yuv420p',
    ...(kbps ? ['-b:v', `${kbps}k`, '-maxrate', `${kbps}k`, '-bufsize', `${kbps}k`] : []),
    '-x264-params', 'aud=1', '-f', 'h264', video]);
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
    '-ac', '2', '-t', String(seconds), '-c:a', 'aac', '-f', 'adts', audio]);
  const tmp = out + '.part';
  run(TOOL, ['mux', '--codec', 'h264', '--fps', '30', '--width', String(width), '--height', String(height),
    '-i', video, '--audio', `Mix=${audio}`, '-o', tmp]);
  fs.renameSync(tmp, out);
  fs.rmSync(work, { recursive: true, force: true });
  return out;
}

// Puts clips into `folder`: each {name, from?, modified? (seconds since
// 1970), size? (a sparse file of that many bytes instead of a clip)}.
export function placeClips(folder, clips) {
  fs.mkdirSync(folder, { recursive: true });
  for (const clip of clips) {
    const target = path.join(folder, clip.name);
    if (clip.size !== undefined) {
      const fd = fs.openSync(target, 'w');
      fs.ftruncateSync(fd, clip.size);
      fs.closeSync(fd);
    } else {
      fs.copyFileSync(clip.from || fixtureClip(), target);
    }
    if (clip.modified !== undefined) fs.utimesSync(target, clip.modified, clip.modified);
  }
}

// ------------------------------------------------------------ page host

export class Host {
  // scripting: page_host's scripting object (config, devices, monitors,
  // status, levels, startup, hotkeyTaken, pickFolder, saveFrom...), and
  // clipsFolder: the clips folder's path below the host's temporary folder.
  static async start(scripting = {}) {
    const root = tempDir();
    const clipsDir = path.join(root, scripting.clipsFolder || 'clips');
    fs.mkdirSync(clipsDir, { recursive: true });
    const config = Object.assign({ output_dir: clipsDir }, scripting.config || {});
    const file = path.join(root, 'scripting.json');
    fs.writeFileSync(file, JSON.stringify(Object.assign({}, scripting, { config })));
    const host = new Host(root, clipsDir, spawn(PAGE_HOST, [root, file], { stdio: ['pipe', 'pipe', 'inherit'] }));
    host.port = await host.first;
    return host;
  }

  constructor(root, clipsDir, child) {
    this.root = root;
    this.clipsDir = clipsDir;
    this.child = child;
    this.seq = 0;
    this.waits = new Map();
    this.scripts = [];
    this.onScript = null;
    this.requests = []; // every request text the page sent
    this.pages = []; // pages opened on this host, closed with it
    this.rewrite = null; // optional (text) => text, applied to page requests
    this.first = new Promise((resolve, reject) => {
      this.portResolve = resolve;
      child.once('exit', (code) => reject(new Error('page_host exited with ' + code)));
    });
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const msg = JSON.parse(line);
      if (msg.port !== undefined) this.portResolve(msg.port);
      else if (msg.seq !== undefined) {
        const w = this.waits.get(msg.seq);
        this.waits.delete(msg.seq);
        if (w) w(msg.data);
      } else if (msg.script !== undefined) {
        this.scripts.push(msg.script);
        if (this.onScript) this.onScript(msg.script);
      }
    });
  }

  get origin() {
    return `http://app.localhost:${this.port}`;
  }

  get clipOrigin() {
    return `http://clip.localhost:${this.port}`;
  }

  send(obj) {
    // A page left open may still post (the meters poll) after the host ended.
    if (this.closed) return;
    this.child.stdin.write(JSON.stringify(obj) + '\n');
  }

  postFromPage(text) {
    this.requests.push(text);
    this.send({ page: this.rewrite ? this.rewrite(text) : text });
  }

  ctl(name, args = {}) {
    const seq = ++this.seq;
    return new Promise((resolve) => {
      this.waits.set(seq, resolve);
      this.send(Object.assign({}, args, { ctl: name, seq }));
    });
  }

  set(args) {
    return this.ctl('set', args);
  }

  async close() {
    this.closed = true;
    this.onScript = null;
    for (const page of this.pages) await page.close().catch(() => {});
    this.child.stdin.end();
    await new Promise((resolve) => {
      if (this.child.exitCode !== null) resolve();
      else this.child.once('exit', resolve);
    });
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// The page from `host` in a new tab of `context`, with the bridge a real
// window gives it: a frozen window.ipc whose postMessage reaches the native
// dispatcher, and every reply and event delivered as a script in the page.
export async function openPage(context, host, { viewport } = {}) {
  const page = await context.newPage();
  host.pages.push(page);
  if (viewport) await page.setViewportSize(viewport);
  await page.exposeBinding('__glintoraPost', (_source, text) => host.postFromPage(String(text)));
  await page.addInitScript(() => {
    const post = window.__glintoraPost;
    Object.defineProperty(window, 'ipc', { value: Object.freeze({ postMessage: (s) => post(String(s)) }) });
  });
  let chain = Promise.resolve();
  host.onScript = (script) => {
    chain = chain.then(() => page.evaluate(script)).catch(() => {});
  };
  page.on('pageerror', (e) => {
    page.errors = (page.errors || []).concat(String(e));
  });
  await page.goto(host.origin + '/index.html');
  await page.waitForFunction(() => typeof S !== 'undefined' && S !== null);
  return page;
}

// Waits until the clip list has been drawn (cards or the empty panel).
export async function clipsShown(page, count) {
  await page.waitForFunction((n) =>
    n === 0 ? !document.getElementById('clips-empty').hidden
      : document.querySelectorAll('#clip-grid .clip').length === n, count);
}

// A state report scripted for screenshots and tests: two monitors, devices
// on both sides, a running recorder.
export const REALISTIC = {
  status: 'Recording Display 1 (2560x1440) at 60 fps · H.264 on NVIDIA GeForce RTX 3070',
  monitors: [[0, 0, 2560, 1440], [2560, 0, 4480, 1080]],
  devices: [
    { id: 'alsa_output.pci-0000_00_1f.3.analog-stereo', name: 'Speakers (Realtek High Definition Audio)', isOutput: true },
    { id: 'alsa_output.usb-SteelSeries_Arctis_7-00.analog-stereo', name: 'Headset Earphone (SteelSeries Arctis 7)', isOutput: true },
    { id: 'alsa_input.usb-SteelSeries_Arctis_7-00.mono-fallback', name: 'Headset Microphone (SteelSeries Arctis 7)', isOutput: false },
    { id: 'alsa_input.usb-Blue_Microphones_Yeti-00.analog-stereo', name: 'Yeti Stereo Microphone', isOutput: false },
  ],
  levels: [0.35, 0.06],
};

export function artefact(name) {
  return path.join(ARTEFACTS, name);
}
