// A grouped list seen as one run of rows: the order the keys walk, each row's
// place in it, and where each group starts.
//
// The run is not copied out of the groups: a pin or a keystroke makes new
// groups, and a copy of ten thousand rows for each would cost more than the
// few rows the keys and the window ask for. A row is found by its group's
// start, and a row's place by a walk over the groups (one or two per change).

export interface FlatGroups<T> {
  /** The rows of every group. */
  length: number;
  /** The row at this place counted across all groups; undefined outside the run. */
  at(index: number): T | undefined;
  starts: number[];
  indexOf: { get(id: string): number | undefined };
}

export function flattenGroups<G, T extends { id: string }>(groups: readonly G[], items: (group: G) => readonly T[]): FlatGroups<T> {
  const lists = groups.map(items);
  const starts: number[] = [];
  let length = 0;
  for (const list of lists) {
    starts.push(length);
    length += list.length;
  }
  // The last group starting at or before the place: the one that holds it.
  const groupOf = (index: number): number => {
    let lo = 0;
    let hi = starts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (starts[mid] <= index) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  const at = (index: number): T | undefined => {
    if (!Number.isInteger(index) || index < 0 || index >= length) return undefined;
    const g = groupOf(index);
    return lists[g][index - starts[g]];
  };
  let lastId: string | null = null;
  let lastAt: number | undefined;
  const get = (id: string): number | undefined => {
    if (id === lastId) return lastAt;
    lastId = id;
    lastAt = undefined;
    for (let g = 0; g < lists.length && lastAt === undefined; g++) {
      const list = lists[g];
      for (let i = 0; i < list.length; i++) {
        if (list[i].id === id) {
          lastAt = starts[g] + i;
          break;
        }
      }
    }
    return lastAt;
  };
  return { length, at, starts, indexOf: { get } };
}
