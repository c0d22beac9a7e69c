// End-to-end: the save dialogs pointed at the files Kelvo keeps for itself.
// The key-file export and the PDF export are each aimed at the vault file,
// the overwrite question answered Replace, and once at the lock file through
// "..": every save is refused with the error shown where that dialog's errors
// go, the vault and its lock stay byte for byte, and the vault still unlocks.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { byLabel, clickCss, clickEl, createVaultToFrame, fillAndReopen, fixture, resize, saved, store, textOf, unlockToFrame } from './desktop.mjs';
import { lockWithShortcut, shown } from './flows.mjs';
import { saveAs } from './native.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const OWN_FILE = 'Kelvo keeps its own files there, and saving would replace one. Choose another name or folder.';
const KEY_ENTRY = 'Deploy keys';

// Saves over the existing `path`, asserting GTK asked before replacing it.
async function saveOver(title, path) {
  assert.ok(await saveAs(title, path, { replace: true }), `GTK asked before replacing ${path}`);
}

// The page's toasts as they come, with whether each is drawn as a failure.
const watchToasts = (s) =>
  s.execute(`window.__toasts = [];
    new MutationObserver(() => {
      const t = document.querySelector('.ds-toast');
      const seen = t && { text: t.textContent.replace(/\\s+/g, ' ').trim(), failed: t.classList.contains('failed') };
      const last = window.__toasts.at(-1);
      if (seen && (!last || last.text !== seen.text || last.failed !== seen.failed)) window.__toasts.push(seen);
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });`);

test('the key-file and PDF save dialogs pointed at the vault and its lock: refused on screen, both files intact, the vault still opens', { timeout: HANG_MS }, async () => {
  const home = makeHome();
  const folder = join(home.env.XDG_DATA_HOME, DATA_FOLDER);
  const vaultFile = join(folder, 'vault.kelvo');
  const lockFile = join(folder, 'vault.kelvo.lock');
  const data = fixture();
  data.entries.push({
    ...data.entries[0], id: 'e-env', name: KEY_ENTRY, fav: false, cat: null, type: 'env', envText: 'REGION=eu',
    keyFiles: [{ name: 'vault.kelvo', data: Buffer.from('not a vault').toString('base64') }],
  });
  const s = await launch({ env: home.env });
  try {
    await resize(s, 1200, 800);
    await createVaultToFrame(s);
    await fillAndReopen(s, data);
    await saved(s);
    const vaultBefore = readFileSync(vaultFile);
    const lockBefore = readFileSync(lockFile);
    const intact = (label) => {
      assert.ok(readFileSync(vaultFile).equals(vaultBefore), `${label}: the vault file is as it was`);
      assert.ok(readFileSync(lockFile).equals(lockBefore), `${label}: the lock file is as it was`);
    };

    // The key file: its refusal is the toast, drawn as a failure.
    await clickEl(s, await byLabel(s, '.ds-list-col .ds-row .nm', KEY_ENTRY));
    await shown(s, '.ds-detail-col .key-file-export', 'the key file row');
    await watchToasts(s);
    for (const [label, target] of [
      ['the vault', vaultFile],
      ['the lock through ..', `${folder}/../${DATA_FOLDER}/vault.kelvo.lock`], // typed as is: join() would fold the ..
    ]) {
      // The last toast gone first, so the one counted is this export's own.
      await waitFor(() => s.execute("return document.querySelector('.ds-toast') === null"), { what: `${label}: no toast left` });
      await s.execute('window.__toasts.length = 0;');
      await clickCss(s, '.ds-detail-col .key-file-export');
      await saveOver('Export file', target);
      await waitFor(() => s.execute('return window.__toasts.length > 0'), { what: `${label}: the key-file toast` });
      assert.deepEqual(await s.execute('return window.__toasts.splice(0)'), [{ text: OWN_FILE, failed: true }], `${label}: the refusal`);
      intact(`key file over ${label}`);
    }

    // The PDF: its refusal is the dialog's error line, the dialog still open.
    await clickCss(s, '.ds-side-item[data-view="settings"]');
    await shown(s, '[data-settings-row="export"]', 'the export row');
    await clickCss(s, '[data-settings-row="export"]');
    await clickCss(s, '.screen.export-screen [data-export-pdf]');
    await shown(s, 'dialog[data-pdf-dialog][open]', 'the PDF dialog');
    await clickCss(s, '[data-pdf-dialog] [data-pdf-confirm]');
    await saveOver('Export vault as PDF', vaultFile);
    await waitFor(async () => (await textOf(s, '[data-pdf-dialog] [data-pdf-error]')) === OWN_FILE, { what: 'the PDF refusal in its dialog' });
    assert.equal(await s.execute("return document.querySelector('dialog[data-pdf-dialog]').open"), true, 'the PDF dialog stays open');
    intact('PDF over the vault');

    // Locked and unlocked with the master password, the vault holds what it did.
    await lockWithShortcut(s);
    await unlockToFrame(s);
    assert.deepEqual((await store(s, 'entries')).map((e) => e.name).sort(), data.entries.map((e) => e.name).sort(), 'the entries after unlocking');
    assert.deepEqual((await store(s, 'notes')).map((n) => n.title).sort(), data.notes.map((n) => n.title).sort(), 'the notes after unlocking');
  } finally {
    await s.close();
  }
});
