// The save pipeline: the debounce, saves and uploads one at a time, failures
// with their back-off, and the flush before the window closes.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));

import { consoleError, consoleWarn, lastSaved, native, saves, unlockedStore, useVaultHarness } from '../testing/vaultHarness';
import { mergeRequest } from '../testing/mergeFixtures';
import { storedEntry as entry, storedPayload as payload } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { VaultStore, flushBeforeClose } from './vault.svelte';
import { UnsavedChangesError } from './vaultErrors';
import { saveDebounceMs } from './saving.svelte';
import { type VaultPayload } from '../lib/model/vault';

useVaultHarness();

describe('save pipeline', () => {
  it('ten changes 100 ms apart give one save, 250 ms after the last', async () => {
    expect(saveDebounceMs).toBe(250);
    const store = await unlockedStore();
    for (let i = 0; i < 10; i++) {
      store.update('e1', { name: `n${i}` });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(saveDebounceMs - 100 - 1);
    expect(saves()).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(1);
    expect(lastSaved().entries[0].name).toBe('n9');
  });

  it('a change during a save gives one more save after it, never two at once', async () => {
    const store = await unlockedStore();
    native.hold('vault_save');
    store.update('e1', { name: 'first' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(store.saveInFlight).toBe(true);
    store.update('e1', { name: 'second' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs * 4);
    expect(native.open('vault_save')).toHaveLength(1);
    native.open('vault_save')[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(saves()).toHaveLength(2);
    expect((saves()[1].args.data as VaultPayload).entries[0].name).toBe('second');
    expect(native.open('vault_save')).toHaveLength(1);
  });

  it('three saves during one upload give exactly one more upload, after it', async () => {
    const store = await unlockedStore();
    native.hold('gdrive_upload_vault');
    for (let i = 0; i < 3; i++) {
      store.update('e1', { name: `n${i}` });
      await vi.advanceTimersByTimeAsync(saveDebounceMs);
    }
    expect(saves()).toHaveLength(3);
    expect(native.of('gdrive_upload_vault')).toHaveLength(1);
    expect(store.uploadInFlight).toBe(true);
    native.open('gdrive_upload_vault')[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of('gdrive_upload_vault')).toHaveLength(2);
    native.open('gdrive_upload_vault')[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of('gdrive_upload_vault')).toHaveLength(2);
    expect(store.uploadInFlight).toBe(false);
  });

  it.each([
    ['error.gdrive.tokenRefreshFailedReauth: expired', true, 'warn'],
    ['error.gdrive.remoteChanged', false, 'warn'],
  ])('an upload failing with %j: connectionLost=%s, %s', async (error, lost, loud) => {
    const store = await unlockedStore();
    native.fail('gdrive_upload_vault', error);
    store.update('e1', { name: 'x' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(store.connectionLost).toBe(lost);
    expect(store.lastUploadError !== null).toBe(loud === 'warn');
    expect(consoleWarn.mock.calls.some((c) => c[0] === 'gdrive upload:')).toBe(loud === 'warn');
  });

  it('lock saves a change still inside its delay before vault_lock; delete never sends it', async () => {
    const a = await unlockedStore();
    a.update('e1', { name: 'kept' });
    await a.lock();
    expect(native.order(['vault_save', 'vault_lock'])).toEqual(['vault_save', 'vault_lock']);
    expect(lastSaved().entries[0].name).toBe('kept');
    expect([a.unlocked, a.entries.length, a.lastSaveError]).toEqual([false, 0, null]);

    const b = await unlockedStore();
    b.update('e1', { name: 'dropped' });
    await b.deleteVault();
    await vi.advanceTimersByTimeAsync(saveDebounceMs * 2);
    expect(native.order()).toEqual(['cancel_clipboard_clear', 'biometric_disable', 'vault_delete', 'favicon_cache_clear']);
    expect(b.unlocked).toBe(false);
  });

  it('a failed delete keeps the contents and the vault unlocked', async () => {
    const store = await unlockedStore();
    native.fail('vault_delete', 'delete: busy');
    await expect(store.deleteVault()).rejects.toBe('delete: busy');
    expect([store.unlocked, store.entries.length]).toEqual([true, 1]);
  });

  it('changes while locked only change memory', async () => {
    const store = new VaultStore({ favicons: new FaviconStore() });
    store.createNote({ title: 'n' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs * 2);
    expect(saves()).toHaveLength(0);
  });
});

describe('a failed save', () => {
  it('stays pending with a visible message, retries on a back-off and clears on success', async () => {
    const store = await unlockedStore();
    native.fail('vault_save', 'error.vault.invalidPayload');
    store.update('e1', { name: 'x' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(consoleError).toHaveBeenCalledWith('vault_save failed', 'error.vault.invalidPayload');
    expect(store.lastSaveError).toBe("The vault data is invalid and couldn't be saved.");
    expect(store.saveFailureMessage).toBe("Your latest changes couldn't be saved yet. Kelvo keeps trying — please don't close the window.");
    expect([store.saveFailed, store.hasUnsavedChanges]).toEqual([true, true]);
    expect(native.of('gdrive_upload_vault')).toHaveLength(0);

    // Back-off: 1 s, then 2 s.
    await vi.advanceTimersByTimeAsync(999);
    expect(saves()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1999);
    expect(saves()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(saves()).toHaveLength(3);

    // The next change does not wait for the back-off, and a success clears everything.
    native.on('vault_save', () => null);
    store.update('e1', { name: 'y' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves()).toHaveLength(4);
    expect(lastSaved().entries[0].name).toBe('y');
    expect([store.lastSaveError, store.saveFailureMessage, store.hasUnsavedChanges]).toEqual([null, null, false]);
    expect(native.of('gdrive_upload_vault')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(4);
  });

  it('a snapshot that cannot be taken fails the save like a native failure', async () => {
    const store = await unlockedStore({ ...payload(), entries: [{ ...entry(), customFields: undefined }] });
    store.toggleFav('e1');
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves()).toHaveLength(0);
    expect(store.saveFailed).toBe(true);
    expect(store.lastSaveError).toBe('Something went wrong. Please try again.');
  });

  it('makes lock try once more, then reject and stay unlocked unless the loss is accepted', async () => {
    const store = await unlockedStore();
    native.fail('vault_save', 'write tmp: disk full');
    store.update('e1', { name: 'x' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves()).toHaveLength(1);

    const refused = await store.lock().catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(UnsavedChangesError);
    expect((refused as Error).message).toBe("Your latest changes couldn't be saved, so the vault stays unlocked.");
    expect(saves()).toHaveLength(2);
    expect(native.of('vault_lock')).toHaveLength(0);
    expect([store.unlocked, store.entries[0].name]).toEqual([true, 'x']);

    await store.lock({ discardUnsaved: true });
    expect(native.of('vault_lock')).toHaveLength(1);
    expect([store.unlocked, store.saveFailureMessage]).toEqual([false, null]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(3);
  });

  it('lets lock go ahead when the extra try succeeds', async () => {
    const store = await unlockedStore();
    native.fail('vault_save', 'write tmp: disk full');
    store.update('e1', { name: 'x' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    native.on('vault_save', () => null);
    await store.lock();
    expect(native.order(['vault_save', 'vault_lock'])).toEqual(['vault_save', 'vault_save', 'vault_lock']);
  });
});

describe('flush before the window closes', () => {
  it('sends a change still inside its delay at once and reports whether all is saved', async () => {
    const store = await unlockedStore();
    store.update('e1', { name: 'last' });
    await expect(flushBeforeClose(store)).resolves.toBe(true);
    expect(lastSaved().entries[0].name).toBe('last');

    native.fail('vault_save', 'write tmp: disk full');
    store.update('e1', { name: 'lost' });
    await expect(flushBeforeClose(store)).resolves.toBe(false);
  });
});

describe('every load starts with a clean save state', () => {
  const loads: Array<[string, (s: VaultStore) => Promise<unknown> | void]> = [
    ['unlock', (s) => s.unlock('master')],
    ['initialize', (s) => s.initialize('correct horse')],
    ['adoptExternalPayload', (s) => s.adoptExternalPayload(payload())],
    ['reloadFromCloud', (s) => s.reloadFromCloud()],
    [
      'first-connect commitMerge',
      (s) => {
        native.on('gdrive_preview_drive_vault', () => payload());
        s.setPendingMerge({ remotePayload: payload(), origin: 'first-connect', drivePassword: 'pw' });
        return s.commitMerge(mergeRequest());
      },
    ],
  ];

  it.each(loads)('%s clears a failing save, its notice and its retries', async (_name, load) => {
    const store = await unlockedStore();
    native.fail('vault_save', 'write tmp: disk full');
    store.update('e1', { name: 'x' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(store.saveFailureMessage).not.toBeNull();
    native
      .on('vault_create', (args) => args.data)
      .on('gdrive_reload_vault', () => payload())
      .on('gdrive_commit_merge_first_connect', (args) => args.mergedPayload);
    await load(store);
    expect([store.unlocked, store.saveFailureMessage, store.lastSaveError, store.hasUnsavedChanges]).toEqual([true, null, null, false]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(1);
  });
});
