import { describe, expect, it, vi } from 'vitest';
import type { Entry, Note } from '../records';
import {
  diffEntries,
  diffNotes,
  diffSettings,
  entriesEqual,
  entryChangedFields,
  matchKey,
  mergeCategories,
  mergeEntries,
  mergeNotes,
  noChoices,
  noteChangedFields,
  type MergeChoices,
  type ModifiedChoice,
} from './vaultDiff';
import type { VaultSettings } from '../vault';
import { march5, entry, note, settings, frozen, mergeDate, idMaker, choices, keys, type Rec, checkMerge } from './diffTestKit';

// ---- entries ------------------------------------------------------------------

interface EntryRow {
  name: string;
  local: (Entry | null)[] | null | undefined;
  remote: (Entry | null)[] | null | undefined;
  mode?: string;
  diff: ReturnType<typeof keys>;
  /** The merged names with no decision taken, or with `decided`. */
  merged: string[];
  decided?: Parameters<typeof choices>[0];
}

const bank = entry({ id: 'b', name: 'Bank', url: 'bank.example.com' });

const entryRows: EntryRow[] = [
  {
    name: 'two identical lists',
    local: [entry({ id: 'a', name: 'A' }), entry({ id: 'b', name: 'B' })],
    remote: [entry({ id: 'b', name: 'B' }), entry({ id: 'a', name: 'A' })],
    diff: { added: [], removed: [], modified: [], unchanged: 2 },
    merged: ['A', 'B'],
  },
  {
    name: 'added, removed and changed entries, kept by default',
    local: [entry({ id: 'a', name: 'A' }), entry({ id: 'b', name: 'B' }), entry({ id: 'c', name: 'C' })],
    remote: [entry({ id: 'a', name: 'A' }), entry({ id: 'c', name: 'C', password: 'new' }), entry({ id: 'd', name: 'D' })],
    diff: { added: ['remote:0:d'], removed: ['local:0:b'], modified: ['local:0:c'], unchanged: 1 },
    merged: ['D', 'B', 'C', 'C (Mar 5, 2025)', 'A'],
  },
  {
    name: 'unticked added and removed items, and each choice',
    local: [entry({ id: 'a', name: 'A', used: 1 }), entry({ id: 'b', name: 'B' }), entry({ id: 'c', name: 'C', used: 1 })],
    remote: [entry({ id: 'a', name: 'A2' }), entry({ id: 'c', name: 'C2' }), entry({ id: 'd', name: 'D' })],
    diff: { added: ['remote:0:d'], removed: ['local:0:b'], modified: ['local:0:a', 'local:0:c'], unchanged: 0 },
    decided: {
      addedDrop: ['remote:0:d'],
      removedDrop: ['local:0:b'],
      modified: [
        ['local:0:a', 'drive'],
        ['local:0:c', 'device'],
      ],
    },
    merged: ['A2', 'C'],
  },
  {
    name: 'twin ids on this device: the second is its own removed item',
    local: [entry({ id: 'x', name: 'First' }), entry({ id: 'x', name: 'Second' })],
    remote: [entry({ id: 'x', name: 'First' })],
    diff: { added: [], removed: ['local:1:x'], modified: [], unchanged: 1 },
    merged: ['Second', 'First'],
  },
  {
    name: 'twin ids on Drive: the earlier pairs, the later is added',
    local: [entry({ id: 'x', name: 'Same' })],
    remote: [entry({ id: 'x', name: 'Same' }), entry({ id: 'x', name: 'Later' })],
    diff: { added: ['remote:1:x'], removed: [], modified: [], unchanged: 1 },
    merged: ['Later', 'Same'],
  },
  {
    name: 'twin ids on both sides pair in turn',
    local: [entry({ id: 'x', name: 'One' }), entry({ id: 'x', name: 'Two' }), entry({ id: 'x', name: 'Three' })],
    remote: [entry({ id: 'x', name: 'One' }), entry({ id: 'x', name: 'Two!' })],
    diff: { added: [], removed: ['local:2:x'], modified: ['local:1:x'], unchanged: 1 },
    merged: ['Three', 'Two', 'Two! (Mar 5, 2025)', 'One'],
  },
  {
    name: 'by name, two local Mail and one remote "mail ": the first pairs',
    mode: 'name',
    local: [entry({ id: 'l1', name: 'Mail' }), entry({ id: 'l2', name: 'Mail' })],
    remote: [entry({ id: 'r1', name: 'mail ' })],
    diff: { added: [], removed: ['local:0:l2'], modified: ['local:0:l1'], unchanged: 0 },
    merged: ['Mail', 'Mail', 'mail  (Mar 5, 2025)'],
  },
  {
    name: 'by name, empty and blank names never pair',
    mode: 'name',
    local: [entry({ id: 'l1', name: '' }), entry({ id: 'l2', name: '  ' })],
    remote: [entry({ id: 'r1', name: '' }), entry({ id: 'r2', name: '  ' })],
    diff: { added: ['remote:0:r1', 'remote:0:r2'], removed: ['local:0:l1', 'local:0:l2'], modified: [], unchanged: 0 },
    merged: ['', '  ', '', '  '],
  },
  {
    name: 'by name, ids of other records on the two sides',
    mode: 'name',
    local: [entry({ id: 'a', name: 'Mail' }), entry({ id: 'b', name: 'Bank' })],
    remote: [entry({ id: 'b', name: 'Mail' }), entry({ id: 'a', name: 'Shop' })],
    diff: { added: ['remote:0:a'], removed: ['local:0:b'], modified: [], unchanged: 1 },
    merged: ['Shop', 'Bank', 'Mail'],
  },
  {
    name: 'a missing Drive list counts as empty',
    local: [entry({ id: 'a', name: 'A' })],
    remote: undefined,
    diff: { added: [], removed: ['local:0:a'], modified: [], unchanged: 0 },
    merged: ['A'],
  },
  {
    name: 'a null local list and values that are no records',
    local: null,
    remote: [null, entry({ id: 'a', name: 'A' }), null],
    diff: { added: ['remote:0:a'], removed: [], modified: [], unchanged: 0 },
    merged: ['A'],
  },
];

describe('diffEntries and mergeEntries', () => {
  it.each(entryRows)('$name', (row) => {
    const local = frozen(row.local);
    const remote = frozen(row.remote);
    const before = structuredClone([local, remote]);
    const diff = diffEntries(local as Entry[], remote as Entry[], row.mode);
    expect(keys(diff)).toEqual(row.diff);
    const decided = choices(row.decided);
    const merged = mergeEntries(local as Entry[], remote as Entry[], diff, decided, mergeDate, idMaker());
    expect(merged.map((e) => e.name)).toEqual(row.merged);
    checkMerge('entries', local, remote, diff, decided, merged as Rec[]);
    // And with every item dropped or given up, and with each choice for all.
    const all = (choice: ModifiedChoice): MergeChoices => ({
      addedDrop: new Set(diff.added.map((i) => i.key)),
      removedDrop: new Set(diff.removed.map((i) => i.key)),
      modifiedChoice: new Map(diff.modified.map((i) => [i.key, choice])),
    });
    for (const choice of ['device', 'drive', 'both'] as const) {
      const other = mergeEntries(local as Entry[], remote as Entry[], diff, all(choice), mergeDate, idMaker());
      checkMerge('entries', local, remote, diff, all(choice), other as Rec[]);
    }
    expect([local, remote]).toEqual(before);
  });

  it('returns the local records themselves for an identical list, whatever the choices', () => {
    const local = frozen([entry({ id: 'a' }), entry({ id: 'b', name: 'B' })]);
    const remote = frozen(structuredClone(local));
    const diff = diffEntries(local, remote);
    const merged = mergeEntries(local, remote, diff, choices({ addedDrop: ['x'], removedDrop: ['y'] }), mergeDate, idMaker());
    expect(merged).toHaveLength(2);
    expect(merged[0]).toBe(local[0]);
    expect(merged[1]).toBe(local[1]);
  });

  it('describes items by the two sides', () => {
    const local = frozen([
      entry({ id: 'a', name: 'Local A', url: 'https://local.example.com/x', used: 1 }),
      entry({ id: 'r', name: 'Gone', url: 'not a url at all' }),
    ]);
    const remote = frozen([entry({ id: 'n', name: 'New', url: '' }), entry({ id: 'a', name: 'Remote A' })]);
    const diff = diffEntries(local, remote);
    expect(diff.added).toEqual([{ key: 'remote:0:n', id: 'n', remoteId: 'n', remoteIndex: 0, name: 'New', domain: null }]);
    expect(diff.removed).toEqual([{ key: 'local:0:r', id: 'r', localId: 'r', localIndex: 1, name: 'Gone', domain: null }]);
    expect(diff.modified).toEqual([
      {
        key: 'local:0:a',
        id: 'a',
        localId: 'a',
        remoteId: 'a',
        localIndex: 0,
        remoteIndex: 1,
        name: 'Local A',
        domain: 'local.example.com',
      },
    ]);
  });

  it.each<[string, Partial<Entry>, string | null]>([
    ['the local address', { url: 'local.example.com' }, 'local.example.com'],
    ['an empty local address, kept', { url: '' }, null],
    ['a blank local address, kept', { url: '  ' }, null],
    ['no local address: the remote one', { url: null as never }, 'remote.example.com'],
    ['an absent local address: the remote one', { url: undefined }, 'remote.example.com'],
  ])("a modified item's domain from %s", (_, over, domain) => {
    const local = frozen([entry({ id: 'a', used: 1, ...over })]);
    const remote = frozen([entry({ id: 'a', url: 'https://remote.example.com/' })]);
    expect(diffEntries(local, remote).modified[0].domain).toBe(domain);
  });

  it('keeps both as the local entry and a dated copy under a new id', () => {
    const local = frozen([entry({ id: 'b', name: 'Bank', used: march5 + 9 })]);
    const remote = frozen([bank]);
    const diff = diffEntries(local, remote);
    const merged = mergeEntries(local, remote, diff, noChoices(), mergeDate, idMaker('fresh'));
    expect(merged[0]).toBe(local[0]);
    expect(merged[1]).toEqual({ ...bank, id: 'fresh-1', name: 'Bank (Mar 5, 2025)' });
  });

  it('keeps the remote id for "drive" while it is free, else gives a new one', () => {
    const local = frozen([entry({ id: 'a', name: 'Mail' }), entry({ id: 'b', name: 'Bank' })]);
    // Paired by name: the Drive Mail carries the id of this device's Bank.
    const remote = frozen([entry({ id: 'b', name: 'Mail', password: 'drive' }), entry({ id: 'z', name: 'Bank', user: 'x' })]);
    const diff = diffEntries(local, remote, 'name');
    const decided = choices({
      modified: [
        ['local:0:a', 'drive'],
        ['local:0:b', 'drive'],
      ],
    });
    const merged = mergeEntries(local, remote, diff, decided, mergeDate, idMaker('fresh'));
    expect(merged.map((e) => [e.id, e.name, e.password])).toEqual([
      ['b', 'Mail', 'drive'],
      ['z', 'Bank', 'pw-1'],
    ]);
    expect(merged[0]).toBe(remote[0]);
    // Keeping this device's Bank instead: its id wins, the Drive Mail gets a new one.
    const mine = choices({
      modified: [
        ['local:0:a', 'drive'],
        ['local:0:b', 'device'],
      ],
    });
    const other = mergeEntries(local, remote, diff, mine, mergeDate, idMaker('fresh'));
    expect(other.map((e) => [e.id, e.name])).toEqual([
      ['fresh-1', 'Mail'],
      ['b', 'Bank'],
    ]);
    expect(other[1]).toBe(local[1]);
  });

  it('gives a by-name remote kept with its own id a new one when a local record has it', () => {
    const local = frozen([entry({ id: 'a', name: 'Mail' })]);
    const remote = frozen([entry({ id: 'a', name: 'Bank' })]);
    const diff = diffEntries(local, remote, 'name');
    const merged = mergeEntries(local, remote, diff, noChoices(), mergeDate, idMaker());
    // The added entry comes first but this device's keeps its id.
    expect(merged.map((e) => [e.id, e.name])).toEqual([
      ['new-1', 'Bank'],
      ['a', 'Mail'],
    ]);
    expect(merged[1]).toBe(local[0]);
  });

  it('tries again while the new id is taken', () => {
    const local = frozen([entry({ id: 'x', name: 'One' }), entry({ id: 'x', name: 'Two' })]);
    const remote = frozen([entry({ id: 'x', name: 'One' })]);
    const diff = diffEntries(local, remote);
    const made = ['x', 'x', 'y'];
    const merged = mergeEntries(local, remote, diff, noChoices(), mergeDate, () => made.shift() as string);
    expect(merged.map((e) => [e.id, e.name])).toEqual([
      ['y', 'Two'],
      ['x', 'One'],
    ]);
  });

  it('skips an item whose record is not where the diff says', () => {
    const local = frozen([entry({ id: 'a', name: 'A' })]);
    const remote = frozen([entry({ id: 'b', name: 'B' })]);
    const diff = diffEntries(local, remote);
    const shifted = frozen([entry({ id: 'c', name: 'C' }), entry({ id: 'b', name: 'B' })]);
    const merged = mergeEntries(local, shifted, diff, noChoices(), mergeDate, idMaker());
    expect(merged.map((e) => e.name)).toEqual(['A']);
  });
});

describe('decisions', () => {
  // The wizard stores only what the user changed, so comparing again after a
  // change on either side never drops or deletes an item nobody decided on.
  it('gives an item that appears later its default', () => {
    const local = frozen([entry({ id: 'a', name: 'A' }), entry({ id: 'b', name: 'B', used: 1 })]);
    const remote1 = frozen([entry({ id: 'b', name: 'B' }), entry({ id: 'd', name: 'D' })]);
    const first = diffEntries(local, remote1);
    // The user unticks "A" (only here) and "D" (only on Drive), and keeps Drive's "B".
    const decided = choices({ addedDrop: ['remote:0:d'], removedDrop: ['local:0:a'], modified: [['local:0:b', 'drive']] });
    expect(mergeEntries(local, remote1, first, decided, mergeDate, idMaker()).map((e) => e.name)).toEqual(['B']);

    // Then Drive and this device change: new items on every step.
    const local2 = frozen([entry({ id: 'c', name: 'C' }), ...local, entry({ id: 'f', name: 'F', used: 1 })]);
    const remote2 = frozen([entry({ id: 'e', name: 'E' }), ...remote1, entry({ id: 'f', name: 'F' })]);
    const second = diffEntries(local2, remote2);
    const merged = mergeEntries(local2, remote2, second, decided, mergeDate, idMaker());
    expect(merged.map((e) => e.name)).toEqual(['E', 'C', 'B', 'F', 'F (Mar 5, 2025)']);
    checkMerge('entries', local2, remote2, second, decided, merged as Rec[]);
  });

  it('keeps an item key when other records come and go', () => {
    const local = frozen([entry({ id: 'a' }), entry({ id: 'x', name: 'One' }), entry({ id: 'x', name: 'Two' })]);
    const before = diffEntries(local, []).removed;
    const after = diffEntries([entry({ id: 'z' }), entry({ id: 'y' }), ...local.slice(1)], []).removed;
    expect(before.map((i) => [i.key, i.localIndex])).toEqual([
      ['local:0:a', 0],
      ['local:0:x', 1],
      ['local:1:x', 2],
    ]);
    expect(after.map((i) => [i.key, i.localIndex])).toEqual([
      ['local:0:z', 0],
      ['local:0:y', 1],
      ['local:0:x', 2],
      ['local:1:x', 3],
    ]);
  });

  it('keys every record apart when ids of other types read alike', () => {
    // Another version may write a number or leave the id out: 1 and "1", or
    // none and "undefined", are other ids (they never pair) yet read the same.
    const odd = [
      entry({ id: 1 as never, name: 'A' }),
      entry({ id: '1', name: 'B' }),
      entry({ id: undefined as never, name: 'C' }),
      entry({ id: 'undefined', name: 'D' }),
    ];
    const list = frozen(odd);
    for (const mode of ['id', 'name']) {
      const removed = diffEntries(list, [], mode).removed.map((i) => i.key);
      const added = diffEntries([], list, mode).added.map((i) => i.key);
      expect(removed, mode).toEqual(['local:0:1', 'local:1:1', 'local:0:undefined', 'local:1:undefined']);
      expect(added, mode).toEqual(['remote:0:1', 'remote:1:1', 'remote:0:undefined', 'remote:1:undefined']);
    }
    // Paired by id, each pairs with its own kind only.
    const remote = frozen([entry({ id: '1', name: 'B' }), entry({ id: 1 as never, name: 'A2' })]);
    const diff = diffEntries(list, remote);
    expect(keys(diff)).toEqual({ added: [], removed: ['local:0:undefined', 'local:1:undefined'], modified: ['local:0:1'], unchanged: 1 });
    expect(diff.modified.map((m) => [m.localIndex, m.remoteIndex])).toEqual([[0, 1]]);
    // Unticking one leaves the other.
    const decided = choices({ removedDrop: ['local:1:undefined'] });
    const merged = mergeEntries(list, remote, diff, decided, mergeDate, idMaker());
    expect(merged.map((e) => e.name)).toEqual(['C', 'A', 'A2 (Mar 5, 2025)', 'B']);
    checkMerge('entries', list, remote, diff, decided, merged as Rec[]);
  });

  it('ignores keys no item has and choices it does not know', () => {
    const local = frozen([entry({ id: 'a', used: 1 })]);
    const remote = frozen([entry({ id: 'a' })]);
    const diff = diffEntries(local, remote);
    const odd = {
      ...noChoices(),
      modifiedChoice: new Map([
        ['local:0:a', 'neither' as ModifiedChoice],
        ['nope', 'drive' as ModifiedChoice],
      ]),
    };
    expect(mergeEntries(local, remote, diff, odd, mergeDate, idMaker())).toHaveLength(2);
  });
});

// ---- dates in copy names ------------------------------------------------------

describe('the date of a "both" copy', () => {
  it.each<[string, unknown, string, boolean]>([
    ['a date', march5, 'Bank (Mar 5, 2025)', true],
    ['the epoch', 0, 'Bank (Jan 1, 1970)', true],
    ['the last time a date holds', 8.64e15, 'Bank (Sep 13, 275760)', true],
    ['just beyond it', 8.64e15 + 1, 'Bank (—)', false],
    ['far before the epoch', -8.64e15 - 1, 'Bank (—)', false],
    ['NaN', NaN, 'Bank (—)', false],
    ['Infinity', Infinity, 'Bank (—)', false],
    ['a missing time', undefined, 'Bank (—)', false],
    ['null', null, 'Bank (—)', false],
    ['a text', '1741176000000', 'Bank (—)', false],
  ])('from %s', (_, used, name, formats) => {
    const local = frozen([entry({ id: 'b', name: 'Bank', password: 'mine' })]);
    const remote = frozen([{ ...bank, used } as Entry]);
    const format = vi.fn(mergeDate);
    const diff = diffEntries(local, remote);
    const merged = mergeEntries(local, remote, diff, noChoices(), format, idMaker());
    expect(merged.map((e) => e.name)).toEqual(['Bank', name]);
    expect(format).toHaveBeenCalledTimes(formats ? 1 : 0);
    const notes = frozen([note({ title: 'Wifi', text: 'mine' })]);
    const drive = frozen([{ ...note(), used } as Note]);
    const mergedNotes = mergeNotes(notes, drive, diffNotes(notes, drive), noChoices(), mergeDate, idMaker());
    expect(mergedNotes[1].title).toBe(name.replace('Bank', 'Wifi'));
  });

  it('shows "—" when formatting throws', () => {
    const local = frozen([entry({ id: 'b', name: 'Bank', password: 'mine' })]);
    const remote = frozen([bank]);
    const merged = mergeEntries(
      local,
      remote,
      diffEntries(local, remote),
      noChoices(),
      () => {
        throw new RangeError('Invalid time value');
      },
      idMaker(),
    );
    expect(merged[1].name).toBe('Bank (—)');
  });

  // The same content but for the last-edited time, on both kinds of record:
  // any other time makes a pair modified, and keeping both names the copy
  // with Drive's time, or "—" where no date can be made of it.
  it.each<[string, unknown, unknown, string | null]>([
    ['newer on Drive', march5, march5 + 60_000, 'Mar 5, 2025'],
    ['older on Drive', march5, march5 - 86_400_000, 'Mar 4, 2025'],
    ['the same time', march5, march5, null],
    ['both at the epoch', 0, 0, null],
    ['the epoch on Drive', march5, 0, 'Jan 1, 1970'],
    ['the epoch on this device', 0, march5, 'Mar 5, 2025'],
    ['out of range on Drive', march5, 8.64e15 + 1, '—'],
    ['before the range on Drive', march5, -8.64e15 - 1, '—'],
    ['the same time out of range', 9e15, 9e15, null],
    ['missing on Drive', march5, undefined, '—'],
    ['missing on this device', undefined, march5, 'Mar 5, 2025'],
    ['missing on both', undefined, undefined, null],
    ['a text on Drive', march5, String(march5), '—'],
  ])('pairs with a last-edited time %s', (_, mine, theirs, date) => {
    const timed = <T extends object>(r: T, used: unknown): T => {
      const copy: Record<string, unknown> = { ...r, used };
      if (used === undefined) delete copy.used;
      return copy as T;
    };
    const local = frozen([timed(entry(), mine)]);
    const remote = frozen([timed(entry(), theirs)]);
    const diff = diffEntries(local, remote);
    expect(diff.modified.length).toBe(date === null ? 0 : 1);
    expect(diff.unchanged).toBe(date === null ? 1 : 0);
    expect(entryChangedFields(local[0], remote[0])).toEqual(date === null ? [] : ['used']);
    const merged = mergeEntries(local, remote, diff, noChoices(), mergeDate, idMaker());
    expect(merged.map((e) => e.name)).toEqual(date === null ? ['Mail'] : ['Mail', `Mail (${date})`]);
    checkMerge('entries', local, remote, diff, noChoices(), merged as Rec[]);

    const notes = frozen([timed(note(), mine)]);
    const drive = frozen([timed(note(), theirs)]);
    const noteDiff = diffNotes(notes, drive);
    expect(noteChangedFields(notes[0], drive[0])).toEqual(date === null ? [] : ['used']);
    const mergedNotes = mergeNotes(notes, drive, noteDiff, noChoices(), mergeDate, idMaker());
    expect(mergedNotes.map((n) => n.title)).toEqual(date === null ? ['Wifi'] : ['Wifi', `Wifi (${date})`]);
    checkMerge('notes', notes, drive, noteDiff, noChoices(), mergedNotes as unknown as Rec[]);
  });
});

// ---- by-name keys -------------------------------------------------------------

describe('by-name pairing of other scripts', () => {
  // The key is the name trimmed (white space as JavaScript's trim knows it) and
  // lower-cased without a locale: no Unicode normalisation and no case folding
  // beyond toLowerCase. Names that only look alike stay apart; both are kept.
  it.each<[string, string, string, boolean]>([
    ['precomposed é in both', 'Caf\u00e9', 'CAF\u00c9', true],
    ['precomposed and decomposed é', 'Caf\u00e9', 'Cafe\u0301', false],
    ['decomposed é in both', 'Cafe\u0301', 'CAFE\u0301', true],
    ['ß and SS', 'Straße', 'STRASSE', false],
    ['capital ẞ and ß', 'STRAẞE', 'straße', true],
    ['SS and ss', 'STRASSE', 'strasse', true],
    ['dotted İ and i', 'İstanbul', 'istanbul', false],
    ['dotted İ and i with a combining dot', 'İstanbul', 'i\u0307stanbul', true],
    ['I and i, no Turkish rule', 'ISTANBUL', 'istanbul', true],
    ['the same emoji', '🔑 Bank', '🔑 BANK', true],
    ['other emoji', '🔑', '🗝', false],
    ['right-to-left with blanks around', 'בנק', '  בנק ', true],
    ['right-to-left with a right-to-left mark', 'بنك', '\u200fبنك', false],
    ['no-break and ideographic spaces', '\u00a0Mail\u3000', 'mail', true],
  ])('%s', (_, mine, theirs, pairs) => {
    const local = frozen([entry({ id: 'l', name: mine })]);
    const remote = frozen([entry({ id: 'r', name: theirs })]);
    const diff = diffEntries(local, remote, 'name');
    expect(diff.modified.length).toBe(pairs ? 1 : 0);
    expect(diff.removed.length).toBe(pairs ? 0 : 1);
    expect(diff.added.length).toBe(pairs ? 0 : 1);
    expect(matchKey(mine) === matchKey(theirs)).toBe(pairs);
    // Paired or not, both names are in the merge: a pair keeps both by default.
    const merged = mergeEntries(local, remote, diff, noChoices(), mergeDate, idMaker());
    expect(merged.map((e) => e.name).sort()).toEqual((pairs ? [mine, `${theirs} (Mar 5, 2025)`] : [mine, theirs]).sort());
    checkMerge('entries', local, remote, diff, noChoices(), merged as Rec[]);
    const localNotes = frozen([note({ title: mine })]);
    const remoteNotes = frozen([note({ title: theirs, id: 'other' })]);
    const notes = diffNotes(localNotes, remoteNotes, 'name');
    expect(notes.unchanged + notes.modified.length).toBe(pairs ? 1 : 0);
    const mergedNotes = mergeNotes(localNotes, remoteNotes, notes, noChoices(), mergeDate, idMaker());
    checkMerge('notes', localNotes, remoteNotes, notes, noChoices(), mergedNotes as unknown as Rec[]);
  });
});

// ---- records another version wrote --------------------------------------------

describe('records as another version may write them', () => {
  // Lists and fields a record always has here may be missing or of another
  // kind there: nothing throws, a missing list reads as an empty one.
  const odd = (over: Record<string, unknown>, drop: string[] = []): Entry => {
    const e: Record<string, unknown> = { ...entry(), ...over };
    for (const field of drop) delete e[field];
    return e as unknown as Entry;
  };
  // [case, the Drive entry, the fields that differ from this device's, the
  // modified item's domain when the odd record is this device's]
  it.each<[string, Entry, string[], string | null]>([
    ['no question or custom-field lists', odd({}, ['securityQuestions', 'customFields']), [], 'mail.example.com'],
    ['lists of another kind', odd({ securityQuestions: 'none', customFields: {}, keyFiles: 'AA==' }), [], 'mail.example.com'],
    ['questions holding no records', odd({ securityQuestions: [null, 7] }), ['securityQuestions'], 'mail.example.com'],
    ['key files holding no records', odd({ keyFiles: [null] }), ['keyFiles'], 'mail.example.com'],
    ['no name', odd({}, ['name']), ['name'], 'mail.example.com'],
    ['a name of another kind', odd({ name: 42 }), ['name'], 'mail.example.com'],
    ['an address of another kind', odd({ url: 42 }), ['url'], null],
    ['no address', odd({}, ['url']), ['url'], 'mail.example.com'],
    ['a null address', odd({ url: null }), ['url'], 'mail.example.com'],
    ['a card type and fields of another kind', odd({ type: 'card', cardNumber: 4111 }), ['type', 'cardNumber'], 'mail.example.com'],
  ])('a Drive entry with %s', (_, drive, fields, domain) => {
    const local = frozen([entry()]);
    const remote = frozen([drive]);
    expect(entryChangedFields(local[0], remote[0])).toEqual(fields);
    expect(entriesEqual(local[0], remote[0])).toBe(fields.length === 0);
    for (const mode of ['id', 'name']) {
      const diff = diffEntries(local, remote, mode);
      const items = [...diff.added, ...diff.removed, ...diff.modified];
      for (const item of items) expect(typeof item.name).toBe('string');
      for (const choice of ['device', 'drive', 'both'] as const) {
        const decided = choices({ modified: diff.modified.map((m) => [m.key, choice]) });
        const merged = mergeEntries(local, remote, diff, decided, mergeDate, idMaker());
        checkMerge('entries', local, remote, diff, decided, merged as Rec[]);
      }
      // And from the other side: the odd record is this device's.
      const back = diffEntries(remote, local, mode);
      if (mode === 'id' && fields.length > 0) expect(back.modified[0].domain).toBe(domain);
      checkMerge(
        'entries',
        remote,
        local,
        back,
        noChoices(),
        mergeEntries(remote, local, back, noChoices(), mergeDate, idMaker()) as Rec[],
      );
    }
  });

  it('reads a Drive note with missing or odd fields', () => {
    const local = frozen([note()]);
    const remote = frozen([{ id: 'n1', title: 7, used: 'soon' } as unknown as Note]);
    expect(noteChangedFields(local[0], remote[0])).toEqual(['title', 'text', 'cat', 'created', 'used']);
    for (const mode of ['id', 'name']) {
      const diff = diffNotes(local, remote, mode);
      // By name a title that is no text never pairs; by id the item shows the local title.
      expect([...diff.added.map((i) => i.title), ...diff.modified.map((i) => i.title)]).toEqual([mode === 'id' ? 'Wifi' : '']);
      const merged = mergeNotes(local, remote, diff, noChoices(), mergeDate, idMaker());
      checkMerge('notes', local, remote, diff, noChoices(), merged as unknown as Rec[]);
    }
    const diff = diffNotes(local, remote);
    expect(mergeNotes(local, remote, diff, noChoices(), mergeDate, idMaker()).map((n) => n.title)).toEqual(['Wifi', ' (—)']);
  });

  it('reads settings whose categories are missing, of another kind or hold no records', () => {
    const local = frozen(settings());
    for (const categories of [undefined, null, 'Work', {}, [null, 3]]) {
      const remote = frozen({ ...settings(), categories } as unknown as VaultSettings);
      const count = Array.isArray(categories) ? categories.length : 0;
      expect(diffSettings(local, remote).changed).toEqual([{ field: 'categories', local: 1, remote: count }]);
      expect(diffSettings(remote, local).changed).toEqual([{ field: 'categories', local: count, remote: 1 }]);
      expect(mergeCategories(remote.categories, local.categories)).toEqual(local.categories);
      expect(mergeCategories(local.categories, remote.categories)).toEqual(local.categories);
    }
  });
});
