// The vault store's sync state and contents from elsewhere,
// driven through the real bridge against a fake shell: every command is seen
// as the native side would receive it.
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
import { storedEntry as entry } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { VaultStore, flushBeforeClose } from './vault.svelte';
import { saveDebounceMs } from './saving.svelte';
import { type VaultPayload } from '../lib/model/vault';

useBridgeHarness();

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
