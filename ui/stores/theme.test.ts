import { describe, expect, it, vi } from 'vitest';
import { THEME_KEY, ThemeStore, type ThemeEnv } from './theme.svelte';
import { FakeMedia } from '../testing/fake-media';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
  };
}

function setup(stored: string | null, systemDark: boolean, extra: Partial<ThemeEnv> = {}) {
  const storage = memoryStorage(stored === null ? {} : { [THEME_KEY]: stored });
  const media = new FakeMedia({ dark: systemDark });
  const root = document.createElement('html');
  const store = new ThemeStore({ storage, matchMedia: media.matchMedia, root, ...extra });
  return { storage, media, root, store };
}

describe('themeStore', () => {
  it.each([
    // stored, system dark → choice, dark attribute
    [null, true, 'system', 'dark'],
    [null, false, 'system', null],
    ['blue', true, 'system', 'dark'],
    ['light', true, 'light', null],
    ['dark', false, 'dark', 'dark'],
  ])('stored %s with system dark %s is %s', (stored, systemDark, choice, attr) => {
    const { store, root } = setup(stored, systemDark);
    expect(store.choice).toBe(choice);
    expect(root.getAttribute('data-theme')).toBe(attr);
    expect(store.isDark).toBe(attr === 'dark');
  });

  it('follows the desktop scheme live only while the choice is system', () => {
    const { store, media, root } = setup(null, true);
    media.set({ dark: false });
    expect([store.isDark, root.hasAttribute('data-theme')]).toEqual([false, false]);
    media.set({ dark: true });
    expect(root.getAttribute('data-theme')).toBe('dark');

    store.setChoice('light');
    media.set({ dark: false });
    media.set({ dark: true });
    expect([store.isDark, root.hasAttribute('data-theme')]).toEqual([false, false]);
  });

  it('stores a new choice and applies it; the current choice does nothing', () => {
    const setDark = vi.fn();
    const { store, storage, root } = setup(null, false, { bridge: () => ({ setDark }) });
    expect(setDark).toHaveBeenLastCalledWith(false);
    store.setChoice('dark');
    expect([storage.data.get(THEME_KEY), root.getAttribute('data-theme')]).toEqual(['dark', 'dark']);
    expect(setDark).toHaveBeenLastCalledWith(true);
    const calls = setDark.mock.calls.length;
    store.setChoice('dark');
    expect(setDark).toHaveBeenCalledTimes(calls);
  });

  it('adopts the vault theme only when it is one of the three', () => {
    const { store, storage } = setup('light', false);
    store.adoptFromVault('blue');
    store.adoptFromVault(null);
    expect([store.choice, storage.data.get(THEME_KEY)]).toEqual(['light', 'light']);
    store.adoptFromVault('dark');
    expect([store.choice, storage.data.get(THEME_KEY)]).toEqual(['dark', 'dark']);
  });

  it('survives storage that throws, and works without media queries', () => {
    const storage = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
    };
    const root = document.createElement('html');
    const store = new ThemeStore({ storage, root });
    expect([store.choice, store.isDark]).toEqual(['system', false]);
    expect(() => store.setChoice('dark')).not.toThrow();
    expect(root.getAttribute('data-theme')).toBe('dark');
  });
});

describe('the page theme store', () => {
  it('applies the stored theme to the document as soon as the module is evaluated', async () => {
    localStorage.setItem(THEME_KEY, 'dark');
    vi.resetModules();
    try {
      const { themeStore } = await import('./theme.svelte');
      expect(themeStore.choice).toBe('dark');
      expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    } finally {
      localStorage.removeItem(THEME_KEY);
      document.documentElement.removeAttribute('data-theme');
    }
  });
});
