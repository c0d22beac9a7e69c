import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';

vi.mock('./strength', async (importOriginal) => {
  const real = await importOriginal<typeof import('./strength')>();
  return { ...real, strengthScoreIfReady: vi.fn(real.strengthScoreIfReady) };
});

import { strengthReady, strengthScoreIfReady } from './strength';
import { languageStore } from '../../stores/language.svelte';
import { TypedStrength } from './typedStrength.svelte';

const estimates = vi.mocked(strengthScoreIfReady);

beforeAll(() => strengthReady(), 30_000);

let stop: (() => void) | null = null;

function follow(initial = '') {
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
  estimates.mockClear();
});

afterEach(() => {
  stop?.();
  stop = null;
  vi.useRealTimers();
});

describe('TypedStrength', () => {
  it('estimates after the keystroke, once for a burst, for the last text', async () => {
    const f = follow();
    for (const text of ['Z', 'Zq', 'Zq8', 'Zq8!', 'Zq8!vR2#pL']) f.set(text);
    expect(estimates).not.toHaveBeenCalled();
    expect(f.typed.isFor('Zq8!vR2#pL')).toBe(false);
    await vi.advanceTimersByTimeAsync(150);
    expect(estimates.mock.calls).toEqual([['Zq8!vR2#pL']]);
    expect(f.typed.isFor('Zq8!vR2#pL')).toBe(true);
    expect(f.typed.score).toBe(4);
    // The next text waits for its own estimate; the old score stays meanwhile.
    f.set('abc');
    expect(f.typed.isFor('abc')).toBe(false);
    expect(f.typed.score).toBe(4);
    await vi.advanceTimersByTimeAsync(150);
    expect([f.typed.isFor('abc'), f.typed.score]).toEqual([true, 1]);
  });

  it('an empty text scores 0 at once, without an estimate', async () => {
    const f = follow('Zq8!vR2#pL');
    await vi.advanceTimersByTimeAsync(150);
    estimates.mockClear();
    f.set('');
    expect([f.typed.isFor(''), f.typed.score]).toEqual([true, 0]);
    await vi.advanceTimersByTimeAsync(150);
    expect(estimates).not.toHaveBeenCalled();
  });

  it('estimates nothing once its owner is gone', async () => {
    const f = follow();
    f.set('Zq8!vR2#pL');
    stop!();
    stop = null;
    await vi.advanceTimersByTimeAsync(150);
    expect(estimates).not.toHaveBeenCalled();
  });

  it('estimates the same text again when the language brings other word lists', async () => {
    // A German word: long for the English lists, a common word for the German ones.
    const f = follow('schmetterling');
    await vi.advanceTimersByTimeAsync(150);
    expect(f.typed.score).toBe(2);
    try {
      languageStore.setLang('de');
      await strengthReady();
      flushSync();
      await vi.advanceTimersByTimeAsync(150);
      expect([f.typed.isFor('schmetterling'), f.typed.score]).toEqual([true, 1]);
    } finally {
      languageStore.setLang('en');
      await strengthReady();
    }
  }, 30_000);
});
