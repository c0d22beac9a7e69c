// What the command palette lists for a query, how its active row moves, and
// the one-line preview of a note.

import { matchesPrepared, prepareQuery, type Listed } from '../lib/model/entrySearch';
import { noteMatchesQuery, type Note } from '../lib/model/records';

/** Most rows of each kind for a query. */
export const paletteMatchLimit = 20;
/** Entries listed before anything is typed. */
export const paletteRecentCount = 8;
export const noteSnippetLength = 60;

type Titled = Pick<Note, 'title'>;

export interface PaletteResults<E, N> {
  entries: E[];
  notes: N[];
}

export type PaletteRow<E, N> = { kind: 'entry'; entry: E } | { kind: 'note'; note: N };

// Stops at the limit: a vault may hold ten thousand entries and this runs on every keystroke.
function firstMatching<T>(items: readonly T[], matches: (item: T) => boolean, limit: number): T[] {
  const out: T[] = [];
  for (const item of items) {
    if (out.length >= limit) break;
    if (matches(item)) out.push(item);
  }
  return out;
}

export function paletteResults<E extends Listed, N extends Titled>(
  entries: readonly E[],
  notes: readonly N[],
  query: string,
): PaletteResults<E, N> {
  if (query.trim() === '') return { entries: entries.slice(0, paletteRecentCount), notes: [] };
  const prepared = prepareQuery(query);
  return {
    entries: firstMatching(entries, (e) => matchesPrepared(e, prepared), paletteMatchLimit),
    notes: firstMatching(notes, (n) => noteMatchesQuery(n, query), paletteMatchLimit),
  };
}

/** Entries first, then notes: the list the active index counts over. */
export function paletteRows<E, N>(results: PaletteResults<E, N>): PaletteRow<E, N>[] {
  return [
    ...results.entries.map((entry) => ({ kind: 'entry' as const, entry })),
    ...results.notes.map((note) => ({ kind: 'note' as const, note })),
  ];
}

/** One step down or up, held at the ends; 0 for an empty list. */
export function moveActive(index: number, count: number, direction: 'down' | 'up'): number {
  if (count <= 0) return 0;
  const next = direction === 'down' ? index + 1 : index - 1;
  return Math.min(Math.max(next, 0), count - 1);
}

/** The note's text on one line: white space runs as one blank, cut with an ellipsis. */
export function noteSnippet(text: string): string {
  const line = text.replace(/\s+/g, ' ').trim();
  return line.length > noteSnippetLength ? `${line.slice(0, noteSnippetLength)}…` : line;
}
