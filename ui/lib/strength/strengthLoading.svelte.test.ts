import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import {
  strengthReady,
  strengthRetryDelaysMs,
  strengthScore,
  strengthScoreIfReady,
  strengthStatus,
  useStrengthLoader,
  type Estimator,
} from './strength';
import { TypedStrength } from './typedStrength.svelte';

// Scores the whole text as one brute-force stretch: 'Zq8!vR2#pL' is 10 × log2 95 ≈ 66 bits, score 4.
const bruteForce: Estimator = { check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) };
const STRONG = 'Zq8!vR2#pL';

/** A loader whose builds and pauses the test settles one by one. */
function scriptedLoader() {
  const builds: Array<{ resolve(e: Estimator): void; reject(e: unknown): void }> = [];
  const waits: Array<{ ms: number; done(): void }> = [];
  const restore = useStrengthLoader({
    build: () => new Promise((resolve, reject) => builds.push({ resolve, reject })),
    wait: (ms) => new Promise((done) => waits.push({ ms, done })),
  });
  return { builds, waits, restore };
}

const ticks = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

let loader: ReturnType<typeof scriptedLoader>;
let stop: (() => void) | null = null;

function follow(initial: string) {
  const field = $state({ text: initial });
  let typed!: TypedStrength;
  stop = $effect.root(() => {
    typed = new TypedStrength(() => field.text);
  });
  flushSync();
  return {
    typed,
    set(text: string) {
      field.text = text;
      flushSync();
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  loader = scriptedLoader();
});

afterEach(() => {
  stop?.();
  stop = null;
  loader.restore();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('before the estimator is in place', () => {
  it('there is no score to keep, and a typed text waits as "loading"', async () => {
    const f = follow(STRONG);
    await vi.advanceTimersByTimeAsync(150);
    expect(loader.builds).toHaveLength(1);
    expect(strengthScoreIfReady(STRONG)).toBeNull();
    expect(strengthScoreIfReady('')).toBe(0);
    // The plain score reads weakest meanwhile: nothing may act on it.
    expect(strengthScore(STRONG)).toBe(1);
    expect([f.typed.status, f.typed.isFor(STRONG)]).toEqual(['loading', false]);

    loader.builds[0].resolve(bruteForce);
    await ticks();
    flushSync();
    // In place, but this text is not estimated until the next frame.
    expect([strengthStatus(), f.typed.status, f.typed.isFor(STRONG)]).toEqual(['ready', 'loading', false]);
    await vi.advanceTimersByTimeAsync(150);
    expect([f.typed.status, f.typed.isFor(STRONG), f.typed.score]).toEqual(['ready', true, 4]);
    expect(strengthScoreIfReady(STRONG)).toBe(4);
  });

  it('a failed load is tried again after growing pauses and can still succeed', async () => {
    const f = follow(STRONG);
    await vi.advanceTimersByTimeAsync(150);
    for (const ms of strengthRetryDelaysMs.slice(0, 2)) {
      loader.builds.at(-1)!.reject(new Error('chunk failed'));
      await ticks();
      expect(loader.waits.at(-1)!.ms).toBe(ms);
      expect(f.typed.status).toBe('loading');
      loader.waits.at(-1)!.done();
      await ticks();
    }
    expect(loader.builds).toHaveLength(3);
    loader.builds[2].resolve(bruteForce);
    await ticks();
    await vi.advanceTimersByTimeAsync(150);
    expect([f.typed.status, f.typed.isFor(STRONG)]).toEqual(['ready', true]);
  });

  it('after the last try the load has failed; typing does not restart it, asking again does', async () => {
    const f = follow(STRONG);
    await vi.advanceTimersByTimeAsync(150);
    for (let i = 0; i <= strengthRetryDelaysMs.length; i++) {
      loader.builds.at(-1)!.reject(new Error('chunk failed'));
      await ticks();
      loader.waits.at(-1)?.done();
      await ticks();
    }
    flushSync();
    expect(loader.waits.map((w) => w.ms)).toEqual([...strengthRetryDelaysMs]);
    expect(loader.builds).toHaveLength(strengthRetryDelaysMs.length + 1);
    expect([strengthStatus(), f.typed.status, f.typed.isFor(STRONG)]).toEqual(['failed', 'failed', false]);
    expect(console.warn).toHaveBeenCalledTimes(strengthRetryDelaysMs.length + 1);

    f.set(STRONG + 'x');
    await vi.advanceTimersByTimeAsync(150);
    expect(loader.builds).toHaveLength(strengthRetryDelaysMs.length + 1);
    expect(f.typed.status).toBe('failed');

    f.typed.retry();
    await ticks();
    flushSync();
    expect(f.typed.status).toBe('loading');
    loader.builds.at(-1)!.resolve(bruteForce);
    await ticks();
    await vi.advanceTimersByTimeAsync(150);
    expect([f.typed.status, f.typed.isFor(STRONG + 'x')]).toEqual(['ready', true]);
  });

  it('strengthReady answers whether the load succeeded', async () => {
    const first = strengthReady();
    for (let i = 0; i <= strengthRetryDelaysMs.length; i++) {
      await ticks();
      loader.builds.at(-1)!.reject(new Error('chunk failed'));
      await ticks();
      loader.waits.at(-1)?.done();
    }
    expect(await first).toBe(false);
    const second = strengthReady();
    await ticks();
    loader.builds.at(-1)!.resolve(bruteForce);
    expect(await second).toBe(true);
  });
});
