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
