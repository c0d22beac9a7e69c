// Plural forms. A text that names a count has its "other" form under its own
// key (or under "<stem>.other") and the language's further forms beside it as
// "<stem>.one", "<stem>.few" and "<stem>.many"; which one a count takes is the
// language's own rule (Intl.PluralRules), so Russian says 1, 21 "запись",
// 2–4 "записи", 5–20 "записей", and French treats 0 as singular.

import { dateLocales, type UiLanguage } from './languages';

export type PluralCategory = Intl.LDMLPluralRule;

const rules = new Map<UiLanguage, Intl.PluralRules>();

export function pluralCategory(lang: UiLanguage, count: number): PluralCategory {
  let rule = rules.get(lang);
  if (rule === undefined) {
    rule = new Intl.PluralRules(dateLocales[lang]);
    rules.set(lang, rule);
  }
  return rule.select(count);
}

const formSuffix = /\.(?:zero|one|two|few|many|other)$/;

/** The key without its plural-form suffix, or the key itself when it has none. */
export function pluralStem(key: string): string {
  const m = formSuffix.exec(key);
  return m ? key.slice(0, m.index) : key;
}

/**
 * The key of the form `count` takes in `table`: "<stem>.<category>" when the
 * table holds it, else the other form ("<stem>.other" when the caller named a
 * form, else the key itself).
 */
export function pluralKey(table: Readonly<Record<string, string>>, lang: UiLanguage, key: string, count: number): string {
  const stem = pluralStem(key);
  const form = `${stem}.${pluralCategory(lang, count)}`;
  if (Object.hasOwn(table, form)) return form;
  const other = stem === key ? key : `${stem}.other`;
  return Object.hasOwn(table, other) ? other : key;
}

/**
 * The count a text's form follows, a number or digits: the parameter `count`,
 * else `n`, else `chars`, else `total` (as in "{filtered} of {total} notes").
 */
export function countOf(params: Readonly<Record<string, unknown>> | undefined): number | undefined {
  if (!params) return undefined;
  for (const name of ['count', 'n', 'chars', 'total']) {
    const value = params[name];
    if (typeof value === 'number' && Number.isFinite(value)) return value;
    if (typeof value === 'string' && /^\d+$/.test(value)) return Number(value);
  }
  return undefined;
}
