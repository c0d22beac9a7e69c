// The interface language, remembered per device. Everything that reads `lang`
// through `translate` re-renders when it changes, so the page switches at once.

import { browserLanguages, isUiLanguage, uiLanguages, type UiLanguage } from '../lib/i18n/languages';
import { browserStorage } from '../lib/platform/storage';
import { setCurrentLanguage } from '../lib/i18n/current.svelte';

export const LANG_KEY = 'kelvo.lang';

export type LanguageListener = (lang: UiLanguage) => void;

export interface LanguageEnv {
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
  languages?: () => readonly string[];
  root?: HTMLElement;
}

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
  #listeners = new Set<LanguageListener>();

  constructor(env: LanguageEnv) {
    this.#env = env;
    // A language taken from the browser is not a choice: nothing is stored.
    this.#lang = storedChoice(env.storage) ?? browserChoice(env.languages?.() ?? []) ?? 'en';
    this.#applyRoot();
  }

  get lang(): UiLanguage {
    return this.#lang;
  }

  set lang(code: UiLanguage) {
    this.setLang(code);
  }

  setLang(code: string): void {
    if (!isUiLanguage(code) || code === this.#lang) return;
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
