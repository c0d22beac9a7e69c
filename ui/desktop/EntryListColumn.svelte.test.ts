import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { flushSync, mount, unmount } from 'svelte';
import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { makeEntry } from '../testing/entryFixtures';
import { button, click, press, type } from '../testing/screen';
import type { StoredEntry } from '../lib/model/vault';
import EntryListColumn from './EntryListColumn.svelte';
import { probeHostOs } from '../lib/platform/platform';
import { updateStore } from '../stores/update.svelte';

type Props = {
  view: string;
  query: string;
  items: StoredEntry[];
  totalCount: number;
  selected: StoredEntry | null;
};

let app: ReturnType<typeof mount> | null = null;
let props: Props;
const calls = { setView: [] as string[], setQuery: [] as string[], onSelect: [] as string[], onNewEntry: 0 };

beforeEach(() => {
  fake.current = new Fake();
  calls.setView = [];
  calls.setQuery = [];
  calls.onSelect = [];
  calls.onNewEntry = 0;
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.replaceChildren();
});

// The frame's state as the frame holds it: the list and the selection are the
// store's own records, not deep proxies (proxying 10,000 entries cost seconds).
class FrameProps implements Props {
  view = $state('all');
  query = $state('');
  items = $state.raw<StoredEntry[]>([]);
  totalCount = $state(0);
  selected = $state.raw<StoredEntry | null>(null);
}

function show(items: StoredEntry[], over: Partial<Props> = {}) {
  props = Object.assign(new FrameProps(), { items, totalCount: items.length, ...over });
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(EntryListColumn, {
    target,
    props: {
      get view() {
        return props.view;
      },
      get query() {
        return props.query;
      },
      get items() {
        return props.items;
      },
      get totalCount() {
        return props.totalCount;
      },
      get selected() {
        return props.selected;
      },
      setView: (v: string) => calls.setView.push(v),
      setQuery: (q: string) => calls.setQuery.push(q),
      // The frame selects what the column asks for.
      onSelect: (e: StoredEntry) => {
        calls.onSelect.push(e.id);
        props.selected = e;
      },
      onNewEntry: () => calls.onNewEntry++,
    },
  });
  flushSync();
  return target;
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const rows = (root: ParentNode) => [...root.querySelectorAll<HTMLButtonElement>('.ds-row')];
const names = (root: ParentNode) => rows(root).map((r) => text(r.querySelector('.nm')));
const letters = (root: ParentNode) => [...root.querySelectorAll('.ds-letter')].map(text);
const segOn = (root: ParentNode) => [...root.querySelectorAll('.ds-seg button.on')].map(text);

describe('EntryListColumn', () => {
  it.each([
    // view, query → title, marked segment, empty message
    ['all', '', 'All entries', ['All'], 'No credentials'],
    ['fav', 'x', 'Pinned', ['Pinned'], 'No pinned credentials'],
    ['weak', '', 'Needs review', ['Needs review'], 'No credentials need review'],
    ['recent', '', 'Recent', [], 'No credentials'],
    ['category:c1', 'ab ', 'All entries', [], 'No matches for "ab "'],
    ['audit', '', 'All entries', [], 'No credentials'],
  ])('%s with %j: title %j, segment %j, empty %j', (view, query, title, seg, empty) => {
    const root = show([], { view, query, totalCount: 7 });
    expect(text(root.querySelector('.ds-list-title'))).toBe(title);
    expect(segOn(root)).toEqual(seg);
    expect(text(root.querySelector('.ds-list-empty'))).toBe(empty);
    expect(text(root.querySelector('.ds-list-sub'))).toBe('0 of 7 items');
  });

  it('is a region named by its title', () => {
    const root = show([]);
    const section = root.querySelector('section.ds-list-col')!;
    expect(section.getAttribute('aria-hidden')).toBeNull();
    expect(document.getElementById(section.getAttribute('aria-labelledby')!)!.textContent).toBe('All entries');
  });

  it('groups by first letter, keeps the given order inside a group and puts an empty name under "?"', () => {
    const items = [makeEntry({ name: 'beta' }), makeEntry({ name: '' }), makeEntry({ name: 'alpha' }), makeEntry({ name: 'Bravo' })];
    const root = show(items, { totalCount: 10 });
    expect(letters(root)).toEqual(['?', 'A', 'B']);
    expect(names(root)).toEqual(['', 'alpha', 'beta', 'Bravo']);
    expect(text(root.querySelector('.ds-list-sub'))).toBe('4 of 10 items');
  });

  it('draws the row parts: subtitle, weak tag, mid dot and star', () => {
    const root = show([
      makeEntry({ name: 'A weak', user: 'ann', password: 'x', strength: 'weak', fav: true }),
      makeEntry({ name: 'B mid', password: 'y', strength: 'mid' }),
      makeEntry({ name: 'C none', password: '', strength: 'weak' }),
      makeEntry({ name: 'D card', type: 'card', cardNumber: '4111111111111111' }),
    ]);
    const [weak, mid, none, card] = rows(root);
    expect([text(weak.querySelector('.un')), text(weak.querySelector('.weak-tag')), !!weak.querySelector('.row-right svg')]).toEqual([
      'ann',
      'weak',
      true,
    ]);
    expect([!!mid.querySelector('.mid-dot'), !!mid.querySelector('.weak-tag')]).toEqual([true, false]);
    expect(none.querySelector('.row-right')!.children).toHaveLength(0);
    expect(text(card.querySelector('.un'))).toBe('•••• 1111');
  });

  it('reports typing, clearing, segments, new entry and row choices to the frame', () => {
    const items = [makeEntry({ name: 'a' }), makeEntry({ name: 'b' })];
    const root = show(items);
    const input = root.querySelector<HTMLInputElement>('.ds-mini-search input')!;
    expect(input.getAttribute('aria-label')).toBe('Filter this list…');
    type(input, 'Ab ');
    expect(calls.setQuery).toEqual(['Ab ']);
    expect(root.querySelector('.ds-mini-clear')).toBeNull();
    props.query = 'Ab ';
    flushSync();
    click(button(root, 'clear'));
    expect(calls.setQuery).toEqual(['Ab ', '']);
    click(button(root, 'Pinned'));
    click(button(root, 'Needs review'));
    click(button(root, 'All'));
    expect(calls.setView).toEqual(['fav', 'weak', 'all']);
    click(root.querySelector('.ds-list-new[aria-label="New entry"]'));
    expect(calls.onNewEntry).toBe(1);
    click(rows(root)[1]);
    expect(calls.onSelect).toEqual([items[1].id]);
  });

  it('marks the selected row and makes it the one Tab stop', () => {
    const items = [makeEntry({ name: 'a' }), makeEntry({ name: 'b' }), makeEntry({ name: 'c' })];
    const root = show(items, { selected: null });
    expect(rows(root).map((r) => r.tabIndex)).toEqual([0, -1, -1]);
    props.selected = items[1];
    flushSync();
    expect(rows(root).map((r) => [r.classList.contains('on'), r.getAttribute('aria-current'), r.tabIndex])).toEqual([
      [false, null, -1],
      [true, 'true', 0],
      [false, null, -1],
    ]);
    // The Tab stop follows the selection, made by the keys or elsewhere.
    rows(root)[1].focus();
    press(document.activeElement, 'ArrowDown');
    expect(rows(root).map((r) => r.tabIndex)).toEqual([-1, -1, 0]);
    props.selected = items[0];
    flushSync();
    expect(rows(root).map((r) => r.tabIndex)).toEqual([0, -1, -1]);
  });

  it('moves focus and selection between rows with the arrow keys, Home and End, across groups', () => {
    const items = [makeEntry({ name: 'a1' }), makeEntry({ name: 'a2' }), makeEntry({ name: 'b1' })];
    const root = show(items);
    rows(root)[0].focus();
    const focused = () => text(document.activeElement!.querySelector('.nm'));
    const tabStops = () => rows(root).filter((r) => r.tabIndex === 0).length;
    press(document.activeElement, 'ArrowDown');
    press(document.activeElement, 'ArrowDown');
    expect([focused(), tabStops()]).toEqual(['b1', 1]);
    expect(calls.onSelect).toEqual([items[1].id, items[2].id]);
    // At the end nothing moves and nothing is selected again.
    press(document.activeElement, 'ArrowDown');
    expect([focused(), calls.onSelect.length]).toEqual(['b1', 2]);
    press(document.activeElement, 'Home');
    expect(focused()).toBe('a1');
    press(document.activeElement, 'ArrowUp');
    expect(focused()).toBe('a1');
    press(document.activeElement, 'End');
    expect([focused(), rows(root)[2].tabIndex]).toEqual(['b1', 0]);
    expect(calls.onSelect).toEqual([items[1].id, items[2].id, items[0].id, items[2].id]);
    // Other keys are left to the row: Enter and Space press the button.
    const enter = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(enter);
    expect(enter.defaultPrevented).toBe(false);
  });

  describe('at 10,000 entries', () => {
    // Built once: no test changes the list it is shown.
    const list: readonly StoredEntry[] = Object.freeze(
      Array.from({ length: 10_000 }, (_, i) =>
        Object.freeze(makeEntry({ name: `${String.fromCharCode(65 + (i % 26))}site ${i}`, user: `u${i}` })),
      ),
    );
    const many = () => list as StoredEntry[];

    it('draws a bounded number of rows and keeps the letter headers', () => {
      const root = show(many());
      expect(rows(root).length).toBeLessThan(60);
      expect(letters(root)[0]).toBe('A');
    });

    it('End reaches the last row, drawn, scrolled into view and focused; Home comes back', () => {
      const root = show(many());
      const scroller = root.querySelector<HTMLElement>('.ds-list-scroll')!;
      rows(root)[0].focus();
      press(document.activeElement, 'End');
      // Groups by letter: the last Z entry comes last.
      expect(text(document.activeElement!.querySelector('.nm'))).toBe('Zsite 9983');
      expect(document.activeElement!.getAttribute('data-index')).toBe('9999');
      expect(scroller.scrollTop).toBeGreaterThan(0);
      expect(rows(root).length).toBeLessThan(60);
      expect(letters(root)).toContain('Z');
      press(document.activeElement, 'Home');
      expect([text(document.activeElement!.querySelector('.nm')), scroller.scrollTop]).toEqual(['Asite 0', 0]);
    });

    it('keeps the focus in the list when the focused row is scrolled away, without selecting', () => {
      const root = show(many());
      const scroller = root.querySelector<HTMLElement>('.ds-list-scroll')!;
      rows(root)[0].focus();
      // Past the A group (385 rows of 58 px under a 32 px header) and into B.
      scroller.scrollTop = 32 + 385 * 58 + 32 + 10 * 58;
      scroller.dispatchEvent(new Event('scroll'));
      flushSync();
      expect(scroller.contains(document.activeElement)).toBe(true);
      // B's eleventh row starts at the top, under the sticky header: the twelfth is the first in view.
      expect(text(document.activeElement!.querySelector('.nm'))).toBe(`Bsite ${1 + 11 * 26}`);
      expect(rows(root).filter((r) => r.tabIndex === 0)).toEqual([document.activeElement]);
      expect(calls.onSelect).toEqual([]);
    });

    it('scrolled a step at a time, keeps every row in view drawn and leaves the rows alone between bands; at the top draws only what is there', () => {
      const root = show(many());
      const scroller = root.querySelector<HTMLElement>('.ds-list-scroll')!;
      const view = window.innerHeight;
      const drawnIndexes = () => rows(root).map((r) => Number(r.dataset.index));
      const atTop = drawnIndexes();
      let changes = 0;
      let before = atTop.join();
      // 40 px a frame through the A group (385 rows of 58 px under a 32 px header).
      const steps = 100;
      for (let top = 40; top <= steps * 40; top += 40) {
        scroller.scrollTop = top;
        scroller.dispatchEvent(new Event('scroll'));
        flushSync();
        const drawn = drawnIndexes();
        const first = Math.floor((top - 32) / 58);
        const last = Math.floor((top + view - 32) / 58);
        expect([top, drawn.includes(first) && drawn.includes(last)]).toEqual([top, true]);
        const now = drawn.join();
        if (now !== before) changes++;
        before = now;
      }
      // A change about every 400 px, not with nearly every step.
      expect(changes).toBeLessThanOrEqual(Math.ceil((steps * 40) / 400) + 1);
      expect(rows(root).length).toBeLessThan(60);
      // Back at the top, as after a new view or filter, only the rows there are drawn.
      scroller.scrollTop = 0;
      scroller.dispatchEvent(new Event('scroll'));
      flushSync();
      expect(drawnIndexes()).toEqual(atTop);
      expect(atTop.length).toBeLessThanOrEqual(Math.ceil((view + 200) / 58));
    });

    it('scrolls a selection made elsewhere into view, and a new view or query back to the top', () => {
      const root = show(many());
      const scroller = root.querySelector<HTMLElement>('.ds-list-scroll')!;
      props.selected = props.items.find((e) => e.name === 'Zsite 9983')!;
      flushSync();
      expect(names(root)).toContain('Zsite 9983');
      expect(scroller.scrollTop).toBeGreaterThan(0);
      props.query = 'site';
      flushSync();
      expect(scroller.scrollTop).toBe(0);
      expect(names(root)[0]).toBe('Asite 0');
      scroller.scrollTop = 5000;
      scroller.dispatchEvent(new Event('scroll'));
      flushSync();
      props.view = 'fav';
      flushSync();
      expect(scroller.scrollTop).toBe(0);
    });
  });
});

it('draws the update banner first in the column while a newer version is known', async () => {
  fake
    .current!.on('host_os', () => 'linux')
    .on('check_app_update', () => ({ latestVersion: '0.1.17', storeUrl: 'https://kelvo.example/linux' }));
  await probeHostOs();
  await updateStore.check();
  const root = show([]);
  flushSync();
  expect(root.querySelector('.entry-column')!.firstElementChild!.className).toContain('ds-update-banner');
});
