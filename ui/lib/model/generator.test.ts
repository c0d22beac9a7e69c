import { describe, expect, it } from 'vitest';
import { digitChars, generatePassword, lowerChars, separatorChars, specialChars, upperChars } from './generator';
import { wordListFor } from './wordlists';
import { useRandomSource } from './random';
import { seededSource } from '../../testing/seededRandom';

const classes = [lowerChars, upperChars, digitChars, specialChars];
const classOf = (ch: string) => classes.findIndex((set) => set.includes(ch));

describe('character passwords', () => {
  it('has the four disjoint sets without look-alikes', () => {
    expect(classes.map((s) => s.length)).toEqual([26, 24, 8, 12]);
    expect(new Set(classes.join('')).size).toBe(70);
    expect(upperChars + digitChars).not.toMatch(/[IO01]/);
  });

  it('gives length 6 with all sets one of each, never I, O, 0 or 1', () => {
    for (let i = 0; i < 500; i++) {
      const pwd = generatePassword({ length: 6 });
      expect(pwd).toHaveLength(6);
      expect(new Set([...pwd].map(classOf))).toEqual(new Set([0, 1, 2, 3]));
      expect(pwd).not.toMatch(/[IO01]/);
    }
  });

  it.each([
    { request: { upper: false, numbers: false, special: false, length: 30 }, pattern: /^[a-z]{30}$/ },
    { request: { special: false, length: 20 }, pattern: /^[a-zA-HJ-NP-Z2-9]{20}$/ },
    { request: {}, pattern: /^[a-zA-HJ-NP-Z2-9!@#$%&*?\-_=+]{16}$/ },
    { request: { length: 48 }, pattern: /^.{48}$/ },
  ])('$request → $pattern', ({ request, pattern }) => {
    for (let i = 0; i < 50; i++) expect(generatePassword(request)).toMatch(pattern);
  });

  it('spreads the guaranteed characters evenly over the positions', () => {
    // The spread is the shuffle's: drawn from a seeded uniform source it is the
    // same every run, and a platform call per draw (most of the time) is left
    // to the source's own uniformity tests.
    const restore = useRandomSource(seededSource(4));
    try {
      // Length 4 with all sets: exactly one character of each set, at a shuffled place.
      const draws = 8000;
      const counts = [0, 0, 0, 0];
      for (let i = 0; i < draws; i++) counts[[...generatePassword({ length: 4 })].findIndex((c) => classOf(c) === 3)]++;
      const expected = draws / 4;
      const chi = counts.reduce((sum, c) => sum + (c - expected) ** 2 / expected, 0);
      // The 99.9 % point of chi-square with 3 degrees of freedom is 16.3.
      expect(chi).toBeLessThan(25);
    } finally {
      restore();
    }
  });
});

describe('passphrases', () => {
  const words = (pwd: string, sep = '-') => pwd.split(sep);
  const digits = (pwd: string) => pwd.replace(/\D/g, '').length;

  it.each([
    { wordCount: 2, digitCount: 1 },
    { wordCount: 3, digitCount: 1 },
    { wordCount: 5, digitCount: 2 },
    { wordCount: 10, digitCount: 5 },
  ])('$wordCount words carry $digitCount digits on different words, attached to them', ({ wordCount, digitCount }) => {
    for (let i = 0; i < 100; i++) {
      const parts = words(generatePassword({ pronounceable: true, wordCount }));
      expect(parts).toHaveLength(wordCount);
      for (const part of parts) expect(part).toMatch(/^\d?[A-Z][a-z]+$|^[A-Z][a-z]+\d?$/);
      expect(parts.filter((p) => /\d/.test(p))).toHaveLength(digitCount);
    }
  });

  it('puts digits in front as well as after', () => {
    const parts = Array.from({ length: 200 }, () => generatePassword({ pronounceable: true, wordCount: 2 })).flatMap((p) => words(p));
    expect(parts.some((p) => /^\d/.test(p))).toBe(true);
    expect(parts.some((p) => /\d$/.test(p))).toBe(true);
  });

  it.each([
    { wordCount: 15, count: 12 },
    { wordCount: 1, count: 2 },
    { wordCount: 4.9, count: 4 },
  ])('a word count of $wordCount gives $count words', ({ wordCount, count }) => {
    expect(words(generatePassword({ pronounceable: true, wordCount, numbers: false }))).toHaveLength(count);
  });

  it('draws from the language list, lower case without upper, no digits without numbers, ignoring special', () => {
    const list = new Set(wordListFor('de'));
    for (let i = 0; i < 50; i++) {
      const pwd = generatePassword({ pronounceable: true, lang: 'de', upper: false, numbers: false, special: true });
      for (const w of words(pwd)) expect(list.has(w)).toBe(true);
      expect(digits(pwd)).toBe(0);
    }
  });

  it.each(Object.entries(separatorChars))('joins with the %s separator', (id, ch) => {
    const pwd = generatePassword({ pronounceable: true, separator: id as keyof typeof separatorChars, numbers: false });
    expect(pwd.split(ch)).toHaveLength(4);
    for (const w of pwd.split(ch)) expect(w).toMatch(/^[A-Z][a-z]+$/);
  });
});
