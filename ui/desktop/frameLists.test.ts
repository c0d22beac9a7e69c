// The frame's lists: the entry and note views' filters, the sidebar counts,
// and the results kept per list against those made from scratch.
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { entryCounts, frameCounts, notesOfView, recentIds, type FrameEntry, type FrameNote } from './frame';
import { entriesOfView, hasFrameText, prepareFrameTexts } from './frameSearch';
import { changeSteps } from '../testing/listChanges';
import { patched } from '../lib/model/storedLists';
import { noteReplaced } from '../lib/model/listMemo';
import { counted } from '../testing/countedList';

function entry(id: string, over: Partial<FrameEntry> = {}): FrameEntry {
  return { id, name: id, user: '', url: '', password: 'pw', strength: 'good', fav: false, cat: null, used: 0, ...over };
}

// Stored order is the order of this list.
const entries: FrameEntry[] = [
  entry('a', { name: 'Alpha Mail', user: 'Ann@Example.com', url: 'https://mail.example.com', used: 10, fav: true }),
  entry('b', { name: 'Bank', user: 'bob', url: '', used: 70, cat: 'c1', strength: 'mid' }),
  entry('c', { name: 'Cloud', url: 'https://CLOUD.test', used: 30, cat: 'c2', strength: 'weak' }),
  entry('d', { name: 'Disk', password: '', strength: 'weak', used: 60 }),
  entry('e', { name: 'Email two', user: 'e two', used: 50, cat: 'c1', fav: true }),
  entry('f', { name: 'Forum', used: 20, cat: undefined }),
  entry('g', { name: 'Games', used: 40, strength: 'mid', password: 'x' }),
  entry('h', { name: 'Hosting', used: 80, cat: 'c2' }),
];
const ids = (list: readonly { id: string }[]) => list.map((e) => e.id).join('');

describe('the view filter', () => {
  it.each<[string, string, string]>([
    // view, query → ids in stored order
    ['all', '', 'abcdefgh'],
    ['audit', '', 'abcdefgh'],
    ['settings', '', 'abcdefgh'],
    ['fav', '', 'ae'],
    // The six used last, listed in stored order, not by time.
    ['recent', '', 'bcdegh'],
    // A non-empty password whose stored strength is not "good"; "d" has none.
    ['weak', '', 'bcg'],
    ['category:c1', '', 'be'],
    ['category:c2', '', 'ch'],
    ['category:none', '', 'adfg'],
    ['category:gone', '', ''],
    // Name, user and url, lower-cased on both sides.
    ['all', 'MAIL', 'ae'],
    ['all', 'ann@', 'a'],
    ['all', 'cloud.TEST', 'c'],
    ['all', 'bob', 'b'],
    // Not trimmed: the blanks count.
    ['all', ' ', 'ae'],
    ['all', 'two ', ''],
    ['all', ' two', 'e'],
    ['all', 'mail ', 'e'],
    ['all', 'zzz', ''],
    ['fav', 'mail', 'ae'],
    ['recent', 'o', 'bceh'],
    ['weak', 'bank', 'b'],
    ['category:c1', 'E', 'e'],
  ])('%s with "%s" → %s', (view, query, expected) => {
    expect(ids(entriesOfView(entries, view, query))).toBe(expected);
  });

  it('searches no other field', () => {
    const other = [entry('x', { name: 'X', password: 'needle', strength: 'good' }), { ...entry('y'), email: 'needle@x' }];
    expect(entriesOfView(other, 'all', 'needle')).toEqual([]);
  });

  it('a query holding the separator character never matches across two fields', () => {
    const e = entry('x', { name: 'ab', user: 'cd' });
    expect(entriesOfView([e], 'all', 'b\u0000c')).toEqual([]);
    expect(ids(entriesOfView([e], 'all', 'cd'))).toBe('x');
  });

  it('the search texts are made in slices on later turns, until stopped', () => {
    const list = Array.from({ length: 10 }, (_, i) => entry(`s${i}`));
    const turns: Array<() => void> = [];
    let clock = 0;
    const stop = prepareFrameTexts(list, { schedule: (run) => turns.push(run), now: () => (clock += 1), sliceMs: 3 });
    expect(list.filter(hasFrameText)).toHaveLength(0);
    turns.shift()!();
    const afterOne = list.filter(hasFrameText).length;
    expect([afterOne > 0, afterOne < 10]).toEqual([true, true]);
    turns.shift()!();
    expect(list.filter(hasFrameText).length).toBeGreaterThan(afterOne);
    stop();
    turns.shift()?.();
    expect(turns).toEqual([]);
    expect(list.filter(hasFrameText).length).toBeLessThan(10);
  });

  it("a list the store patched from a prepared one makes only the replaced record's text", () => {
    const list = Array.from({ length: 2_000 }, (_, i) => entry(`p${i}`, { name: `Name ${i}` }));
    const turns: Array<() => void> = [];
    let looks = 0;
    const env = { schedule: (run: () => void) => turns.push(run), now: () => looks++, sliceMs: 1e9 };
    prepareFrameTexts(list, env);
    while (turns.length) turns.shift()!();
    const pinned = patched(list, 'p1500', { fav: true }, list[1500]);
    const before = looks;
    prepareFrameTexts(pinned, env);
    while (turns.length) turns.shift()!();
    // The clock is read once a slice and once a record made.
    expect([hasFrameText(pinned[1500]), looks - before]).toEqual([true, 2]);
    expect(ids(entriesOfView(pinned, 'all', 'name 1500'))).toBe('p1500');
  });

  it('once prepared, the first keystroke reads the texts by place: no record is looked up', () => {
    const list = Array.from({ length: 2_000 }, (_, i) => entry(`k${i}`, { name: `Name ${i}` }));
    prepareFrameTexts(list, { schedule: (run) => run(), sliceMs: 1e9 });
    const lookups = vi.spyOn(WeakMap.prototype, 'get');
    try {
      const found = entriesOfView(list, 'all', 'name 19');
      expect([found.length, lookups.mock.calls.length < 10]).toEqual([111, true]);
    } finally {
      lookups.mockRestore();
    }
  });

  it('a renamed record is searched by its new name', () => {
    const before = entry('x', { name: 'Old' });
    expect(ids(entriesOfView([before], 'all', 'old'))).toBe('x');
    const after = { ...before, name: 'New' };
    expect(entriesOfView([after], 'all', 'old')).toEqual([]);
  });

  it.each<[number, string[]]>([
    [10, ['r4', 'r5', 'r6', 'r7', 'r8', 'r9']],
    [3, ['r0', 'r1', 'r2']],
    [0, []],
  ])('recent holds at most six of %s entries', (n, expected) => {
    // Stored oldest first: the set is the newest six, whatever the order.
    const list = Array.from({ length: n }, (_, i) => entry(`r${i}`, { used: i }));
    expect([...recentIds(list)].sort()).toEqual(expected);
  });

  it('recent breaks ties by stored order, as a stable sort would', () => {
    const list = ['p', 'q', 'r', 's', 't', 'u', 'v', 'w'].map((id, i) => entry(id, { used: i < 2 ? 9 : 5 }));
    // Two at 9, then the first four of those at 5.
    expect([...recentIds(list)]).toEqual(['p', 'q', 'r', 's', 't', 'u']);
    const absent = [entry('m', { used: undefined }), entry('n', { used: 1 })];
    expect([...recentIds(absent)]).toEqual(['n', 'm']);
  });
});

const notes: FrameNote[] = [
  { id: 'n1', title: 'Wifi code', cat: 'c1' },
  { id: 'n2', title: 'Locker', cat: null },
  { id: 'n3', title: 'wifi at home', cat: 'c1' },
  { id: 'n4', title: 'Passport', cat: 'c2' },
];

describe('the note filter', () => {
  it.each<[string, string, string]>([
    ['notes:all', '', 'n1n2n3n4'],
    ['notes:category:c1', '', 'n1n3'],
    ['notes:category:none', '', 'n2'],
    ['notes:category:zz', '', ''],
    // The note rule of the records: trimmed, case-blind, over the title.
    ['notes:all', 'WIFI', 'n1n3'],
    ['notes:all', '  wifi ', 'n1n3'],
    ['notes:all', '   ', 'n1n2n3n4'],
    ['notes:category:c1', 'home', 'n3'],
    ['notes:category:none', 'wifi', ''],
  ])('%s with "%s" → %s', (view, query, expected) => {
    expect(ids(notesOfView(notes, view, query))).toBe(expected);
  });
});

describe('counts', () => {
  it('counts every view of both kinds in one pass', () => {
    const c = frameCounts(entries, notes);
    expect(c.counts).toEqual({ all: 8, fav: 2, recent: 6, weak: 3, uncategorized: 4 });
    expect([...c.categoryCounts]).toEqual([
      ['c1', 2],
      ['c2', 2],
    ]);
    expect(c.noteCounts).toEqual({ all: 4, uncategorized: 1 });
    expect([...c.noteCategoryCounts]).toEqual([
      ['c1', 2],
      ['c2', 1],
    ]);
  });

  it.each<[number, number]>([
    [10, 6],
    [3, 3],
    [0, 0],
  ])('recent counts %s entries as %s', (n, recent) => {
    const list = Array.from({ length: n }, (_, i) => entry(`r${i}`, { used: i }));
    expect(frameCounts(list, []).counts.recent).toBe(recent);
  });

  it('an empty vault counts zero everywhere', () => {
    const c = frameCounts([], []);
    expect(c.counts).toEqual({ all: 0, fav: 0, recent: 0, weak: 0, uncategorized: 0 });
    expect(c.categoryCounts.size + c.noteCategoryCounts.size).toBe(0);
    expect(c.noteCounts).toEqual({ all: 0, uncategorized: 0 });
  });
});

describe('counts and views kept per list', () => {
  // The same code with nothing kept, given copies of the records: results made from scratch.
  let scratch: typeof import('./frame');
  let scratchSearch: typeof import('./frameSearch');
  beforeAll(async () => {
    vi.resetModules();
    scratch = await import('./frame');
    scratchSearch = await import('./frameSearch');
  });
  const figures = ({ counts, categoryCounts }: ReturnType<typeof entryCounts>) => ({ counts, cats: [...categoryCounts].sort() });
  // The records themselves, not only their ids: a pin keeps the id.
  const records = (list: readonly FrameEntry[]) => list.map((e) => JSON.stringify(e)).join(',');

  it('the sidebar counts after each change are those counted from scratch', () => {
    for (const [name, list] of changeSteps()) {
      expect([name, figures(entryCounts(list))]).toEqual([name, figures(scratch.entryCounts(structuredClone(list)))]);
    }
  });

  it.each<[string, string, Partial<FrameEntry>, string]>([
    ['fav', '', { fav: true }, 'p0 p7 p1500'],
    ['fav', '', { name: 'Renamed' }, 'p0 p7'],
    ['weak', '', { strength: 'mid' }, 'p0 p1 p2 p1500'],
    ['category:c1', 'name 1', { cat: null }, 'p1'],
    ['category:none', '', { cat: 'c1' }, 'p0 p2'],
    ['all', 'name 150', { name: 'Other' }, 'p150 p1501 p1502 p1503 p1504 p1505 p1506 p1507 p1508 p1509'],
    ['all', 'name 1500', { user: 'someone' }, 'p1500'],
  ])('after a noted change, the view %s with "%s" reads only the replaced record', (view, query, change, expected) => {
    const plain = Array.from({ length: 2_000 }, (_, i) =>
      entry(`p${i}`, {
        name: `Name ${i}`,
        fav: i % 7 === 0 && i < 10,
        strength: i < 3 ? 'weak' : 'good',
        cat: i < 3 ? (i === 1 ? 'c1' : null) : 'c2',
      }),
    );
    const made = plain.slice();
    made[1500] = { ...made[1500], ...change };
    const old = counted(plain);
    const next = counted(made);
    noteReplaced(old.list, next.list, [1500]);
    entriesOfView(old.list, view, query);
    const before = old.reads();
    const shown = entriesOfView(next.list, view, query).map((e) => e.id);
    expect([shown.join(' '), old.reads() - before, next.reads()]).toEqual([expected, 0, 1]);
  });

  it.each<[string, string[]]>([
    ['all', ['a', 'al', 'alp', 'a', '']],
    ['fav', ['', 'e', 'et']],
    ['weak', ['m', 'ma', 'm']],
    ['recent', ['', 'a']],
    ['category:c1', ['s', 'si', 'site']],
    ['category:none', ['', 'b', 'be']],
  ])('the view %s after each change, typed into, holds what a pass from scratch finds', (view, queries) => {
    for (const [name, list] of changeSteps()) {
      for (const query of queries) {
        expect([name, query, records(entriesOfView(list, view, query))]).toEqual([
          name,
          query,
          records(scratchSearch.entriesOfView(structuredClone(list), view, query)),
        ]);
      }
    }
  });
});
