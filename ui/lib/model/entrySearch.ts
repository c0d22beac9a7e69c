// The entry search and the grouping every list of entries shares: the second
// line of a row, the query test, the filtered list and its letter groups.
//
// A vault may hold ten thousand entries and the list filters on every
// keystroke, so each entry's searchable text is lower-cased once and kept per
// record object. Records are replaced, never changed, when they are edited, so
// a kept text can never go stale.

import { cardDigits } from './cards';
import { countEnvVariables, parseEnvText } from './envText';
import { entryKind, type Entry } from './records';
import { LastList, noteTaken, patchTaken, PerPlace, replacedAt, sourceOf, type Taken } from './listMemo';
import { nextTask } from '../platform/nextTask';

/** What the list reads of an entry; absent fields count as empty. */
export interface Listed {
  readonly name: string;
  readonly user?: string;
  readonly url?: string;
  readonly email?: string;
  readonly phone?: string;
  readonly password?: string;
  readonly strength?: Entry['strength'];
  readonly fav?: boolean;
  readonly cat?: string | null;
  readonly type?: string | null;
  readonly cardHolder?: string;
  readonly cardNumber?: string;
  readonly envText?: string;
}

const text = (v: unknown): string => (typeof v === 'string' ? v : '');

export function entrySubtitle(entry: Listed): string {
  const kind = entryKind(entry);
  if (kind === 'card') {
    const digits = cardDigits(text(entry.cardNumber));
    return digits === '' ? '' : `•••• ${digits.slice(-4)}`;
  }
  if (kind === 'env') {
    const n = countEnvVariables(text(entry.envText));
    return n === 1 ? '1 variable' : `${n} variables`;
  }
  for (const field of [entry.user, entry.email, entry.url]) {
    const t = text(field).trim();
    if (t !== '') return t;
  }
  return '';
}

interface SearchText {
  /** The searched fields, each lower-cased on its own, joined by `SEP`. */
  joined: string;
  /** A card's number digits; null for other kinds. */
  digits: string | null;
}

// Cannot occur in a trimmed query typed into a field; a query holding it is
// tested field by field instead.
const SEP = '\u0000';
const searchTexts = new WeakMap<object, SearchText>();

function searchedFields(entry: Listed): string[] {
  const fields = [entry.name, entry.user, entry.url, entry.email, entry.phone].map((v) => text(v).toLowerCase());
  const kind = entryKind(entry);
  if (kind === 'card') {
    fields.push(text(entry.cardHolder).toLowerCase());
  } else if (kind === 'env') {
    for (const line of parseEnvText(text(entry.envText))) {
      if (line.kind === 'kv') fields.push(line.key.toLowerCase());
    }
  }
  return fields;
}

function searchTextOf(entry: Listed): SearchText {
  const kept = searchTexts.get(entry);
  if (kept) return kept;
  const made = {
    joined: searchedFields(entry).join(SEP),
    digits: entryKind(entry) === 'card' ? cardDigits(text(entry.cardNumber)) : null,
  };
  searchTexts.set(entry, made);
  return made;
}

// Each list's search texts by place, so a keystroke reads an array.
const searchTextsByPlace = new PerPlace<Listed, SearchText>((e) => searchTextOf(e));

export interface PrepareEnv {
  schedule?: (run: () => void) => void;
  now?: () => number;
  sliceMs?: number;
}

/**
 * Runs `make` on each item a few milliseconds at a time on later turns.
 * Answers a function that stops the work.
 */
export function inSlices<T>(items: readonly T[], make: (item: T) => unknown, env: PrepareEnv = {}): () => void {
  const schedule = env.schedule ?? nextTask;
  const now = env.now ?? (() => performance.now());
  const sliceMs = env.sliceMs ?? 4;
  let next = 0;
  let stopped = false;
  const slice = () => {
    if (stopped) return;
    const deadline = now() + sliceMs;
    while (next < items.length) {
      make(items[next++]);
      if (now() >= deadline) break;
    }
    if (next < items.length) schedule(slice);
  };
  schedule(slice);
  return () => (stopped = true);
}

/**
 * Makes the search texts of these entries a few milliseconds at a time on
 * later turns, so the first keystroke finds them made. Answers a function
 * that stops the work.
 */
export function prepareSearchTexts(entries: readonly Listed[], env: PrepareEnv = {}): () => void {
  // The texts by place come last, in a turn of their own.
  let left = entries.length;
  let stopped = false;
  const done = () =>
    (env.schedule ?? nextTask)(() => {
      if (stopped) return;
      searchTextsByPlace.of(entries);
      groupKeysByPlace.of(entries);
    });
  if (left === 0) done();
  const stop = inSlices(
    entries,
    (e) => {
      searchTextOf(e);
      if (--left === 0) done();
    },
    env,
  );
  return () => {
    stopped = true;
    stop();
  };
}

/** Whether the entry's search text is made (tests). */
export function hasSearchText(entry: Listed): boolean {
  return searchTexts.has(entry);
}

/** The query as the test uses it: trimmed and lower-cased, and its digits. */
export interface PreparedQuery {
  q: string;
  digits: string;
}

export function prepareQuery(query: string): PreparedQuery {
  const q = query.trim().toLowerCase();
  return { q, digits: q.replace(/\D/g, '') };
}

/** The query test with the query prepared once, for loops over many entries. */
export function matchesPrepared(entry: Listed, { q, digits }: PreparedQuery): boolean {
  if (q === '') return true;
  const s = searchTextOf(entry);
  if (q.includes(SEP) ? searchedFields(entry).some((f) => f.includes(q)) : s.joined.includes(q)) return true;
  return s.digits !== null && digits !== '' && s.digits.includes(digits);
}

/**
 * The entries matching the prepared query, in one tight loop, with their
 * places in `source`: `from` holds the place there of each of `entries`
 * (null: `entries` is the source). The source's texts by place are read once
 * they are made.
 */
function matchingQuery<E extends Listed>(
  source: readonly E[],
  entries: readonly E[],
  from: readonly number[] | null,
  prepared: PreparedQuery,
): Taken<E> {
  const { q, digits } = prepared;
  const out: E[] = [];
  const at: number[] = [];
  const sep = q.includes(SEP);
  const texts = searchTextsByPlace.kept(source);
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i];
    const p = from === null ? i : from[i];
    let hit: boolean;
    if (q === '') hit = true;
    else if (sep) hit = matchesPrepared(e, prepared);
    else {
      const s = texts !== null ? texts[p] : searchTextOf(e);
      hit = s.joined.includes(q) || (s.digits !== null && digits !== '' && s.digits.includes(digits));
    }
    if (hit) {
      out.push(e);
      at.push(p);
    }
  }
  return { out, at };
}

export function entryMatchesQuery(entry: Listed, query: string): boolean {
  return matchesPrepared(entry, prepareQuery(query));
}

export type ListView = 'all' | 'fav' | 'weak';
/** null: every category; "none": entries without one; else a category id. */
export type CategoryFilter = string | null;

export interface ListFilter {
  view: ListView;
  category: CategoryFilter;
  query: string;
}

/**
 * A longer query finds a subset of what a shorter one inside it found: the
 * text test needs the shorter text, and the digits test the shorter digits
 * (unless the shorter query had none and so found no card by its digits).
 */
function narrows(from: PreparedQuery, to: PreparedQuery): boolean {
  return to.q.includes(from.q) && (from.digits !== '' || to.digits === '');
}

interface FilterRun<E> extends Taken<E> {
  prepared: PreparedQuery | null;
}

/** Whether the view and category keep the entry, before the query. */
function inView(e: Listed, view: ListView, category: CategoryFilter): boolean {
  if (view === 'fav' && e.fav !== true) return false;
  if (view === 'weak' && (!e.password || e.strength === 'good')) return false;
  return category === 'none' ? e.cat === null || e.cat === undefined : category === null || e.cat === category;
}

// Per list, the last result of each view and category: typing on narrows it,
// and going back to a view finds it made. The list the store makes for a pin
// or an edit takes the last list's result and tests only the replaced records.
const filterRuns = new WeakMap<readonly object[], Map<string, FilterRun<unknown>>>();
const lastFiltered = new LastList<readonly object[]>();

function carriedRun<E extends Listed>(entries: readonly E[], slot: string, view: ListView, category: CategoryFilter): FilterRun<E> | null {
  const prev = lastFiltered.get() as readonly E[] | undefined;
  const last = prev && prev !== entries ? (filterRuns.get(prev)?.get(slot) as FilterRun<E> | undefined) : undefined;
  if (!prev || !last) return null;
  const { prepared } = last;
  const patched = patchTaken(prev, entries, last, (e) => inView(e, view, category) && (prepared === null || matchesPrepared(e, prepared)));
  return patched && { ...patched, prepared };
}

export function filterEntries<E extends Listed>(entries: readonly E[], { view, category, query }: ListFilter): readonly E[] {
  // Blanks count as a query here: the list keeps everything and still offers "clear".
  const prepared = query === '' ? null : prepareQuery(query);
  const whole = view === 'all' && category === null;
  if (whole && prepared === null) {
    lastFiltered.set(entries);
    return entries;
  }
  let runs = filterRuns.get(entries);
  if (!runs) filterRuns.set(entries, (runs = new Map()));
  // View names hold no blank.
  const slot = category === null ? view : `${view} ${category}`;
  const last = (runs.get(slot) as FilterRun<E> | undefined) ?? carriedRun(entries, slot, view, category);
  lastFiltered.set(entries);
  let run: Taken<E>;
  if (last && (last.prepared?.q ?? null) === (prepared?.q ?? null)) {
    runs.set(slot, last);
    noteTaken(entries, last);
    return last.out;
  }
  if (last && prepared !== null && (last.prepared === null || narrows(last.prepared, prepared))) {
    run = matchingQuery(entries, last.out, last.at, prepared);
  } else if (whole) {
    run = matchingQuery(entries, entries, null, prepared ?? prepareQuery(''));
  } else {
    const kept: E[] = [];
    const at: number[] = [];
    for (let i = 0; i < entries.length; i++) {
      if (!inView(entries[i], view, category)) continue;
      kept.push(entries[i]);
      at.push(i);
    }
    run = prepared === null ? { out: kept, at } : matchingQuery(entries, kept, at, prepared);
  }
  runs.set(slot, { ...run, prepared });
  noteTaken(entries, run);
  return run.out;
}

/** Records (entries or notes) without a category. */
export function uncategorisedCount(records: readonly { readonly cat?: string | null }[]): number {
  let n = 0;
  for (const r of records) if (r.cat === null || r.cat === undefined) n++;
  return n;
}

/** The first character of the name, upper-cased by the default Unicode mapping; "?" for an empty name. */
export function groupKey(name: string | null | undefined): string {
  const first = text(name).codePointAt(0);
  return first === undefined ? '?' : String.fromCodePoint(first).toUpperCase();
}

export interface EntryGroup<E> {
  key: string;
  entries: readonly E[];
}

// One collator for the page: building one per comparison costs more than the sort.
const collator = new Intl.Collator();

// Each record's key, made once: records are replaced, never changed.
const groupKeys = new WeakMap<object, string>();

type Named = Pick<Listed, 'name'>;

function keyOf(e: Named): string {
  let key = groupKeys.get(e);
  if (key === undefined) {
    key = groupKey(e.name);
    groupKeys.set(e, key);
  }
  return key;
}

// Each list's group keys by place, made with its search texts: a filtered
// list is grouped through the places it was taken from.
const groupKeysByPlace = new PerPlace<Named, string>(keyOf);

/** Makes the list's group keys by place (between frames, after its search texts). */
export function keepGroupKeys(list: readonly Named[]): void {
  groupKeysByPlace.of(list);
}

function buildGroups<E extends Listed>(list: readonly E[]): EntryGroup<E>[] {
  const groups = new Map<string, E[]>();
  const from = sourceOf(list);
  const keys = groupKeysByPlace.kept((from?.source ?? list) as readonly Named[]);
  for (let i = 0; i < list.length; i++) {
    const e = list[i];
    const key = keys === null ? keyOf(e) : keys[from === null ? i : from.at[i]];
    const members = groups.get(key);
    if (members) members.push(e);
    else groups.set(key, [e]);
  }
  return [...groups].map(([key, entries]) => ({ key, entries })).sort((a, b) => collator.compare(a.key, b.key));
}

/**
 * The groups of `list` made from those of `prev` when `list` only replaces a
 * few records of it by records of the same key (an edit, a pin): the other
 * groups stay the same objects. Null when it does more.
 */
function patchGroups<E extends Listed>(prev: readonly E[], before: readonly EntryGroup<E>[], list: readonly E[]): EntryGroup<E>[] | null {
  const at = replacedAt(prev, list);
  if (at === null) return null;
  const byKey = new Map(before.map((g, i) => [g.key, i]));
  const copies = new Map<number, E[]>();
  for (const i of at) {
    const key = keyOf(prev[i]);
    const g = byKey.get(key);
    if (g === undefined || keyOf(list[i]) !== key) return null;
    let members = copies.get(g);
    if (!members) copies.set(g, (members = [...before[g].entries]));
    const j = members.indexOf(prev[i]);
    // A record listed twice: which place is meant is not known here.
    if (j < 0 || members.indexOf(prev[i], j + 1) >= 0) return null;
    members[j] = list[i];
  }
  return before.map((g, i) => {
    const members = copies.get(i);
    return members ? { key: g.key, entries: members } : g;
  });
}

const groupings = new WeakMap<readonly object[], readonly EntryGroup<unknown>[]>();
const lastGrouped = new LastList<readonly object[]>();

/**
 * Groups in collation order of their keys; within a group the list's own
 * order. Kept per list, and made from the last list's groups when only a few
 * records were replaced.
 */
export function groupEntries<E extends Listed>(list: readonly E[]): readonly EntryGroup<E>[] {
  let groups = groupings.get(list) as readonly EntryGroup<E>[] | undefined;
  if (!groups) {
    const prev = lastGrouped.get() as readonly E[] | undefined;
    const before = prev && (groupings.get(prev) as readonly EntryGroup<E>[] | undefined);
    groups = (prev && before && patchGroups(prev, before, list)) || buildGroups(list);
    groupings.set(list, groups);
  }
  lastGrouped.set(list);
  return groups;
}

export const indexLetters: readonly string[] = Array.from({ length: 26 }, (_, i) => String.fromCharCode(65 + i));
