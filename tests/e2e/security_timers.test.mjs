// End-to-end: the clipboard and the idle timer in the real window. A password
// copied with clearing on leaves the X clipboard when the vault locks (with
// clearing off it stays); the lock shortcut shows the login screen; a
// one-second idle timer armed from the page locks the vault, natively too.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { clickCss, createVaultToFrame, PASSWORD, resize, saved, unlockToFrame } from './desktop.mjs';
import { lockedAfresh, lockWithShortcut, shown } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
const SECRET = 'Clip-Secret-42!-timers';

// What another program reads from the X clipboard; null when xclip reads nothing (nobody holds it, or it failed).
function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5_000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return null;
  }
}

// The native clipboard clears begun and finished (test builds count them).
async function clearActivity(s) {
  const r = await s.invoke('clipboard_clear_activity');
  assert.equal(r.ok, true, JSON.stringify(r));
  return r.value;
}

// Once more clears than `count` have begun and every one begun has finished.
function clearsPast(s, count, what) {
  return waitFor(
    async () => {
      const a = await clearActivity(s);
      return a.begun > count && a.finished === a.begun ? a : null;
    },
    { what: `${what} to finish` },
  );
}

async function addEntryWithClearing(s) {
  const id = await s.execute(
    `const store = window.__KELVO_STORES__.vaultStore;
     store.setSetting('clearClipboard', true);
     return store.create({ id: 'e-clip', name: 'Clip test', user: 'me', url: '', color: 'fc-violet', strength: 'good',
       used: Date.now(), fav: false, cat: null, password: arguments[0], email: '', phone: '', notes: '',
       securityQuestions: [], customFields: [] });`,
    SECRET,
  );
  await saved(s);
  return id;
}

async function copyPassword(s, id) {
  await clickCss(s, `.ds-row[data-entry-id="${id}"]`);
  await shown(s, `.entry-detail-pane[data-entry-id="${id}"]`, 'the entry pane');
  await clickCss(s, '.entry-detail-pane button[aria-label="Copy password"]');
  await waitFor(() => clipboard() === SECRET, { what: 'the password on the X clipboard' });
}

test('a copy leaves the clipboard at lock; Ctrl+Shift+L and the idle timer lock', T, async () => {
  const s = await launch({ env: makeHome().env });
  try {
    await resize(s, 1200, 800);
    await createVaultToFrame(s);
    const id = await addEntryWithClearing(s);

    await copyPassword(s, id);

    // The shortcut locks; the copy goes with the vault, not 30 s later.
    await lockWithShortcut(s);
    // Cleared leaves nobody holding the clipboard (xclip reads nothing); the
    // control below shows the same read finding a copy that stayed.
    await waitFor(() => clipboard() !== SECRET, { what: 'the password to leave the clipboard after the lock', timeout: 5_000 });

    // The idle timer: one second, armed from the page. Nothing happens to the
    // vault natively until the page has locked it, and then saves are refused.
    await unlockToFrame(s, PASSWORD);
    await lockedAfresh(s, async () => {
      const armed = await s.invoke('auto_lock_arm', { afterSecs: 1 });
      assert.equal(armed.ok, true, JSON.stringify(armed));
    }, 10_000);
    const save = await s.invoke('vault_save', { data: { entries: [], notes: [], settings: {}, masterPasswordChangedAt: null } });
    assert.deepEqual(save, { ok: false, error: 'vault is locked' }, 'vault_save after the idle lock');

    // The control: with clearing off the copy outlives the lock.
    await unlockToFrame(s, PASSWORD);
    await s.execute("window.__KELVO_STORES__.vaultStore.setSetting('clearClipboard', false);");
    await saved(s);
    // With clearing off a copy and a lock each send one cancel: once the
    // lock's has finished, nothing is left that could clear the copy.
    const base = await clearActivity(s);
    await copyPassword(s, id);
    const copied = await clearsPast(s, base.begun, 'the cancel of the copy');
    await lockWithShortcut(s);
    await clearsPast(s, copied.begun, 'the cancel of the lock');
    assert.equal(clipboard(), SECRET, 'the copy stays on the clipboard with clearing off');
  } finally {
    await s.close();
  }
});
