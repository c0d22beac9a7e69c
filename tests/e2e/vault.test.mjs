// End-to-end: the main road in the real window, from a fresh data folder
// through the first-run choice, creating and unlocking a vault, the
// forgotten-password deletion and the single-instance gate.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launch, makeHome, sleep, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts'));
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const T = { timeout: 180_000 };
// WebKit never answers a screenshot request while compositing is disabled (run.sh disables it).
const PICTURES = { WEBKIT_DISABLE_COMPOSITING_MODE: '0' };

const WEAK = 'abc';
const STRONG = 'Zq8!vR2#pL5@xW-road';

async function picture(s, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, `road-${name}.png`), await s.screenshot());
}

function screenShown(s, css, what = css) {
  return waitFor(() => s.execute('return document.querySelector(arguments[0]) !== null', css), { what, timeout: 30_000 });
}

const submitDisabled = (s) => s.execute("return document.querySelector('.screen.login button[type=\"submit\"]').disabled");

async function typeInto(s, css, text) {
  const el = await s.find(css);
  await s.clear(el);
  await s.type(el, text);
}

test('fresh start → first run → local vault → restart → unlock → forgotten password → first run', T, async () => {
  const home = makeHome();
  const vaultFile = join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo');

  const first = await launch({ env: { ...home.env, ...PICTURES } });
  try {
    await screenShown(first, '.screen.splash', 'the splash screen');
    await picture(first, 'splash');
    await screenShown(first, '.screen.onboarding', 'the first-run screen');
    await picture(first, 'onboarding');
    assert.equal(await first.execute("return document.documentElement.classList.contains('dark-bg')"), true);
    await first.click(await first.find('button.option.local'));

    await screenShown(first, '#login-new', 'the create form');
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

    await screenShown(first, '.screen.unlocked-view', 'the unlocked view');
    assert.equal(await first.execute("return document.querySelector('.counts').textContent.trim()"), '0 entries · 0 notes');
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
    await screenShown(second, '#login-unlock', 'the unlock form');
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
    await screenShown(second, '.screen.unlocked-view', 'the unlocked view after unlock');

    // Locking returns to the login screen; there the forgotten-password path deletes the vault.
    await second.click(await second.find('.screen.unlocked-view button.lock'));
    await screenShown(second, '#login-unlock', 'the unlock form after locking');
    await second.click(await second.find('.screen.login button.forgot'));
    await screenShown(second, 'dialog.forgot-dialog[open]', 'the forgot dialog');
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
    await screenShown(second, '.screen.onboarding', 'the first-run screen after deletion');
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
    await screenShown(second, 'dialog[role="alertdialog"][open]', 'the instance-lock gate');
    const gate = () =>
      second.execute(`const d = document.querySelector('dialog[role="alertdialog"][open]');
        return d && { title: d.querySelector('h2').textContent, button: d.querySelector('button').textContent.trim() };`);
    assert.deepEqual(await gate(), { title: 'Kelvo is already open', button: 'Retry' });
    await picture(second, 'instance-lock');

    // Retry while the first copy still runs keeps the gate.
    await second.click(await second.find('dialog[role="alertdialog"] button'));
    await sleep(500);
    assert.notEqual(await gate(), null);

    await first.close();
    await second.click(await second.find('dialog[role="alertdialog"] button'));
    await waitFor(async () => (await gate()) === null, { what: 'the gate to close after Retry' });
  } finally {
    await first.close().catch(() => {});
    if (second) await second.close();
  }
});
