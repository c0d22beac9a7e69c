// The shapes the diff and the merge share: the items of a diff, the user's
// decisions, and the records as another device may have written them.

import type { DeepReadonly } from '../vault';
import type { Category, Entry, Note } from '../records';

/** "id" pairs records by id; any other value pairs entries by name and notes by title. */
export type PairingMode = 'id' | 'name' | (string & {});

export type StoredEntry = DeepReadonly<Entry>;
export type StoredNote = DeepReadonly<Note>;
export type StoredCategory = DeepReadonly<Category>;
export type AnyRecord = { readonly id: string };
/** A list as another device may have written it: missing, or holding odd values. */
export type ListInput<T> = readonly T[] | null | undefined;

/**
 * An item's key: its side ("local" or "remote"), how many records of that side
 * came before it with the same id as text, and the id ("local:0:abc",
 * "local:1:abc" for a twin), so no two items of a side share one. It stays with
 * the record when other records are added or removed, so a decision never
 * moves onto another record after the lists are compared again. Decisions and
 * keyed rows use it.
 */
export type ItemKey = string;

export interface Added {
  key: ItemKey;
  /** The remote id. */
  id: string;
  remoteId: string;
  /** Where the record sits in the remote list. */
  remoteIndex: number;
}

export interface Removed {
  key: ItemKey;
  /** The local id. */
  id: string;
  localId: string;
  /** Where the record sits in the local list. */
  localIndex: number;
}

export interface Modified {
  /** The local record's key. */
  key: ItemKey;
  /** The local id. */
  id: string;
  localId: string;
  remoteId: string;
  localIndex: number;
  remoteIndex: number;
}

export interface EntryLabel {
  name: string;
  domain: string | null;
}

export interface NoteLabel {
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
