// The vault store's side of Drive with the bridge mocked: reload, the
// first-connect merge, acknowledging a remote change, and the events.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));

import { consoleWarn, native, unlockedStore, useVaultHarness } from '../testing/vaultHarness';
import { mergeRequest } from '../testing/mergeFixtures';
import { storedEntry as entry, storedPayload as payload } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { VaultStore } from './vault.svelte';

useVaultHarness();

describe('contents from elsewhere', () => {
  it('a failing reload locks and answers "must-reauthenticate"; a locked store asks nothing', async () => {
    const store = await unlockedStore();
    native.fail('gdrive_reload_vault', 'error.gdrive.network');
    await expect(store.reloadFromCloud()).resolves.toBe('must-reauthenticate');
    expect([store.unlocked, store.entries.length]).toEqual([false, 0]);
    expect(consoleWarn).toHaveBeenCalledWith('gdrive_reload failed, locking vault:', 'error.gdrive.network');
    native.calls = [];
    await expect(store.reloadFromCloud()).resolves.toBe('must-reauthenticate');
    expect(native.calls).toEqual([]);
  });

  it('a first-connect merge without the Drive password fails and sends nothing; with it, Drive settings are stored', async () => {
    const store = await unlockedStore();
    const remote = payload({
      entries: [entry({ id: 'm', name: 'Other' })],
      settings: { ...payload().settings, autoLock: false },
      masterPasswordChangedAt: 99,
    });
    store.setPendingMerge({ remotePayload: remote, origin: 'first-connect' });
    await expect(store.commitMerge(mergeRequest())).rejects.toThrow('missing Drive password for first-connect merge');
    expect(native.calls.map((c) => c.cmd)).toEqual([]);
    native.on('gdrive_preview_drive_vault', () => remote).on('gdrive_commit_merge_first_connect', (args) => args.mergedPayload);
    store.setPendingMerge({ remotePayload: remote, origin: 'first-connect', drivePassword: 'drive pw' });
    await expect(store.commitMerge(mergeRequest())).resolves.toEqual({ kind: 'committed' });
    expect(native.of('gdrive_preview_drive_vault')[0].args).toEqual({ password: 'drive pw' });
    const sent = native.of('gdrive_commit_merge_first_connect')[0].args;
    expect(sent.password).toBe('drive pw');
    expect(sent.mergedPayload).toMatchObject({ masterPasswordChangedAt: 99, settings: { autoLock: false } });
    expect([store.pendingMerge, store.settings.autoLock, store.entries.map((e) => e.id)]).toEqual([null, false, ['m', 'e1']]);
  });

  it('dismissRemoteChange acknowledges, logs a failure and clears the flags either way', async () => {
    const store = await unlockedStore();
    native.emit('gdrive:remote-changed', { hasLocalChanges: true });
    native.fail('gdrive_acknowledge_remote_change', 'error.gdrive.network');
    await store.dismissRemoteChange();
    expect(consoleWarn).toHaveBeenCalledWith('acknowledge_remote_change failed:', 'error.gdrive.network');
    expect([store.remoteChanged, store.remoteHasLocalConflict]).toEqual([false, false]);
  });
});

describe('events', () => {
  it('subscribes to eight events; remote-changed without payload leaves no conflict; uploaded clears all', () => {
    const store = new VaultStore({ favicons: new FaviconStore() });
    expect(native.listening().sort()).toEqual([
      'breach:progress',
      'gdrive:auth-complete',
      'gdrive:auth-revoked',
      'gdrive:conflict-on-connect',
      'gdrive:disconnected',
      'gdrive:remote-changed',
      'gdrive:remote-vanished',
      'gdrive:uploaded',
    ]);
    native.emit('gdrive:remote-changed');
    native.emit('gdrive:conflict-on-connect');
    expect([store.remoteChanged, store.remoteHasLocalConflict, store.firstConnectConflict]).toEqual([true, false, true]);
    native.emit('gdrive:uploaded');
    expect([store.remoteChanged, store.firstConnectConflict]).toEqual([false, false]);
  });
});
