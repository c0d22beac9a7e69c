// End-to-end: the main road in the real window, from a fresh data folder
// through the first-run choice, creating and unlocking a vault, the
// forgotten-password deletion, the single-instance gate, and edits reaching
// the vault file after the save delay.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { closeSync, existsSync, fstatSync, mkdirSync, openSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createLocalVault, lockWithShortcut, shown, submitDisabled, typeInto, UNLOCKED, unlockVault, ENTRY_TOTAL } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts'));
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const T = { timeout: HANG_MS };
// WebKit never answers a screenshot request while compositing is disabled (run.sh disables it).
const PICTURES = { WEBKIT_DISABLE_COMPOSITING_MODE: '0' };

const WEAK = 'abc';
const STRONG = 'Zq8!vR2#pL5@xW-road';

async function picture(s, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, `road-${name}.png`), await s.screenshot());
}

// The page exposes its stores only while WebDriver drives it.
async function storeSettled(s) {
  assert.equal(await s.execute('return typeof window.__KELVO_STORES__?.vaultStore'), 'object', 'the stores are exposed under automation');
  await waitFor(
    () => s.execute('const v = window.__KELVO_STORES__.vaultStore; return v.unlocked && !v.hasUnsavedChanges;'),
    { what: 'the vault store to hold no unsaved change' },
  );
}

const entryNamed = (s, name) =>
  s.execute(
    'return JSON.parse(JSON.stringify(window.__KELVO_STORES__.vaultStore.entries.find((e) => e.name === arguments[0]) ?? null));',
    name,
  );

// Reads the vault file every few milliseconds. Each change of its bytes is one
// replacement; the instant between the two renames (no file) is not one.
function watchFile(path) {
  const samples = [];
  const versions = [];
  let failure = null;
  const read = () => {
    let fd;
    try {
      fd = openSync(path, 'r');
    } catch (e) {
      if (e.code !== 'ENOENT') failure = e;
      samples.push({ at: Date.now(), bytes: null });
      return;
    }
    try {
      const { mtimeMs } = fstatSync(fd);
      const bytes = readFileSync(fd);
      const at = Date.now();
      samples.push({ at, bytes });
      const last = versions.at(-1) ?? samples.find((x) => x.bytes !== null);
      if (!last.bytes.equals(bytes)) versions.push({ at, mtimeMs, bytes });
    } catch (e) {
      failure = e;
    } finally {
      closeSync(fd);
    }
  };
  read();
  const timer = setInterval(read, 5);
  return {
    before: samples[0].bytes,
    samples,
    versions,
    // Stops once the file has kept still for `quietMs` after its first replacement.
    async settle({ timeout, quietMs = 1_000 }) {
      try {
        await waitFor(() => versions.length > 0, { timeout, interval: 5, what: `${path} to be replaced` });
        await waitFor(() => Date.now() - versions.at(-1).at >= quietMs, { timeout: 20_000, interval: 50, what: `${path} to keep still` });
      } finally {
        clearInterval(timer);
      }
      if (failure) throw failure;
      return versions;
    },
  };
}

// Every look at the file in [from, until) found it as it was, and there was at least one.
function unchangedBetween(watch, from, until) {
  const looks = watch.samples.filter((x) => x.at >= from && x.at < until);
  return looks.length > 0 && looks.every((x) => x.bytes !== null && x.bytes.equals(watch.before));
}

test('fresh start → first run → local vault → restart → unlock → forgotten password → first run', T, async () => {
  const home = makeHome();
  const vaultFile = join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo');

  const first = await launch({ env: { ...home.env, ...PICTURES } });
  try {
    await shown(first, '.screen.splash', 'the splash screen');
    await picture(first, 'splash');
    await shown(first, '.screen.onboarding', 'the first-run screen');
    await picture(first, 'onboarding');
    assert.equal(await first.execute("return document.documentElement.classList.contains('dark-bg')"), true);
    await first.click(await first.find('button.option.local'));

    await shown(first, '#login-new', 'the create form');
    await typeInto(first, '#login-new', WEAK);
    await typeInto(first, '#login-confirm', WEAK);
    await waitFor(async () => (await first.execute("return document.querySelector('.strength-label')?.textContent")) === 'WEAK', {
      what: 'the weak label',
    });
    assert.equal(await submitDisabled(first), true, 'a weak password cannot create a vault');
    await picture(first, 'create-weak');

    await typeInto(first, '#login-new', STRONG);
    await typeInto(first, '#login-confirm', STRONG);
    await waitFor(async () => (await submitDisabled(first)) === false, { what: 'the create button to enable' });
    await first.click(await first.find('.screen.login button[type="submit"]'));

    await shown(first, UNLOCKED, 'the home screen');
    assert.equal(await first.execute(ENTRY_TOTAL), '0');
    assert.equal(await first.execute("return document.documentElement.classList.contains('dark-bg')"), false);
    await picture(first, 'unlocked');
  } finally {
    await first.close();
  }

  assert.equal((statSync(vaultFile).mode & 0o777).toString(8), '600', 'the vault file is private');
  const envelope = JSON.parse(readFileSync(vaultFile, 'utf8'));
  assert.deepEqual(
    { version: envelope.version, kdf: envelope.kdf, cipher: envelope.cipher, kdfParams: envelope.kdfParams },
    { version: 1, kdf: 'argon2id', cipher: 'xchacha20poly1305', kdfParams: { mCost: 19456, tCost: 2, pCost: 1 } },
  );
  assert.equal(Buffer.from(envelope.salt, 'base64').length, 32);
  assert.equal(Buffer.from(envelope.nonce, 'base64').length, 24);

  const second = await launch({ env: { ...home.env, ...PICTURES } });
  try {
    await shown(second, '#login-unlock', 'the unlock form');
    await picture(second, 'unlock');
    await typeInto(second, '#login-unlock', 'not the password');
    await second.click(await second.find('.screen.login button[type="submit"]'));
    const error = await waitFor(
      () => second.execute("return document.querySelector('.screen.login [role=\"alert\"]')?.textContent.trim() ?? null"),
      { what: 'the wrong-password error', timeout: 30_000 },
    );
    assert.equal(error, 'Incorrect master password or corrupted vault.');
    await picture(second, 'unlock-wrong');

    await typeInto(second, '#login-unlock', STRONG);
    await second.click(await second.find('.screen.login button[type="submit"]'));
    await shown(second, UNLOCKED, 'the home screen after unlock');

    // Locking returns to the login screen; there the forgotten-password path deletes the vault.
    await lockWithShortcut(second);
    await second.click(await second.find('.screen.login button.forgot'));
    await shown(second, 'dialog.forgot-dialog[open]', 'the forgot dialog');
    assert.equal(
      await second.execute("return [...document.querySelectorAll('dialog.forgot-dialog button')].at(-1).disabled"),
      true,
      'the delete button waits before it arms',
    );
    await picture(second, 'forgot');
    await waitFor(
      () => second.execute("return [...document.querySelectorAll('dialog.forgot-dialog button')].at(-1).disabled === false"),
      { what: 'the delete button to arm' },
    );
    await second.execute("[...document.querySelectorAll('dialog.forgot-dialog button')].at(-1).click()");
    await shown(second, '.screen.onboarding', 'the first-run screen after deletion');
    assert.equal(existsSync(vaultFile), false, 'the vault file is gone');
  } finally {
    await second.close();
  }
});

test('a second copy shows "Kelvo is already open" until the first exits and Retry is pressed', T, async () => {
  const home = makeHome();
  const first = await launch({ env: home.env });
  let second;
  try {
    await first.facts();
    second = await launch({ env: { ...home.env, ...PICTURES } });
    await shown(second, 'dialog[role="alertdialog"][open]', 'the instance-lock gate');
    const gate = () =>
      second.execute(`const d = document.querySelector('dialog[role="alertdialog"][open]');
        return d && { title: d.querySelector('h2').textContent, button: d.querySelector('button').textContent.trim() };`);
    assert.deepEqual(await gate(), { title: 'Kelvo is already open', button: 'Retry' });
    await picture(second, 'instance-lock');

    // Retry while the first copy still runs keeps the gate. The button is
    // disabled while the check runs: seen disabled and then enabled again,
    // the check has been answered.
    await second.execute(`const b = document.querySelector('dialog[role="alertdialog"] button');
      window.__e2eRetryStarted = false;
      new MutationObserver(() => { if (b.disabled) window.__e2eRetryStarted = true; }).observe(b, { attributes: true, attributeFilter: ['disabled'] });`);
    await second.click(await second.find('dialog[role="alertdialog"] button'));
    await waitFor(
      () => second.execute(`const b = document.querySelector('dialog[role="alertdialog"] button');
        return window.__e2eRetryStarted === true && b !== null && !b.disabled;`),
      { what: 'the Retry check to be answered' },
    );
    assert.deepEqual(await gate(), { title: 'Kelvo is already open', button: 'Retry' });

    // Closing the session only asks the first copy to quit: Retry is pressed
    // once its lock is free (flock answers 1 while another process holds it).
    await first.close();
    const lockFile = join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo.lock');
    await waitFor(() => spawnSync('flock', ['-n', lockFile, 'true']).status === 0, { what: 'the first copy to let go of its lock' });
    await second.click(await second.find('dialog[role="alertdialog"] button'));
    await waitFor(async () => (await gate()) === null, { what: 'the gate to close after Retry' });
  } finally {
    await first.close().catch(() => {});
    if (second) await second.close();
  }
});

test('an edit through the vault store reaches the file once the save delay is over, and survives a restart', T, async (t) => {
  const home = makeHome();
  const vaultFile = join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo');
  const login = {
    name: `Mail ${Date.now()}`, user: 'me@example.com', url: 'mail.example.com', color: 'fc-violet', strength: 'strong',
    fav: false, cat: null, password: 'Vq3#"first\\save\u2028\u00e9\u{1F511}', email: '', phone: '', notes: '', securityQuestions: [], customFields: [],
  };
  let id;
  let written;

  const first = await launch({ env: home.env });
  try {
    await createLocalVault(first, STRONG);
    await storeSettled(first);
    const watch = watchFile(vaultFile);
    // The page notes the timers the edit arms and when they fire, and each
    // save it sends, on its own clock: what wrote the file is read as an
    // order of events, which a loaded machine cannot reorder.
    const edit = await first.execute(
      `const seen = (window.__e2eSaves = { timers: [], saves: [], fetch: window.fetch });
       window.fetch = function (url, init) {
         if (typeof init?.body === 'string' && init.body.includes('"cmd":"vault_save"')) seen.saves.push(performance.now());
         return seen.fetch.apply(this, arguments);
       };
       const setTimer = window.setTimeout;
       window.setTimeout = (run, ms, ...rest) => {
         const timer = { ms, fired: null };
         seen.timers.push(timer);
         return setTimer((...a) => { timer.fired = performance.now(); run(...a); }, ms, ...rest);
       };
       let id;
       try {
         id = window.__KELVO_STORES__.vaultStore.create(arguments[0]);
       } finally {
         window.setTimeout = setTimer;
       }
       return { id, at: Date.now() };`,
      login,
    );
    id = edit.id;
    const versions = await watch.settle({ timeout: 15_000 });
    const { timers, saves } = await first.execute(
      `const seen = window.__e2eSaves;
       window.fetch = seen.fetch;
       return { timers: seen.timers, saves: seen.saves };`,
    );

    assert.ok(unchangedBetween(watch, edit.at + 50, edit.at + 200), 'the file is untouched about 100 ms after the edit');
    assert.equal(versions.length, 1, 'one edit, one replacement of the file');
    const [save] = versions;
    assert.ok(save.mtimeMs - edit.at >= 200, `written ${save.mtimeMs - edit.at} ms after the edit, inside the save delay`);
    // Written by the save the delay's end sent, not by a retry or a later
    // trigger: the edit armed one delay, and the one save came after it ran out.
    const delays = timers.filter((x) => x.ms >= 200);
    assert.equal(delays.length, 1, `the edit arms one save delay (timers armed: ${JSON.stringify(timers)})`);
    const [delay] = delays;
    assert.notEqual(delay.fired, null, 'the save delay ran out');
    assert.equal(saves.length, 1, 'one save sent between the edit and the file keeping still');
    assert.ok(saves[0] >= delay.fired, 'the save was sent once the delay had run out');
    assert.equal(await first.execute('return window.__KELVO_STORES__.vaultStore.hasUnsavedChanges'), false);
    written = save.bytes;
  } finally {
    await first.close();
  }
  assert.ok(readFileSync(vaultFile).equals(written), 'closing with nothing pending writes nothing');

  const second = await launch({ env: home.env });
  let burstEnd;
  try {
    await unlockVault(second, STRONG);
    const restored = await entryNamed(second, login.name);
    assert.ok(restored, 'the entry is back after the restart');
    // Quotes, a backslash, a line separator and characters beyond ASCII and the BMP survive the file and the reply.
    assert.deepEqual({ id: restored.id, user: restored.user, password: restored.password }, { id, user: login.user, password: login.password });

    // Five changes 50 ms apart, timed in the page so the driver's round trips do not spread them.
    await storeSettled(second);
    const watch = watchFile(vaultFile);
    const times = await second.execute(
      `const [id, count, gap] = arguments;
       const store = window.__KELVO_STORES__.vaultStore;
       const times = [];
       return new Promise((resolve) => {
         const step = (i) => {
           store.update(id, { password: 'burst-' + i });
           times.push(Date.now());
           if (i === count) resolve(times);
           else setTimeout(() => step(i + 1), gap);
         };
         step(1);
       });`,
      id,
      5,
      50,
    );
    const versions = await watch.settle({ timeout: 15_000 });
    const last = times.at(-1);
    assert.ok(versions.at(-1).mtimeMs - last >= 200, 'the last write waits out the delay after the last change');
    const gaps = times.slice(1).map((x, i) => x - times[i]);
    if (Math.max(...gaps) < 200) {
      assert.ok(unchangedBetween(watch, times[0], last + 200), 'nothing is written while the changes keep coming');
      assert.equal(versions.length, 1, 'the burst gives one replacement');
    } else {
      t.diagnostic(`page timers ran late (gaps ${gaps.join(', ')} ms): the one-replacement check is skipped`);
    }
    burstEnd = versions.at(-1).bytes;
  } finally {
    await second.close();
  }
  assert.ok(readFileSync(vaultFile).equals(burstEnd), 'the file still holds the burst\'s last save');

  const third = await launch({ env: home.env });
  try {
    await unlockVault(third, STRONG);
    assert.equal((await entryNamed(third, login.name))?.password, 'burst-5', 'the file holds the last change of the burst');
  } finally {
    await third.close();
  }
});
