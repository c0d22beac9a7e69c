import { afterEach, describe, expect, it } from 'vitest';
import { secureRandomIndex, useRandomSource } from './random';

let restore: (() => void) | null = null;
afterEach(() => {
  restore?.();
  restore = null;
});

/** A source that hands out the given values in turn and counts the draws. */
function stub(values: number[]) {
  const state = { draws: 0 };
  restore = useRandomSource((into) => {
    if (state.draws >= values.length) throw new Error('source exhausted');
    into[0] = values[state.draws++];
  });
  return state;
}

function chiSquare(n: number, draws: number): number {
  const counts = new Array<number>(n).fill(0);
  for (let i = 0; i < draws; i++) counts[secureRandomIndex(n)]++;
  const expected = draws / n;
  return counts.reduce((sum, c) => sum + (c - expected) ** 2 / expected, 0);
}

describe('secureRandomIndex with a stubbed source', () => {
  it.each([
    { n: 0, values: [], want: 0, draws: 0 },
    { n: -5, values: [], want: 0, draws: 0 },
    { n: 1, values: [2 ** 32 - 1], want: 0, draws: 1 },
    { n: 1, values: [123456], want: 0, draws: 1 },
    // 2^32 mod 3 = 1: only the top value is past the last whole multiple of 3.
    { n: 3, values: [2 ** 32 - 1, 7], want: 1, draws: 2 },
    { n: 3, values: [2 ** 32 - 2], want: (2 ** 32 - 2) % 3, draws: 1 },
    { n: 3, values: [2 ** 32 - 1, 2 ** 32 - 1, 5], want: 2, draws: 3 },
    { n: 10, values: [2 ** 32 - 1, 2 ** 32 - 6, 2 ** 32 - 7], want: (2 ** 32 - 7) % 10, draws: 3 },
  ])('n = $n from $values → $want', ({ n, values, want, draws }) => {
    const state = stub(values);
    expect(secureRandomIndex(n)).toBe(want);
    expect(state.draws).toBe(draws);
  });
});

describe('secureRandomIndex with the platform source', () => {
  // 99.9 % points of chi-square with 2 and 6 degrees of freedom are 13.8 and 22.5.
  it.each([
    { n: 3, bound: 20 },
    { n: 7, bound: 30 },
  ])('is uniform over 0..$n−1', ({ n, bound }) => {
    expect(chiSquare(n, 30_000)).toBeLessThan(bound);
  });

  it('stays in range', () => {
    for (let i = 0; i < 1000; i++) {
      const v = secureRandomIndex(5);
      expect(Number.isInteger(v) && v >= 0 && v < 5).toBe(true);
    }
  });
});
