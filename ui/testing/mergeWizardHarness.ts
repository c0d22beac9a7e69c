// The merge wizard's tests against the real bridge and the shared vault store:
// this device's vault unlocked, a pending merge from the other side, and the
// wizard drawn over it. The test file installs the fake shell before the
// stores load (vi.hoisted) and hands it in.
import { afterEach, beforeEach, vi } from 'vitest';
import type { CommitMergeOutcome, MergeRequest } from '../lib/model/merge/mergeRequest';
import type { Entry, Note } from '../lib/model/records';
import type { VaultPayload } from '../lib/model/vault';
import type { FakeNative } from './fake-native';
import { cleanup, render } from './screen';
import { settleFakeTimers as settle } from './timers';
import { storedEntry as entry, storedPayload } from './vaultFixtures';
import MergeWizard from '../screens/sync/MergeWizard.svelte';
import { navStore } from '../stores/nav.svelte';
import { type PendingMerge } from '../stores/sync.svelte';
import { vaultStore } from '../stores/vault.svelte';

export const note = (over: Partial<Note> = {}): Note => ({
  id: 'n1',
  title: 'Codes',
  text: 'abc',
  cat: null,
  created: 1,
  used: 1,
  ...over,
});

export function payload(over: Partial<VaultPayload> = {}): VaultPayload {
  const p = storedPayload(over);
  p.settings = { ...p.settings, checkBreaches: false };
  return p;
}

export const onDrive = (id: string, over: Partial<Entry> = {}) => entry({ id, name: `Drive ${id}`, url: `${id}.example.org`, ...over });

export function wizard(root: HTMLElement) {
  const q = <T extends Element = HTMLButtonElement>(selector: string) => root.querySelector<T>(selector);
  const text = () => root.textContent!.replace(/\s+/g, ' ').trim();
  const row = (key: string, kind = 'entry') => q(`[data-key="${key}"][data-kind="${kind}"]`);
  const rows = () => [...root.querySelectorAll<HTMLElement>('[data-key]')];
  const action = (name: string) => q(`[data-action="${name}"]`);
  const choice = (key: string, c: string, kind = 'entry') => row(key, kind)!.querySelector<HTMLButtonElement>(`[data-choice="${c}"]`)!;
  return { root, q, text, row, rows, action, choice, step: () => root.querySelector('[data-screen="merge"]')!.getAttribute('data-step') };
}

export function stubCommit(...outcomes: (CommitMergeOutcome | Error)[]) {
  const requests: MergeRequest[] = [];
  const spy = vi.spyOn(vaultStore, 'commitMerge');
  spy.mockImplementation(async (request) => {
    requests.push(request);
    const next = outcomes.length > 1 ? outcomes.shift()! : outcomes[0];
    if (next instanceof Error) throw next;
    return next;
  });
  return { spy, requests };
}

/** Registers the per-test setup over `native` and gives the wizard's opener. */
export function useMergeWizard(native: FakeNative) {
  /** This device's vault: Mail, plus what the test adds. */
  let local: VaultPayload;

  beforeEach(async () => {
    vi.useFakeTimers();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    local = payload();
    native.on('vault_unlock', () => ({ payload: local, kdfUpgraded: false }));
    native.on('biometric_enrolled', () => false);
    native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
    native.on('gdrive_disconnect', () => null);
  });

  afterEach(async () => {
    cleanup();
    await settle();
    if (vaultStore.unlocked) await vaultStore.lock({ discardUnsaved: true });
    vaultStore.clearPendingMerge();
    await settle();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  async function open(remote: Partial<VaultPayload>, origin: PendingMerge['origin'] = 'drift', mine: Partial<VaultPayload> = {}) {
    local = payload(mine);
    await vaultStore.unlock('master');
    await settle();
    navStore.go('home', null, { replace: true });
    vaultStore.setPendingMerge({
      remotePayload: payload(remote),
      origin,
      ...(origin === 'first-connect' ? { drivePassword: 'drive-pw' } : {}),
    });
    navStore.go('merge');
    native.posted.length = 0;
    const root = render(MergeWizard);
    await settle();
    return wizard(root);
  }

  return { open };
}
