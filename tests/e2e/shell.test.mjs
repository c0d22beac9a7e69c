// End-to-end checks of the shell around the page: the single-instance lock,
// the desktop colour scheme, the content policy, and a binary that carries
// its whole page inside itself.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { BINARY, launch, makeHome, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const FAKE_PORTAL = resolve(process.env.KELVO_FAKE_PORTAL ?? join(dirname(BINARY), 'fake_portal'));
const T = { timeout: 90_000 };

// Calls a command through the page's own bridge; answers {ok, value}.
function invoke(session, cmd, args = {}) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
     window.__KELVO_IPC__.invoke(arguments[0], arguments[1]).then(
       (value) => done({ ok: true, value: value ?? null }),
       (error) => done({ ok: false, value: String(error) }));`,
    cmd,
    args,
  );
}

async function booted(session) {
  assert.deepEqual(await session.facts(), { hostOs: 'linux', version: '0.1.16' });
}

test('only the first copy holds the instance lock; the second gets it once the first is gone', T, async () => {
  const home = makeHome();
  const first = await launch({ env: home.env });
  let second;
  try {
    await booted(first);
    assert.deepEqual(await invoke(first, 'instance_lock_acquired'), { ok: true, value: true });
    second = await launch({ env: home.env });
    await booted(second);
    assert.deepEqual(await invoke(second, 'instance_lock_acquired'), { ok: true, value: false });
    assert.deepEqual(await invoke(second, 'instance_lock_acquired'), { ok: true, value: false });
    await first.close();
    await waitFor(async () => (await invoke(second, 'instance_lock_acquired')).value === true, {
      what: 'the second copy to take the lock after the first exited',
    });
  } finally {
    await first.close().catch(() => {});
    if (second) await second.close();
  }
});

test("the page's colour scheme follows the desktop's preference, live", T, async () => {
  const portal = spawn(FAKE_PORTAL, ['1'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  portal.stdout.on('data', (d) => (out += d));
  let s;
  try {
    await waitFor(() => out.includes('ready'), { what: 'the fake settings portal' });
    s = await launch({ env: makeHome().env });
    await booted(s);
    const dark = () => s.execute("return matchMedia('(prefers-color-scheme: dark)').matches");
    await waitFor(async () => (await dark()) === true, { what: 'prefers-color-scheme: dark' });
    portal.stdin.write('2\n');
    await waitFor(async () => (await dark()) === false, { what: 'prefers-color-scheme: light after the change' });
    portal.stdin.write('1\n');
    await waitFor(async () => (await dark()) === true, { what: 'dark again' });
  } finally {
    if (s) await s.close();
    portal.kill();
  }
});

test('nothing but the bundled script runs in the page', T, async () => {
  const s = await launch({ env: makeHome().env });
  try {
    await booted(s);
    const result = await s.executeAsync(`const done = arguments[arguments.length - 1];
      const inline = document.createElement('script');
      inline.textContent = 'window.__inlineRan = true';
      document.head.appendChild(inline);
      const remote = document.createElement('script');
      remote.src = 'https://example.invalid/x.js';
      remote.onerror = () => finish('blocked');
      remote.onload = () => finish('loaded');
      document.head.appendChild(remote);
      function finish(r) {
        let evalRan = false;
        try { window.eval('1'); evalRan = true; } catch (_) {}
        done({ inline: window.__inlineRan === true, remote: r, eval: evalRan });
      }`);
    assert.deepEqual(result, { inline: false, remote: 'blocked', eval: false });
  } finally {
    await s.close();
  }
});

test('the binary copied alone into an empty folder shows the whole page', T, async () => {
  const dir = mkdtempSync(join(tmpdir(), 'kelvo-alone-'));
  const alone = join(dir, 'kelvo');
  copyFileSync(BINARY, alone);
  const s = await launch({ env: makeHome().env, binary: alone });
  try {
    await booted(s);
    const styled = await s.execute(
      'return [document.styleSheets.length, getComputedStyle(document.body).fontFamily, document.fonts.status]',
    );
    assert.ok(styled[0] >= 1, 'the style sheet loaded');
    assert.match(styled[1], /Geist/);
  } finally {
    await s.close();
  }
});
