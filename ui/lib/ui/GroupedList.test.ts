import { afterEach, describe, expect, it } from 'vitest';
import GroupedListProbe from '../../testing/GroupedListProbe.svelte';
import { cleanup, render } from '../../testing/screen';
import { flattenGroups } from './flattenGroups';
import { layoutGroups, visibleWindow } from './windowing';

const ids = (prefix: string, n: number) => Array.from({ length: n }, (_, i) => ({ id: `${prefix}${i}` }));
const groups = [
  { key: 'A', rows: ids('a', 2) },
  { key: 'B', rows: ids('b', 3) },
  { key: 'C', rows: ids('c', 1) },
];
// Header 30 px, rows 60 px: A 0–150, B 150–360, C 360–450.
const layout = layoutGroups(
  groups.map((g) => ({ key: g.key, count: g.rows.length })),
  30,
  60,
);

afterEach(cleanup);

describe('GroupedList', () => {
  it('draws the window: its groups, their rows numbered across the list, and the space around them', () => {
    const drawn = visibleWindow(layout, 250, 80, 0);
    const root = render(GroupedListProbe, { groups, drawn });
    expect([...root.querySelectorAll('section')].map((s) => s.dataset.group)).toEqual(['B']);
    expect([...root.querySelectorAll('p')].map((p) => [p.textContent, p.dataset.index, p.dataset.inGroup])).toEqual([
      ['b1', '3', '1'],
      ['b2', '4', '2'],
    ]);
    // Space above, B's own space above its drawn rows, below them, below the list.
    const spaces = [...root.querySelectorAll<HTMLElement>('div')].map((d) => d.style.height);
    expect(spaces).toEqual(['150px', '60px', '0px', '90px']);
  });

  it('the whole list in view draws every row once', () => {
    const root = render(GroupedListProbe, { groups, drawn: visibleWindow(layout, 0, 1000, 0) });
    expect([...root.querySelectorAll('p')].map((p) => p.textContent)).toEqual(['a0', 'a1', 'b0', 'b1', 'b2', 'c0']);
  });
});

describe('flattenGroups', () => {
  it('the rows in order, where each group starts, and each row by id', () => {
    const { length, at, starts, indexOf } = flattenGroups(groups, (g) => g.rows);
    const run = Array.from({ length }, (_, i) => at(i)!.id);
    expect([run.join(' '), starts, indexOf.get('b2'), indexOf.get('zz')]).toEqual(['a0 a1 b0 b1 b2 c0', [0, 2, 5], 4, undefined]);
    expect([at(-1), at(6), at(1.5)]).toEqual([undefined, undefined, undefined]);
  });

  it('empty groups hold no place: the rows around them keep theirs', () => {
    const { length, at, starts, indexOf } = flattenGroups([[], ids('a', 2), [], [], ids('b', 1), []], (g) => g);
    expect([length, starts, [0, 1, 2].map((i) => at(i)?.id), indexOf.get('b0')]).toEqual([3, [0, 0, 2, 2, 2, 3], ['a0', 'a1', 'b0'], 2]);
  });

  it('reads no row to build the run: a new list of groups costs its groups, not its rows', () => {
    let reads = 0;
    const counted = (rows: { id: string }[]) =>
      new Proxy(rows, {
        get(target, key, receiver) {
          if (typeof key === 'string' && /^\d+$/.test(key)) reads++;
          return Reflect.get(target, key, receiver);
        },
      });
    const big = [counted(ids('a', 5000)), counted(ids('b', 5000))];
    const run = flattenGroups(big, (g) => g);
    expect([run.length, run.starts, reads]).toEqual([10_000, [0, 5000], 0]);
    expect([run.at(5001)?.id, reads]).toEqual(['b1', 1]);
  });
});
