import { describe, expect, it } from 'vitest';
import { storedEntry as entry, storedPayload as payload } from '../../../testing/vaultFixtures';
import { frozen } from '../merge/diffTestKit';
import type { Category, Entry, Note } from '../records';
import {
  checkImportedPayload,
  importLastModified,
  mergeImportedCategories,
  mergeImportedEntries,
  mergeImportedNotes,
  planImport,
  previewImport,
  remapImportedCategories,
  type ImportMode,
} from './vaultImport';

// Noon local time, so the local date is the same in every time zone.
const march14 = new Date(2025, 2, 14, 12).getTime();
const april2 = new Date(2025, 3, 2, 12).getTime();

function note(over: Partial<Note> = {}): Note {
  return { id: 'n1', title: 'Wifi', text: 'secret', cat: null, created: 1, used: march14, ...over };
}

const cat = (id: string, label: string, color = 'cat-red'): Category => ({ id, label, color });

const names = (entries: readonly Entry[]) => entries.map((e) => e.name);

describe('mergeImportedCategories', () => {
  it('matches by trimmed, case-blind label and appends the rest with their own ids', () => {
    const vault = frozen([cat('v1', 'Work'), cat('v2', 'Home'), cat('v3', 'home')]);
    const imported = frozen([cat('i1', '  work '), cat('i2', 'HOME'), cat('i3', 'Travel', 'cat-blue')]);
    const { categories, remap } = mergeImportedCategories(vault, imported);
    expect(categories).toEqual([...vault, cat('i3', 'Travel', 'cat-blue')]);
    // When two vault labels share a key, the later one is found.
    expect([...remap]).toEqual([
      ['i1', 'v1'],
      ['i2', 'v3'],
      ['i3', 'i3'],
    ]);
  });

  it('gives an appended category whose id is taken a fresh id and remaps to it', () => {
    // An older copy after "Work" was renamed "Job": the id c1 is in use by "Job".
    const vault = frozen([cat('c1', 'Job')]);
    const { categories, remap } = mergeImportedCategories(vault, frozen([cat('c1', 'Work', 'cat-blue')]));
    expect(categories).toHaveLength(2);
    const added = categories[1];
    expect(added).toMatchObject({ label: 'Work', color: 'cat-blue' });
    expect(added.id).not.toBe('c1');
    expect(new Set(categories.map((c) => c.id)).size).toBe(2);
    expect(remap.get('c1')).toBe(added.id);
  });

  it('keeps ids unique when the imported file itself repeats an id', () => {
    const { categories } = mergeImportedCategories([], frozen([cat('x', 'A'), cat('x', 'B')]));
    expect(categories.map((c) => c.label)).toEqual(['A', 'B']);
    expect(new Set(categories.map((c) => c.id)).size).toBe(2);
  });
});

describe('remapImportedCategories', () => {
  it.each([
    ['null stays null', null, null],
    ['absent stays absent', undefined, undefined],
    ['a mapped id takes its target', 'i1', 'v1'],
    ['an unmapped id becomes null', 'gone', null],
  ])('%s', (_, before, after) => {
    const source: Partial<Entry> = { ...entry(), cat: before as string | null };
    if (before === undefined) delete source.cat;
    const e = frozen(source as Entry);
    const [out] = remapImportedCategories([e], new Map([['i1', 'v1']]));
    expect(out).not.toBe(e);
    expect(out.cat).toBe(after);
  });
});

describe('mergeImportedEntries and previewImport', () => {
  const vault = frozen([entry({ id: 'v1', name: 'Mail' }), entry({ id: 'v2', name: 'Bank' })]);
  const imported = frozen([
    entry({ id: 'v1', name: ' Mail ', used: march14 }),
    entry({ id: 'i2', name: 'mail', used: march14 }),
    entry({ id: 'i3', name: 'Bank', used: april2 }),
    entry({ id: 'i4', name: 'Shop', used: april2 }),
    entry({ id: 'i5', name: 'Shop', used: march14 }),
  ]);

  it.each<[ImportMode, string[], { added: number; collisions: number }]>([
    ['replace', [' Mail ', 'mail', 'Bank', 'Shop', 'Shop'], { added: 5, collisions: 2 }],
    ['addNew', ['Mail', 'Bank', 'mail', 'Shop', 'Shop'], { added: 3, collisions: 2 }],
    ['dateSuffix', ['Mail', 'Bank', ' Mail  (3/14/2025)', 'mail', 'Bank (4/2/2025)', 'Shop', 'Shop'], { added: 5, collisions: 2 }],
  ])('%s', (mode, expected, preview) => {
    const merged = mergeImportedEntries(vault, imported, mode, 'en');
    expect(names(merged)).toEqual(expected);
    expect(previewImport(vault, imported, mode)).toEqual(preview);
    const taken = mode === 'replace' ? merged : merged.slice(vault.length);
    expect(taken).toHaveLength(preview.added);
    expect(merged.length - taken.length).toBe(mode === 'replace' ? 0 : vault.length);
  });

  it('gives taken entries new ids, so an imported id that is local overwrites nothing', () => {
    const merged = mergeImportedEntries(vault, imported, 'dateSuffix', 'en');
    expect(merged.slice(0, 2)).toEqual(vault);
    const ids = merged.map((e) => e.id);
    expect(new Set(ids).size).toBe(ids.length);
    for (const e of merged.slice(2)) expect(imported.map((i) => i.id)).not.toContain(e.id);
  });

  it('copies lists element by element and keeps the other fields as imported', () => {
    const source = entry({
      id: 'i1',
      name: 'Forum',
      fav: true,
      used: april2,
      cat: 'c9',
      type: 'card',
      cardNumber: '4111',
      securityQuestions: [{ label: 'Pet', value: 'Rex' }],
      customFields: [{ label: 'PIN', value: '12' }],
    });
    const [out] = mergeImportedEntries([], [source], 'replace', 'en');
    expect(out).toEqual({ ...source, id: out.id });
    expect(out.id).not.toBe('i1');
    expect(out.securityQuestions[0]).not.toBe(source.securityQuestions[0]);
    expect(out.customFields[0]).not.toBe(source.customFields[0]);
  });

  it('writes the date suffix in the interface language', () => {
    const merged = mergeImportedEntries(vault, [entry({ name: 'Mail', used: march14 })], 'dateSuffix', 'de');
    expect(merged[2].name).toBe('Mail (14.3.2025)');
  });
});

describe('mergeImportedNotes', () => {
  const vault = frozen([note({ id: 'v1', title: 'Wifi', text: 'line 1\nline 2', cat: 'v-cat' })]);
  const remap = new Map([['i-cat', 'v-cat']]);

  it.each<[string, Partial<Note>, string | null, string | null]>([
    ['skips a duplicate that differs in line endings and trailing blanks', { text: 'line 1\r\nline 2\r\n\r\n  ' }, null, null],
    ['adds a same-title note with other text under a dated title', { text: 'other' }, 'Wifi (3/14/2025)', 'v-cat'],
    ['adds a same-title note of another category under a dated title', { cat: null, text: 'line 1\nline 2' }, 'Wifi (3/14/2025)', null],
    ['adds a new title unchanged', { title: 'Door', text: 'x' }, 'Door', 'v-cat'],
    ['matches titles once trimmed', { title: ' Wifi ', text: 'line 1\nline 2' }, null, null],
    ['drops a category the remap does not know', { title: 'Door', cat: 'nowhere' }, 'Door', null],
  ])('%s', (_, over, title, outCat) => {
    const imported = frozen(note({ id: 'v1', cat: 'i-cat', created: 7, ...over }));
    const merged = mergeImportedNotes(vault, [imported], remap, 'en');
    expect(merged[0]).toEqual(vault[0]);
    if (title === null) {
      expect(merged).toHaveLength(1);
      return;
    }
    expect(merged).toHaveLength(2);
    const added = merged[1];
    expect(added).toMatchObject({ title, cat: outCat, created: 7, used: march14, text: imported.text });
    expect(added.id).not.toBe('v1');
  });

  it('keeps the category without a remap, and compares only with the vault notes', () => {
    const twice = frozen([note({ id: 'a', title: 'Pin', cat: 'k' }), note({ id: 'b', title: 'Pin', cat: 'k' })]);
    const merged = mergeImportedNotes([], twice, undefined, 'en');
    expect(merged.map((n) => [n.title, n.cat])).toEqual([
      ['Pin', 'k'],
      ['Pin', 'k'],
    ]);
  });
});

describe('checkImportedPayload', () => {
  it.each([null, undefined, 'text', {}, { entries: 'no' }])('refuses %j as a damaged file', (reply) => {
    expect(() => checkImportedPayload(reply)).toThrow();
    try {
      checkImportedPayload(reply);
    } catch (error) {
      expect(error).toBe('error.vault.corrupted');
    }
  });

  it('passes a payload with an entry list', () => {
    const p = payload();
    expect(checkImportedPayload(p)).toBe(p);
  });
});

describe('importLastModified', () => {
  it('takes the newest used time of entries and notes', () => {
    expect(importLastModified(payload({ entries: [entry({ used: march14 })], notes: [note({ used: april2 })] }))).toBe(april2);
    expect(importLastModified(payload({ entries: [], notes: undefined }))).toBeNull();
  });
});

describe('planImport', () => {
  const vaultCats = [cat('c1', 'Job')];
  const vault = frozen({
    entries: [entry({ id: 'v1', name: 'Mail', cat: 'c1' })],
    notes: [note({ id: 'vn', title: 'Wifi' })],
    categories: vaultCats,
  });

  it('computes categories, entries and notes in one result, leaving the vault as it was', () => {
    // An older copy taken before "Work" (c1) was renamed "Job".
    const file = frozen(
      payload({
        entries: [entry({ id: 'v1', name: 'Mail', cat: 'c1', used: march14 })],
        notes: [note({ id: 'vn', title: 'Door', cat: 'c1' })],
        settings: { ...payload().settings, categories: [cat('c1', 'Work')] },
      }),
    );
    const before = structuredClone(vault);
    const plan = planImport(vault, file, { mode: 'dateSuffix', includeNotes: true, language: 'en' });
    expect(vault).toEqual(before);

    expect(plan.addsCategories).toBe(true);
    const [job, work] = plan.categories;
    expect(job).toEqual(vaultCats[0]);
    expect(work.label).toBe('Work');
    expect(work.id).not.toBe('c1');

    expect(plan.entries.map((e) => [e.name, e.cat])).toEqual([
      ['Mail', 'c1'],
      ['Mail (3/14/2025)', work.id],
    ]);
    expect(plan.notes?.map((n) => [n.title, n.cat])).toEqual([
      ['Wifi', null],
      ['Door', work.id],
    ]);
  });

  it('in replace mode keeps the vault notes and every vault category, and takes only imported entries', () => {
    const file = frozen(
      payload({
        entries: [entry({ id: 'v1', name: 'Mail' })],
        notes: [note({ id: 'in', title: 'Door' })],
        settings: { ...payload().settings, categories: [] },
      }),
    );
    const plan = planImport(vault, file, { mode: 'replace', includeNotes: true, language: 'en' });
    expect(plan.categories).toEqual(vaultCats);
    expect(plan.entries).toHaveLength(1);
    expect(plan.entries[0].id).not.toBe('v1');
    expect(plan.notes?.map((n) => n.title)).toEqual(['Wifi', 'Door']);
  });

  it.each([
    ['the notes choice is off', false, [note()]],
    ['the file has no notes', true, []],
  ])('leaves notes out when %s', (_, includeNotes, notes) => {
    const file = frozen(payload({ notes, settings: { ...payload().settings, categories: [cat('x', ' job ')] } }));
    const plan = planImport(vault, file, { mode: 'replace', includeNotes, language: 'en' });
    expect(plan.notes).toBeNull();
    expect(plan.addsCategories).toBe(false);
    expect(plan.categories).toEqual(vaultCats);
  });

  it('reads no categories from a file whose settings hold none as a list', () => {
    const file = frozen({ ...payload(), settings: { categories: 'odd' } } as never);
    const plan = planImport(vault, file, { mode: 'addNew', includeNotes: true, language: 'en' });
    expect(plan.categories).toEqual(vaultCats);
    expect(plan.entries.map((e) => e.name)).toEqual(['Mail']);
  });
});
