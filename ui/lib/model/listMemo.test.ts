import { describe, expect, it } from 'vitest';
import { noteReplaced, replacedAt } from './listMemo';
import { patched } from './storedLists';

type Row = { id: string; n: number };
const rows = (n: number): Row[] => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, n: i }));

// A list whose places are counted as they are read.
function counted<T>(list: T[]): { list: T[]; reads: () => number } {
  let reads = 0;
  const proxy = new Proxy(list, {
    get(target, key, receiver) {
      if (typeof key === 'string' && /^\d+$/.test(key)) reads++;
      return Reflect.get(target, key, receiver);
    },
  });
  return { list: proxy, reads: () => reads };
}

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
