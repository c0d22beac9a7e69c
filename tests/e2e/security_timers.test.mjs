// End-to-end: the clipboard and the idle timer in the real window. A password
// copied with clearing on leaves the X clipboard when the vault locks; the
// lock shortcut shows the login screen; a one-second idle timer armed from the
// page locks the vault, natively too.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';
import { chord, clickCss, createVaultToFrame, KEYS, PASSWORD, resize, saved, unlockToFrame } from './desktop.mjs';
import { shown } from './flows.mjs';
import { launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: 300_000 };
const SECRET = 'Clip-Secret-42!-timers';

// What another program reads from the X clipboard; nothing when nobody holds it.
function clipboard() {
  try {
    return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8', timeout: 5_000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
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

test('a copy leaves the clipboard at lock; Ctrl+Shift+L and the idle timer lock', T, async () => {
  const s = await launch({ env: makeHome().env });
  try {
    await resize(s, 1200, 800);
    await createVaultToFrame(s);
    const id = await addEntryWithClearing(s);

    await clickCss(s, `.ds-row[data-entry-id="${id}"]`);
    await shown(s, `.entry-detail-pane[data-entry-id="${id}"]`, 'the entry pane');
    await clickCss(s, '.entry-detail-pane button[aria-label="Copy password"]');
    await waitFor(() => clipboard() === SECRET, { what: 'the password on the X clipboard' });

    // The shortcut locks; the copy goes with the vault, not 30 s later.
    await chord(s, KEYS.control, KEYS.shift, 'L');
    await shown(s, '#login-unlock', 'the unlock form after Ctrl+Shift+L');
    await waitFor(() => clipboard() === '', { what: 'the clipboard to be empty after the lock', timeout: 5_000 });

    // The idle timer: one second, armed from the page. Nothing happens to the
    // vault natively until the page has locked it, and then saves are refused.
    await unlockToFrame(s, PASSWORD);
    const armed = await s.invoke('auto_lock_arm', { afterSecs: 1 });
    assert.equal(armed.ok, true, JSON.stringify(armed));
    await shown(s, '#login-unlock', 'the login screen after the idle timer', 10_000);
    const save = await s.invoke('vault_save', { data: { entries: [], notes: [], settings: {}, masterPasswordChangedAt: null } });
    assert.equal(save.ok, false, 'vault_save after the idle lock');
  } finally {
    await s.close();
  }
});
