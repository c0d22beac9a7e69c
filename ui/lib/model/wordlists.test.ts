import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { uiLanguageCodes } from '../i18n/languages';
import { parseWordList, passphraseWordLists, wordListFor } from './wordlists';

const here = dirname(fileURLToPath(import.meta.url));

const table = [
  { lang: 'en', size: 1295, min: 3, max: 5, first: ['acid', 'acorn', 'acre'], last: ['zippy', 'zone', 'zoom'] },
  { lang: 'fr', size: 1086, min: 2, max: 8, first: ['abeille', 'abri', 'accord'], last: ['zinc', 'zone', 'zoo'] },
  { lang: 'es', size: 2935, min: 2, max: 11, first: ['abeja', 'abismo', 'abogado'], last: ['zumbido', 'zumo', 'zurdo'] },
  { lang: 'pt', size: 3662, min: 2, max: 15, first: ['abacate', 'abacaxi', 'abade'], last: ['zona', 'zoologia', 'zumbi'] },
  { lang: 'sv', size: 2183, min: 2, max: 14, first: ['affar', 'afton', 'agg'], last: ['zoologi', 'zoomar', 'zooma'] },
  { lang: 'de', size: 420, min: 2, max: 8, first: ['die', 'ab', 'abend'], last: ['zug', 'zum', 'zur'] },
  { lang: 'ru', size: 595, min: 2, max: 9, first: ['ah', 'ai', 'ak'], last: ['zubr', 'zvezda', 'zvon'] },
] as const;

describe.each(table)('the $lang list', ({ lang, size, min, max, first, last }) => {
  const list = passphraseWordLists[lang];

  it(`holds ${size} distinct words of a–z`, () => {
    expect(list).toHaveLength(size);
    expect(new Set(list).size).toBe(size);
    expect(list.filter((w) => !/^[a-z]+$/.test(w))).toEqual([]);
  });

  it(`has words of ${min} to ${max} letters`, () => {
    const lengths = list.map((w) => w.length);
    expect(Math.min(...lengths)).toBe(min);
    expect(Math.max(...lengths)).toBe(max);
  });

  it(`starts ${first.join(', ')} and ends ${last.join(', ')}`, () => {
    expect(list.slice(0, 3)).toEqual(first);
    expect(list.slice(-3)).toEqual(last);
  });

  it('is the committed text, line for line', () => {
    const text = readFileSync(join(here, '../../wordlists', `${lang}.txt`), 'utf8');
    // Only the German and Russian texts end with an empty line, which the filter drops.
    expect(text.endsWith('\n')).toBe(lang === 'de' || lang === 'ru');
    expect(text.split('\n').filter((l) => l !== '')).toEqual([...list]);
  });
});

it('keeps the English list in alphabetical order', () => {
  const en = [...passphraseWordLists.en];
  expect(en).toEqual([...en].sort());
});

describe('wordListFor', () => {
  it.each(uiLanguageCodes)('gives the %s list', (code) => {
    expect(wordListFor(code)).toBe(passphraseWordLists[code]);
  });

  it.each(['it', '', 'EN', 'toString', '__proto__', 'constructor'])('falls back to English for %j', (code) => {
    expect(wordListFor(code)).toBe(passphraseWordLists.en);
  });
});

it('keeps only the lines of a–z', () => {
  expect(parseWordList('ab\nCd\nef\r\n\n é\nx1\ngh\n')).toEqual(['ab', 'ef', 'gh']);
});
