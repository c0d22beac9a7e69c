import { describe, expect, it } from 'vitest';
import { uiLanguageCodes, type UiLanguage } from '../lib/i18n/languages';
import { pluralCategory } from '../lib/i18n/plural';
import { en } from './en';
import { uiStringTables } from './index';

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

/** Texts that come in plural forms: English holds "<stem>.one" for each. */
const pluralStems = Object.keys(en)
  .filter((key) => key.endsWith('.one'))
  .map((key) => key.slice(0, -'.one'.length));

/** The forms besides "other" that whole counts take in a language (Russian: one, few, many). */
function countForms(lang: UiLanguage): string[] {
  const forms = new Set<string>();
  for (let n = 0; n <= 1000; n++) forms.add(pluralCategory(lang, n));
  forms.delete('other');
  return [...forms].sort();
}

// Group sizes of the key list; the English table is the reference for all others.
const groupSizes: Record<string, number> = {
  common: 16, error: 50, instanceLock: 5, lang: 12, splash: 2, onboarding: 21, login: 37, home: 44,
  settings: 102, list: 19, notes: 30, detail: 79, strength: 1, new: 54, keyfile: 8, gen: 44, update: 17,
  export: 25, audit: 33, master: 33, sync: 87, merge: 65, help: 37, privacy: 47, format: 13, tab: 5,
  desktop: 107, categories: 30, accessibility: 14, vaultSave: 10,
};

describe('interface-text tables', () => {
  it('English holds the 1047 keys, group by group', () => {
    const counts: Record<string, number> = {};
    for (const key of Object.keys(en)) {
      const group = key.split('.')[0];
      counts[group] = (counts[group] ?? 0) + 1;
    }
    expect(counts).toEqual(groupSizes);
    expect(Object.keys(en)).toHaveLength(1047);
  });

  it('uses exactly the 30 placeholder names', () => {
    const names = new Set(Object.values(en).flatMap(placeholders));
    expect([...names].sort()).toEqual(
      ['n', 'count', 'version', 'total', 'name', 'status', 'filtered', 'label', 'key', 'query', 'when', 'max',
        'path', 'chars', 'clear', 'e', 'err', 'title', 'level', 'bits', 'countLabel', 'date', 'time', 'current',
        'email', 'hidden', 'drive', 'settings', 'revoke', 'help'].sort(),
    );
  });

  it('has a table for every interface language', () => {
    expect(Object.keys(uiStringTables).sort()).toEqual([...uiLanguageCodes].sort());
  });

  describe.each(Object.entries(uiStringTables))('%s', (code, table) => {
    const lang = code as UiLanguage;
    const own = table as Record<string, string>;
    /** The plural forms this language needs beyond English's "one". */
    const extraForms = pluralStems.flatMap((stem) =>
      countForms(lang)
        .filter((form) => form !== 'one')
        .map((form) => `${stem}.${form}`),
    );

    it('holds exactly the English keys and the plural forms of its language', () => {
      const keys = Object.keys(own);
      expect(keys.filter((k) => !(k in en) && !extraForms.includes(k))).toEqual([]);
      expect([...Object.keys(en), ...extraForms].filter((k) => !(k in own))).toEqual([]);
    });

    it('has no empty text and the same placeholders as English', () => {
      const problems: string[] = [];
      for (const key of [...Object.keys(en), ...extraForms]) {
        const text = own[key];
        // A plural form reads like its other form; a singular may also name the count
        // that English spells out as "1" (French 0, Russian 21 take it too).
        const stem = pluralStems.find((s) => key.startsWith(`${s}.`) && !key.slice(s.length + 1).includes('.'));
        const english = (en as Record<string, string>)[key] ?? (en as Record<string, string>)[`${stem}.one`];
        const allowed = placeholders(english);
        if (typeof text !== 'string' || text.trim() === '') problems.push(`${key}: empty`);
        else if (placeholders(text).join() === allowed.join()) continue;
        else if (!(stem !== undefined && placeholders(text).join() === [...allowed, 'count'].sort().join())) {
          problems.push(`${key}: placeholders`);
        }
      }
      expect(problems).toEqual([]);
    });

    it('keeps the product name as written in English', () => {
      const lost = Object.entries(en)
        .filter(([key, english]) =>
          ['Kelvo', 'KELVO'].some((name) => english.includes(name) && !(table as Record<string, string>)[key]?.includes(name)),
        )
        .map(([key]) => key);
      expect(lost).toEqual([]);
    });
  });
});
