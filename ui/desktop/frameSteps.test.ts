// The frame's steps against a real navigation store: setting the view,
// selecting, new and edit, the generator toggle, and keeping the frame in
// step with the screen and the store.
import { describe, expect, it } from 'vitest';
import { NavStore, type Screen } from '../stores/nav.svelte';
import {
  editSelected,
  keepInStep,
  newEntry,
  newFrameState,
  newNote,
  pickNote,
  selectEntry,
  selectNote,
  setView,
  toggleGenerator,
  type FrameRecords,
  type FrameState,
} from './frame';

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
