// The frame's pure rules: which view is of which kind and where a frame
// starts, which pane shows, which form is open, and the shortcuts.
import { describe, expect, it } from 'vitest';
import type { Screen } from '../stores/nav.svelte';
import {
  entryFormKey,
  formActive,
  initialView,
  newFrameState,
  noteFormKey,
  rightPane,
  shortcutFor,
  viewKind,
  type PaneInputs,
  type ShortcutContext,
  type ShortcutKey,
} from './frame';

describe('views', () => {
  it.each<[string, 'entries' | 'notes']>([
    ['all', 'entries'],
    ['fav', 'entries'],
    ['category:c1', 'entries'],
    ['category:none', 'entries'],
    ['audit', 'entries'],
    ['settings', 'entries'],
    ['notes:all', 'notes'],
    ['notes:category:c1', 'notes'],
    ['notes:category:none', 'notes'],
  ])('%s is of the %s kind', (view, kind) => {
    expect(viewKind(view)).toBe(kind);
  });

  it.each<[Screen, string]>([
    ['settings', 'settings'],
    ['audit', 'audit'],
    ['notes', 'notes:all'],
    ['note-detail', 'notes:all'],
    ['new-note', 'notes:all'],
    ['edit-note', 'notes:all'],
    ['home', 'all'],
    ['list', 'all'],
    ['detail', 'all'],
    ['new', 'all'],
    ['edit', 'all'],
    ['gen', 'all'],
  ])('a frame created on %s starts with %s', (screen, view) => {
    expect(initialView(screen)).toBe(view);
    expect(newFrameState(screen)).toEqual({
      view,
      query: '',
      selectedId: null,
      sidebarOpen: false,
      paletteOpen: false,
      drawerOpen: false,
    });
  });
});

describe('the right-hand pane', () => {
  const base: PaneInputs = { entryFormActive: false, noteFormActive: false, view: 'all', hasSelectedNote: false, hasSelectedEntry: false };
  it.each<[Partial<PaneInputs>, string]>([
    [{}, 'overview'],
    [{ hasSelectedEntry: true }, 'entry-detail'],
    [{ view: 'fav', hasSelectedEntry: true }, 'entry-detail'],
    [{ view: 'notes:all' }, 'notes-overview'],
    // A selected entry does not show in a notes view.
    [{ view: 'notes:all', hasSelectedEntry: true }, 'notes-overview'],
    [{ view: 'notes:category:c1', hasSelectedNote: true }, 'note-detail'],
    [{ view: 'all', hasSelectedNote: true }, 'overview'],
    [{ view: 'settings', hasSelectedEntry: true }, 'settings'],
    [{ view: 'audit', hasSelectedEntry: true }, 'audit'],
    [{ view: 'notes:all', noteFormActive: true, hasSelectedNote: true }, 'note-form'],
    [{ view: 'settings', noteFormActive: true }, 'note-form'],
    [{ view: 'audit', entryFormActive: true, noteFormActive: true }, 'entry-form'],
    [{ view: 'notes:all', entryFormActive: true }, 'entry-form'],
  ])('%o → %s', (over, pane) => {
    expect(rightPane({ ...base, ...over })).toBe(pane);
  });
});

describe('forms', () => {
  it.each<[Screen, Screen | null, boolean, string | null, string | null]>([
    // screen, previous → form active, entry form key, note form key (item e1)
    ['new', 'home', true, 'entry:new', null],
    ['edit', 'detail', true, 'entry:edit:e1', null],
    ['gen', 'new', true, 'entry:new', null],
    ['gen', 'edit', true, 'entry:edit:e1', null],
    ['gen', 'home', false, null, null],
    ['new-note', 'notes', true, null, 'note:new'],
    ['edit-note', 'note-detail', true, null, 'note:edit:e1'],
    ['detail', null, false, null, null],
    ['home', null, false, null, null],
  ])('%s after %s: active %s, keys %s / %s', (screen, previous, active, entryKey, noteKey) => {
    expect(formActive(screen, previous)).toBe(active);
    expect(entryFormKey(screen, previous, { id: 'e1' })).toBe(entryKey);
    expect(noteFormKey(screen, { id: 'e1' })).toBe(noteKey);
  });

  it('an edit without an item has the new form key', () => {
    expect(entryFormKey('edit', null, null)).toBe('entry:new');
    expect(noteFormKey('edit-note', null)).toBe('note:new');
  });
});

describe('shortcuts', () => {
  const key = (k: string, over: Partial<ShortcutKey> = {}): ShortcutKey => ({
    key: k,
    ctrlKey: true,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    repeat: false,
    ...over,
  });
  const ctx: ShortcutContext = {
    sidebarOpen: false,
    unlocked: true,
    screen: 'detail',
    formActive: false,
    kind: 'entries',
    hasSelectedEntry: true,
    hasSelectedNote: false,
  };

  it.each<[string, ShortcutKey, Partial<ShortcutContext>, string | null, boolean]>([
    // case, key, context → action, default prevented
    ['Ctrl+K', key('k'), {}, 'palette', true],
    ['Ctrl+K upper case', key('K'), {}, 'palette', true],
    ['Command+K', key('k', { ctrlKey: false, metaKey: true }), {}, 'palette', true],
    ['Ctrl+Command+K', key('k', { metaKey: true }), {}, 'palette', true],
    ['Ctrl+Shift+K', key('K', { shiftKey: true }), {}, null, false],
    ['Alt+Ctrl+K', key('k', { altKey: true }), {}, null, false],
    ['plain K', key('k', { ctrlKey: false }), {}, null, false],
    ['repeated Ctrl+K', key('k', { repeat: true }), {}, null, false],
    ['Ctrl+K locked', key('k'), { unlocked: false }, null, false],
    ['Ctrl+K in a form', key('k'), { formActive: true }, 'palette', true],
    ['Ctrl+G', key('g'), {}, 'generator', true],
    ['Ctrl+G in a form', key('g'), { formActive: true, screen: 'new' }, 'generator', true],
    ['Ctrl+G on the generator', key('g'), { screen: 'gen' }, null, true],
    ['plain G', key('g', { ctrlKey: false }), {}, null, false],
    ['Ctrl+E with an entry', key('e'), {}, 'edit-entry', true],
    ['Ctrl+E with a note', key('e'), { kind: 'notes', hasSelectedEntry: false, hasSelectedNote: true }, 'edit-note', true],
    ['Ctrl+E with nothing', key('e'), { hasSelectedEntry: false }, null, false],
    ['Ctrl+E with an entry in a notes view', key('e'), { kind: 'notes' }, null, false],
    ['Ctrl+E in a form', key('e'), { formActive: true }, null, false],
    ['Ctrl+E locked', key('e'), { unlocked: false }, null, false],
    ['Ctrl+L', key('l'), {}, null, false],
    ['Ctrl+Shift+L (the lock shortcut, elsewhere)', key('L', { shiftKey: true }), {}, null, false],
    ['Escape with the drawer open', key('Escape', { ctrlKey: false }), { sidebarOpen: true }, 'close-sidebar', false],
    [
      'Escape locked with the drawer open',
      key('Escape', { ctrlKey: false }),
      { sidebarOpen: true, unlocked: false },
      'close-sidebar',
      false,
    ],
    ['Escape with the drawer closed', key('Escape', { ctrlKey: false }), {}, null, false],
    ['repeated Escape', key('Escape', { ctrlKey: false, repeat: true }), { sidebarOpen: true }, null, false],
  ])('%s', (_, k, over, action, prevent) => {
    expect(shortcutFor(k, { ...ctx, ...over })).toEqual({ action, prevent });
  });
});
