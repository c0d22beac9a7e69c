// What pairing and merging need to know about this device's list, kept per
// list. The store replaces its list on every change and hands out the same
// list until then, so the diff the wizard shows, every diff after it and the
// merge at the end read the list's keys and groups instead of keying ten
// thousand records again. The other side is read afresh on every call.
//
// An index is checked against its list on every use (same length, and at
// every position the same record with the same id and name), so a list or a
// record changed in place is indexed again, never read through stale keys.
// Indexes are kept in a WeakMap keyed by their list: a dropped list takes its
// index with it.

import { isRecord, matchKey, type Fields } from './diffInput';
import type { AnyRecord } from './diffTypes';

/** A list's records in groups of one key each, group numbers in order of first appearance. */
export interface Groups {
  /** The group of each key. */
  byKey: Map<unknown, number>;
  /** By name only: the group of each name as written, so a name written alike needs no trimming and lower-casing. */
  byText: Map<string, number> | null;
  /** Group g's positions, in list order: `members[start[g]]` up to `members[start[g + 1]]`. */
  start: Int32Array;
  members: Int32Array;
  /** Each position's group; -1 where there is none (not a record, an empty name). */
  groupOf: Int32Array;
  /** Each position's place within its group. */
  seen: Uint32Array;
  /** Whether every key is a text. */
  textKeys: boolean;
}

interface Index {
  records: unknown[];
  ids: unknown[];
  labels: unknown[];
  byId: Groups | null;
  byName: Groups | null;
  /** For each position, how many records before it carry the same id as text. */
  idSeen: Uint32Array | null;
}

const indexes = new WeakMap<readonly unknown[], { label: string; index: Index }[]>();

function fresh(list: readonly unknown[], label: string): Index {
  const ids = new Array<unknown>(list.length);
  const labels = new Array<unknown>(list.length);
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    if (isRecord(r)) {
      ids[i] = (r as AnyRecord).id;
      labels[i] = (r as Fields)[label];
    }
  }
  return { records: list.slice(), ids, labels, byId: null, byName: null, idSeen: null };
}

/** Whether the list still holds what the index was made from. */
function holds(index: Index, list: readonly unknown[], label: string): boolean {
  const { records, ids, labels } = index;
  if (records.length !== list.length) return false;
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    if (r !== records[i]) return false;
    if (isRecord(r) && ((r as AnyRecord).id !== ids[i] || (r as Fields)[label] !== labels[i])) return false;
  }
  return true;
}

function indexOf(list: readonly unknown[], label: string): Index {
  let kept = indexes.get(list);
  const at = kept?.find((k) => k.label === label);
  if (at && holds(at.index, list, label)) return at.index;
  const index = fresh(list, label);
  if (!kept) indexes.set(list, (kept = []));
  if (at) at.index = index;
  else kept.push({ label, index });
  return index;
}

/** Groups from each position's group number and the number of groups. */
function grouped(byKey: Map<unknown, number>, byText: Map<string, number> | null, groupOf: Int32Array, textKeys: boolean): Groups {
  const count = byKey.size;
  const seen = new Uint32Array(groupOf.length);
  const sizes = new Uint32Array(count);
  for (let i = 0; i < groupOf.length; i++) {
    const g = groupOf[i];
    if (g >= 0) seen[i] = sizes[g]++;
  }
  const start = new Int32Array(count + 1);
  for (let g = 0; g < count; g++) start[g + 1] = start[g] + sizes[g];
  const members = new Int32Array(start[count]);
  for (let i = 0; i < groupOf.length; i++) {
    const g = groupOf[i];
    if (g >= 0) members[start[g] + seen[i]] = i;
  }
  return { byKey, byText, start, members, groupOf, seen, textKeys };
}

function idGroups(index: Index): Groups {
  const { ids, records } = index;
  const byKey = new Map<unknown, number>();
  const groupOf = new Int32Array(records.length).fill(-1);
  let textKeys = true;
  for (let i = 0; i < records.length; i++) {
    if (!isRecord(records[i])) continue;
    const id = ids[i];
    if (typeof id !== 'string') textKeys = false;
    let g = byKey.get(id);
    if (g === undefined) byKey.set(id, (g = byKey.size));
    groupOf[i] = g;
  }
  return grouped(byKey, null, groupOf, textKeys);
}

function nameGroups(index: Index): Groups {
  const { labels, records } = index;
  const byKey = new Map<unknown, number>();
  const byText = new Map<string, number>();
  const groupOf = new Int32Array(records.length).fill(-1);
  for (let i = 0; i < records.length; i++) {
    if (!isRecord(records[i])) continue;
    const name = labels[i];
    let g = typeof name === 'string' ? byText.get(name) : undefined;
    if (g === undefined) {
      const key = matchKey(name);
      // An empty name has no group, so nothing pairs by it.
      if (key === '') continue;
      g = byKey.get(key);
      if (g === undefined) byKey.set(key, (g = byKey.size));
      if (typeof name === 'string') byText.set(name, g);
    }
    groupOf[i] = g;
  }
  return grouped(byKey, byText, groupOf, true);
}

/** This device's records grouped by id (`label` names the field the index checks besides the id). */
export function localIdGroups(list: readonly unknown[], label: string): Groups {
  const index = indexOf(list, label);
  return (index.byId ??= idGroups(index));
}

/** This device's records grouped by their name key (`label` names the field). */
export function localNameGroups(list: readonly unknown[], label: string): Groups {
  const index = indexOf(list, label);
  return (index.byName ??= nameGroups(index));
}

/** For each position of this device's list, how many records before it carry the same id as text. */
export function localIdSeen(list: readonly unknown[], label: string): Uint32Array {
  const index = indexOf(list, label);
  if (index.idSeen) return index.idSeen;
  // Where every id is a text, the id groups count the same; the merge wants them anyway.
  const byId = (index.byId ??= idGroups(index));
  return (index.idSeen = byId.textKeys ? byId.seen : idSeen(index.records));
}

/**
 * For each position, how many records before it carry the same id as text, so
 * that no two items of a side share a key even where ids of other types read
 * alike (1 and "1", none and "undefined").
 */
export function idSeen(list: readonly unknown[]): Uint32Array {
  const seen = new Uint32Array(list.length);
  const counts = new Map<string, number>();
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    if (!isRecord(r)) continue;
    const id = String((r as AnyRecord).id);
    const n = counts.get(id) ?? 0;
    seen[i] = n;
    counts.set(id, n + 1);
  }
  return seen;
}

/**
 * As `idSeen`, but right only at the positions `skip` marks with 0 (the
 * others may read anything): only the ids of those records are keyed.
 */
export function idSeenAt(list: readonly unknown[], skip: Uint8Array): Uint32Array {
  const seen = new Uint32Array(list.length);
  const counts = new Map<string, number>();
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    if (isRecord(r) && skip[i] === 0) counts.set(String((r as AnyRecord).id), 0);
  }
  if (counts.size === 0) return seen;
  for (let i = 0; i < list.length; i++) {
    const r = list[i];
    if (!isRecord(r)) continue;
    const id = String((r as AnyRecord).id);
    const n = counts.get(id);
    if (n === undefined) continue;
    seen[i] = n;
    counts.set(id, n + 1);
  }
  return seen;
}
