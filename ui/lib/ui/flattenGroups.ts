// A grouped list seen as one run of rows: the order the keys walk, each row's
// place in it, and where each group starts.

export interface FlatGroups<T> {
  flat: T[];
  starts: number[];
  indexOf: Map<string, number>;
}

export function flattenGroups<G, T extends { id: string }>(groups: readonly G[], items: (group: G) => readonly T[]): FlatGroups<T> {
  const flat: T[] = [];
  const starts: number[] = [];
  for (const g of groups) {
    starts.push(flat.length);
    for (const item of items(g)) flat.push(item);
  }
  return { flat, starts, indexOf: new Map(flat.map((item, i) => [item.id, i])) };
}
