// The rules the vault store follows when it commits a merge: telling whether
// the Drive copy it previews once more is the one shown and whether what the
// user decided on still stands, and building the merged lists from the lists
// as they are now.
// Pure: nothing here keeps state or changes its inputs.

import type { DeepReadonly, VaultPayload, VaultSettings } from '../vault';
import { isObject, readableDrivePayload } from './drivePayload';
import type { MergeRequest, MergeSide } from './mergeRequest';
import type { Category, Entry, Note } from '../records';
import {
  diffEntries,
  diffNotes,
  mergeCategoryLists,
  mergeEntries,
  mergeNotes,
  type Diff,
  type ItemKey,
  type PairingMode,
} from './vaultDiff';

type StoredEntry = DeepReadonly<Entry>;
type StoredNote = DeepReadonly<Note>;
type StoredCategory = DeepReadonly<Category>;

/**
 * The same JSON value: objects compare key by key in any order, a key holding
 * `undefined` counts as absent (it is never sent), arrays compare in order.
 */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) {
    // NaN is written as null, so two NaNs are the same stored value.
    return typeof a === 'number' && typeof b === 'number' && Number.isNaN(a) && Number.isNaN(b);
  }
  if (Array.isArray(a) || Array.isArray(b)) {
    if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameValue(a[i], b[i])) return false;
    return true;
  }
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  const keys = (o: Record<string, unknown>) => Object.keys(o).filter((k) => o[k] !== undefined);
  const kx = keys(x);
  if (kx.length !== keys(y).length) return false;
  for (const k of kx) {
    if (!Object.prototype.hasOwnProperty.call(y, k) || !sameValue(x[k], y[k])) return false;
  }
  return true;
}

/** Whether two Drive payloads hold the same entries, notes, settings and password date. */
export function sameDrivePayload(a: unknown, b: unknown): boolean {
  const x = readableDrivePayload(a);
  const y = readableDrivePayload(b);
  if (x === null || y === null) return x === y;
  return (
    x.masterPasswordChangedAt === y.masterPasswordChangedAt &&
    sameValue(x.entries, y.entries) &&
    sameValue(x.notes, y.notes) &&
    sameValue(x.settings, y.settings)
  );
}

interface ItemRecords<T> {
  local: T | null;
  remote: T | null;
}

/** A diff of entries or of notes, as far as finding each item's records goes. */
type AnyDiff = Diff<
  { key: ItemKey; remoteIndex: number },
  { key: ItemKey; localIndex: number },
  { key: ItemKey; localIndex: number; remoteIndex: number }
>;

/** Each item of the diff by key, with the record of each side it stands for. */
function itemRecords<T>(diff: AnyDiff, local: readonly T[], remote: readonly T[]): Map<ItemKey, ItemRecords<T>> {
  const items = new Map<ItemKey, ItemRecords<T>>();
  for (const a of diff.added) items.set(a.key, { local: null, remote: remote[a.remoteIndex] });
  for (const r of diff.removed) items.set(r.key, { local: local[r.localIndex], remote: null });
  for (const m of diff.modified) items.set(m.key, { local: local[m.localIndex], remote: remote[m.remoteIndex] });
  return items;
}

const sameSide = (a: unknown, b: unknown) => (a === null || b === null ? a === b : sameValue(a, b));

/**
 * The keys the user decided on whose item is gone from `diff`, or whose record
 * on either side is no longer the one the user saw, in the order decided.
 */
export function changedDecisions<T>(
  side: Pick<MergeSide<T>, 'decidedOn'>,
  diff: AnyDiff,
  local: readonly T[],
  remote: readonly T[],
): ItemKey[] {
  if (side.decidedOn.size === 0) return [];
  const items = itemRecords(diff, local, remote);
  const changed: ItemKey[] = [];
  for (const [key, seen] of side.decidedOn) {
    const now = items.get(key);
    if (now === undefined || !sameSide(seen.local ?? null, now.local) || !sameSide(seen.remote ?? null, now.remote)) {
      changed.push(key);
    }
  }
  return changed;
}

/** What a merge of the lists as they are now gives. */
export type MergePlan =
  { kind: 'stale'; entries: ItemKey[]; notes: ItemKey[] } | { kind: 'merged'; entries: StoredEntry[]; notes: StoredNote[] };

export interface MergeInputs {
  entries: readonly StoredEntry[];
  notes: readonly StoredNote[];
}

interface Compared {
  remoteEntries: readonly StoredEntry[];
  remoteNotes: readonly StoredNote[];
  entryDiff: ReturnType<typeof diffEntries>;
  noteDiff: ReturnType<typeof diffNotes>;
  stale: { entries: ItemKey[]; notes: ItemKey[] } | null;
}

function compare(local: MergeInputs, drive: VaultPayload, mode: PairingMode, request: MergeRequest): Compared {
  const remoteEntries = (drive.entries ?? []) as readonly StoredEntry[];
  const remoteNotes = (drive.notes ?? []) as readonly StoredNote[];
  const entryDiff = diffEntries(local.entries, remoteEntries, mode);
  const noteDiff = diffNotes(local.notes, remoteNotes, mode);
  const entries = changedDecisions<StoredEntry>(request.entries as MergeSide<StoredEntry>, entryDiff, local.entries, remoteEntries);
  const notes = changedDecisions<StoredNote>(request.notes as MergeSide<StoredNote>, noteDiff, local.notes, remoteNotes);
  const stale = entries.length > 0 || notes.length > 0 ? { entries, notes } : null;
  return { remoteEntries, remoteNotes, entryDiff, noteDiff, stale };
}

/**
 * The decided keys whose records are not the ones the user saw, comparing this
 * device's lists with Drive's afresh ("name" pairing for a first connection,
 * "id" for another device's changes); null when every decision stands.
 */
export function staleDecisions(
  local: MergeInputs,
  drive: VaultPayload,
  mode: PairingMode,
  request: MergeRequest,
): { entries: ItemKey[]; notes: ItemKey[] } | null {
  return compare(local, drive, mode, request).stale;
}

/** As `staleDecisions`, and when every decision stands the merged lists. */
export function planMerge(
  local: MergeInputs,
  drive: VaultPayload,
  mode: PairingMode,
  request: MergeRequest,
  newId: () => string,
): MergePlan {
  const c = compare(local, drive, mode, request);
  if (c.stale !== null) return { kind: 'stale', ...c.stale };
  return {
    kind: 'merged',
    entries: mergeEntries(local.entries, c.remoteEntries, c.entryDiff, request.entries.choices, request.formatDate, newId),
    notes: mergeNotes(local.notes, c.remoteNotes, c.noteDiff, request.notes.choices, request.formatDate, newId),
  };
}

/** The categories of settings another device wrote; anything but a list is none. */
export function categoriesIn(settings: unknown): readonly StoredCategory[] {
  const list = isObject(settings) ? settings.categories : undefined;
  return Array.isArray(list) ? (list as readonly StoredCategory[]) : [];
}

/** The records, each whose category was merged into another naming that one instead. */
export function withKeptCategories<T extends { cat?: string | null }>(records: readonly T[], keptIds: ReadonlyMap<string, string>): T[] {
  if (keptIds.size === 0) return [...records];
  return records.map((r) => {
    const kept = typeof r.cat === 'string' ? keptIds.get(r.cat) : undefined;
    return kept === undefined ? r : { ...r, cat: kept };
  });
}

export interface MergedLists {
  entries: readonly StoredEntry[];
  notes: readonly StoredNote[];
}

/**
 * The settings of a first-connect merge: Drive's, whose vault the merged one
 * becomes, with this device's categories added (Drive's version of a shared
 * id, Drive's category for one of the same label and colour).
 */
export function firstConnectSettings(drive: VaultPayload, localCategories: readonly StoredCategory[]): VaultSettings {
  return firstConnectMerge(drive, localCategories, { entries: [], notes: [] }).settings;
}

/** The merged lists and settings of a first connection; records of a category left out name the kept one. */
export function firstConnectMerge(
  drive: VaultPayload,
  localCategories: readonly StoredCategory[],
  merged: MergedLists,
): { entries: StoredEntry[]; notes: StoredNote[]; settings: VaultSettings } {
  const settings = isObject(drive.settings) ? drive.settings : {};
  const { categories, keptIds } = mergeCategoryLists(categoriesIn(settings), localCategories);
  return {
    entries: withKeptCategories(merged.entries, keptIds),
    notes: withKeptCategories(merged.notes, keptIds),
    settings: { ...settings, categories } as VaultSettings,
  };
}

/** The categories this device keeps after merging another device's changes: its own version first, then Drive's others. */
export function driftCategories(localCategories: readonly StoredCategory[], drive: VaultPayload): StoredCategory[] {
  return driftMerge(localCategories, drive, { entries: [], notes: [] }).categories;
}

/** The merged lists and categories after another device's changes; records of a category left out name the kept one. */
export function driftMerge(
  localCategories: readonly StoredCategory[],
  drive: VaultPayload,
  merged: MergedLists,
): { entries: StoredEntry[]; notes: StoredNote[]; categories: StoredCategory[] } {
  const { categories, keptIds } = mergeCategoryLists(localCategories, categoriesIn(drive.settings));
  return { entries: withKeptCategories(merged.entries, keptIds), notes: withKeptCategories(merged.notes, keptIds), categories };
}
