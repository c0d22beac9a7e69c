// End-to-end: changing the master password in the real window, full screen at
// 800 × 650 and in the desktop layout's centred card at 1200 × 800. After a
// few saves the change goes through the screen (a wrong current password
// first); the backup sealed under the old password is gone, and after a lock
// and after a restart the old password fails and the new one opens.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { createLocalVault, lockWithShortcut, shown, typeInto, UNLOCKED } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';
import { resize } from './desktop.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts'));
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const T = { timeout: HANG_MS };
// WebKit never answers a screenshot request while compositing is disabled (run.sh disables it).
const PICTURES = { WEBKIT_DISABLE_COMPOSITING_MODE: '0' };

const OLD = 'Zq8!vR2#pL5@xW-master-old';
const NEW = 'Hv3$kT9!mQ2@rZ-master-new';
const SAVES = 3;

const LAYOUTS = [
  { name: 'full', width: 800, height: 650, card: false },
  { name: 'shell', width: 1200, height: 800, card: true },
];

const entry = (i) => ({
  name: `Saved ${i}`, user: `user${i}@example.com`, url: `site${i}.example.com`, color: 'fc-violet', strength: 'good',
  fav: false, cat: null, password: `pw-${i}-Kj8#mPq2`, email: '', phone: '', notes: '', securityQuestions: [], customFields: [],
});

async function picture(s, layout, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, `master-${layout}-${name}.png`), await s.screenshot());
}

const textOf = (s, css) => s.execute('return document.querySelector(arguments[0])?.textContent.trim() ?? null', css);
const submitOf = (s) => s.execute("const b = document.querySelector('.screen.master-screen button[type=\"submit\"]'); return b && { text: b.textContent.trim(), disabled: b.disabled };");
const names = (s) => s.execute('return window.__KELVO_STORES__.vaultStore.entries.map((e) => e.name).sort()');
const envelopeOf = (file) => JSON.parse(readFileSync(file, 'utf8'));

async function saved(s) {
  await waitFor(() => s.execute('return window.__KELVO_STORES__.vaultStore.hasUnsavedChanges === false'), {
    what: 'the vault to hold no unsaved change',
  });
}

// The login form refuses the old password with the usual text, then opens with the new one.
async function oldFailsNewOpens(s, layout, step) {
  await shown(s, '#login-unlock', 'the unlock form');
  await typeInto(s, '#login-unlock', OLD);
  await s.click(await s.find('.screen.login button[type="submit"]'));
  const error = await waitFor(() => textOf(s, '.screen.login [role="alert"]'), { what: 'the wrong-password error', timeout: 30_000 });
  assert.equal(error, 'Incorrect master password or corrupted vault.', `the old password fails ${step}`);
  await picture(s, layout, `${step}-old-refused`);
  await typeInto(s, '#login-unlock', NEW);
  await s.click(await s.find('.screen.login button[type="submit"]'));
  await shown(s, UNLOCKED, `the unlocked vault ${step}`);
  assert.deepEqual(await names(s), Array.from({ length: SAVES }, (_, i) => `Saved ${i}`), `every saved entry is back ${step}`);
}

for (const layout of LAYOUTS) {
  test(`${layout.name} (${layout.width} × ${layout.height}): the master password changes through its screen and holds after a lock and a restart`, T, async () => {
    const home = makeHome();
    const vaultFile = join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo');
    const bakFile = `${vaultFile.slice(0, -'kelvo'.length)}kelvo.bak`;

    const first = await launch({ env: { ...home.env, ...PICTURES } });
    try {
      await first.facts();
      await resize(first, layout.width, layout.height);
      await createLocalVault(first, OLD);
      for (let i = 0; i < SAVES; i++) {
        await first.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0]);', entry(i));
        await saved(first);
      }
      assert.ok(existsSync(bakFile), 'the saves left a backup of the previous contents');
      const before = envelopeOf(vaultFile);

      // Opened the way the settings do: Back returns to them.
      await first.execute("const n = window.__KELVO_STORES__.navStore; n.go('settings'); n.go('master');");
      await shown(first, '.screen.master-screen', 'the master-password screen');
      const host = await first.execute(
        "const c = document.querySelector('.screen.master-screen').closest('.ds-center-card'); return c && c.style.maxWidth;",
      );
      assert.equal(host, layout.card ? '560px' : null, 'shown in the 560 px card only in the desktop layout');
      assert.deepEqual(await submitOf(first), { text: 'Update master password', disabled: true });
      await picture(first, layout.name, 'empty');

      // The generator covers the form and hands its password to both new fields; what was typed stays.
      await typeInto(first, '#master-current', 'not the password');
      await first.click(await first.find('.screen.master-screen button.generate'));
      await shown(first, '.screen.gen-screen', 'the generator');
      assert.equal(
        await first.execute("return document.querySelector('.screen.master-screen')?.offsetParent === null"),
        true,
        'the form is hidden under the generator, not gone',
      );
      await picture(first, layout.name, 'generator');
      await first.click(await first.find('.screen.gen-screen .gen-use'));
      await shown(first, '.screen.master-screen #master-new[type="text"]', 'the generated password, shown');
      const fields = await first.execute("return ['current', 'new', 'confirm'].map((id) => document.querySelector('#master-' + id).value)");
      assert.equal(fields[0], 'not the password');
      assert.ok(fields[1].length > 0 && fields[1] === fields[2], 'both new fields hold the generated password');

      // A wrong current password is refused by the native side and explained.
      await typeInto(first, '#master-new', NEW);
      await typeInto(first, '#master-confirm', NEW);
      await waitFor(async () => (await submitOf(first)).disabled === false, { what: 'the update button to enable' });
      await picture(first, layout.name, 'filled');
      await first.click(await first.find('.screen.master-screen button[type="submit"]'));
      const refusal = await waitFor(() => textOf(first, '.screen.master-screen .error-row'), { what: 'the refusal', timeout: 30_000 });
      assert.equal(refusal, 'The current master password is incorrect.');
      assert.equal(await first.execute("return document.querySelector('#master-new').value"), NEW, 'the fields keep their text');
      await picture(first, layout.name, 'wrong-current');
      assert.deepEqual(envelopeOf(vaultFile), before, 'a refused change leaves the file as it was');

      // Corrected, it goes through: "Updated", the toast, then back to the settings.
      await typeInto(first, '#master-current', OLD);
      assert.equal(await textOf(first, '.screen.master-screen .error-row'), refusal, 'the error stays until the next attempt');
      await first.click(await first.find('.screen.master-screen button[type="submit"]'));
      await waitFor(async () => (await submitOf(first))?.text === 'Updated', { what: 'the button to read "Updated"', timeout: 30_000 });
      assert.equal(await textOf(first, '.screen.master-screen [role="status"]'), 'Master password updated');
      const covered = await first.execute(
        `const pill = document.querySelector('.screen.master-screen [role="status"] > *')?.getBoundingClientRect();
         const button = document.querySelector('.screen.master-screen button[type="submit"]').getBoundingClientRect();
         return pill ? pill.left < button.right && button.left < pill.right && pill.top < button.bottom && button.top < pill.bottom : null;`,
      );
      assert.equal(covered, false, 'the toast leaves its button in view');
      await picture(first, layout.name, 'updated');
      await waitFor(() => first.execute("return window.__KELVO_STORES__.navStore.screen === 'settings'"), {
        what: 'the step back to the settings',
      });
      assert.equal(await first.execute("return document.querySelector('.screen.master-screen') === null"), true);

      assert.equal(existsSync(bakFile), false, 'no backup sealed under the old password is left');
      const after = envelopeOf(vaultFile);
      assert.notEqual(after.salt, before.salt, 'the file has a new salt');
      assert.deepEqual(after.kdfParams, { mCost: 19456, tCost: 2, pCost: 1 });
      assert.equal(typeof (await first.execute('return window.__KELVO_STORES__.vaultStore.masterPasswordChangedAt')), 'number');

      await lockWithShortcut(first);
      await oldFailsNewOpens(first, layout.name, 'after-lock');
    } finally {
      await first.close();
    }

    assert.equal(existsSync(bakFile), false, 'still no backup under the old password after closing');

    const second = await launch({ env: { ...home.env, ...PICTURES } });
    try {
      await second.facts();
      await resize(second, layout.width, layout.height);
      await oldFailsNewOpens(second, layout.name, 'after-restart');
      await picture(second, layout.name, 'after-restart-unlocked');
    } finally {
      await second.close();
    }
  });
}
