// End-to-end: the desktop frame at 1200 × 800 with a vault of ten entries,
// three notes and three categories — the sidebar's views and counts, rows
// chosen by click and by arrow keys, the shortcuts and the palette; notes
// created, edited and deleted with the native discard question; categories
// managed from their card; the accessibility preferences across a restart;
// and the window narrowed to 800 px and widened again.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  FRAME, KEYS, byLabel, chord, clickCss, clickEl, clickLabel, createVaultToFrame, currentView, expectedCounts, fillAndReopen,
  fixture, keysHandled, onDisk, resize, rowNames, saved, selectView, sideItems, store, textOf, unlockToFrame,
} from './desktop.mjs';
import { lockWithShortcut, shown, typeInto } from './flows.mjs';
import { confirmQuestion, dialogTitled, pressKeys, windowsTitled } from './native.mjs';
import { answerFor } from './stand_in.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
const DISCARD_TITLE = 'Unsaved changes';
const DATA = fixture();
const COUNTS = expectedCounts(DATA);
const byName = Object.fromEntries(DATA.entries.map((e) => [e.name, e]));
const sortedNames = (list) => list.map((e) => e.name).sort((a, b) => a.localeCompare(b));

const isOpen = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null', css);
const detailName = (s) => textOf(s, '.ds-detail-col .ds-hero .title-d');
const listTitle = (s) => textOf(s, '.ds-list-col .ds-list-title');
const drawerOpen = (s) => s.execute("const d = document.querySelector('.ds-gen-drawer'); return !!d && !d.classList.contains('closed')");
const paletteOpen = (s) => isOpen(s, 'dialog.ds-cmd-overlay[open]');
// Keys go to the palette's field once it holds the focus.
const paletteFocused = (s) =>
  waitFor(() => s.execute("return document.activeElement?.matches('dialog.ds-cmd-overlay[open] input') === true"), {
    what: 'the palette field to take the focus',
  });

async function openFilled(home) {
  const s = await launch({ env: home.env });
  await resize(s, 1200, 800);
  await createVaultToFrame(s);
  await fillAndReopen(s, DATA);
  return s;
}

async function selectRow(s, name) {
  await clickEl(s, await byLabel(s, '.ds-list-col .ds-row .nm', name));
  await waitFor(async () => (await detailName(s)) === name, { what: `the detail of ${name}` });
}

async function openSettingsCard(s, key, screen) {
  await selectView(s, 'settings');
  await clickCss(s, `.ds-settings-row[data-settings-row="${key}"]`);
  await shown(s, `.screen.${screen}`, `the ${key} card`);
}

test('sidebar views and counts, rows by click and arrow keys, shortcuts and the palette', T, async () => {
  const s = await openFilled(makeHome());
  try {
    // Views and counts, against the rules applied to the fixture.
    const cat = (c) => [`category:${c.id}`, c.label, String(COUNTS.byCategory[c.label])];
    // The audit's own rules are tested with it; here its total, filled in after the first draw, only has to show.
    await waitFor(() => textOf(s, '.ds-side-item[data-view="audit"] .count'), { what: 'the audit total' });
    const items = await sideItems(s);
    const audit = items.find(([view]) => view === 'audit');
    assert.match(audit[2], /^[1-9]\d*$/, 'the audit total');
    assert.deepEqual(items, [
      ['all', 'All entries', String(COUNTS.all)],
      ['fav', 'Pinned', String(COUNTS.fav)],
      ['weak', 'Needs review', String(COUNTS.weak)],
      ['recent', 'Recent', String(COUNTS.recent)],
      ...DATA.categories.map(cat),
      ['category:none', 'Uncategorized', String(COUNTS.uncategorized)],
      ['notes:all', 'All notes', String(COUNTS.notesAll)],
      ['notes:category:c-work', 'Work', String(COUNTS.notesByCategory.Work)],
      ['notes:category:none', 'Uncategorized', String(COUNTS.notesUncategorized)],
      ['generator', 'Generator', 'Ctrl+G'],
      ['audit', 'Security audit', audit[2]],
      ['settings', 'Settings', ''],
    ]);
    assert.equal(await currentView(s), 'all', 'the frame opens on all entries');
    assert.equal(await s.execute("return document.querySelector('.ds-side-item.on').getAttribute('aria-current')"), 'page');

    // Each view lists its entries, grouped by letter (so sorted by name here), under its title.
    const views = [
      ['fav', 'Pinned', DATA.entries.filter((e) => e.fav)],
      ['weak', 'Needs review', DATA.entries.filter((e) => e.password !== '' && e.strength !== 'good')],
      ['recent', 'Recent', [...DATA.entries].sort((a, b) => b.used - a.used).slice(0, 6)],
      ['category:c-bank', 'All entries', DATA.entries.filter((e) => e.cat === 'c-bank')],
      ['category:c-travel', 'All entries', []],
      ['category:none', 'All entries', DATA.entries.filter((e) => e.cat === null)],
      ['all', 'All entries', DATA.entries],
    ];
    for (const [view, title, list] of views) {
      await selectView(s, view);
      assert.equal(await listTitle(s), title, `${view}: title`);
      assert.equal(await textOf(s, '.ds-list-col .ds-list-sub'), `${list.length} of ${DATA.entries.length} items`, `${view}: counter`);
      // The column draws only the rows near its view: a long list is checked from its top.
      const drawn = await rowNames(s);
      assert.ok(drawn.length >= Math.min(list.length, 6), `${view}: ${drawn.length} rows drawn`);
      assert.deepEqual(drawn, sortedNames(list).slice(0, drawn.length), `${view}: rows`);
    }

    // A row clicked shows its detail; a revealed password is hidden again on the next row, reached by arrow key.
    await selectRow(s, 'Alpha Mail');
    assert.equal(await s.execute("return document.querySelector('.ds-list-col .ds-row.on').getAttribute('aria-current')"), 'true');
    await clickCss(s, '.ds-detail-col button[aria-label="Show password"]');
    await waitFor(async () => (await textOf(s, '.ds-detail-col .pwd-cell'))?.replace(/\s/g, '') === byName['Alpha Mail'].password, {
      what: 'the revealed password',
    });
    // Back to the list (the same row, still revealed), then one row down.
    await clickCss(s, '.ds-list-col .ds-row.on');
    assert.ok(await isOpen(s, '.ds-detail-col button[aria-label="Hide password"]'), 'the same entry keeps its revealed password');
    await chord(s, KEYS.down);
    await waitFor(async () => (await detailName(s)) === 'Bank One', { what: 'the next row by arrow key' });
    assert.ok(await isOpen(s, '.ds-detail-col button[aria-label="Show password"]'), 'the next entry starts hidden');
    assert.equal(await isOpen(s, '.ds-detail-col .pwd-cell'), false, 'no password shown');
    await chord(s, KEYS.up);
    await waitFor(async () => (await detailName(s)) === 'Alpha Mail', { what: 'the row above by arrow key' });
    assert.ok(await isOpen(s, '.ds-detail-col button[aria-label="Show password"]'), 'and back, hidden again');

    // Ctrl+K opens the palette; Ctrl+Shift+K and Alt+Ctrl+K do nothing.
    await chord(s, KEYS.control, 'k');
    await shown(s, 'dialog.ds-cmd-overlay[open]', 'the palette');
    await chord(s, KEYS.escape);
    await waitFor(async () => !(await paletteOpen(s)), { what: 'the palette to close' });
    for (const keys of [[KEYS.control, KEYS.shift, 'K'], [KEYS.alt, KEYS.control, 'k']]) {
      await chord(s, ...keys);
      await keysHandled(s);
      assert.equal(await paletteOpen(s), false, `${keys.length} keys: no palette`);
    }
    // Ctrl+G opens and closes the drawer.
    await chord(s, KEYS.control, 'g');
    await waitFor(() => drawerOpen(s), { what: 'the drawer to open' });
    await chord(s, KEYS.control, 'g');
    await waitFor(async () => !(await drawerOpen(s)), { what: 'the drawer to close' });
    // Plain k, g and e typed into the filter stay text; Ctrl+E inside it still edits the selected entry.
    await typeInto(s, '.ds-list-col .ds-mini-search input', 'kge');
    assert.equal(await s.execute("return document.querySelector('.ds-list-col .ds-mini-search input').value"), 'kge');
    assert.equal(await paletteOpen(s), false);
    assert.equal(await drawerOpen(s), false);
    assert.equal(await isOpen(s, '.ds-form-col'), false);
    await typeInto(s, '.ds-list-col .ds-mini-search input', 'mail');
    assert.deepEqual(await rowNames(s), ['Alpha Mail']);
    await chord(s, KEYS.control, 'e');
    await shown(s, '.ds-form-col .screen.entry-editor', 'the editor in the form column');
    assert.equal(await s.execute("return document.querySelector('.ds-form-col input[placeholder=\"e.g. Google\"]').value"), 'Alpha Mail');
    await clickCss(s, '.ds-form-col .screen.entry-editor .nav-back');
    await waitFor(async () => !(await isOpen(s, '.ds-form-col')), { what: 'the editor to close' });
    await clickCss(s, '.ds-list-col .ds-mini-clear');

    // The palette: the first eight entries without a query; the arrows stop at both ends, also with the
    // pointer resting over the rows as they scroll; Enter opens.
    await s.cmd('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', origin: 'viewport', x: 600, y: 300, duration: 0 }] }],
    });
    await s.cmd('DELETE', '/actions');
    await chord(s, KEYS.control, 'k');
    await paletteFocused(s);
    const palette = () => s.execute(
      `return { names: [...document.querySelectorAll('.ds-cmd-item .name')].map((n) => n.textContent.trim()),
                active: [...document.querySelectorAll('.ds-cmd-item')].findIndex((n) => n.classList.contains('on')) };`,
    );
    const first = await palette();
    assert.deepEqual(first.names, DATA.entries.slice(0, 8).map((e) => e.name));
    assert.equal(first.active, 0);
    await chord(s, KEYS.up);
    assert.equal((await palette()).active, 0, 'up at the top stays');
    // When the rows scroll under the resting pointer, WebKit reports a pointer move of no
    // distance a little later; the check below comes after the move that followed the last scroll.
    await s.execute(
      `window.__e2eScrolledUnder = false;
       document.addEventListener('scroll', () => { window.__e2eScrolledUnder = true; window.__e2eMovedAfter = false; }, true);
       document.addEventListener('pointermove', () => { if (window.__e2eScrolledUnder) window.__e2eMovedAfter = true; }, true);`,
    );
    for (let i = 1; i <= 10; i++) {
      await chord(s, KEYS.down);
      const want = Math.min(i, 7);
      await waitFor(async () => (await palette()).active === want, { what: `row ${want} active after ${i} down` });
    }
    await waitFor(() => s.execute('return window.__e2eMovedAfter === true'), { what: 'the pointer move after the rows scrolled' });
    assert.equal((await palette()).active, 7, 'the row under the resting pointer does not take over');
    await chord(s, KEYS.enter);
    await waitFor(async () => (await detailName(s)) === DATA.entries[7].name, { what: 'the picked entry' });
    assert.equal(await paletteOpen(s), false);
    await chord(s, KEYS.control, 'k');
    await paletteFocused(s);
    await s.type(await s.find('dialog.ds-cmd-overlay input'), 'wifi');
    await waitFor(async () => (await palette()).names.join() === 'Wifi at home', { what: 'the note result' });
    await chord(s, KEYS.enter);
    await waitFor(async () => (await currentView(s)) === 'notes:all', { what: 'the notes view' });
    await waitFor(async () => (await textOf(s, '.ds-detail-col .ds-hero'))?.includes('Wifi at home'), { what: 'the note in its pane' });

    // Ctrl+Shift+L locks; locked, Ctrl+K opens nothing.
    await lockWithShortcut(s);
    await chord(s, KEYS.control, 'k');
    await keysHandled(s);
    assert.equal(await paletteOpen(s), false, 'no palette while locked');
  } finally {
    await s.close();
  }
});

test('notes: create, edit, the discard question both ways, delete; the file follows', T, async () => {
  const s = await openFilled(makeHome());
  try {
    await selectView(s, 'notes:all');
    await clickCss(s, '.ds-list-col .ds-list-new');
    await shown(s, '.ds-detail-col .note-title-input', 'the note editor');
    await typeInto(s, '.ds-detail-col .note-title-input', '  Server keys ');
    await typeInto(s, '.ds-detail-col .note-text-input', 'ssh-ed25519 AAAA');
    await clickCss(s, '.ds-detail-col .note-save');
    await waitFor(async () => (await textOf(s, '.note-detail-pane .ds-hero'))?.includes('Server keys'), { what: 'the saved note' });
    await saved(s);
    const created = (await onDisk(s)).notes;
    assert.equal(created.length, 4);
    assert.deepEqual({ title: created.at(-1).title, text: created.at(-1).text }, { title: 'Server keys', text: 'ssh-ed25519 AAAA' });

    // Edit, then choose another view unsaved: Keep editing stays, Discard leaves the note as it was.
    await chord(s, KEYS.control, 'e');
    await shown(s, '.ds-detail-col .note-text-input', 'the editor');
    await typeInto(s, '.ds-detail-col .note-text-input', 'changed');
    await clickCss(s, '.ds-side-item[data-view="all"]');
    pressKeys(await dialogTitled(DISCARD_TITLE), 'Escape');
    await waitFor(() => windowsTitled(DISCARD_TITLE).length === 0, { what: 'the question to close' });
    await s.roundTrip();
    assert.equal(await s.execute("return document.querySelector('.ds-detail-col .note-text-input')?.value"), 'changed', 'Keep editing keeps the form');
    assert.equal(await currentView(s), 'notes:all', 'and the view');
    await clickCss(s, '.ds-side-item[data-view="all"]');
    confirmQuestion(await dialogTitled(DISCARD_TITLE));
    await waitFor(async () => (await currentView(s)) === 'all', { what: 'the entries view after Discard' });
    assert.equal((await store(s, 'notes')).find((n) => n.title === 'Server keys').text, 'ssh-ed25519 AAAA');

    // Edit and save; then delete.
    await selectView(s, 'notes:all');
    await clickEl(s, await byLabel(s, '.ds-list-col .ds-row .nm', 'Server keys'));
    await shown(s, '.note-detail-pane', 'the note');
    await chord(s, KEYS.control, 'e');
    await shown(s, '.ds-detail-col .note-text-input', 'the editor');
    await typeInto(s, '.ds-detail-col .note-text-input', 'ssh-ed25519 BBBB');
    await clickCss(s, '.ds-detail-col .note-save');
    await waitFor(async () => (await textOf(s, '.note-detail-pane'))?.includes('ssh-ed25519 BBBB'), { what: 'the edited note' });
    await saved(s);
    assert.equal((await onDisk(s)).notes.find((n) => n.title === 'Server keys').text, 'ssh-ed25519 BBBB');

    await clickCss(s, '.note-detail-pane .danger-row');
    await shown(s, 'dialog[open]', 'the delete confirmation');
    await clickLabel(s, 'dialog[open] button', 'Delete');
    await waitFor(async () => (await store(s, 'notes')).length === 3, { what: 'the note to go' });
    assert.ok(!(await textOf(s, FRAME)).includes('Server keys'), 'the deleted note is not on screen');
    await resize(s, 800, 650);
    await shown(s, '.screen.notes-list', 'the notes list, not an empty page');
    await resize(s, 1200, 800);
    await saved(s);
    assert.deepEqual((await onDisk(s)).notes.map((n) => n.id).sort(), DATA.notes.map((n) => n.id).sort());
  } finally {
    await s.close();
  }
});

test('categories: create, rename, recolour, delete with the counts; entries keep place and last use', T, async () => {
  const s = await openFilled(makeHome());
  try {
    const before = await store(s, 'entries');
    await openSettingsCard(s, 'categories', 'categories-screen');
    const rows = () => s.execute("return [...document.querySelectorAll('.screen.categories-screen .cat-row')].map((r) => r.textContent.replace(/\\s+/g, ' ').trim())");
    const initial = await rows();
    assert.equal(initial.length, 3);
    assert.match(initial[0], /Banking.*2 entries/);
    assert.match(initial[1], /Work.*4 entries · 1 note\b/);

    // Create, with the label trimmed.
    await clickLabel(s, '.screen.categories-screen button', 'Add a category');
    await typeInto(s, '.screen.categories-screen .card.create input', '  Shopping ');
    await clickLabel(s, '.screen.categories-screen .card.create button', 'Add');
    await waitFor(async () => (await store(s, 'settings.categories')).some((c) => c.label === 'Shopping'), { what: 'the new category' });
    const shopping = (await store(s, 'settings.categories')).find((c) => c.label === 'Shopping');

    // Rename and recolour.
    await clickCss(s, '.screen.categories-screen button[aria-label="Edit category Shopping"]');
    await typeInto(s, '.screen.categories-screen .edit-panel input', 'Shops');
    const colour = shopping.color === 'cat-pink' ? 'cat-teal' : 'cat-pink';
    await clickCss(s, `.screen.categories-screen .edit-panel button[aria-label="${colour}"]`);
    await clickLabel(s, '.screen.categories-screen .edit-panel button', 'Save');
    await waitFor(async () => {
      const c = (await store(s, 'settings.categories')).find((x) => x.id === shopping.id);
      return c.label === 'Shops' && c.color === colour;
    }, { what: 'the renamed, recoloured category' });

    // Work carries a note: its confirmation names both counts; Cancel keeps it.
    await clickCss(s, '.screen.categories-screen button[aria-label="Delete category Work"]');
    await waitFor(async () => (await textOf(s, '.screen.categories-screen'))?.includes('4 entries and 1 note will become uncategorized.'), {
      what: 'the confirmation naming both counts',
    });
    await clickLabel(s, '.screen.categories-screen .confirm button', 'Cancel');
    // Banking: two entries, which become uncategorised in place.
    await clickCss(s, '.screen.categories-screen button[aria-label="Delete category Banking"]');
    await waitFor(async () => (await textOf(s, '.screen.categories-screen'))?.includes('2 entries will become uncategorized.'), {
      what: 'the deletion confirmation with its count',
    });
    await clickLabel(s, '.screen.categories-screen .confirm button', 'Delete');
    await waitFor(async () => !(await store(s, 'settings.categories')).some((c) => c.id === 'c-bank'), { what: 'Banking to go' });

    const after = await store(s, 'entries');
    assert.deepEqual(after.map((e) => e.id), before.map((e) => e.id), 'entries keep their place');
    assert.deepEqual(after.map((e) => e.used), before.map((e) => e.used), 'and their last use');
    assert.deepEqual(
      after.filter((e) => !e.cat).map((e) => e.id).sort(),
      before.filter((e) => !e.cat || e.cat === 'c-bank').map((e) => e.id).sort(),
    );
    assert.deepEqual((await store(s, 'settings.categories')).map((c) => c.label), ['Work', 'Travel', 'Shops']);
    await saved(s);
    assert.ok(!(await onDisk(s)).settings.categories.some((c) => c.id === 'c-bank'), 'the file follows');
  } finally {
    await s.close();
  }
});

test('text size and reduced motion are kept after a restart', T, async () => {
  const home = makeHome();
  const fontOf = (s) => s.execute("return parseFloat(getComputedStyle(document.querySelector('.ds-list-col .ds-list-title')).fontSize)");
  const s = await openFilled(home);
  let base;
  try {
    base = await fontOf(s);
    await openSettingsCard(s, 'accessibility', 'accessibility-screen');
    for (let i = 0; i < 4; i++) await clickCss(s, '.screen.accessibility-screen button[aria-label="Increase text size"]');
    await waitFor(async () => (await textOf(s, '.screen.accessibility-screen [data-text-scale]')) === '120%', { what: '120 %' });
    await clickCss(s, '.screen.accessibility-screen [role="switch"]');
    await waitFor(() => s.execute('return document.documentElement.hasAttribute("data-reduce-motion")'), { what: 'reduced motion' });
  } finally {
    await s.close();
  }
  const again = await launch({ env: home.env });
  try {
    await resize(again, 1200, 800);
    await unlockToFrame(again);
    assert.equal(await again.execute("return document.documentElement.style.getPropertyValue('--text-scale').trim()"), '1.2');
    const now = await fontOf(again);
    assert.ok(Math.abs(now - base * 1.2) < 0.05, `font sizes ×1.2 (${base} → ${now})`);
    const timing = await again.execute("return getComputedStyle(document.querySelector('.ds-side-item')).transitionDuration");
    assert.ok(timing.split(',').every((t) => parseFloat(t) <= 0.00001), `transitions cut to 0.01 ms (${timing})`);
  } finally {
    await again.close();
  }
});

test('narrowed to 800 px and widened again: selection, view kind and typed form text kept; a deleted record never stays', T, async () => {
  const s = await openFilled(makeHome());
  try {
    // A selected entry.
    await selectRow(s, 'Charlie Wiki');
    await resize(s, 800, 650);
    await waitFor(async () => (await textOf(s, '.screen.entry-detail .detail-name')) === 'Charlie Wiki', { what: 'the same entry full screen' });
    await resize(s, 1200, 800);
    await waitFor(async () => (await detailName(s)) === 'Charlie Wiki', { what: 'the entry selected again' });
    assert.match(await textOf(s, '.ds-list-col .ds-row.on'), /Charlie Wiki/);

    // "Pinned" comes back as "All entries".
    await selectView(s, 'fav');
    await resize(s, 800, 650);
    await resize(s, 1200, 800);
    await waitFor(async () => (await currentView(s)) === 'all', { what: 'all entries' });

    // A selected note, in the notes kind.
    await selectView(s, 'notes:all');
    await clickEl(s, await byLabel(s, '.ds-list-col .ds-row .nm', 'Locker PIN'));
    await shown(s, '.note-detail-pane', 'the note');
    await resize(s, 800, 650);
    await shown(s, '.screen.note-detail', 'the note full screen');
    assert.match(await textOf(s, '.screen.note-detail'), /Locker PIN/);
    await resize(s, 1200, 800);
    await waitFor(async () => (await currentView(s)) === 'notes:all', { what: 'the notes view' });
    await waitFor(async () => (await textOf(s, '.note-detail-pane .ds-hero'))?.includes('Locker PIN'), { what: 'the note selected again' });

    // Typed form text survives both crossings.
    await selectView(s, 'all');
    await clickCss(s, '.ds-list-col .ds-list-new');
    await typeInto(s, '.ds-form-col input[placeholder="e.g. Google"]', 'Half typed');
    const typed = (css) => s.execute('return document.querySelector(arguments[0])?.value ?? null', css);
    await resize(s, 800, 650);
    await waitFor(async () => (await typed('.screen.entry-editor input[placeholder="e.g. Google"]')) === 'Half typed', {
      what: 'the typed name full screen',
    });
    await resize(s, 1200, 800);
    await waitFor(async () => (await typed('.ds-form-col input[placeholder="e.g. Google"]')) === 'Half typed', {
      what: 'the typed name in the form column',
    });
    await clickCss(s, '.ds-form-col .screen.entry-editor .nav-back');
    confirmQuestion(await dialogTitled(DISCARD_TITLE));
    await waitFor(async () => !(await isOpen(s, '.ds-form-col')), { what: 'the form to close' });

    // A deleted selected entry leaves the screen, wide and then narrow.
    await selectRow(s, 'Delta Air');
    await clickCss(s, '.entry-detail-pane .danger-row');
    await shown(s, 'dialog[open]', 'the delete confirmation');
    await clickLabel(s, 'dialog[open] button', 'Delete');
    await waitFor(async () => !(await store(s, 'entries')).some((e) => e.name === 'Delta Air'), { what: 'the entry to go' });
    await waitFor(async () => !(await textOf(s, FRAME)).includes('Delta Air'), { what: 'the entry to leave the screen' });
    await resize(s, 800, 650);
    await shown(s, '.screen.home', 'home, not an empty page');
  } finally {
    await s.close();
  }
});

// The title bar's sync indicator beside the centred title, in the languages
// with the longest texts, at the frame's narrowest width and at 1200 px.
test('the sync indicator with an error never runs under the centred title', T, async () => {
  const home = makeHome();
  const s = await launch({ env: home.env });
  try {
    await resize(s, 1200, 800);
    await createVaultToFrame(s);
    // Drive answers as connected, and a sync fails with one of its longest errors.
    await answerFor(s, {
      gdrive_sync_status: [true, { connected: true, lastSyncMs: Date.now() - 120000, error: null }],
      'gdrive_*': [false, 'error.gdrive.vaultTooLarge'],
    });
    await s.execute("window.__KELVO_IPC__.event('gdrive:auth-complete')");
    await waitFor(() => s.execute("return document.querySelector('.sync-indicator[data-connected=\"true\"] .sync-now') !== null"), { what: 'the connected indicator' });
    await s.click(await s.find('.sync-indicator .sync-now'));
    await waitFor(() => s.execute("return document.querySelector('.sync-indicator .sync-warn') !== null"), { what: 'the sync error' });
    for (const lang of ['en', 'de', 'fr', 'ru']) {
      await s.click(await s.find('.lp-titlebar'));
      await waitFor(() => s.execute(`return document.querySelector('dialog[open] .lp-option[lang="${lang}"]') !== null`), { what: 'the language list' });
      await s.click(await s.find(`dialog[open] .lp-option[lang="${lang}"]`));
      await waitFor(() => s.execute(`return document.documentElement.lang === '${lang}' && document.querySelector('dialog[open]') === null`), { what: lang });
      for (const width of [1024, 1200]) {
        await resize(s, width, 800);
        const seen = await s.execute(`
          const title = document.querySelector('.ds-tl-title').getBoundingClientRect();
          const ind = document.querySelector('.sync-indicator');
          const box = ind.getBoundingClientRect();
          const now = ind.querySelector('.sync-now')?.getBoundingClientRect();
          // Sync now is whole, inside the indicator; the error gives way.
          return { gap: Math.round(title.left - box.right), now: !!now && now.right <= box.right + 0.5, warn: !!ind.querySelector('.sync-warn') };`);
        assert.ok(seen.now && seen.warn && seen.gap >= 8, `${lang} at ${width}: ${JSON.stringify(seen)}`);
      }
    }
  } finally {
    await s.close();
  }
});
