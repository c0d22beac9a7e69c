// End-to-end: an encrypted copy of the vault saved next to it, a category
// renamed afterwards, then that copy merged back through the settings' import
// dialog with "Add all, rename collisions" — in the desktop frame at
// 1200 × 800 and full screen at 800 × 650. The copied entries come back with
// their dates, the old category sits beside the renamed one under its own id,
// and every id stays unique in memory and on disk.
import assert from 'node:assert/strict';
import { readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import {
  FRAME, PASSWORD, PICTURES, clickCss, clickLabel, createVaultToFrame, fillAndReopen, fixture, onDisk, picture, ref, resize, saved, selectView,
  store, textOf, textsOf,
} from './desktop.mjs';
import { shown, typeInto } from './flows.mjs';
import { chooseFile } from './native.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts'), 'import');
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const CHOOSE_TITLE = 'Choose a Kelvo vault';
const T = { timeout: HANG_MS };
const DATA = fixture();
const MODAL = 'dialog[open] .import-card';

const stageOf = (s) => s.execute(`return document.querySelector('${MODAL}')?.dataset.stage ?? null`);
const atStage = (s, stage) => waitFor(async () => (await stageOf(s)) === stage, { what: `the import dialog at its ${stage} stage` });
// The controls matching a selector that the window or a scrolled box of their dialog hides.
const outOfSight = (s, sel) =>
  s.execute(
    `return [...document.querySelectorAll(arguments[0])].filter((el) => {
      const r = el.getBoundingClientRect();
      if (r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth) return true;
      // Boxes up to the dialog: what holds the dialog does not clip it.
      const top = el.closest('dialog');
      for (let p = el.parentElement; p && p !== top?.parentElement; p = p.parentElement) {
        const b = p.getBoundingClientRect();
        if (p.scrollHeight > p.clientHeight && (r.top < b.top || r.bottom > b.bottom)) return true;
      }
      return false;
    }).map((el) => el.textContent.trim())`,
    sel,
  );
const uniqueIds = (list) => new Set(list.map((r) => r.id)).size === list.length;
// The date suffix as the page writes it: the local short date in English.
const pageDate = (s, ms) => s.execute("return new Date(arguments[0]).toLocaleDateString('en')", ms);

async function openSettingsRow(s, wide) {
  if (wide) {
    await selectView(s, 'settings');
    await clickCss(s, '.ds-settings-row[data-settings-row="import"]');
  } else {
    await shown(s, '[data-screen="settings"]', 'the settings screen');
    // Centred, so the floating tab bar does not cover the row.
    const id = await s.find('.settings-row[data-settings-row="import"]');
    await s.execute("arguments[0].scrollIntoView({ block: 'center' })", ref(id));
    await s.click(id);
  }
}

for (const [layout, width, height] of [
  ['the desktop frame', 1200, 800],
  ['full screen', 800, 650],
]) {
  const wide = width >= 1200;
  const tag = wide ? 'frame' : 'full';

  test(`an older copy imported with "Add all, rename collisions" in ${layout}`, T, async () => {
    const home = makeHome();
    const s = await launch({ env: { ...home.env, ...PICTURES } });
    try {
      await resize(s, 1200, 800);
      await createVaultToFrame(s);
      await fillAndReopen(s, DATA);
      await saved(s);

      // The encrypted copy is the vault file byte for byte, readable by its owner only.
      const copy = join(home.env.HOME, 'older-copy.kelvo');
      const exported = await s.invoke('vault_export_encrypted', { destPath: copy });
      assert.equal(exported.ok, true, JSON.stringify(exported));
      const vaultFile = join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo');
      assert.ok(readFileSync(copy).equals(readFileSync(vaultFile)), 'the copy equals vault.kelvo');
      assert.equal(statSync(copy).mode & 0o777, 0o600);

      // Work is renamed after the copy was taken.
      await s.execute("window.__KELVO_STORES__.vaultStore.updateCategory('c-work', { label: 'Office' })");
      await saved(s);

      if (!wide) {
        // The frame's settings view narrows into the full-screen settings screen.
        await selectView(s, 'settings');
        await resize(s, width, height);
        await waitFor(async () => (await s.execute(`return document.querySelector('${FRAME}') === null`)) === true, {
          what: 'the full-screen layout',
        });
      }
      await openSettingsRow(s, wide);
      await chooseFile(CHOOSE_TITLE, copy);
      await atStage(s, 'password');
      await picture(s, ARTIFACTS, `${tag}-1-password`);

      await typeInto(s, `${MODAL} input[type="password"]`, 'not the password');
      await clickLabel(s, `${MODAL} button`, 'Continue');
      await waitFor(() => textOf(s, `${MODAL} .error`), { what: 'the wrong-password error' });
      assert.equal(await textOf(s, `${MODAL} .error`), 'Incorrect master password or corrupted vault.');
      assert.equal(await stageOf(s), 'password');
      await picture(s, ARTIFACTS, `${tag}-2-wrong-password`);

      // The copy was made with the vault's own master password.
      await typeInto(s, `${MODAL} input[type="password"]`, PASSWORD);
      await clickLabel(s, `${MODAL} button`, 'Continue');
      await atStage(s, 'mode');
      // Cancel and Import are in sight as the dialog opens, without scrolling.
      assert.deepEqual(await outOfSight(s, `${MODAL} .alert-buttons button`), []);

      const newest = Math.max(...DATA.entries.map((e) => e.used), ...DATA.notes.map((n) => n.used));
      assert.deepEqual(await textsOf(s, `${MODAL} .summary-line`), [
        '10 entries',
        '3 secret notes',
        `Last modified ${await pageDate(s, newest)}`,
      ]);
      // Every copied entry has a twin in the vault.
      assert.deepEqual(await textsOf(s, `${MODAL} .preview`), ['10 added', '0 added · 10 skipped', '10 added · 10 renamed']);
      assert.equal(await textOf(s, `${MODAL} .notes-row`), 'Also import the 3 secret notes');

      await clickCss(s, `${MODAL} [data-mode="dateSuffix"] input`);
      await waitFor(() => s.execute(`return document.querySelector('${MODAL} [data-mode="dateSuffix"]').classList.contains('selected')`), {
        what: 'the date-suffix row selected',
      });
      await picture(s, ARTIFACTS, `${tag}-3-mode`);
      await clickLabel(s, `${MODAL} button`, 'Import');
      await waitFor(async () => (await s.execute('return document.querySelector(arguments[0]) === null', MODAL)) === true, {
        what: 'the import dialog to close',
      });
      await saved(s);

      const categories = await store(s, 'settings.categories');
      const entries = await store(s, 'entries');
      const notes = await store(s, 'notes');
      const labels = categories.map((c) => [c.id, c.label]);
      assert.deepEqual(labels.slice(0, 3), [['c-bank', 'Banking'], ['c-work', 'Office'], ['c-travel', 'Travel']]);
      assert.equal(labels.length, 4);
      const [workId, workLabel] = labels[3];
      assert.equal(workLabel, 'Work');
      assert.ok(!['c-bank', 'c-work', 'c-travel'].includes(workId), 'the old category has an id of its own');

      const remap = { 'c-work': workId };
      const expected = [
        ...DATA.entries.map((e) => [e.id, e.name, e.cat]),
        ...(await Promise.all(DATA.entries.map(async (e) => [null, `${e.name} (${await pageDate(s, e.used)})`, remap[e.cat] ?? e.cat]))),
      ];
      assert.deepEqual(
        entries.map((e, i) => [i < 10 ? e.id : null, e.name, e.cat]),
        expected,
      );
      // The recovery note now sits in another category, so it comes back dated; the other two are duplicates.
      const recovery = DATA.notes[0];
      assert.deepEqual(
        notes.map((n) => [n.title, n.cat]),
        [...DATA.notes.map((n) => [n.title, n.cat]), [`${recovery.title} (${await pageDate(s, recovery.used)})`, workId]],
      );
      for (const list of [categories, entries, notes]) assert.ok(uniqueIds(list), 'no id twice');
      const newIds = entries.slice(10).map((e) => e.id);
      assert.ok(newIds.every((id) => !DATA.entries.some((e) => e.id === id)), 'copied entries have new ids');

      // The file holds what the store holds.
      const disk = await onDisk(s);
      assert.deepEqual([disk.entries, disk.notes, disk.settings.categories], [entries, notes, categories]);
      if (wide) await selectView(s, 'all');
      await picture(s, ARTIFACTS, `${tag}-4-imported`);
    } finally {
      await s.close();
    }
  });
}
