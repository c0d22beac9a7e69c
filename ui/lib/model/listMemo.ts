// What the list derivations (letter groups, counts, filtered views) share to
// follow a change of one record without a pass over every record: the
// positions two lists differ at, and the last list a derivation saw.
//
// The store replaces a list on every change and keeps the records it did not
// touch as the same objects, so an edit or a pin shows as one replaced
// position. Derived results are kept in WeakMaps keyed by their source list
// and the last list is held weakly, so nothing here keeps a locked vault's
// records alive.

/** How many replaced positions are followed one by one; more means a pass over the list. */
export const PATCH_LIMIT = 16;

// What the store replaced when it made a list from another: each derivation
// that follows a pin would otherwise compare both lists in full, one pass of
// ten thousand places each. The older list is held weakly, so a chain of
// lists does not keep every earlier one alive.
const replacements = new WeakMap<readonly unknown[], { old: WeakRef<readonly unknown[]>; at: readonly number[] }>();

/**
 * Notes that `next` is `old` with the objects at these positions replaced and
 * nothing else changed; the caller made `next` so and never changes either.
 */
export function noteReplaced(old: readonly unknown[], next: readonly unknown[], at: readonly number[]): void {
  replacements.set(next, { old: new WeakRef(old), at: [...at] });
}

/** The positions noted for `next` made from `old`; null when none were noted for that pair. */
export function notedReplacements(old: readonly unknown[], next: readonly unknown[]): number[] | null {
  const noted = replacements.get(next);
  return noted && noted.old.deref() === old ? [...noted.at] : null;
}

/**
 * The positions at which `next` holds another object than `old`, when both
 * are as long and at most `limit` positions differ; null otherwise.
 */
export function replacedAt(old: readonly unknown[], next: readonly unknown[], limit = PATCH_LIMIT): number[] | null {
  if (old.length !== next.length) return null;
  const noted = notedReplacements(old, next);
  if (noted) return noted.length <= limit ? noted : null;
  const at: number[] = [];
  for (let i = 0; i < next.length; i++) {
    if (old[i] !== next[i]) {
      if (at.length === limit) return null;
      at.push(i);
    }
  }
  return at;
}

/** The last source list of a derivation, held weakly. */
export class LastList<L extends object> {
  #ref: WeakRef<L> | null = null;

  get(): L | undefined {
    return this.#ref?.deref();
  }

  set(list: L): void {
    if (this.#ref?.deref() !== list) this.#ref = new WeakRef(list);
  }
}

/** Records a filter took from a source list, in order, and the place in the source of each. */
export interface Taken<E> {
  readonly out: readonly E[];
  readonly at: readonly number[];
}

/** The first index of the ascending `at` holding `p` or more. */
function firstAtLeast(at: readonly number[], p: number): number {
  let lo = 0;
  let hi = at.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (at[mid] < p) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * What `keep` takes from `next`, made from what it took from `prev` when
 * `next` only replaces a few of its records: the replaced places are tested,
 * no other record is read. Null when `next` does more. When no taken record
 * changes the answer is `taken` itself; when only taken records were replaced
 * by taken ones, the change is noted for the derivations that follow it.
 */
export function patchTaken<E>(prev: readonly E[], next: readonly E[], taken: Taken<E>, keep: (e: E) => boolean): Taken<E> | null {
  const replaced = replacedAt(prev, next);
  if (replaced === null) return null;
  let out: E[] | null = null;
  let at: number[] | null = null;
  const inPlace: number[] = [];
  let moved = false;
  for (const p of replaced.sort((a, b) => a - b)) {
    const i = firstAtLeast(at ?? taken.at, p);
    const had = (at ?? taken.at)[i] === p;
    const record = next[p];
    const takes = keep(record);
    if (!had && !takes) continue;
    out ??= taken.out.slice();
    at ??= taken.at.slice();
    if (had && takes) {
      out[i] = record;
      inPlace.push(i);
    } else if (had) {
      out.splice(i, 1);
      at.splice(i, 1);
      moved = true;
    } else {
      out.splice(i, 0, record);
      at.splice(i, 0, p);
      moved = true;
    }
  }
  if (out === null || at === null) return taken;
  if (!moved) noteReplaced(taken.out, out, inPlace);
  return { out, at };
}

/**
 * A value made from each record (its search text, its letter), kept per list
 * by place, so a loop over the list reads an array instead of looking each
 * record up. The list the store makes from another by replacing a few
 * records copies that list's values and makes the replaced places anew.
 */
export class PerPlace<R extends object, V> {
  readonly #made = new WeakMap<readonly R[], V[]>();
  readonly #last = new LastList<readonly R[]>();
  readonly #of: (record: R) => V;

  constructor(of: (record: R) => V) {
    this.#of = of;
  }

  /** The values of the list by place; made now unless already kept. */
  of(list: readonly R[]): readonly V[] {
    let values = this.#made.get(list);
    if (values) return values;
    const prev = this.#last.get();
    const before = prev && this.#made.get(prev);
    const at = prev && before ? replacedAt(prev, list) : null;
    if (before && at !== null) {
      values = before.slice();
      for (const i of at) values[i] = this.#of(list[i]);
    } else {
      values = list.map(this.#of);
    }
    this.#made.set(list, values);
    this.#last.set(list);
    return values;
  }

  /** The values of the list by place when kept; null otherwise (nothing is made). */
  kept(list: readonly R[]): readonly V[] | null {
    return this.#made.get(list) ?? null;
  }
}

// For a filtered list, the list it was taken from and the place there of each
// of its records: a derivation of the filtered list can read the source's
// values by place.
const takenFrom = new WeakMap<readonly unknown[], { source: readonly unknown[]; at: readonly number[] }>();

/** Notes that each record of `out` is the record of `source` at the place `at` names. */
export function noteTaken(source: readonly unknown[], taken: Taken<unknown>): void {
  if (taken.out !== source) takenFrom.set(taken.out, { source, at: taken.at });
}

/** The source and places noted for a filtered list; null when none were. */
export function sourceOf(list: readonly unknown[]): { source: readonly unknown[]; at: readonly number[] } | null {
  return takenFrom.get(list) ?? null;
}
