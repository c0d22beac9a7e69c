import { flushSync } from 'svelte';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { GeneratorModel, regenDelayMs, scoreColorFor, scoreLabelKey, type GeneratorModelEnv } from './generatorModel.svelte';
import type { UiLanguage } from '../../lib/i18n/languages';
import { strengthReady, useStrengthLoader, type Estimator } from '../../lib/strength/strength';
import { wordListFor } from '../../lib/model/wordlists';
import { defaultGeneratorOptions, type GeneratorOptions } from '../../stores/generatorPrefs.svelte';

// Scores the whole text as one brute-force stretch.
const bruteForce: Estimator = { check: (password) => ({ sequence: [{ pattern: 'bruteforce', token: password, guesses: 1 }] }) };
let restoreLoader: () => void;
beforeAll(async () => {
  restoreLoader = useStrengthLoader({ build: async () => bruteForce });
  await strengthReady();
});
afterAll(() => restoreLoader());

function fakeTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map<number, { at: number; fn: () => void }>();
  return {
    setTimer: (fn: () => void, ms: number) => {
      pending.set(next, { at: now + ms, fn });
      return next++;
    },
    clearTimer: (h: unknown) => void pending.delete(h as number),
    advance(ms: number) {
      const end = now + ms;
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        pending.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
      flushSync();
    },
    get pending() {
      return pending.size;
    },
  };
}

let cleanups: Array<() => void> = [];
afterEach(() => {
  for (const c of cleanups) c();
  cleanups = [];
});

function setup(stored: Partial<GeneratorOptions> = {}, env: GeneratorModelEnv = {}) {
  let options: GeneratorOptions = { ...defaultGeneratorOptions, ...stored };
  const saves: GeneratorOptions[] = [];
  const prefs = {
    get options() {
      return { ...options };
    },
    save(o: GeneratorOptions) {
      options = { ...o };
      saves.push({ ...o });
    },
  };
  const lang = $state<{ code: UiLanguage }>({ code: 'en' });
  const timers = fakeTimers();
  let model!: GeneratorModel;
  cleanups.push(
    $effect.root(() => {
      model = new GeneratorModel({ prefs, language: () => lang.code, ...timers, ...env });
    }),
  );
  flushSync();
  return { model, saves, lang, timers, stored: () => options };
}

describe('creation', () => {
  it('takes the stored options, saves them back and draws a password from them', () => {
    const { model, saves } = setup({ length: 31, special: false });
    expect(saves).toHaveLength(1);
    expect(model.length).toBe(31);
    expect(model.pwd).toMatch(/^[a-zA-Z2-9]{31}$/);
  });
});

describe('changing options', () => {
  it.each<[string, (m: GeneratorModel) => void]>([
    ['length', (m) => (m.length = 40)],
    ['wordCount', (m) => (m.wordCount = 7)],
    ['pron', (m) => (m.pron = true)],
    ['special', (m) => (m.special = false)],
    ['numbers', (m) => (m.numbers = false)],
    ['upper', (m) => (m.upper = false)],
  ])('%s draws a new password at once and saves', (_name, change) => {
    const { model, saves } = setup({ length: 48 });
    const before = model.pwd;
    change(model);
    expect(model.pwd).not.toBe(before);
    expect(saves).toHaveLength(2);
    expect(saves[1]).toEqual(model.options);
  });

  it('setting the same value changes nothing', () => {
    const { model, saves } = setup();
    const before = model.pwd;
    // eslint-disable-next-line no-self-assign -- the setters' same-value path is what is tested
    model.length = model.length;
    // eslint-disable-next-line no-self-assign -- as above
    model.pron = model.pron;
    expect(model.pwd).toBe(before);
    expect(saves).toHaveLength(1);
  });

  it('a separator outside passphrase mode only saves', () => {
    const { model, saves } = setup();
    const before = model.pwd;
    model.setSeparator('dot');
    expect(model.pwd).toBe(before);
    expect(saves.at(-1)!.separator).toBe('dot');
  });

  it('a separator switch keeps the words and digits of a passphrase', () => {
    const { model, saves } = setup({ pron: true, wordCount: 5 });
    const before = model.pwd;
    model.setSeparator('dot');
    expect(model.pwd).toBe(before.split('-').join('.'));
    expect(model.pwd.split('.')).toHaveLength(5);
    expect(saves.at(-1)!.separator).toBe('dot');
    model.setSeparator('dot');
    expect(saves).toHaveLength(2);
  });

  it('a flag draws from that language, saved, while the interface language stays', () => {
    const { model, saves, lang } = setup({ pron: true, upper: false, numbers: false });
    model.langOverride = 'de';
    expect(model.genLang).toBe('de');
    expect(lang.code).toBe('en');
    const list = new Set(wordListFor('de'));
    expect(model.pwd.split('-').every((w) => list.has(w))).toBe(true);
    expect(saves.at(-1)!.langOverride).toBe('de');
  });

  it('follows the interface language when no flag is chosen, and a new one draws anew', () => {
    const { model, lang } = setup({ pron: true, upper: false, numbers: false });
    expect(model.genLang).toBe('en');
    lang.code = 'ru';
    flushSync();
    expect(model.genLang).toBe('ru');
    const list = new Set(wordListFor('ru'));
    expect(model.pwd.split('-').every((w) => list.has(w))).toBe(true);
  });
});

describe('regen', () => {
  it('dims, then shows a new password 180 ms later', () => {
    const { model, timers } = setup();
    const first = model.pwd;
    model.regen();
    expect(model.animating).toBe(true);
    timers.advance(regenDelayMs - 1);
    expect(model.pwd).toBe(first);
    expect(model.animating).toBe(true);
    timers.advance(1);
    expect(model.pwd).not.toBe(first);
    expect(model.animating).toBe(false);
  });

  it('two clicks within 180 ms draw two passwords, each 180 ms after its click', () => {
    const { model, timers } = setup();
    const shown = [model.pwd];
    model.regen();
    timers.advance(100);
    model.regen();
    timers.advance(80);
    shown.push(model.pwd);
    // Undimmed once the first of them is shown.
    expect(model.animating).toBe(false);
    timers.advance(99);
    expect(model.pwd).toBe(shown[1]);
    timers.advance(1);
    shown.push(model.pwd);
    expect(new Set(shown).size).toBe(3);
    expect(timers.pending).toBe(0);
  });

  it('a view that goes away drops its pending draws', () => {
    const { model, timers } = setup();
    model.regen();
    for (const c of cleanups) c();
    cleanups = [];
    expect(timers.pending).toBe(0);
    expect(model.animating).toBe(true);
  });
});

describe('strength', () => {
  it('follows the password', () => {
    const { model } = setup({ length: 6 });
    expect(model.entropyApprox).toBeGreaterThan(0);
    expect(model.crackTier).toBe('seconds');
    expect(model.scoreLabel).toBe('AVOID');
    model.length = 48;
    expect(model.score).toBe(5);
    expect(model.scoreLabel).toBe('EXCELLENT');
    expect(model.scoreColor).toBe('var(--good)');
  });

  it.each([
    [0, 'gen.score.avoid', 'var(--bad)'],
    [1, 'gen.score.avoid', 'var(--bad)'],
    [2, 'gen.score.weak', 'var(--bad)'],
    [3, 'gen.score.fair', 'var(--warn)'],
    [4, 'gen.score.strong', 'var(--good)'],
    [5, 'gen.score.excellent', 'var(--good)'],
  ])('score %i → %s in %s', (score, key, color) => {
    expect(scoreLabelKey(score)).toBe(key);
    expect(scoreColorFor(score)).toBe(color);
  });
});
