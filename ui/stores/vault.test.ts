// The vault store's session: loading, unlocking and locking, and what it
// refuses to load.
import { describe, expect, it, vi, type MockInstance } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));

import { consoleError, consoleWarn, lastSaved, native, saves, unlockedStore, useVaultHarness } from '../testing/vaultHarness';
import { mergeRequest } from '../testing/mergeFixtures';
import { storedEntry as entry, storedPayload as payload } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { languageStore } from './language.svelte';
import { VaultStore } from './vault.svelte';
import { VaultClosingError } from './vaultErrors';
import { saveDebounceMs } from './saving.svelte';
import { type VaultPayload } from '../lib/model/vault';

useVaultHarness();

describe('loading a payload', () => {
  it('lays stored settings over the defaults and keeps unknown keys through the next save', async () => {
    const store = await unlockedStore({
      entries: [entry({ cat: 'gone' })],
      settings: { autoLock: false, categories: 'broken', futureKey: { a: 1 } },
      masterPasswordChangedAt: '2020',
    });
    expect(store.notes).toEqual([]);
    expect({ ...store.settings }).toEqual({
      clearClipboard: false,
      autoLock: false,
      theme: 'system',
      checkBreaches: true,
      fetchFavicons: false,
      warnUpdates: true,
      categories: [],
      futureKey: { a: 1 },
    });
    expect([store.entries[0].cat, store.masterPasswordChangedAt]).toEqual([null, null]);
    store.setSetting('clearClipboard', true);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(lastSaved().settings).toMatchObject({ futureKey: { a: 1 }, clearClipboard: true, autoLock: false });
    expect(lastSaved().entries[0].cat).toBeNull();
  });
});

describe('flows', () => {
  it('initialize creates with two categories in the language of the moment, then clears biometrics and uploads', async () => {
    native.on('vault_create', (args) => args.data);
    const store = new VaultStore({ favicons: new FaviconStore() });
    languageStore.setLang('fr');
    try {
      await store.initialize('correct horse');
    } finally {
      languageStore.setLang('en');
    }
    const sent = native.of('vault_create')[0].args;
    expect(sent.password).toBe('correct horse');
    const data = sent.data as VaultPayload;
    expect(data.settings.categories.map((c) => c.label)).toEqual(['Personnel', 'Professionnel']);
    expect(typeof data.masterPasswordChangedAt).toBe('number');
    expect(store.settings.categories.map((c) => c.label)).toEqual(['Personnel', 'Professionnel']);
    expect(store.unlocked).toBe(true);
    // Nothing to look up: the check is done at once, so the audit is not left "checking".
    expect([store.breachCheckCompleted, store.breachCheckInProgress]).toEqual([true, false]);
    expect(
      native.order(['vault_create', 'biometric_disable', 'gdrive_upload_vault', 'check_passwords_breached', 'gdrive_manual_sync']),
    ).toEqual(['vault_create', 'biometric_disable', 'gdrive_upload_vault']);
  });

  it('a refused create or unlock reaches the caller and leaves the store locked', async () => {
    native.fail('vault_create', 'error.vault.alreadyExists').fail('vault_unlock', 'error.vault.incorrectMasterOrCorrupted');
    const store = new VaultStore({ favicons: new FaviconStore() });
    await expect(store.initialize('12345678')).rejects.toBe('error.vault.alreadyExists');
    await expect(store.unlock('wrong')).rejects.toBe('error.vault.incorrectMasterOrCorrupted');
    expect([store.unlocked, store.entries.length]).toEqual([false, 0]);
  });

  it('unlock loads, then checks breaches and syncs without waiting; "not connected" stays silent', async () => {
    native.on('vault_unlock', () => ({ payload: payload(), kdfUpgraded: false }));
    native.on('check_passwords_breached', () => [3]);
    native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
    const store = new VaultStore({ favicons: new FaviconStore() });
    await store.unlock('master');
    await vi.advanceTimersByTimeAsync(0);
    expect(native.order(['vault_unlock', 'check_passwords_breached', 'gdrive_manual_sync'])).toEqual([
      'vault_unlock',
      'check_passwords_breached',
      'gdrive_manual_sync',
    ]);
    expect(native.of('check_passwords_breached')[0].args).toEqual({ passwords: ['pw-1'] });
    expect([...store.breachedEntryIds]).toEqual(['e1']);
    expect(consoleWarn).not.toHaveBeenCalled();
    expect(store.connectionLost).toBe(false);
  });

  it('a "pulled" sync after unlock replaces the contents and clears the flags', async () => {
    native.on('vault_unlock', () => ({ payload: payload(), kdfUpgraded: false }));
    native.on('gdrive_manual_sync', () => ({ kind: 'pulled', payload: payload({ entries: [entry({ id: 'remote' })] }) }));
    const store = new VaultStore({ favicons: new FaviconStore() });
    native.emit('gdrive:remote-vanished');
    await store.unlock('master');
    await vi.advanceTimersByTimeAsync(0);
    expect(store.entries.map((e) => e.id)).toEqual(['remote']);
    expect(store.remoteVanished).toBe(false);
  });

  it('a failed password change keeps the old change time', async () => {
    const store = await unlockedStore();
    native.fail('vault_change_password', 'error.vault.incorrectCurrentPassword');
    await expect(store.changePassword('bad', 'new password')).rejects.toBe('error.vault.incorrectCurrentPassword');
    expect(store.masterPasswordChangedAt).toBe(5);
    native.on('vault_change_password', () => null);
    await store.changePassword('master', 'new password');
    expect(store.masterPasswordChangedAt).not.toBe(5);
    const sent = native.of('vault_change_password').at(-1)!.args;
    expect((sent.data as VaultPayload).masterPasswordChangedAt).toBe(store.masterPasswordChangedAt);
  });

  it.each([
    // refusal of vault_change_password, failure of the upload → uploads sent, upload error shown
    // (without Drive the native upload succeeds doing nothing)
    ['changed', null, null, 1, false],
    ['changed, Drive unreachable', null, 'error.gdrive.network', 1, true],
    ['refused', 'error.vault.incorrectCurrentPassword', null, 0, false],
  ] as const)('a password change (%s) offers the new file to Drive like a save', async (_case, refusal, upload, uploads, shown) => {
    const store = await unlockedStore();
    if (refusal) native.fail('vault_change_password', refusal);
    if (upload) native.fail('gdrive_upload_vault', upload);
    await store.changePassword('master', 'new password').catch(() => {});
    await vi.advanceTimersByTimeAsync(0);
    expect(native.order(['vault_change_password', 'gdrive_upload_vault'])).toEqual([
      'vault_change_password',
      ...Array(uploads).fill('gdrive_upload_vault'),
    ]);
    expect(store.lastUploadError !== null).toBe(shown);
    expect(consoleWarn.mock.calls.some((c) => c[0] === 'gdrive upload:')).toBe(shown);
  });

  it('a password change during an upload gets one more upload, after the running one', async () => {
    const store = await unlockedStore();
    native.hold('gdrive_upload_vault');
    store.update('e1', { name: 'saved first' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(native.of('gdrive_upload_vault')).toHaveLength(1);
    await store.changePassword('master', 'new password');
    expect(native.of('gdrive_upload_vault')).toHaveLength(1);
    native.open('gdrive_upload_vault')[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(native.order(['vault_save', 'vault_change_password', 'gdrive_upload_vault'])).toEqual([
      'vault_save',
      'gdrive_upload_vault',
      'vault_change_password',
      'gdrive_upload_vault',
    ]);
  });

  it.each([
    ['vault_lock', 'error', 'vault_lock failed'],
    ['biometric_disable', 'error', 'biometric_disable during vault delete failed'],
  ] as const)('logs a failing %s as %s %j', async (cmd, level, line) => {
    const store = await unlockedStore();
    native.fail(cmd, 'boom');
    if (cmd === 'vault_lock') await store.lock();
    else await store.deleteVault();
    expect(level === 'error' ? consoleError : consoleWarn).toHaveBeenCalledWith(line, 'boom');
    expect(store.unlocked).toBe(false);
  });
});

describe('locking or deleting while changes come in', () => {
  const edits: Array<[string, (s: VaultStore) => unknown]> = [
    ['update', (s) => s.update('e1', { name: 'late' })],
    ['create', (s) => s.create(entry({ name: 'late' }))],
    ['createNote', (s) => s.createNote({ title: 'late' })],
    ['setSetting', (s) => s.setSetting('autoLock', false)],
    ['deleteCategory', (s) => s.deleteCategory('c1')],
  ];

  it('a change while vault_lock is answered is refused, nothing is sent after it and no notice is left', async () => {
    const store = await unlockedStore();
    native.hold('vault_lock');
    const locking = store.lock();
    await vi.advanceTimersByTimeAsync(0);
    expect(native.open('vault_lock')).toHaveLength(1);
    for (const [, edit] of edits) expect(() => edit(store)).toThrow(VaultClosingError);
    expect(() => store.update('e1', { name: 'x' })).toThrow("The vault is closing, so this change wasn't made.");
    expect([store.entries[0].name, store.notes.length, store.settings.autoLock]).toEqual(['Mail', 0, true]);
    await vi.advanceTimersByTimeAsync(60_000);
    native.open('vault_lock')[0].resolve(null);
    await locking;
    expect(saves()).toHaveLength(0);
    expect([store.unlocked, store.saveFailureMessage, store.lastSaveError]).toEqual([false, null, null]);

    native.on('vault_unlock', () => ({ payload: payload(), kdfUpgraded: false }));
    await store.unlock('master');
    expect([store.saveFailureMessage, store.hasUnsavedChanges]).toEqual([null, false]);
    store.update('e1', { name: 'after' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(lastSaved().entries[0].name).toBe('after');
  });

  it('a change made while the last save before locking is in flight is saved before vault_lock', async () => {
    const store = await unlockedStore();
    native.hold('vault_save');
    store.update('e1', { name: 'first' });
    const locking = store.lock();
    await vi.advanceTimersByTimeAsync(0);
    store.update('e1', { name: 'second' });
    native.open('vault_save')[0].resolve(null);
    await vi.advanceTimersByTimeAsync(0);
    native.open('vault_save')[0].resolve(null);
    await locking;
    expect(native.order(['vault_save', 'vault_lock'])).toEqual(['vault_save', 'vault_save', 'vault_lock']);
    expect(lastSaved().entries[0].name).toBe('second');
  });

  it('a change during the delete is refused; a save failing after it leaves no notice, also after the next unlock', async () => {
    const store = await unlockedStore();
    native.hold('vault_save').hold('vault_delete');
    store.update('e1', { name: 'in flight' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    const deleting = store.deleteVault();
    await vi.advanceTimersByTimeAsync(0);
    for (const [, edit] of edits) expect(() => edit(store)).toThrow(VaultClosingError);
    native.open('vault_delete')[0].resolve(null);
    await deleting;
    native.open('vault_save')[0].reject('vault is locked');
    await vi.advanceTimersByTimeAsync(0);
    expect([store.unlocked, store.saveFailureMessage, store.lastSaveError, store.hasUnsavedChanges]).toEqual([false, null, null, false]);

    native.release('vault_save').on('vault_unlock', () => ({ payload: payload(), kdfUpgraded: false }));
    await store.unlock('master');
    await vi.advanceTimersByTimeAsync(60_000);
    expect([store.saveFailureMessage, saves().length]).toEqual([null, 1]);
  });

  it('when the delete fails, a change that was waiting is still saved and changes are taken again', async () => {
    const store = await unlockedStore();
    native.fail('vault_delete', 'delete: busy');
    store.update('e1', { name: 'waiting' });
    await expect(store.deleteVault()).rejects.toBe('delete: busy');
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves().map((c) => (c.args.data as VaultPayload).entries[0].name)).toEqual(['waiting']);
    store.update('e1', { name: 'next' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(lastSaved().entries[0].name).toBe('next');
  });

  it('a sync on unlock that answers after the lock adopts nothing', async () => {
    native.on('vault_unlock', () => ({ payload: payload(), kdfUpgraded: false })).hold('gdrive_manual_sync');
    const store = new VaultStore({ favicons: new FaviconStore() });
    await store.unlock('master');
    await store.lock();
    native.open('gdrive_manual_sync')[0].resolve({ kind: 'pulled', payload: payload({ entries: [entry({ id: 'remote' })] }) });
    await vi.advanceTimersByTimeAsync(0);
    expect([store.unlocked, store.entries.length]).toEqual([false, 0]);
  });
});

describe('contents without a list of entries', () => {
  const broken: Array<[string, unknown]> = [
    ['entries a text', { ...payload(), entries: 'x' }],
    ['entries an object', { ...payload(), entries: { 0: entry() } }],
    ['entries absent', { settings: payload().settings }],
    ['a null payload', null],
    ['a list for a payload', [entry()]],
  ];

  const refusedAndLocked = async (
    store: VaultStore,
    logged: [MockInstance, ...unknown[]] = [consoleError, 'vault contents refused: no list of entries'],
  ) => {
    expect(native.of('vault_lock')).toHaveLength(1);
    expect([store.unlocked, store.entries.length]).toEqual([false, 0]);
    expect(logged[0]).toHaveBeenCalledWith(...logged.slice(1));
    store.createNote({ title: 'only in memory' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs * 2);
    expect(saves()).toHaveLength(0);
  };

  it.each(broken)('unlock refuses %s, locks and stays locked', async (_what, contents) => {
    native.on('vault_unlock', () => ({ payload: contents, kdfUpgraded: false }));
    const store = new VaultStore({ favicons: new FaviconStore() });
    await expect(store.unlock('master')).rejects.toBe('error.vault.corrupted');
    await refusedAndLocked(store);
    expect(native.of('check_passwords_breached').length + native.of('gdrive_manual_sync').length).toBe(0);
  });

  it('the refusal leaves its error key, and nothing else, for the login screen of the page loaded after the lock', async () => {
    sessionStorage.clear();
    let kept: Array<[string, string | null]> = [];
    native.on('vault_lock', () => ((kept = Object.entries({ ...sessionStorage })), null));
    native.on('vault_unlock', () => ({ payload: { settings: payload().settings, secret: 'hunter2' }, kdfUpgraded: false }));
    const store = new VaultStore({ favicons: new FaviconStore() });
    await expect(store.unlock('master')).rejects.toBe('error.vault.corrupted');
    expect(kept).toEqual([['kelvo.loginError', 'error.vault.corrupted']]);
    // Left standing (the page was not loaded afresh), the next session that opens drops it.
    native.on('vault_unlock', () => ({ payload: payload(), kdfUpgraded: false }));
    await store.unlock('master');
    expect(sessionStorage.getItem('kelvo.loginError')).toBeNull();
  });

  it('unlock refuses a reply without a payload; initialize refuses a bad reply and uploads nothing', async () => {
    native.on('vault_unlock', () => null);
    const a = new VaultStore({ favicons: new FaviconStore() });
    await expect(a.unlock('master')).rejects.toBe('error.vault.corrupted');
    await refusedAndLocked(a);

    native.calls = [];
    consoleError.mockClear();
    native.on('vault_create', (args) => ({ ...(args.data as object), entries: 'x' }));
    const b = new VaultStore({ favicons: new FaviconStore() });
    await expect(b.initialize('correct horse')).rejects.toBe('error.vault.corrupted');
    await refusedAndLocked(b);
    expect(native.of('gdrive_upload_vault')).toHaveLength(0);
  });

  it('adoptExternalPayload refuses them with an error, sends vault_lock and locks an open vault', async () => {
    const store = await unlockedStore();
    expect(() => store.adoptExternalPayload({ ...payload(), entries: null } as unknown as VaultPayload)).toThrow();
    await refusedAndLocked(store);
  });

  it('a pulled sync on unlock with them locks the vault', async () => {
    native.on('vault_unlock', () => ({ payload: payload(), kdfUpgraded: false }));
    native.on('gdrive_manual_sync', () => ({ kind: 'pulled', payload: { ...payload(), entries: 'x' } }));
    const store = new VaultStore({ favicons: new FaviconStore() });
    await store.unlock('master');
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of('vault_lock')).toHaveLength(1);
    expect([store.unlocked, store.entries.length]).toEqual([false, 0]);
  });

  it('a reload that answers them locks and answers "must-reauthenticate"', async () => {
    const store = await unlockedStore();
    native.on('gdrive_reload_vault', () => ({ ...payload(), entries: 5 }));
    await expect(store.reloadFromCloud()).resolves.toBe('must-reauthenticate');
    await refusedAndLocked(store, [consoleWarn, 'gdrive_reload failed, locking vault:', 'error.vault.corrupted']);
  });

  it('a first-connect commit that answers them fails, locks and forgets the pending merge with its password', async () => {
    const store = await unlockedStore();
    native
      .on('gdrive_commit_merge_first_connect', () => ({ ...payload(), entries: 'x' }))
      .on('gdrive_preview_drive_vault', () => payload());
    store.setPendingMerge({ remotePayload: payload(), origin: 'first-connect', drivePassword: 'pw' });
    await expect(store.commitMerge(mergeRequest())).rejects.toBe('error.vault.corrupted');
    await refusedAndLocked(store);
    expect(store.pendingMerge).toBeNull();
  });
});
