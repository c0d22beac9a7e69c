import { beforeAll, describe, expect, it, vi } from 'vitest';
import { NavStore, type Screen } from '../stores/nav.svelte';
import {
  entryCounts,
  entryFormKey,
  formActive,
  frameCounts,
  initialView,
  keepInStep,
  newEntry,
  newFrameState,
  newNote,
  noteFormKey,
  notesOfView,
  pickNote,
  recentIds,
  rightPane,
  selectEntry,
  selectNote,
  setView,
  shortcutFor,
  toggleGenerator,
  editSelected,
  viewKind,
  type FrameEntry,
  type FrameNote,
  type FrameRecords,
  type FrameState,
  type PaneInputs,
  type ShortcutContext,
  type ShortcutKey,
} from './frame';
import { entriesOfView, hasFrameText, prepareFrameTexts } from './frameSearch';
import { changeSteps } from '../testing/listChanges';
import { patched } from '../lib/model/storedLists';
import { noteReplaced } from '../lib/model/listMemo';
import { counted } from '../testing/countedList';

function entry(id: string, over: Partial<FrameEntry> = {}): FrameEntry {
  return { id, name: id, user: '', url: '', password: 'pw', strength: 'good', fav: false, cat: null, used: 0, ...over };
}

// Stored order is the order of this list.
const entries: FrameEntry[] = [
  entry('a', { name: 'Alpha Mail', user: 'Ann@Example.com', url: 'https://mail.example.com', used: 10, fav: true }),
  entry('b', { name: 'Bank', user: 'bob', url: '', used: 70, cat: 'c1', strength: 'mid' }),
  entry('c', { name: 'Cloud', url: 'https://CLOUD.test', used: 30, cat: 'c2', strength: 'weak' }),
  entry('d', { name: 'Disk', password: '', strength: 'weak', used: 60 }),
  entry('e', { name: 'Email two', user: 'e two', used: 50, cat: 'c1', fav: true }),
  entry('f', { name: 'Forum', used: 20, cat: undefined }),
  entry('g', { name: 'Games', used: 40, strength: 'mid', password: 'x' }),
  entry('h', { name: 'Hosting', used: 80, cat: 'c2' }),
];
const ids = (list: readonly { id: string }[]) => list.map((e) => e.id).join('');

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

describe('the view filter', () => {
  it.each<[string, string, string]>([
    // view, query → ids in stored order
    ['all', '', 'abcdefgh'],
    ['audit', '', 'abcdefgh'],
    ['settings', '', 'abcdefgh'],
    ['fav', '', 'ae'],
    // The six used last, listed in stored order, not by time.
    ['recent', '', 'bcdegh'],
    // A non-empty password whose stored strength is not "good"; "d" has none.
    ['weak', '', 'bcg'],
    ['category:c1', '', 'be'],
    ['category:c2', '', 'ch'],
    ['category:none', '', 'adfg'],
    ['category:gone', '', ''],
    // Name, user and url, lower-cased on both sides.
    ['all', 'MAIL', 'ae'],
    ['all', 'ann@', 'a'],
    ['all', 'cloud.TEST', 'c'],
    ['all', 'bob', 'b'],
    // Not trimmed: the blanks count.
    ['all', ' ', 'ae'],
    ['all', 'two ', ''],
    ['all', ' two', 'e'],
    ['all', 'mail ', 'e'],
    ['all', 'zzz', ''],
    ['fav', 'mail', 'ae'],
    ['recent', 'o', 'bceh'],
    ['weak', 'bank', 'b'],
    ['category:c1', 'E', 'e'],
  ])('%s with "%s" → %s', (view, query, expected) => {
    expect(ids(entriesOfView(entries, view, query))).toBe(expected);
  });

  it('searches no other field', () => {
    const other = [entry('x', { name: 'X', password: 'needle', strength: 'good' }), { ...entry('y'), email: 'needle@x' }];
    expect(entriesOfView(other, 'all', 'needle')).toEqual([]);
  });

  it('a query holding the separator character never matches across two fields', () => {
    const e = entry('x', { name: 'ab', user: 'cd' });
    expect(entriesOfView([e], 'all', 'b\u0000c')).toEqual([]);
    expect(ids(entriesOfView([e], 'all', 'cd'))).toBe('x');
  });

  it('the search texts are made in slices on later turns, until stopped', () => {
    const list = Array.from({ length: 10 }, (_, i) => entry(`s${i}`));
    const turns: Array<() => void> = [];
    let clock = 0;
    const stop = prepareFrameTexts(list, { schedule: (run) => turns.push(run), now: () => (clock += 1), sliceMs: 3 });
    expect(list.filter(hasFrameText)).toHaveLength(0);
    turns.shift()!();
    const afterOne = list.filter(hasFrameText).length;
    expect([afterOne > 0, afterOne < 10]).toEqual([true, true]);
    turns.shift()!();
    expect(list.filter(hasFrameText).length).toBeGreaterThan(afterOne);
    stop();
    turns.shift()?.();
    expect(turns).toEqual([]);
    expect(list.filter(hasFrameText).length).toBeLessThan(10);
  });

  it("a list the store patched from a prepared one makes only the replaced record's text", () => {
    const list = Array.from({ length: 2_000 }, (_, i) => entry(`p${i}`, { name: `Name ${i}` }));
    const turns: Array<() => void> = [];
    let looks = 0;
    const env = { schedule: (run: () => void) => turns.push(run), now: () => looks++, sliceMs: 1e9 };
    prepareFrameTexts(list, env);
    while (turns.length) turns.shift()!();
    const pinned = patched(list, 'p1500', { fav: true }, list[1500]);
    const before = looks;
    prepareFrameTexts(pinned, env);
    while (turns.length) turns.shift()!();
    // The clock is read once a slice and once a record made.
    expect([hasFrameText(pinned[1500]), looks - before]).toEqual([true, 2]);
    expect(ids(entriesOfView(pinned, 'all', 'name 1500'))).toBe('p1500');
  });

  it('once prepared, the first keystroke reads the texts by place: no record is looked up', () => {
    const list = Array.from({ length: 2_000 }, (_, i) => entry(`k${i}`, { name: `Name ${i}` }));
    prepareFrameTexts(list, { schedule: (run) => run(), sliceMs: 1e9 });
    const lookups = vi.spyOn(WeakMap.prototype, 'get');
    try {
      const found = entriesOfView(list, 'all', 'name 19');
      expect([found.length, lookups.mock.calls.length < 10]).toEqual([111, true]);
    } finally {
      lookups.mockRestore();
    }
  });

  it('a renamed record is searched by its new name', () => {
    const before = entry('x', { name: 'Old' });
    expect(ids(entriesOfView([before], 'all', 'old'))).toBe('x');
    const after = { ...before, name: 'New' };
    expect(entriesOfView([after], 'all', 'old')).toEqual([]);
  });

  it.each<[number, string[]]>([
    [10, ['r4', 'r5', 'r6', 'r7', 'r8', 'r9']],
    [3, ['r0', 'r1', 'r2']],
    [0, []],
  ])('recent holds at most six of %s entries', (n, expected) => {
    // Stored oldest first: the set is the newest six, whatever the order.
    const list = Array.from({ length: n }, (_, i) => entry(`r${i}`, { used: i }));
    expect([...recentIds(list)].sort()).toEqual(expected);
  });

  it('recent breaks ties by stored order, as a stable sort would', () => {
    const list = ['p', 'q', 'r', 's', 't', 'u', 'v', 'w'].map((id, i) => entry(id, { used: i < 2 ? 9 : 5 }));
    // Two at 9, then the first four of those at 5.
    expect([...recentIds(list)]).toEqual(['p', 'q', 'r', 's', 't', 'u']);
    const absent = [entry('m', { used: undefined }), entry('n', { used: 1 })];
    expect([...recentIds(absent)]).toEqual(['n', 'm']);
  });
});

const notes: FrameNote[] = [
  { id: 'n1', title: 'Wifi code', cat: 'c1' },
  { id: 'n2', title: 'Locker', cat: null },
  { id: 'n3', title: 'wifi at home', cat: 'c1' },
  { id: 'n4', title: 'Passport', cat: 'c2' },
];

describe('the note filter', () => {
  it.each<[string, string, string]>([
    ['notes:all', '', 'n1n2n3n4'],
    ['notes:category:c1', '', 'n1n3'],
    ['notes:category:none', '', 'n2'],
    ['notes:category:zz', '', ''],
    // The note rule of the records: trimmed, case-blind, over the title.
    ['notes:all', 'WIFI', 'n1n3'],
    ['notes:all', '  wifi ', 'n1n3'],
    ['notes:all', '   ', 'n1n2n3n4'],
    ['notes:category:c1', 'home', 'n3'],
    ['notes:category:none', 'wifi', ''],
  ])('%s with "%s" → %s', (view, query, expected) => {
    expect(ids(notesOfView(notes, view, query))).toBe(expected);
  });
});

describe('counts', () => {
  it('counts every view of both kinds in one pass', () => {
    const c = frameCounts(entries, notes);
    expect(c.counts).toEqual({ all: 8, fav: 2, recent: 6, weak: 3, uncategorized: 4 });
    expect([...c.categoryCounts]).toEqual([
      ['c1', 2],
      ['c2', 2],
    ]);
    expect(c.noteCounts).toEqual({ all: 4, uncategorized: 1 });
    expect([...c.noteCategoryCounts]).toEqual([
      ['c1', 2],
      ['c2', 1],
    ]);
  });

  it.each<[number, number]>([
    [10, 6],
    [3, 3],
    [0, 0],
  ])('recent counts %s entries as %s', (n, recent) => {
    const list = Array.from({ length: n }, (_, i) => entry(`r${i}`, { used: i }));
    expect(frameCounts(list, []).counts.recent).toBe(recent);
  });

  it('an empty vault counts zero everywhere', () => {
    const c = frameCounts([], []);
    expect(c.counts).toEqual({ all: 0, fav: 0, recent: 0, weak: 0, uncategorized: 0 });
    expect(c.categoryCounts.size + c.noteCategoryCounts.size).toBe(0);
    expect(c.noteCounts).toEqual({ all: 0, uncategorized: 0 });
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

// ---- steps against a real navigation store ----

function nav(screen: Screen, item: { id: string } | null = null): NavStore {
  const store = new NavStore(null);
  store.go('home', null, { replace: true });
  if (screen !== 'home') store.go(screen, item);
  return store;
}

function frame(over: Partial<FrameState> = {}): FrameState {
  return { ...newFrameState('home'), ...over };
}

const navState = (n: NavStore) => ({ screen: n.screen, item: n.item, depth: n.stackDepth });
const e1 = { id: 'e1' };
const e2 = { id: 'e2' };
const n1 = { id: 'n1' };

describe('set view', () => {
  it.each<[string, Screen, string, Partial<FrameState>, Screen]>([
    // from view, on screen, to view → frame changes, screen after
    ['all', 'home', 'fav', { view: 'fav', query: 'q' }, 'home'],
    ['fav', 'detail', 'category:c1', { view: 'category:c1', query: 'q', selectedId: null }, 'detail'],
    // Kind changes empty the query.
    ['all', 'detail', 'notes:all', { view: 'notes:all', query: '' }, 'notes'],
    ['all', 'notes', 'notes:all', { view: 'notes:all', query: '' }, 'notes'],
    ['notes:all', 'note-detail', 'all', { view: 'all', query: '' }, 'home'],
    ['notes:all', 'list', 'fav', { view: 'fav', query: '' }, 'list'],
    ['notes:category:c1', 'notes', 'notes:all', { view: 'notes:all', query: 'q' }, 'notes'],
    // Same kind from settings or audit: home.
    ['settings', 'settings', 'all', { view: 'all', query: 'q' }, 'home'],
    ['audit', 'audit', 'weak', { view: 'weak' }, 'home'],
    ['all', 'detail', 'audit', { view: 'audit', selectedId: null }, 'audit'],
    ['all', 'settings', 'settings', { view: 'settings' }, 'settings'],
    ['notes:all', 'note-detail', 'settings', { view: 'settings', query: '' }, 'settings'],
  ])('%s on %s → %s', async (from, screen, to, expected, after) => {
    const n = nav(screen, screen.includes('detail') ? e1 : null);
    const f = frame({ view: from, query: 'q', selectedId: 'e1' });
    expect(await setView(f, n, to)).toBe(true);
    expect(f).toMatchObject({ selectedId: null, ...expected });
    expect(n.screen).toBe(after);
  });

  it('staying on the screen pushes nothing', async () => {
    const n = nav('notes');
    const depth = n.stackDepth;
    await setView(frame({ view: 'notes:all' }), n, 'notes:category:c1');
    expect(n.stackDepth).toBe(depth);
  });

  it.each<[Screen, Screen | null]>([
    ['new', null],
    ['edit', null],
    ['new-note', null],
    ['edit-note', null],
  ])('on %s a refusing guard changes nothing', async (screen) => {
    const n = nav(screen, e1);
    n.registerBackGuard(() => false);
    const f = frame({ view: 'fav', query: 'q', selectedId: 'e1' });
    const before = { ...f };
    const shown = navState(n);
    expect(await setView(f, n, 'notes:all')).toBe(false);
    expect(await selectEntry(f, n, e2)).toBe(false);
    expect(await selectNote(f, n, n1)).toBe(false);
    expect(await newEntry(n)).toBe(false);
    expect(await newNote(n)).toBe(false);
    expect(f).toEqual(before);
    expect(navState(n)).toEqual(shown);
  });

  it('an allowing guard leaves the form first, then changes the view', async () => {
    const n = nav('detail', e1);
    n.go('edit', e1);
    let asked = 0;
    n.registerBackGuard(() => (asked++, true));
    const f = frame({ selectedId: 'e1' });
    expect(await setView(f, n, 'category:c1')).toBe(true);
    expect(asked).toBe(1);
    expect([n.screen, f.view, f.selectedId]).toEqual(['detail', 'category:c1', null]);
  });

  it('no form: the guard is not asked', async () => {
    const n = nav('detail', e1);
    n.registerBackGuard(() => {
      throw new Error('asked');
    });
    expect(await setView(frame(), n, 'fav')).toBe(true);
  });
});

describe('select, new, edit', () => {
  it('selecting an entry goes to its detail once', async () => {
    const n = nav('home');
    const f = frame({ view: 'audit' });
    await selectEntry(f, n, e1);
    expect([f.selectedId, f.view, n.screen, n.item]).toEqual(['e1', 'all', 'detail', e1]);
    const depth = n.stackDepth;
    await selectEntry(f, n, { id: 'e1' });
    expect(n.stackDepth).toBe(depth);
    await selectEntry(f, n, e2);
    expect([f.selectedId, n.item]).toEqual(['e2', e2]);
  });

  it('selecting keeps a list view', async () => {
    const f = frame({ view: 'fav' });
    await selectEntry(f, nav('home'), e1);
    expect(f.view).toBe('fav');
    const s = frame({ view: 'settings' });
    await selectEntry(s, nav('settings'), e1);
    expect(s.view).toBe('all');
  });

  it('selecting a note goes to its detail and keeps the view', async () => {
    const n = nav('notes');
    const f = frame({ view: 'notes:category:c1' });
    await selectNote(f, n, n1);
    expect([f.selectedId, f.view, n.screen, n.item]).toEqual(['n1', 'notes:category:c1', 'note-detail', n1]);
  });

  it('a note picked in the palette switches to all notes first', async () => {
    const n = nav('detail', e1);
    const f = frame({ view: 'fav', query: 'abc', selectedId: 'e1' });
    await pickNote(f, n, n1);
    expect([f.view, f.query, f.selectedId, n.screen, n.item]).toEqual(['notes:all', '', 'n1', 'note-detail', n1]);
  });

  it('new entry and new note step back out of an open form first', async () => {
    const n = nav('detail', e1);
    n.go('edit', e1);
    await newNote(n);
    expect([n.screen, n.stackDepth]).toEqual(['new-note', 2]);
    await newEntry(n);
    expect([n.screen, n.stackDepth]).toEqual(['new', 2]);
  });

  it('edit goes to the editor of the selected record of the kind', () => {
    const n = nav('detail', e1);
    expect(editSelected(frame(), n, null)).toBe(false);
    expect(n.screen).toBe('detail');
    editSelected(frame(), n, e1);
    expect([n.screen, n.item]).toEqual(['edit', e1]);
    const m = nav('note-detail', n1);
    editSelected(frame({ view: 'notes:all' }), m, n1);
    expect([m.screen, m.item]).toEqual(['edit-note', n1]);
  });
});

describe('the generator toggle', () => {
  it('opens and closes the drawer without a form', () => {
    const n = nav('home');
    const f = frame();
    toggleGenerator(f, n);
    expect(f.drawerOpen).toBe(true);
    toggleGenerator(f, n);
    expect(f.drawerOpen).toBe(false);
    expect(n.screen).toBe('home');
  });

  it('over a mounted entry form opens the generator screen with its pick function', () => {
    const n = nav('new');
    const pick = (_: string) => {};
    n.formPickPwd = pick;
    const f = frame({ drawerOpen: true });
    toggleGenerator(f, n);
    expect([f.drawerOpen, n.screen, n.previousScreen, n.onPickPassword]).toEqual([false, 'gen', 'new', pick]);
    // On the generator nothing happens.
    toggleGenerator(f, n);
    expect([f.drawerOpen, n.screen]).toEqual([false, 'gen']);
  });
});

function records(entryIds: string[], noteIds: string[] = [], unlocked = true): FrameRecords {
  return { unlocked, hasEntry: (id) => entryIds.includes(id), hasNote: (id) => noteIds.includes(id) };
}

describe('keeping in step', () => {
  it.each<[string, Screen, { id: string } | null, Partial<FrameState>, Partial<FrameState>]>([
    // case, screen, item, frame before → frame after
    ['detail selects its entry', 'detail', e1, { view: 'fav' }, { view: 'fav', selectedId: 'e1' }],
    ['detail from a notes view shows all', 'detail', e1, { view: 'notes:all', selectedId: 'n1' }, { view: 'all', selectedId: 'e1' }],
    ['note-detail selects its note', 'note-detail', n1, { view: 'all', selectedId: 'e1' }, { view: 'notes:all', selectedId: 'n1' }],
    ['note-detail keeps a notes view', 'note-detail', n1, { view: 'notes:category:c1' }, { view: 'notes:category:c1', selectedId: 'n1' }],
    ['settings', 'settings', null, { view: 'all', selectedId: 'e1' }, { view: 'settings', selectedId: null }],
    ['audit', 'audit', null, { view: 'fav', selectedId: 'e1' }, { view: 'audit', selectedId: null }],
    ['notes from entries', 'notes', null, { view: 'fav', selectedId: 'e1' }, { view: 'notes:all', selectedId: null }],
    [
      'notes keeps a notes view',
      'notes',
      null,
      { view: 'notes:category:c1', selectedId: 'n1' },
      { view: 'notes:category:c1', selectedId: 'n1' },
    ],
    ['list from notes', 'list', null, { view: 'notes:all', selectedId: 'n1' }, { view: 'all', selectedId: null }],
    ['home from settings', 'home', null, { view: 'settings' }, { view: 'all' }],
    ['home keeps a list view and its selection', 'home', null, { view: 'weak', selectedId: 'e1' }, { view: 'weak', selectedId: 'e1' }],
    ['a selection the store lacks is cleared', 'home', null, { view: 'all', selectedId: 'gone' }, { selectedId: null }],
    ['a note id is no entry', 'home', null, { view: 'all', selectedId: 'n1' }, { selectedId: null }],
  ])('%s', (_, screen, item, before, after) => {
    const n = nav(screen, item);
    const f = frame(before);
    keepInStep(f, n, records(['e1', 'e2'], ['n1']), false);
    expect(f).toMatchObject(after);
    expect(n.screen).toBe(screen);
  });

  // A record deleted in a pane or removed by a sync is never shown again.
  it.each<[Screen, string, Screen]>([
    ['detail', 'all', 'home'],
    ['detail', 'fav', 'home'],
    ['note-detail', 'notes:all', 'notes'],
  ])('%s of a removed record goes to %s → %s with replace, selecting nothing', (screen, view, after) => {
    const n = nav('home');
    n.go('list');
    n.go(screen, { id: 'gone' });
    const f = frame({ view, selectedId: 'gone' });
    keepInStep(f, n, records(['e1'], ['n1']), false);
    expect(f.selectedId).toBeNull();
    expect(f.view).toBe(view);
    expect([n.screen, n.stackDepth]).toEqual([after, 0]);
    // Nothing left to do: a second run changes nothing.
    keepInStep(f, n, records(['e1'], ['n1']), false);
    expect([n.screen, f.selectedId]).toEqual([after, null]);
  });

  it('a removed record is not re-selected after the pane cleared the selection', () => {
    const n = nav('detail', e1);
    const f = frame({ selectedId: null });
    keepInStep(f, n, records([]), false);
    expect([f.selectedId, n.screen]).toEqual([null, 'home']);
  });

  it('does nothing to the navigation while the vault is locked', () => {
    const n = nav('detail', e1);
    const f = frame({ selectedId: 'e1' });
    keepInStep(f, n, records([], [], false), false);
    expect([n.screen, f.selectedId]).toEqual(['detail', 'e1']);
  });

  it.each([
    [true, true],
    [false, false],
  ])('compact %s keeps the open drawer %s', (compact, open) => {
    const f = frame({ sidebarOpen: true });
    keepInStep(f, nav('home'), records([]), compact);
    expect(f.sidebarOpen).toBe(open);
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

describe('counts and views kept per list', () => {
  // The same code with nothing kept, given copies of the records: results made from scratch.
  let scratch: typeof import('./frame');
  let scratchSearch: typeof import('./frameSearch');
  beforeAll(async () => {
    vi.resetModules();
    scratch = await import('./frame');
    scratchSearch = await import('./frameSearch');
  });
  const figures = ({ counts, categoryCounts }: ReturnType<typeof entryCounts>) => ({ counts, cats: [...categoryCounts].sort() });
  // The records themselves, not only their ids: a pin keeps the id.
  const records = (list: readonly FrameEntry[]) => list.map((e) => JSON.stringify(e)).join(',');

  it('the sidebar counts after each change are those counted from scratch', () => {
    for (const [name, list] of changeSteps()) {
      expect([name, figures(entryCounts(list))]).toEqual([name, figures(scratch.entryCounts(structuredClone(list)))]);
    }
  });

  it.each<[string, string, Partial<FrameEntry>, string]>([
    ['fav', '', { fav: true }, 'p0 p7 p1500'],
    ['fav', '', { name: 'Renamed' }, 'p0 p7'],
    ['weak', '', { strength: 'mid' }, 'p0 p1 p2 p1500'],
    ['category:c1', 'name 1', { cat: null }, 'p1'],
    ['category:none', '', { cat: 'c1' }, 'p0 p2'],
    ['all', 'name 150', { name: 'Other' }, 'p150 p1501 p1502 p1503 p1504 p1505 p1506 p1507 p1508 p1509'],
    ['all', 'name 1500', { user: 'someone' }, 'p1500'],
  ])('after a noted change, the view %s with "%s" reads only the replaced record', (view, query, change, expected) => {
    const plain = Array.from({ length: 2_000 }, (_, i) =>
      entry(`p${i}`, {
        name: `Name ${i}`,
        fav: i % 7 === 0 && i < 10,
        strength: i < 3 ? 'weak' : 'good',
        cat: i < 3 ? (i === 1 ? 'c1' : null) : 'c2',
      }),
    );
    const made = plain.slice();
    made[1500] = { ...made[1500], ...change };
    const old = counted(plain);
    const next = counted(made);
    noteReplaced(old.list, next.list, [1500]);
    entriesOfView(old.list, view, query);
    const before = old.reads();
    const shown = entriesOfView(next.list, view, query).map((e) => e.id);
    expect([shown.join(' '), old.reads() - before, next.reads()]).toEqual([expected, 0, 1]);
  });

  it.each<[string, string[]]>([
    ['all', ['a', 'al', 'alp', 'a', '']],
    ['fav', ['', 'e', 'et']],
    ['weak', ['m', 'ma', 'm']],
    ['recent', ['', 'a']],
    ['category:c1', ['s', 'si', 'site']],
    ['category:none', ['', 'b', 'be']],
  ])('the view %s after each change, typed into, holds what a pass from scratch finds', (view, queries) => {
    for (const [name, list] of changeSteps()) {
      for (const query of queries) {
        expect([name, query, records(entriesOfView(list, view, query))]).toEqual([
          name,
          query,
          records(scratchSearch.entriesOfView(structuredClone(list), view, query)),
        ]);
      }
    }
  });
});
