// The passphrase word lists, one per interface language, kept as plain text
// files with one word per line. Only lines of the letters a–z count, which
// also drops an empty last line.

import type { UiLanguage } from '../i18n/languages';
import de from '../../wordlists/de.txt?raw';
import en from '../../wordlists/en.txt?raw';
import es from '../../wordlists/es.txt?raw';
import fr from '../../wordlists/fr.txt?raw';
import pt from '../../wordlists/pt.txt?raw';
import ru from '../../wordlists/ru.txt?raw';
import sv from '../../wordlists/sv.txt?raw';

/** The words of a list text: its lines made only of a–z. */
export function parseWordList(text: string): readonly string[] {
  return Object.freeze(text.split(/\r?\n/).filter((line) => /^[a-z]+$/.test(line)));
}

export const passphraseWordLists: Readonly<Record<UiLanguage, readonly string[]>> = Object.freeze({
  en: parseWordList(en),
  fr: parseWordList(fr),
  es: parseWordList(es),
  pt: parseWordList(pt),
  sv: parseWordList(sv),
  de: parseWordList(de),
  ru: parseWordList(ru),
});

/** That language's list; English for a code that has none. */
export function wordListFor(lang: string): readonly string[] {
  return Object.hasOwn(passphraseWordLists, lang) ? passphraseWordLists[lang as UiLanguage] : passphraseWordLists.en;
}
