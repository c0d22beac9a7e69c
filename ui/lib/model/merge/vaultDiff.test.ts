import { describe, expect, it, vi } from 'vitest';
import type { Category, Entry, Note } from '../records';
import {
  diffEntries,
  diffNotes,
  diffSettings,
  entriesEqual,
  entryChangedFields,
  matchKey,
  mergeCategories,
  mergeCategoryLists,
  mergeEntries,
  mergeNotes,
  noChoices,
  noteChangedFields,
  notesEqual,
  type EntryDiff,
  type MergeChoices,
  type ModifiedChoice,
  type NoteDiff,
} from './vaultDiff';
import type { VaultSettings } from '../vault';

// ---- fixtures -----------------------------------------------------------------

const march5 = Date.UTC(2025, 2, 5, 12);

function entry(over: Partial<Entry> = {}): Entry {
  return {
    id: 'e1',
    name: 'Mail',
    user: 'me',
    url: 'mail.example.com',
    color: 'fc-violet',
    strength: 'good',
    used: march5,
    fav: false,
    cat: null,
    password: 'pw-1',
    email: '',
    phone: '',
    notes: '',
    securityQuestions: [],
    customFields: [],
    ...over,
  };
}

function note(over: Partial<Note> = {}): Note {
  return { id: 'n1', title: 'Wifi', text: 'secret', cat: null, created: 1, used: march5, ...over };
}

const cat = (id: string, label: string, color = 'cat-red'): Category => ({ id, label, color });

function settings(over: Partial<VaultSettings> = {}): VaultSettings {
  return {
    clearClipboard: false,
    autoLock: true,
    theme: 'system',
    checkBreaches: true,
    fetchFavicons: false,
    warnUpdates: true,
    categories: [cat('c1', 'Work')],
    ...over,
  };
}

/** Deep-frozen copies, as the store hands them out: a function that writes into its input throws. */
function frozen<T>(value: T): T {
  const copy = structuredClone(value);
  const freeze = (v: unknown) => {
    if (v && typeof v === 'object') {
      Object.values(v).forEach(freeze);
      Object.freeze(v);
    }
  };
  freeze(copy);
  return copy;
}

/** The wizard's date: numeric year, short month, day in English (UTC here, so every zone agrees). */
const englishDate = new Intl.DateTimeFormat('en', { year: 'numeric', month: 'short', day: 'numeric', timeZone: 'UTC' });
const mergeDate = (ms: number) => englishDate.format(ms);

function idMaker(prefix = 'new') {
  let n = 0;
  return () => `${prefix}-${++n}`;
}

function choices(over: { addedDrop?: string[]; removedDrop?: string[]; modified?: [string, ModifiedChoice][] } = {}): MergeChoices {
  return {
    addedDrop: new Set(over.addedDrop ?? []),
    removedDrop: new Set(over.removedDrop ?? []),
    modifiedChoice: new Map(over.modified ?? []),
  };
}

const keys = (diff: EntryDiff | NoteDiff) => ({
  added: diff.added.map((i) => i.key),
  removed: diff.removed.map((i) => i.key),
  modified: diff.modified.map((i) => i.key),
  unchanged: diff.unchanged,
});

// ---- the invariant ------------------------------------------------------------

type Rec = { id: string; used?: unknown } & Record<string, unknown>;

/** A value as text with its keys in order, so two records with the same content read the same. */
function canonical(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  if (v && typeof v === 'object') {
    const fields = Object.entries(v).filter(([, x]) => x !== undefined);
    fields.sort(([x], [y]) => (x < y ? -1 : x > y ? 1 : 0));
    return `{${fields.map(([k, x]) => `${JSON.stringify(k)}:${canonical(x)}`).join(',')}}`;
  }
  return Number.isNaN(v) ? 'NaN' : (JSON.stringify(v) ?? 'undefined');
}

/** A record's content without its id. */
const content = (r: object) => canonical({ ...r, id: undefined });

function isObject(v: unknown): v is Rec {
  return typeof v === 'object' && v !== null;
}

/**
 * Checks a merge against the diff it was made from:
 * - every local and remote record is covered once, by an item or as an equal pair;
 * - every record of either side is in the result (an equal pair once), or was
 *   unticked, or lost its side by "device"/"drive"; nothing else is there;
 * - each id is in the result once; of this device's records the first of each
 *   id keeps it (as the record itself), then of the other side's entries the
 *   first whose id is still free; every Drive note and every copy is a new record.
 */
function checkMerge(
  kind: 'entries' | 'notes',
  localIn: readonly unknown[] | null | undefined,
  remoteIn: readonly unknown[] | null | undefined,
  diff: EntryDiff | NoteDiff,
  decided: MergeChoices,
  merged: readonly Rec[],
) {
  const local = (Array.isArray(localIn) ? localIn : []) as Rec[];
  const remote = (Array.isArray(remoteIn) ? remoteIn : []) as Rec[];
  const label = kind === 'entries' ? 'name' : 'title';

  // Coverage.
  const localCovered = new Set<number>();
  const remoteCovered = new Set<number>();
  const cover = (set: Set<number>, i: number) => {
    expect(set.has(i), `position ${i} twice`).toBe(false);
    set.add(i);
  };
  for (const item of diff.added) cover(remoteCovered, item.remoteIndex);
  for (const item of diff.removed) cover(localCovered, item.localIndex);
  for (const item of diff.modified) {
    cover(localCovered, item.localIndex);
    cover(remoteCovered, item.remoteIndex);
  }
  const equalLocal = local.map((_, i) => i).filter((i) => isObject(local[i]) && !localCovered.has(i));
  const equalRemote = remote.filter((r, j) => isObject(r) && !remoteCovered.has(j));
  expect(equalLocal.length).toBe(diff.unchanged);
  expect(equalRemote.length).toBe(diff.unchanged);

  // Accounting: positions of the records that must be there, and the copies.
  const keptLocal: number[] = [...equalLocal];
  const keptRemote: number[] = [];
  const copies: string[] = [];
  for (const item of diff.added) if (!decided.addedDrop.has(item.key)) keptRemote.push(item.remoteIndex);
  for (const item of diff.removed) if (!decided.removedDrop.has(item.key)) keptLocal.push(item.localIndex);
  for (const item of diff.modified) {
    const choice = decided.modifiedChoice.get(item.key);
    if (choice === 'device') keptLocal.push(item.localIndex);
    else if (choice === 'drive') keptRemote.push(item.remoteIndex);
    else {
      const r = remote[item.remoteIndex];
      const used = r.used;
      const date = typeof used === 'number' && Math.abs(used) <= 8.64e15 ? mergeDate(used) : '—';
      keptLocal.push(item.localIndex);
      const name = typeof r[label] === 'string' ? r[label] : '';
      copies.push(content({ ...r, [label]: `${name} (${date})` }));
    }
  }
  const wanted = [...keptLocal.map((i) => content(local[i])), ...keptRemote.map((j) => content(remote[j])), ...copies];
  expect(merged.map(content).sort()).toEqual(wanted.sort());

  // Ids.
  const ids = merged.map((r) => r.id);
  expect(new Set(ids).size).toBe(ids.length);
  const inResult = new Set<unknown>(merged);
  const claimed = new Set<unknown>();
  for (const i of keptLocal.sort((x, y) => x - y)) {
    const first = !claimed.has(local[i].id);
    claimed.add(local[i].id);
    expect(inResult.has(local[i]), `local ${i} as itself`).toBe(first);
  }
  for (const j of keptRemote.sort((x, y) => x - y)) {
    const first = kind === 'entries' && !claimed.has(remote[j].id);
    claimed.add(remote[j].id);
    expect(inResult.has(remote[j]), `remote ${j} as itself`).toBe(first);
  }
}

// ---- equality -----------------------------------------------------------------

describe('entryChangedFields and entriesEqual', () => {
  const every: Partial<Entry> = {
    name: 'x',
    user: 'x',
    url: 'x',
    color: 'x',
    strength: 'weak',
    used: 7,
    fav: true,
    cat: 'c9',
    password: 'x',
    email: 'x',
    phone: 'x',
    notes: 'x',
    securityQuestions: [{ label: 'q', value: 'a' }],
    customFields: [{ label: 'f', value: 'v' }],
    type: 'card',
    cardHolder: 'x',
    cardNumber: 'x',
    cardExpiry: 'x',
    cardCvv: 'x',
    cardPin: 'x',
    cardBrand: 'x',
    envText: 'x',
    keyFiles: [{ name: 'k', data: 'AA==' }],
  };

  it('names every differing field in the fixed order, never the id', () => {
    const a = frozen(entry({ id: 'a' }));
    const b = frozen(entry({ id: 'b', ...every }));
    expect(entryChangedFields(a, b)).toEqual([
      'name',
      'user',
      'url',
      'color',
      'strength',
      'used',
      'fav',
      'cat',
      'password',
      'email',
      'phone',
      'notes',
      'securityQuestions',
      'customFields',
      'type',
      'cardHolder',
      'cardNumber',
      'cardExpiry',
      'cardCvv',
      'cardPin',
      'cardBrand',
      'envText',
      'keyFiles',
    ]);
    expect(entriesEqual(a, b)).toBe(false);
    expect(entriesEqual(a, frozen(entry({ id: 'zz' })))).toBe(true);
  });

  it.each<[string, Partial<Entry>, Partial<Entry>, string[]]>([
    ['only the last-edited time', { used: 1 }, { used: 2 }, ['used']],
    ['absent type and "password"', {}, { type: 'password' as never }, []],
    ['null type and absent', { type: null as never }, {}, []],
    ['card and absent type', { type: 'card' }, {}, ['type']],
    ['absent key files and an empty list', {}, { keyFiles: [] }, []],
    ['key files of another name', { keyFiles: [{ name: 'a', data: 'AA==' }] }, { keyFiles: [{ name: 'b', data: 'AA==' }] }, ['keyFiles']],
    ['key files of other bytes', { keyFiles: [{ name: 'a', data: 'AA==' }] }, { keyFiles: [{ name: 'a', data: 'AQ==' }] }, ['keyFiles']],
    ['an absent and an empty card code', {}, { cardCvv: '' }, []],
    ['a null and an empty environment text', { envText: null as never }, { envText: '' }, []],
    ['an absent and an empty e-mail', { email: undefined }, { email: '' }, ['email']],
    ['a null and an empty category', { cat: null }, { cat: '' }, ['cat']],
    [
      'security questions in another order',
      {
        securityQuestions: [
          { label: 'a', value: '1' },
          { label: 'b', value: '2' },
        ],
      },
      {
        securityQuestions: [
          { label: 'b', value: '2' },
          { label: 'a', value: '1' },
        ],
      },
      ['securityQuestions'],
    ],
    ['one more custom field', {}, { customFields: [{ label: 'a', value: '' }] }, ['customFields']],
    ['a property no field names', { extra: 1 } as Partial<Entry>, { extra: 2 } as Partial<Entry>, []],
  ])('%s', (_, a, b, fields) => {
    const x = frozen(entry(a));
    const y = frozen(entry(b));
    expect(entryChangedFields(x, y)).toEqual(fields);
    expect(entriesEqual(x, y)).toBe(fields.length === 0);
    expect(entryChangedFields(y, x)).toEqual(fields);
  });

  it('stops at the first difference', () => {
    const reads: string[] = [];
    const watched = (e: Entry) =>
      new Proxy(e, {
        get(target, key, receiver) {
          reads.push(String(key));
          return Reflect.get(target, key, receiver);
        },
      });
    expect(entriesEqual(watched(entry({ user: 'a' })), watched(entry({ user: 'b' })))).toBe(false);
    expect(reads).toEqual(['name', 'name', 'user', 'user']);
  });

  it('names the differing note fields in order', () => {
    const a = frozen(note({ id: 'a' }));
    const b = frozen(note({ id: 'b', title: 'x', text: 'x', cat: 'c', created: 9, used: 9 }));
    expect(noteChangedFields(a, b)).toEqual(['title', 'text', 'cat', 'created', 'used']);
    expect(notesEqual(a, b)).toBe(false);
    expect(notesEqual(a, frozen(note({ id: 'other' })))).toBe(true);
    expect(noteChangedFields(a, frozen(note({ used: march5 + 1 })))).toEqual(['used']);
  });
});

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

// ---- notes --------------------------------------------------------------------

describe('diffNotes and mergeNotes', () => {
  it('finds added, removed and changed notes, and every Drive note gets a new id', () => {
    const local = frozen([note({ id: 'a', title: 'A' }), note({ id: 'b', title: 'B' }), note({ id: 'c', title: 'C' })]);
    const remote = frozen([note({ id: 'd', title: 'D' }), note({ id: 'c', title: 'C', text: 'new' }), note({ id: 'a', title: 'A' })]);
    const diff = diffNotes(local, remote);
    expect(keys(diff)).toEqual({ added: ['remote:0:d'], removed: ['local:0:b'], modified: ['local:0:c'], unchanged: 1 });
    expect(diff.added[0]).toEqual({ key: 'remote:0:d', id: 'd', remoteId: 'd', remoteIndex: 0, title: 'D' });
    expect(diff.modified[0]).toEqual({
      key: 'local:0:c',
      id: 'c',
      localId: 'c',
      remoteId: 'c',
      localIndex: 2,
      remoteIndex: 1,
      title: 'C',
    });
    const byDefault = mergeNotes(local, remote, diff, noChoices(), mergeDate, idMaker());
    expect(byDefault.map((n) => [n.id, n.title])).toEqual([
      ['new-1', 'D'],
      ['b', 'B'],
      ['c', 'C'],
      ['new-2', 'C (Mar 5, 2025)'],
      ['a', 'A'],
    ]);
    checkMerge('notes', local, remote, diff, noChoices(), byDefault as unknown as Rec[]);
    const drive = choices({ modified: [['local:0:c', 'drive']] });
    const taken = mergeNotes(local, remote, diff, drive, mergeDate, idMaker());
    expect(taken.map((n) => [n.id, n.title, n.text])).toEqual([
      ['new-1', 'D', 'secret'],
      ['b', 'B', 'secret'],
      ['new-2', 'C', 'new'],
      ['a', 'A', 'secret'],
    ]);
    expect(taken[2]).toEqual({ ...remote[1], id: 'new-2' });
  });

  interface NoteRow {
    name: string;
    local: (Note | null)[] | null | undefined;
    remote: (Note | null)[] | null | undefined;
    mode?: string;
    diff: ReturnType<typeof keys>;
    /** The merged [id, title] pairs with no decision taken, or with `decided`. */
    merged: [string, string][];
    decided?: Parameters<typeof choices>[0];
  }

  const noteRows: NoteRow[] = [
    {
      name: 'two identical lists',
      local: [note({ id: 'a', title: 'A' }), note({ id: 'b', title: 'B' })],
      remote: [note({ id: 'b', title: 'B' }), note({ id: 'a', title: 'A' })],
      diff: { added: [], removed: [], modified: [], unchanged: 2 },
      merged: [
        ['a', 'A'],
        ['b', 'B'],
      ],
    },
    {
      name: 'unticked added and removed notes, and each choice',
      local: [note({ id: 'a', title: 'A', used: 1 }), note({ id: 'b', title: 'B' }), note({ id: 'c', title: 'C', used: 1 })],
      remote: [note({ id: 'a', title: 'A2' }), note({ id: 'c', title: 'C2' }), note({ id: 'd', title: 'D' })],
      diff: { added: ['remote:0:d'], removed: ['local:0:b'], modified: ['local:0:a', 'local:0:c'], unchanged: 0 },
      decided: {
        addedDrop: ['remote:0:d'],
        removedDrop: ['local:0:b'],
        modified: [
          ['local:0:a', 'drive'],
          ['local:0:c', 'device'],
        ],
      },
      merged: [
        ['new-1', 'A2'],
        ['c', 'C'],
      ],
    },
    {
      name: 'twin ids on this device',
      local: [note({ id: 'x', title: 'One' }), note({ id: 'x', title: 'Two' })],
      remote: [note({ id: 'x', title: 'One', text: 'new' })],
      diff: { added: [], removed: ['local:1:x'], modified: ['local:0:x'], unchanged: 0 },
      merged: [
        ['new-1', 'Two'],
        ['x', 'One'],
        ['new-2', 'One (Mar 5, 2025)'],
      ],
    },
    {
      name: 'by name, two local Mail and one remote "mail "',
      mode: 'name',
      local: [note({ id: 'l1', title: 'Mail' }), note({ id: 'l2', title: 'Mail' })],
      remote: [note({ id: 'r1', title: 'mail ' })],
      diff: { added: [], removed: ['local:0:l2'], modified: ['local:0:l1'], unchanged: 0 },
      merged: [
        ['l2', 'Mail'],
        ['l1', 'Mail'],
        ['new-1', 'mail  (Mar 5, 2025)'],
      ],
    },
    {
      name: 'by name, empty and blank titles never pair',
      mode: 'name',
      local: [note({ id: 'l1', title: '' }), note({ id: 'l2', title: ' \t' })],
      remote: [note({ id: 'r1', title: '' }), note({ id: 'r2', title: ' \t' })],
      diff: { added: ['remote:0:r1', 'remote:0:r2'], removed: ['local:0:l1', 'local:0:l2'], modified: [], unchanged: 0 },
      merged: [
        ['new-1', ''],
        ['new-2', ' \t'],
        ['l1', ''],
        ['l2', ' \t'],
      ],
    },
    {
      name: 'by name, the ids of other notes on the two sides',
      mode: 'name',
      local: [note({ id: 'a', title: 'Wifi' }), note({ id: 'b', title: 'Door' })],
      remote: [note({ id: 'b', title: 'Wifi' }), note({ id: 'a', title: 'Safe' })],
      diff: { added: ['remote:0:a'], removed: ['local:0:b'], modified: [], unchanged: 1 },
      merged: [
        ['new-1', 'Safe'],
        ['b', 'Door'],
        ['a', 'Wifi'],
      ],
    },
    {
      name: 'by name, Drive takes the id of this device for "drive"',
      mode: 'name',
      local: [note({ id: 'a', title: 'Wifi' })],
      remote: [note({ id: 'a', title: 'wifi', text: 'new' })],
      diff: { added: [], removed: [], modified: ['local:0:a'], unchanged: 0 },
      decided: { modified: [['local:0:a', 'drive']] },
      merged: [['new-1', 'wifi']],
    },
    {
      name: 'a missing Drive list and values that are no records',
      local: [null, note({ id: 'a', title: 'A' })],
      remote: undefined,
      diff: { added: [], removed: ['local:0:a'], modified: [], unchanged: 0 },
      merged: [['a', 'A']],
    },
  ];

  it.each(noteRows)('$name', (row) => {
    const local = frozen(row.local);
    const remote = frozen(row.remote);
    const before = structuredClone([local, remote]);
    const diff = diffNotes(local as Note[], remote as Note[], row.mode);
    expect(keys(diff)).toEqual(row.diff);
    const decided = choices(row.decided);
    const merged = mergeNotes(local as Note[], remote as Note[], diff, decided, mergeDate, idMaker());
    expect(merged.map((n) => [n.id, n.title])).toEqual(row.merged);
    checkMerge('notes', local, remote, diff, decided, merged as unknown as Rec[]);
    const all = (choice: ModifiedChoice): MergeChoices => ({
      addedDrop: new Set(diff.added.map((i) => i.key)),
      removedDrop: new Set(diff.removed.map((i) => i.key)),
      modifiedChoice: new Map(diff.modified.map((i) => [i.key, choice])),
    });
    for (const choice of ['device', 'drive', 'both'] as const) {
      const other = mergeNotes(local as Note[], remote as Note[], diff, all(choice), mergeDate, idMaker());
      checkMerge('notes', local, remote, diff, all(choice), other as unknown as Rec[]);
    }
    expect([local, remote]).toEqual(before);
  });

  it('counts a missing note list as empty on either side', () => {
    const local = frozen([note()]);
    expect(keys(diffNotes(local, undefined))).toEqual({ added: [], removed: ['local:0:n1'], modified: [], unchanged: 0 });
    expect(keys(diffNotes(null, local))).toEqual({ added: ['remote:0:n1'], removed: [], modified: [], unchanged: 0 });
    const diff = diffNotes(undefined, local);
    expect(mergeNotes(undefined, local, diff, noChoices(), mergeDate, idMaker())).toEqual([{ ...local[0], id: 'new-1' }]);
  });

  it('pairs twin note ids in turn and keeps every twin', () => {
    const local = frozen([note({ id: 'x', title: 'One' }), note({ id: 'x', title: 'Two' })]);
    const remote = frozen([note({ id: 'x', title: 'One' }), note({ id: 'x', title: 'Two' }), note({ id: 'x', title: 'Three' })]);
    const diff = diffNotes(local, remote);
    expect(keys(diff)).toEqual({ added: ['remote:2:x'], removed: [], modified: [], unchanged: 2 });
    const merged = mergeNotes(local, remote, diff, noChoices(), mergeDate, idMaker());
    expect(merged.map((n) => [n.id, n.title])).toEqual([
      ['new-1', 'Three'],
      ['x', 'One'],
      ['new-2', 'Two'],
    ]);
  });
});

// ---- settings and categories --------------------------------------------------

describe('diffSettings', () => {
  it.each<[string, Partial<VaultSettings> | null | undefined, Partial<VaultSettings> | null | undefined, unknown[]]>([
    ['equal settings', {}, {}, []],
    [
      'each field, in order',
      { warnUpdates: false, clearClipboard: true, theme: 'dark' },
      {},
      [
        { field: 'clearClipboard', local: true, remote: false },
        { field: 'theme', local: 'dark', remote: 'system' },
        { field: 'warnUpdates', local: false, remote: true },
      ],
    ],
    ['an absent and a stored value', { autoLock: undefined }, {}, [{ field: 'autoLock', local: undefined, remote: true }]],
    ['categories in another order', { categories: [cat('a', 'A'), cat('b', 'B')] }, { categories: [cat('b', 'B'), cat('a', 'A')] }, []],
    [
      'a changed colour',
      { categories: [cat('a', 'A')] },
      { categories: [cat('a', 'A', 'cat-blue')] },
      [{ field: 'categories', local: 1, remote: 1 }],
    ],
    [
      'a renamed category',
      { categories: [cat('a', 'A')] },
      { categories: [cat('a', 'Z')] },
      [{ field: 'categories', local: 1, remote: 1 }],
    ],
    ['one more category', {}, { categories: [cat('c1', 'Work'), cat('c2', 'Home')] }, [{ field: 'categories', local: 1, remote: 2 }]],
    [
      'the same count, other ids',
      { categories: [cat('a', 'A')] },
      { categories: [cat('b', 'A')] },
      [{ field: 'categories', local: 1, remote: 1 }],
    ],
    ['missing categories on Drive', {}, { categories: undefined }, [{ field: 'categories', local: 1, remote: 0 }]],
    ['missing categories on both', { categories: undefined }, { categories: undefined }, []],
    [
      'a repeated id matched twice',
      { categories: [cat('a', 'A'), cat('a', 'A')] },
      { categories: [cat('a', 'A'), cat('b', 'B')] },
      [{ field: 'categories', local: 2, remote: 2 }],
    ],
    [
      'a repeated id on Drive',
      { categories: [cat('a', 'A'), cat('b', 'B')] },
      { categories: [cat('a', 'A'), cat('a', 'A')] },
      [{ field: 'categories', local: 2, remote: 2 }],
    ],
    ['a repeated id on both', { categories: [cat('a', 'A'), cat('a', 'B')] }, { categories: [cat('a', 'B'), cat('a', 'A')] }, []],
  ])('%s', (_, mine, theirs, changed) => {
    const local = frozen(settings(mine ?? {}));
    const remote = frozen(settings(theirs ?? {}));
    expect(diffSettings(local, remote).changed).toEqual(changed);
    // Whichever side is kept, the merged categories are the union by id, less the other side's twins of kept ones.
    for (const [kept, other] of [
      [local, remote],
      [remote, local],
    ])
      checkCategoryMerge(kept.categories, other.categories);
    expect(diffSettings(local, remote).changed).toEqual(changed);
  });

  it('reads missing settings without throwing', () => {
    const local = frozen(settings({ categories: [] }));
    const rows = diffSettings(local, undefined).changed;
    expect(rows.map((r) => r.field)).toEqual(['clearClipboard', 'autoLock', 'theme', 'checkBreaches', 'fetchFavicons', 'warnUpdates']);
    expect(diffSettings(null, null).changed).toEqual([]);
  });
});

/**
 * A merge of categories as it must be: each id of either side once, the kept
 * side's records first and as they are; an other-side category left out only
 * when its id is the kept side's or a kept one has its label and colour, and
 * then its id leads to that one.
 */
function checkCategoryMerge(kept: readonly Category[] | undefined, other: readonly Category[] | undefined) {
  const k = kept ?? [];
  const o = other ?? [];
  const { categories, keptIds } = mergeCategoryLists(kept, other);
  expect(mergeCategories(kept, other)).toEqual(categories);
  const ids = categories.map((c) => c.id);
  expect(new Set(ids).size).toBe(ids.length);
  const keptIdsAll = [...new Set(k.map((c) => c.id))];
  expect(ids.slice(0, keptIdsAll.length)).toEqual(keptIdsAll);
  for (const c of categories) expect(c).toBe([...k, ...o].find((x) => x.id === c.id));
  for (const c of o) {
    // A repeated id is its first record's.
    if (ids.includes(c.id) || o.find((x) => x.id === c.id) !== c) continue;
    const twin = keptIds.get(c.id);
    if (twin === undefined) {
      expect(k.some((x) => x.id === c.id)).toBe(true);
    } else {
      expect(k.find((x) => x.id === twin)).toMatchObject({ label: c.label, color: c.color });
    }
  }
  const keptOnes = categories.slice(0, keptIdsAll.length);
  for (const c of categories.slice(keptIdsAll.length)) {
    expect(keptOnes.some((x) => x.label === c.label && x.color === c.color)).toBe(false);
  }
}

describe('mergeCategories', () => {
  // kept, other, merged, the ids left out and the kept one each leads to
  it.each<[string, Category[], Category[], Category[], [string, string][]]>([
    [
      "two fresh vaults' defaults once each",
      [cat('d1', 'Personal', 'cat-blue'), cat('d2', 'Professional', 'cat-violet')],
      [cat('l1', 'Personal', 'cat-blue'), cat('l2', 'Professional', 'cat-violet'), cat('l3', 'Travel')],
      [cat('d1', 'Personal', 'cat-blue'), cat('d2', 'Professional', 'cat-violet'), cat('l3', 'Travel')],
      [
        ['l1', 'd1'],
        ['l2', 'd2'],
      ],
    ],
    [
      'the same label in another colour stays',
      [cat('a', 'Work')],
      [cat('b', 'Work', 'cat-blue')],
      [cat('a', 'Work'), cat('b', 'Work', 'cat-blue')],
      [],
    ],
    ['the same colour with another label stays', [cat('a', 'Work')], [cat('b', 'Home')], [cat('a', 'Work'), cat('b', 'Home')], []],
    [
      'two of one look on the other side both lead to the kept one',
      [cat('a', 'Work')],
      [cat('b', 'Work'), cat('c', 'Work')],
      [cat('a', 'Work')],
      [
        ['b', 'a'],
        ['c', 'a'],
      ],
    ],
    [
      "the kept side's own twins are left alone",
      [cat('a', 'Work'), cat('b', 'Work')],
      [cat('c', 'Work')],
      [cat('a', 'Work'), cat('b', 'Work')],
      [['c', 'a']],
    ],
  ])('%s', (_, kept, other, merged, led) => {
    const result = mergeCategoryLists(frozen(kept), frozen(other));
    expect(result.categories).toEqual(merged);
    expect([...result.keptIds]).toEqual(led);
    checkCategoryMerge(kept, other);
  });

  it.each<[string, Category[] | undefined, Category[] | undefined, Category[]]>([
    ['the union, the kept side first', [cat('a', 'A')], [cat('b', 'B'), cat('a', 'A2', 'cat-blue')], [cat('a', 'A'), cat('b', 'B')]],
    ['the kept side wins', [cat('a', 'Kept', 'cat-blue')], [cat('a', 'Other')], [cat('a', 'Kept', 'cat-blue')]],
    ['nothing kept', undefined, [cat('b', 'B')], [cat('b', 'B')]],
    ['nothing other', [cat('a', 'A')], undefined, [cat('a', 'A')]],
    [
      'a repeated id once',
      [cat('a', 'A'), cat('a', 'A again')],
      [cat('a', 'Other'), cat('b', 'B'), cat('b', 'B2')],
      [cat('a', 'A'), cat('b', 'B')],
    ],
  ])('%s', (_, kept, other, merged) => {
    const k = frozen(kept);
    const o = frozen(other);
    const result = mergeCategories(k, o);
    expect(result).toEqual(merged);
    if (k && k.length > 0) expect(result[0]).toBe(k[0]);
  });
});

// ---- seeded random pairs ------------------------------------------------------

/** A small seeded generator (mulberry32), so every run sees the same pairs. */
function seeded(seed: number) {
  let a = seed >>> 0;
  const next = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(list: readonly T[]): T => list[int(list.length)];
  return { next, int, pick };
}

type Random = ReturnType<typeof seeded>;

const idPool = ['a', 'b', 'c', 'd', 'e'];
const namePool = ['Mail', 'mail ', 'Bank', '', ' ', 'Caf\u00e9', 'Cafe\u0301', 'Straße', 'STRASSE', '🔑', 'בנק', 'İ'];
const usedPool: unknown[] = [0, 1, march5, march5 + 1, -1, 8.64e15, 9e15, undefined, null];

function randomEntry(rnd: Random): Entry {
  const e = entry({
    id: rnd.pick(idPool),
    name: rnd.pick(namePool),
    url: rnd.pick(['a.example.com', '', 'not a url', 'b.example.org']),
    password: rnd.pick(['x', 'y']),
    used: rnd.pick(usedPool) as number,
  });
  if (rnd.next() < 0.3) e.type = rnd.pick(['card', 'env', 'password' as never, undefined]);
  if (rnd.next() < 0.3) e.cardCvv = rnd.pick(['', '123', undefined]);
  if (rnd.next() < 0.3) e.keyFiles = rnd.pick([[], [{ name: 'k', data: 'AA==' }]]);
  if (rnd.next() < 0.2) e.securityQuestions = [{ label: 'q', value: rnd.pick(['1', '2']) }];
  if (rnd.next() < 0.2) delete (e as Partial<Entry>).url;
  return e;
}

function randomNote(rnd: Random): Note {
  return note({
    id: rnd.pick(idPool),
    title: rnd.pick(namePool),
    text: rnd.pick(['a', 'b']),
    used: rnd.pick(usedPool) as number,
  });
}

/** A remote list made from the local one: some records copied, some changed, some new, shuffled a little. */
function remoteFrom<T extends { id: string }>(rnd: Random, local: T[], make: (r: Random) => T, change: (r: Random, t: T) => T): T[] {
  const out: T[] = [];
  for (const l of local) {
    const roll = rnd.next();
    if (roll < 0.4) out.push(structuredClone(l));
    else if (roll < 0.7) out.push(change(rnd, structuredClone(l)));
  }
  const extra = rnd.int(4);
  for (let i = 0; i < extra; i++) out.splice(rnd.int(out.length + 1), 0, make(rnd));
  return out;
}

function randomChoices(rnd: Random, diff: EntryDiff | NoteDiff): MergeChoices {
  const c = choices();
  const addedDrop = c.addedDrop as Set<string>;
  const removedDrop = c.removedDrop as Set<string>;
  const modifiedChoice = c.modifiedChoice as Map<string, ModifiedChoice>;
  for (const i of diff.added) if (rnd.next() < 0.4) addedDrop.add(i.key);
  for (const i of diff.removed) if (rnd.next() < 0.4) removedDrop.add(i.key);
  for (const i of diff.modified) {
    const choice = rnd.pick([undefined, 'device', 'drive', 'both'] as const);
    if (choice) modifiedChoice.set(i.key, choice);
  }
  // Decisions left from records that have gone since.
  if (rnd.next() < 0.3) addedDrop.add('remote:0:gone');
  if (rnd.next() < 0.3) removedDrop.add('local:3:a');
  return c;
}

/** The pairs as the n-th record of a key with the n-th of that key, found the slow way. */
function referencePairs(local: readonly Rec[], remote: readonly Rec[], keyOf: (r: Rec) => unknown, pairs: (k: unknown) => boolean) {
  const taken = new Set<number>();
  const found: [number, number][] = [];
  local.forEach((l, i) => {
    if (!isObject(l)) return;
    const k = keyOf(l);
    if (!pairs(k)) return;
    const j = remote.findIndex((r, j) => isObject(r) && !taken.has(j) && keyOf(r) === k);
    if (j >= 0) {
      taken.add(j);
      found.push([i, j]);
    }
  });
  return found;
}

/** The key an item of that side should have: the side, how many earlier records share its id, the id. */
function referenceKey(side: 'local' | 'remote', list: readonly Rec[], index: number): string {
  const id = list[index].id;
  const before = list.slice(0, index).filter((r) => isObject(r) && r.id === id).length;
  return `${side}:${before}:${id}`;
}

function checkDiff(
  localIn: readonly Rec[] | undefined,
  remoteIn: readonly Rec[] | undefined,
  diff: EntryDiff | NoteDiff,
  mode: string,
  label: string,
  changed: (a: Rec, b: Rec) => string[],
) {
  const local = localIn ?? [];
  const remote = remoteIn ?? [];
  const keyOf = mode === 'id' ? (r: Rec) => r.id : (r: Rec) => String(r[label]).trim().toLowerCase();
  const pairs = referencePairs(local, remote, keyOf, (k) => mode === 'id' || k !== '');
  const paired = pairs.filter(([i, j]) => changed(local[i], remote[j]).length > 0);
  expect(diff.modified.map((m) => [m.localIndex, m.remoteIndex])).toEqual(paired);
  expect(diff.unchanged).toBe(pairs.length - paired.length);
  const pairedLocal = new Set(pairs.map(([i]) => i));
  const pairedRemote = new Set(pairs.map(([, j]) => j));
  expect(diff.removed.map((r) => r.localIndex)).toEqual(local.map((_, i) => i).filter((i) => isObject(local[i]) && !pairedLocal.has(i)));
  expect(diff.added.map((r) => r.remoteIndex)).toEqual(remote.map((_, j) => j).filter((j) => isObject(remote[j]) && !pairedRemote.has(j)));
  for (const item of diff.added) expect(item.key).toBe(referenceKey('remote', remote, item.remoteIndex));
  for (const item of [...diff.removed, ...diff.modified]) expect(item.key).toBe(referenceKey('local', local, item.localIndex));
}

/** Now and then a value that is no record somewhere in the list, or no list at all. */
function withGaps<T>(rnd: Random, list: T[]): T[] | undefined {
  if (rnd.next() < 0.05) return undefined;
  const out: T[] = [...list];
  while (rnd.next() < 0.15) out.splice(rnd.int(out.length + 1), 0, rnd.pick([null, 7, 'x']) as T);
  return out;
}

/** Categories as a multiset: the same items, repeats counted, in any order. */
const sameItems = (a: readonly Category[], b: readonly Category[]) =>
  canonical([...a].map(canonical).sort()) === canonical([...b].map(canonical).sort());

describe('seeded random pairs', () => {
  it('keeps every record, unticked or given up by a choice aside, with unique ids', () => {
    const rnd = seeded(20250305);
    for (let round = 0; round < 200; round++) {
      const mode = rnd.pick(['id', 'name']);
      const local = frozen(Array.from({ length: rnd.int(8) }, () => randomEntry(rnd)));
      const remote = frozen(remoteFrom(rnd, local, randomEntry, (r, e) => ({ ...e, ...randomEntry(r), id: e.id })));
      const localNotes = frozen(Array.from({ length: rnd.int(6) }, () => randomNote(rnd)));
      const remoteNotes = frozen(remoteFrom(rnd, localNotes, randomNote, (r, n) => ({ ...n, text: r.pick(['a', 'c']) })));
      const localCats = frozen(Array.from({ length: rnd.int(4) }, () => cat(rnd.pick(idPool.slice(0, 3)), rnd.pick(['A', 'B']))));
      const randomCat = () => cat(rnd.pick(idPool.slice(0, 3)), rnd.pick(['A', 'B']));
      // Half the time Drive holds this device's categories reordered, one of them maybe replaced.
      const remoteCats = frozen(
        rnd.next() < 0.5
          ? Array.from({ length: rnd.int(4) }, randomCat)
          : [...localCats].sort(() => rnd.next() - 0.5).map((c, i) => (i === 0 && rnd.next() < 0.5 ? randomCat() : c)),
      );
      const gaps = frozen([withGaps(rnd, local), withGaps(rnd, remote), withGaps(rnd, localNotes), withGaps(rnd, remoteNotes)]);
      const before = structuredClone([local, remote, localNotes, remoteNotes, localCats, remoteCats, gaps]);
      // Now and then a new id that is already taken.
      const fresh = idMaker(`r${round}`);
      const newId = () => (rnd.next() < 0.2 ? rnd.pick(idPool) : fresh());

      const diff = diffEntries(local, remote, mode);
      checkDiff(local as unknown as Rec[], remote as unknown as Rec[], diff, mode, 'name', (a, b) =>
        entryChangedFields(a as never, b as never),
      );
      for (const m of diff.modified) expect(entriesEqual(local[m.localIndex], remote[m.remoteIndex])).toBe(false);
      const decided = randomChoices(rnd, diff);
      const merged = mergeEntries(local, remote, diff, decided, mergeDate, newId);
      checkMerge('entries', local, remote, diff, decided, merged as Rec[]);

      const noteDiff = diffNotes(localNotes, remoteNotes, mode);
      checkDiff(localNotes as unknown as Rec[], remoteNotes as unknown as Rec[], noteDiff, mode, 'title', (a, b) =>
        noteChangedFields(a as never, b as never),
      );
      const noteChoices = randomChoices(rnd, noteDiff);
      const mergedNotes = mergeNotes(localNotes, remoteNotes, noteDiff, noteChoices, mergeDate, newId);
      checkMerge('notes', localNotes, remoteNotes, noteDiff, noteChoices, mergedNotes as unknown as Rec[]);

      const kept = rnd.next() < 0.5 ? localCats : remoteCats;
      const other = kept === localCats ? remoteCats : localCats;
      checkCategoryMerge(kept, other);

      const changedCats = diffSettings(settings({ categories: localCats }), settings({ categories: remoteCats })).changed;
      expect(changedCats).toEqual(
        sameItems(localCats, remoteCats) ? [] : [{ field: 'categories', local: localCats.length, remote: remoteCats.length }],
      );

      // The same lists with values that are no records among them, or missing.
      const [gapLocal, gapRemote, gapLocalNotes, gapRemoteNotes] = gaps as unknown as (Rec[] | undefined)[];
      const gapDiff = diffEntries(gapLocal as never, gapRemote as never, mode);
      checkDiff(gapLocal, gapRemote, gapDiff, mode, 'name', (a, b) => entryChangedFields(a as never, b as never));
      const gapChoices = randomChoices(rnd, gapDiff);
      const gapMerged = mergeEntries(gapLocal as never, gapRemote as never, gapDiff, gapChoices, mergeDate, newId);
      checkMerge('entries', gapLocal, gapRemote, gapDiff, gapChoices, gapMerged as Rec[]);
      const gapNoteDiff = diffNotes(gapLocalNotes as never, gapRemoteNotes as never, mode);
      checkDiff(gapLocalNotes, gapRemoteNotes, gapNoteDiff, mode, 'title', (a, b) => noteChangedFields(a as never, b as never));
      const gapNoteChoices = randomChoices(rnd, gapNoteDiff);
      const gapMergedNotes = mergeNotes(gapLocalNotes as never, gapRemoteNotes as never, gapNoteDiff, gapNoteChoices, mergeDate, newId);
      checkMerge('notes', gapLocalNotes, gapRemoteNotes, gapNoteDiff, gapNoteChoices, gapMergedNotes as unknown as Rec[]);

      expect([local, remote, localNotes, remoteNotes, localCats, remoteCats, gaps]).toEqual(before);
    }
  });
});
