// The interface language the page shows now. The language store writes it;
// every translation and format helper reads it, so reading `lang` keeps their
// texts reactive without the helpers knowing about the store.

import type { UiLanguage } from './languages';

export type LanguageListener = (lang: UiLanguage) => void;

let lang = $state<UiLanguage>('en');
const listeners = new Set<LanguageListener>();

export const currentLanguage = {
  get lang(): UiLanguage {
    return lang;
  },
};

/** Called by the language store only: sets the language and tells every listener. */
export function setCurrentLanguage(code: UiLanguage): void {
  if (code === lang) return;
  lang = code;
  for (const listener of listeners) listener(code);
}

/** Calls the listener now with the current language and after every change. */
export function onLanguage(listener: LanguageListener): () => void {
  listeners.add(listener);
  listener(lang);
  return () => listeners.delete(listener);
}
