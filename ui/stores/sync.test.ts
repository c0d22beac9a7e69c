// The vault store's sync state and contents from elsewhere,
// driven through the real bridge against a fake shell: every command is seen
// as the native side would receive it.
import { describe, expect, it, vi } from 'vitest';
import { consoleWarn, lastSaved, native, note, of, payload, saves, syncCall, unlocked, useBridgeHarness } from '../testing/bridgeHarness';
import { mergeRequest } from '../testing/mergeFixtures';
import { storedEntry as entry } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { VaultStore, flushBeforeClose } from './vault.svelte';
import { saveDebounceMs } from './saving.svelte';
import { type VaultPayload } from '../lib/model/vault';

useBridgeHarness();

const pulled = (p: VaultPayload) => ({ kind: 'pulled', payload: p });

async function answerSync(answer: unknown, ok = true) {
  if (ok) native.resolve(syncCall(), answer);
  else native.reject(syncCall(), answer);
  await vi.advanceTimersByTimeAsync(0);
}

describe('events', () => {
  const flags = (s: VaultStore) => ({
    remoteChanged: s.remoteChanged,
    remoteHasLocalConflict: s.remoteHasLocalConflict,
    remoteVanished: s.remoteVanished,
    firstConnectConflict: s.firstConnectConflict,
    connectionLost: s.connectionLost,
  });
  const none = flags(new VaultStore({ subscribe: false }));

  it.each([
    // event, payload → flags set
    ['gdrive:remote-changed', { hasLocalChanges: true }, { remoteChanged: true, remoteHasLocalConflict: true }],
    ['gdrive:remote-changed', { hasLocalChanges: false }, { remoteChanged: true }],
    ['gdrive:remote-changed', null, { remoteChanged: true }],
    ['gdrive:remote-vanished', null, { remoteVanished: true }],
    ['gdrive:conflict-on-connect', null, { firstConnectConflict: true }],
    ['gdrive:auth-revoked', null, { connectionLost: true }],
  ])('%s %j sets %j, also while locked', (event, body, set) => {
    const store = new VaultStore({ favicons: new FaviconStore() });
    native.event(event, body);
    expect(flags(store)).toEqual({ ...none, ...set });
  });

  it.each(['gdrive:uploaded', 'gdrive:disconnected'])('%s clears every flag and the upload error', async (event) => {
    const store = await unlocked();
    native.fail('gdrive_upload_vault', 'error.gdrive.network');
    store.update('e1', { name: 'x' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(store.lastUploadError).not.toBeNull();
    for (const e of ['gdrive:remote-changed', 'gdrive:remote-vanished', 'gdrive:conflict-on-connect', 'gdrive:auth-revoked']) {
      native.event(e, { hasLocalChanges: true });
    }
    expect(Object.values(flags(store)).every(Boolean)).toBe(true);
    native.event(event);
    expect([flags(store), store.lastUploadError]).toEqual([none, null]);
  });

  it('auth-complete clears connectionLost only; progress events copy both counters', () => {
    const store = new VaultStore({ favicons: new FaviconStore() });
    native.event('gdrive:remote-vanished');
    native.event('gdrive:auth-revoked');
    native.event('gdrive:auth-complete');
    expect(flags(store)).toEqual({ ...none, remoteVanished: true });
    native.event('breach:progress', { done: 2, total: 9 });
    expect([store.breachProgressDone, store.breachProgressTotal]).toEqual([2, 9]);
  });

  it('adoptExternalPayload clears the remote flags, connectionLost and the upload error, not firstConnectConflict', async () => {
    const store = await unlocked();
    native.fail('gdrive_upload_vault', 'error.gdrive.network');
    store.update('e1', { name: 'x' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    for (const e of ['gdrive:remote-changed', 'gdrive:remote-vanished', 'gdrive:conflict-on-connect', 'gdrive:auth-revoked']) {
      native.event(e, { hasLocalChanges: true });
    }
    store.adoptExternalPayload(payload({ entries: [entry({ id: 'adopted' })] }));
    expect([flags(store), store.lastUploadError]).toEqual([{ ...none, firstConnectConflict: true }, null]);
    expect(store.entries.map((e) => e.id)).toEqual(['adopted']);
  });

  it.each<[string, (s: VaultStore) => Promise<void>]>([
    ['lock', (s) => s.lock()],
    ['deleteVault', (s) => s.deleteVault()],
  ])('%s leaves the flags and forgets the pending merge with the Drive password', async (_name, close) => {
    const store = await unlocked();
    native.event('gdrive:remote-changed', { hasLocalChanges: true });
    store.setPendingMerge({ remotePayload: payload(), origin: 'first-connect', drivePassword: 'drive pw' });
    await close(store);
    expect([store.remoteChanged, store.remoteHasLocalConflict, store.pendingMerge]).toEqual([true, true, null]);
  });

  it('clearPendingMerge forgets it', async () => {
    const store = await unlocked();
    store.setPendingMerge({ remotePayload: payload(), origin: 'drift' });
    store.clearPendingMerge();
    expect(store.pendingMerge).toBeNull();
  });

  it('the dismiss members clear their flag', () => {
    const store = new VaultStore({ favicons: new FaviconStore() });
    native.event('gdrive:remote-vanished');
    native.event('gdrive:auth-revoked');
    native.event('gdrive:conflict-on-connect');
    store.dismissRemoteVanished();
    store.dismissConnectionLost();
    store.clearFirstConnectConflict();
    expect(flags(store)).toEqual(none);
  });
});

describe('the sync on unlock', () => {
  it.each([
    // failure text → console warning, connectionLost
    ['error.gdrive.notConnected', false, false],
    ['error.gdrive.network', true, false],
    ['error.gdrive.authRevoked', true, true],
    ['error.gdrive.tokenRefreshFailedReauth|status=400', true, true],
  ])('failing with %j: warning %s, connectionLost %s; the contents stay', async (error, warned, lost) => {
    const store = await unlocked(payload(), error);
    expect(consoleWarn.mock.calls.some((c) => c[0] === 'sync on unlock failed:' && c[1] === error)).toBe(warned);
    expect(consoleWarn.mock.calls.length).toBe(warned ? 1 : 0);
    expect([store.connectionLost, store.remoteChanged, store.entries.map((e) => e.id)]).toEqual([lost, false, ['e1']]);
  });

  it.each(['uploaded', 'conflict', 'vanished', 'firstConnectConflict'])('answering %j changes nothing here', async (kind) => {
    const store = await unlocked(payload(), { kind });
    expect([store.unlocked, store.entries.map((e) => e.id)]).toEqual([true, ['e1']]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(0);
  });

  it('"pulled" replaces the contents, clears the flags, looks the new passwords up and saves nothing', async () => {
    native.on('check_passwords_breached', (args) => (args.passwords as string[]).map(() => 0));
    const store = await unlocked(payload(), 'hold');
    native.event('gdrive:remote-changed', { hasLocalChanges: true });
    native.event('gdrive:remote-vanished');
    native.event('gdrive:auth-revoked');
    await answerSync(pulled(payload({ entries: [entry({ id: 'remote', password: 'pw-remote' })] })));
    expect(store.entries.map((e) => e.id)).toEqual(['remote']);
    expect([store.remoteChanged, store.remoteHasLocalConflict, store.remoteVanished, store.connectionLost]).toEqual([
      false,
      false,
      false,
      false,
    ]);
    expect(of('check_passwords_breached').map((m) => m.args!.passwords)).toEqual([['pw-1'], ['pw-remote']]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(0);
  });
});

describe('an edit made while the sync on unlock runs', () => {
  const remote = () =>
    payload({
      entries: [entry({ id: 'e1', user: 'remote-user' }), entry({ id: 'r1', name: 'From Drive', password: 'pw-r' })],
      notes: [note({ text: 'remote text' })],
      settings: { ...payload().settings, autoLock: false, categories: [{ id: 'c1', label: 'Work', color: 'cat-red' }] },
    });

  it('is saved over the pulled contents with them, in one save sent only after the answer', async () => {
    const store = await unlocked(payload(), 'hold');
    store.update('e1', { name: 'Edited' });
    const created = store.create(entry({ name: 'New here', password: 'pw-new' }));
    const noteId = store.createNote({ title: 'New note' })!;
    store.setSetting('clearClipboard', true);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves()).toHaveLength(0);
    expect(store.hasUnsavedChanges).toBe(true);

    await answerSync(pulled(remote()));
    expect(saves()).toHaveLength(1);
    const data = lastSaved();
    expect(data.entries.map((e) => [e.id, e.name, e.user])).toEqual([
      ['e1', 'Edited', 'remote-user'],
      ['r1', 'From Drive', 'me'],
      [created, 'New here', 'me'],
    ]);
    expect(data.notes!.map((n) => [n.id, n.text])).toEqual([
      ['n1', 'remote text'],
      [noteId, ''],
    ]);
    expect([data.settings.autoLock, data.settings.clearClipboard]).toEqual([false, true]);
    expect(store.entries.map((e) => e.name)).toEqual(['Edited', 'From Drive', 'New here']);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(1);
    expect(store.hasUnsavedChanges).toBe(false);
    expect(of('gdrive_upload_vault')).toHaveLength(1);
  });

  it('made just before the answer, inside its delay, is not dropped by the pull', async () => {
    const store = await unlocked(payload(), 'hold');
    store.toggleFav('e1');
    await vi.advanceTimersByTimeAsync(100);
    await answerSync(pulled(remote()));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves().map((d) => d.entries.map((e) => [e.id, e.fav, e.user]))).toEqual([
      [
        ['e1', true, 'remote-user'],
        ['r1', false, 'me'],
      ],
    ]);
  });

  // Each change against pulled contents that lack (or hold) its record: nothing the user did is lost.
  it.each<[string, (s: VaultStore) => void, (d: VaultPayload) => unknown, unknown]>([
    [
      'an updated entry they lack comes back as edited',
      (s) => s.update('e1', { name: 'Edited' }),
      (d) => d.entries.map((e) => [e.id, e.name]),
      [
        ['r1', 'From Drive'],
        ['e1', 'Edited'],
      ],
    ],
    [
      'a favourite they lack comes back',
      (s) => s.toggleFav('e1'),
      (d) => d.entries.map((e) => [e.id, e.fav]),
      [
        ['r1', false],
        ['e1', true],
      ],
    ],
    ['a removed entry they lack stays away', (s) => s.remove('e1'), (d) => d.entries.map((e) => e.id), ['r1']],
    [
      'an updated note they lack comes back',
      (s) => s.updateNote('n1', { text: 'mine' }),
      (d) => d.notes!.map((n) => [n.id, n.text]),
      [['n1', 'mine']],
    ],
    ['a removed note stays away', (s) => s.removeNote('n1'), (d) => d.notes, []],
    [
      'a recoloured category they lack comes back',
      (s) => s.updateCategory('c1', { color: 'cat-blue' }),
      (d) => d.settings.categories,
      [
        { id: 'c9', label: 'Drive', color: 'cat-green' },
        { id: 'c1', label: 'Work', color: 'cat-blue' },
      ],
    ],
    [
      'a new category and its use survive',
      (s) => s.update('e1', { cat: s.createCategory('Mine', 'cat-blue') }),
      (d) => [d.settings.categories.map((c) => c.label), d.entries.find((e) => e.id === 'e1')!.cat !== null],
      [['Drive', 'Mine'], true],
    ],
  ])('%s', async (_what, act, read, expected) => {
    const store = await unlocked(payload(), 'hold');
    act(store);
    await answerSync(
      pulled(
        payload({
          entries: [entry({ id: 'r1', name: 'From Drive' })],
          notes: [],
          settings: { ...payload().settings, categories: [{ id: 'c9', label: 'Drive', color: 'cat-green' }] },
        }),
      ),
    );
    expect(saves()).toHaveLength(1);
    expect(read(lastSaved())).toEqual(expected);
  });

  it('a category deleted meanwhile is deleted from the pulled contents too, with its uses', async () => {
    const store = await unlocked(payload(), 'hold');
    store.deleteCategory('c1');
    await answerSync(pulled(payload({ entries: [entry({ id: 'r1', cat: 'c1' })], notes: [note({ cat: 'c1' })] })));
    const data = lastSaved();
    expect([data.settings.categories, data.entries[0].cat, data.notes![0].cat]).toEqual([[], null, null]);
  });

  it.each<[string, unknown, boolean]>([
    // answer, resolved (else failed)
    ['uploaded', { kind: 'uploaded' }, true],
    ['conflict', { kind: 'conflict' }, true],
    ['vanished', { kind: 'vanished' }, true],
    ['firstConnectConflict', { kind: 'firstConnectConflict' }, true],
    ['not connected', 'error.gdrive.notConnected', false],
    ['a network failure', 'error.gdrive.network', false],
  ])('with the answer %s is saved once, after it', async (_what, answer, ok) => {
    const store = await unlocked(payload(), 'hold');
    store.update('e1', { name: 'Edited' });
    await vi.advanceTimersByTimeAsync(5_000);
    store.update('e1', { user: 'later' });
    await vi.advanceTimersByTimeAsync(5_000);
    expect(saves()).toHaveLength(0);
    await answerSync(answer, ok);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves().map((d) => d.entries.map((e) => [e.id, e.name, e.user]))).toEqual([[['e1', 'Edited', 'later']]]);
  });

  it('lock waits for the answer, saves the edit over the pulled contents, then locks', async () => {
    const store = await unlocked(payload(), 'hold');
    store.update('e1', { name: 'Edited' });
    const locking = store.lock();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(native.order(['vault_save', 'vault_lock'])).toEqual([]);
    await answerSync(pulled(remote()));
    await locking;
    expect(native.order(['vault_save', 'vault_lock'])).toEqual(['vault_save', 'vault_lock']);
    expect(saves()[0].entries.map((e) => [e.id, e.name, e.user])).toEqual([
      ['e1', 'Edited', 'remote-user'],
      ['r1', 'From Drive', 'me'],
    ]);
    expect(store.unlocked).toBe(false);
  });

  it('flushBeforeClose waits for the answer and reports the edit saved', async () => {
    const store = await unlocked(payload(), 'hold');
    store.update('e1', { name: 'Edited' });
    let done: boolean | null = null;
    void flushBeforeClose(store).then((v) => (done = v));
    await vi.advanceTimersByTimeAsync(5_000);
    expect([done, saves().length]).toEqual([null, 0]);
    await answerSync({ kind: 'uploaded' });
    expect(done).toBe(true);
    expect(saves().map((d) => d.entries[0].name)).toEqual(['Edited']);
  });

  it('a replacement waits for the answer and lands over the pulled contents', async () => {
    const store = await unlocked(payload(), 'hold');
    const replacing = store.replaceAllEntries([entry({ id: 'imported' })]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(saves()).toHaveLength(0);
    await answerSync(pulled(remote()));
    await replacing;
    expect(saves().map((d) => d.entries.map((e) => e.id))).toEqual([['imported']]);
    expect(lastSaved().settings.autoLock).toBe(false);
  });

  it('a password change waits for the answer', async () => {
    const store = await unlocked(payload(), 'hold');
    const changing = store.changePassword('master', 'next password');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(of('vault_change_password')).toHaveLength(0);
    await answerSync(pulled(remote()));
    await changing;
    expect((of('vault_change_password')[0].args!.data as VaultPayload).entries.map((e) => e.id)).toEqual(['e1', 'r1']);
  });

  it('once the sync has answered, saves go out after their delay again', async () => {
    const store = await unlocked(payload(), 'hold');
    await answerSync({ kind: 'uploaded' });
    store.update('e1', { name: 'Later' });
    await vi.advanceTimersByTimeAsync(saveDebounceMs);
    expect(saves()).toHaveLength(1);
  });
});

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
