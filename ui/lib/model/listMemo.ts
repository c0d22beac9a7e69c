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

/**
 * The positions at which `next` holds another object than `old`, when both
 * are as long and at most `limit` positions differ; null otherwise.
 */
export function replacedAt(old: readonly unknown[], next: readonly unknown[], limit = PATCH_LIMIT): number[] | null {
  if (old.length !== next.length) return null;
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
