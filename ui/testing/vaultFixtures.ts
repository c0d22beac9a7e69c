// A small stored vault for the vault store's tests: one login and one category.
import type { Entry } from '../lib/model/records';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';

export function storedEntry(over: Partial<Entry> = {}): Entry {
  return {
    id: 'e1',
    name: 'Mail',
    user: 'me',
    url: 'mail.example.com',
    color: 'fc-violet',
    strength: 'good',
    used: 1,
    fav: false,
    cat: null,
    password: 'pw-1',
    email: '',
    phone: '',
    notes: '',
    securityQuestions: [],
    customFields: [],
    ...over,
  };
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
