import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import TabBar from './TabBar.svelte';
import { navStore } from '../../stores/nav.svelte';
import { setCurrentLanguage } from '../../lib/i18n/current.svelte';
import { uiLanguageCodes } from '../../lib/i18n/languages';

let app: ReturnType<typeof mount> | undefined;

function render(active: string): HTMLElement {
  const target = document.body.appendChild(document.createElement('div'));
  app = mount(TabBar, { target, props: { active } });
  flushSync();
  return target;
}

const buttons = (root: HTMLElement) => [...root.querySelectorAll<HTMLButtonElement>('.tab-wrap button')];

afterEach(() => {
  setCurrentLanguage('en');
  if (app) unmount(app);
  app = undefined;
  document.body.replaceChildren();
  vi.restoreAllMocks();
});

describe('TabBar', () => {
  it('shows four tabs around the add button and highlights the active one', () => {
    const root = render('list');
    const all = buttons(root);
    expect(all.map((b) => b.textContent!.trim())).toEqual(['VAULT', 'BROWSE', '', 'GENERATE', 'SETTINGS']);
    expect(all.map((b) => b.classList.contains('on'))).toEqual([false, true, false, false, false]);
    expect(all[1].getAttribute('aria-current')).toBe('page');
    expect(all.every((b) => b.querySelector('svg')?.getAttribute('width') === '20')).toBe(true);
  });

  it('goes to the tab pressed, entering the generator without a pick function', () => {
    const go = vi.spyOn(navStore, 'go');
    const open = vi.spyOn(navStore, 'openGenerator');
    const all = buttons(render('home'));
    for (const i of [0, 1, 3, 4]) all[i].click();
    expect(go.mock.calls).toEqual([['home'], ['list'], ['gen'], ['settings']]);
    expect(open).not.toHaveBeenCalled();
  });

  it('adds a note on the notes screen and an entry everywhere else, following the screen live', () => {
    navStore.go('home', null, { replace: true });
    const root = render('home');
    const add = () => root.querySelector<HTMLButtonElement>('.add')!;
    expect(add().getAttribute('aria-label')).toBe('New folder');

    navStore.go('notes');
    flushSync();
    expect(add().getAttribute('aria-label')).toBe('New note');
    add().click();
    expect(navStore.screen).toBe('new-note');

    navStore.go('list');
    flushSync();
    expect(add().getAttribute('aria-label')).toBe('New folder');
    add().click();
    expect(navStore.screen).toBe('new');
  });

  // Long labels carry soft hyphens, format characters a name from the label
  // passes over; a separate aria-label would differ from the visible text.
  it.each(uiLanguageCodes)('%s: a tab is named by its label itself', (code) => {
    setCurrentLanguage(code);
    const tabs = buttons(render('home')).filter((b) => b.classList.contains('tab'));
    expect(tabs.map((b) => b.getAttribute('aria-label'))).toEqual([null, null, null, null]);
    expect(tabs.every((b) => b.querySelector('.label')!.textContent!.replaceAll('\u00AD', '').trim() !== '')).toBe(true);
  });
});
