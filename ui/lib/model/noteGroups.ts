// The notes list's filter and its letter groups, shared by the full-screen
// list and the frame's note column.

import { indexLetters, uncategorisedCount } from './entrySearch';
import { noteMatchesQuery, type Note } from './records';

/** What the filter and the grouping read of a note. */
export type Listed = Readonly<Pick<Note, 'title'>> & { readonly cat?: string | null };

/** null: every category; "none": notes without one; else a category id. */
export type NoteCategoryFilter = string | null;

/** Every note, the list itself, when nothing filters. */
export function filterNotes<N extends Listed>(notes: readonly N[], category: NoteCategoryFilter, query: string): readonly N[] {
  if (category === null && query === '') return notes;
  const out: N[] = [];
  for (const n of notes) {
    if (category === 'none' ? n.cat !== null && n.cat !== undefined : category !== null && n.cat !== category) continue;
    if (query !== '' && !noteMatchesQuery(n, query)) continue;
    out.push(n);
  }
  return out;
}

export function uncategorisedNoteCount(notes: readonly Listed[]): number {
  return uncategorisedCount(notes);
}

/**
 * The trimmed title's first character upper-cased, when that holds a letter
 * A to Z ("ß" gives "SS"); "#" for anything else and for a blank title.
 */
export function noteGroupKey(title: string): string {
  const first = title.trim().codePointAt(0);
  if (first === undefined) return '#';
  const upper = String.fromCodePoint(first).toUpperCase();
  return /[A-Z]/.test(upper) ? upper : '#';
}

export interface NoteGroup<N> {
  key: string;
  notes: readonly N[];
}

// One collator for the page: building one per comparison costs more than the sort.
const collator = new Intl.Collator();

// Kept per list: the lists are replaced on every change, never changed, and a
// view shown again (every note) finds its groups made.
const groupings = new WeakMap<readonly object[], readonly NoteGroup<unknown>[]>();

/** Groups ordered by key and notes by title, both by the locale's collation ("#" first). */
export function groupNotes<N extends Listed>(list: readonly N[]): readonly NoteGroup<N>[] {
  const kept = groupings.get(list);
  if (kept) return kept as readonly NoteGroup<N>[];
  const made = sortedGroups(list);
  groupings.set(list, made);
  return made;
}

function sortedGroups<N extends Listed>(list: readonly N[]): NoteGroup<N>[] {
  const groups = new Map<string, N[]>();
  for (const n of list) {
    const key = noteGroupKey(n.title);
    const members = groups.get(key);
    if (members) members.push(n);
    else groups.set(key, [n]);
  }
  for (const notes of groups.values()) notes.sort((a, b) => collator.compare(a.title, b.title));
  return [...groups].map(([key, notes]) => ({ key, notes })).sort((a, b) => collator.compare(a.key, b.key));
}

/** The letter index: A to Z, then "#". */
export const noteIndexKeys: readonly string[] = [...indexLetters, '#'];
