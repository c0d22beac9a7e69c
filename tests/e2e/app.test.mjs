// End-to-end: the real test build, driven through WebKitWebDriver in a real
// window (run under Xvfb and a private session bus, see run.sh).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { readPng } from './png.mjs';
import { installLinkRecorder } from './links.mjs';
import { alive, environOf, HANG_MS, KEY, launch, makeHome, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts'));
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const START_URL = 'kelvo://localhost/index.html';
const T = { timeout: HANG_MS };

// Mapped top-level X windows named "Kelvo", with their size.
function kelvoWindows() {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const found = [];
  for (const m of tree.matchAll(/^\s*(0x[0-9a-f]+) "Kelvo": \([^)]*\)\s+(\d+)x(\d+)[+-]/gm)) {
    const info = execFileSync('xwininfo', ['-id', m[1]], { encoding: 'utf8' });
    // GTK also names its hidden client-leader window after the program.
    if (/Map State:\s+IsViewable/.test(info)) found.push({ id: m[1], width: Number(m[2]), height: Number(m[3]) });
  }
  return found;
}

// Adds a link on top of the page and clicks it the way a user would: a plain
// element click, or one through input actions when keys are held.
async function clickLink(s, { href, target = '_blank', keys = [] }) {
  await s.execute(
    `document.getElementById('e2e-link')?.remove();
     const a = document.createElement('a');
     a.id = 'e2e-link';
     a.href = arguments[0];
     if (arguments[1]) a.target = arguments[1];
     a.textContent = 'test link';
     a.style.cssText = 'position:fixed;top:8px;left:8px;z-index:2147483647;padding:12px;background:#fff;';
     document.body.appendChild(a);`,
    href,
    target,
  );
  const link = await s.find('#e2e-link');
  if (keys.length) await s.clickWith(link, { keys });
  else await s.click(link);
}

describe('a running program', () => {
  let home;
  let links;
  let s;

  before(async () => {
    home = makeHome();
    links = installLinkRecorder(home);
    s = await launch({ env: home.env });
  });

  after(async () => {
    await s?.close();
  });

  test('runs with the environment given to the driver', () => {
    assert.ok(s.appPid, 'the program started by the driver was found');
    const env = environOf(s.appPid);
    for (const key of ['HOME', 'XDG_DATA_HOME', 'XDG_CONFIG_HOME']) assert.equal(env[key], home.env[key], key);
  });

  test('opens one window titled "Kelvo" at 1200x800', T, async () => {
    const windows = await waitFor(() => {
      const w = kelvoWindows();
      return w.length > 0 && w;
    }, { what: 'a mapped "Kelvo" window' });
    assert.deepEqual(windows.map(({ width, height }) => ({ width, height })), [{ width: 1200, height: 800 }]);
    const rect = await s.windowRect();
    assert.deepEqual([rect.width, rect.height], [1200, 800]);
    assert.equal(await s.title(), 'Kelvo');
    assert.equal(s.capabilities.browserName, 'Kelvo');
  });

  test('the page boots and answers the host system and version', T, async () => {
    assert.equal(await s.url(), START_URL);
    assert.deepEqual(await s.facts(), { hostOs: 'linux', version: '0.1.16' });
  });

  test('the bridge answers and refuses with exact texts', T, async () => {
    const cases = [
      ['shell:app|version', {}, { ok: true, value: '0.1.16' }],
      ['definitely_not_a_command', {}, { ok: false, error: 'Command definitely_not_a_command not found' }],
      ['shell:clipboard|read_text', {}, { ok: false, error: 'Command shell:clipboard|read_text not allowed by ACL' }],
      ['shell:opener|open_url', { url: 'file:///etc/passwd' }, { ok: false, error: 'Not allowed to open url file:///etc/passwd' }],
      ['shell:opener|open_url', { url: 'javascript:alert(1)' }, { ok: false, error: 'Not allowed to open url javascript:alert(1)' }],
    ];
    for (const [cmd, args, expected] of cases) {
      assert.deepEqual(await s.invoke(cmd, args), expected, `${cmd} ${JSON.stringify(args)}`);
    }
    assert.deepEqual(links.lines(), [], 'a refused address never reaches the desktop');
  });

  test('the page is a secure context with working crypto and local storage', T, async () => {
    const r = await s.execute(`
      const bytes = crypto.getRandomValues(new Uint8Array(32));
      localStorage.setItem('e2e-probe', 'value-1');
      const stored = localStorage.getItem('e2e-probe');
      localStorage.removeItem('e2e-probe');
      return { secure: window.isSecureContext, origin: location.origin, subtle: typeof crypto.subtle?.digest,
               randomBytes: bytes.length, nonZero: bytes.some((b) => b !== 0), stored,
               removed: localStorage.getItem('e2e-probe') };`);
    assert.deepEqual(r, {
      secure: true,
      origin: 'kelvo://localhost',
      subtle: 'function',
      randomBytes: 32,
      nonZero: true,
      stored: 'value-1',
      removed: null,
    });
  });

  test('new-window and Ctrl/Shift link clicks go to the desktop handler', T, async () => {
    const cases = [
      { href: 'https://example.com/path/to?q=1&lang=en#part' },
      { href: 'http://example.org/' },
      { href: 'mailto:someone@example.com?subject=Hello%20there' },
      { href: 'tel:+15551234567' },
      { href: 'https://example.com/ctrl', target: '', keys: [KEY.control] },
      { href: 'https://example.com/shift', target: '', keys: [KEY.shift] },
    ];
    links.clear();
    for (const [i, c] of cases.entries()) {
      await clickLink(s, c);
      await waitFor(() => links.lines().length > i, { what: `${c.href} recorded` });
    }
    await waitFor(() => links.idle(), { what: 'every started link recorder to finish' }); // a second opening would be written by now
    assert.deepEqual(links.lines(), cases.map((c) => c.href), 'each address opened once, exactly as written');
    assert.equal(await s.url(), START_URL, 'the window stays on the page');
  });

  test('other link clicks are left to the web view, which stays on the page', T, async () => {
    const cases = [
      { href: 'javascript:void(document.body.dataset.hijacked="yes")' },
      { href: 'file:///etc/passwd' },
      { href: 'https://example.com/alt', keys: [KEY.alt] },
      { href: 'https://example.com/meta', keys: [KEY.meta] },
      { href: 'https://example.com/same-window', target: '' },
    ];
    links.clear();
    for (const c of cases) await clickLink(s, c);
    // A sentinel that is opened proves the clicks before it were handled:
    // anything they opened is written once no recorder runs.
    const sentinel = 'https://example.com/sentinel';
    await clickLink(s, { href: sentinel });
    await waitFor(() => links.lines().length > 0 && links.idle(), { what: 'the sentinel link recorded' });
    assert.deepEqual(links.lines(), [sentinel]);
    assert.equal(await s.url(), START_URL);
    assert.equal(await s.execute('return document.body.dataset.hijacked ?? null'), null);
    assert.deepEqual(await s.facts(), { hostOs: 'linux', version: '0.1.16' }, 'the page was not replaced');
  });
});

test('a screenshot of the started page is saved', T, async () => {
  // WebKit never answers a screenshot request while compositing is disabled
  // (run.sh disables it for speed), so this one program runs with it on.
  const s = await launch({ env: { ...makeHome().env, WEBKIT_DISABLE_COMPOSITING_MODE: '0' } });
  try {
    await s.facts();
    const png = await s.screenshot();
    mkdirSync(ARTIFACTS, { recursive: true });
    writeFileSync(join(ARTIFACTS, 'main-window.png'), png);
    const { width, height, colours } = readPng(png);
    assert.deepEqual({ width, height }, { width: 1200, height: 800 });
    assert.ok(colours > 2, `the page is drawn (${colours} colours)`);
  } finally {
    await s.close();
  }
});

test('local storage survives a restart', T, async () => {
  const home = makeHome();
  const token = `kept-${Date.now()}-${Math.random().toString(36).slice(2)}`;

  const first = await launch({ env: home.env });
  try {
    await first.facts();
    assert.equal(await first.execute("return localStorage.getItem('e2e-persist')"), null, 'fresh data folder');
    await first.execute("localStorage.setItem('e2e-persist', arguments[0])", token);
  } finally {
    await first.close(); // waits for the program to exit on its own
  }
  assert.ok(first.appPid && !alive(first.appPid), 'the first program exited');
  for (const dir of [DATA_FOLDER, join(DATA_FOLDER, 'webview')]) {
    const mode = statSync(join(home.env.XDG_DATA_HOME, dir)).mode & 0o777;
    assert.equal(mode.toString(8), '700', `${dir} is private to the user`);
  }

  const second = await launch({ env: home.env });
  try {
    await second.facts();
    assert.equal(await second.execute("return localStorage.getItem('e2e-persist')"), token);
  } finally {
    await second.close();
  }
});

test('a second copy runs at the same time as the first', T, async () => {
  const home = makeHome();
  const copies = [];
  try {
    copies.push(await launch({ env: home.env }));
    copies.push(await launch({ env: home.env }));
    for (const s of copies) {
      assert.deepEqual(await s.facts(), { hostOs: 'linux', version: '0.1.16' });
    }
    const [a, b] = copies.map((s) => s.appPid);
    assert.ok(a && b && a !== b && alive(a) && alive(b), `two programs running (${a}, ${b})`);
    await waitFor(() => kelvoWindows().length === 2, { what: 'two mapped "Kelvo" windows' });
  } finally {
    const closed = await Promise.allSettled(copies.map((s) => s.close()));
    for (const r of closed) if (r.status === 'rejected') throw r.reason;
  }
});
