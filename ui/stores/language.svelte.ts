// The interface language, remembered per device. Everything that reads `lang`
// through `translate` re-renders when it changes, so the page switches at once.
// A language whose table is not loaded yet becomes the language once the
// table is in place: its texts never show as English stand-ins.

import { browserLanguages, isUiLanguage, uiLanguages, type UiLanguage } from '../lib/i18n/languages';
import { browserStorage } from '../lib/platform/storage';
import { setCurrentLanguage } from '../lib/i18n/current.svelte';
import { hasUiTable, loadUiTable } from '../locales';

export const LANG_KEY = 'kelvo.lang';

export type LanguageListener = (lang: UiLanguage) => void;

/** Where the text tables come from; tests replace it. */
export interface LanguageTables {
  has(code: UiLanguage): boolean;
  load(code: UiLanguage): Promise<void>;
}

export interface LanguageEnv {
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  languages?: () => readonly string[];
  root?: HTMLElement;
  tables?: LanguageTables;
}

const bundledTables: LanguageTables = { has: hasUiTable, load: loadUiTable };

function storedChoice(storage: LanguageEnv['storage']): UiLanguage | undefined {
  try {
    const stored = storage?.getItem(LANG_KEY);
    return isUiLanguage(stored) ? stored : undefined;
  } catch {
    return undefined;
  }
}

function browserChoice(languages: readonly string[]): UiLanguage | undefined {
  for (const tag of languages) {
    if (!tag) continue;
    const base = tag.split('-')[0].toLowerCase();
    if (isUiLanguage(base)) return base;
  }
  return undefined;
}

export class LanguageStore {
  #lang = $state<UiLanguage>('en');
  #env: LanguageEnv;
  #tables: LanguageTables;
  #listeners = new Set<LanguageListener>();
  // The language asked for last, while its table loads.
  #wanted: UiLanguage | null = null;
  /** Resolves once the language the page starts in is in place (its table loaded, or English). */
  readonly ready: Promise<void>;

  constructor(env: LanguageEnv) {
    this.#env = env;
    this.#tables = env.tables ?? bundledTables;
    // A language taken from the browser is not a choice: nothing is stored.
    const first = storedChoice(env.storage) ?? browserChoice(env.languages?.() ?? []) ?? 'en';
    if (this.#tables.has(first)) {
      this.#lang = first;
      this.ready = Promise.resolve();
    } else {
      this.ready = this.#whenLoaded(first, () => {
        this.#lang = first;
        this.#applyRoot();
        for (const listener of this.#listeners) listener(first);
      });
    }
    this.#applyRoot();
  }

  get lang(): UiLanguage {
    return this.#lang;
  }

  set lang(code: UiLanguage) {
    this.setLang(code);
  }

  setLang(code: string): void {
    if (!isUiLanguage(code)) return;
    if (!this.#tables.has(code)) {
      void this.#whenLoaded(code, () => this.#apply(code));
      return;
    }
    this.#wanted = null;
    this.#apply(code);
  }

  // Runs `then` once the table is in, unless another language was asked for
  // meanwhile. A table that cannot be loaded leaves the language as it is.
  async #whenLoaded(code: UiLanguage, then: () => void): Promise<void> {
    this.#wanted = code;
    try {
      await this.#tables.load(code);
    } catch (e) {
      console.error(`the ${code} texts could not be loaded:`, e);
      if (this.#wanted === code) this.#wanted = null;
      return;
    }
    if (this.#wanted !== code) return;
    this.#wanted = null;
    then();
  }

  #apply(code: UiLanguage): void {
    if (code === this.#lang) return;
    this.#lang = code;
    try {
      this.#env.storage?.setItem(LANG_KEY, code);
    } catch {
      // Storage unavailable: the language lasts for this page life only.
    }
    this.#applyRoot();
    for (const listener of this.#listeners) listener(code);
  }

  cycleLang(): void {
    const index = uiLanguages.findIndex((option) => option.code === this.#lang);
    this.setLang(uiLanguages[(index + 1) % uiLanguages.length].code);
  }

  /**
   * Calls the listener now with the current language and after every change.
   * The strength estimator hooks in here to follow the interface language.
   */
  onApply(listener: LanguageListener): () => void {
    this.#listeners.add(listener);
    listener(this.#lang);
    return () => this.#listeners.delete(listener);
  }

  #applyRoot(): void {
    this.#env.root?.setAttribute('lang', this.#lang);
  }
}

function browserEnv(): LanguageEnv {
  if (typeof window === 'undefined') return {};
  return {
    storage: browserStorage(),
    languages: browserLanguages,
    root: typeof document === 'undefined' ? undefined : document.documentElement,
  };
}

export const languageStore = new LanguageStore(browserEnv());
// The one writer of the language every translation reads.
languageStore.onApply(setCurrentLanguage);
