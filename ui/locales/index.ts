// The interface-text tables, keyed by language code. English is part of the
// start bundle (every other table falls back to it); each other table is a
// chunk of its own, fetched when its language is first chosen.

import type { UiLanguage } from '../lib/i18n/languages';
import { en } from './en';
import type { UiKey, UiTable } from './types';

export type { UiKey, UiTable };

/** The tables in place now: English always, the others once loaded. */
export const uiStringTables: Partial<Record<UiLanguage, UiTable>> = { en };

const importers: Record<Exclude<UiLanguage, 'en'>, () => Promise<UiTable>> = {
  fr: () => import('./fr').then((m) => m.fr),
  es: () => import('./es').then((m) => m.es),
  pt: () => import('./pt').then((m) => m.pt),
  sv: () => import('./sv').then((m) => m.sv),
  de: () => import('./de').then((m) => m.de),
  ru: () => import('./ru').then((m) => m.ru),
};

export function hasUiTable(code: UiLanguage): boolean {
  return uiStringTables[code] !== undefined;
}

/** Puts the language's table in place; resolves once it is there. */
export async function loadUiTable(code: UiLanguage): Promise<void> {
  if (hasUiTable(code) || code === 'en') return;
  const table = await importers[code]();
  uiStringTables[code] ??= table;
}

/** Every table at once, for checks that read them all. */
export async function loadAllUiTables(): Promise<void> {
  await Promise.all((Object.keys(importers) as UiLanguage[]).map(loadUiTable));
}
