// The vault store's tests with the native bridge mocked (a test file takes it
// with vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'))):
// fake timers, a FakeInvoke that every call goes to, the console kept quiet,
// and a store unlocked on a small vault. `native` and the console spies are
// set afresh for every test; importers see the current ones.
import { afterEach, beforeEach, vi, type MockInstance } from 'vitest';
import { FakeInvoke } from './fake-invoke';
import { ipcFake } from './ipcMock';
import { storedPayload } from './vaultFixtures';
import type { VaultPayload } from '../lib/model/vault';
import { FaviconStore } from '../stores/favicons.svelte';
import { VaultStore } from '../stores/vault.svelte';

export let native: FakeInvoke;
export let consoleError: MockInstance<typeof console.error>;
export let consoleWarn: MockInstance<typeof console.warn>;

/** Installs the per-test fake and timers; call once at the top of a test file. */
export function useVaultHarness(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    native = new FakeInvoke();
    ipcFake.current = native;
    consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.useRealTimers();
    consoleError.mockRestore();
    consoleWarn.mockRestore();
  });
}

/** A store unlocked on `p`, with the calls of the unlock forgotten. */
export async function unlockedStore(p: unknown = storedPayload()): Promise<VaultStore> {
  native.on('vault_unlock', () => ({ payload: p, kdfUpgraded: false }));
  const store = new VaultStore({ favicons: new FaviconStore() });
  await store.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  native.calls = [];
  return store;
}

export const saves = () => native.of('vault_save');
export const lastSaved = () => saves().at(-1)!.args.data as VaultPayload;
