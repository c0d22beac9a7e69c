// A small seeded generator (mulberry32): the same numbers every run, so a
// statistical test reads the same draws each time and cannot fail by chance.
import type { RandomSource } from '../lib/model/random';

export function seeded(seed: number) {
  let a = seed >>> 0;
  const u32 = () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  };
  const next = () => u32() / 4294967296;
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T>(list: readonly T[]): T => list[int(list.length)];
  return { u32, next, int, pick };
}

/** A random source for `useRandomSource` that draws from a seeded generator. */
export function seededSource(seed: number): RandomSource {
  const { u32 } = seeded(seed);
  return (into) => {
    for (let i = 0; i < into.length; i++) into[i] = u32();
  };
}
