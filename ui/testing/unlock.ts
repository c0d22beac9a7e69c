// Unlocks the real vault store over a fake native side that answers with this payload.
import { vaultStore } from '../stores/vault.svelte';
import { type VaultPayload } from '../lib/model/vault';
import type { FakeInvoke } from './fake-invoke';
import type { FakeNative } from './fake-native';

export async function unlockWith(native: FakeInvoke | FakeNative, payload: VaultPayload): Promise<void> {
  native.on('vault_unlock', () => ({ payload, kdfUpgraded: false }));
  native.on('biometric_enrolled', () => false);
  await vaultStore.unlock('master');
}
