// Comparing this device's entries, notes and settings with another vault's (in
// practice the decrypted Drive copy), and building the merged lists from the
// user's decisions. Pure: nothing here keeps state or changes its inputs, and
// the merged lists hold the input records themselves except where a record
// needs a new id or name.
//
// The other vault was written by another device, maybe by another version:
// a missing list counts as empty, a value that is not a record is ignored, and
// nothing here throws on what it reads.
//
// Records are told apart by side and position, never by id alone: two records
// of one side may share an id, and each is its own item and keeps its place in
// the result.

import type { DeepReadonly, VaultSettings } from '../vault';
import { hostnameOf, type Category, type Entry, type Note } from '../records';

/** "id" pairs records by id; any other value pairs entries by name and notes by title. */
export type PairingMode = 'id' | 'name' | (string & {});

type StoredEntry = DeepReadonly<Entry>;
type StoredNote = DeepReadonly<Note>;
type StoredCategory = DeepReadonly<Category>;
type AnyRecord = { readonly id: string };
/** A list as another device may have written it: missing, or holding odd values. */
type ListInput<T> = readonly T[] | null | undefined;

/**
 * An item's key: its side ("local" or "remote"), how many records of that side
 * came before it with the same id as text, and the id ("local:0:abc",
 * "local:1:abc" for a twin), so no two items of a side share one. It stays with
 * the record when other records are added or removed, so a decision never
 * moves onto another record after the lists are compared again. Decisions and
 * keyed rows use it.
 */
export type ItemKey = string;

interface Added {
  key: ItemKey;
  /** The remote id. */
  id: string;
  remoteId: string;
  /** Where the record sits in the remote list. */
  remoteIndex: number;
}

interface Removed {
  key: ItemKey;
  /** The local id. */
  id: string;
  localId: string;
  /** Where the record sits in the local list. */
  localIndex: number;
}

interface Modified {
  /** The local record's key. */
  key: ItemKey;
  /** The local id. */
  id: string;
  localId: string;
  remoteId: string;
  localIndex: number;
  remoteIndex: number;
}

interface EntryLabel {
  name: string;
  domain: string | null;
}

interface NoteLabel {
  title: string;
}

export type EntryAddedItem = Added & EntryLabel;
export type EntryRemovedItem = Removed & EntryLabel;
export type EntryModifiedItem = Modified & EntryLabel;
export type NoteAddedItem = Added & NoteLabel;
export type NoteRemovedItem = Removed & NoteLabel;
export type NoteModifiedItem = Modified & NoteLabel;

export interface Diff<A, R, M> {
  /** Only on the remote side, in remote order. */
  added: A[];
  /** Only on this device, in local order. */
  removed: R[];
  /** Paired but different, in local order. */
  modified: M[];
  /** How many pairs are equal. */
  unchanged: number;
}

export type EntryDiff = Diff<EntryAddedItem, EntryRemovedItem, EntryModifiedItem>;
export type NoteDiff = Diff<NoteAddedItem, NoteRemovedItem, NoteModifiedItem>;

export type SettingsField = 'clearClipboard' | 'autoLock' | 'theme' | 'checkBreaches' | 'fetchFavicons' | 'warnUpdates' | 'categories';

export interface SettingsChange {
  field: SettingsField;
  /** The stored value, or for "categories" the number of categories. */
  local: unknown;
  remote: unknown;
}

export interface SettingsDiff {
  changed: SettingsChange[];
}

export type ModifiedChoice = 'device' | 'drive' | 'both';

/**
 * The user's decisions, by item key. Only what the user changed is held: an
 * added item not in `addedDrop` is brought in, a removed item not in
 * `removedDrop` is kept, and a modified item without a choice keeps both
 * versions. So an item that shows up when the lists are compared again starts
 * with those defaults, never dropped or deleted unseen.
 */
export interface MergeChoices {
  /** Added items the user unticked: left out. */
  addedDrop: ReadonlySet<ItemKey>;
  /** Removed items the user unticked: deleted. */
  removedDrop: ReadonlySet<ItemKey>;
  /** The version to keep of a modified item; a missing key means "both". */
  modifiedChoice: ReadonlyMap<ItemKey, ModifiedChoice>;
}

/** No decision yet: every item gets its default. */
export function noChoices(): MergeChoices {
  return { addedDrop: new Set(), removedDrop: new Set(), modifiedChoice: new Map() };
}

/** The shown text of a date `Intl` cannot format, and of a date that failed to format. */
export const noDate = '—';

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

function isRecord(value: unknown): value is object {
  return typeof value === 'object' && value !== null;
}

function listOf<T>(list: ListInput<T>): readonly T[] {
  return Array.isArray(list) ? list : [];
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/** The name key of by-name pairing: trimmed and lower-cased, without other normalisation. */
export function matchKey(name: unknown): string {
  return text(name).trim().toLowerCase();
}

function hostOf(url: unknown): string | null {
  return typeof url === 'string' ? hostnameOf(url) : null;
}

// ---- equality ---------------------------------------------------------------

type Pairs = readonly ({ readonly label?: unknown; readonly value?: unknown } | null | undefined)[];

/** Same length, and at every position the same `label` and `value`. */
function samePairs(a: unknown, b: unknown): boolean {
  const x = (Array.isArray(a) ? a : []) as Pairs;
  const y = (Array.isArray(b) ? b : []) as Pairs;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    if (x[i]?.label !== y[i]?.label || x[i]?.value !== y[i]?.value) return false;
  }
  return true;
}

type Files = readonly ({ readonly name?: unknown; readonly data?: unknown } | null | undefined)[];

/** Absent counts as no files; same length, and at every position the same `name` and `data`. */
function sameKeyFiles(a: unknown, b: unknown): boolean {
  const x = (Array.isArray(a) ? a : []) as Files;
  const y = (Array.isArray(b) ? b : []) as Files;
  if (x.length !== y.length) return false;
  for (let i = 0; i < x.length; i++) {
    if (x[i]?.name !== y[i]?.name || x[i]?.data !== y[i]?.data) return false;
  }
  return true;
}

type Fields = Readonly<Record<string, unknown>>;
type FieldTest<R> = readonly [field: string, same: (a: R, b: R) => boolean];

// Each field read by name: this runs for every pair of a large vault, and a
// read through a computed key costs several times more.
/** The compared entry fields in the order the changed-field list names them. */
const entryTests: readonly FieldTest<StoredEntry>[] = [
  ['name', (a, b) => a.name === b.name],
  ['user', (a, b) => a.user === b.user],
  ['url', (a, b) => a.url === b.url],
  ['color', (a, b) => a.color === b.color],
  ['strength', (a, b) => a.strength === b.strength],
  ['used', (a, b) => a.used === b.used],
  ['fav', (a, b) => a.fav === b.fav],
  ['cat', (a, b) => a.cat === b.cat],
  ['password', (a, b) => a.password === b.password],
  ['email', (a, b) => a.email === b.email],
  ['phone', (a, b) => a.phone === b.phone],
  ['notes', (a, b) => a.notes === b.notes],
  ['securityQuestions', (a, b) => samePairs(a.securityQuestions, b.securityQuestions)],
  ['customFields', (a, b) => samePairs(a.customFields, b.customFields)],
  // A login carries no type; a stored "password" or null means the same.
  ['type', (a, b) => (a.type ?? 'password') === (b.type ?? 'password')],
  ['cardHolder', (a, b) => (a.cardHolder ?? '') === (b.cardHolder ?? '')],
  ['cardNumber', (a, b) => (a.cardNumber ?? '') === (b.cardNumber ?? '')],
  ['cardExpiry', (a, b) => (a.cardExpiry ?? '') === (b.cardExpiry ?? '')],
  ['cardCvv', (a, b) => (a.cardCvv ?? '') === (b.cardCvv ?? '')],
  ['cardPin', (a, b) => (a.cardPin ?? '') === (b.cardPin ?? '')],
  ['cardBrand', (a, b) => (a.cardBrand ?? '') === (b.cardBrand ?? '')],
  ['envText', (a, b) => (a.envText ?? '') === (b.envText ?? '')],
  ['keyFiles', (a, b) => sameKeyFiles(a.keyFiles, b.keyFiles)],
];

const noteTests: readonly FieldTest<StoredNote>[] = [
  ['title', (a, b) => a.title === b.title],
  ['text', (a, b) => a.text === b.text],
  ['cat', (a, b) => a.cat === b.cat],
  ['created', (a, b) => a.created === b.created],
  ['used', (a, b) => a.used === b.used],
];

function changedFields<R>(tests: readonly FieldTest<R>[], a: R, b: R): string[] {
  const changed: string[] = [];
  for (const [field, same] of tests) if (!same(a, b)) changed.push(field);
  return changed;
}

/** Stops at the first difference. */
function allSame<R>(tests: readonly FieldTest<R>[], a: R, b: R): boolean {
  for (let i = 0; i < tests.length; i++) if (!tests[i][1](a, b)) return false;
  return true;
}

/** The names of the fields in which the two entries differ, in a fixed order; the id never counts. */
export function entryChangedFields(local: StoredEntry, remote: StoredEntry): string[] {
  return changedFields(entryTests, local, remote);
}

/** The names of the fields in which the two notes differ, in a fixed order; the id never counts. */
export function noteChangedFields(local: StoredNote, remote: StoredNote): string[] {
  return changedFields(noteTests, local, remote);
}

export function entriesEqual(local: StoredEntry, remote: StoredEntry): boolean {
  return allSame(entryTests, local, remote);
}

export function notesEqual(local: StoredNote, remote: StoredNote): boolean {
  return allSame(noteTests, local, remote);
}

// ---- pairing ----------------------------------------------------------------

interface Pairing {
  /** For each local position, the paired remote position, or -1. */
  remoteOf: Int32Array;
  /** 1 at each paired remote position. */
  remotePaired: Uint8Array;
  /** For each position, how many records of that side came before it with the same id. */
  localSeen: Uint32Array;
  remoteSeen: Uint32Array;
}

/** Positions by key, in list order; a lone position stays a number (most keys are unique). */
type Groups = Map<unknown, number | number[]>;

function group(groups: Groups, key: unknown, i: number): number {
  const had = groups.get(key);
  if (had === undefined) {
    groups.set(key, i);
    return 0;
  }
  if (typeof had === 'number') {
    groups.set(key, [had, i]);
    return 1;
  }
  had.push(i);
  return had.length - 1;
}

/**
 * For each position, how many records before it carry the same id as text, so
 * that no two items of a side share a key even where ids of other types read
 * alike (1 and "1", none and "undefined").
 */
function idSeen(list: readonly unknown[]): Uint32Array {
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
 * The n-th local record of a key pairs with the n-th remote record of that key,
 * so each record pairs at most once. By id, the counts are the id counts
 * themselves; by name, records whose key is empty never pair.
 */
function pair(local: readonly unknown[], remote: readonly unknown[], label: string, mode: PairingMode): Pairing {
  const byId = mode === 'id';
  const keyOf = byId ? (r: object) => (r as AnyRecord).id as unknown : (r: object) => matchKey((r as Fields)[label]);
  const remoteOf = new Int32Array(local.length).fill(-1);
  const remotePaired = new Uint8Array(remote.length);
  const keySeenRemote = new Uint32Array(remote.length);
  const groups: Groups = new Map();
  // By id, the pairing counts serve as the key counts while every id is a text.
  let textIds = true;
  for (let i = 0; i < remote.length; i++) {
    const r = remote[i];
    if (!isRecord(r)) continue;
    const key = keyOf(r);
    if (typeof key !== 'string') textIds = false;
    // An empty name has no group, so no local record pairs by it.
    if (!byId && key === '') continue;
    keySeenRemote[i] = group(groups, key, i);
  }
  const keySeenLocal = new Uint32Array(local.length);
  // Locals after the first of their key, counted only where a key repeats or
  // has no remote record: most keys appear once a side and cost one look-up.
  const more = new Map<unknown, number>();
  for (let i = 0; i < local.length; i++) {
    const l = local[i];
    if (!isRecord(l)) continue;
    const key = keyOf(l);
    if (typeof key !== 'string') textIds = false;
    const at = groups.get(key);
    let n = 0;
    let j = -1;
    if (typeof at === 'number' && remotePaired[at] === 0) j = at;
    else {
      const seen = more.get(key) ?? 0;
      more.set(key, seen + 1);
      // A lone remote record already taken was taken by the first local one.
      n = typeof at === 'number' ? seen + 1 : seen;
      if (Array.isArray(at) && n < at.length) j = at[n];
    }
    keySeenLocal[i] = n;
    if (j >= 0) {
      remoteOf[i] = j;
      remotePaired[j] = 1;
    }
  }
  if (byId && textIds) return { remoteOf, remotePaired, localSeen: keySeenLocal, remoteSeen: keySeenRemote };
  return { remoteOf, remotePaired, localSeen: idSeen(local), remoteSeen: idSeen(remote) };
}

const itemKey = (side: 'local' | 'remote', seen: number, id: unknown): ItemKey => `${side}:${seen}:${String(id)}`;

function diffLists<R extends AnyRecord, A extends object, D extends object, M extends object>(
  localIn: ListInput<R>,
  remoteIn: ListInput<R>,
  mode: PairingMode,
  label: string,
  equal: (a: R, b: R) => boolean,
  added: (r: R) => A,
  removed: (l: R) => D,
  modified: (l: R, r: R) => M,
): Diff<Added & A, Removed & D, Modified & M> {
  const local = listOf(localIn);
  const remote = listOf(remoteIn);
  const p = pair(local, remote, label, mode);
  const diff: Diff<Added & A, Removed & D, Modified & M> = { added: [], removed: [], modified: [], unchanged: 0 };
  for (let j = 0; j < remote.length; j++) {
    const r = remote[j];
    if (!isRecord(r) || p.remotePaired[j] === 1) continue;
    const key = itemKey('remote', p.remoteSeen[j], r.id);
    diff.added.push({ key, id: r.id, remoteId: r.id, remoteIndex: j, ...added(r) });
  }
  for (let i = 0; i < local.length; i++) {
    const l = local[i];
    if (!isRecord(l)) continue;
    const j = p.remoteOf[i];
    if (j < 0) {
      const key = itemKey('local', p.localSeen[i], l.id);
      diff.removed.push({ key, id: l.id, localId: l.id, localIndex: i, ...removed(l) });
      continue;
    }
    const r = remote[j];
    if (equal(l, r)) {
      diff.unchanged++;
      continue;
    }
    const key = itemKey('local', p.localSeen[i], l.id);
    diff.modified.push({
      key,
      id: l.id,
      localId: l.id,
      remoteId: r.id,
      localIndex: i,
      remoteIndex: j,
      ...modified(l, r),
    });
  }
  return diff;
}

/** The differences between this device's entries and another vault's. */
export function diffEntries(local: ListInput<StoredEntry>, remote: ListInput<StoredEntry>, mode: PairingMode = 'id'): EntryDiff {
  const label = (e: StoredEntry, url: unknown): EntryLabel => ({ name: text(e.name), domain: hostOf(url) });
  return diffLists(
    local,
    remote,
    mode,
    'name',
    entriesEqual,
    (r) => label(r, r.url),
    (l) => label(l, l.url),
    // An empty local address is the user's own choice and shows no domain.
    (l, r) => label(l, l.url ?? r.url),
  );
}

/** The differences between this device's notes and another vault's. */
export function diffNotes(local: ListInput<StoredNote>, remote: ListInput<StoredNote>, mode: PairingMode = 'id'): NoteDiff {
  const label = (n: StoredNote): NoteLabel => ({ title: text(n.title) });
  return diffLists(local, remote, mode, 'title', notesEqual, label, label, label);
}

// ---- settings ---------------------------------------------------------------

const settingFields = ['clearClipboard', 'autoLock', 'theme', 'checkBreaches', 'fetchFavicons', 'warnUpdates'] as const;

type SettingsInput = DeepReadonly<VaultSettings> | null | undefined;

function categoriesOf(settings: SettingsInput): readonly StoredCategory[] {
  return listOf(isRecord(settings) ? (settings.categories as ListInput<StoredCategory>) : undefined);
}

/**
 * The same categories, in any order: the same count, and each local one has a
 * remote twin in id, label and colour. Each remote category is the twin of one
 * local category only, so a repeated id cannot hide a category of the other side.
 */
function sameCategories(local: readonly StoredCategory[], remote: readonly StoredCategory[]): boolean {
  if (local.length !== remote.length) return false;
  const byId: Groups = new Map();
  remote.forEach((c, i) => {
    if (isRecord(c)) group(byId, c.id, i);
  });
  const matched = new Uint8Array(remote.length);
  return local.every((c) => {
    if (!isRecord(c)) return false;
    const at = byId.get(c.id);
    if (at === undefined) return false;
    const twin = (i: number) => matched[i] === 0 && remote[i].label === c.label && remote[i].color === c.color;
    const i = typeof at === 'number' ? (twin(at) ? at : -1) : (at.find(twin) ?? -1);
    if (i < 0) return false;
    matched[i] = 1;
    return true;
  });
}

/** The settings that differ, in a fixed order; no default is applied to an absent value. */
export function diffSettings(local: SettingsInput, remote: SettingsInput): SettingsDiff {
  const a = (isRecord(local) ? local : {}) as Fields;
  const b = (isRecord(remote) ? remote : {}) as Fields;
  const changed: SettingsChange[] = [];
  for (const field of settingFields) {
    if (a[field] !== b[field]) changed.push({ field, local: a[field], remote: b[field] });
  }
  const mine = categoriesOf(local);
  const theirs = categoriesOf(remote);
  if (!sameCategories(mine, theirs)) changed.push({ field: 'categories', local: mine.length, remote: theirs.length });
  return { changed };
}

/** The merged categories, and for each one left out the id of the one kept in its place. */
export interface CategoryMerge {
  categories: StoredCategory[];
  keptIds: Map<string, string>;
}

/**
 * The merged vault's categories: every id of either side once, the kept side's
 * version where both have it, the kept side's order first. A category of the
 * other side with the label and colour of a kept one is that one (two fresh
 * vaults each made their own "Personal"), so it is left out and its records
 * move to the kept one. The kept side is the one whose settings the merged
 * vault keeps: Drive's after a first-connect merge, this device's after a
 * merge of another device's changes.
 */
export function mergeCategoryLists(kept: ListInput<StoredCategory>, other: ListInput<StoredCategory>): CategoryMerge {
  const categories: StoredCategory[] = [];
  const keptIds = new Map<string, string>();
  const ids = new Set<unknown>();
  const keptByLook = new Map<string, string>();
  const look = (c: StoredCategory) => JSON.stringify([c.label, c.color]);
  for (const c of listOf(kept)) {
    if (!isRecord(c) || ids.has(c.id)) continue;
    ids.add(c.id);
    categories.push(c);
    if (!keptByLook.has(look(c))) keptByLook.set(look(c), c.id);
  }
  for (const c of listOf(other)) {
    if (!isRecord(c) || ids.has(c.id)) continue;
    const twin = keptByLook.get(look(c));
    ids.add(c.id);
    if (twin !== undefined) {
      keptIds.set(c.id, twin);
      continue;
    }
    categories.push(c);
  }
  return { categories, keptIds };
}

/** The categories of `mergeCategoryLists`. */
export function mergeCategories(kept: ListInput<StoredCategory>, other: ListInput<StoredCategory>): StoredCategory[] {
  return mergeCategoryLists(kept, other).categories;
}

// ---- merging ----------------------------------------------------------------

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
  // copy, gets a new one.
  const taken = new Set<unknown>();
  const keeps = new Uint8Array(records.length);
  for (const places of [localPlace, remotePlace]) {
    for (const at of places) {
      if (at < 0) continue;
      const size = taken.size;
      taken.add(records[at].id);
      if (taken.size > size) keeps[at] = 1;
    }
  }
  const merged: R[] = new Array(records.length);
  for (let i = 0; i < records.length; i++) {
    const record = records[i];
    const label = labels.get(i);
    if (keeps[i] === 1 && label === undefined) {
      merged[i] = record;
      continue;
    }
    let id = record.id;
    if (keeps[i] === 0) {
      do id = newId();
      while (taken.has(id));
      taken.add(id);
    }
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
