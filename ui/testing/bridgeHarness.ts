// The vault store's tests through the real bridge against a fake shell: fake
// timers, a FakeNative that answers null unless told otherwise, the console
// kept quiet, and a store unlocked on a given vault. `native` and the console
// spies are set afresh for every test; importers see the current ones.
import { afterEach, beforeEach, vi, type MockInstance } from 'vitest';
import { FakeNative, type Posted } from './fake-native';
import { storedPayload } from './vaultFixtures';
import type { Note } from '../lib/model/records';
import type { VaultPayload } from '../lib/model/vault';
import { FaviconStore } from '../stores/favicons.svelte';
import { VaultStore } from '../stores/vault.svelte';

export let native: FakeNative;
export let consoleError: MockInstance<typeof console.error>;
export let consoleWarn: MockInstance<typeof console.warn>;

/** Installs the per-test fake shell and timers; call once at the top of a test file. */
export function useBridgeHarness(): void {
  beforeEach(() => {
    vi.useFakeTimers();
    native = new FakeNative().install().answerWith(() => ({ ok: true, value: null }));
    consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete window.webkit;
  });
}

export function note(over: Partial<Note> = {}): Note {
  return { id: 'n1', title: 'Pins', text: '1234', cat: null, created: 1, used: 1, ...over };
}

/** The small stored vault with one note. */
export function payload(over: Partial<VaultPayload> = {}): VaultPayload {
  return storedPayload({ notes: [note()], ...over });
}

/** Unlocked on `p`; the sync on unlock answers `sync` (a thrown text fails it), or is held when 'hold'. */
export async function unlocked(p: unknown = payload(), sync: unknown = 'error.gdrive.notConnected'): Promise<VaultStore> {
  native.on('vault_unlock', () => ({ payload: p, kdfUpgraded: false }));
  if (sync === 'hold') native.hold('gdrive_manual_sync');
  else if (typeof sync === 'string') native.fail('gdrive_manual_sync', sync);
  else native.on('gdrive_manual_sync', () => sync);
  const store = new VaultStore({ favicons: new FaviconStore() });
  await store.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

export const of = (cmd: string) => native.ofCmd(cmd);
export const saves = () => of('vault_save').map((m) => m.args!.data as VaultPayload);
export const lastSaved = () => saves().at(-1)!;
export const syncCall = (): Posted => native.open('gdrive_manual_sync')[0];
export const pulled = (p: VaultPayload) => ({ kind: 'pulled', payload: p });

/** Answers the held sync on unlock (or fails it) and lets the store take the answer. */
export async function answerSync(answer: unknown, ok = true) {
  if (ok) native.resolve(syncCall(), answer);
  else native.reject(syncCall(), answer);
  await vi.advanceTimersByTimeAsync(0);
}
