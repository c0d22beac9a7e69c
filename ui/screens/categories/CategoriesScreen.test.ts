import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../lib/platform/ipc', () => import('../../testing/ipcMock'));
import { ipcFake as fake } from '../../testing/ipcMock';
vi.mock('../../stores/nav.svelte', async (importOriginal) => {
  const real = await importOriginal<typeof import('../../stores/nav.svelte')>();
  return { ...real, navStore: new real.NavStore(null) };
});

import { flushSync } from 'svelte';
import type { Category, Entry, Note } from '../../lib/model/records';
import { categoryColors } from '../../lib/model/records';
import { FakeInvoke as Fake } from '../../testing/fake-invoke';
import { makeEntry } from '../../testing/entryFixtures';
import { button, cleanup, click, press, render, type } from '../../testing/screen';
import { unlockWith } from '../../testing/unlock';
import { navStore } from '../../stores/nav.svelte';
import { vaultStore } from '../../stores/vault.svelte';
import { saveDebounceMs } from '../../stores/saving.svelte';
import { newVaultPayload, type VaultPayload } from '../../lib/model/vault';
import { languageStore } from '../../stores/language.svelte';
import type { UiLanguage } from '../../lib/i18n/languages';
import { translate } from '../../lib/i18n/translate';
import CategoriesScreen from './CategoriesScreen.svelte';

let native: Fake;

const note = (id: string, cat: string | null): Note => ({ id, title: id, text: '', cat, created: 1, used: 1 });

async function show(entries: Entry[], categories: Category[], notes: Note[] = []): Promise<HTMLElement> {
  const payload = newVaultPayload();
  payload.entries = entries;
  payload.notes = notes;
  payload.settings.categories = categories;
  payload.settings.checkBreaches = false;
  await unlockWith(native, payload);
  await vi.advanceTimersByTimeAsync(0);
  navStore.go('home', null, { replace: true });
  navStore.go('settings');
  navStore.go('categories');
  native.calls = [];
  return render(CategoriesScreen);
}

/** Vault saves sent once the save delay has run out. */
async function savesAfterDelay(): Promise<number> {
  await vi.advanceTimersByTimeAsync(saveDebounceMs);
  return native.of('vault_save').length;
}

const lastSaved = () => native.of('vault_save').at(-1)!.args.data as VaultPayload;
const text = (el: Element | null) => el?.textContent?.replace(/\s+/g, ' ').trim() ?? null;
const rows = (root: HTMLElement) => [...root.querySelectorAll<HTMLElement>('[data-cat-id]')];
const row = (root: HTMLElement, id: string) => rows(root).find((r) => r.dataset.catId === id)!;
const byLabel = (root: ParentNode, label: string) => root.querySelector<HTMLElement>(`[aria-label="${label}"]`);

const work: Category = { id: 'c-work', label: 'Work', color: 'cat-red' };
const bank: Category = { id: 'c-bank', label: 'Banking', color: 'cat-green' };

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
});

afterEach(async () => {
  cleanup();
  if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
  flushSync();
  vi.useRealTimers();
});

describe('categories screen', () => {
  it('with no category shows the empty card until the create card opens; adds the trimmed label', async () => {
    const root = await show([], []);
    expect(text(root.querySelector('[data-empty]'))).toBe('No categories yet. Add one to group your entries.');
    click(button(root, 'Add a category'));
    expect(root.querySelector('[data-empty]')).toBeNull();
    expect(root.querySelector('[data-category-list]')?.children).toHaveLength(0);
    const card = root.querySelector<HTMLElement>('[data-create-card]')!;
    const input = card.querySelector('input')!;
    expect(document.activeElement).toBe(input);
    expect(card.getAttribute('aria-labelledby')).toBe(card.querySelector('h2')!.id);

    // Blank: neither the button nor Enter adds.
    type(input, '   ');
    expect(button(card, 'Add').disabled).toBe(true);
    press(input, 'Enter');
    expect(vaultStore.settings.categories).toHaveLength(0);

    type(input, '  Banking  ');
    press(input, 'Enter');
    expect(vaultStore.settings.categories.map((c) => c.label)).toEqual(['Banking']);
    expect(root.querySelector('[data-create-card]')).toBeNull();
    expect(document.activeElement).toBe(button(root, 'Add a category'));
    expect(text(rows(root)[0].querySelector('[data-count]'))).toBe('0 entries');
    expect(await savesAfterDelay()).toBe(1);
  });

  it('create card: the 12 swatches by colour name, the chosen one marked without a check; Escape closes', async () => {
    const root = await show([], [work]);
    click(button(root, 'Add a category'));
    const card = root.querySelector<HTMLElement>('[data-create-card]')!;
    const swatches = [...card.querySelectorAll<HTMLButtonElement>('.swatch')];
    expect(swatches.map((s) => s.getAttribute('aria-label'))).toEqual([...categoryColors]);
    expect(swatches.filter((s) => s.classList.contains('on'))).toHaveLength(1);
    click(byLabel(card, 'cat-teal'));
    expect(byLabel(card, 'cat-teal')!.classList.contains('on')).toBe(true);
    expect(byLabel(card, 'cat-teal')!.getAttribute('aria-pressed')).toBe('true');
    expect(card.querySelector('.swatch svg')).toBeNull();
    press(card.querySelector('input'), 'Escape');
    expect(root.querySelector('[data-create-card]')).toBeNull();
    expect(vaultStore.settings.categories).toHaveLength(1);

    // Two with the same label stay two categories.
    for (let i = 0; i < 2; i++) {
      click(button(root, 'Add a category'));
      click(byLabel(root, 'cat-teal'));
      type(root.querySelector('[data-create-card] input'), 'Work');
      click(button(root.querySelector('[data-create-card]')!, 'Add'));
    }
    const all = vaultStore.settings.categories;
    expect(all.map((c) => [c.label, c.color])).toEqual([
      ['Work', 'cat-red'],
      ['Work', 'cat-teal'],
      ['Work', 'cat-teal'],
    ]);
    expect(new Set(all.map((c) => c.id)).size).toBe(3);
  });

  it('count lines and confirmations name notes only when some note carries the category', async () => {
    const entries = [makeEntry({ cat: 'c-work' }), makeEntry({ cat: 'c-bank' }), makeEntry({ cat: 'c-bank' })];
    const root = await show(entries, [work, bank], [note('n1', 'c-work')]);
    expect(rows(root).map((r) => text(r.querySelector('[data-count]')))).toEqual(['1 entry · 1 note', '2 entries']);
    click(byLabel(row(root, 'c-work'), 'Delete category Work'));
    expect(text(row(root, 'c-work').querySelector('.confirm-line'))).toBe('1 entry and 1 note will become uncategorized.');
    click(byLabel(row(root, 'c-bank'), 'Delete category Banking'));
    // One confirming id: the first row is plain again.
    expect(row(root, 'c-work').querySelector('[data-confirm]')).toBeNull();
    expect(text(row(root, 'c-bank').querySelector('.confirm-line'))).toBe('2 entries will become uncategorized.');

    // Counts follow the vault.
    click(button(row(root, 'c-bank'), 'Cancel'));
    vaultStore.update(entries[0].id, { cat: 'c-bank' });
    flushSync();
    expect(rows(root).map((r) => text(r.querySelector('[data-count]')))).toEqual(['0 entries · 1 note', '3 entries']);
  });

  it.each([
    ['en', 1, 1, '1 entry · 1 note', '1 entry and 1 note will become uncategorized.'],
    ['en', 2, 3, '2 entries · 3 notes', '2 entries and 3 notes will become uncategorized.'],
    ['ru', 1, 2, '1 запись · 2 заметки', '1 запись и 2 заметки останутся без категории.'],
    ['ru', 5, 21, '5 записей · 21 заметка', '5 записей и 21 заметка останутся без категории.'],
  ])('%s: %i entries and %i notes each take their own plural form', async (lang, e, n, count, confirm) => {
    languageStore.setLang(lang as UiLanguage);
    try {
      const entries = Array.from({ length: e }, () => makeEntry({ cat: 'c-work' }));
      const notes = Array.from({ length: n }, (_, i) => note(`n${i}`, 'c-work'));
      const root = await show(entries, [work], notes);
      expect(text(row(root, 'c-work').querySelector('[data-count]'))).toBe(count);
      click(byLabel(row(root, 'c-work'), translate('categories.delete.aria', { label: 'Work' })));
      expect(text(row(root, 'c-work').querySelector('.confirm-line'))).toBe(confirm);
    } finally {
      languageStore.setLang('en');
    }
  });

  it('deleting a category of three entries leaves them uncategorized, in place, with their last use', async () => {
    const entries = [
      makeEntry({ name: 'A', cat: 'c-bank', used: 30 }),
      makeEntry({ name: 'B', cat: null, used: 20 }),
      makeEntry({ name: 'C', cat: 'c-bank', used: 10 }),
      makeEntry({ name: 'D', cat: 'c-bank', used: 5 }),
    ];
    const root = await show(entries, [work, bank], [note('n1', 'c-work')]);
    const remover = byLabel(row(root, 'c-bank'), 'Delete category Banking')!;
    click(remover);
    const confirm = row(root, 'c-bank').querySelector<HTMLElement>('[data-confirm]')!;
    expect(text(confirm.querySelector('.confirm-line'))).toBe('3 entries will become uncategorized.');
    expect(document.getElementById(confirm.getAttribute('aria-labelledby')!)?.textContent).toBe('Banking');
    expect(document.activeElement).toBe(button(confirm, 'Cancel'));
    click(button(confirm, 'Cancel'));
    await vi.advanceTimersByTimeAsync(0);
    expect(document.activeElement).toBe(byLabel(row(root, 'c-bank'), 'Delete category Banking'));
    expect(vaultStore.settings.categories).toHaveLength(2);

    click(byLabel(row(root, 'c-bank'), 'Delete category Banking'));
    click(button(row(root, 'c-bank'), 'Delete'));
    expect(rows(root).map((r) => r.dataset.catId)).toEqual(['c-work']);
    expect(vaultStore.entries.map((e) => [e.name, e.cat, e.used])).toEqual([
      ['A', null, 30],
      ['B', null, 20],
      ['C', null, 10],
      ['D', null, 5],
    ]);
    expect(vaultStore.notes[0].cat).toBe('c-work');
    expect(await savesAfterDelay()).toBe(1);
    expect(lastSaved().settings.categories.map((c) => c.id)).toEqual(['c-work']);
  });

  it('deleting a category of notes leaves them without a category', async () => {
    const root = await show([makeEntry({ cat: 'c-work' })], [work], [note('n1', 'c-work'), note('n2', 'c-work'), note('n3', null)]);
    click(byLabel(root, 'Delete category Work'));
    expect(text(root.querySelector('.confirm-line'))).toBe('1 entry and 2 notes will become uncategorized.');
    click(button(root.querySelector('[data-confirm]')!, 'Delete'));
    expect(vaultStore.notes.map((n) => n.cat)).toEqual([null, null, null]);
    expect(root.querySelector('[data-empty]')).not.toBeNull();
  });

  it('edits one row at a time: loads the fields, saves trimmed, and an unchanged save writes nothing', async () => {
    const root = await show([], [work, bank]);
    click(byLabel(row(root, 'c-work'), 'Edit category Work'));
    const panel = () => row(root, 'c-work').querySelector<HTMLElement>('[data-edit-panel]');
    const input = panel()!.querySelector('input')!;
    expect(input.value).toBe('Work');
    expect(document.activeElement).toBe(input);
    expect(panel()!.querySelector('.swatch.on')?.getAttribute('aria-label')).toBe('cat-red');
    expect(panel()!.querySelector('.swatch.on svg')).not.toBeNull();
    expect(text(panel()!.querySelector('.preview'))).toBe('Work');

    // Unchanged: nothing scheduled, nothing written.
    click(button(panel()!, 'Save'));
    expect(panel()).toBeNull();
    expect(vaultStore.savePending).toBe(false);
    expect(await savesAfterDelay()).toBe(0);
    expect(document.activeElement).toBe(byLabel(row(root, 'c-work'), 'Edit category Work'));

    // One editing id.
    click(byLabel(row(root, 'c-work'), 'Edit category Work'));
    click(byLabel(row(root, 'c-bank'), 'Edit category Banking'));
    expect(panel()).toBeNull();
    const other = row(root, 'c-bank').querySelector<HTMLElement>('[data-edit-panel]')!;
    type(other.querySelector('input'), '   ');
    expect(text(other.querySelector('.preview'))).toBe('e.g. Banking');
    expect(button(other, 'Save').disabled).toBe(true);
    press(other.querySelector('input'), 'Enter');
    expect(other.isConnected).toBe(true);
    type(other.querySelector('input'), '  Bank  ');
    click(byLabel(other, 'cat-indigo'));
    press(other.querySelector('input'), 'Enter');
    expect(vaultStore.settings.categories).toEqual([work, { id: 'c-bank', label: 'Bank', color: 'cat-indigo' }]);
    expect(await savesAfterDelay()).toBe(1);

    // Escape cancels without saving.
    click(byLabel(row(root, 'c-work'), 'Edit category Work'));
    type(panel()!.querySelector('input'), 'Other');
    press(panel()!.querySelector('input'), 'Escape');
    expect(panel()).toBeNull();
    expect(vaultStore.settings.categories[0].label).toBe('Work');
  });

  it('an edit panel and a deletion confirmation on two rows stay open together', async () => {
    const root = await show([], [work, bank]);
    click(byLabel(row(root, 'c-bank'), 'Delete category Banking'));
    click(byLabel(row(root, 'c-work'), 'Edit category Work'));
    expect(row(root, 'c-work').querySelector('[data-edit-panel]')).not.toBeNull();
    expect(row(root, 'c-bank').querySelector('[data-confirm]')).not.toBeNull();
    click(button(row(root, 'c-bank'), 'Delete'));
    expect(row(root, 'c-work').querySelector('[data-edit-panel]')).not.toBeNull();
  });

  it('the back button steps back to the settings', async () => {
    const root = await show([], []);
    click(root.querySelector('.nav-back'));
    await vi.advanceTimersByTimeAsync(0);
    expect(navStore.screen).toBe('settings');
  });
});
