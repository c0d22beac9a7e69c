import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import StrengthDots from '../ui/StrengthDots.svelte';
import {
  charsetSize,
  crackTimeTier,
  entropyBits,
  passwordCharClass,
  sequenceBits,
  setStrengthLanguage,
  strengthReady,
  strengthScore,
} from './strength';
import { strengthLabelFor } from '../model/records';
import { languageStore } from '../../stores/language.svelte';

beforeAll(() => strengthReady(), 30_000);

describe('arithmetic on the match sequence', () => {
  it.each([
    ['8 mixed-case letters: 8 × log2 52', [{ pattern: 'bruteforce', token: 'qZmRxKvT', guesses: 1 }], 8 * Math.log2(52)],
    ['the same with a digit: 8 × log2 62', [{ pattern: 'bruteforce', token: 'qZmRxKv7', guesses: 1 }], 8 * Math.log2(62)],
    ['a blank counts the 33 group', [{ pattern: 'bruteforce', token: 'ab cd', guesses: 1 }], 5 * Math.log2(59)],
    ['an accented letter counts the 33 group', [{ pattern: 'bruteforce', token: 'é', guesses: 1 }], Math.log2(33)],
    [
      'other kinds: log2 of the guesses, at least 1',
      [
        { pattern: 'dictionary', token: 'password', guesses: 2 },
        { pattern: 'repeat', token: 'aa', guesses: 0.5 },
      ],
      1,
    ],
  ])('%s', (_name, sequence, bits) => {
    expect(sequenceBits(sequence)).toBeCloseTo(bits, 6);
  });

  it.each([
    ['', 1],
    ['abc', 26],
    ['ABC', 26],
    ['123', 10],
    ['aB', 52],
    ['aB1', 62],
    ['aB1!', 95],
    ['ü', 33],
    [' ', 33],
  ])('charsetSize(%j) = %i', (text, size) => {
    expect(charsetSize(text)).toBe(size);
  });
});

describe('tiers and score by bits', () => {
  it.each([
    [0, 'seconds'],
    [40, 'seconds'],
    [41, 'minutes'],
    [46, 'minutes'],
    [47, 'hours'],
    [50, 'hours'],
    [51, 'days'],
    [55, 'days'],
    [56, 'months'],
    [59, 'months'],
    [60, 'years'],
    [65, 'years'],
    [66, 'centuries'],
    [75, 'centuries'],
    [76, 'millennia'],
    [200, 'millennia'],
  ])('%i bits → %s', (bits, tier) => {
    expect(crackTimeTier(bits)).toBe(tier);
  });
});

describe('estimates of real passwords', () => {
  it.each([
    // password, bits (null: only the score is pinned), score, stored label
    ['', 0, 0, 'weak'],
    ['password', null, 1, 'weak'],
    ['P@ssw0rd!', null, 1, 'weak'],
    ['qZmRxKvT', 46, 1, 'weak'],
    ['qZmRxKv7', 48, 2, 'weak'],
    ['correct horse battery staple', null, 5, 'good'],
    ['hG4$kL9!mN2@pQ7#', null, 5, 'good'],
  ] as const)('%j', (password, bits, score, label) => {
    if (bits !== null) expect(entropyBits(password)).toBe(bits);
    expect(strengthScore(password)).toBe(score);
    expect(strengthLabelFor(strengthScore(password))).toBe(label);
  });

  it('follows the interface language: each change replaces the word lists', async () => {
    try {
      expect(entropyBits('schmetterling')).toBeGreaterThan(40);
      languageStore.setLang('de');
      await strengthReady();
      expect(entropyBits('schmetterling')).toBeLessThan(20);
      // Swedish uses the English pack again: the German lists no longer count.
      languageStore.setLang('sv');
      await strengthReady();
      expect(entropyBits('schmetterling')).toBeGreaterThan(40);
    } finally {
      languageStore.setLang('en');
      setStrengthLanguage('en');
      await strengthReady();
    }
  }, 30_000);
});

describe('passwordCharClass', () => {
  it.each([
    ['7', 'num'],
    ['a', ''],
    ['Z', ''],
    ['!', 'sym'],
    [' ', 'sym'],
    ['é', 'sym'],
  ])('%j → %j', (ch, cls) => {
    expect(passwordCharClass(ch)).toBe(cls);
  });
});

describe('StrengthDots', () => {
  const mounted: ReturnType<typeof mount>[] = [];
  afterAll(() => mounted.forEach((m) => unmount(m)));

  function bars(props: { score: number; emptyColor?: string }) {
    const target = document.body.appendChild(document.createElement('div'));
    mounted.push(mount(StrengthDots, { target, props }));
    flushSync();
    const row = target.querySelector('[role="img"]')!;
    return { label: row.getAttribute('aria-label'), colors: [...row.children].map((b) => (b as HTMLElement).style.background) };
  }

  it.each([
    [0, 1, 'var(--bad)', 'Weak'],
    [2, 2, 'var(--bad)', 'Weak'],
    [3, 3, 'var(--warn)', 'Fair'],
    [4, 4, 'var(--good)', 'Strong'],
    [5, 5, 'var(--good)', 'Strong'],
  ])('score %i lights %i bars in %s', (score, lit, color, level) => {
    const { label, colors } = bars({ score });
    expect(colors).toEqual([...Array(lit).fill(color), ...Array(5 - lit).fill('var(--bg-sunken)')]);
    expect(label).toBe(`Password strength: ${level}`);
  });

  it('paints unlit bars in the given empty colour', () => {
    expect(bars({ score: 1, emptyColor: 'transparent' }).colors.slice(1)).toEqual(Array(4).fill('transparent'));
  });
});
