import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';

import { flushSync } from 'svelte';
import type { Category, Note } from '../../lib/model/records';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { button, cleanup, click, press, render, type } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import { accessibilityStore } from '../../stores/accessibility.svelte';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { newVaultPayload } from '../../lib/model/vault';
import NotesListScreen from './NotesListScreen.svelte';

let native: Fake;
let next = 0;

const note = (title: string, cat: string | null = null, text = ''): Note => ({
  id: `n${++next}`,
  title,
  text,
  cat,
  created: 1,
  used: 1,
});

beforeEach(() => {
  native = new Fake();
  fake.current = native;
  navStore.go('home', null, { replace: true });
});

afterEach(async () => {
  cleanup();
  accessibilityStore.reset();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
});

async function show(notes: Note[], categories: Category[] = []) {
  const payload = newVaultPayload();
  payload.notes = notes;
  payload.settings.categories = categories;
  payload.settings.checkBreaches = false;
  await unlockWith(native, payload);
  navStore.go('notes');
  return render(NotesListScreen);
}

const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const titles = (root: HTMLElement) => [...root.querySelectorAll('.note-row .title')].map((n) => n.textContent);
const groupIds = (root: HTMLElement) => [...root.querySelectorAll('section.group')].map((s) => s.id);
const search = (root: HTMLElement) => root.querySelector('.search input') as HTMLInputElement;
const counter = (root: HTMLElement) => text(root.querySelector('.counter'));
const pills = (root: HTMLElement) => [...root.querySelectorAll('.cats .cat')].map(text);
const index = (root: HTMLElement, key: string) => [...root.querySelectorAll('.azindex span')].find((l) => l.textContent === key)!;

const cats: Category[] = [{ id: 'c1', label: 'Money', color: 'cat-green' }];

describe('NotesListScreen', () => {
  it('an empty vault without categories: no category row, the empty message', async () => {
    const root = await show([]);
    expect(text(root.querySelector('.empty'))).toBe('No notes yet');
    expect(counter(root)).toBe('0 of 0 notes');
    expect(root.querySelector('.cats')).toBeNull();
  });

  it('notes without categories still show the row with "All categories" and "Uncategorized"', async () => {
    const root = await show([note('a')]);
    expect(pills(root)).toEqual(['All categories', 'Uncategorized']);
  });

  it('groups by first letter with "#" first and sorts by title inside a group', async () => {
    const root = await show([note('beta'), note('Alpha'), note('9 lives'), note('apple'), note('Élan'), note('!x'), note('')]);
    expect(groupIds(root)).toEqual(['NL-#', 'NL-A', 'NL-B']);
    expect(titles(root).slice(-3)).toEqual(['Alpha', 'apple', 'beta']);
    expect(titles(root)).toContain('Untitled note');
    const active = [...root.querySelectorAll('.azindex span.active')].map((s) => s.textContent);
    expect(active).toEqual(['A', 'B', '#']);
    expect(root.querySelectorAll('.azindex span')).toHaveLength(27);
  });

  it('searches titles only, trimmed; blanks keep everything and offer "clear"', async () => {
    const root = await show([note('Bank PIN', null, 'secret words'), note('Wifi')]);
    type(search(root), 'secret');
    expect(text(root.querySelector('.empty'))).toBe('No matches for "secret"');
    expect(counter(root)).toBe('0 of 2 notes');
    type(search(root), '   ');
    expect(titles(root)).toEqual(['Bank PIN', 'Wifi']);
    type(search(root), ' pin ');
    expect(titles(root)).toEqual(['Bank PIN']);
    click(button(root, 'clear'));
    expect(search(root).value).toBe('');
    expect(counter(root)).toBe('2 of 2 notes');
  });

  it('filters by category and by "Uncategorized"; the chip shows the category', async () => {
    const root = await show([note('Bank', 'c1'), note('Wifi')], cats);
    expect(pills(root)).toEqual(['All categories', 'Money', 'Uncategorized']);
    expect(text(root.querySelector('.note-row .cat-chip'))).toBe('Money');
    click(button(root, 'Money'));
    expect(titles(root)).toEqual(['Bank']);
    click(button(root, 'Uncategorized'));
    expect(titles(root)).toEqual(['Wifi']);
    expect(counter(root)).toBe('1 of 2 notes');
  });

  it('opens a note on click and on Enter or Space', async () => {
    const root = await show([note('Bank'), note('Wifi')]);
    const rows = [...root.querySelectorAll('.note-row')];
    click(rows[0]);
    expect([navStore.screen, (navStore.item as Note).title]).toEqual(['note-detail', 'Bank']);
    for (const key of ['Enter', ' ']) {
      navStore.go('notes');
      press(rows[1], key);
      expect([navStore.screen, (navStore.item as Note).title]).toEqual(['note-detail', 'Wifi']);
    }
  });

  it('the top bar opens a new note; the kind toggle opens the entry list', async () => {
    const root = await show([]);
    click(root.querySelector('button[aria-label="New note"]'));
    expect(navStore.screen).toBe('new-note');
    navStore.go('notes');
    click(root.querySelector('.kind-toggle button'));
    expect(navStore.screen).toBe('list');
  });

  it.each([
    [false, 'smooth'],
    [true, 'instant'],
  ])('the index scrolls to its group (reduced motion %s: %s); a key without a group does nothing', async (reduce, behavior) => {
    accessibilityStore.setReduceMotion(reduce);
    const root = await show([note('Alpha'), note('Beta')]);
    const scrollTo = vi.fn();
    (root.querySelector('.list-scroll') as HTMLElement).scrollTo = scrollTo as never;
    click(index(root, 'B'));
    press(index(root, 'Q'), 'Enter');
    // One header of 34 px and one row of 64 px above B.
    expect(scrollTo.mock.calls).toEqual([[{ top: 34 + 64, behavior }]]);
  });

  it('at 2,000 notes draws a bounded number of rows and reaches a far group from the index', async () => {
    const many = Array.from({ length: 2000 }, (_, i) => note(`${String.fromCharCode(65 + (i % 26))}note ${i}`));
    const root = await show(many);
    expect(root.querySelectorAll('.note-row').length).toBeLessThan(40);
    expect(root.querySelector('#NL-Z')).toBeNull();
    const scroller = root.querySelector('.list-scroll') as HTMLElement;
    scroller.scrollTo = vi.fn() as never;
    click(index(root, 'Z'));
    flushSync();
    expect(root.querySelector('#NL-Z .letter-stick')).not.toBeNull();
    expect(root.querySelectorAll('.note-row').length).toBeLessThan(40);
  });
});
