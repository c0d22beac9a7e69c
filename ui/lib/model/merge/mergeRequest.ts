// What the merge wizard hands the vault store when the user applies a merge,
// and what the store answers. The store builds the merged lists itself, from
// its lists as they are at that moment, so a newer edit is never overwritten
// by a list the wizard built earlier.

import type { Entry, Note } from '../records';
import type { ItemKey, MergeChoices } from './vaultDiff';
import type { DeepReadonly } from '../vault';

/** The two records of an item as they were shown when the user decided on it (null: that side has none). */
export interface DecidedRecords<T> {
  local: DeepReadonly<T> | null;
  remote: DeepReadonly<T> | null;
}

/** The user's decisions for one kind of record. */
export interface MergeSide<T> {
  choices: MergeChoices;
  /** Every item the user changed a decision of, with the records it was shown with. */
  decidedOn: ReadonlyMap<ItemKey, DecidedRecords<T>>;
}

export interface MergeRequest {
  entries: MergeSide<Entry>;
  notes: MergeSide<Note>;
  /** Dates the Drive copy of a "Keep both" pair in its name. */
  formatDate: (ms: number) => string;
}

/**
 * - committed: the merged vault is the open one (and on its way to Drive);
 *   the pending merge is cleared.
 * - stale: nothing was written. Drive's copy changed since it was shown (the
 *   pending merge now holds the current one), or a record the user decided on
 *   changed here. The listed items' decisions should go back to the defaults.
 * - locked: nothing was done (locked, locking, or no merge pending). Also when
 *   the vault was locked, or the pending merge cleared, while the commit ran:
 *   every answer after that is dropped, and nothing is written after the lock.
 * A failure rejects with the command's or the save's error text; nothing was
 * committed and the pending merge stays.
 */
export type CommitMergeOutcome = { kind: 'committed' } | { kind: 'stale'; entries: ItemKey[]; notes: ItemKey[] } | { kind: 'locked' };
