import { describe, expect, it, vi } from 'vitest';
import { LANG_KEY, LanguageStore } from './language.svelte';

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    writes: 0,
    getItem(k: string) {
      return data.get(k) ?? null;
    },
    setItem(k: string, v: string) {
      this.writes++;
      data.set(k, v);
    },
  };
}

const brokenStorage = {
  getItem(): string | null {
    throw new Error('denied');
  },
  setItem(): void {
    throw new Error('denied');
  },
};

function setup(stored: string | null, languages: string[]) {
  const storage = memoryStorage(stored === null ? {} : { [LANG_KEY]: stored });
  const root = document.createElement('html');
  const store = new LanguageStore({ storage, languages: () => languages, root });
  return { storage, root, store };
}

describe('languageStore start', () => {
  it.each([
    // stored, browser languages → language
    [null, ['pt-BR', 'en'], 'pt'],
    ['de', ['pt-BR', 'en'], 'de'],
    ['it', ['FR-ca'], 'fr'],
    [null, ['', 'it-IT', 'sv-SE'], 'sv'],
    [null, ['ja', 'zh-TW'], 'en'],
    [null, [], 'en'],
  ])('stored %s with browser %j starts in %s', (stored, languages, lang) => {
    const { store, root, storage } = setup(stored, languages);
    expect(store.lang).toBe(lang);
    expect(root.getAttribute('lang')).toBe(lang);
    // A language taken from the browser is not written back.
    expect(storage.writes).toBe(0);
  });

  it('treats unreadable storage as no choice', () => {
    const store = new LanguageStore({ storage: brokenStorage, languages: () => ['ru-RU'] });
    expect(store.lang).toBe('ru');
  });
});

describe('setLang and cycleLang', () => {
  it('stores a new language and applies it to the root and listeners', () => {
    const { store, root, storage } = setup(null, ['en']);
    const seen: string[] = [];
    store.onApply((lang) => seen.push(lang));
    store.setLang('fr');
    expect([store.lang, root.getAttribute('lang'), storage.data.get(LANG_KEY)]).toEqual(['fr', 'fr', 'fr']);
    store.lang = 'es';
    expect([store.lang, storage.data.get(LANG_KEY)]).toEqual(['es', 'es']);
    expect(seen).toEqual(['en', 'fr', 'es']);
  });

  it('ignores unknown codes and the current language', () => {
    const { store, storage } = setup(null, ['de']);
    store.setLang('it');
    store.setLang('de');
    expect([store.lang, storage.writes]).toEqual(['de', 0]);
  });

  it('still switches when storage refuses the write', () => {
    const store = new LanguageStore({ storage: brokenStorage });
    store.setLang('sv');
    expect(store.lang).toBe('sv');
  });

  it('cycles in picker order and wraps from Russian to English', () => {
    const { store } = setup(null, ['en']);
    const order = [store.lang];
    for (let i = 0; i < 7; i++) {
      store.cycleLang();
      order.push(store.lang);
    }
    expect(order).toEqual(['en', 'fr', 'es', 'pt', 'sv', 'de', 'ru', 'en']);
  });

  it('stops calling a listener once unsubscribed', () => {
    const { store } = setup(null, ['en']);
    const seen: string[] = [];
    const off = store.onApply((lang) => seen.push(lang));
    off();
    store.setLang('ru');
    expect(seen).toEqual(['en']);
  });
});

describe('a language whose table is not loaded yet', () => {
  // Tables that arrive when the test says so; English is always there.
  function slowTables() {
    const loaded = new Set<string>(['en']);
    const pending = new Map<string, { resolve: () => void; reject: (e: Error) => void }>();
    return {
      loaded,
      has: (code: string) => loaded.has(code),
      load: (code: string) =>
        new Promise<void>((resolve, reject) => {
          pending.set(code, {
            resolve: () => {
              loaded.add(code);
              resolve();
            },
            reject,
          });
        }),
      arrive: async (code: string) => {
        pending.get(code)!.resolve();
        await Promise.resolve();
        await Promise.resolve();
      },
      fail: async (code: string) => {
        pending.get(code)!.reject(new Error('chunk missing'));
        await Promise.resolve();
        await Promise.resolve();
      },
    };
  }

  function slowSetup(stored: string | null = null) {
    const storage = memoryStorage(stored === null ? {} : { [LANG_KEY]: stored });
    const root = document.createElement('html');
    const tables = slowTables();
    const store = new LanguageStore({ storage, languages: () => ['en'], root, tables });
    const seen: string[] = [];
    store.onApply((lang) => seen.push(lang));
    const state = () => [store.lang, root.getAttribute('lang'), storage.data.get(LANG_KEY) ?? null];
    return { store, tables, seen, state, storage };
  }

  it('keeps the language shown until the table is in place, then switches everything at once', async () => {
    const { store, tables, seen, state } = slowSetup();
    store.setLang('de');
    expect(state()).toEqual(['en', 'en', null]);
    await tables.arrive('de');
    expect(state()).toEqual(['de', 'de', 'de']);
    expect(seen).toEqual(['en', 'de']);
  });

  it.each([
    // asked for in turn, tables arriving in this order → language at the end
    [['de', 'fr'], ['de', 'fr'], 'fr'],
    [['de', 'fr'], ['fr', 'de'], 'fr'],
    [['de', 'en'], ['de'], 'en'],
  ])('asked for %j with tables arriving %j ends in %s', async (asked, arriving, end) => {
    const { store, tables, seen } = slowSetup();
    for (const code of asked) store.setLang(code);
    for (const code of arriving) await tables.arrive(code);
    expect(store.lang).toBe(end);
    // No language in between was ever shown.
    expect(seen).toEqual(end === 'en' ? ['en'] : ['en', end]);
  });

  it('leaves the language as it is when the table cannot be loaded', async () => {
    const { store, tables, state } = slowSetup();
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    store.setLang('ru');
    await tables.fail('ru');
    expect(state()).toEqual(['en', 'en', null]);
    expect(errors).toHaveBeenCalledOnce();
    errors.mockRestore();
  });

  it('starts in the stored language once its table is in, without writing it back', async () => {
    const { store, tables, seen, state, storage } = slowSetup('sv');
    expect(state()).toEqual(['en', 'en', 'sv']);
    void tables.arrive('sv');
    await store.ready;
    expect(state()).toEqual(['sv', 'sv', 'sv']);
    expect(seen).toEqual(['en', 'sv']);
    expect(storage.writes).toBe(0);
  });
});
