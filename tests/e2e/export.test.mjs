// End-to-end: the export screen in the real window, in the centred card of a
// wide window and full screen in a narrow one. The encrypted copy goes through
// the GTK save dialog and must be the vault file byte for byte, private, and
// open with the master password; a PDF of 1,000 entries filled through the
// store (mixed scripts, long notes) must pass qpdf and show every name.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { FRAME, PASSWORD, PICTURES, byLabel, clickCss, clickEl, createVaultToFrame, fillAndReopen, fixture, picture, resize, saved, selectView, textOf } from './desktop.mjs';
import { assertAccessible, setTheme } from './axe.mjs';
import { shown } from './flows.mjs';
import { dialogTitled, pressKeys, saveAs, windowsTitled } from './native.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const ARTIFACTS = join(resolve(process.env.KELVO_E2E_ARTIFACTS ?? join(HERE, '../../build/e2e-artifacts')), 'export');
const DATA_FOLDER = 'com.kelvosecuritymanager.vaultapp';
const T = { timeout: HANG_MS };
const WIDE = [1200, 800];
const NARROW = [800, 800];
const EXPORT = '.screen.export-screen';

const isOpen = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null', css);
const mode = (path) => (statSync(path).mode & 0o777).toString(8);

// No serious or critical axe finding in either theme, with a picture of each.
async function checkBoth(s, name) {
  for (const theme of ['light', 'dark']) {
    await setTheme(s, theme);
    await assertAccessible(s, `${name}, ${theme}`);
    await picture(s, ARTIFACTS, `${name}-${theme}`);
  }
  await setTheme(s, 'light');
}

// The export screen from wherever the vault is: the settings pane's row in the
// frame, or the settings tab and its row full screen.
const EXPORT_ROW = '[data-settings-row="export"]';

async function openExport(s) {
  if (await isOpen(s, FRAME)) {
    await selectView(s, 'settings');
    await shown(s, EXPORT_ROW, 'the settings row that opens the export screen', 10_000);
    await clickCss(s, EXPORT_ROW);
    await shown(s, `.ds-center-card ${EXPORT}`, 'the export card');
  } else {
    if (!(await isOpen(s, '.screen.settings-screen'))) {
      await clickEl(s, await byLabel(s, '.tab-wrap .tab', 'Settings'));
      await shown(s, '.screen.settings-screen', 'the settings screen');
    }
    await shown(s, EXPORT_ROW, 'the settings row that opens the export screen', 10_000);
    // Scrolled only as far as needed, the row would sit under the fixed tab bar.
    await s.execute("document.querySelector(arguments[0]).scrollIntoView({ block: 'center' })", EXPORT_ROW);
    await clickCss(s, EXPORT_ROW);
    await shown(s, EXPORT, 'the export screen');
    assert.equal(await isOpen(s, `.ds-center-card ${EXPORT}`), false, 'full screen, not in the card');
  }
}

// Back from the export screen, narrowed to full screen.
async function narrowAndLeave(s) {
  await resize(s, ...NARROW);
  await shown(s, EXPORT, 'the export screen at 800 px');
  assert.equal(await isOpen(s, FRAME), false, 'no frame at 800 px');
  assert.equal(await isOpen(s, `.ds-center-card ${EXPORT}`), false, 'full screen at 800 px, not in the card');
  await clickCss(s, `${EXPORT} .nav-back`);
  await waitFor(async () => !(await isOpen(s, EXPORT)), { what: 'the export screen to close' });
}

test('encrypted copy from the centred card and full screen: the vault file itself, private, opened by its password', T, async () => {
  const home = makeHome();
  const vaultFile = join(home.env.XDG_DATA_HOME, DATA_FOLDER, 'vault.kelvo');
  const out = join(home.root, 'exports');
  mkdirSync(out, { recursive: true });
  const data = fixture();
  const s = await launch({ env: { ...home.env, ...PICTURES } });
  try {
    await resize(s, ...WIDE);
    await createVaultToFrame(s);
    await fillAndReopen(s, data);
    await saved(s);

    for (const [layout, leave] of [['wide', null], ['narrow', narrowAndLeave]]) {
      if (leave) await leave(s);
      await openExport(s);
      const card = `${EXPORT} [data-export-encrypted]`;
      assert.equal(await s.execute('return document.querySelector(arguments[0]).disabled', card), false, `${layout}: enabled`);
      await checkBoth(s, `${layout}-screen`);

      const target = join(out, `${layout}-copy.kelvo`);
      await clickCss(s, card);
      await saveAs('Save encrypted vault', target);
      await waitFor(async () => (await textOf(s, `${EXPORT} [data-export-saved]`)) === `Saved to ${target}`, {
        what: `${layout}: the saved line`,
      });
      await checkBoth(s, `${layout}-encrypted-saved`);

      assert.ok(readFileSync(target).equals(readFileSync(vaultFile)), `${layout}: the copy is the vault file byte for byte`);
      assert.equal(mode(target), '600', `${layout}: the copy is private`);
      const opened = await s.invoke('vault_try_import', { sourcePath: target, password: PASSWORD });
      assert.ok(opened.ok, `${layout}: the copy opens: ${JSON.stringify(opened.error)}`);
      assert.deepEqual(opened.value.entries.map((e) => e.name), data.entries.map((e) => e.name), `${layout}: its entries`);
      assert.deepEqual(opened.value.notes.map((n) => n.title), data.notes.map((n) => n.title), `${layout}: its notes`);
      const wrong = await s.invoke('vault_try_import', { sourcePath: target, password: `${PASSWORD}-not` });
      assert.equal(wrong.ok, false, `${layout}: another password does not open it`);

      // The saved line goes 5 s after the save.
      await waitFor(async () => !(await isOpen(s, `${EXPORT} [data-export-saved]`)), { timeout: 8000, what: `${layout}: the saved line to go` });
    }
  } finally {
    await s.close();
  }
});

// Names in several scripts; the fonts show the first two as typed and the rest as <U+code> markers.
const WORDS = ['Grüße', 'Œuvre €', 'пароль', '密码', 'Mötley#1', 'Key 🔑', 'Plain (a\\b)'];
const WIN_ANSI_EXTRA = new Set([...'€‚ƒ„…†‡ˆ‰Š‹ŒŽ‘’“”•–—˜™š›œžŸ']);
const printed = (text) =>
  [...text]
    .map((ch) => {
      const cp = ch.codePointAt(0);
      return (cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff) || WIN_ANSI_EXTRA.has(ch)
        ? ch
        : `<U+${cp.toString(16).toUpperCase().padStart(4, '0')}>`;
    })
    .join('');

const LONG_NOTE =
  'Recovery steps: call the bank, quote the reference, then ask for the second factor reset. '.repeat(6) +
  'token=' + 'x'.repeat(150) + '\nSecond line with ünïcödé and пароль.';

function bigVault(count) {
  const now = Date.now();
  const entries = Array.from({ length: count }, (_, i) => ({
    id: `big-${i}`, name: `${String(i).padStart(4, '0')} ${WORDS[i % WORDS.length]}`, user: `user${i}@example.com`,
    url: `https://site-${i}.example.com/login`, color: 'fc-azure', strength: 'good', used: now - i * 60_000, fav: false,
    cat: i % 3 === 0 ? 'c-work' : null, password: `pw-${i}-${'Z'.repeat(i % 90)}`, email: '', phone: '',
    notes: i % 10 === 0 ? LONG_NOTE : '', securityQuestions: [], customFields: [],
  }));
  const notes = Array.from({ length: 10 }, (_, i) => ({
    id: `note-${i}`, title: `Note ${i} ${WORDS[i % WORDS.length]}`, text: LONG_NOTE, cat: null, created: now, used: now,
  }));
  return { entries, notes };
}

// Fills the open vault through the store's own operations, saved at once.
async function fillThroughStore(s, { entries, notes }) {
  const r = await s.executeAsync(
    `const [entries, notes] = arguments;
     const done = arguments[arguments.length - 1];
     const v = window.__KELVO_STORES__.vaultStore;
     v.setSetting('categories', [{ id: 'c-work', label: 'Work', color: 'cat-green' }]);
     v.replaceAllEntriesAndNotes(entries, notes).then(() => done({ ok: true }), (e) => done({ ok: false, error: String(e) }));`,
    entries,
    notes,
  );
  if (!r.ok) throw new Error(`filling the vault failed: ${r.error}`);
}

const groupCount = (s, kind) => textOf(s, `[data-pdf-dialog] [data-group="${kind}"] [data-count]`);

function checkPdf(file, names, label) {
  assert.equal(mode(file), '600', `${label}: the PDF is private`);
  execFileSync('qpdf', ['--check', file], { encoding: 'utf8' }); // throws on a damaged file
  const lines = new Set(execFileSync('pdftotext', [file, '-'], { encoding: 'utf8', maxBuffer: 256 << 20 }).split('\n').map((l) => l.trim()));
  const missing = names.map(printed).filter((name) => !lines.has(name));
  assert.deepEqual(missing.slice(0, 10), [], `${label}: ${missing.length} names not found`);
  assert.ok(lines.has('Characters this file cannot show are written as <U+code>.'), `${label}: the header line about markers`);
}

test('a PDF of 1,000 entries from the centred card and full screen passes qpdf and shows every name', T, async () => {
  const home = makeHome();
  const out = join(home.root, 'exports');
  mkdirSync(out, { recursive: true });
  const vault = bigVault(1000);
  const s = await launch({ env: { ...home.env, ...PICTURES } });
  try {
    await resize(s, ...WIDE);
    await createVaultToFrame(s);
    await fillThroughStore(s, vault);
    await saved(s);

    for (const [layout, leave] of [['wide', null], ['narrow', narrowAndLeave]]) {
      if (leave) await leave(s);
      await openExport(s);
      await clickCss(s, `${EXPORT} [data-export-pdf]`);
      await shown(s, 'dialog[data-pdf-dialog][open]', `${layout}: the PDF dialog`);
      assert.deepEqual([await groupCount(s, 'entries'), await groupCount(s, 'notes')], ['1000 of 1000 selected', '0 of 10 selected']);
      // The notes too, in the wide layout.
      const withNotes = layout === 'wide';
      if (withNotes) {
        await clickCss(s, '[data-pdf-dialog] [data-group="notes"] .fold');
        await clickCss(s, '[data-pdf-dialog] [data-group="notes"] [data-select-all]');
        await waitFor(async () => (await groupCount(s, 'notes')) === '10 of 10 selected', { what: 'every note ticked' });
      }
      await checkBoth(s, `${layout}-pdf-dialog`);

      if (withNotes) {
        // A save dialog cancelled keeps the PDF dialog open, as it was, with nothing to report.
        await clickCss(s, '[data-pdf-dialog] [data-pdf-confirm]');
        pressKeys(await dialogTitled('Export vault as PDF'), 'Escape');
        await waitFor(() => windowsTitled('Export vault as PDF').length === 0, { what: 'the save dialog to close' });
        await waitFor(() => s.execute("return document.querySelector('[data-pdf-dialog] [data-pdf-confirm]')?.disabled === false"), {
          what: 'Export to be ready again',
        });
        assert.equal(await isOpen(s, 'dialog[data-pdf-dialog][open]'), true, 'the PDF dialog stays open');
        assert.equal(await isOpen(s, '[data-pdf-dialog] [data-pdf-error]'), false, 'no error');
        assert.deepEqual([await groupCount(s, 'entries'), await groupCount(s, 'notes')], ['1000 of 1000 selected', '10 of 10 selected']);
      }
      const target = join(out, `${layout}-vault.pdf`);
      await clickCss(s, '[data-pdf-dialog] [data-pdf-confirm]');
      await saveAs('Export vault as PDF', target);
      await waitFor(async () => (await textOf(s, `${EXPORT} [data-pdf-saved]`)) === `Saved to ${target}`, {
        what: `${layout}: the PDF saved line`,
        timeout: 60_000,
      });
      assert.equal(await isOpen(s, 'dialog[data-pdf-dialog]'), false, `${layout}: the dialog closed`);
      assert.equal(
        await textOf(s, `${EXPORT} [data-pdf-markers]`),
        "Some characters can't be shown in a PDF, so they are written as <U+code>.",
        `${layout}: the markers notice by the path`,
      );
      await checkBoth(s, `${layout}-pdf-saved`);

      const names = vault.entries.map((e) => e.name);
      checkPdf(target, withNotes ? [...names, ...vault.notes.map((n) => `${n.title} [Note]`)] : names, layout);
    }
  } finally {
    await s.close();
  }
});
