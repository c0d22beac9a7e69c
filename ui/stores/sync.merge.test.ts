// The vault store's merge commit, through the real bridge against a fake
// shell: the second look at Drive, decisions that no longer stand, edits made
// while it runs, the categories of both sides, and a lock at every step.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Category, Entry } from '../lib/model/records';
import { consoleError, native, note, useBridgeHarness } from '../testing/bridgeHarness';
import { readableDrivePayload } from '../lib/model/merge/drivePayload';
import { mergeRequest } from '../testing/mergeFixtures';
import { storedEntry as entry, storedPayload } from '../testing/vaultFixtures';
import { FaviconStore } from './favicons.svelte';
import { VaultStore } from './vault.svelte';
import { type PendingMerge } from './sync.svelte';
import { newVaultPayload, type VaultPayload } from '../lib/model/vault';

const cat = (id: string, label: string): Category => ({ id, label, color: 'cat-red' });

function withCats(p: VaultPayload, categories: Category[], over: Record<string, unknown> = {}): VaultPayload {
  return { ...p, settings: { ...p.settings, ...over, categories } };
}

/** This device: two entries and a note. */
const mine = () => storedPayload({ entries: [entry({ id: 'e1', name: 'Mail' }), entry({ id: 'e2', name: 'Bank' })], notes: [note()] });

/** Drive: the first entry changed, a third one, the same note. */
const theirs = (over: Partial<Entry> = {}) =>
  storedPayload({
    entries: [entry({ id: 'e1', name: 'Mail', password: 'drive pw', ...over }), entry({ id: 'r1', name: 'Shop' })],
    notes: [note()],
  });

const previewOf = { drift: 'gdrive_preview_remote_vault', 'first-connect': 'gdrive_preview_drive_vault' } as const;
type Origin = keyof typeof previewOf;
const origins: Origin[] = ['drift', 'first-connect'];

const of = (cmd: string) => native.ofCmd(cmd);
const writes = () => native.order(['vault_save', 'gdrive_commit_merge_first_connect', 'gdrive_upload_vault']);

async function unlocked(p: VaultPayload = mine()): Promise<VaultStore> {
  native.on('vault_unlock', () => ({ payload: p, kdfUpgraded: false })).fail('gdrive_manual_sync', 'error.gdrive.notConnected');
  const store = new VaultStore({ favicons: new FaviconStore() });
  await store.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  native.posted.length = 0;
  return store;
}

function pend(store: VaultStore, origin: Origin, remote: VaultPayload): PendingMerge {
  const merge: PendingMerge =
    origin === 'drift' ? { remotePayload: remote, origin } : { remotePayload: remote, origin, drivePassword: 'drive pw' };
  store.setPendingMerge(merge);
  return merge;
}

/** The user chose Drive's version of the first entry, seeing these two records. */
function chooseDrive(store: VaultStore, remote: VaultPayload) {
  return mergeRequest({
    entries: {
      modifiedChoice: [['local:0:e1', 'drive']],
      decidedOn: [['local:0:e1', { local: store.entries[0], remote: remote.entries[0] }]],
    },
  });
}

/** What the merge wrote: the saved vault, or the payload handed to the first-connect commit. */
function written(origin: Origin): VaultPayload {
  if (origin === 'drift') return of('vault_save').at(-1)!.args!.data as VaultPayload;
  return of('gdrive_commit_merge_first_connect').at(-1)!.args!.mergedPayload as VaultPayload;
}

useBridgeHarness();

beforeEach(() => {
  native.on('gdrive_commit_merge_first_connect', (args) => args.mergedPayload);
});

describe('a first-connect merge Drive refuses', () => {
  it('fails with its error, yet the merge is the open vault', async () => {
    const store = await unlocked();
    const drive = theirs();
    native.on(previewOf['first-connect'], () => drive);
    native.fail('gdrive_commit_merge_first_connect', 'error.gdrive.mergeNotUploaded');
    pend(store, 'first-connect', drive);
    await expect(store.commitMerge(chooseDrive(store, drive))).rejects.toBe('error.gdrive.mergeNotUploaded');
    const merged = written('first-connect');
    expect(store.pendingMerge).toBeNull();
    expect(store.entries.map((e) => e.id)).toEqual(merged.entries.map((e) => e.id));
    expect(store.entries.find((e) => e.id === 'e1')!.password).toBe('drive pw');
    expect(store.lastUploadError).toBe(
      "The merged vault is saved on this device, but Google Drive didn't accept it. It will be uploaded at the next sync.",
    );

    // Any other failure leaves the merge pending and the lists as they were.
    const again = await unlocked();
    native.fail('gdrive_commit_merge_first_connect', 'error.gdrive.noVaultFound');
    const merge = pend(again, 'first-connect', drive);
    await expect(again.commitMerge(chooseDrive(again, drive))).rejects.toBe('error.gdrive.noVaultFound');
    expect(again.pendingMerge).toBe(merge);
    expect(again.entries.map((e) => e.password)).toEqual(['pw-1', 'pw-1']);
  });
});

describe('Drive is looked at again before anything is written', () => {
  // what changed on Drive since the wizard showed it, the keys answered stale
  const changes: Array<[string, (p: VaultPayload) => VaultPayload, string[]]> = [
    ['the decided record', () => theirs({ user: 'changed on Drive' }), ['local:0:e1']],
    ['an undecided record', (p) => ({ ...p, entries: [p.entries[0], { ...p.entries[1], url: 'shop.example.org' }] }), []],
    ['a setting', (p) => withCats(p, p.settings.categories, { autoLock: false }), []],
    ['the password date', (p) => ({ ...p, masterPasswordChangedAt: 77 }), []],
  ];

  it.each(origins.flatMap((o) => changes.map(([what, change, keys]) => [o, what, change, keys] as const)))(
    '%s, %s changed: stale, the pending merge takes the new copy, nothing is written',
    async (origin, _what, change, keys) => {
      const store = await unlocked();
      const shown = theirs();
      const fresh = change(theirs());
      native.on(previewOf[origin], () => fresh);
      const merge = pend(store, origin, shown);
      await expect(store.commitMerge(chooseDrive(store, shown))).resolves.toEqual({ kind: 'stale', entries: keys, notes: [] });
      expect(store.pendingMerge).toEqual({ ...merge, remotePayload: fresh });
      expect(of(previewOf[origin])).toHaveLength(1);
      expect([writes(), of('gdrive_acknowledge_remote_change').length]).toEqual([[], 0]);
      expect(store.entries.map((e) => e.password)).toEqual(['pw-1', 'pw-1']);

      // Applied again on what is shown now, it commits.
      await expect(store.commitMerge(chooseDrive(store, fresh))).resolves.toEqual({ kind: 'committed' });
      expect(written(origin).entries.find((e) => e.id === 'e1')).toEqual(fresh.entries[0]);
      expect(store.pendingMerge).toBeNull();
      // A drift merge goes to Drive by the save's own upload; a first connection's commit uploads natively.
      expect(of('gdrive_upload_vault')).toHaveLength(origin === 'drift' ? 1 : 0);
    },
  );

  it.each(origins)('%s: a Drive copy written without categories, as the dialogs read it, commits on the first Apply', async (origin) => {
    const store = await unlocked();
    const bare = theirs();
    const { categories: _none, ...settings } = bare.settings;
    const answer = { ...bare, settings };
    native.on(previewOf[origin], () => answer);
    pend(store, origin, readableDrivePayload(answer)!);
    await expect(store.commitMerge(chooseDrive(store, bare))).resolves.toEqual({ kind: 'committed' });
  });

  it.each(origins)('%s: the same copy in another key order commits', async (origin) => {
    const store = await unlocked();
    const shown = theirs();
    const reordered = JSON.parse(
      JSON.stringify({ settings: shown.settings, notes: shown.notes, masterPasswordChangedAt: 5, entries: shown.entries }),
    );
    native.on(previewOf[origin], () => reordered);
    pend(store, origin, shown);
    await expect(store.commitMerge(chooseDrive(store, shown))).resolves.toEqual({ kind: 'committed' });
    expect(written(origin).entries.map((e) => [e.id, e.password])).toEqual([
      ['r1', 'pw-1'],
      ['e2', 'pw-1'],
      ['e1', 'drive pw'],
    ]);
  });

  it.each(
    origins.flatMap(
      (o) =>
        [
          [o, 'error.gdrive.network', 'error.gdrive.network'],
          [o, null, 'error.vault.corrupted'],
        ] as const,
    ),
  )('%s: a preview failing with %j rejects with %j and keeps the pending merge', async (origin, failure, text) => {
    const store = await unlocked();
    if (failure === null) native.on(previewOf[origin], () => null);
    else native.fail(previewOf[origin], failure);
    const merge = pend(store, origin, theirs());
    await expect(store.commitMerge(mergeRequest())).rejects.toBe(text);
    expect([store.pendingMerge, writes(), of('gdrive_acknowledge_remote_change').length]).toEqual([merge, [], 0]);
  });
});

describe('edits made here while the commit runs', () => {
  // when the edit lands, the origins that have that step
  const steps: Array<[string, Origin, string]> = [
    ['the preview', 'drift', 'gdrive_preview_remote_vault'],
    ['the preview', 'first-connect', 'gdrive_preview_drive_vault'],
    ['the acknowledge', 'drift', 'gdrive_acknowledge_remote_change'],
  ];

  it.each(steps)('a decided record edited during %s (%s): stale with its key, nothing written', async (_step, origin, cmd) => {
    const store = await unlocked();
    const shown = theirs();
    native.on(previewOf[origin], () => theirs()).hold(cmd);
    pend(store, origin, shown);
    const flags = origin === 'drift' ? ((store.remoteChanged = true), (store.remoteHasLocalConflict = true)) : false;
    const committing = store.commitMerge(chooseDrive(store, shown));
    await vi.advanceTimersByTimeAsync(0);
    store.update('e1', { user: 'typed meanwhile' });
    native.release(cmd);
    native.resolve(native.open(cmd)[0], cmd === 'gdrive_acknowledge_remote_change' ? null : theirs());
    await expect(committing).resolves.toEqual({ kind: 'stale', entries: ['local:0:e1'], notes: [] });
    expect(native.order(['vault_save', 'gdrive_commit_merge_first_connect'])).toEqual([]);
    expect(store.entries[0].user).toBe('typed meanwhile');
    expect(store.pendingMerge?.origin).toBe(origin);
    // Drive still holds what was not merged: this device's uploads stay held.
    expect([store.remoteChanged, store.remoteHasLocalConflict]).toEqual([flags, flags]);
  });

  it.each(steps)('an undecided record edited during %s (%s) is merged with the edit', async (_step, origin, cmd) => {
    const store = await unlocked();
    const shown = theirs();
    native.on(previewOf[origin], () => theirs()).hold(cmd);
    pend(store, origin, shown);
    const committing = store.commitMerge(chooseDrive(store, shown));
    await vi.advanceTimersByTimeAsync(0);
    store.update('e2', { user: 'typed meanwhile' });
    native.release(cmd);
    native.resolve(native.open(cmd)[0], cmd === 'gdrive_acknowledge_remote_change' ? null : theirs());
    await expect(committing).resolves.toEqual({ kind: 'committed' });
    expect(written(origin).entries.map((e) => [e.id, e.password, e.user])).toEqual([
      ['r1', 'pw-1', 'me'],
      ['e2', 'pw-1', 'typed meanwhile'],
      ['e1', 'drive pw', 'me'],
    ]);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.entries.find((e) => e.id === 'e2')!.user).toBe('typed meanwhile');
  });

  it('an edit made while the first-connect commit is on its way is applied again over its answer and saved', async () => {
    const store = await unlocked();
    native.on('gdrive_preview_drive_vault', () => theirs()).hold('gdrive_commit_merge_first_connect');
    pend(store, 'first-connect', theirs());
    const committing = store.commitMerge(mergeRequest());
    await vi.advanceTimersByTimeAsync(0);
    store.update('e2', { user: 'typed meanwhile' });
    await vi.advanceTimersByTimeAsync(1_000);
    // The save waits for the commit: the file is about to be replaced.
    expect(of('vault_save')).toHaveLength(0);
    const call = native.open('gdrive_commit_merge_first_connect')[0];
    native.resolve(call, call.args!.mergedPayload);
    await expect(committing).resolves.toEqual({ kind: 'committed' });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(store.entries.find((e) => e.id === 'e2')!.user).toBe('typed meanwhile');
    const saved = of('vault_save').map((m) => (m.args!.data as VaultPayload).entries.find((e) => e.id === 'e2')!.user);
    expect(saved).toEqual(['typed meanwhile']);
  });

  it('a failed first-connect commit rejects with its text, keeps the pending merge and saves the edit made meanwhile', async () => {
    const store = await unlocked();
    native.on('gdrive_preview_drive_vault', () => theirs()).hold('gdrive_commit_merge_first_connect');
    const merge = pend(store, 'first-connect', theirs());
    const committing = store.commitMerge(mergeRequest());
    await vi.advanceTimersByTimeAsync(0);
    store.update('e2', { user: 'typed meanwhile' });
    native.reject(native.open('gdrive_commit_merge_first_connect')[0], 'error.vault.incorrectMasterOrCorrupted');
    await expect(committing).rejects.toBe('error.vault.incorrectMasterOrCorrupted');
    await vi.advanceTimersByTimeAsync(1_000);
    expect([store.pendingMerge, store.unlocked]).toEqual([merge, true]);
    expect(of('vault_save').map((m) => (m.args!.data as VaultPayload).entries.map((e) => e.user))).toEqual([['me', 'typed meanwhile']]);
  });
});

describe('the categories of both sides', () => {
  it("another device's merge keeps this device's categories, adds Drive's, and a Drive-only category stays on its records", async () => {
    const store = await unlocked(withCats(mine(), [cat('c1', 'Work')]));
    const drive = withCats(
      storedPayload({
        entries: [...mine().entries, entry({ id: 'r1', name: 'Shop', cat: 'c2' })],
        notes: [note(), note({ id: 'n2', title: 'Home wifi', cat: 'c2' })],
      }),
      [cat('c1', 'Job'), cat('c2', 'Home')],
    );
    native.on('gdrive_preview_remote_vault', () => drive);
    pend(store, 'drift', drive);
    await expect(store.commitMerge(mergeRequest())).resolves.toEqual({ kind: 'committed' });
    const saved = written('drift');
    expect(saved.settings.categories).toEqual([cat('c1', 'Work'), cat('c2', 'Home')]);
    expect(saved.notes!.map((n) => [n.title, n.cat])).toEqual([
      ['Home wifi', 'c2'],
      ['Pins', null],
    ]);
    expect(saved.entries.map((e) => [e.id, e.cat])).toEqual([
      ['r1', 'c2'],
      ['e1', null],
      ['e2', null],
    ]);
    expect([store.settings.categories.length, store.notes[0].cat, store.entries[0].cat]).toEqual([2, 'c2', 'c2']);
  });

  it('a drift merge whose save fails puts the categories back with the lists', async () => {
    const store = await unlocked(withCats(mine(), [cat('c1', 'Work')]));
    const drive = withCats(theirs(), [cat('c2', 'Home')]);
    native.on('gdrive_preview_remote_vault', () => drive).fail('vault_save', 'write tmp: disk full');
    pend(store, 'drift', drive);
    await expect(store.commitMerge(mergeRequest())).rejects.toThrow();
    expect([store.settings.categories, store.entries.map((e) => e.id), store.pendingMerge?.origin]).toEqual([
      [cat('c1', 'Work')],
      ['e1', 'e2'],
      'drift',
    ]);
  });

  it("a first connection takes Drive's settings with this device's categories added, and a local-only category stays on its note", async () => {
    const store = await unlocked(withCats(storedPayload({ notes: [note({ cat: 'c3' })] }), [cat('c1', 'Work'), cat('c3', 'Local')]));
    const drive = withCats(storedPayload({ masterPasswordChangedAt: 42 }), [cat('c2', 'Home'), cat('c1', 'Job')], {
      autoLock: false,
      later: 'kept',
    });
    native.on('gdrive_preview_drive_vault', () => drive);
    pend(store, 'first-connect', drive);
    await expect(store.commitMerge(mergeRequest())).resolves.toEqual({ kind: 'committed' });
    const sent = written('first-connect');
    expect(sent.settings).toEqual({ ...drive.settings, categories: [cat('c2', 'Home'), cat('c1', 'Job'), cat('c3', 'Local')] });
    expect(sent.masterPasswordChangedAt).toBe(42);
    expect([store.settings.autoLock, store.notes.map((n) => n.cat), store.masterPasswordChangedAt]).toEqual([false, ['c3'], 42]);
  });
});

describe('two vaults made apart', () => {
  it.each(origins)('%s: the default categories end once each, and nothing loses its category', async (origin) => {
    const here = newVaultPayload();
    const there = newVaultPayload();
    const [personal, professional] = here.settings.categories;
    const [drivePersonal, driveProfessional] = there.settings.categories;
    const store = await unlocked({
      ...here,
      entries: [entry({ id: 'e1', name: 'Mail', cat: personal.id })],
      notes: [note({ cat: professional.id })],
    });
    const drive: VaultPayload = {
      ...there,
      entries: [entry({ id: 'r1', name: 'Shop', cat: drivePersonal.id })],
      notes: [note({ id: 'n2', title: 'Wifi', cat: driveProfessional.id })],
    };
    native.on(previewOf[origin], () => drive);
    pend(store, origin, drive);
    await expect(store.commitMerge(mergeRequest())).resolves.toEqual({ kind: 'committed' });
    // A first connection keeps Drive's categories, another device's merge this device's.
    const [p, q] = origin === 'first-connect' ? [drivePersonal, driveProfessional] : [personal, professional];
    const sent = written(origin);
    expect(sent.settings.categories).toEqual([p, q]);
    expect(store.settings.categories.map((c) => c.label)).toEqual(['Personal', 'Professional']);
    const cats = (list: readonly { id: string; cat: string | null }[]) => Object.fromEntries(list.map((r) => [r.id, r.cat]));
    expect(cats(sent.entries)).toEqual({ e1: p.id, r1: p.id });
    expect(sent.notes!.map((n) => [n.title, n.cat]).sort()).toEqual([
      ['Pins', q.id],
      ['Wifi', q.id],
    ]);
    expect(cats(store.entries)).toEqual({ e1: p.id, r1: p.id });
    expect(store.notes.map((n) => n.cat)).toEqual([q.id, q.id]);
  });
});

describe('a lock while the commit runs', () => {
  // origin, the command answering after the lock, its answer
  it.each<[Origin, string, unknown]>([
    ['drift', 'gdrive_preview_remote_vault', theirs()],
    ['drift', 'gdrive_acknowledge_remote_change', null],
    ['first-connect', 'gdrive_preview_drive_vault', theirs()],
    ['first-connect', 'gdrive_commit_merge_first_connect', theirs()],
  ])('%s, during %s: "locked", nothing written, the vault stays locked', async (origin, cmd, answer) => {
    const store = await unlocked();
    native.on(previewOf[origin], () => theirs()).hold(cmd);
    pend(store, origin, theirs());
    const committing = store.commitMerge(mergeRequest());
    await vi.advanceTimersByTimeAsync(0);
    await store.lock();
    native.resolve(native.open(cmd)[0], answer);
    await expect(committing).resolves.toEqual({ kind: 'locked' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(
      native.order(['vault_save', 'gdrive_upload_vault', 'gdrive_acknowledge_remote_change', 'gdrive_commit_merge_first_connect']),
    ).toEqual(cmd === 'gdrive_acknowledge_remote_change' || cmd === 'gdrive_commit_merge_first_connect' ? [cmd] : []);
    expect([store.unlocked, store.entries.length, store.pendingMerge]).toEqual([false, 0, null]);
  });
});

describe('after a first-connect commit', () => {
  it.each([
    ['enrolled', true, null, ['biometric_enroll']],
    ['enrolled, the enrolment failing', true, 'enroll: busy', ['biometric_enroll']],
    ['not enrolled', false, null, []],
  ])('biometric unlock %s: enrolled again when it was', async (_what, enrolled, failure, sent) => {
    const store = await unlocked();
    native.on('gdrive_preview_drive_vault', () => theirs()).on('biometric_enrolled', () => enrolled);
    if (failure !== null) native.fail('biometric_enroll', failure);
    pend(store, 'first-connect', theirs());
    await expect(store.commitMerge(mergeRequest())).resolves.toEqual({ kind: 'committed' });
    expect(native.order(['gdrive_commit_merge_first_connect', 'biometric_enroll'])).toEqual(['gdrive_commit_merge_first_connect', ...sent]);
    expect(consoleError.mock.calls.filter((c) => c[0] === 'biometric re-enroll after first-connect merge failed').map((c) => c[1])).toEqual(
      failure === null ? [] : [failure],
    );
    expect([store.unlocked, store.pendingMerge]).toEqual([true, null]);
  });
});
