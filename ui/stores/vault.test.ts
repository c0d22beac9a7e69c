import { afterEach, beforeEach, describe, expect, it, vi, type MockInstance } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));
import { ipcFake as fake } from '../testing/ipcMock';

import { FakeInvoke as Fake } from '../testing/fake-invoke';
import { mergeRequest } from '../testing/mergeFixtures';
import { storedEntry as entry, storedPayload as payload } from '../testing/vaultFixtures';
import type { Entry } from '../lib/model/records';
import { FaviconStore } from './favicons.svelte';
import { languageStore } from './language.svelte';
import { VaultStore, flushBeforeClose } from './vault.svelte';
import { createSettingsFacade } from './settings.svelte';
import { UnsavedChangesError, VaultClosingError } from './vaultErrors';
import { saveDebounceMs } from './saving.svelte';
import { newId, type VaultPayload } from '../lib/model/vault';

let native: Fake;
let consoleError: MockInstance<typeof console.error>;
let consoleWarn: MockInstance<typeof console.warn>;

async function unlockedStore(p: unknown = payload()): Promise<VaultStore> {
  native.on('vault_unlock', () => ({ payload: p, kdfUpgraded: false }));
  const store = new VaultStore({ favicons: new FaviconStore() });
  await store.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  native.calls = [];
  return store;
}

const saves = () => native.of('vault_save');
const lastSaved = () => saves().at(-1)!.args.data as VaultPayload;

beforeEach(() => {
  vi.useFakeTimers();
  native = new Fake();
  fake.current = native;
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  consoleWarn = vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  consoleError.mockRestore();
  consoleWarn.mockRestore();
});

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

  it('settingsFacade reads and writes through the store', async () => {
    const store = await unlockedStore();
    const facade = createSettingsFacade(store);
    facade.autoLock = false;
    facade.warnUpdates = false;
    expect([facade.autoLock, store.settings.warnUpdates]).toEqual([false, false]);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves()).toHaveLength(1);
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

describe('record operations', () => {
  async function settled(store: VaultStore, act: () => void) {
    const before = saves().length;
    act();
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(store.unlocked).toBe(true);
    return saves().length - before;
  }

  it('refuse blank note titles and unchanged or unknown categories without saving', async () => {
    const store = await unlockedStore();
    let id: string | null = 'x';
    expect(await settled(store, () => (id = store.createNote({ title: '   ' })))).toBe(0);
    expect(id).toBeNull();
    const noteId = store.createNote({ title: ' Pins ', text: '1234' })!;
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(store.findNote(noteId)).toMatchObject({ title: 'Pins', text: '1234', cat: null });
    expect(await settled(store, () => store.updateNote(noteId, { title: '  ' }))).toBe(0);
    expect(await settled(store, () => store.updateCategory('c1', { label: 'Work', color: 'cat-red' }))).toBe(0);
    expect(await settled(store, () => store.deleteCategory('nope'))).toBe(0);
    expect(await settled(store, () => store.update('nope', { name: 'x' }))).toBe(0);
  });

  it('deleting a category used by two entries and a note clears all three with one save', async () => {
    const store = await unlockedStore({
      ...payload(),
      entries: [entry({ id: 'a', cat: 'c1', used: 1 }), entry({ id: 'b', cat: 'c1', used: 2 })],
      notes: [{ id: 'n', title: 't', text: '', cat: 'c1', created: 1, used: 1 }],
    });
    expect(await settled(store, () => store.deleteCategory('c1'))).toBe(1);
    const data = lastSaved();
    expect([...data.entries.map((e) => [e.cat, e.used]), data.notes![0].cat]).toEqual([[null, 1], [null, 2], null]);
    expect(data.settings.categories).toEqual([]);
  });

  it("create stamps id and used over the caller's; two entries with one password cost one lookup", async () => {
    native.on('check_passwords_breached', (args) => (args.passwords as string[]).map(() => 7));
    const store = await unlockedStore({ ...payload(), entries: [] });
    const a = store.create({ ...entry({ password: 'same' }), id: 'mine', used: 0 });
    await vi.advanceTimersByTimeAsync(0);
    const b = store.create(entry({ password: 'same' }));
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(a).not.toBe('mine');
    expect(store.find(a)!.used).toBeGreaterThan(0);
    expect(native.of('check_passwords_breached').map((c) => c.args.passwords)).toEqual([['same']]);
    expect([...store.breachedEntryIds].sort()).toEqual([a, b].sort());
    // A name-only edit looks nothing up; a new password is looked up alone.
    store.update(a, { name: 'renamed' });
    store.update(b, { password: 'fresh' });
    await vi.advanceTimersByTimeAsync(0);
    expect(native.of('check_passwords_breached').map((c) => c.args.passwords)).toEqual([['same'], ['fresh']]);
  });

  it('newId falls back to "id-", the time and up to 8 base-36 characters', () => {
    const uuid = crypto.randomUUID;
    Object.defineProperty(crypto, 'randomUUID', { value: undefined, configurable: true });
    try {
      expect(newId()).toMatch(/^id-\d+-[0-9a-z]{1,8}$/);
    } finally {
      Object.defineProperty(crypto, 'randomUUID', { value: uuid, configurable: true });
    }
    expect(newId()).toMatch(/^[0-9a-f-]{36}$/);
  });
});

describe('contents from elsewhere', () => {
  it('replaceAllEntries saves at once; a failed save puts the old entries back and fails with its text', async () => {
    const store = await unlockedStore();
    await store.replaceAllEntries([entry({ id: 'new', password: 'pw-new' })]);
    expect(lastSaved().entries.map((e) => e.id)).toEqual(['new']);
    expect(native.of('check_passwords_breached').at(-1)!.args.passwords).toEqual(['pw-new']);

    native.fail('vault_save', 'error.vault.invalidPayload');
    await expect(store.replaceAllEntriesAndNotes([entry({ id: 'x' })], [])).rejects.toThrow(
      "The vault data is invalid and couldn't be saved.",
    );
    expect(store.entries.map((e) => e.id)).toEqual(['new']);
    // What memory holds is on disk again: no notice, no retries.
    expect(store.saveFailureMessage).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(2);
  });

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

describe('read-only views', () => {
  it.each([
    ['an entry field', (s: VaultStore) => ((s.entries[0] as Entry).name = 'x')],
    ['the entry list', (s: VaultStore) => (s.entries as Entry[]).push(entry({ id: 'e2' }))],
    [
      "an entry's nested list",
      (s: VaultStore) => (s.entries[0].securityQuestions as Entry['securityQuestions']).push({ label: 'q', value: 'a' }),
    ],
    ['the note list', (s: VaultStore) => (s.notes as unknown[]).push({ id: 'n' })],
    ['a setting', (s: VaultStore) => ((s.settings as { autoLock: boolean }).autoLock = false)],
    ['a category', (s: VaultStore) => ((s.settings.categories[0] as { label: string }).label = 'x')],
    ['the category list', (s: VaultStore) => (s.settings.categories as unknown[]).splice(0, 1)],
    ['a found entry', (s: VaultStore) => ((s.find('e1') as Entry).password = 'x')],
  ])('writing %s in place throws and changes nothing', async (_what, write) => {
    const store = await unlockedStore();
    expect(() => write(store)).toThrow(TypeError);
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves()).toHaveLength(0);
    expect([store.entries.length, store.entries[0].name, store.entries[0].password, store.entries[0].securityQuestions.length]).toEqual([
      1,
      'Mail',
      'pw-1',
      0,
    ]);
    expect([store.notes.length, store.settings.autoLock, store.settings.categories.map((c) => c.label)]).toEqual([0, true, ['Work']]);
  });

  it('keeps its own copy of what a caller hands in', async () => {
    const store = await unlockedStore();
    const given = entry({ name: 'Given' });
    const id = store.create(given);
    const patch = { customFields: [{ label: 'pin', value: '1' }] };
    store.update(id, patch);
    given.name = 'changed';
    given.securityQuestions.push({ label: 'q', value: 'a' });
    patch.customFields[0].value = 'changed';
    const kept = store.find(id)!;
    expect([kept.name, kept.securityQuestions.length, kept.customFields[0].value]).toEqual(['Given', 0, '1']);
    await store.replaceAllEntries([given]);
    given.name = 'again';
    expect(store.entries[0].name).toBe('changed');
  });

  it('with 10,000 entries a change replaces one record, and the save sends the records as they are', async () => {
    const many = Array.from({ length: 10_000 }, (_, i) => entry({ id: `e${i}`, cat: i === 7 ? 'c1' : null }));
    const store = await unlockedStore(payload({ entries: many }));
    const changed = (before: readonly unknown[]) => store.entries.filter((e, i) => e !== before[i]).length;

    let before = store.entries;
    store.update('e5000', { name: 'renamed' });
    expect([store.entries === before, store.entries.length, changed(before)]).toEqual([false, 10_000, 1]);
    before = store.entries;
    store.toggleFav('e9999');
    expect(changed(before)).toBe(1);
    before = store.entries;
    store.deleteCategory('c1');
    expect([changed(before), store.entries[7].cat]).toEqual([1, null]);
    before = store.entries;
    store.remove('e0');
    expect([store.entries.length, store.entries[0]]).toEqual([9_999, before[1]]);

    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves()).toHaveLength(1);
    const sent = lastSaved().entries;
    expect(sent).toHaveLength(9_999);
    expect(sent.every((e, i) => e === store.entries[i])).toBe(true);
    expect([sent[4999].name, sent[9998].fav]).toEqual(['renamed', true]);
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
