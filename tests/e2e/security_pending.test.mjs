// End-to-end: the idle lock while saves fail (the data directory made
// read-only). The vault locks all the same; the next unlock brings the edit
// back and saves it once the directory is writable again.
import assert from 'node:assert/strict';
import { chmodSync, mkdirSync, readFileSync, rmdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { LOGIN } from './bigvault.mjs';
import { createLocalVault, lockedAfresh, shown, unlockVault } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const PASSWORD = 'Zq8!vR2#pL5@xW-pending';
const EDIT = { ...LOGIN, name: 'Made while the disk refused it', password: 'kept-over-the-lock' };
const T = { timeout: HANG_MS };

const store = (s, expr) => s.execute(`return JSON.parse(JSON.stringify(window.__KELVO_STORES__.vaultStore.${expr} ?? null))`);
const edited = (s) => store(s, `entries.find((e) => e.name === ${JSON.stringify(EDIT.name)})`);

// The visible controls the save notices are drawn over (the title bar's search field among them).
const COVERED = `const n = document.querySelector('.save-notices').getBoundingClientRect();
  const meets = (r) => r.width > 0 && r.height > 0 && r.left < n.right && n.left < r.right && r.top < n.bottom && n.top < r.bottom;
  return [...document.querySelectorAll('button, input, select, textarea, a[href], [role="button"], [tabindex="0"]')]
    .filter((c) => !c.closest('.save-notices') && meets(c.getBoundingClientRect()))
    .map((c) => c.className || c.tagName);`;

// Mode bits do not stop root: there a directory in place of the temporary file stops every save too.
function makeReadOnly(dir) {
  if (process.getuid?.() === 0) mkdirSync(join(dir, 'vault.kelvo.tmp'));
  chmodSync(dir, 0o500);
}
function makeWritable(dir) {
  chmodSync(dir, 0o700);
  if (process.getuid?.() === 0) rmdirSync(join(dir, 'vault.kelvo.tmp'));
}

// The native idle timer, one second long.
async function runOutTheIdleTimer(s) {
  const armed = await s.execute(
    "return window.__KELVO_IPC__.invoke('auto_lock_arm', { afterSecs: 1 }).then(() => 'armed', (e) => String(e))",
  );
  assert.equal(armed, 'armed');
}

test('the idle lock with saves failing locks, and the next unlock brings the edit back and saves it', T, async () => {
  const home = makeHome();
  const dir = join(home.env.XDG_DATA_HOME, DATA_FOLDER);
  const vaultFile = join(dir, 'vault.kelvo');

  const s = await launch({ env: home.env });
  let before;
  try {
    await createLocalVault(s, PASSWORD);
    await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges'), { what: 'the first save' });
    before = readFileSync(vaultFile);

    makeReadOnly(dir);
    try {
      await s.execute('window.__KELVO_STORES__.vaultStore.create(arguments[0]);', EDIT);
      await waitFor(() => s.execute('return window.__KELVO_STORES__.vaultStore.saveFailed'), { what: 'the save to fail' });
      await shown(s, '.save-failure', 'the notice that saves fail');
      assert.deepEqual(await s.execute(COVERED), [], 'the notice covers no control');

      await lockedAfresh(s, () => runOutTheIdleTimer(s));
      assert.equal(await store(s, 'unlocked'), false);
      assert.deepEqual(await store(s, 'entries'), []);
      const save = await s.execute(
        "return window.__KELVO_IPC__.invoke('vault_save', { data: { entries: [], settings: {} } }).then(() => 'saved', (e) => String(e))",
      );
      assert.equal(save, 'vault is locked', 'the vault is locked natively too');
      assert.ok(readFileSync(vaultFile).equals(before), 'nothing reached the file while it was read-only');
    } finally {
      makeWritable(dir);
    }

    await unlockVault(s, PASSWORD);
    await shown(s, '.save-restored', 'the notice that the edit is back');
    assert.equal((await edited(s))?.password, EDIT.password);
    await waitFor(() => s.execute('return !window.__KELVO_STORES__.vaultStore.hasUnsavedChanges'), { what: 'the restored edit to save' });
    assert.ok(!readFileSync(vaultFile).equals(before), 'the restored edit was written');
  } finally {
    await s.close();
  }

  // Read back from the file: the edit is there, and nothing more was kept.
  const again = await launch({ env: home.env });
  try {
    await unlockVault(again, PASSWORD);
    assert.equal((await edited(again))?.password, EDIT.password);
    assert.equal(await again.execute("return document.querySelector('.save-restored') === null"), true);
  } finally {
    await again.close();
  }
});
