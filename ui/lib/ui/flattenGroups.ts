// A grouped list seen as one run of rows: the order the keys walk, each row's
// place in it, and where each group starts.
//
// A row's place is looked up by a walk over the run, not a map of every id:
// the column asks for one or two places per change, and a map of ten
// thousand ids would cost more than all of those walks.

export interface FlatGroups<T> {
  flat: T[];
  starts: number[];
  indexOf: { get(id: string): number | undefined };
}

export function flattenGroups<G, T extends { id: string }>(groups: readonly G[], items: (group: G) => readonly T[]): FlatGroups<T> {
  const flat: T[] = [];
  const starts: number[] = [];
  for (const g of groups) {
    starts.push(flat.length);
    for (const item of items(g)) flat.push(item);
  }
  let lastId: string | null = null;
  let lastAt: number | undefined;
  const get = (id: string): number | undefined => {
    if (id === lastId) return lastAt;
    lastId = id;
    lastAt = undefined;
    for (let i = 0; i < flat.length; i++) {
      if (flat[i].id === id) {
        lastAt = i;
        break;
      }
    }
    return lastAt;
  };
  return { flat, starts, indexOf: { get } };
}
