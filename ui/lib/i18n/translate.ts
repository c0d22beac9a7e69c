// Looking up interface texts: the current language, then English, then the key.

import { uiStringTables, type UiKey } from '../../locales';
import { en } from '../../locales/en';
import { currentLanguage } from './current.svelte';
import { countOf, pluralKey } from './plural';

export type TranslateParams = Record<string, unknown>;

function lookup(key: string): string {
  // Reading `lang` here is what makes every translated text reactive.
  const table: Record<string, string> | undefined = uiStringTables[currentLanguage.lang];
  const own = table && Object.hasOwn(table, key) ? table[key] : undefined;
  if (own !== undefined) return own;
  const english: Record<string, string> = en;
  return Object.hasOwn(english, key) ? english[key] : key;
}

/** Fills each {name} with the text form of its value; a placeholder without a value stays. */
export function fillPlaceholders(text: string, params?: TranslateParams): string {
  if (!params) return text;
  let out = text;
  for (const [name, value] of Object.entries(params)) {
    // split/join: no regular-expression or "$" replacement surprises in values.
    out = out.split(`{${name}}`).join(String(value));
  }
  return out;
}

/** The key of the plural form `count` takes: the current table's when it holds the text, else English's. */
function formKey(key: string, count: number): string {
  const lang = currentLanguage.lang;
  const table: Record<string, string> | undefined = uiStringTables[lang];
  if (table && Object.hasOwn(table, key)) return pluralKey(table, lang, key, count);
  return pluralKey(en, 'en', key, count);
}

/**
 * A text with a number parameter `count` (or `n`) comes in the plural form
 * that number takes in the current language. A caller that names the ".one"
 * form itself does so for a count of 1, which then fills {count}.
 */
export function translate(key: UiKey | (string & {}), params?: TranslateParams): string {
  let count = countOf(params);
  let values = params;
  if (count === undefined && key.endsWith('.one')) {
    count = 1;
    values = { count, ...params };
  }
  return fillPlaceholders(lookup(count === undefined ? key : formKey(key, count)), values);
}

/** The error's text: itself when a text, its `message` when an object has one, else null. */
export function backendErrorText(error: unknown): string | null {
  if (typeof error === 'string') return error;
  if (error !== null && typeof error === 'object' && 'message' in error) {
    return String((error as { message: unknown }).message);
  }
  return null;
}

/**
 * Native answers that are plain texts rather than error keys but that the user
 * still has to understand, each with the key of its message.
 */
const nativeErrorKeys: Readonly<Record<string, string>> = {
  'instance lock not held': 'error.instanceLock.notHeld',
};

/**
 * The message for a failed command. Native errors are "error.area.name" keys,
 * optionally followed by "|name=value" pieces that fill the placeholders.
 * The result is plain text: show it as text, never as markup.
 */
export function translateBackendError(error: unknown, fallback?: string): string {
  const fallbackText = fallback ?? translate('common.unknownError');
  const raw = backendErrorText(error);
  if (raw === null) return fallbackText;
  const text = Object.hasOwn(nativeErrorKeys, raw) ? nativeErrorKeys[raw] : raw;
  if (!text.startsWith('error.')) {
    console.warn('untranslated backend error:', text);
    return fallbackText;
  }
  const [key, ...pieces] = text.split('|');
  const params: TranslateParams = {};
  for (const piece of pieces) {
    const eq = piece.indexOf('=');
    if (eq < 1) continue;
    params[piece.slice(0, eq)] = piece.slice(eq + 1);
  }
  const message = translate(key, params);
  return message === key ? fallbackText : message;
}
