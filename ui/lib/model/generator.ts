// Character passwords and passphrases. Every draw is `secureRandomIndex`.

import { secureRandomIndex } from './random';
import { wordListFor } from './wordlists';

export const lowerChars = 'abcdefghijklmnopqrstuvwxyz';
// Look-alikes (I, O, 0, 1) are left out of the upper-case and digit sets.
export const upperChars = 'ABCDEFGHJKLMNPQRSTUVWXYZ';
export const digitChars = '23456789';
export const specialChars = '!@#$%&*?-_=+';

export const separatorIds = ['hyphen', 'underscore', 'comma', 'dot', 'space'] as const;
export type SeparatorId = (typeof separatorIds)[number];

export const separatorChars: Readonly<Record<SeparatorId, string>> = {
  hyphen: '-',
  underscore: '_',
  comma: ',',
  dot: '.',
  space: ' ',
};

export function isSeparatorId(value: unknown): value is SeparatorId {
  return typeof value === 'string' && (separatorIds as readonly string[]).includes(value);
}

export interface GenerateRequest {
  length?: number;
  wordCount?: number;
  pronounceable?: boolean;
  special?: boolean;
  numbers?: boolean;
  upper?: boolean;
  separator?: SeparatorId;
  lang?: string;
}

export const minPassphraseWords = 2;
export const maxPassphraseWords = 12;

function pick(text: string): string {
  return text[secureRandomIndex(text.length)];
}

/** Fisher–Yates, in place. */
export function shuffle<T>(items: T[]): T[] {
  for (let i = items.length - 1; i >= 1; i--) {
    const j = secureRandomIndex(i + 1);
    [items[i], items[j]] = [items[j], items[i]];
  }
  return items;
}

function characterPassword(length: number, upper: boolean, numbers: boolean, special: boolean): string {
  const sets = [lowerChars];
  if (upper) sets.push(upperChars);
  if (numbers) sets.push(digitChars);
  if (special) sets.push(specialChars);
  const alphabet = sets.join('');
  const chars: string[] = [];
  // One of each enabled set first, so each is represented; the shuffle hides where.
  for (const set of sets) if (chars.length < length) chars.push(pick(set));
  while (chars.length < length) chars.push(pick(alphabet));
  return shuffle(chars).join('');
}

function passphrase(wordCount: number, upper: boolean, numbers: boolean, separator: SeparatorId, lang: string): string {
  const list = wordListFor(lang);
  const count = Math.min(maxPassphraseWords, Math.max(minPassphraseWords, Math.floor(wordCount)));
  const words: string[] = [];
  for (let i = 0; i < count; i++) {
    const word = list[secureRandomIndex(list.length)];
    words.push(upper ? word[0].toUpperCase() + word.slice(1) : word);
  }
  if (numbers) {
    const k = Math.max(1, Math.floor(count / 2));
    const positions: number[] = [];
    while (positions.length < k) {
      const p = secureRandomIndex(count);
      if (!positions.includes(p)) positions.push(p);
    }
    for (const p of positions) {
      const digit = String(secureRandomIndex(10));
      words[p] = secureRandomIndex(2) === 0 ? digit + words[p] : words[p] + digit;
    }
  }
  return words.join(separatorChars[separator]);
}

export function generatePassword(request: GenerateRequest = {}): string {
  const {
    length = 16,
    wordCount = 4,
    pronounceable = false,
    special = true,
    numbers = true,
    upper = true,
    separator = 'hyphen',
    lang = 'en',
  } = request;
  if (pronounceable) return passphrase(wordCount, upper, numbers, isSeparatorId(separator) ? separator : 'hyphen', lang);
  return characterPassword(length, upper, numbers, special);
}
