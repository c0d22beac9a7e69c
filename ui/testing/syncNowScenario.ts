// Sync now pressed from a view while an edit still waits in the save delay:
// the edit is written before Drive is asked, and an edit made while Drive
// answers comes back over the pulled contents. The screen and the title-bar
// indicator both go through the store for it; each test presses its own button.
import { expect } from 'vitest';
import { vaultStore } from '../stores/vault.svelte';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';
import { makeEntry } from './entryFixtures';
import type { FakeNative } from './fake-native';
import { settleFakeTimers } from './timers';

export async function expectSyncNowKeepsEdits(native: FakeNative, pressSyncNow: () => void): Promise<void> {
  const id = vaultStore.entries[0].id;
  vaultStore.update(id, { name: 'Edited just now' });
  const from = native.posted.length;
  native.hold('gdrive_manual_sync');
  pressSyncNow();
  await settleFakeTimers();
  const sent = native.posted
    .slice(from)
    .map((m) => m.cmd)
    .filter((c) => c === 'vault_save' || c === 'gdrive_manual_sync');
  expect(sent).toEqual(['vault_save', 'gdrive_manual_sync']);
  const saved = native.ofCmd('vault_save').at(-1)!.args!.data as VaultPayload;
  expect(saved.entries.find((e) => e.id === id)!.name).toBe('Edited just now');
  vaultStore.toggleFav(id);
  const pulled = newVaultPayload();
  pulled.entries = [makeEntry({ id, name: 'Edited just now', url: '' })];
  pulled.settings.checkBreaches = false;
  pulled.settings.fetchFavicons = false;
  native.resolve(native.open('gdrive_manual_sync')[0], { kind: 'pulled', payload: pulled });
  await settleFakeTimers();
  expect(vaultStore.entries.map((e) => [e.name, e.fav])).toEqual([['Edited just now', true]]);
  expect((native.ofCmd('vault_save').at(-1)!.args!.data as VaultPayload).entries[0].fav).toBe(true);
}
