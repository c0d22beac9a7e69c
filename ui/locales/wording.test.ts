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
    // "T." is no abbreviation German readers know.
    ['de', 'sync.lastSync.days', 'vor {n} Tagen'],
    // Key caps as German keyboards print them.
    ['de', 'desktop.key.ctrl', 'Strg'],
    ['de', 'desktop.key.escape', 'Esc'],
    ['de', 'desktop.key.shift', 'Umschalt'],
    ['fr', 'desktop.key.escape', 'Échap'],
  ])('%s %s reads "%s"', (code, key, text) => {
    expect(table(code)[key]).toBe(text);
  });

  it('names one thing with one word', () => {
    // The list tab is not the overview the desktop breadcrumb names.
    expect(table('ru')['tab.browse'].toLowerCase()).not.toBe(table('ru')['desktop.empty.breadcrumb'].toLowerCase());
    // The tab leads to the screen it names.
    expect(table('sv')['tab.generate'].replaceAll('\u00AD', '')).toBe(table('sv')['gen.title'].toUpperCase());
    // The pinned view: one gender for the entries, wherever it is named.
    const pinned = ['list.seg.pinned', 'desktop.sidebar.pinned', 'desktop.list.title.pinned', 'home.section.pinned'];
    expect(new Set(pinned.map((key) => table('fr')[key].toLowerCase()))).toEqual(new Set(['épinglées']));
    const recent = ['home.section.recent', 'desktop.sidebar.recent', 'desktop.list.title.recent', 'desktop.cmd.recent'];
    expect(new Set(recent.map((key) => table('fr')[key].toLowerCase()))).toEqual(new Set(['récentes']));
    // Portugal says "fuga", as the rest of the Portuguese audit does; "vazamento" is Brazilian.
    expect(Object.entries(table('pt')).filter(([, t]) => /vazament/i.test(t))).toEqual([]);
  });

  it('says what could not be checked', () => {
    for (const code of Object.keys(uiStringTables)) {
      expect(table(code)['audit.breached.unchecked'], code).not.toMatch(/^\{count\} (couldn't|non|sin|não|kunde|nicht)/);
      expect(table(code)['audit.breached.unchecked'], code).not.toMatch(/: \{count\}$/);
    }
  });

  it('Russian counts in plural forms, not "Label: {n}" or "Things ({n})"', () => {
    const ru = table('ru');
    const counted = Object.keys(table('en'))
      .filter((key) => key.endsWith('.one'))
      .map((key) => key.slice(0, -'.one'.length));
    const workArounds = counted
      .flatMap((stem) => ['', '.one', '.few', '.many', '.other'].map((form) => `${stem}${form}`))
      .filter((key) => key in ru && /^[^{]+: \{(count|n|chars|filtered)\}|\(\{(count|n)\}\)/.test(ru[key]))
      .filter((key) => !key.startsWith('settings.import.preview.') && !key.startsWith('audit.summary.'));
    expect(workArounds).toEqual([]);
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

  // The tab bar's and the home strip's capitals sit in boxes some 60 px wide
  // at 320 px; the engine hyphenates no capitals itself, so a long word
  // carries soft hyphens between syllables of at least two letters.
  it.each(Object.keys(uiStringTables))('%s: long capital labels of narrow boxes break at soft hyphens', (code) => {
    const narrow = ['tab.vault', 'tab.browse', 'tab.generate', 'tab.settings', 'home.metric.weak', 'home.metric.reused', 'home.metric.total'];
    const unbroken = narrow.filter((key) => {
      const parts = table(code)[key].split('\u00AD');
      return parts.some((part) => [...part].length > 8) || parts.some((part) => [...part].length < 2);
    });
    expect(unbroken.map((key) => `${key}: ${table(code)[key]}`)).toEqual([]);
  });
});
