// The lock path with saves failing, through the real vault store: an
// unattended lock keeps the changes natively, the next unlock brings them
// back and saves them; a lock the user started still asks.
import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { flushSync, mount, unmount } from 'svelte';
import SaveFailureNotice, { restoredNoticeMs } from '../app/SaveFailureNotice.svelte';
import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { storedPayload as payload } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { lockVaultNow, type LockDeps } from './lock';
import { VaultStore } from './vault.svelte';
import { saveDebounceMs } from './saving.svelte';
import { type VaultPayload } from '../lib/model/vault';

let native: Fake;
let consoleError: MockInstance<typeof console.error>;
let consoleWarn: MockInstance<typeof console.warn>;
let kept: VaultPayload | null;
let onDisk: VaultPayload;

// The native side as far as these flows go: a file that saves may fail to
// write, and changes held at lock given back once by the next unlock.
function nativeVault() {
  kept = null;
  onDisk = payload();
  native.on('vault_unlock', () => {
    const reply = { payload: onDisk, ...(kept ? { unsaved: kept } : {}), kdfUpgraded: false };
    kept = null;
    return reply;
  });
  native.on('vault_lock', (args) => {
    if (args.unsaved) kept = JSON.parse(JSON.stringify(args.unsaved)) as VaultPayload;
    return null;
  });
}
const savesFail = () => native.fail('vault_save', 'write tmp: Permission denied (os error 13)');
const savesWork = () => native.on('vault_save', (args) => ((onDisk = args.data as VaultPayload), null));

function lockDeps(store: VaultStore, log: string[]): LockDeps {
  return {
    lock: (o) => store.lock(o),
    goLogin: () => void log.push('login'),
    clearClipboard: async () => {},
    askDiscard: async () => (log.push('ask'), false),
  };
}

async function unlockedWithFailingEdit(): Promise<VaultStore> {
  const store = new VaultStore({ favicons: new FaviconStore(), subscribe: false });
  await store.unlock('master');
  savesFail();
  store.update('e1', { name: 'Edited while the disk was full' });
  await vi.advanceTimersByTimeAsync(saveDebounceMs);
  expect(store.saveFailed).toBe(true);
  return store;
}

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  nativeVault();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  consoleError.mockRestore();
  consoleWarn.mockRestore();
  document.body.replaceChildren();
});

describe('locking with changes that cannot be saved', () => {
  it('the idle lock keeps them; the next unlock restores them, saves them and says so', async () => {
    const store = await unlockedWithFailingEdit();
    const log: string[] = [];
    expect(await lockVaultNow(lockDeps(store, log), { unattended: true })).toBe(true);
    expect(log).toEqual(['login']);
    expect(store.unlocked).toBe(false);
    const locks = native.of('vault_lock');
    expect(locks).toHaveLength(1);
    expect((locks[0].args.unsaved as VaultPayload).entries[0].name).toBe('Edited while the disk was full');
    expect(store.entries).toEqual([]);

    const target = document.body.appendChild(document.createElement('div'));
    const notice = mount(SaveFailureNotice, { target, props: { store } });
    savesWork();
    native.calls = [];
    await store.unlock('master');
    flushSync();
    expect(store.entries[0].name).toBe('Edited while the disk was full');
    expect(store.hasUnsavedChanges).toBe(true);
    expect(target.querySelector('[role="status"]')?.textContent).toBe(
      "The vault locked while your latest changes couldn't be saved. They were kept, and they're back now.",
    );

    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(native.of('vault_save')).toHaveLength(1);
    expect(onDisk.entries[0].name).toBe('Edited while the disk was full');
    expect(store.hasUnsavedChanges).toBe(false);
    // Checked like any change that came in.
    expect(native.order(['vault_unlock', 'check_passwords_breached'])).toEqual(['vault_unlock', 'check_passwords_breached']);

    await vi.advanceTimersByTimeAsync(restoredNoticeMs);
    flushSync();
    expect(target.querySelector('[role="status"]')).toBeNull();
    unmount(notice);

    // Given back once: the next lock and unlock are plain.
    await store.lock();
    expect(native.of('vault_lock').at(-1)!.args).toEqual({});
    await store.unlock('master');
    expect(store.unsavedRestoredMessage).toBeNull();
  });

  it('restored changes whose save fails again stay unsaved, and are kept by the next idle lock', async () => {
    const store = await unlockedWithFailingEdit();
    await lockVaultNow(lockDeps(store, []), { unattended: true });
    await store.unlock('master');
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect([store.saveFailed, store.entries[0].name]).toEqual([true, 'Edited while the disk was full']);

    await lockVaultNow(lockDeps(store, []), { unattended: true });
    expect(kept?.entries[0].name).toBe('Edited while the disk was full');
    expect(onDisk.entries[0].name).toBe('Mail');
  });

  it('a lock the user started still asks, and keeps nothing natively', async () => {
    const store = await unlockedWithFailingEdit();
    const log: string[] = [];
    expect(await lockVaultNow(lockDeps(store, log))).toBe(false);
    expect(log).toEqual(['ask']);
    expect(store.unlocked).toBe(true);
    expect(native.of('vault_lock')).toHaveLength(0);
  });

  it('a newer Drive copy pulled after the restore goes to the merge; neither side is overwritten', async () => {
    const store = await unlockedWithFailingEdit();
    await lockVaultNow(lockDeps(store, []), { unattended: true });
    savesWork();
    native.hold('gdrive_manual_sync');
    await store.unlock('master');
    const theirs = payload();
    theirs.entries = [...theirs.entries, { ...theirs.entries[0], id: 'e9', name: 'Added on the other device' }];
    native.open('gdrive_manual_sync')[0].resolve({ kind: 'pulled', payload: theirs });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(store.entries.map((e) => e.name)).toEqual(['Edited while the disk was full']);
    expect(onDisk.entries[0].name).toBe('Edited while the disk was full');
    expect(store.pendingMerge).toEqual({ remotePayload: theirs, origin: 'drift' });
    expect([store.remoteChanged, store.remoteHasLocalConflict]).toEqual([true, true]);
    // The Drive copy stays until the merge decides.
    expect(native.of('gdrive_upload_vault')).toHaveLength(0);
    expect(store.unsavedRestoredMessage).not.toBeNull();
  });

  it('a change made while the unlock still waits on the key store lands over the restored contents', async () => {
    const store = await unlockedWithFailingEdit();
    await lockVaultNow(lockDeps(store, []), { unattended: true });
    savesWork();
    native.on('vault_unlock', () => ({ payload: onDisk, unsaved: kept, kdfUpgraded: true }));
    native.hold('biometric_enrolled');
    const unlocking = store.unlock('master');
    await vi.advanceTimersByTimeAsync(0);
    expect(store.entries[0].name).toBe('Edited while the disk was full');
    store.update('e1', { name: 'Typed meanwhile' });
    native.open('biometric_enrolled')[0].resolve(false);
    await unlocking;
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect([store.entries[0].name, onDisk.entries[0].name]).toEqual(['Typed meanwhile', 'Typed meanwhile']);
  });
});
