// What the PDF dialog has ticked: sets of ids over the vault's records, which
// are always read back in vault order so a stale id never counts.

export type ExportGroup = 'entries' | 'notes';
export type ExpandedGroup = ExportGroup | 'none';

interface WithId {
  readonly id: string;
}

export interface ExportSelection {
  readonly entries: ReadonlySet<string>;
  readonly notes: ReadonlySet<string>;
  readonly expanded: ExpandedGroup;
}

/** The vault has nothing to export when it holds neither entries nor notes. */
export function vaultIsEmpty(entries: readonly unknown[], notes: readonly unknown[]): boolean {
  return entries.length === 0 && notes.length === 0;
}

/** Each opening starts over: every entry, no note, the entries group open. */
export function initialSelection(entries: readonly WithId[]): ExportSelection {
  return { entries: new Set(entries.map((e) => e.id)), notes: new Set(), expanded: 'entries' };
}

/** The records of `items` that are selected, in their own order. */
export function selectedOf<T extends WithId>(items: readonly T[], selected: ReadonlySet<string>): T[] {
  return items.filter((item) => selected.has(item.id));
}

export function selectedCount(items: readonly WithId[], selected: ReadonlySet<string>): number {
  let n = 0;
  for (const item of items) if (selected.has(item.id)) n++;
  return n;
}

export function allSelected(items: readonly WithId[], selected: ReadonlySet<string>): boolean {
  return items.length > 0 && selectedCount(items, selected) === items.length;
}

export function toggleId(selected: ReadonlySet<string>, id: string): Set<string> {
  const next = new Set(selected);
  if (next.has(id)) next.delete(id);
  else next.add(id);
  return next;
}

/** Select all, or deselect all when every item already is. */
export function toggleAll(items: readonly WithId[], selected: ReadonlySet<string>): Set<string> {
  return allSelected(items, selected) ? new Set() : new Set(items.map((i) => i.id));
}

/** One group open at a time: the open one folds, another opens in its place. */
export function toggleGroup(expanded: ExpandedGroup, group: ExportGroup): ExpandedGroup {
  return expanded === group ? 'none' : group;
}

export function hasSelection(selection: ExportSelection, entries: readonly WithId[], notes: readonly WithId[]): boolean {
  return selectedCount(entries, selection.entries) + selectedCount(notes, selection.notes) > 0;
}
