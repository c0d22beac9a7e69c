import { afterEach, describe, expect, it } from 'vitest';
import { languageStore } from '../../stores/language.svelte';
import { longDate, localeDateTime, numericDateTime, relativeTime } from './format';

const SEC = 1000;
const MIN = 60 * SEC;
const HOUR = 60 * MIN;
const DAY = 24 * HOUR;

afterEach(() => languageStore.setLang('en'));

describe('numericDateTime', () => {
  it.each([
    [new Date(2024, 2, 5, 7, 4), '05/03/2024 07:04'],
    [new Date(1999, 11, 31, 23, 59), '31/12/1999 23:59'],
  ])('%s is %s in every language', (date, expected) => {
    expect(numericDateTime(date.getTime())).toBe(expected);
    languageStore.setLang('ru');
    expect(numericDateTime(date.getTime())).toBe(expected);
  });
});

describe('relativeTime', () => {
  const now = new Date(2024, 5, 20, 12, 0).getTime();

  it.each([
    // age, full form, bare form
    [0, 'just now', 'just now'],
    [59 * SEC, 'just now', 'just now'],
    [90 * SEC, '1m ago', '1m'],
    [59 * MIN, '59m ago', '59m'],
    [5 * HOUR, '5h ago', '5h'],
    [36 * HOUR, 'yesterday', 'yesterday'],
    [3 * DAY, '3d ago', '3d'],
    [10 * DAY, '1w ago', '1w'],
    [27 * DAY, '3w ago', '3w'],
    [-5 * MIN, 'just now', 'just now'],
  ])('%d ms ago', (age, full, bare) => {
    expect(relativeTime(now - age, now)).toBe(full);
    expect(relativeTime(now - age, now, { bare: true })).toBe(bare);
  });

  it.each([
    [90 * SEC, 'il y a 1\u00a0min', '1\u00a0min'],
    [5 * HOUR, 'il y a 5\u00a0h', '5\u00a0h'],
    [36 * HOUR, 'hier', 'hier'],
    [10 * DAY, 'il y a 1\u00a0sem.', '1\u00a0sem.'],
  ])('in French, %d ms ago', (age, full, bare) => {
    languageStore.setLang('fr');
    expect(relativeTime(now - age, now)).toBe(full);
    expect(relativeTime(now - age, now, { bare: true })).toBe(bare);
  });

  it('gives a short date from four weeks on, with the year only when it differs', () => {
    expect(relativeTime(now - 40 * DAY, now)).toBe('May 11');
    expect(relativeTime(new Date(2023, 11, 24).getTime(), now)).toBe('Dec 24, 2023');
    languageStore.setLang('de');
    expect(relativeTime(now - 40 * DAY, now)).toBe('11. Mai');
  });

  it.each([NaN, Infinity, undefined as unknown as number])('is empty for %s', (value) => {
    expect(relativeTime(value, now)).toBe('');
  });
});

describe('locale dates', () => {
  const when = new Date(2024, 2, 5, 7, 4).getTime();

  it.each([
    ['en', 'Tuesday, March 5', 'Mar 5, 2024, 07:04 AM'],
    ['fr', 'mardi 5 mars', '5 mars 2024, 07:04'],
    ['de', 'Dienstag, 5. März', '5. März 2024, 07:04'],
  ] as const)('%s', (lang, long, dateTime) => {
    languageStore.setLang(lang);
    expect(longDate(when)).toBe(long);
    expect(localeDateTime(when)).toBe(dateTime);
  });

  it('is empty for a time that is not a number', () => {
    expect(localeDateTime(NaN)).toBe('');
  });
});
