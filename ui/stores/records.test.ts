// Records through the vault store: operations, their read-only views, and
// contents replaced from elsewhere.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../lib/platform/ipc', () => import('../testing/ipcMock'));

import { lastSaved, native, saves, unlockedStore, useVaultHarness } from '../testing/vaultHarness';
import { storedEntry as entry, storedPayload as payload } from '../testing/vaultFixtures';
import type { Entry } from '../lib/model/records';
import { VaultStore } from './vault.svelte';
import { saveDebounceMs } from './saving.svelte';
import { newId } from '../lib/model/vault';

useVaultHarness();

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
});
