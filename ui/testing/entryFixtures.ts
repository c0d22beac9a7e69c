// Entries for screen tests, and a vault store unlocked on them through a fake native side.
import type { Category, Entry } from '../lib/model/records';
import { vaultStore } from '../stores/vault.svelte';
import { newVaultPayload } from '../lib/model/vault';
import type { FakeInvoke } from './fake-invoke';

let next = 0;

export function makeEntry(fields: Partial<Entry> = {}): Entry {
  next += 1;
  return {
    id: `e${next}`,
    name: 'Entry',
    user: '',
    url: '',
    color: 'fc-azure',
    strength: 'good',
    used: 0,
    fav: false,
    cat: null,
    password: '',
    email: '',
    phone: '',
    notes: '',
    securityQuestions: [],
    customFields: [],
    ...fields,
  };
}

/** Unlocks the shared vault store on these entries and categories. */
export async function unlockWith(native: FakeInvoke, entries: Entry[], categories: Category[] = []): Promise<void> {
  const payload = newVaultPayload();
  payload.entries = entries;
  payload.settings.categories = categories;
  payload.settings.checkBreaches = false;
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  native.on('biometric_enrolled', () => false);
  await vaultStore.unlock('master');
}
