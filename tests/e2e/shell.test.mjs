// End-to-end checks of the shell around the page: the single-instance lock,
// the desktop colour scheme, the content policy, and a binary that carries
// its whole page inside itself.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createLocalVault, shown } from './flows.mjs';
import { windowsTitled } from './native.mjs';
import { BINARY, HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const FAKE_PORTAL = resolve(process.env.KELVO_FAKE_PORTAL ?? join(dirname(BINARY), 'fake_portal'));
const T = { timeout: HANG_MS };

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

// What a right-click on `css` would show (the test build reports it instead of
// showing it). The click comes from the X server, as a user's does: WebDriver's
// synthesized buttons open no menu.
async function contextMenu(session, css) {
  await session.execute('window.__KELVO_CONTEXT_MENU__ = null; return true;');
  const [x, y] = await session.execute(
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + 4), Math.round(r.top + r.height / 2)];',
    css,
  );
  const [win] = await waitFor(() => {
    const found = windowsTitled('Kelvo');
    return found.length > 0 && found;
  }, { what: 'the Kelvo window' });
  execFileSync('xdotool', ['mousemove', '--window', win, String(x), String(y), 'click', '3'], { timeout: 10_000 });
  const items = await waitFor(() => session.execute('return window.__KELVO_CONTEXT_MENU__'), { what: `the context menu on ${css}` });
  return items.map((i) => i.action);
}

test('a right-click offers no navigation, and a page loaded afresh meets a locked vault', T, async () => {
  const home = makeHome();
  const s = await launch({ env: { ...home.env, KELVO_TEST_REPORT_CONTEXT_MENU: '1' } });
  try {
    await shown(s, '.screen.onboarding', 'the first-run screen');
    const onPage = await contextMenu(s, '.screen.onboarding h1');
    for (const gone of ['go-back', 'go-forward', 'stop', 'reload']) assert.ok(!onPage.includes(gone), `${gone} on the page: ${onPage}`);
    assert.deepEqual(
      onPage.filter((a) => a !== 'inspect-element'),
      [],
      'nothing but the inspector on plain text',
    );
    await s.click(await s.find('button.option.local'));
    await shown(s, '#login-new', 'the create form');
    const inField = await contextMenu(s, '#login-new');
    for (const kept of ['cut', 'copy', 'paste', 'select-all']) assert.ok(inField.includes(kept), `${kept} in a text field: ${inField}`);
    assert.ok(!inField.includes('reload'), `no reload in a text field: ${inField}`);

    // No vault yet: a page loaded afresh starts at the first-run screen again.
    await s.execute('setTimeout(() => location.reload(), 0); return true;');
    await waitFor(() => s.execute("return document.querySelector('#login-new') === null"), { what: 'the create form to go' });
    await createLocalVault(s, 'correct horse battery staple');
    const save = () => invoke(s, 'vault_save', { data: { entries: [], notes: [], settings: {} } });
    assert.equal((await save()).ok, true, 'saves while unlocked');
    await s.execute('window.__kelvoBeforeReload = true; setTimeout(() => location.reload(), 0); return true;');
    await waitFor(() => s.execute("return window.__kelvoBeforeReload !== true && document.querySelector('#login-unlock') !== null"), {
      what: 'the reloaded page at its unlock form',
    });
    const after = await save();
    assert.equal(after.ok, false, 'a save from the reloaded page is refused');
    assert.match(after.value, /vault is locked/);
  } finally {
    await s.close();
  }
});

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
