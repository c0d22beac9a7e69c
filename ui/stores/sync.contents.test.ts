// The vault store's contents from elsewhere (repeated ids, reload, replace and
// merge, late Drive answers, Sync now), driven through the real bridge against a
// fake shell: every command is seen as the native side would receive it.
import { describe, expect, it, vi } from 'vitest';
import {
  answerSync,
  consoleWarn,
  lastSaved,
  native,
  note,
  of,
  payload,
  pulled,
  saves,
  unlocked,
  useBridgeHarness,
} from '../testing/bridgeHarness';
import { mergeRequest } from '../testing/mergeFixtures';
import { storedEntry as entry } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { VaultStore } from './vault.svelte';
import { saveDebounceMs } from './saving.svelte';

useBridgeHarness();

describe('repeated ids in loaded contents', () => {
  // Two entries and two notes share an id; the repeat of each gets its own.
  const twins = () =>
    payload({
      entries: [entry({ id: 'dup', name: 'First' }), entry({ id: 'dup', name: 'Second' }), entry({ id: 'e3', name: 'Third' })],
      notes: [note({ id: 'nd', title: 'One' }), note({ id: 'nd', title: 'Two' })],
    });

  const loads: Array<[string, (s: VaultStore) => Promise<unknown> | unknown]> = [
    ['adoptExternalPayload', (s) => s.adoptExternalPayload(twins())],
    ['reloadFromCloud', (s) => s.reloadFromCloud()],
    [
      'first-connect commitMerge',
      (s) => {
        // The commit's answer is what the store loads.
        native.on('gdrive_preview_drive_vault', () => payload()).on('gdrive_commit_merge_first_connect', () => twins());
        s.setPendingMerge({ remotePayload: payload(), origin: 'first-connect', drivePassword: 'pw' });
        return s.commitMerge(mergeRequest());
      },
    ],
  ];

  const check = (store: VaultStore) => {
    expect(store.entries.map((e) => e.name)).toEqual(['First', 'Second', 'Third']);
    expect(store.entries[0].id).toBe('dup');
    expect(new Set(store.entries.map((e) => e.id)).size).toBe(3);
    expect(store.notes.map((n) => n.title)).toEqual(['One', 'Two']);
    expect(store.notes[0].id).toBe('nd');
    expect(store.notes[1].id).not.toBe('nd');
    expect(store.find(store.entries[1].id)!.name).toBe('Second');
  };

  it('on unlock each repeat gets a fresh id, both kept; the next save writes them, none is forced', async () => {
    const store = await unlocked(twins());
    check(store);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(0);
    const second = store.entries[1].id;
    store.update(second, { name: 'Second, edited' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(lastSaved().entries.map((e) => [e.id, e.name])).toEqual([
      ['dup', 'First'],
      [second, 'Second, edited'],
      ['e3', 'Third'],
    ]);
    expect(lastSaved().notes!.map((n) => n.id)).toEqual(['nd', store.notes[1].id]);
  });

  it('from a pulled sync on unlock', async () => {
    const store = await unlocked(payload(), pulled(twins()));
    check(store);
  });

  it.each(loads)('through %s', async (_name, load) => {
    const store = await unlocked();
    native.on('gdrive_reload_vault', () => twins()).on('gdrive_commit_merge_first_connect', (args) => args.mergedPayload);
    await load(store);
    check(store);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(0);
  });

  it('in replaced lists, and the replacement save writes the fresh ids', async () => {
    const store = await unlocked();
    await store.replaceAllEntriesAndNotes(twins().entries, twins().notes!);
    check(store);
    expect(lastSaved().entries.map((e) => e.id)).toEqual(store.entries.map((e) => e.id));
    await store.replaceAllEntries(twins().entries);
    expect(new Set(lastSaved().entries.map((e) => e.id)).size).toBe(3);
  });

  it('leaves a vault of 10,000 distinct ids as it is', async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => entry({ id: `e${i}` }));
    const store = await unlocked(payload({ entries: many }));
    expect(store.entries.every((e, i) => e.id === `e${i}`)).toBe(true);
  });
});

describe('reload, acknowledge, recreate, disconnect', () => {
  it('a successful reload loads the Drive vault, clears the remote flags and answers "reloaded"', async () => {
    const store = await unlocked();
    native.on('gdrive_reload_vault', () => payload({ entries: [entry({ id: 'drive' })] }));
    native.event('gdrive:remote-changed', { hasLocalChanges: true });
    native.event('gdrive:auth-revoked');
    store.update('e1', { name: 'dropped' });
    await expect(store.reloadFromCloud()).resolves.toBe('reloaded');
    expect([store.entries.map((e) => e.id), store.remoteChanged, store.remoteHasLocalConflict, store.connectionLost]).toEqual([
      ['drive'],
      false,
      false,
      false,
    ]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(0);
  });

  it('a failed reload forgets the contents, whatever was waiting', async () => {
    const store = await unlocked();
    native.fail('gdrive_reload_vault', 'error.gdrive.network');
    store.update('e1', { name: 'dropped' });
    await expect(store.reloadFromCloud()).resolves.toBe('must-reauthenticate');
    expect(native.order(['vault_save', 'vault_lock'])).toEqual(['vault_lock']);
    expect([store.unlocked, store.entries.length, store.remoteChanged]).toEqual([false, 0, false]);
  });

  it.each([
    ['recreateRemoteVault', 'gdrive_recreate_remote_vault'],
    ['stopSyncing', 'gdrive_disconnect'],
  ] as const)('%s clears remoteVanished after %s; its failure reaches the caller with the flag kept', async (member, cmd) => {
    const store = await unlocked();
    native.event('gdrive:remote-vanished');
    native.fail(cmd, 'error.gdrive.network');
    await expect(store[member]()).rejects.toBe('error.gdrive.network');
    expect(store.remoteVanished).toBe(true);
    native.on(cmd, () => null);
    await store[member]();
    expect(store.remoteVanished).toBe(false);
  });
});

describe('replacing and merging', () => {
  it('a locked store replaces nothing', async () => {
    const store = new VaultStore({ favicons: new FaviconStore() });
    await store.replaceAllEntries([entry()]);
    expect([store.entries.length, saves().length]).toEqual([0, 0]);
  });

  it('replacing both lists clears note categories that do not exist; a failed save puts both back', async () => {
    const store = await unlocked();
    await store.replaceAllEntriesAndNotes([entry({ id: 'x' })], [note({ id: 'a', cat: 'gone' }), note({ id: 'b', cat: 'c1' })]);
    expect(lastSaved().notes!.map((n) => n.cat)).toEqual([null, 'c1']);
    native.fail('vault_save', 'error.vault.invalidPayload');
    await expect(store.replaceAllEntriesAndNotes([entry({ id: 'y' })], [])).rejects.toThrow(
      "The vault data is invalid and couldn't be saved.",
    );
    expect([store.entries.map((e) => e.id), store.notes.map((n) => n.id)]).toEqual([['x'], ['a', 'b']]);
  });

  it('a replacement also writes a change that was still waiting', async () => {
    const store = await unlocked();
    store.setSetting('autoLock', false);
    await store.replaceAllEntries([entry({ id: 'x' })]);
    expect(saves().map((d) => [d.entries[0].id, d.settings.autoLock])).toEqual([['x', false]]);
  });

  it('a drift merge previews, acknowledges, saves the merged lists with the local settings and refreshes icons', async () => {
    const store = await unlocked();
    store.setSetting('autoLock', false);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    native.posted.length = 0;
    const remote = payload({
      entries: [entry({ id: 'm1' }), entry({ id: 'm2' })],
      notes: [note({ id: 'mn', title: 'Merged' })],
      settings: { ...payload().settings, warnUpdates: false },
    });
    native.on('gdrive_preview_remote_vault', () => remote);
    store.setPendingMerge({ remotePayload: remote, origin: 'drift' });
    const request = mergeRequest({ entries: { removedDrop: ['local:0:e1'] }, notes: { removedDrop: ['local:0:n1'] } });
    await expect(store.commitMerge(request)).resolves.toEqual({ kind: 'committed' });
    await vi.advanceTimersByTimeAsync(0);
    expect(native.order(['gdrive_preview_remote_vault', 'gdrive_acknowledge_remote_change', 'vault_save'])).toEqual([
      'gdrive_preview_remote_vault',
      'gdrive_acknowledge_remote_change',
      'vault_save',
    ]);
    // The icons follow the merged entries' hosts.
    expect(of('favicon_cache_retain').at(-1)!.args!.domains).toEqual(['mail.example.com']);
    expect([lastSaved().entries.map((e) => e.id), lastSaved().notes!.map((n) => n.title)]).toEqual([['m1', 'm2'], ['Merged']]);
    expect([lastSaved().settings.autoLock, lastSaved().settings.warnUpdates]).toEqual([false, true]);
    expect(store.pendingMerge).toBeNull();
  });

  it('a drift merge whose save fails fails and keeps the pending merge', async () => {
    const store = await unlocked();
    native.fail('vault_save', 'write tmp: disk full');
    const remote = payload({ entries: [entry({ id: 'm1' })] });
    native.on('gdrive_preview_remote_vault', () => remote);
    store.setPendingMerge({ remotePayload: remote, origin: 'drift' });
    await expect(store.commitMerge(mergeRequest())).rejects.toThrow();
    expect(of('vault_save')).toHaveLength(1);
    expect([store.pendingMerge?.origin, store.entries.map((e) => e.id)]).toEqual(['drift', ['e1']]);
  });

  it('without a pending merge, or locked, a commit answers "locked" and does nothing', async () => {
    const store = await unlocked();
    native.posted.length = 0;
    await expect(store.commitMerge(mergeRequest())).resolves.toEqual({ kind: 'locked' });
    await store.lock();
    store.setPendingMerge({ remotePayload: payload(), origin: 'first-connect', drivePassword: 'pw' });
    await expect(store.commitMerge(mergeRequest())).resolves.toEqual({ kind: 'locked' });
    expect(native.order().filter((c) => c !== 'vault_lock')).toEqual([]);
  });

  it('a first-connect commit starts no breach check and clears the upload error', async () => {
    const store = await unlocked();
    native.fail('gdrive_upload_vault', 'error.gdrive.network');
    store.update('e1', { name: 'x' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    native.posted.length = 0;
    const remote = payload({ entries: [entry({ id: 'm', name: 'New', password: 'never looked up' })] });
    native.on('gdrive_preview_drive_vault', () => remote).on('gdrive_commit_merge_first_connect', (args) => args.mergedPayload);
    store.setPendingMerge({ remotePayload: remote, origin: 'first-connect', drivePassword: 'pw' });
    await expect(store.commitMerge(mergeRequest())).resolves.toEqual({ kind: 'committed' });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.entries.map((e) => e.password)).toContain('never looked up');
    expect(of('check_passwords_breached')).toHaveLength(0);
    expect([store.lastUploadError, store.unlocked]).toEqual([null, true]);
  });
});

describe('a Drive answer that lands after a lock', () => {
  const drive = () => payload({ entries: [entry({ id: 'from-drive' })] });
  const locks = () => of('vault_lock').length;

  // operation started before the lock, the command it waits on, the answer, what the operation answers
  it.each<[string, string, (s: VaultStore) => Promise<unknown>, unknown, unknown]>([
    ['taking the Drive vault', 'gdrive_take_drive_vault', (s) => s.takeDriveVault('drive pw'), drive(), false],
    ['a reload', 'gdrive_reload_vault', (s) => s.reloadFromCloud(), drive(), 'must-reauthenticate'],
    [
      'a first-connect commit',
      'gdrive_commit_merge_first_connect',
      (s) => {
        native.on('gdrive_preview_drive_vault', () => payload({ entries: [entry({ id: 'merged', name: 'Merged' })] }));
        s.setPendingMerge({
          remotePayload: payload({ entries: [entry({ id: 'merged', name: 'Merged' })] }),
          origin: 'first-connect',
          drivePassword: 'drive pw',
        });
        return s.commitMerge(mergeRequest());
      },
      drive(),
      { kind: 'locked' },
    ],
    ['Sync now pulling', 'gdrive_manual_sync', (s) => s.syncNow(), pulled(drive()), 'locked'],
  ])('%s is dropped, and the vault is locked natively again', async (_what, cmd, start, answer, result) => {
    const store = await unlocked();
    native.hold(cmd);
    const running = start(store);
    await vi.advanceTimersByTimeAsync(0);
    await store.lock();
    expect(locks()).toBe(1);
    native.resolve(native.open(cmd)[0], answer);
    await expect(running).resolves.toEqual(result);
    await vi.advanceTimersByTimeAsync(0);
    expect([store.unlocked, store.entries.length, store.pendingMerge, locks()]).toEqual([false, 0, null, 2]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(0);
  });

  it('a pull answering the sync on unlock after a lock is dropped the same way', async () => {
    const store = await unlocked(payload(), 'hold');
    await store.lock();
    await answerSync(pulled(drive()));
    expect([store.unlocked, store.entries.length, locks()]).toEqual([false, 0, 2]);
  });

  it('an answer landing once another session is open leaves that session alone', async () => {
    const store = await unlocked();
    native.hold('gdrive_reload_vault');
    const reloading = store.reloadFromCloud();
    await store.lock();
    await store.unlock('master');
    await vi.advanceTimersByTimeAsync(0);
    native.resolve(native.open('gdrive_reload_vault')[0], drive());
    await expect(reloading).resolves.toBe('must-reauthenticate');
    expect([store.unlocked, store.entries.map((e) => e.id), locks()]).toEqual([true, ['e1'], 1]);
  });

  it('a take answered in time adopts the Drive vault; its failure reaches the caller', async () => {
    const store = await unlocked();
    native.fail('gdrive_take_drive_vault', 'error.vault.incorrectMasterOrCorrupted');
    await expect(store.takeDriveVault('wrong')).rejects.toBe('error.vault.incorrectMasterOrCorrupted');
    expect(store.entries.map((e) => e.id)).toEqual(['e1']);
    native.on('gdrive_take_drive_vault', () => drive());
    await expect(store.takeDriveVault('drive pw')).resolves.toBe(true);
    expect(of('gdrive_take_drive_vault').map((m) => m.args)).toEqual([{ password: 'wrong' }, { password: 'drive pw' }]);
    expect([store.unlocked, store.entries.map((e) => e.id)]).toEqual([true, ['from-drive']]);
  });
});

describe('Sync now', () => {
  const drive = () => payload({ entries: [entry({ id: 'e1', user: 'remote-user' }), entry({ id: 'r1', name: 'From Drive' })] });

  it('writes a change still in the save delay, and lets its upload finish, before it asks Drive', async () => {
    const store = await unlocked();
    native.posted.length = 0;
    native.hold('gdrive_upload_vault');
    store.update('e1', { name: 'Edited' });
    const syncing = store.syncNow();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.order(['vault_save', 'gdrive_upload_vault', 'gdrive_manual_sync'])).toEqual(['vault_save', 'gdrive_upload_vault']);
    expect(lastSaved().entries[0].name).toBe('Edited');
    native.resolve(native.open('gdrive_upload_vault')[0]);
    native.on('gdrive_manual_sync', () => ({ kind: 'uploaded' }));
    await expect(syncing).resolves.toBe('uploaded');
    expect(native.order(['vault_save', 'gdrive_upload_vault', 'gdrive_manual_sync'])).toEqual([
      'vault_save',
      'gdrive_upload_vault',
      'gdrive_manual_sync',
    ]);
    expect(store.entries[0].name).toBe('Edited');
  });

  it('an edit made while it runs is applied again over pulled contents and saved once, after the answer', async () => {
    const store = await unlocked();
    native.hold('gdrive_manual_sync');
    const syncing = store.syncNow();
    await vi.advanceTimersByTimeAsync(0);
    store.update('e1', { name: 'Edited' });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves()).toHaveLength(0);
    native.resolve(native.open('gdrive_manual_sync')[0], pulled(drive()));
    await expect(syncing).resolves.toBe('pulled');
    await vi.advanceTimersByTimeAsync(0);
    expect(saves().map((d) => d.entries.map((e) => [e.id, e.name, e.user]))).toEqual([
      [
        ['e1', 'Edited', 'remote-user'],
        ['r1', 'From Drive', 'me'],
      ],
    ]);
  });

  it("with a failing save, a pull keeps this device's contents and waits for the merge", async () => {
    const store = await unlocked();
    native.fail('vault_save', 'write tmp: disk full');
    store.update('e1', { name: 'Unsaved' });
    native.on('gdrive_manual_sync', () => pulled(drive()));
    await expect(store.syncNow()).resolves.toBe('conflict');
    expect(store.entries.map((e) => e.name)).toEqual(['Unsaved']);
    expect([store.pendingMerge?.origin, store.remoteChanged, store.remoteHasLocalConflict]).toEqual(['drift', true, true]);
  });

  it.each([
    // native answer → what syncNow answers
    [{ kind: 'uploaded' }, 'uploaded'],
    [{ kind: 'conflict' }, 'conflict'],
    [{ kind: 'vanished' }, 'vanished'],
    [{ kind: 'firstConnectConflict' }, 'firstConnectConflict'],
  ])('answers %j as %j and changes nothing', async (answer, kind) => {
    const store = await unlocked();
    native.on('gdrive_manual_sync', () => answer);
    await expect(store.syncNow()).resolves.toBe(kind);
    expect(store.entries.map((e) => e.id)).toEqual(['e1']);
  });

  it.each([
    ['error.gdrive.network', false],
    ['error.gdrive.authRevoked', true],
  ])('failing with %j rejects with it unlogged (connectionLost %s)', async (error, lost) => {
    const store = await unlocked();
    consoleWarn.mockClear();
    native.fail('gdrive_manual_sync', error);
    await expect(store.syncNow()).rejects.toBe(error);
    expect([store.connectionLost, consoleWarn.mock.calls]).toEqual([lost, []]);
  });

  it('locked, it sends nothing and answers "locked"', async () => {
    const store = new VaultStore({ favicons: new FaviconStore() });
    await expect(store.syncNow()).resolves.toBe('locked');
    expect(of('gdrive_manual_sync')).toHaveLength(0);
  });
});
