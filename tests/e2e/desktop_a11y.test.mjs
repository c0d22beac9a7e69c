// End-to-end: the accessibility checker on the desktop frame at 1200 × 800 —
// every sidebar view, the palette, an entry editor and a delete confirmation
// open, the categories and accessibility cards — and on the full-screen notes
// screens at 800 × 650, in both themes: nothing serious or critical. A picture
// of each view in each theme is kept with the build's artifacts.
import assert from 'node:assert/strict';
import { join, resolve } from 'node:path';
import { test } from 'node:test';
import { assertAccessible, setTheme } from './axe.mjs';
import {
  FRAME, KEYS, PICTURES, chord, clickCss, clickLabel, createVaultToFrame, fillAndReopen, fixture, picture, resize, selectView, sideItems,
} from './desktop.mjs';
import { shown } from './flows.mjs';
import { HANG_MS, launch, makeHome, waitFor } from './wd.mjs';

const T = { timeout: HANG_MS };
const ARTIFACTS = join(resolve(process.env.KELVO_E2E_ARTIFACTS ?? 'build/e2e-artifacts'), 'desktop');
const THEMES = ['light', 'dark'];

const slug = (text) => text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-|-$/g, '');

// Both themes, each checked and pictured; the light one is left on.
async function checkBoth(s, label, { pictures = true, context } = {}) {
  for (const theme of THEMES) {
    await setTheme(s, theme);
    await assertAccessible(s, `${label}, ${theme}`, context ? { context } : undefined);
    if (pictures) await picture(s, ARTIFACTS, `${slug(label)}-${theme}`);
  }
  await setTheme(s, 'light');
}

const open = (s, css) => s.execute('return document.querySelector(arguments[0]) !== null', css);

test('desktop frame at 1200 × 800, both themes: each view, the palette, an editor, a confirmation and both cards', T, async () => {
  const s = await launch({ env: { ...makeHome().env, ...PICTURES } });
  try {
    await resize(s, 1200, 800);
    await createVaultToFrame(s);
    await checkBoth(s, 'empty vault');
    await fillAndReopen(s, fixture());

    const views = (await sideItems(s)).map(([view]) => view).filter((view) => view !== 'generator');
    assert.ok(views.length >= 10, `the sidebar lists the views (${views.length})`);
    for (const view of views) {
      await selectView(s, view);
      await checkBoth(s, `view ${view}`);
    }

    // An entry selected, with its delete confirmation open.
    await selectView(s, 'all');
    await clickCss(s, '.ds-list-col .ds-row');
    await shown(s, '.entry-detail-pane .ds-hero', 'the detail pane');
    await checkBoth(s, 'entry detail');
    await clickCss(s, '.entry-detail-pane .danger-row');
    await shown(s, 'dialog[open]', 'the delete confirmation');
    await checkBoth(s, 'delete confirmation');
    await chord(s, KEYS.escape);
    await waitFor(async () => !(await open(s, 'dialog[open]')), { what: 'the confirmation to close' });

    // The palette, with and without a query.
    await chord(s, KEYS.control, 'k');
    await shown(s, 'dialog.ds-cmd-overlay[open]', 'the palette');
    await checkBoth(s, 'palette');
    await waitFor(() => s.execute("return document.activeElement?.matches('dialog.ds-cmd-overlay[open] input') === true"), {
      what: 'the palette field to take the focus',
    });
    await chord(s, 'a');
    await waitFor(() => s.execute("return document.querySelector('dialog.ds-cmd-overlay input').value === 'a'"), { what: 'the query' });
    await checkBoth(s, 'palette with a query', { pictures: false });
    await chord(s, KEYS.escape);
    await waitFor(async () => !(await open(s, 'dialog.ds-cmd-overlay[open]')), { what: 'the palette to close' });

    // The generator drawer, then an editor in the form column.
    await chord(s, KEYS.control, 'g');
    await shown(s, '.ds-gen-drawer:not(.closed)', 'the generator drawer');
    await checkBoth(s, 'generator drawer');
    await chord(s, KEYS.control, 'g');
    await waitFor(() => open(s, '.ds-gen-drawer.closed'), { what: 'the drawer to close' });
    await clickCss(s, '.ds-list-col .ds-row');
    await chord(s, KEYS.control, 'e');
    await shown(s, '.ds-form-col .screen.entry-editor', 'the editor in the form column');
    await checkBoth(s, 'entry editor');
    await clickCss(s, '.ds-form-col .screen.entry-editor .nav-back');
    await waitFor(async () => !(await open(s, '.ds-form-col')), { what: 'the editor to close' });

    // The two card screens, reached from the settings pane.
    for (const card of ['categories', 'accessibility']) {
      await selectView(s, 'settings');
      await checkBoth(s, 'settings pane', { pictures: false });
      await clickCss(s, `.ds-settings-row[data-settings-row="${card}"]`);
      await shown(s, `.screen.${card}-screen`, `the ${card} card`);
      await checkBoth(s, `${card} card`);
      await clickCss(s, `.screen.${card}-screen .nav-back`);
      await shown(s, FRAME, 'the frame again');
    }
  } finally {
    await s.close();
  }
});

test('notes screens at 800 × 650, both themes: list, detail, editor', T, async () => {
  const s = await launch({ env: { ...makeHome().env, ...PICTURES } });
  try {
    await resize(s, 1200, 800);
    await createVaultToFrame(s);
    await fillAndReopen(s, fixture());
    await selectView(s, 'notes:all');
    await resize(s, 800, 650);
    await shown(s, '.screen.notes-list', 'the notes list');
    await checkBoth(s, 'notes list at 800');
    await clickCss(s, '.screen.notes-list .note-row');
    await shown(s, '.screen.note-detail', 'the note detail');
    await checkBoth(s, 'note detail at 800');
    await clickLabel(s, '.screen.note-detail button', 'Edit');
    await shown(s, '.screen.note-editor', 'the note editor');
    await checkBoth(s, 'note editor at 800');
  } finally {
    await s.close();
  }
});
