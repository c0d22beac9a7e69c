// The vault's data as the page holds it: the payload the native side seals,
// its settings, and the read-only views the screens get of it.

import { translate } from '../i18n/translate';
import type { Category, Entry, Note } from './records';
import type { ThemeChoice } from './theme';

export interface VaultSettings {
  clearClipboard: boolean;
  autoLock: boolean;
  theme: ThemeChoice;
  checkBreaches: boolean;
  fetchFavicons: boolean;
  warnUpdates: boolean;
  categories: Category[];
  /** Keys this version does not know survive every save. */
  [key: string]: unknown;
}

export interface VaultPayload {
  entries: Entry[];
  notes?: Note[];
  settings: VaultSettings;
  masterPasswordChangedAt: number | null;
}

/** What screens get: records and lists they can read but not change. */
export type DeepReadonly<T> = T extends (infer U)[]
  ? readonly DeepReadonly<U>[]
  : T extends object
    ? { readonly [K in keyof T]: DeepReadonly<T[K]> }
    : T;

export type StoredEntry = DeepReadonly<Entry>;
export type StoredNote = DeepReadonly<Note>;

/** The vault an import is merged into. */
export interface ImportedInto {
  entries: readonly StoredEntry[];
  notes: readonly StoredNote[];
  categories: readonly DeepReadonly<Category>[];
}

/** What an import writes: null categories or notes stay as they are. */
export interface MergedImport {
  categories: readonly DeepReadonly<Category>[] | null;
  entries: readonly StoredEntry[];
  notes: readonly StoredNote[] | null;
}
export type StoredSettings = DeepReadonly<VaultSettings>;

export type NewEntry = Omit<Entry, 'id' | 'used'> & Partial<Pick<Entry, 'id' | 'used'>>;
export type NewNote = { title?: string; text?: string; cat?: string | null };

export function defaultSettings(): VaultSettings {
  return {
    clearClipboard: false,
    autoLock: true,
    theme: 'system',
    checkBreaches: true,
    fetchFavicons: false,
    warnUpdates: true,
    categories: [],
  };
}

export function newId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (typeof c?.randomUUID === 'function') return c.randomUUID();
  return `id-${Date.now()}-${Math.random().toString(36).slice(2, 10)}`;
}

/**
 * The two categories of a new vault. Their colours are fixed, so the defaults
 * of two vaults made apart look alike and a first-connect merge keeps one of each.
 */
export function defaultCategories(): Category[] {
  return [
    { id: newId(), label: translate('categories.default.personal'), color: 'cat-blue' },
    { id: newId(), label: translate('categories.default.professional'), color: 'cat-violet' },
  ];
}

export function newVaultPayload(): VaultPayload {
  return {
    entries: [],
    notes: [],
    settings: { ...defaultSettings(), categories: defaultCategories() },
    masterPasswordChangedAt: null,
  };
}
