import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { flushSync } from 'svelte';
import type { Entry } from '../../lib/model/records';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { makeEntry, unlockWith } from '../../testing/entryFixtures';
import { button, cleanup, click, press, render, type } from '../../testing/screen';
import { accessibilityStore } from '../../stores/accessibility.svelte';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import EntryListScreen from './EntryListScreen.svelte';

let native: Fake;

beforeEach(() => {
  native = new Fake();
  fake.current = native;
  navStore.go('home', null, { replace: true });
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
});

async function show(entries: Entry[], categories = [] as { id: string; label: string; color: string }[]) {
  await unlockWith(native, entries, categories);
  navStore.go('list');
  return render(EntryListScreen);
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const rowNames = (root: HTMLElement) => [...root.querySelectorAll('.entry-row .name-text')].map((n) => n.textContent);
const groupIds = (root: HTMLElement) => [...root.querySelectorAll('section.group')].map((s) => s.id);
const search = (root: HTMLElement) => root.querySelector('.search input') as HTMLInputElement;
const counter = (root: HTMLElement) => text(root.querySelector('.counter'));
const catPills = (root: HTMLElement) => [...root.querySelectorAll('.cats .cat')].map(text);

describe('EntryListScreen', () => {
  it('shows an empty vault without a category row', async () => {
    const root = await show([]);
    expect(text(root.querySelector('.empty'))).toBe('No credentials');
    expect(counter(root)).toBe('0 of 0 credentials');
    expect(root.querySelector('.cats')).toBeNull();
  });

  it('shows the category row with the two pills when only uncategorised entries exist', async () => {
    const root = await show([makeEntry({ name: 'a' })]);
    expect(catPills(root)).toEqual(['All categories', 'Uncategorized']);
  });

  it('filters by category, with the pill tinted by its colour', async () => {
    const cats = [{ id: 'c1', label: 'Work', color: 'cat-red' }];
    const root = await show([makeEntry({ name: 'one', cat: 'c1' }), makeEntry({ name: 'two' })], cats);
    expect(catPills(root)).toEqual(['All categories', 'Work', 'Uncategorized']);
    const work = root.querySelectorAll('.cats .cat')[1] as HTMLElement;
    expect(work.style.getPropertyValue('--c')).toBe('var(--cat-red)');
    click(work);
    expect([rowNames(root), work.classList.contains('on')]).toEqual([['one'], true]);
    click(button(root, 'Uncategorized'));
    expect(rowNames(root)).toEqual(['two']);
    expect(counter(root)).toBe('1 of 2 credentials');
  });

  it('finds a card by four digits, also typed in two pairs, and an environment set by a variable name only', async () => {
    const root = await show([
      makeEntry({ name: 'Visa', type: 'card', cardNumber: '4111222233334444' }),
      makeEntry({ name: 'Deploy', type: 'env', envText: 'API_KEY=hunter2\n' }),
      makeEntry({ name: 'Mail', user: 'me' }),
    ]);
    type(search(root), '3333');
    expect(rowNames(root)).toEqual(['Visa']);
    expect(text(root.querySelector('.entry-row .sub'))).toBe('•••• 4444');
    type(search(root), '33 33');
    expect(rowNames(root)).toEqual(['Visa']);
    type(search(root), 'api_key');
    expect(rowNames(root)).toEqual(['Deploy']);
    // A value is not searched (and a query without digits never matches a card number).
    type(search(root), 'hunter');
    expect(rowNames(root)).toEqual([]);
    expect(root.querySelector('.empty')!.innerHTML).toContain('<br>');
    expect(text(root.querySelector('.empty'))).toBe('No matches for "hunter"');
    click(button(root, 'clear'));
    expect([search(root).value, rowNames(root).length, root.querySelector('.clear')]).toEqual(['', 3, null]);
  });

  it('keeps every entry and offers "clear" for a query of blanks', async () => {
    const root = await show([makeEntry({ name: 'a' }), makeEntry({ name: 'b' })]);
    type(search(root), '   ');
    expect([rowNames(root).length, text(root.querySelector('.clear'))]).toEqual([2, 'clear']);
  });

  it.each([
    ['Pinned', 'No pinned credentials'],
    ['Needs review', 'No credentials need review'],
  ])('view %s with a query matching nothing says %j', async (seg, message) => {
    const root = await show([makeEntry({ name: 'a', fav: true, password: 'p', strength: 'weak' })]);
    click(button(root, seg));
    type(search(root), 'zzz');
    expect(text(root.querySelector('.empty'))).toBe(message);
  });

  it('lists stored "mid" and "weak" under Needs review with their marks, never an empty password', async () => {
    const root = await show([
      makeEntry({ name: 'mid', password: 'p', strength: 'mid' }),
      makeEntry({ name: 'weak', password: 'p', strength: 'weak' }),
      makeEntry({ name: 'empty', password: '', strength: 'weak' }),
      makeEntry({ name: 'good', password: 'p', strength: 'good' }),
    ]);
    expect(root.querySelectorAll('.mid-dot, .weak-tag')).toHaveLength(2);
    click(button(root, 'Needs review'));
    expect(button(root, 'Needs review').classList.contains('on')).toBe(true);
    const rows = [...root.querySelectorAll('.entry-row')];
    expect(
      rows.map((r) => [text(r.querySelector('.name-text')), !!r.querySelector('.mid-dot'), text(r.querySelector('.weak-tag'))]),
    ).toEqual([
      ['mid', true, null],
      ['weak', false, 'weak'],
    ]);
  });

  it('groups by first letter in stored order, with ids, dividers and the index', async () => {
    const root = await show(
      ['apple', 'élan', 'Apple', '7up', 'beta', 'ßig'].map((name) => makeEntry({ name })).concat([makeEntry({ name: '' })]),
    );
    const ids = groupIds(root);
    expect(new Set(ids)).toEqual(new Set(['L-A', 'L-É', 'L-7', 'L-B', 'L-SS', 'L-?']));
    const a = root.querySelector('#L-A')!;
    expect(text(a.querySelector('.letter-stick'))).toBe('A');
    expect(
      [...a.querySelectorAll('.entry-row')].map((r) => [text(r.querySelector('.name-text')), r.classList.contains('divided')]),
    ).toEqual([
      ['apple', false],
      ['Apple', true],
    ]);
    const active = [...root.querySelectorAll('.azindex .active')].map((l) => l.textContent);
    expect(active).toEqual(['A', 'B']);
  });

  it('opens an entry by click, Enter or Space, and leaves by the bar', async () => {
    const entries = [makeEntry({ name: 'a' })];
    for (const how of ['click', 'Enter', ' '] as const) {
      const root = await show(entries);
      const row = root.querySelector('.entry-row')!;
      if (how === 'click') click(row);
      else press(row, how);
      expect([navStore.screen, navStore.item?.id]).toEqual(['detail', entries[0].id]);
      cleanup();
      await vaultStore.lock({ discardUnsaved: true });
    }
    const root = await show(entries);
    click(root.querySelector('[aria-label="New entry"]'));
    expect(navStore.screen).toBe('new');
    navStore.go('list');
    click(button(root, 'Notes'));
    expect(navStore.screen).toBe('notes');
  });

  describe('at 10,000 entries', () => {
    const many = () =>
      Array.from({ length: 10_000 }, (_, i) =>
        makeEntry({ name: `${String.fromCharCode(65 + (i % 26))}site ${i}`, user: `user${i}@mail.org`, url: `site${i}.example` }),
      );

    it('draws a bounded number of rows and reaches a far group from the index', async () => {
      const root = await show(many());
      const scroller = root.querySelector('.list-scroll') as HTMLElement;
      expect(root.querySelectorAll('.entry-row').length).toBeLessThan(60);
      expect(root.querySelector('#L-Z')).toBeNull();
      const scrollTo = vi.fn();
      scroller.scrollTo = scrollTo as never;
      const z = [...root.querySelectorAll('.azindex span')].find((l) => l.textContent === 'Z')!;
      press(z, 'Enter');
      expect(root.querySelector('#L-Z .letter-stick')).not.toBeNull();
      expect(root.querySelectorAll('.entry-row').length).toBeLessThan(60);
      const top = scrollTo.mock.calls[0][0].top;
      // Before Z: A to P with 385 rows, Q to Y with 384, rows of 64 px, each group with its 34 px header.
      expect(scrollTo.mock.calls).toEqual([[{ top: 25 * 34 + (16 * 385 + 9 * 384) * 64, behavior: 'smooth' }]]);
      // Scrolling near the end draws the last rows.
      scroller.scrollTop = top + 383 * 64;
      scroller.dispatchEvent(new Event('scroll'));
      flushSync();
      expect(rowNames(root)).toContain('Zsite 9983');
    });

    it('scrolls the title, search and filters away with the rows, which start under them', async () => {
      // The top is 300 px high as drawn; the rows keep their 64 px and the headers their 34.
      const height = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockImplementation(function (this: HTMLElement) {
        return this.classList.contains('top') ? 300 : 0;
      });
      try {
        const root = await show(many());
        flushSync();
        const scroller = root.querySelector('.list-scroll') as HTMLElement;
        expect(scroller.contains(search(root))).toBe(true);
        expect(scroller.contains(root.querySelector('.seg'))).toBe(true);

        // A holds 385 rows (the names Asite 0, Asite 26, …): scrolled past the top and 100 of them.
        scroller.scrollTop = 300 + 34 + 100 * 64;
        scroller.dispatchEvent(new Event('scroll'));
        flushSync();
        expect(rowNames(root)).toContain('Asite 2496');
        expect(rowNames(root)).toContain('Asite 2600');

        const scrollTo = vi.fn();
        scroller.scrollTo = scrollTo as never;
        press(
          [...root.querySelectorAll('.azindex span')].find((l) => l.textContent === 'B')!,
          'Enter',
        );
        expect(scrollTo.mock.calls).toEqual([[{ top: 300 + 34 + 385 * 64, behavior: 'smooth' }]]);

        // A new search starts the rows at their top and keeps the search field in view.
        type(search(root), 'site 1');
        expect(scroller.scrollTop).toBe(300);
      } finally {
        height.mockRestore();
      }
    });

    it('measures rows once, and again when the text scale changes, not on every keystroke', async () => {
      // Heights as drawn: rows of 80 px and headers of 40 px at scale 1, growing with the scale.
      let reads = 0;
      const rect = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
        reads++;
        const base = this.classList.contains('entry-row') ? 80 : this.classList.contains('letter-stick') ? 40 : 0;
        return { height: base * accessibilityStore.textScale } as DOMRect;
      });
      try {
        const root = await show(many());
        flushSync();
        const afterMount = reads;
        for (const q of ['s', 'si', 'sit']) type(search(root), q);
        expect(reads).toBe(afterMount);
        type(search(root), '');
        const scrollTo = vi.fn();
        (root.querySelector('.list-scroll') as HTMLElement).scrollTo = scrollTo as never;
        const jumpToB = () =>
          press(
            [...root.querySelectorAll('.azindex span')].find((l) => l.textContent === 'B')!,
            'Enter',
          );
        jumpToB();
        accessibilityStore.setTextScale(1.2);
        flushSync();
        jumpToB();
        // A holds 385 rows.
        expect(scrollTo.mock.calls.map((c) => c[0].top)).toEqual([40 + 385 * 80, 48 + 385 * 96]);
      } finally {
        rect.mockRestore();
        accessibilityStore.reset();
      }
    });

    it('filters on a keystroke', async () => {
      const root = await show(many());
      const input = search(root);
      const times: number[] = [];
      for (const q of ['s', 'si', 'site 99', 'site 999']) {
        const t0 = performance.now();
        type(input, q);
        times.push(performance.now() - t0);
      }
      expect(counter(root)).toBe('11 of 10000 credentials');
      console.info(`search keystrokes over 10,000 entries (ms): ${times.map((t) => t.toFixed(1)).join(', ')}`);
    });
  });
});
