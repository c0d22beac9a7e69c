import { describe, expect, it } from 'vitest';
import { notedReplacements, noteReplaced, patchTaken, PerPlace, replacedAt } from './listMemo';
import { patched } from './storedLists';
import { counted } from '../../testing/countedList';

type Row = { id: string; n: number };
const rows = (n: number): Row[] => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, n: i }));

describe('replacedAt', () => {
  it.each([
    // what was replaced, compared as made → positions
    ['nothing', [] as number[], []],
    ['one place', [3], [3]],
    ['the first and the last', [0, 9], [0, 9]],
    ['more than the limit', Array.from({ length: 17 }, (_, i) => i), null],
  ])('compares the lists when nothing was noted: %s', (_, at, expected) => {
    const old = rows(20);
    const next = old.map((r, i) => (at.includes(i) ? { ...r } : r));
    expect(replacedAt(old, next)).toEqual(expected);
  });

  it('answers what the store noted without reading a place of either list', () => {
    const plain = rows(10_000);
    const made = plain.slice();
    made[42] = { ...made[42] };
    const old = counted(plain);
    const next = counted(made);
    noteReplaced(old.list, next.list, [42]);
    expect([replacedAt(old.list, next.list), replacedAt(old.list, next.list, 0), old.reads() + next.reads()]).toEqual([[42], null, 0]);
  });

  it('a note about another list is not taken: the lists are compared', () => {
    const old = rows(10);
    const other = rows(10);
    const next = old.map((r, i) => (i === 2 ? { ...r } : r));
    noteReplaced(other, next, [7]);
    expect(replacedAt(old, next)).toEqual([2]);
  });

  it('a record the store patches is noted, so following it reads no other record', () => {
    const old = counted(rows(5_000));
    const next = patched(old.list, 'r4321', { n: -1 }, { id: 'r4321', n: -1 });
    const before = old.reads();
    expect([replacedAt(old.list, next), next[4321].n, old.reads() - before]).toEqual([[4321], -1, 0]);
  });
});

describe('patchTaken', () => {
  const even = (r: Row) => r.n % 2 === 0;
  const take = (list: Row[]) => ({ out: list.filter(even), at: list.flatMap((r, i) => (even(r) ? [i] : [])) });

  it.each<[string, Partial<Row>, number]>([
    ['a taken record replaced by a taken one', { n: 40 }, 4],
    ['a taken record leaves', { n: 41 }, 4],
    ['a record comes in', { n: 70 }, 7],
    ['a record neither was nor is taken', { n: 71 }, 7],
  ])('%s: what a filter of the new list takes, reading only the replaced place', (_, change, place) => {
    const plain = rows(1_000);
    const made = plain.slice();
    made[place] = { ...made[place], ...change };
    const old = counted(plain);
    const next = counted(made);
    noteReplaced(old.list, next.list, [place]);
    const before = take(plain);
    const after = patchTaken(old.list, next.list, before, even);
    expect([after, old.reads(), next.reads()]).toEqual([take(made), 0, 1]);
  });

  it('answers the same result when no taken record changed, and notes a change in place', () => {
    const plain = rows(20);
    const kept = take(plain);
    const outside = plain.map((r, i) => (i === 3 ? { ...r } : r));
    expect(patchTaken(plain, outside, kept, even)).toBe(kept);
    const inside = plain.map((r, i) => (i === 4 ? { ...r } : r));
    const after = patchTaken(plain, inside, kept, even)!;
    expect(notedReplacements(kept.out, after.out)).toEqual([2]);
  });

  it('leaves a list that changed more to a pass', () => {
    const plain = rows(20);
    expect(patchTaken(plain, plain.slice(1), take(plain), even)).toBeNull();
  });
});

describe('PerPlace', () => {
  it('a list the store made from a kept one makes only the replaced places, and reads no other', () => {
    let made = 0;
    const texts = new PerPlace<Row, string>((r) => (made++, `t${r.n}`));
    const plain = rows(3_000);
    expect(texts.of(plain)).toHaveLength(3_000);
    const next = counted(plain.map((r, i) => (i === 7 ? { ...r, n: -7 } : r)));
    noteReplaced(plain, next.list, [7]);
    made = 0;
    const after = texts.of(next.list);
    expect([after[7], after[8], made, next.reads(), texts.kept(next.list)]).toEqual(['t-7', 't8', 1, 1, after]);
    expect(texts.kept(rows(2))).toBeNull();
  });
});
