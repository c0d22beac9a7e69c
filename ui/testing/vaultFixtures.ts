// A small stored vault for the vault store's tests: one login and one category.
import { entry } from '../lib/model/merge/diffTestKit';
import type { Entry } from '../lib/model/records';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';

/** The merge tests' login, last used at 1: one builder for both. */
export function storedEntry(over: Partial<Entry> = {}): Entry {
  return entry({ used: 1, ...over });
}

export function storedPayload(over: Partial<VaultPayload> = {}): VaultPayload {
  return {
    entries: [storedEntry()],
    notes: [],
    settings: { ...newVaultPayload().settings, categories: [{ id: 'c1', label: 'Work', color: 'cat-red' }] },
    masterPasswordChangedAt: 5,
    ...over,
  };
}
