// Table texts that hold a highlighted phrase, as markup for {@html}. Every text
// is escaped before it becomes markup, so a "<" or "&" in a table (or a table
// edited by a translator) shows as itself and can never add elements.

import { translate } from '../i18n/translate';
import type { UiKey } from '../../locales';

const escapes: Readonly<Record<string, string>> = {
  '&': '&amp;',
  '<': '&lt;',
  '>': '&gt;',
  '"': '&quot;',
  "'": '&#39;',
};

export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => escapes[c]);
}

/**
 * The text of `key` in the current language, escaped, with each {name} of
 * `spans` replaced by a muted span holding the escaped text of its key. One
 * pass: a placeholder inside an inner text stays as typed.
 */
export function markupText(key: UiKey, spans: Readonly<Record<string, UiKey>>): string {
  return escapeHtml(translate(key)).replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.hasOwn(spans, name) ? `<span class="muted">${escapeHtml(translate(spans[name]))}</span>` : whole,
  );
}
