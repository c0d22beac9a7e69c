// Writing a merged import through the vault store: one save for categories,
// entries and notes, and everything put back when that save fails.
import { describe, expect, it, vi } from 'vitest';
import { native, useBridgeHarness } from '../testing/bridgeHarness';
import { storedEntry as entry, storedPayload } from '../testing/vaultFixtures';
import type { Category, Entry, Note } from '../lib/model/records';
import { planImport, type ImportMode } from '../lib/model/import/vaultImport';
import { FaviconStore } from './favicons.svelte';
import { VaultStore } from './vault.svelte';
import { saveDebounceMs } from './saving.svelte';
import { type VaultPayload } from '../lib/model/vault';

const march14 = new Date(2025, 2, 14, 12).getTime();
const cat = (id: string, label: string): Category => ({ id, label, color: 'cat-red' });

function note(over: Partial<Note> = {}): Note {
  return { id: 'n1', title: 'Wifi', text: 'secret', cat: null, created: 1, used: march14, ...over };
}

/** Unlocked on `p`; with `holdSync` the sync on unlock waits for `native.resolve`. */
async function unlocked(p: VaultPayload, holdSync = false): Promise<VaultStore> {
  native.on('vault_unlock', () => ({ payload: p, kdfUpgraded: false }));
  if (holdSync) native.hold('gdrive_manual_sync');
  else native.fail('gdrive_manual_sync', 'error.gdrive.notConnected');
  const store = new VaultStore({ favicons: new FaviconStore() });
  await store.unlock('master');
  await vi.advanceTimersByTimeAsync(0);
  return store;
}

const saves = () => native.ofCmd('vault_save').map((m) => m.args!.data as VaultPayload);
const contents = (s: VaultStore) => structuredClone({ entries: s.entries, notes: s.notes, categories: s.settings.categories });

/** Plans the import of `file` over the store's contents as they are when it is written, and writes it. */
function importInto(store: VaultStore, file: VaultPayload, mode: ImportMode, includeNotes = true) {
  return store.importMerged((v) => {
    // The merge reads the store's frozen lists and never writes into them.
    const plan = planImport({ entries: v.entries as Entry[], notes: v.notes as Note[], categories: v.categories as Category[] }, file, {
      mode,
      includeNotes,
      language: 'en',
    });
    return { categories: plan.addsCategories ? plan.categories : null, entries: plan.entries, notes: plan.notes };
  });
}

// The vault after "Work" (c1) was renamed "Job"; the file is a copy from before.
const vault = () =>
  storedPayload({
    entries: [entry({ id: 'e1', name: 'Mail', cat: 'c1', password: 'mine' })],
    notes: [note({ id: 'n1', title: 'Wifi', cat: 'c1' })],
    settings: { ...storedPayload().settings, checkBreaches: false, categories: [cat('c1', 'Job')] },
  });
const olderCopy = () =>
  storedPayload({
    entries: [
      entry({ id: 'e1', name: 'Mail', cat: 'c1', password: 'theirs', used: march14 }),
      entry({ id: 'e2', name: 'Bank', cat: null }),
    ],
    notes: [note({ id: 'n1', title: 'Wifi', text: 'other', cat: 'c1' })],
    settings: { ...storedPayload().settings, categories: [cat('c1', 'Work')] },
  });

useBridgeHarness();

describe('importMerged', () => {
  it('an older copy after a rename: the old category sits beside the renamed one under its own id', async () => {
    const store = await unlocked(vault());
    await importInto(store, olderCopy(), 'dateSuffix');
    const [job, work] = store.settings.categories;
    expect([job, work.label]).toEqual([cat('c1', 'Job'), 'Work']);
    expect(work.id).not.toBe('c1');
    expect(store.entries.map((e) => [e.name, e.cat, e.password])).toEqual([
      ['Mail', 'c1', 'mine'],
      ['Mail (3/14/2025)', work.id, 'theirs'],
      ['Bank', null, 'pw-1'],
    ]);
    expect(store.notes.map((n) => [n.title, n.cat, n.text])).toEqual([
      ['Wifi', 'c1', 'secret'],
      ['Wifi (3/14/2025)', work.id, 'other'],
    ]);
    // One save, holding all three, and no id twice in any list.
    expect(saves()).toHaveLength(1);
    const saved = saves()[0];
    expect(saved.settings.categories).toEqual(store.settings.categories);
    expect(saved.entries).toEqual(store.entries);
    expect(saved.notes).toEqual(store.notes);
    for (const list of [saved.settings.categories, saved.entries, saved.notes!]) {
      expect(new Set(list.map((r) => r.id)).size).toBe(list.length);
    }
    await vi.advanceTimersByTimeAsync(saveDebounceMs * 2);
    expect(saves()).toHaveLength(1);
  });

  it.each([
    // mode → the vault record kept as it was, and the ids of imported records all new
    ['replace', ['Mail', 'Bank']],
    ['addNew', ['Mail', 'Bank']],
    ['dateSuffix', ['Mail', 'Mail (3/14/2025)', 'Bank']],
  ] as const)('%s: an imported record with a local id gets a new one and overwrites nothing', async (mode, names) => {
    const store = await unlocked(vault());
    const local = contents(store);
    await importInto(store, olderCopy(), mode);
    expect(store.entries.map((e) => e.name)).toEqual(names);
    const ids = store.entries.map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    if (mode === 'replace') expect(ids).not.toContain('e1');
    else expect(store.entries[0]).toEqual(local.entries[0]);
    expect(ids).not.toContain('e2');
    // The vault's note stays, the imported one is added beside it.
    expect(store.notes[0]).toEqual(local.notes[0]);
    expect(store.notes.map((n) => n.id).filter((id) => id === 'n1')).toHaveLength(1);
  });

  it('without new categories or notes leaves both as they were', async () => {
    const store = await unlocked(vault());
    const file = storedPayload({
      entries: [entry({ id: 'x', name: 'Bank', cat: 'c9' })],
      notes: [note({ id: 'in' })],
      settings: { ...storedPayload().settings, categories: [cat('c9', ' job ')] },
    });
    const local = contents(store);
    await importInto(store, file, 'addNew', false);
    expect(store.settings.categories).toEqual(local.categories);
    expect(store.notes).toEqual(local.notes);
    expect(store.entries.map((e) => [e.name, e.cat])).toEqual([
      ['Mail', 'c1'],
      ['Bank', 'c1'],
    ]);
  });

  it.each([
    ['with notes and a new category', true],
    ['without notes', false],
  ])('a failed save puts entries, notes and categories back (%s)', async (_, includeNotes) => {
    const store = await unlocked(vault());
    const local = contents(store);
    native.fail('vault_save', 'error.vault.invalidPayload');
    await expect(importInto(store, olderCopy(), 'dateSuffix', includeNotes)).rejects.toThrow(
      "The vault data is invalid and couldn't be saved.",
    );
    expect(saves()).toHaveLength(1);
    expect(contents(store)).toEqual(local);
    // Memory matches the file again: nothing is left to retry.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves()).toHaveLength(1);
  });

  it('started while the sync on unlock runs: what it pulls stays beside the imported records', async () => {
    const store = await unlocked(vault(), true);
    const other = vault();
    const fromElsewhere = storedPayload({
      ...other,
      entries: [...other.entries, entry({ id: 'e9', name: 'Pulled', cat: 'c2' })],
      settings: { ...other.settings, categories: [...other.settings.categories, cat('c2', 'Home')] },
    });
    const importing = importInto(store, olderCopy(), 'addNew');
    await vi.advanceTimersByTimeAsync(0);
    native.resolve(native.open('gdrive_manual_sync')[0], { kind: 'pulled', payload: fromElsewhere });
    await importing;
    expect(store.entries.map((e) => [e.name, e.cat])).toEqual([
      ['Mail', 'c1'],
      ['Pulled', 'c2'],
      ['Bank', null],
    ]);
    expect(store.settings.categories.map((c) => c.label)).toEqual(['Job', 'Home', 'Work']);
    expect(
      saves()
        .at(-1)!
        .entries.map((e) => e.name),
    ).toEqual(['Mail', 'Pulled', 'Bank']);
  });

  it('a locked store writes nothing', async () => {
    const store = new VaultStore({ favicons: new FaviconStore() });
    await store.importMerged(() => ({ categories: [cat('c1', 'Job')], entries: [entry()], notes: [] }));
    expect([store.entries.length, store.settings.categories.length, saves().length]).toEqual([0, 0, 0]);
  });
});
