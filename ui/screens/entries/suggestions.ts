// The values a suggestion field offers: what the vault already uses, most
// used first. The pool is grouped once when a form opens; a keystroke only
// walks the groups until it has enough.

export const maxSuggestions = 6;

export interface SuggestionIndex {
  /** Lower-cased keys and shown texts, in the order they are offered. */
  readonly keys: readonly string[];
  readonly texts: readonly string[];
}

/**
 * Groups the pool by its trimmed, lower-cased form (blank texts left out),
 * each shown as the trimmed form met first, ordered by count, then by the
 * shown text in the given collation.
 */
export function suggestionIndex(pool: readonly (string | null | undefined)[], compare: (a: string, b: string) => number): SuggestionIndex {
  const groups = new Map<string, { text: string; count: number }>();
  for (const raw of pool) {
    if (typeof raw !== 'string') continue;
    const text = raw.trim();
    if (text === '') continue;
    const key = text.toLowerCase();
    const group = groups.get(key);
    if (group) group.count++;
    else groups.set(key, { text, count: 1 });
  }
  const ordered = [...groups].sort(([, a], [, b]) => b.count - a.count || compare(a.text, b.text));
  return { keys: ordered.map(([key]) => key), texts: ordered.map(([, g]) => g.text) };
}

/** At most six texts for the typed value: never the value itself, else those containing it. */
export function suggestionsFor(index: SuggestionIndex, value: string, limit = maxSuggestions): string[] {
  const q = value.trim().toLowerCase();
  const out: string[] = [];
  for (let i = 0; i < index.keys.length && out.length < limit; i++) {
    const key = index.keys[i];
    if (key === q || (q !== '' && !key.includes(q))) continue;
    out.push(index.texts[i]);
  }
  return out;
}
