import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, click, render } from '../testing/screen';
import { viewportStore } from '../stores/viewport.svelte';
import Sidebar from './Sidebar.svelte';

const categories = [
  { id: 'c1', label: 'Work', color: 'cat-red' },
  { id: 'c2', label: 'Home', color: 'cat-blue' },
  { id: 'c3', label: 'Empty', color: 'cat-teal' },
];

function props(over: Record<string, unknown> = {}) {
  return {
    open: false,
    view: 'all',
    setView: vi.fn(),
    counts: { all: 12, fav: 3, recent: 6, weak: 2, uncategorized: 4 },
    auditTotal: 5,
    categories,
    categoryCounts: new Map([
      ['c1', 5],
      ['c2', 3],
    ]),
    noteCounts: { all: 7, uncategorized: 2 },
    noteCategoryCounts: new Map([['c2', 5]]),
    onCmdK: vi.fn(),
    onOpenGen: vi.fn(),
    ...over,
  };
}

const rows = (root: HTMLElement) =>
  [...root.querySelectorAll<HTMLButtonElement>('.ds-side-item')].map((b) => [
    b.dataset.view,
    b.querySelector('.label')!.textContent,
    b.querySelector('.count')?.textContent ?? null,
  ]);

afterEach(() => {
  cleanup();
  viewportStore.wide = false;
  viewportStore.desktopWide = false;
});

describe('Sidebar', () => {
  it('lists the views with their counts, section by section', () => {
    const root = render(Sidebar, props());
    expect([...root.querySelectorAll('.ds-side-label')].map((l) => l.textContent)).toEqual(['Entries', 'Secret notes', 'Tools']);
    expect(rows(root)).toEqual([
      ['all', 'All entries', '12'],
      ['fav', 'Pinned', '3'],
      ['weak', 'Needs review', '2'],
      ['recent', 'Recent', '6'],
      // Every category, in the settings' order, 0 included.
      ['category:c1', 'Work', '5'],
      ['category:c2', 'Home', '3'],
      ['category:c3', 'Empty', '0'],
      ['category:none', 'Uncategorized', '4'],
      ['notes:all', 'All notes', '7'],
      // Only the categories that hold notes.
      ['notes:category:c2', 'Home', '5'],
      ['notes:category:none', 'Uncategorized', '2'],
      ['generator', 'Generator', 'Ctrl+G'],
      ['audit', 'Security audit', '5'],
      ['settings', 'Settings', null],
    ]);
    const dot = root.querySelector<HTMLElement>('[data-view="category:c1"] .cat-dot')!;
    expect(dot.style.getPropertyValue('--c')).toBe('var(--cat-red)');
  });

  it('leaves out the uncategorized items and the audit count while they are 0', () => {
    const root = render(
      Sidebar,
      props({
        counts: { all: 1, fav: 0, recent: 1, weak: 0, uncategorized: 0 },
        auditTotal: 0,
        noteCounts: { all: 0, uncategorized: 0 },
        noteCategoryCounts: new Map(),
      }),
    );
    const views = rows(root).map((r) => r[0]);
    expect(views).not.toContain('category:none');
    expect(views).not.toContain('notes:category:none');
    expect(views.filter((v) => v!.startsWith('notes:category:'))).toEqual([]);
    expect(rows(root).find((r) => r[0] === 'audit')).toEqual(['audit', 'Security audit', null]);
  });

  it.each(['all', 'category:c2', 'notes:category:c2', 'audit', 'settings'])('marks %s as the current view', (view) => {
    const root = render(Sidebar, props({ view }));
    const current = [...root.querySelectorAll<HTMLElement>('[aria-current="page"]')].map((b) => b.dataset.view);
    expect(current).toEqual([view]);
    expect([...root.querySelectorAll<HTMLElement>('.ds-side-item.on')].map((b) => b.dataset.view)).toEqual([view]);
  });

  it('reports the chosen view, and the generator item toggles the generator', () => {
    const p = props();
    const root = render(Sidebar, p);
    click(root.querySelector('[data-view="category:c3"]'));
    click(root.querySelector('[data-view="notes:all"]'));
    click(root.querySelector('[data-view="settings"]'));
    expect(p.setView.mock.calls).toEqual([['category:c3'], ['notes:all'], ['settings']]);
    const gen = root.querySelector<HTMLElement>('[data-view="generator"]')!;
    // The drawer knows its own toggle: a press on it is no click outside.
    expect(gen.hasAttribute('data-gen-toggle')).toBe(true);
    click(gen);
    expect(p.onOpenGen).toHaveBeenCalledTimes(1);
    expect(p.setView).toHaveBeenCalledTimes(3);
  });

  it('is a named navigation landmark', () => {
    viewportStore.wide = true;
    const root = render(Sidebar, props());
    const nav = root.querySelector<HTMLElement>('nav.ds-side')!;
    expect(nav.getAttribute('aria-label')).toBe('Sidebar');
    expect(nav.inert).toBe(false);
  });
});
