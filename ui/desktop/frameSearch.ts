// The desktop frame's entry search: the records' search texts, made between
// frames, and the entries a view shows for a query. At ten thousand entries a
// keystroke reads the list's texts by place, a longer query filters the last
// result, and the list the store makes for a pin or an edit tests only its
// replaced records.

import { LastList, noteTaken, patchTaken, PerPlace, replacedAt, type Taken } from '../lib/model/listMemo';
import { inSlices, keepGroupKeys, type PrepareEnv } from '../lib/model/entrySearch';
import { nextTask } from '../lib/platform/nextTask';
import { CATEGORY_PREFIX, hasNoCat, needsReview, recentIds, type FrameEntry, type FrameView } from './frame';

// Lower-cased name, user and url per record object; records are replaced on
// every edit, never changed, so a kept text cannot go stale.
const SEP = '\u0000';
const lowered = new WeakMap<object, string>();

function loweredFields(entry: FrameEntry): string {
  let text = lowered.get(entry);
  if (text === undefined) {
    text = [entry.name ?? '', entry.user ?? '', entry.url ?? ''].map((f) => f.toLowerCase()).join(SEP);
    lowered.set(entry, text);
  }
  return text;
}

// Each list's search texts by place, so a keystroke reads an array.
const frameTexts = new PerPlace<FrameEntry, string>(loweredFields);

// Lists whose every search text is made. The list the store makes from one of
// them for a pin or an edit needs only its replaced records' texts: walking the
// other ten thousand to find theirs made would hold up the frames after it.
const preparedLists = new WeakSet<readonly FrameEntry[]>();
const lastPrepared = new LastList<readonly FrameEntry[]>();

/**
 * Makes the column's search texts between frames, and then the list's texts
 * by place, so the first keystroke does not make or look up ten thousand.
 */
export function prepareFrameTexts(entries: readonly FrameEntry[], env?: PrepareEnv): () => void {
  const prev = lastPrepared.get();
  lastPrepared.set(entries);
  const at = prev !== undefined && preparedLists.has(prev) ? replacedAt(prev, entries) : null;
  const todo = at === null ? entries : at.map((i) => entries[i]);
  let stopped = false;
  // The texts by place come last, in a turn of their own.
  const done = () => {
    preparedLists.add(entries);
    (env?.schedule ?? nextTask)(() => {
      if (stopped) return;
      frameTexts.of(entries);
      keepGroupKeys(entries);
    });
  };
  let left = todo.length;
  if (left === 0) done();
  const stop =
    left === 0
      ? () => {}
      : inSlices(
          todo,
          (e) => {
            loweredFields(e);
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
export function hasFrameText(entry: FrameEntry): boolean {
  return lowered.has(entry);
}

function matchesLowered(entry: FrameEntry, q: string): boolean {
  const text = loweredFields(entry);
  // A query holding the separator could straddle two fields: test them one by one.
  if (q.includes(SEP)) return text.split(SEP).some((f) => f.includes(q));
  return text.includes(q);
}

/** The query, lower-cased and not trimmed, is part of the name, user name or address. */
export function entryMatchesFrameQuery(entry: FrameEntry, query: string): boolean {
  return query === '' || matchesLowered(entry, query.toLowerCase());
}

/**
 * The entries `keep` takes (every one when null) that match the lower-cased
 * query, with their places in `source`: `from` holds the place there of each
 * of `entries` (null: `entries` is the source). One tight loop over the
 * source's texts by place once they are made.
 */
function matching<E extends FrameEntry>(
  source: readonly E[],
  entries: readonly E[],
  from: readonly number[] | null,
  keep: ((e: E) => boolean) | null,
  q: string,
): Taken<E> {
  const out: E[] = [];
  const at: number[] = [];
  const texts = frameTexts.kept(source);
  const sep = q.includes(SEP);
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i];
    if (keep !== null && !keep(e)) continue;
    const p = from === null ? i : from[i];
    if (q !== '' && (sep ? !matchesLowered(e, q) : !(texts !== null ? texts[p] : loweredFields(e)).includes(q))) continue;
    out.push(e);
    at.push(p);
  }
  return { out, at };
}

const isFilteredView = (view: FrameView) => view === 'fav' || view === 'weak' || view === 'recent' || view.startsWith(CATEGORY_PREFIX);

/** What a view keeps before the query; null for every entry. */
function viewKeep<E extends FrameEntry>(entries: readonly E[], view: FrameView, recent?: ReadonlySet<string>): ((e: E) => boolean) | null {
  if (view === 'fav') return (e) => e.fav === true;
  if (view === 'weak') return needsReview;
  if (view === 'recent') {
    const ids = recent ?? recentIds(entries);
    return (e) => ids.has(e.id);
  }
  if (view === 'category:none') return hasNoCat;
  if (view.startsWith(CATEGORY_PREFIX)) {
    const id = view.slice(CATEGORY_PREFIX.length);
    return (e) => e.cat === id;
  }
  return null;
}

type ViewRun = Taken<FrameEntry> & { q: string };

// Per list of entries, the last result of each view with its lower-cased
// query: a longer query inside it filters that result, and going back to a
// view finds it made. Held by the list, so they go with it. The list the
// store makes for a pin or an edit takes the last list's result of the view
// and tests only the replaced records.
const viewRuns = new WeakMap<readonly FrameEntry[], Map<FrameView, ViewRun>>();
const lastViewed = new LastList<readonly FrameEntry[]>();

/** The last list's run of the view patched for `entries`; recent follows the use times of all records, so it is not. */
function carriedRun<E extends FrameEntry>(entries: readonly E[], view: FrameView): ViewRun | null {
  const prev = lastViewed.get();
  const last = prev && prev !== entries && view !== 'recent' ? viewRuns.get(prev)?.get(view) : undefined;
  if (!prev || !last) return null;
  const keep = viewKeep(entries, view);
  const q = last.q;
  const patched = patchTaken(
    prev,
    entries as readonly FrameEntry[],
    last,
    (e) => (keep === null || keep(e as E)) && (q === '' || matchesLowered(e, q)),
  );
  return patched && { ...patched, q };
}

/**
 * The entries of a view, in stored order, filtered by the query. `recent` is
 * the set of `recentIds`, passed in when the caller already has it.
 */
export function entriesOfView<E extends FrameEntry>(
  entries: readonly E[],
  view: FrameView,
  query: string,
  recent?: ReadonlySet<string>,
): readonly E[] {
  if (query === '' && !isFilteredView(view)) return entries;
  const q = query.toLowerCase();
  let runs = viewRuns.get(entries);
  if (!runs) viewRuns.set(entries, (runs = new Map()));
  const last = runs.get(view) ?? carriedRun(entries, view) ?? undefined;
  lastViewed.set(entries);
  if (last?.q === q) {
    runs.set(view, last);
    noteTaken(entries, last);
    return last.out as readonly E[];
  }
  let run: Taken<E>;
  // A longer query inside the last one filters its result.
  if (last && q.includes(last.q)) {
    run = matching(entries, last.out as readonly E[], last.at, null, q);
  } else {
    run = matching(entries, entries, null, viewKeep(entries, view, recent), q);
  }
  runs.set(view, { ...run, q });
  noteTaken(entries, run);
  return run.out;
}
