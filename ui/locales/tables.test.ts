import { describe, expect, it } from 'vitest';
import { uiLanguageCodes } from '../lib/i18n/languages';
import { en } from './en';
import { uiStringTables } from './index';

const placeholders = (text: string) => [...new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))].sort();

// Group sizes of the key list; the English table is the reference for all others.
const groupSizes: Record<string, number> = {
  common: 16, error: 50, instanceLock: 5, lang: 12, splash: 2, onboarding: 21, login: 37, home: 43,
  settings: 95, list: 18, notes: 29, detail: 78, strength: 1, new: 54, keyfile: 8, gen: 40, update: 17,
  export: 24, audit: 26, master: 33, sync: 84, merge: 63, help: 37, privacy: 47, format: 10, tab: 5,
  desktop: 102, categories: 26, accessibility: 14, vaultSave: 10,
};

describe('interface-text tables', () => {
  it('English holds the 1007 keys, group by group', () => {
    const counts: Record<string, number> = {};
    for (const key of Object.keys(en)) {
      const group = key.split('.')[0];
      counts[group] = (counts[group] ?? 0) + 1;
    }
    expect(counts).toEqual(groupSizes);
    expect(Object.keys(en)).toHaveLength(1007);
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

  describe.each(Object.entries(uiStringTables))('%s', (_code, table) => {
    it('holds exactly the English keys', () => {
      const keys = Object.keys(table!);
      expect(keys.filter((k) => !(k in en))).toEqual([]);
      expect(Object.keys(en).filter((k) => !(k in table!))).toEqual([]);
    });

    it('has no empty text and the same placeholders as English', () => {
      const problems: string[] = [];
      for (const [key, english] of Object.entries(en)) {
        const text = (table as Record<string, string>)[key];
        if (typeof text !== 'string' || text.trim() === '') problems.push(`${key}: empty`);
        else if (placeholders(text).join() !== placeholders(english).join()) problems.push(`${key}: placeholders`);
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
