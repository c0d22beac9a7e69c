// Merge requests for the vault store's tests.
import type { DecidedRecords, MergeRequest, MergeSide } from '../lib/model/merge/mergeRequest';
import type { Entry, Note } from '../lib/model/records';
import type { ItemKey, ModifiedChoice } from '../lib/model/merge/vaultDiff';

export interface SideOver<T> {
  addedDrop?: ItemKey[];
  removedDrop?: ItemKey[];
  modifiedChoice?: [ItemKey, ModifiedChoice][];
  decidedOn?: [ItemKey, DecidedRecords<T>][];
}

export function mergeSide<T>(over: SideOver<T> = {}): MergeSide<T> {
  return {
    choices: {
      addedDrop: new Set(over.addedDrop ?? []),
      removedDrop: new Set(over.removedDrop ?? []),
      modifiedChoice: new Map(over.modifiedChoice ?? []),
    },
    decidedOn: new Map(over.decidedOn ?? []),
  };
}

/** Every default unless told otherwise; a "both" copy is dated "day <ms>". */
export function mergeRequest(
  over: { entries?: SideOver<Entry>; notes?: SideOver<Note>; formatDate?: (ms: number) => string } = {},
): MergeRequest {
  return {
    entries: mergeSide(over.entries),
    notes: mergeSide(over.notes),
    formatDate: over.formatDate ?? ((ms) => `day ${ms}`),
  };
}
