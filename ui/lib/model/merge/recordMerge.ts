// The merged entry and note lists built from the user's decisions.

import { isRecord, listOf, text, type Fields } from './diffInput';
import { localIdGroups } from './localIndex';
import {
  noDate,
  type Added,
  type AnyRecord,
  type Diff,
  type EntryDiff,
  type ListInput,
  type MergeChoices,
  type Modified,
  type NoteDiff,
  type Removed,
  type StoredEntry,
  type StoredNote,
} from './diffTypes';

/** The largest distance from the epoch, in milliseconds, that a `Date` can hold. */
const maxTime = 8.64e15;

/**
 * The date for a copy's name. A time the platform refuses (not a number, NaN,
 * beyond the range of `Date`) never reaches `formatDate`, and a throwing
 * `formatDate` gives the same "—".
 */
function dateText(used: unknown, formatDate: (ms: number) => string): string {
  if (typeof used !== 'number' || !Number.isFinite(used) || Math.abs(used) > maxTime) return noDate;
  try {
    const text = formatDate(used);
    return typeof text === 'string' ? text : noDate;
  } catch {
    return noDate;
  }
}

interface MergeRules {
  /** The field that carries a record's name. */
  label: 'name' | 'title';
  /** Whether every record taken from the other side gets a new id. */
  freshRemote: boolean;
}

function recordAt<R extends AnyRecord>(list: readonly R[], index: number, id: string): R | null {
  const r = list[index];
  return isRecord(r) && r.id === id ? r : null;
}

function mergeLists<R extends AnyRecord>(
  localIn: ListInput<R>,
  remoteIn: ListInput<R>,
  diff: Diff<Added, Removed, Modified>,
  choices: MergeChoices,
  formatDate: (ms: number) => string,
  newId: () => string,
  rules: MergeRules,
): R[] {
  const local = listOf(localIn);
  const remote = listOf(remoteIn);
  const records: R[] = [];
  /** The dated name or title of each "both" copy, by its place in the result. */
  const labels = new Map<number, string>();
  // Where each input record sits in the result, for those that may keep their id.
  const localPlace = new Int32Array(local.length).fill(-1);
  const remotePlace = new Int32Array(remote.length).fill(-1);
  const placeLocal = (i: number) => {
    localPlace[i] = records.length;
    records.push(local[i]);
  };
  const placeRemote = (j: number) => {
    if (!rules.freshRemote) remotePlace[j] = records.length;
    records.push(remote[j]);
  };
  // Local positions an item stands for; the rest are the equal pairs' local side.
  const decided = new Uint8Array(local.length);

  for (const item of diff.added) {
    const r = recordAt(remote, item.remoteIndex, item.remoteId);
    if (r !== null && !choices.addedDrop.has(item.key)) placeRemote(item.remoteIndex);
  }
  for (const item of diff.removed) {
    if (recordAt(local, item.localIndex, item.localId) === null) continue;
    decided[item.localIndex] = 1;
    if (!choices.removedDrop.has(item.key)) placeLocal(item.localIndex);
  }
  for (const item of diff.modified) {
    const l = recordAt(local, item.localIndex, item.localId);
    const r = recordAt(remote, item.remoteIndex, item.remoteId);
    if (l === null || r === null) continue;
    decided[item.localIndex] = 1;
    const choice = choices.modifiedChoice.get(item.key);
    if (choice === 'device') placeLocal(item.localIndex);
    else if (choice === 'drive') placeRemote(item.remoteIndex);
    else {
      const fields = r as unknown as Fields;
      placeLocal(item.localIndex);
      labels.set(records.length, `${text(fields[rules.label])} (${dateText(fields.used, formatDate)})`);
      records.push(r);
    }
  }
  for (let i = 0; i < local.length; i++) {
    if (decided[i] === 0 && isRecord(local[i])) placeLocal(i);
  }

  // Every id once. This device's records claim theirs first, in their list's
  // order (a record open on this device keeps its id; of twins, the first),
  // then the other side's in theirs; a record whose id is taken, and every
  // copy, gets a new one. This device's ids are looked up in its list's kept
  // groups; only the other side's claims are keyed here.
  const { byKey, start, members, groupOf } = localIdGroups(local, rules.label);
  const keeps = new Uint8Array(records.length);
  /** The first placed record of a local id group, or -1. */
  const placedOf = (g: number): number => {
    for (let k = start[g]; k < start[g + 1]; k++) if (localPlace[members[k]] >= 0) return members[k];
    return -1;
  };
  for (let i = 0; i < local.length; i++) {
    const at = localPlace[i];
    if (at >= 0 && placedOf(groupOf[i]) === i) keeps[at] = 1;
  }
  const claimed = new Set<unknown>();
  const taken = (id: unknown): boolean => {
    if (claimed.has(id)) return true;
    const g = byKey.get(id);
    return g !== undefined && placedOf(g) >= 0;
  };
  for (const at of remotePlace) {
    if (at < 0) continue;
    const id = records[at].id;
    if (!taken(id)) keeps[at] = 1;
    claimed.add(id);
  }
  const merged: R[] = new Array(records.length);
  for (let i = 0; i < records.length; i++) {
    const record = records[i];
    // A copy is never placed, so it never keeps an id.
    if (keeps[i] === 1) {
      merged[i] = record;
      continue;
    }
    const label = labels.get(i);
    let id: string;
    do id = newId();
    while (taken(id));
    claimed.add(id);
    merged[i] = (label === undefined ? { ...record, id } : { ...record, id, [rules.label]: label }) as R;
  }
  return merged;
}

/**
 * The merged entry list from the decisions, in this order: the added entries
 * brought in, the removed ones kept, each modified pair's chosen version (for
 * "both" the local entry, then the other side's under a new id and a dated
 * name), then the equal pairs in their local version. `diff` must be the diff
 * of these same two lists.
 */
export function mergeEntries(
  local: ListInput<StoredEntry>,
  remote: ListInput<StoredEntry>,
  diff: EntryDiff,
  choices: MergeChoices,
  formatDate: (ms: number) => string,
  newId: () => string,
): StoredEntry[] {
  return mergeLists(local, remote, diff, choices, formatDate, newId, { label: 'name', freshRemote: false });
}

/** As `mergeEntries`, for notes; every note taken from the other side gets a new id. */
export function mergeNotes(
  local: ListInput<StoredNote>,
  remote: ListInput<StoredNote>,
  diff: NoteDiff,
  choices: MergeChoices,
  formatDate: (ms: number) => string,
  newId: () => string,
): StoredNote[] {
  return mergeLists(local, remote, diff, choices, formatDate, newId, { label: 'title', freshRemote: true });
}
