// Wordings native readers flagged; each case names the text and what it must
// (or must no longer) say.
import { describe, expect, it } from 'vitest';
import { uiStringTables } from './index';

const table = (code: string) => uiStringTables[code as keyof typeof uiStringTables] as Record<string, string>;

describe('wording', () => {
  it.each([
    ['sv', 'common.discard', 'Släng'],
    ['sv', 'vaultSave.discardConfirm', 'Lås och släng ändringarna'],
    ['sv', 'splash.status', 'LÅSER UPP KRYPTERAD LAGRING'],
    // Kelvo is "appen" (common gender), as in "Kelvo {version} är tillgänglig".
    ['sv', 'instanceLock.title', 'Kelvo är redan öppen'],
    ['de', 'format.daysAgo', 'vor {n} Tagen'],
    ['de', 'format.daysBare', '{n} Tage'],
  ])('%s %s reads "%s"', (code, key, text) => {
    expect(table(code)[key]).toBe(text);
  });

  it('Swedish throws away with "släng", never "kasta"', () => {
    expect(Object.entries(table('sv')).filter(([, t]) => /\bkasta/i.test(t))).toEqual([]);
  });

  it('Portuguese merges are "fusão" in the drift notice', () => {
    expect(table('pt')['sync.drift.merge.sub']).toContain('vista de fusão');
  });

  it('every language names the environment entry type in its own words', () => {
    for (const code of ['fr', 'es', 'pt', 'sv', 'de', 'ru']) expect(table(code)['new.type.env'], code).not.toBe('Env');
  });
});
