import { describe, expect, it } from 'vitest';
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
