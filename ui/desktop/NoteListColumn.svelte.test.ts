import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { click, press, type } from '../testing/screen';
import { unlockWith } from '../testing/unlock';
import type { Category, Note } from '../lib/model/records';
import { filterNotes } from '../lib/model/noteGroups';
import { vaultStore } from '../stores/vault.svelte';
import { newVaultPayload, type StoredNote } from '../lib/model/vault';
import NoteListColumn from './NoteListColumn.svelte';
import { probeHostOs } from '../lib/platform/platform';
import { updateStore } from '../stores/update.svelte';

let native: Fake;
let app: ReturnType<typeof mount> | null = null;
let next = 0;

const note = (title: string, cat: string | null = null): Note => ({ id: `n${++next}`, title, text: '', cat, created: 1, used: 1 });
const cats: Category[] = [{ id: 'c1', label: 'Money', color: 'cat-green' }];

beforeEach(() => {
  native = new Fake();
  fake.current = native;
});

afterEach(async () => {
  if (app) unmount(app);
  app = null;
  document.body.replaceChildren();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
});

class FrameProps {
  view = $state('');
  query = $state('');
  items = $state.raw<readonly StoredNote[]>([]);
  totalCount = $state(vaultStore.notes.length);
  selected = $state.raw<StoredNote | null>(null);
  onSelect = vi.fn((n: StoredNote) => (this.selected = n));
  onNewNote = vi.fn();
  setQuery = (q: string): void => {
    this.query = q;
  };
  constructor(view: string) {
    this.view = view;
  }
}

async function show(notes: Note[], view = 'notes:all', categories: Category[] = cats) {
  const payload = newVaultPayload();
  payload.notes = notes;
  payload.settings.categories = categories;
  payload.settings.checkBreaches = false;
  await unlockWith(native, payload);
  // The frame's part: it owns the query and the selection. The list and the
  // selection are the store's own records, as the frame passes them, not deep proxies.
  const props = new FrameProps(view);
  const refilter = () => {
    const category = props.view === 'notes:all' ? null : props.view.slice('notes:category:'.length);
    props.items = filterNotes(vaultStore.notes, category, props.query);
  };
  const setQuery = props.setQuery;
  props.setQuery = (q: string) => (setQuery(q), refilter());
  refilter();
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(NoteListColumn, { target, props });
  flushSync();
  return { root: target, props, refilter };
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const rows = (root: HTMLElement) => [...root.querySelectorAll<HTMLButtonElement>('.note-row')];
const rowTitles = (root: HTMLElement) => rows(root).map((r) => text(r.querySelector('.nm')));
const headers = (root: HTMLElement) => [...root.querySelectorAll('.ds-letter')].map(text);

describe('NoteListColumn', () => {
  it.each([
    ['notes:all', 'Secret notes'],
    ['notes:category:none', 'Uncategorized notes'],
    ['notes:category:c1', 'Money'],
    ['notes:category:gone', 'Secret notes'],
  ])('%s is titled %j and the region is named by the title', async (view, title) => {
    const { root } = await show([note('a')], view);
    const region = root.querySelector('section.ds-list-col')!;
    expect(text(document.getElementById(region.getAttribute('aria-labelledby')!))).toBe(title);
  });

  it('groups with "#" first, lists an empty title as "Untitled note", and shows the category dot', async () => {
    const { root } = await show([note('beta', 'c1'), note(''), note('Alpha'), note('apple')]);
    expect(headers(root)).toEqual(['#', 'A', 'B']);
    expect(rowTitles(root)).toEqual(['Untitled note', 'Alpha', 'apple', 'beta']);
    expect(rows(root).map((r) => r.querySelector('.note-dot') !== null)).toEqual([false, false, false, true]);
    expect(text(root.querySelector('.note-counter'))).toBe('4 of 4 notes');
  });

  it('filters through the frame: the counter, "clear" and the two empty messages', async () => {
    const { root, props } = await show([note('Bank'), note('Wifi')]);
    const input = root.querySelector<HTMLInputElement>('.ds-mini-search input')!;
    expect(input.getAttribute('aria-label')).toBe('Filter notes…');
    type(input, '   ');
    expect(rowTitles(root)).toEqual(['Bank', 'Wifi']);
    type(input, 'zzz');
    expect(props.query).toBe('zzz');
    expect(text(root.querySelector('.ds-list-empty'))).toBe('No matches for "zzz"');
    expect(text(root.querySelector('.note-counter'))).toBe('0 of 2 notes');
    click(root.querySelector('.ds-mini-clear'));
    expect([props.query, rows(root).length]).toEqual(['', 2]);
    expect(root.querySelector('.ds-mini-clear')).toBeNull();
    const empty = await show([]);
    expect(text(empty.root.querySelector('.ds-list-empty'))).toBe('No notes yet');
  });

  it('selects on click; the selected row is marked "on" and aria-current, the new-note button calls back', async () => {
    const { root, props } = await show([note('Bank'), note('Wifi')]);
    click(rows(root)[1]);
    expect(props.onSelect).toHaveBeenCalledWith(vaultStore.notes[1]);
    expect(rows(root).map((r) => [r.classList.contains('on'), r.getAttribute('aria-current')])).toEqual([
      [false, null],
      [true, 'true'],
    ]);
    click(root.querySelector('button[aria-label="New note"]'));
    expect(props.onNewNote).toHaveBeenCalledOnce();
  });

  it('is one Tab stop: the selected row, else the first; arrow keys, Home and End move and select', async () => {
    const { root, props } = await show([note('Alpha'), note('Beta'), note('Gamma')]);
    const tabbable = () =>
      rows(root)
        .filter((r) => r.tabIndex === 0)
        .map((r) => text(r.querySelector('.nm')));
    expect(tabbable()).toEqual(['Alpha']);
    props.selected = vaultStore.notes[1];
    flushSync();
    expect(tabbable()).toEqual(['Beta']);
    rows(root)[1].focus();
    press(rows(root)[1], 'ArrowDown');
    expect(text(document.activeElement!.querySelector('.nm'))).toBe('Gamma');
    expect(props.selected?.title).toBe('Gamma');
    expect(tabbable()).toEqual(['Gamma']);
    press(document.activeElement, 'ArrowDown');
    expect(props.onSelect).toHaveBeenCalledTimes(1);
    press(document.activeElement, 'Home');
    expect(props.selected?.title).toBe('Alpha');
    press(document.activeElement, 'ArrowUp');
    press(document.activeElement, 'End');
    expect(props.selected?.title).toBe('Gamma');
    expect(props.onSelect).toHaveBeenCalledTimes(3);
  });

  it('at 780 notes draws only rows near the view, keeps the headers, and arrows walk past the drawn rows', async () => {
    // 30 rows a letter: the walk through A passes the 19 rows drawn at the top
    // and reaches B, each key a redraw, without 77 keys through 2,000 notes.
    const many = Array.from({ length: 780 }, (_, i) => note(`${String.fromCharCode(65 + (i % 26))}note ${String(i).padStart(4, '0')}`));
    const { root, props } = await show(many);
    expect(rows(root).length).toBeLessThan(40);
    expect(headers(root)[0]).toBe('A');
    // Walk past the 30 rows of A into B: rows come and go as the focus moves.
    const scroller = root.querySelector<HTMLElement>('.ds-list-scroll')!;
    rows(root)[0].focus();
    for (let i = 0; i < 30; i++) press(document.activeElement, 'ArrowDown');
    expect(props.selected?.title).toBe('Bnote 0001');
    expect(text(document.activeElement!.querySelector('.nm'))).toBe('Bnote 0001');
    expect(scroller.scrollTop).toBeGreaterThan(0);
    expect(rows(root).length).toBeLessThan(40);
    expect(headers(root)).toContain('B');
    // Selected from elsewhere (the palette): scrolled into view and drawn.
    props.selected = vaultStore.notes.find((n) => n.title === 'Znote 0779')!;
    flushSync();
    expect(rowTitles(root)).toContain('Znote 0779');
    expect(rows(root).filter((r) => r.tabIndex === 0)).toHaveLength(1);
  });

  it('keeps the focus in the list when the focused row is scrolled away, and the arrows go on from there', async () => {
    const many = Array.from({ length: 2000 }, (_, i) => note(`${String.fromCharCode(65 + (i % 26))}note ${String(i).padStart(4, '0')}`));
    const { root, props } = await show(many);
    const scroller = root.querySelector<HTMLElement>('.ds-list-scroll')!;
    rows(root)[0].focus();
    // Past the A group (77 rows of 50 px under a 30 px header) and into B.
    scroller.scrollTop = 30 + 77 * 50 + 30 + 10 * 50;
    scroller.dispatchEvent(new Event('scroll'));
    flushSync();
    expect(scroller.contains(document.activeElement)).toBe(true);
    // B's eleventh row starts at the top, under the sticky header: the twelfth is the first in view.
    expect(text(document.activeElement!.querySelector('.nm'))).toBe(`Bnote ${String(1 + 11 * 26).padStart(4, '0')}`);
    expect(rows(root).filter((r) => r.tabIndex === 0)).toEqual([document.activeElement]);
    expect(props.onSelect).not.toHaveBeenCalled();
    press(document.activeElement, 'ArrowDown');
    expect(props.selected?.title).toBe(`Bnote ${String(1 + 12 * 26).padStart(4, '0')}`);
  });
});

it('draws the update banner first in the column while a newer version is known', async () => {
  fake
    .current!.on('host_os', () => 'linux')
    .on('check_app_update', () => ({ latestVersion: '0.1.17', storeUrl: 'https://kelvo.example/linux' }));
  await probeHostOs();
  await updateStore.check();
  const root = (await show([])).root;
  flushSync();
  expect(root.querySelector('.note-list-col')!.firstElementChild!.className).toContain('ds-update-banner');
});
